#pragma once
// The mount record behind vfsmount, mount points and namespaces, shared by
// the parts of the filesystem core that change mount trees.
#include <telvo/mount.h>
#include <telvo/list.h>
#include <telvo/llist.h>
#include <telvo/percpu.h>
#include <telvo/seqlock.h>
#include <telvo/spinlock.h>
#include <telvo/rcupdate.h>
#include <telvo/err.h>
#include <telvo/wait.h>
#include <telvo/atomic.h>
#include <telvo/path.h>
#include <telvo/ns_common.h>

struct mnt_pcp {
	int mnt_count;
	int mnt_writers;
};

struct mountpoint {
	struct hlist_node m_hash;
	struct dentry *m_dentry;
	struct hlist_head m_list;
	int m_count;
};

struct mnt_namespace;

struct mount {
	struct hlist_node mnt_hash;
	struct mount *mnt_parent;
	struct dentry *mnt_mountpoint;
	struct vfsmount mnt;
	union {
		struct callback_head mnt_rcu;
		struct llist_node mnt_llist;
	};
	percpu<struct mnt_pcp> *mnt_pcp;
	struct list_head mnt_mounts;
	struct list_head mnt_child;
	struct list_head mnt_instance;
	const char *mnt_devname;
	struct list_head mnt_list;
	struct list_head mnt_expire;
	struct list_head mnt_share;
	struct list_head mnt_slave_list;
	struct list_head mnt_slave;
	struct mount *mnt_master;
	struct mnt_namespace *mnt_ns;
	struct mountpoint *mnt_mp;
	union {
		struct hlist_node mnt_mp_list;
		struct hlist_node mnt_umount;
	};
	struct list_head mnt_umounting;
	void *mnt_fsnotify_marks;
	u32 mnt_fsnotify_mask;
	int mnt_id;
	int mnt_group_id;
	int mnt_expiry_mark;
	struct hlist_head mnt_pins;
	struct hlist_head mnt_stuck_children;
};

struct mnt_namespace {
	struct ns_common ns;
	struct mount *root;
	// Every mount, in pre-order of attachment; listing cursors sit in it too.
	struct list_head list;
	spinlock_t ns_lock;
	struct user_namespace *user_ns;
	struct ucounts *ucounts;
	// 0 for an anonymous namespace (one holding a detached tree).
	u64 seq;
	wait_queue_head_t poll;
	u64 event;
	unsigned int mounts;
	unsigned int pending_mounts;
};

// The state of one open mount listing.
struct seq_file;
struct proc_mounts {
	struct mnt_namespace *ns;
	struct path root;
	int (*show)(struct seq_file *m, struct vfsmount *mnt);
	struct mount cursor;
};

static inline bool is_anon_ns(const struct mnt_namespace *ns) { return ns->seq == 0; }

// The mnt_ns of a long-lived kernel-internal mount.
#define MNT_NS_INTERNAL ((struct mnt_namespace *)ERR_PTR(-EINVAL))

// Copy flags of clone_mnt and copy_tree.
#define CPF_EXPIRE 0x1
#define CPF_SLAVE 0x2
#define CPF_COPY_UNBINDABLE 0x4
#define CPF_MAKE_SHARED 0x8
#define CPF_PRIVATE 0x10
#define CPF_SHARED_TO_SLAVE 0x20
#define CPF_COPY_MNT_NS_FILE 0x40

// Unmount modes of umount_tree.
#define UMOUNT_SYNC 0x1
#define UMOUNT_PROPAGATE 0x2
#define UMOUNT_CONNECTED 0x4

static inline struct mount *real_mount(struct vfsmount *mnt)
{
	return container_of(mnt, struct mount, mnt);
}

static inline bool IS_MNT_SHARED(const struct mount *mnt) { return mnt->mnt.mnt_flags & MNTF_SHARED; }
static inline bool IS_MNT_UNBINDABLE(const struct mount *mnt) { return mnt->mnt.mnt_flags & MNTF_UNBINDABLE; }

static inline bool mnt_has_parent(const struct mount *mnt) { return mnt != mnt->mnt_parent; }

static inline bool is_mounted(struct vfsmount *mnt)
{
	// Neither NULL nor the internal marker.
	return !IS_ERR_OR_NULL(real_mount(mnt)->mnt_ns);
}

extern "C" {
extern seqlock_t mount_lock;
extern unsigned int sysctl_mount_max;
extern struct hlist_head *mount_hashtable, *mountpoint_hashtable;
extern struct kmem_cache *mnt_cache;
extern unsigned int m_hash_shift, m_hash_mask, mp_hash_shift, mp_hash_mask;

static inline void lock_mount_hash(void) { write_seqlock(&mount_lock); }
static inline void unlock_mount_hash(void) { write_sequnlock(&mount_lock); }

void namespace_lock(void);
void namespace_unlock(void);
struct mount *alloc_vfsmnt(const char *name);
void mnt_add_count(struct mount *mnt, int n);
int mnt_get_count(struct mount *mnt);
int mnt_get_writers(struct mount *mnt);
void mntput_no_expire(struct mount *mnt);
struct mount *next_mnt(struct mount *p, struct mount *root);
struct mount *skip_mnt_tree(struct mount *p);
int __legitimize_mnt(struct vfsmount *bastard, unsigned int seq);
struct mountpoint *lookup_mountpoint(struct dentry *dentry);
struct mountpoint *get_mountpoint(struct dentry *dentry);
void put_mountpoint(struct mountpoint *mp);
void mnt_set_mountpoint(struct mount *mnt, struct mountpoint *mp, struct mount *child_mnt);
void mnt_change_mountpoint(struct mount *parent, struct mountpoint *mp, struct mount *mnt);
int count_mounts(struct mnt_namespace *ns, struct mount *mnt);
int attach_recursive_mnt(struct mount *source_mnt, struct mount *dest_mnt, struct mountpoint *dest_mp,
			 bool moving);
int graft_tree(struct mount *mnt, struct mount *p, struct mountpoint *mp);
int do_add_mount(struct mount *newmnt, struct mountpoint *mp, const struct path *path, int mnt_flags);
struct mountpoint *lock_mount(struct path *path);
void unlock_mount(struct mountpoint *where);
struct mount *copy_tree(struct mount *mnt, struct dentry *dentry, int flag);
void umount_tree(struct mount *mnt, int how);
int select_submounts(struct mount *parent, struct list_head *graveyard);
void shrink_submounts(struct mount *mnt);
void lock_mnt_tree(struct mount *mnt);
bool has_locked_children(struct mount *mnt, struct dentry *dentry);
bool is_path_reachable(struct mount *mnt, struct dentry *dentry, const struct path *root);
bool __is_local_mountpoint(struct dentry *dentry);
struct mount *clone_mnt(struct mount *old, struct dentry *root, int flag);
void mnt_release_group_id(struct mount *mnt);
int invent_group_ids(struct mount *mnt, bool recurse);
void cleanup_group_ids(struct mount *mnt, struct mount *end);
int mnt_hold_writers(struct mount *mnt);
void mnt_unhold_writers(struct mount *mnt);
int mnt_make_readonly(struct mount *mnt);
int propagate_mnt(struct mount *dest_mnt, struct mountpoint *dest_mp, struct mount *source_mnt,
		  struct hlist_head *tree_list);
void touch_mnt_namespace(struct mnt_namespace *ns);
void __touch_mnt_namespace(struct mnt_namespace *ns);

// Mount namespaces.
extern atomic64_t mnt_ns_seq;
extern const struct proc_ns_operations mntns_operations;
extern const struct seq_operations mounts_op;
struct mnt_namespace *alloc_mnt_ns(struct user_namespace *user_ns, bool anon);
void free_mnt_ns(struct mnt_namespace *ns);
void put_mnt_ns(struct mnt_namespace *ns);
struct mnt_namespace *copy_mnt_ns(unsigned long flags, struct mnt_namespace *ns, struct user_namespace *user_ns,
				  struct fs_struct *new_fs);
void init_mount_tree(void);
void mnt_cursor_del(struct mnt_namespace *ns, struct mount *cursor);
struct mnt_namespace *current_mnt_ns(void);
static inline void get_mnt_ns(struct mnt_namespace *ns) { refcount_inc(&ns->ns.count); }
static inline struct mnt_namespace *to_mnt_ns(struct ns_common *ns)
{
	return container_of(ns, struct mnt_namespace, ns);
}
int set_mhash_entries(char *str);
int set_mphash_entries(char *str);

}
