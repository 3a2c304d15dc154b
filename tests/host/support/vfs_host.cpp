/*
 * Host stand-ins for the path, file and block-layer calls of the start-up
 * code (the RAM filesystem unpacker and the root mount): weak, failing as
 * the image's do until the VFS exists. The host tests link a recording
 * file tree over them (tests/host/vfs_fake.cpp).
 */
#include <telvo/init_syscalls.h>
#include <telvo/fs.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/initrd.h>
#include <telvo/ramfs.h>
#include <telvo/shmem_fs.h>
#include <telvo/blkdev.h>
#include <telvo/file.h>
#include <telvo/uio.h>

extern "C" {
__weak int init_mount(const char *dev_name, const char *dir_name, const char *type_page, unsigned long flags,
		      void *data_page)
{
	return -ENODEV;
}
__weak int init_umount(const char *name, int flags) { return -ENOENT; }
__weak int init_chdir(const char *filename) { return -ENOENT; }
__weak int init_chroot(const char *filename) { return -ENOENT; }
__weak int init_chown(const char *filename, uid_t user, gid_t group, int flags) { return -ENOENT; }
__weak int init_chmod(const char *filename, umode_t mode) { return -ENOENT; }
__weak int init_eaccess(const char *filename) { return -ENOENT; }
__weak int init_stat(const char *filename, struct kstat *stat, int flags) { return -ENOENT; }
__weak int init_mknod(const char *filename, umode_t mode, unsigned int dev) { return -ENOENT; }
__weak int init_link(const char *oldname, const char *newname) { return -ENOENT; }
__weak int init_symlink(const char *oldname, const char *newname) { return -ENOENT; }
__weak int init_unlink(const char *pathname) { return -ENOENT; }
__weak int init_mkdir(const char *pathname, umode_t mode) { return -ENOENT; }
__weak int init_rmdir(const char *pathname) { return -ENOENT; }
__weak int init_utimes(const char *filename, struct timespec64 *ts) { return -ENOENT; }
__weak int init_dup(struct file *file) { return -EBADF; }
__weak struct file *filp_open(const char *filename, int flags, umode_t mode)
{
	return (struct file *)ERR_PTR(-ENOENT);
}
__weak void fput(struct file *file) {}
__weak int filp_close(struct file *filp, fl_owner_t id)
{
	fput(filp);
	return 0;
}
__weak void flush_delayed_fput(void) {}
__weak ssize_t kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos) { return -EBADF; }
__weak int vfs_truncate(const struct path *path, loff_t length) { return -ENOENT; }
__weak int vfs_fchown(struct file *file, uid_t user, gid_t group) { return -EBADF; }
__weak int vfs_fchmod(struct file *file, umode_t mode) { return -EBADF; }
__weak int vfs_utimes(const struct path *path, struct timespec64 *times) { return -ENOENT; }
// The write path's checks: files of the page-cache programs carry no
// privileges, times or limits to apply.
__weak int file_remove_privs(struct file *file) { return 0; }
__weak int file_update_time(struct file *file) { return 0; }
__weak void file_accessed(struct file *file) {}
__weak ssize_t generic_write_checks(struct kiocb *iocb, struct iov_iter *from) { return (ssize_t)iov_iter_count(from); }
// The file-size limit's signal; the file-layer programs record it.
__weak int send_sig(int sig, struct task_struct *p, int priv) { return 0; }
__weak struct file_system_type *get_fs_type(const char *name) { return nullptr; }
__weak void put_filesystem(struct file_system_type *fs) {}
__weak int list_bdev_fs_names(char *buf, size_t size)
{
	*buf = '\0';
	return 0;
}
__weak void kill_litter_super(struct super_block *sb) {}
__weak int shmem_init_fs_context(struct fs_context *fc) { return -ENODEV; }
__weak int ramfs_init_fs_context(struct fs_context *fc) { return -ENODEV; }
__weak void free_initrd_mem(unsigned long start, unsigned long end) {}
__weak struct class_ block_class = { .name = "block" };
__weak dev_t blk_lookup_devt(const char *name, int partno) { return 0; }
__weak dev_t part_devt(struct gendisk *disk, u8 partno) { return 0; }
__weak void printk_all_partitions(void) {}
// The page cache offers emptied inodes to the inode cache; the VFS programs bring it.
__weak void inode_add_lru(struct inode *inode) {}
// Dirtied pages mark their inode; without inode writeback only the state is kept.
__weak void __mark_inode_dirty(struct inode *inode, int flags) { inode->i_state |= flags; }
}

// FIFO nodes open nothing on the host: the pipe code is the image's.
extern "C" __weak constinit const struct file_operations pipefifo_fops = { .owner = nullptr };
