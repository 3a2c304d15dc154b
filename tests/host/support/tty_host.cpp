/*
 * What the tty core reaches beyond the kernel library of the host tests:
 * character devices, asynchronous notification, seek marking and module
 * requests. Weak, failing or doing nothing; the programs that link the
 * filesystem core get the real ones.
 */
#include <telvo/cdev.h>
#include <telvo/fs.h>
#include <telvo/file.h>
#include <telvo/fcntl.h>
#include <telvo/kmod.h>
#include <telvo/fdtable.h>
#include <telvo/errno.h>
#include <telvo/compiler.h>

extern "C" {
__weak struct cdev *cdev_alloc(void) { return nullptr; }
__weak int cdev_add(struct cdev *p, dev_t dev, unsigned count) { return -ENODEV; }
__weak void cdev_del(struct cdev *p) {}
__weak void cdev_init(struct cdev *cdev, const struct file_operations *fops) {}
__weak int iterate_fd(struct files_struct *files, unsigned int n, int (*f)(const void *, struct file *, unsigned),
		      const void *p)
{
	return 0;
}
__weak int alloc_chrdev_region(dev_t *dev, unsigned baseminor, unsigned count, const char *name) { return -ENODEV; }
__weak int register_chrdev_region(dev_t from, unsigned count, const char *name) { return -ENODEV; }
__weak void unregister_chrdev_region(dev_t from, unsigned count) {}
__weak int fasync_helper(int fd, struct file *filp, int on, struct fasync_struct **fapp) { return 0; }
__weak int nonseekable_open(struct inode *inode, struct file *filp) { return 0; }
__weak int __request_module(bool wait, const char *fmt, ...) { return -ENOENT; }
}
