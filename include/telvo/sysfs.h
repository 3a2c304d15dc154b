#pragma once
/*
 * sysfs attributes.
 *
 * TODO: the sysfs file system (directories, attribute files, binary files,
 * links, notification). Until it is built, attributes are only records
 * that their owners fill in.
 */
#include <telvo/types.h>

struct kobject;
struct file;

struct attribute {
	const char *name;
	u16 mode;
};

struct bin_attribute {
	struct attribute attr;
	size_t size;
	void *priv;
	ssize_t (*read)(struct file *filp, struct kobject *kobj, struct bin_attribute *attr, char *buf,
			loff_t off, size_t count);
};
