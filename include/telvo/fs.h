#pragma once
// Files and paths.
#include <telvo/types.h>
#include <telvo/path.h>
#include <telvo/uidgid.h>
#include <telvo/atomic.h>
#include <telvo/rbtree.h>
#include <telvo/rwsem.h>
#include <telvo/xarray.h>
#include <telvo/list.h>
#include <telvo/list_lru.h>
#include <telvo/shrinker.h>
#include <telvo/mutex.h>
#include <telvo/spinlock.h>
#include <telvo/wait.h>
#include <telvo/workqueue.h>
#include <telvo/percpu-rwsem.h>
#include <telvo/errseq.h>
#include <telvo/kdev_t.h>
#include <telvo/rcupdate.h>

typedef unsigned int fmode_t;

struct inode;

/*
 * TODO: the page cache of an inode; only what the mapping trees use is
 * here (the cache's pages, its mappings, and their counts and locks).
 */
struct address_space {
	struct inode *host;
	// Its lock brackets every change of i_mmap.
	struct xarray i_pages;
	// Shared writable mappings.
	atomic_t i_mmap_writable;
	// The mappings of this file, keyed by page offsets.
	struct rb_root_cached i_mmap;
	struct rw_semaphore i_mmap_rwsem;
	unsigned long flags;
};

// Mapping flag bit: i_mmap_rwsem is held by mm_take_all_locks.
#define AS_MM_ALL_LOCKS 2

// TODO: the open-file object proper (operations, mode, position, flags,
// private data); until files are opened it is its path, its count and the
// page cache it maps.
struct file {
	struct path f_path;
	atomic_long_t f_count;
	struct address_space *f_mapping;
};

static inline struct file *get_file(struct file *f)
{
	atomic_long_inc(&f->f_count);
	return f;
}

extern "C" {
// The file's path, built at the end of buf; an encoded error when it does
// not fit.
char *file_path(struct file *file, char *buf, int buflen);
// Copies what is left of from[*ppos .. available) into to, at most count
// bytes, and advances *ppos: bytes copied, 0 at the end, -EINVAL for a
// negative position.
ssize_t memory_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from, size_t available);
}

// Mount flags.
#define MS_RDONLY 0x1
#define MS_MOVE 0x2000
#define MS_SILENT 0x8000

struct fs_context;
struct super_block;
struct module;
struct dentry;
struct inode;
struct kstatfs;
struct seq_file;
struct fs_parameter_spec;
struct block_device;
struct backing_dev_info;
struct workqueue_struct;
struct writeback_control;
struct xattr_handler;
struct dentry_operations;

// File-system type flags.
#define FST_REQUIRES_DEV 0x0001
#define FST_BINARY_MOUNTDATA 0x0002
#define FST_HAS_SUBTYPE 0x0004
#define FST_USERNS_MOUNT 0x0008
#define FST_NO_NOTIFY_PERM 0x0010
#define FST_ALLOW_IDMAP 0x0020
#define FST_RENAME_MOVES 0x8000

// Lock classes exist for lock validation only; they hold nothing here.
struct lock_class_key;

struct file_system_type {
	const char *name;
	int fs_flags;
	int (*init_fs_context)(struct fs_context *fc);
	const struct fs_parameter_spec *parameters;
	struct dentry *(*mount)(struct file_system_type *type, int flags, const char *dev_name, void *data);
	void (*kill_sb)(struct super_block *sb);
	struct module *owner;
	struct file_system_type *next;
	// Its superblocks, through s_instances; under sb_lock.
	struct hlist_head fs_supers;
};

// Superblock flags (s_flags).
#define SBF_READONLY 0x00000001
#define SBF_NOSETID 0x00000002
#define SBF_NOEXEC 0x00000008
#define SBF_SYNCWRITE 0x00000010
#define SBF_MANDLOCK 0x00000040
#define SBF_DIRSYNC 0x00000080
#define SBF_NOATIME 0x00000400
#define SBF_NODIRATIME 0x00000800
#define SBF_QUIET 0x00008000
#define SBF_POSIXACL 0x00010000
#define SBF_KERNMOUNT 0x00400000
#define SBF_IVERSION 0x00800000
#define SBF_LAZYTIME 0x02000000
#define SBF_SUBMOUNT 0x04000000
#define SBF_FORCE 0x08000000
#define SBF_NOSEC 0x10000000
#define SBF_BORN 0x20000000
#define SBF_ACTIVE 0x40000000
#define SBF_NOUSER 0x80000000

// Internal superblock flags (s_iflags).
#define SBI_CGROUP_WB 0x001
#define SBI_NOEXEC 0x002
#define SBI_NODEV 0x004
#define SBI_STABLE_WRITES 0x008
#define SBI_USERNS_VISIBLE 0x010
#define SBI_SKIP_SYNC 0x100
#define SBI_OWN_BDI 0x200
#define SBI_TS_WARNED 0x400
#define SBI_RETIRED 0x800

// Freeze levels.
enum {
	SB_UNFROZEN = 0,
	SB_FREEZE_WRITE = 1,
	SB_FREEZE_PAGEFAULT = 2,
	SB_FREEZE_FS = 3,
	SB_FREEZE_COMPLETE = 4,
};
#define SB_FREEZE_LEVELS (SB_FREEZE_COMPLETE - 1)

struct sb_writers {
	int frozen;
	wait_queue_head_t wait_unfrozen;
	struct percpu_rw_semaphore rw_sem[SB_FREEZE_LEVELS];
};

struct super_operations {
	struct inode *(*alloc_inode)(struct super_block *sb);
	void (*destroy_inode)(struct inode *inode);
	void (*free_inode)(struct inode *inode);
	void (*dirty_inode)(struct inode *inode, int flags);
	int (*write_inode)(struct inode *inode, struct writeback_control *wbc);
	int (*drop_inode)(struct inode *inode);
	void (*evict_inode)(struct inode *inode);
	void (*put_super)(struct super_block *sb);
	int (*sync_fs)(struct super_block *sb, int wait);
	int (*freeze_super)(struct super_block *sb);
	int (*freeze_fs)(struct super_block *sb);
	int (*thaw_super)(struct super_block *sb);
	int (*unfreeze_fs)(struct super_block *sb);
	int (*statfs)(struct dentry *dentry, struct kstatfs *buf);
	int (*remount_fs)(struct super_block *sb, int *flags, char *data);
	void (*umount_begin)(struct super_block *sb);
	int (*show_options)(struct seq_file *m, struct dentry *root);
	int (*show_devname)(struct seq_file *m, struct dentry *root);
	int (*show_path)(struct seq_file *m, struct dentry *root);
	int (*show_stats)(struct seq_file *m, struct dentry *root);
	ssize_t (*quota_read)(struct super_block *sb, int type, char *data, size_t len, loff_t off);
	ssize_t (*quota_write)(struct super_block *sb, int type, const char *data, size_t len, loff_t off);
	struct dquot **(*get_dquots)(struct inode *inode);
	long (*nr_cached_objects)(struct super_block *sb, struct shrink_control *sc);
	long (*free_cached_objects)(struct super_block *sb, struct shrink_control *sc);
};

/*
 * TODO: the quota state (subsystem 31); only its I/O lock so far.
 */
struct quota_info {
	struct rw_semaphore dqio_sem;
};

struct super_block {
	struct list_head s_list;
	dev_t s_dev;
	unsigned char s_blocksize_bits;
	unsigned long s_blocksize;
	loff_t s_maxbytes;
	struct file_system_type *s_type;
	const struct super_operations *s_op;
	const void *dq_op;
	const void *s_qcop;
	const void *s_export_op;
	unsigned long s_flags;
	unsigned long s_iflags;
	unsigned long s_magic;
	struct dentry *s_root;
	struct rw_semaphore s_umount;
	int s_count;
	atomic_t s_active;
	void *s_security;
	const struct xattr_handler **s_xattr;
	const void *s_cop;
	void *s_master_keys;
	const void *s_vop;
	const void *s_encoding;
	u16 s_encoding_flags;
	// TODO: a bit-locked list once disconnected dentries exist.
	struct hlist_head s_roots;
	struct list_head s_mounts;
	struct block_device *s_bdev;
	struct backing_dev_info *s_bdi;
	void *s_mtd;
	struct hlist_node s_instances;
	unsigned int s_quota_types;
	struct quota_info s_dquot;
	struct sb_writers s_writers;
	void *s_fs_info;
	u32 s_time_gran;
	s64 s_time_min;
	s64 s_time_max;
	u32 s_fsnotify_mask;
	void *s_fsnotify_marks;
	char s_id[32];
	u8 s_uuid[16];
	unsigned int s_max_links;
	fmode_t s_mode;
	struct mutex s_vfs_rename_mutex;
	const char *s_subtype;
	const struct dentry_operations *s_d_op;
	struct shrinker s_shrink;
	atomic_long_t s_remove_count;
	atomic_long_t s_fsnotify_connectors;
	int s_readonly_remount;
	errseq_t s_wb_err;
	struct workqueue_struct *s_dio_done_wq;
	struct hlist_head s_pins;
	struct user_namespace *s_user_ns;
	struct list_lru s_dentry_lru;
	struct list_lru s_inode_lru;
	struct callback_head rcu;
	struct work_struct destroy_work;
	struct mutex s_sync_lock;
	int s_stack_depth;
	spinlock_t s_inode_list_lock;
	struct list_head s_inodes;
	spinlock_t s_inode_wblist_lock;
	struct list_head s_inodes_wb;
};

struct timespec64;

extern "C" {
// Opens a path (flags: O_*; mode for a created file): the file or an
// encoded error.
struct file *filp_open(const char *filename, int flags, umode_t mode);
// Drops a reference; the file closes with the last one.
void fput(struct file *file);
// Runs the closes that were deferred to a worker.
void flush_delayed_fput(void);
// Writes at *pos and advances it: bytes written or a negative error.
ssize_t kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos);
[[nodiscard]] int vfs_truncate(const struct path *path, loff_t length);
int vfs_fchown(struct file *file, uid_t user, gid_t group);
int vfs_fchmod(struct file *file, umode_t mode);
// times: access and modification time.
int vfs_utimes(const struct path *path, struct timespec64 *times);

[[nodiscard]] int register_filesystem(struct file_system_type *fs);
struct file_system_type *get_fs_type(const char *name);
void put_filesystem(struct file_system_type *fs);
// Fills buf (size bytes) with the null-separated names of the registered
// types that need a block device, ending in an empty name: their number.
int list_bdev_fs_names(char *buf, size_t size);
void kill_litter_super(struct super_block *sb);
}

// Superblocks.
extern "C" {
extern struct list_head super_blocks;
extern spinlock_t sb_lock;

struct super_block *sget_fc(struct fs_context *fc, int (*test)(struct super_block *, struct fs_context *),
			    int (*set)(struct super_block *, struct fs_context *));
struct super_block *sget(struct file_system_type *type, int (*test)(struct super_block *, void *),
			 int (*set)(struct super_block *, void *), int flags, void *data);
[[nodiscard]] int set_anon_super(struct super_block *s, void *data);
[[nodiscard]] int set_anon_super_fc(struct super_block *s, struct fs_context *fc);
int set_bdev_super(struct super_block *s, void *data);
int set_bdev_super_fc(struct super_block *s, struct fs_context *fc);
int test_bdev_super(struct super_block *s, void *data);
int test_bdev_super_fc(struct super_block *s, struct fs_context *fc);
int test_keyed_super(struct super_block *s, struct fs_context *fc);
int test_single_super(struct super_block *s, struct fs_context *fc);
int compare_single(struct super_block *s, void *data);

void put_super(struct super_block *sb);
void deactivate_locked_super(struct super_block *sb);
void deactivate_super(struct super_block *sb);
// Whether an active reference was taken: the superblock is born and alive.
bool trylock_super(struct super_block *sb);
void drop_super(struct super_block *sb);
void drop_super_exclusive(struct super_block *sb);

void iterate_supers(void (*f)(struct super_block *, void *), void *arg);
void iterate_supers_type(struct file_system_type *type, void (*f)(struct super_block *, void *), void *arg);
void __iterate_supers(void (*f)(struct super_block *));
struct super_block *get_super(struct block_device *bdev);
struct super_block *get_active_super(struct block_device *bdev);
struct super_block *user_get_super(dev_t dev, bool excl);

void generic_shutdown_super(struct super_block *sb);
void kill_anon_super(struct super_block *sb);
void kill_block_super(struct super_block *sb);
void retire_super(struct super_block *sb);

[[nodiscard]] int get_anon_bdev(dev_t *p);
void free_anon_bdev(dev_t dev);
[[nodiscard]] int super_setup_bdi_name(struct super_block *sb, const char *fmt, ...) __printf(2, 3);
[[nodiscard]] int super_setup_bdi(struct super_block *sb);

unsigned long super_cache_count(struct shrinker *shrink, struct shrink_control *sc);
unsigned long super_cache_scan(struct shrinker *shrink, struct shrink_control *sc);

// Freeze protection at a level (SB_FREEZE_WRITE .. SB_FREEZE_FS).
void __sb_start_write(struct super_block *sb, int level);
[[nodiscard]] bool __sb_start_write_trylock(struct super_block *sb, int level);
void __sb_end_write(struct super_block *sb, int level);

// Registry of file-system types.
[[nodiscard]] int unregister_filesystem(struct file_system_type *fs);
struct file_system_type *get_filesystem(struct file_system_type *fs);
int filesystems_proc_show(struct seq_file *m, void *v);

// Writes a filesystem's dirty state back (sync); 0 or an error.
[[nodiscard]] int sync_filesystem(struct super_block *sb);
extern int sysctl_vfs_cache_pressure;
}

static inline void sb_start_write(struct super_block *sb) { __sb_start_write(sb, SB_FREEZE_WRITE); }
static inline void sb_end_write(struct super_block *sb) { __sb_end_write(sb, SB_FREEZE_WRITE); }
static inline void sb_start_pagefault(struct super_block *sb) { __sb_start_write(sb, SB_FREEZE_PAGEFAULT); }
static inline void sb_end_pagefault(struct super_block *sb) { __sb_end_write(sb, SB_FREEZE_PAGEFAULT); }
static inline void sb_start_intwrite(struct super_block *sb) { __sb_start_write(sb, SB_FREEZE_FS); }
static inline void sb_end_intwrite(struct super_block *sb) { __sb_end_write(sb, SB_FREEZE_FS); }
[[nodiscard]] static inline bool sb_start_write_trylock(struct super_block *sb)
{
	return __sb_start_write_trylock(sb, SB_FREEZE_WRITE);
}
