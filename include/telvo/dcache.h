#pragma once
// The name cache: one entry per name in a directory.
#include <telvo/types.h>
#include <telvo/list.h>
#include <telvo/list_bl.h>
#include <telvo/lockref.h>
#include <telvo/seqlock.h>
#include <telvo/rcupdate.h>

struct inode;
struct super_block;
struct path;
struct vfsmount;
struct file;
struct wait_queue_head;
struct list_lru;
struct ctl_table;
struct kmem_cache;

// A component name with its hash and length.
struct qstr {
	union {
		struct {
			u32 hash;
			u32 len;
		};
		u64 hash_len;
	};
	const unsigned char *name;
};

#define QSTR_INIT(n, l) { { { .hash = 0, .len = (l) } }, (const unsigned char *)(n) }
#define hashlen_hash(hashlen) ((u32)(hashlen))
#define hashlen_len(hashlen) ((u32)((hashlen) >> 32))
#define hashlen_create(hash, len) ((u64)(len) << 32 | (u32)(hash))

// Names up to this long live in the dentry itself.
#define DNAME_INLINE_LEN 36

#define DFL_OP_HASH 0x1
#define DFL_OP_COMPARE 0x2
#define DFL_OP_REVALIDATE 0x4
#define DFL_OP_DELETE 0x8
#define DFL_OP_PRUNE 0x10
#define DFL_DISCONNECTED 0x20
#define DFL_REFERENCED 0x40
#define DFL_DONTCACHE 0x80
#define DFL_CANT_MOUNT 0x100
#define DFL_GENOCIDE 0x200
#define DFL_SHRINK_LIST 0x400
#define DFL_OP_WEAK_REVALIDATE 0x800
// Moved aside by a network filesystem while still open.
#define DFL_NFSFS_RENAMED 0x1000
#define DFL_PARENT_WATCHED 0x4000
#define DFL_KILLED 0x8000
#define DFL_MOUNTED 0x10000
#define DFL_NEED_AUTOMOUNT 0x20000
#define DFL_MANAGE_TRANSIT 0x40000
#define DFL_MANAGED_MASK (DFL_MOUNTED | DFL_NEED_AUTOMOUNT | DFL_MANAGE_TRANSIT)
#define DFL_LRU_LIST 0x80000
#define DFL_TYPE_MASK 0x700000
#define DFL_TYPE_NEGATIVE 0x0
#define DFL_TYPE_DIRECTORY 0x200000
#define DFL_TYPE_AUTODIR 0x300000
#define DFL_TYPE_REGULAR 0x400000
#define DFL_TYPE_SPECIAL 0x500000
#define DFL_TYPE_SYMLINK 0x600000
#define DFL_MAY_FREE 0x800000
#define DFL_FALLTHRU 0x1000000
#define DFL_NOKEY_NAME 0x2000000
#define DFL_OP_REAL 0x4000000
#define DFL_PAR_LOOKUP 0x10000000
#define DFL_CURSOR 0x20000000
#define DFL_NORCU 0x40000000

struct dentry_operations;

struct dentry {
	unsigned int d_flags;
	// Odd while the name, parent, inode or type change; associated with
	// the dentry lock.
	seqcount_t d_seq;
	struct hlist_bl_node d_hash;
	struct dentry *d_parent;
	struct qstr d_name;
	struct inode *d_inode;
	unsigned char d_iname[DNAME_INLINE_LEN];
	struct lockref d_lockref;
	const struct dentry_operations *d_op;
	struct super_block *d_sb;
	unsigned long d_time;
	void *d_fsdata;
	union {
		struct list_head d_lru;
		struct wait_queue_head *d_wait;
	};
	struct list_head d_child;
	struct list_head d_subdirs;
	union {
		struct hlist_node d_alias;
		struct hlist_bl_node d_in_lookup_hash;
		struct callback_head d_rcu;
	} d_u;
};

struct dentry_operations {
	int (*d_revalidate)(struct dentry *dentry, unsigned int flags);
	int (*d_weak_revalidate)(struct dentry *dentry, unsigned int flags);
	int (*d_hash)(const struct dentry *parent, struct qstr *name);
	int (*d_compare)(const struct dentry *dentry, unsigned int len, const char *str, const struct qstr *name);
	int (*d_delete)(const struct dentry *dentry);
	int (*d_init)(struct dentry *dentry);
	void (*d_release)(struct dentry *dentry);
	void (*d_prune)(struct dentry *dentry);
	void (*d_iput)(struct dentry *dentry, struct inode *inode);
	char *(*d_dname)(struct dentry *dentry, char *buffer, int buflen);
	struct vfsmount *(*d_automount)(struct path *path);
	int (*d_manage)(const struct path *path, bool rcu);
	struct dentry *(*d_real)(struct dentry *dentry, const struct inode *inode);
};

// A copy of a dentry's name that outlives renames.
struct name_snapshot {
	struct qstr name;
	unsigned char inline_name[DNAME_INLINE_LEN];
};

// Statistics shown as "dentry-state".
struct dentry_stat_t {
	long nr_dentry;
	long nr_unused;
	long age_limit;
	long want_pages;
	long nr_negative;
	long dummy;
};

// Verdicts of a tree walk's visitor.
enum d_walk_ret {
	D_WALK_CONTINUE = 0,
	D_WALK_QUIT = 1,
	D_WALK_NORETRY = 2,
	D_WALK_SKIP = 3,
};

static inline bool IS_ROOT(const struct dentry *dentry) { return dentry == dentry->d_parent; }

static inline unsigned int __d_entry_type(const struct dentry *dentry)
{
	return __atomic_load_n(&dentry->d_flags, __ATOMIC_ACQUIRE) & DFL_TYPE_MASK;
}
static inline bool d_is_miss(const struct dentry *d) { return __d_entry_type(d) == DFL_TYPE_NEGATIVE; }
static inline bool d_is_negative(const struct dentry *d) { return d_is_miss(d); }
static inline bool d_is_positive(const struct dentry *d) { return !d_is_negative(d); }
static inline bool d_can_lookup(const struct dentry *d) { return __d_entry_type(d) == DFL_TYPE_DIRECTORY; }
static inline bool d_is_autodir(const struct dentry *d) { return __d_entry_type(d) == DFL_TYPE_AUTODIR; }
static inline bool d_is_dir(const struct dentry *d) { return d_can_lookup(d) || d_is_autodir(d); }
static inline bool d_is_reg(const struct dentry *d) { return __d_entry_type(d) == DFL_TYPE_REGULAR; }
static inline bool d_is_symlink(const struct dentry *d) { return __d_entry_type(d) == DFL_TYPE_SYMLINK; }
static inline bool d_unhashed(const struct dentry *d) { return hlist_bl_unhashed(&d->d_hash); }
static inline bool d_unlinked(const struct dentry *d) { return d_unhashed(d) && !IS_ROOT(d); }
static inline bool d_mountpoint(const struct dentry *d) { return READ_ONCE(d->d_flags) & DFL_MOUNTED; }
static inline bool d_in_lookup(const struct dentry *d) { return READ_ONCE(d->d_flags) & DFL_PAR_LOOKUP; }
static inline bool d_really_is_negative(const struct dentry *d) { return d->d_inode == nullptr; }
static inline bool d_really_is_positive(const struct dentry *d) { return d->d_inode != nullptr; }
static inline struct inode *d_inode(const struct dentry *d) { return d->d_inode; }
static inline struct inode *d_inode_rcu(const struct dentry *d) { return READ_ONCE(d->d_inode); }
static inline int d_count(const struct dentry *d) { return d->d_lockref.count; }
static inline unsigned int d_seq_begin(const struct dentry *d) { return __atomic_load_n(&d->d_seq.sequence, __ATOMIC_ACQUIRE); }

extern "C" {
extern seqlock_t rename_lock;
extern const struct qstr slash_name;
extern const struct qstr empty_name;
extern struct dentry_stat_t dentry_stat;
extern struct kmem_cache *names_cachep;
extern unsigned int d_hash_shift;

// Allocation.
struct dentry *__d_alloc(struct super_block *sb, const struct qstr *name);
struct dentry *d_alloc(struct dentry *parent, const struct qstr *name);
struct dentry *d_alloc_name(struct dentry *parent, const char *name);
struct dentry *d_alloc_anon(struct super_block *sb);
struct dentry *d_alloc_cursor(struct dentry *parent);
struct dentry *d_alloc_pseudo(struct super_block *sb, const struct qstr *name);
struct dentry *d_make_root(struct inode *root_inode);
void d_set_d_op(struct dentry *dentry, const struct dentry_operations *op);

// Binding to inodes.
void d_instantiate(struct dentry *dentry, struct inode *inode);
void d_instantiate_new(struct dentry *dentry, struct inode *inode);
void d_add(struct dentry *dentry, struct inode *inode);
struct dentry *d_splice_alias(struct inode *inode, struct dentry *dentry);
struct dentry *d_obtain_alias(struct inode *inode);
struct dentry *d_obtain_root(struct inode *inode);
struct dentry *d_instantiate_anon(struct dentry *dentry, struct inode *inode);
struct dentry *d_exact_alias(struct dentry *entry, struct inode *inode);
struct dentry *d_find_alias(struct inode *inode);
struct dentry *d_find_any_alias(struct inode *inode);
struct dentry *d_find_alias_rcu(struct inode *inode);
void d_tmpfile(struct file *file, struct inode *inode);

// Moves.
void d_move(struct dentry *dentry, struct dentry *target);
void d_exchange(struct dentry *dentry1, struct dentry *dentry2);
struct dentry *dget_parent(struct dentry *dentry);
void take_dentry_name_snapshot(struct name_snapshot *name, struct dentry *dentry);
void release_dentry_name_snapshot(struct name_snapshot *name);
void d_mark_dontcache(struct inode *inode);
void d_set_fallthru(struct dentry *dentry);
[[nodiscard]] int d_set_mounted(struct dentry *dentry);

// Hash and lookup.
struct dentry *__d_lookup_rcu(const struct dentry *parent, const struct qstr *name, unsigned *seqp);
struct dentry *__d_lookup(const struct dentry *parent, const struct qstr *name);
struct dentry *d_lookup(const struct dentry *parent, const struct qstr *name);
struct dentry *d_hash_and_lookup(struct dentry *dir, struct qstr *name);
bool d_same_name(const struct dentry *dentry, const struct dentry *parent, const struct qstr *name);
struct dentry *d_alloc_parallel(struct dentry *parent, const struct qstr *name, struct wait_queue_head *wq);
void __d_lookup_unhash_wake(struct dentry *dentry);
struct dentry *d_add_ci(struct dentry *dentry, struct inode *inode, struct qstr *name);
void d_rehash(struct dentry *dentry);
void d_drop(struct dentry *dentry);
void __d_drop(struct dentry *dentry);
void ___d_drop(struct dentry *dentry);
void dcache_init_early(void);

// Lifetime.
void dput(struct dentry *dentry);
void dput_to_list(struct dentry *dentry, struct list_head *list);
void shrink_dentry_list(struct list_head *list);
void shrink_dcache_sb(struct super_block *sb);
void shrink_dcache_parent(struct dentry *parent);
void d_invalidate(struct dentry *dentry);
int path_has_submounts(const struct path *parent);
void d_genocide(struct dentry *root);
void d_delete(struct dentry *dentry);
void d_prune_aliases(struct inode *inode);
bool is_subdir(struct dentry *new_dentry, struct dentry *old_dentry);
struct dentry *d_ancestor(struct dentry *p1, struct dentry *p2);
void d_walk(struct dentry *parent, void *data, enum d_walk_ret (*enter)(void *, struct dentry *));
long nr_dentry_total(void);
int proc_nr_dentry(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

// The path of path->dentry, written at the end of buf; an encoded
// -ENAMETOOLONG when it does not fit.
char *d_path(const struct path *path, char *buf, int buflen);
// Relative to root; null when root is not an ancestor.
char *__d_path(const struct path *path, const struct path *root, char *buf, int buflen);
// Up to the top of the mount tree; -EINVAL for a mount in no live tree.
char *d_absolute_path(const struct path *path, char *buf, int buflen);
// Within the dentry's own filesystem; dentry_path marks unlinked ones "//deleted".
char *dentry_path_raw(const struct dentry *dentry, char *buf, int buflen);
char *dentry_path(const struct dentry *dentry, char *buf, int buflen);
// d_dname helpers of pseudo files.
char *simple_dname(struct dentry *dentry, char *buffer, int buflen);
char *dynamic_dname(char *buffer, int buflen, const char *fmt, ...) __printf(3, 4);

// Name hashes salted with the parent.
u32 full_name_hash(const void *salt, const char *name, unsigned int len);
u64 hashlen_string(const void *salt, const char *name);
}

static inline void d_lookup_done(struct dentry *dentry)
{
	if (d_in_lookup(dentry))
		__d_lookup_unhash_wake(dentry);
}

static inline struct dentry *__dget_dlock(struct dentry *dentry)
{
	dentry->d_lockref.count++;
	return dentry;
}

static inline struct dentry *__dget(struct dentry *dentry)
{
	lockref_get(&dentry->d_lockref);
	return dentry;
}

static inline struct dentry *dget(struct dentry *dentry)
{
	if (dentry)
		lockref_get(&dentry->d_lockref);
	return dentry;
}

static inline struct dentry *dget_dlock(struct dentry *dentry)
{
	if (dentry)
		dentry->d_lockref.count++;
	return dentry;
}
