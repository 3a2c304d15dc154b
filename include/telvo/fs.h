#pragma once
// Files and paths.
#include <telvo/types.h>
#include <telvo/path.h>
#include <telvo/uidgid.h>
#include <telvo/atomic.h>
#include <telvo/rbtree.h>
#include <telvo/rwsem.h>
#include <telvo/xarray.h>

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

// File-system type flags.
#define FS_REQUIRES_DEV 1

struct file_system_type {
	const char *name;
	int fs_flags;
	int (*init_fs_context)(struct fs_context *fc);
	void (*kill_sb)(struct super_block *sb);
	struct module *owner;
	struct file_system_type *next;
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
