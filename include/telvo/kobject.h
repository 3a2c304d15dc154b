#pragma once
/*
 * Kernel objects: named, reference-counted objects that appear as sysfs
 * directories.
 *
 * TODO: the object layer itself (names, parents, ksets, reference counts,
 * sysfs directories, uevents). Until it is built an object records only its
 * type, so that code embedding objects can already initialise them.
 */
#include <telvo/types.h>

struct kobject;
struct attribute;

struct kobj_type {
	void (*release)(struct kobject *kobj);
};

struct kobject {
	const char *name;
	struct kobject *parent;
	const struct kobj_type *ktype;
	unsigned int state_initialized : 1;
};

static inline void kobject_init(struct kobject *kobj, const struct kobj_type *ktype)
{
	kobj->ktype = ktype;
	kobj->state_initialized = 1;
}
