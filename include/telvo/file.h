#pragma once
// Open files: allocation, release, opening and the read/write entry points.
#include <telvo/fs.h>
#include <telvo/fdtable.h>

struct cred;
struct vfsmount;
struct filename;
struct iov_iter;
struct iovec;
typedef unsigned int rwf_t;

// Request of the extended open call (its only size).
struct open_how {
	u64 flags;
	u64 mode;
	u64 resolve;
};
static_assert(sizeof(struct open_how) == 24);
#define OPEN_HOW_SIZE_VER0 24

// The request the path-based open consumes.
struct open_flags {
	int open_flag;
	umode_t mode;
	int acc_mode;
	int intent;
	int lookup_flags;
};

// Open flags.
#define OF_ACCMODE 0x3
#define OF_EXEC 0x20
#define OF_CREAT 0x40
#define OF_EXCL 0x80
#define OF_NOCTTY 0x100
#define OF_TRUNC 0x200
#define OF_APPEND 0x400
#define OF_NONBLOCK 0x800
#define OF_DSYNC 0x1000
#define OF_FASYNC 0x2000
#define OF_DIRECTORY 0x4000
#define OF_NOFOLLOW 0x8000
#define OF_DIRECT 0x10000
#define OF_LARGEFILE 0x20000
#define OF_NOATIME 0x40000
#define OF_CLOEXEC 0x80000
#define OF_SYNC 0x100000
#define OF_PATH 0x200000
#define OF_TMPFILE 0x400000
#define OF_NONOTIFY 0x4000000
#define VALID_OPEN_FLAGS 0x7fffc3
#define OPATH_FLAGS 0x28c000
#define AT_FDCWD_VALUE (-100)

// Path-resolution restrictions of the extended open.
#define RESOLVE_NO_XDEV 0x01
#define RESOLVE_NO_MAGICLINKS 0x02
#define RESOLVE_NO_SYMLINKS 0x04
#define RESOLVE_BENEATH 0x08
#define RESOLVE_IN_ROOT 0x10
#define RESOLVE_CACHED 0x20
#define VALID_RESOLVE_FLAGS 0x3f

// Lookup flags the open request carries.
#ifndef LKUP_FOLLOW
#define LKUP_FOLLOW 0x1
#define LKUP_DIRECTORY 0x2
#define LKUP_OPEN 0x100
#define LKUP_CREATE 0x200
#define LKUP_EXCL 0x400
#define LKUP_NO_SYMLINKS 0x10000
#define LKUP_NO_MAGICLINKS 0x20000
#define LKUP_NO_XDEV 0x40000
#define LKUP_BENEATH 0x80000
#define LKUP_IN_ROOT 0x100000
#define LKUP_CACHED 0x200000
#endif

// Access requests of the open check.
#ifndef MAY_EXEC
#define MAY_EXEC 0x1
#define MAY_WRITE 0x2
#define MAY_READ 0x4
#define MAY_APPEND 0x8
#endif

// Per-request flags of the vector calls.
#define RWF_HIPRI 0x1
#define RWF_DSYNC 0x2
#define RWF_SYNC 0x4
#define RWF_NOWAIT 0x8
#define RWF_APPEND 0x10
#define RWF_SUPPORTED 0x1f

// Request flags derived from the open flags.
#define IOCB_HIPRI 0x1
#define IOCB_DSYNC 0x2
#define IOCB_SYNC 0x4
#define IOCB_NOWAIT 0x8
#define IOCB_APPEND 0x10
#define IOCB_DIRECT 0x20000
#define IOCB_NOIO 0x100000

extern "C" {
extern unsigned long sysctl_file_max;
[[nodiscard]] struct file *alloc_empty_file(int flags, const struct cred *cred);
[[nodiscard]] struct file *alloc_empty_file_noaccount(int flags, const struct cred *cred);
[[nodiscard]] struct file *alloc_file_pseudo(struct inode *inode, struct vfsmount *mnt, const char *name, int flags,
					     const struct file_operations *fops);
[[nodiscard]] struct file *alloc_file_clone(struct file *base, int flags, const struct file_operations *fops);
void __fput_sync(struct file *file);
unsigned long get_max_files(void);
void files_init(void);
void files_maxfiles_init(void);
void init_fs_stat_sysctls(void);
unsigned long files_nr_cheap(void);
// The request flags an open file's flags imply.
unsigned int file_iocb_flags(const struct file *file);

struct open_how build_open_how(int flags, umode_t mode);
[[nodiscard]] int build_open_flags(const struct open_how *how, struct open_flags *op);
long do_sys_open(int dfd, const char __user *filename, int flags, umode_t mode);
long do_sys_openat2(int dfd, const char __user *filename, struct open_how *how);
struct file *file_open_name(struct filename *name, int flags, umode_t mode);
struct file *file_open_root(const struct path *root, const char *filename, int flags, umode_t mode);
[[nodiscard]] int vfs_open(const struct path *path, struct file *file);
struct file *dentry_open(const struct path *path, int flags, const struct cred *cred);
struct file *open_with_fake_path(const struct path *path, int flags, struct inode *inode, const struct cred *cred);
int finish_open(struct file *file, struct dentry *dentry, int (*open)(struct inode *, struct file *));
int finish_no_open(struct file *file, struct dentry *dentry);
int generic_file_open(struct inode *inode, struct file *filp);
int nonseekable_open(struct inode *inode, struct file *filp);
int stream_open(struct inode *inode, struct file *filp);
int filp_close(struct file *filp, fl_owner_t id);
// The path-based open.
struct file *do_filp_open(int dfd, struct filename *pathname, const struct open_flags *op);
struct file *do_file_open_root(const struct path *root, const char *name, const struct open_flags *op);

long sys_open(const char __user *filename, int flags, umode_t mode);
long sys_openat(int dfd, const char __user *filename, int flags, umode_t mode);
long sys_creat(const char __user *pathname, umode_t mode);
long sys_openat2(int dfd, const char __user *filename, struct open_how __user *how, size_t size);
long sys_close(unsigned int fd);

[[nodiscard]] int rw_verify_area(int read_write, struct file *file, const loff_t *ppos, size_t count);
ssize_t vfs_read(struct file *file, char __user *buf, size_t count, loff_t *pos);
ssize_t vfs_write(struct file *file, const char __user *buf, size_t count, loff_t *pos);
ssize_t ksys_read(unsigned int fd, char __user *buf, size_t count);
ssize_t ksys_write(unsigned int fd, const char __user *buf, size_t count);
ssize_t ksys_pread64(unsigned int fd, char __user *buf, size_t count, loff_t pos);
ssize_t ksys_pwrite64(unsigned int fd, const char __user *buf, size_t count, loff_t pos);
ssize_t kernel_read(struct file *file, void *buf, size_t count, loff_t *pos);
ssize_t __kernel_read(struct file *file, void *buf, size_t count, loff_t *pos);
ssize_t __kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos);
ssize_t vfs_iter_read(struct file *file, struct iov_iter *iter, loff_t *ppos, rwf_t flags);
ssize_t vfs_iter_write(struct file *file, struct iov_iter *iter, loff_t *ppos, rwf_t flags);
int generic_write_check_limits(struct file *file, loff_t pos, loff_t *count);
// Append position, file-size limits and the filesystem's maximum for a
// write: the bytes allowed (the iterator is shortened to them) or an error.
int generic_write_checks_count(struct kiocb *iocb, loff_t *count);
ssize_t generic_write_checks(struct kiocb *iocb, struct iov_iter *from);

// Seeking: the dispatcher and the ready-made llseek operations.
loff_t vfs_llseek(struct file *file, loff_t offset, int whence);
loff_t generic_file_llseek(struct file *file, loff_t offset, int whence);
loff_t fixed_size_llseek(struct file *file, loff_t offset, int whence, loff_t size);
loff_t no_seek_end_llseek(struct file *file, loff_t offset, int whence);
loff_t no_seek_end_llseek_size(struct file *file, loff_t offset, int whence, loff_t size);
loff_t noop_llseek(struct file *file, loff_t offset, int whence);
loff_t default_llseek(struct file *file, loff_t offset, int whence);
long sys_lseek(unsigned int fd, long offset, unsigned int whence);
long sys_llseek(unsigned int fd, unsigned long offset_high, unsigned long offset_low, loff_t __user *result,
		unsigned int whence);

long sys_read(unsigned int fd, char __user *buf, size_t count);
long sys_write(unsigned int fd, const char __user *buf, size_t count);
long sys_pread64(unsigned int fd, char __user *buf, size_t count, loff_t pos);
long sys_pwrite64(unsigned int fd, const char __user *buf, size_t count, loff_t pos);
long sys_readv(unsigned long fd, const struct iovec __user *vec, unsigned long vlen);
long sys_writev(unsigned long fd, const struct iovec __user *vec, unsigned long vlen);
long sys_preadv(unsigned long fd, const struct iovec __user *vec, unsigned long vlen, unsigned long pos_l,
		unsigned long pos_h);
long sys_pwritev(unsigned long fd, const struct iovec __user *vec, unsigned long vlen, unsigned long pos_l,
		 unsigned long pos_h);
long sys_preadv2(unsigned long fd, const struct iovec __user *vec, unsigned long vlen, unsigned long pos_l,
		 unsigned long pos_h, rwf_t flags);
long sys_pwritev2(unsigned long fd, const struct iovec __user *vec, unsigned long vlen, unsigned long pos_l,
		  unsigned long pos_h, rwf_t flags);
}
