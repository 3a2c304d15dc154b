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
#include <telvo/list_bl.h>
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
#include <telvo/seqlock.h>
#include <telvo/time64.h>
#include <telvo/llist.h>
#include <telvo/rwlock.h>

typedef unsigned int fmode_t;
// Identifies who closes a descriptor (its table) for flush and locks.
typedef void *fl_owner_t;

#ifndef __user
#define __user
#endif

struct inode;
struct export_operations;
struct page;
struct folio;
struct writeback_control;
struct file;
struct vm_area_struct;

struct address_space_operations;

/*
 * The page cache of an inode: its folios indexed by page offset in i_pages
 * (mm/filemap), with the mapping's own locks and counts.
 */
struct address_space {
	struct inode *host;
	struct xarray i_pages;
	struct rw_semaphore invalidate_lock;
	gfp_t gfp_mask;
	// Shared writable mappings.
	atomic_t i_mmap_writable;
	// The mappings of this file, keyed by page offsets; its lock brackets
	// every change.
	struct rb_root_cached i_mmap;
	struct rw_semaphore i_mmap_rwsem;
	unsigned long nrpages;
	unsigned long writeback_index;
	const struct address_space_operations *a_ops;
	unsigned long flags;
	errseq_t wb_err;
	spinlock_t private_lock;
	struct list_head private_list;
	void *private_data;
};

struct kiocb;
struct iov_iter;
struct readahead_control;
struct swap_info_struct;
struct swap_iocb;

struct address_space_operations {
	int (*writepage)(struct page *page, struct writeback_control *wbc);
	int (*read_folio)(struct file *file, struct folio *folio);
	int (*writepages)(struct address_space *mapping, struct writeback_control *wbc);
	bool (*dirty_folio)(struct address_space *mapping, struct folio *folio);
	void (*readahead)(struct readahead_control *rac);
	int (*write_begin)(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			   struct page **pagep, void **fsdata);
	int (*write_end)(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
			 struct page *page, void *fsdata);
	unsigned long (*bmap)(struct address_space *mapping, unsigned long block);
	void (*invalidate_folio)(struct folio *folio, size_t offset, size_t len);
	bool (*release_folio)(struct folio *folio, gfp_t gfp);
	void (*free_folio)(struct folio *folio);
	ssize_t (*direct_IO)(struct kiocb *iocb, struct iov_iter *iter);
	int (*migrate_folio)(struct address_space *mapping, struct folio *dst, struct folio *src,
			     int mode);
	int (*launder_folio)(struct folio *folio);
	bool (*is_partially_uptodate)(struct folio *folio, size_t from, size_t count);
	void (*is_dirty_writeback)(struct folio *folio, bool *dirty, bool *wb);
	int (*error_remove_page)(struct address_space *mapping, struct page *page);
	int (*swap_activate)(struct swap_info_struct *sis, struct file *file, u64 *span);
	void (*swap_deactivate)(struct file *file);
	int (*swap_rw)(struct kiocb *iocb, struct iov_iter *iter);
};

// Mapping flag bits: i_mmap_rwsem is held by mm_take_all_locks; pages
// must not change under writeback.
#define AS_MM_ALL_LOCKS 2
#define AS_STABLE_WRITES 8

// Readahead state of an open file: the current window [start, start +
// size), of which the last async_size pages are ahead of the reader.
struct file_ra_state {
	unsigned long start;
	unsigned int size;
	unsigned int async_size;
	unsigned int ra_pages;
	unsigned int mmap_miss;
	loff_t prev_pos;
};

// Open-file mode bits.
#define FMODE_READ 0x1
#define FMODE_WRITE 0x2
#define FMODE_LSEEK 0x4
#define FMODE_PREAD 0x8
#define FMODE_PWRITE 0x10
#define FMODE_NOCMTIME 0x800
#define FMODE_RANDOM_HINT 0x1000
#define FMODE_UNSIGNED_OFFSET 0x2000
#define FMODE_PATH 0x4000
#define FMODE_ATOMIC_POS 0x8000
// The file holds a writer unit of its mount from its open.
#define FMODE_WRITER 0x10000
#define FMODE_CAN_READ 0x20000
#define FMODE_CAN_WRITE 0x40000
#define FMODE_OPENED 0x80000
#define FMODE_CREATED 0x100000
#define FMODE_STREAM 0x200000
#define FMODE_CAN_ODIRECT 0x400000
#define FMODE_NONOTIFY 0x4000000
#define FMODE_NOWAIT 0x8000000
#define FMODE_NEED_UNMOUNT 0x10000000
#define FMODE_NOACCOUNT 0x20000000
#define FMODE_BUF_WASYNC 0x80000000

struct file_operations;
struct cred;
struct pid;

// Owner of a file's asynchronous signals.
struct fown_struct {
	rwlock_t lock;
	struct pid *pid;
	int pid_type;
	kuid_t uid, euid;
	int signum;
};

struct file {
	// While live: the request flags; after the last put: the release
	// callback and the delayed-release link.
	union {
		struct llist_node f_llist;
		struct callback_head f_rcuhead;
		unsigned int f_iocb_flags;
	};
	struct path f_path;
	struct inode *f_inode;
	const struct file_operations *f_op;
	spinlock_t f_lock;
	atomic_long_t f_count;
	unsigned int f_flags;
	fmode_t f_mode;
	struct mutex f_pos_lock;
	loff_t f_pos;
	struct fown_struct f_owner;
	const struct cred *f_cred;
	struct file_ra_state f_ra;
	u64 f_version;
	void *f_security;
	void *private_data;
	struct hlist_head *f_ep;
	struct address_space *f_mapping;
	errseq_t f_wb_err;
	errseq_t f_sb_err;
};

// A read or write request on an open file.
// TODO: completion, priority and private fields of the open-file calls;
// the page cache uses these.
struct wait_page_queue;
struct kiocb {
	struct file *ki_filp;
	loff_t ki_pos;
	int ki_flags;
	struct wait_page_queue *ki_waitq;
};

// Request flags the page cache tests.
#define KI_DATA_SYNC 0x2
#define KI_FULL_SYNC 0x4
#define KI_NO_BLOCK 0x8
#define KI_DIRECT 0x20000
#define KI_WAIT_QUEUE 0x80000
#define KI_NO_IO 0x100000

static inline void init_sync_kiocb(struct kiocb *kiocb, struct file *filp)
{
	*kiocb = { .ki_filp = filp, .ki_pos = 0, .ki_flags = (int)filp->f_iocb_flags, .ki_waitq = nullptr };
}

// The folio was truncated or replaced meanwhile: look it up again.
#define AOP_TRUNCATED_PAGE 0x80001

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
	const struct export_operations *s_export_op;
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
	// Anonymous roots of disconnected trees.
	struct hlist_bl_head s_roots;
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
long do_utimes(int dfd, const char __user *filename, struct timespec64 *times, int flags);

[[nodiscard]] int register_filesystem(struct file_system_type *fs);
struct file_system_type *get_fs_type(const char *name);
void put_filesystem(struct file_system_type *fs);
// Fills buf (size bytes) with the null-separated names of the registered
// types that need a block device, then an empty name when room is left:
// the number of names stored.
int list_bdev_fs_names(char *buf, size_t size);
void kill_litter_super(struct super_block *sb);
}

// Inode state (i_state).
#define I_DIRTY_SYNC 0x1
#define I_DIRTY_DATASYNC 0x2
#define I_DIRTY_PAGES 0x4
#define __I_NEW 3
#define I_NEW (1 << __I_NEW)
#define I_WILL_FREE 0x10
#define I_FREEING 0x20
#define I_CLEAR 0x40
#define I_SYNC 0x80
#define I_REFERENCED 0x100
#define __I_DIO_WAKEUP 9
#define I_MAY_LINK 0x400
#define I_DIRTY_TIME 0x800
#define I_IN_CREATION 0x8000
#define I_NO_CACHE 0x10000
#define __I_LRU_BUSY 19
#define I_LRU_BUSY (1 << __I_LRU_BUSY)
#define I_DIRTY_INODE (I_DIRTY_SYNC | I_DIRTY_DATASYNC)
#define I_DIRTY (I_DIRTY_INODE | I_DIRTY_PAGES)
#define I_DIRTY_ALL (I_DIRTY | I_DIRTY_TIME)

// Facts about i_op cached in i_opflags.
#define IOPF_FAST_PERM 0x1
#define IOPF_HAS_LOOKUP 0x2
#define IOPF_NO_GET_LINK 0x4
#define IOPF_HAS_XATTR 0x8
#define IOPF_LINK_READLINK 0x10

// Attribute flags (i_flags).
#define IFL_SYNC 0x1
#define IFL_NOATIME 0x2
#define IFL_APPEND_ONLY 0x4
#define IFL_IMMUTABLE 0x8
#define IFL_DEAD_DIR 0x10
#define IFL_NO_QUOTA 0x20
#define IFL_DIRSYNC 0x40
#define IFL_NO_CMTIME 0x80
#define IFL_SWAP_ACTIVE 0x100
#define IFL_PRIVATE 0x200
#define IFL_AUTOMOUNT 0x800
#define IFL_NO_PRIVS 0x1000
#define IFL_ENCRYPTED 0x4000
#define IFL_CASEFOLD 0x8000
#define IFL_VERITY 0x10000
#define IFL_KERNEL_FILE 0x20000

enum rw_hint {
	WRITE_LIFE_NOT_SET = 0,
	WRITE_LIFE_NONE = 1,
	WRITE_LIFE_SHORT = 2,
	WRITE_LIFE_MEDIUM = 3,
	WRITE_LIFE_LONG = 4,
	WRITE_LIFE_EXTREME = 5,
};

// An ACL pointer that is not an ACL: not read from the filesystem yet.
#define ACL_NOT_CACHED ((struct posix_acl *)-1)

struct posix_acl;
struct delayed_call;
// An attribute-change request.
struct iattr {
	unsigned int ia_valid;
	umode_t ia_mode;
	kuid_t ia_uid;
	kgid_t ia_gid;
	loff_t ia_size;
	struct timespec64 ia_atime;
	struct timespec64 ia_mtime;
	struct timespec64 ia_ctime;
	struct file *ia_file;
};

#define IA_MODE 0x1
#define IA_UID 0x2
#define IA_GID 0x4
#define IA_SIZE 0x8
#define IA_ATIME 0x10
#define IA_MTIME 0x20
#define IA_CTIME 0x40
#define IA_ATIME_SET 0x80
#define IA_MTIME_SET 0x100
#define IA_FORCE 0x200
#define IA_KILL_SUID 0x800
#define IA_KILL_SGID 0x1000
#define IA_FILE 0x2000
#define IA_KILL_PRIV 0x4000
#define IA_OPEN 0x8000
#define IA_TIMES_SET 0x10000
#define IA_TOUCH 0x20000

// Which times an update sets (file_time_flags).
#define S_ATIME 1
#define S_MTIME 2
#define S_CTIME 4
#define S_VERSION 8

struct kstat;
struct fiemap_extent_info;
struct fileattr;
struct file_lock_context;
struct pipe_inode_info;
struct cdev;
struct bdi_writeback;
struct user_namespace;

struct inode_operations {
	struct dentry *(*lookup)(struct inode *dir, struct dentry *dentry, unsigned int flags);
	const char *(*get_link)(struct dentry *dentry, struct inode *inode, struct delayed_call *done);
	int (*permission)(struct user_namespace *mnt_userns, struct inode *inode, int mask);
	struct posix_acl *(*get_acl)(struct inode *inode, int type, bool rcu);
	int (*readlink)(struct dentry *dentry, char *buffer, int buflen);
	int (*create)(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode,
		      bool excl);
	int (*link)(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry);
	int (*unlink)(struct inode *dir, struct dentry *dentry);
	int (*symlink)(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry,
		       const char *symname);
	int (*mkdir)(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode);
	int (*rmdir)(struct inode *dir, struct dentry *dentry);
	int (*mknod)(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode,
		     dev_t dev);
	int (*rename)(struct user_namespace *mnt_userns, struct inode *old_dir, struct dentry *old_dentry,
		      struct inode *new_dir, struct dentry *new_dentry, unsigned int flags);
	int (*setattr)(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr);
	int (*getattr)(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat,
		       u32 request_mask, unsigned int query_flags);
	ssize_t (*listxattr)(struct dentry *dentry, char *buffer, size_t size);
	int (*fiemap)(struct inode *inode, struct fiemap_extent_info *fieinfo, u64 start, u64 len);
	int (*update_time)(struct inode *inode, struct timespec64 *time, int flags);
	int (*atomic_open)(struct inode *dir, struct dentry *dentry, struct file *file, unsigned open_flag,
			   umode_t create_mode);
	int (*tmpfile)(struct user_namespace *mnt_userns, struct inode *dir, struct file *file, umode_t mode);
	int (*set_acl)(struct user_namespace *mnt_userns, struct inode *inode, struct posix_acl *acl, int type);
	int (*fileattr_set)(struct user_namespace *mnt_userns, struct dentry *dentry, struct fileattr *fa);
	int (*fileattr_get)(struct dentry *dentry, struct fileattr *fa);
};

// One directory listing in progress: the consumer and the position.
struct dir_context;
typedef bool (*filldir_t)(struct dir_context *ctx, const char *name, int namelen, loff_t pos, u64 ino,
			  unsigned int d_type);
struct dir_context {
	filldir_t actor;
	loff_t pos;
};

// Entry types directory reading reports.
#define DT_UNKNOWN 0
#define DT_FIFO 1
#define DT_CHR 2
#define DT_DIR 4
#define DT_BLK 6
#define DT_REG 8
#define DT_LNK 10
#define DT_SOCK 12

// Longest name in a directory.
#define NAME_MAX 255

// Rename flags (host C libraries define the same values).
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 0x1
#define RENAME_EXCHANGE 0x2
#endif

// What a rename changes: both parents, both names, the mounts' views.
struct renamedata {
	struct user_namespace *old_mnt_userns;
	struct inode *old_dir;
	struct dentry *old_dentry;
	struct user_namespace *new_mnt_userns;
	struct inode *new_dir;
	struct dentry *new_dentry;
	struct inode **delegated_inode;
	unsigned int flags;
};

struct poll_table_struct;
struct vm_area_struct;
struct file_lock;
struct seq_file;
struct io_uring_cmd;
struct io_comp_batch;
struct pipe_inode_info;
typedef unsigned int __poll_t;

struct file_operations {
	struct module *owner;
	loff_t (*llseek)(struct file *file, loff_t offset, int whence);
	ssize_t (*read)(struct file *file, char __user *buf, size_t count, loff_t *pos);
	ssize_t (*write)(struct file *file, const char __user *buf, size_t count, loff_t *pos);
	ssize_t (*read_iter)(struct kiocb *iocb, struct iov_iter *to);
	ssize_t (*write_iter)(struct kiocb *iocb, struct iov_iter *from);
	int (*iopoll)(struct kiocb *kiocb, struct io_comp_batch *iob, unsigned int flags);
	int (*iterate)(struct file *file, struct dir_context *ctx);
	int (*iterate_shared)(struct file *file, struct dir_context *ctx);
	__poll_t (*poll)(struct file *file, struct poll_table_struct *pt);
	long (*unlocked_ioctl)(struct file *file, unsigned int cmd, unsigned long arg);
	long (*compat_ioctl)(struct file *file, unsigned int cmd, unsigned long arg);
	int (*mmap)(struct file *file, struct vm_area_struct *vma);
	unsigned long mmap_supported_flags;
	int (*open)(struct inode *inode, struct file *file);
	int (*flush)(struct file *file, fl_owner_t id);
	int (*release)(struct inode *inode, struct file *file);
	int (*fsync)(struct file *file, loff_t start, loff_t end, int datasync);
	int (*fasync)(int fd, struct file *file, int on);
	int (*lock)(struct file *file, int cmd, struct file_lock *fl);
	ssize_t (*sendpage)(struct file *file, struct page *page, int offset, size_t len, loff_t *pos, int more);
	unsigned long (*get_unmapped_area)(struct file *file, unsigned long addr, unsigned long len,
					   unsigned long pgoff, unsigned long flags);
	int (*check_flags)(int flags);
	int (*flock)(struct file *file, int cmd, struct file_lock *fl);
	ssize_t (*splice_write)(struct pipe_inode_info *pipe, struct file *out, loff_t *ppos, size_t len,
				unsigned int flags);
	ssize_t (*splice_read)(struct file *in, loff_t *ppos, struct pipe_inode_info *pipe, size_t len,
			       unsigned int flags);
	void (*splice_eof)(struct file *file);
	int (*setlease)(struct file *file, long arg, struct file_lock **lease, void **priv);
	long (*fallocate)(struct file *file, int mode, loff_t offset, loff_t len);
	void (*show_fdinfo)(struct seq_file *m, struct file *f);
	ssize_t (*copy_file_range)(struct file *in, loff_t pos_in, struct file *out, loff_t pos_out, size_t len,
				   unsigned int flags);
	loff_t (*remap_file_range)(struct file *in, loff_t pos_in, struct file *out, loff_t pos_out, loff_t len,
				   unsigned int remap_flags);
	int (*fadvise)(struct file *file, loff_t offset, loff_t len, int advice);
	int (*uring_cmd)(struct io_uring_cmd *ioucmd, unsigned int issue_flags);
	int (*uring_cmd_iopoll)(struct io_uring_cmd *ioucmd, struct io_comp_batch *iob, unsigned int poll_flags);
};

struct inode {
	umode_t i_mode;
	unsigned short i_opflags;
	kuid_t i_uid;
	kgid_t i_gid;
	unsigned int i_flags;
	struct posix_acl *i_acl;
	struct posix_acl *i_default_acl;
	const struct inode_operations *i_op;
	struct super_block *i_sb;
	struct address_space *i_mapping;
	void *i_security;
	unsigned long i_ino;
	// Change only through set_nlink and its siblings.
	union {
		const unsigned int i_nlink;
		unsigned int __i_nlink;
	};
	dev_t i_rdev;
	loff_t i_size;
	struct timespec64 i_atime;
	struct timespec64 i_mtime;
	struct timespec64 i_ctime;
	spinlock_t i_lock;
	unsigned short i_bytes;
	u8 i_blkbits;
	u8 i_write_hint;
	u64 i_blocks;
	seqcount_t i_size_seqcount;
	unsigned long i_state;
	struct rw_semaphore i_rwsem;
	unsigned long dirtied_when;
	unsigned long dirtied_time_when;
	struct hlist_node i_hash;
	struct list_head i_io_list;
	struct bdi_writeback *i_wb;
	int i_wb_frn_winner;
	u16 i_wb_frn_avg_time;
	u16 i_wb_frn_history;
	struct list_head i_lru;
	struct list_head i_sb_list;
	struct list_head i_wb_list;
	union {
		struct hlist_head i_dentry;
		struct callback_head i_rcu;
	};
	atomic64_t i_version;
	atomic64_t i_sequence;
	atomic_t i_count;
	atomic_t i_dio_count;
	atomic_t i_writecount;
	atomic_t i_readcount;
	union {
		const struct file_operations *i_fop;
		void (*free_inode)(struct inode *);
	};
	struct file_lock_context *i_flctx;
	struct address_space i_data;
	struct list_head i_devices;
	union {
		struct pipe_inode_info *i_pipe;
		struct cdev *i_cdev;
		char *i_link;
		unsigned i_dir_seq;
	};
	u32 i_generation;
	u32 i_fsnotify_mask;
	void *i_fsnotify_marks;
	void *i_crypt_info;
	void *i_verity_info;
	void *i_private;
};

static inline bool inode_unhashed(const struct inode *inode) { return hlist_unhashed(&inode->i_hash); }
static inline struct inode *file_inode(const struct file *f) { return f->f_inode; }

extern "C" {
extern const struct file_operations no_open_fops;
extern const struct file_operations def_chr_fops;
extern const struct file_operations def_blk_fops;
extern const struct file_operations pipefifo_fops;
extern const struct inode_operations empty_iops;

// Allocation and lookup.
struct inode *new_inode(struct super_block *sb);
struct inode *new_inode_pseudo(struct super_block *sb);
// An inode of no file type on a pseudo filesystem, never written back.
struct inode *alloc_anon_inode(struct super_block *sb);
[[nodiscard]] int inode_init_always(struct super_block *sb, struct inode *inode);
void inode_init_once(struct inode *inode);
void address_space_init_once(struct address_space *mapping);
void inode_sb_list_add(struct inode *inode);
struct inode *iget_locked(struct super_block *sb, unsigned long ino);
struct inode *iget5_locked(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
			   int (*set)(struct inode *, void *), void *data);
struct inode *inode_insert5(struct inode *inode, unsigned long hashval, int (*test)(struct inode *, void *),
			    int (*set)(struct inode *, void *), void *data);
[[nodiscard]] int insert_inode_locked(struct inode *inode);
[[nodiscard]] int insert_inode_locked4(struct inode *inode, unsigned long hashval,
				       int (*test)(struct inode *, void *), void *data);
void unlock_new_inode(struct inode *inode);
void discard_new_inode(struct inode *inode);
void iget_failed(struct inode *inode);
struct inode *ilookup(struct super_block *sb, unsigned long ino);
struct inode *ilookup5(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
		       void *data);
struct inode *ilookup5_nowait(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
			      void *data);
struct inode *find_inode_nowait(struct super_block *sb, unsigned long hashval,
				int (*match)(struct inode *, unsigned long, void *), void *data);
struct inode *find_inode_rcu(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
			     void *data);
struct inode *find_inode_by_ino_rcu(struct super_block *sb, unsigned long ino);
void __insert_inode_hash(struct inode *inode, unsigned long hashval);
void __remove_inode_hash(struct inode *inode);
unsigned long iunique(struct super_block *sb, unsigned long max_reserved);
unsigned int get_next_ino(void);
struct inode *igrab(struct inode *inode);
void ihold(struct inode *inode);
void __iget(struct inode *inode);
void init_special_inode(struct inode *inode, umode_t mode, dev_t rdev);
void inode_init_early(void);
void inode_init(void);
extern unsigned int i_hash_shift;
extern unsigned int i_hash_mask;

// Lifetime.
void iput(struct inode *inode);
int generic_delete_inode(struct inode *inode);
void clear_inode(struct inode *inode);
// Drops every page of a mapping whose inode is being evicted.
void truncate_inode_pages_final(struct address_space *mapping);
void free_inode_nonrcu(struct inode *inode);
void inode_add_lru(struct inode *inode);
[[nodiscard]] int invalidate_inodes(struct super_block *sb, bool kill_dirty);
long get_nr_dirty_inodes(void);
void inc_nlink(struct inode *inode);
void drop_nlink(struct inode *inode);
void clear_nlink(struct inode *inode);
void set_nlink(struct inode *inode, unsigned int nlink);
void make_bad_inode(struct inode *inode);
// Sums of the per-CPU inode counters (never negative).
long get_nr_inodes(void);
long get_nr_inodes_unused(void);
// Failed synchronous write-backs of inodes evicted from an inactive
// superblock.
extern atomic_long_t inode_writeback_lost;

// Writeback.
void __mark_inode_dirty(struct inode *inode, int flags);
[[nodiscard]] int write_inode_now(struct inode *inode, int sync);
void inode_wait_for_writeback(struct inode *inode);
}

// Hashed by a filesystem that only wants the inode to look hashed.
static inline bool hlist_fake(struct hlist_node *h) { return h->pprev == &h->next; }

extern "C" {
// Start-up: hash tables, then the object caches.
void vfs_caches_init_early(void);
void vfs_caches_init(void);
}

static inline void insert_inode_hash(struct inode *inode) { __insert_inode_hash(inode, inode->i_ino); }
static inline void remove_inode_hash(struct inode *inode)
{
	if (!inode_unhashed(inode) && !hlist_fake(&inode->i_hash))
		__remove_inode_hash(inode);
}
static inline void mark_inode_dirty_sync(struct inode *inode) { __mark_inode_dirty(inode, I_DIRTY_SYNC); }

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
// Takes s_umount shared without sleeping, and keeps it only when the
// superblock is hashed, has a root and is born.
bool trylock_super(struct super_block *sb);
void drop_super(struct super_block *sb);
void drop_super_exclusive(struct super_block *sb);

void iterate_supers(void (*f)(struct super_block *, void *), void *arg);
void iterate_supers_type(struct file_system_type *type, void (*f)(struct super_block *, void *), void *arg);
void __iterate_supers(void (*f)(struct super_block *));
struct super_block *get_super(struct block_device *bdev);
struct super_block *get_active_super(struct block_device *bdev);
struct super_block *user_get_super(dev_t dev, bool excl);

// Old-style tree building for types with a mount entry; the root with
// s_umount held for writing, or an error pointer.
struct dentry *mount_bdev(struct file_system_type *fs_type, int flags, const char *dev_name, void *data,
			  int (*fill_super)(struct super_block *, void *, int));
struct dentry *mount_nodev(struct file_system_type *fs_type, int flags, void *data,
			   int (*fill_super)(struct super_block *, void *, int));
struct dentry *mount_single(struct file_system_type *fs_type, int flags, void *data,
			    int (*fill_super)(struct super_block *, void *, int));
int reconfigure_single(struct super_block *s, int flags, void *data);

[[nodiscard]] int freeze_super(struct super_block *sb);
int thaw_super(struct super_block *sb);
// Always releases s_umount.
int thaw_super_locked(struct super_block *sb);
void emergency_remount(void);
void emergency_thaw_all(void);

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

// Freeze protection for writes through a file: regular files only.
static inline bool file_is_regular(struct file *file) { return (file_inode(file)->i_mode & 0170000) == 0100000; }
static inline void file_start_write(struct file *file)
{
	if (file_is_regular(file))
		sb_start_write(file_inode(file)->i_sb);
}
static inline void file_end_write(struct file *file)
{
	if (file_is_regular(file))
		sb_end_write(file_inode(file)->i_sb);
}

// The simple filesystem library.
struct kstatfs;
extern "C" {
extern const struct dentry_operations simple_dentry_operations;
extern const struct file_operations simple_dir_operations;
extern const struct inode_operations simple_dir_inode_operations;
extern const struct super_operations simple_super_operations;
// A directory that can never hold entries.
extern const struct file_operations empty_dir_operations;
extern const struct inode_operations empty_dir_inode_operations;
void make_empty_dir_inode(struct inode *inode);
bool is_empty_dir_inode(struct inode *inode);
loff_t vfs_setpos(struct file *file, loff_t offset, loff_t maxsize);
loff_t generic_file_llseek_size(struct file *file, loff_t offset, int whence, loff_t maxsize, loff_t eof);
int always_delete_dentry(const struct dentry *dentry);
struct dentry *simple_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags);
ssize_t generic_read_dir(struct file *filp, char *buf, size_t siz, loff_t *ppos);
int dcache_dir_open(struct inode *inode, struct file *file);
int dcache_dir_close(struct inode *inode, struct file *file);
loff_t dcache_dir_lseek(struct file *file, loff_t offset, int whence);
int dcache_readdir(struct file *file, struct dir_context *ctx);
int noop_fsync(struct file *file, loff_t start, loff_t end, int datasync);
int simple_read_folio(struct file *file, struct folio *folio);
int simple_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
		       struct page **pagep, void **fsdata);
int simple_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		     struct page *page, void *fsdata);
int simple_empty(struct dentry *dentry);
int simple_link(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry);
int simple_unlink(struct inode *dir, struct dentry *dentry);
int simple_rmdir(struct inode *dir, struct dentry *dentry);
int simple_rename_exchange(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
			   struct dentry *new_dentry);
int simple_rename(struct user_namespace *mnt_userns, struct inode *old_dir, struct dentry *old_dentry,
		  struct inode *new_dir, struct dentry *new_dentry, unsigned int flags);
int simple_statfs(struct dentry *dentry, struct kstatfs *buf);
int simple_open(struct inode *inode, struct file *file);
void simple_recursive_removal(struct dentry *dentry, void (*callback)(struct dentry *));

// One file of a table-built filesystem: its index is its inode number; a
// null name skips the row and an empty one ends the table.
struct tree_descr {
	const char *name;
	const struct file_operations *ops;
	int mode;
};
[[nodiscard]] int simple_fill_super(struct super_block *s, unsigned long magic, const struct tree_descr *files);
// The inode's filesystem's idea of now.
struct timespec64 current_time(struct inode *inode);
// Timestamps, access time and ownership.
struct timespec64 timestamp_truncate(struct timespec64 t, struct inode *inode);
struct timespec64 inode_set_ctime_current(struct inode *inode);
bool atime_needs_update(const struct path *path, struct inode *inode);
void touch_atime(const struct path *path);
void file_accessed(struct file *file);
int generic_update_time(struct inode *inode, struct timespec64 *time, int flags);
int inode_update_time(struct inode *inode, struct timespec64 *time, int flags);
[[nodiscard]] int file_update_time(struct file *file);
[[nodiscard]] int file_modified(struct file *file);
[[nodiscard]] int kiocb_modified(struct kiocb *iocb);
[[nodiscard]] int file_remove_privs(struct file *file);
int dentry_needs_remove_privs(struct user_namespace *mnt_userns, struct dentry *dentry);
void inode_init_owner(struct user_namespace *mnt_userns, struct inode *inode, const struct inode *dir,
		      umode_t mode);
bool inode_owner_or_capable(struct user_namespace *mnt_userns, const struct inode *inode);
bool in_group_or_capable(struct user_namespace *mnt_userns, const struct inode *inode, kgid_t gid);
umode_t mode_strip_sgid(struct user_namespace *mnt_userns, const struct inode *dir, umode_t mode);
void inode_dio_wait(struct inode *inode);
void __inode_add_bytes(struct inode *inode, loff_t bytes);
void inode_add_bytes(struct inode *inode, loff_t bytes);
void __inode_sub_bytes(struct inode *inode, loff_t bytes);
void inode_sub_bytes(struct inode *inode, loff_t bytes);
loff_t inode_get_bytes(struct inode *inode);
void inode_set_bytes(struct inode *inode, loff_t bytes);
bool inode_needs_sync(struct inode *inode);
void inode_nohighmem(struct inode *inode);
void inode_set_flags(struct inode *inode, unsigned int flags, unsigned int mask);
void lock_two_nondirectories(struct inode *a, struct inode *b);
void unlock_two_nondirectories(struct inode *a, struct inode *b);
void lock_two_inodes(struct inode *inode1, struct inode *inode2, unsigned subclass1, unsigned subclass2);
// Attribute changes.
[[nodiscard]] int notify_change(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr,
				struct inode **delegated_inode);
int setattr_should_drop_sgid(struct user_namespace *mnt_userns, const struct inode *inode);
int setattr_should_drop_suidgid(struct user_namespace *mnt_userns, struct inode *inode);
// Unnamed temporary files under a directory.
[[nodiscard]] int vfs_tmpfile(struct user_namespace *mnt_userns, const struct path *parentpath, struct file *file,
			      umode_t mode);
struct file *vfs_tmpfile_open(struct user_namespace *mnt_userns, const struct path *parentpath, umode_t mode,
			      int open_flag, const struct cred *cred);
[[nodiscard]] int may_setattr(struct user_namespace *mnt_userns, struct inode *inode, unsigned int ia_valid);
[[nodiscard]] int setattr_prepare(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr);
void setattr_copy(struct user_namespace *mnt_userns, struct inode *inode, const struct iattr *attr);
[[nodiscard]] int inode_newsize_ok(const struct inode *inode, loff_t offset);
int simple_setattr(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *iattr);
int simple_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat,
		   u32 request_mask, unsigned int query_flags);
// Delegations: a non-blocking break that hands the inode to the caller
// (-EWOULDBLOCK) when it must wait, and the wait itself, without locks.
[[nodiscard]] int __break_lease(struct inode *inode, unsigned int mode, unsigned int type);
[[nodiscard]] int try_break_deleg(struct inode *inode, struct inode **delegated_inode);
[[nodiscard]] int break_deleg_wait(struct inode **delegated_inode);
struct files_struct;
// The lock lines of one descriptor in its fdinfo file.
void show_fd_locks(struct seq_file *f, struct file *filp, struct files_struct *files);
}

// Transaction files: a request and then its answer in one page.
struct simple_transaction_argresp {
	int size;
	char data[];
};
#define SIMPLE_TRANSACTION_LIMIT (4096 - sizeof(int))

extern "C" {
struct vfsmount;
// One internal mount of type shared by its pinners; *count counts them.
[[nodiscard]] int simple_pin_fs(struct file_system_type *type, struct vfsmount **mount, int *count);
void simple_release_fs(struct vfsmount **mount, int *count);
ssize_t simple_read_from_buffer(void __user *to, size_t count, loff_t *ppos, const void *from, size_t available);
ssize_t simple_write_to_buffer(void *to, size_t available, loff_t *ppos, const void __user *from, size_t count);
char *simple_transaction_get(struct file *file, const char __user *buf, size_t size);
void simple_transaction_set(struct file *file, size_t n);
ssize_t simple_transaction_read(struct file *file, char __user *buf, size_t size, loff_t *pos);
int simple_transaction_release(struct inode *inode, struct file *file);
int simple_attr_open(struct inode *inode, struct file *file, int (*get)(void *, u64 *), int (*set)(void *, u64),
		     const char *fmt);
int simple_attr_release(struct inode *inode, struct file *file);
ssize_t simple_attr_read(struct file *file, char __user *buf, size_t len, loff_t *ppos);
ssize_t simple_attr_write(struct file *file, const char __user *buf, size_t len, loff_t *ppos);
ssize_t simple_attr_write_signed(struct file *file, const char __user *buf, size_t len, loff_t *ppos);
int generic_check_addressable(unsigned blocksize_bits, u64 num_blocks);
}

#define __user
// The longest path name with its NUL.
#define PATH_MAX 4096

// A path name copied from user space (or from a kernel string) for one call.
struct audit_names;
struct filename {
	const char *name;
	const char __user *uptr;
	atomic_t refcnt;
	struct audit_names *aname;
	const char iname[];
};
// Room for an embedded name in one names-cache object.
#define EMBEDDED_NAME_MAX (PATH_MAX - __builtin_offsetof(struct filename, iname))

// Lookup flags the name copy consults.
#define LKUP_EMPTY 0x4000
// The user flag of the *at calls that allows an empty path.
#define AT_EMPTY_PATH 0x1000

extern "C" {
struct filename *getname_flags(const char __user *filename, int flags, int *empty);
struct filename *getname_uflags(const char __user *filename, int uflags);
struct filename *getname(const char __user *filename);
struct filename *getname_kernel(const char *filename);
void putname(struct filename *name);
}
