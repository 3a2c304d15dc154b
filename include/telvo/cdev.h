#pragma once
// Character devices: number ranges reserved under a name and the objects
// whose file operations serve them.
#include <telvo/kobject.h>
#include <telvo/kdev_t.h>
#include <telvo/list.h>

struct file_operations;
struct inode;
struct file;
struct module;
struct device;
struct seq_file;

struct cdev {
	struct kobject kobj;
	struct module *owner;
	const struct file_operations *ops;
	struct list_head list;
	dev_t dev;
	unsigned int count;
};

#define CHRDEV_MAJOR_MAX 512
// Dynamic majors: 254 down to 234, then 511 down to 384.
#define CHRDEV_MAJOR_DYN_END 234
#define CHRDEV_MAJOR_DYN_EXT_START 511
#define CHRDEV_MAJOR_DYN_EXT_END 384
#define CHRDEV_MAJOR_HASH_SIZE 255

extern "C" {
[[nodiscard]] int register_chrdev_region(dev_t from, unsigned count, const char *name);
[[nodiscard]] int alloc_chrdev_region(dev_t *dev, unsigned baseminor, unsigned count, const char *name);
void unregister_chrdev_region(dev_t from, unsigned count);
[[nodiscard]] int __register_chrdev(unsigned int major, unsigned int baseminor, unsigned int count,
				   const char *name, const struct file_operations *fops);
void __unregister_chrdev(unsigned int major, unsigned int baseminor, unsigned int count, const char *name);

struct cdev *cdev_alloc(void);
void cdev_init(struct cdev *cdev, const struct file_operations *fops);
[[nodiscard]] int cdev_add(struct cdev *p, dev_t dev, unsigned count);
void cdev_set_parent(struct cdev *p, struct kobject *kobj);
[[nodiscard]] int cdev_device_add(struct cdev *cdev, struct device *dev);
void cdev_device_del(struct cdev *cdev, struct device *dev);
void cdev_del(struct cdev *p);
void cdev_put(struct cdev *p);

int chrdev_open(struct inode *inode, struct file *filp);
void cd_forget(struct inode *inode);
void chrdev_show(struct seq_file *f, int major);
void chrdev_init(void);
}

static inline int register_chrdev(unsigned int major, const char *name, const struct file_operations *fops)
{
	return __register_chrdev(major, 0, 256, name, fops);
}

static inline void unregister_chrdev(unsigned int major, const char *name)
{
	__unregister_chrdev(major, 0, 256, name);
}
