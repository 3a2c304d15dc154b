#pragma once
/*
 * Kernel objects: named, reference-counted nodes of a tree mirrored by the
 * sysfs directories; ksets group them and decide how their uevents go out.
 */
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/list.h>
#include <telvo/kref.h>
#include <telvo/spinlock.h>
#include <telvo/mutex.h>
#include <telvo/cred.h>
#include <telvo/sysfs.h>
#include <telvo/kobject_ns.h>
#include <stdarg.h>

// Limits of one uevent's environment.
#define UEVENT_NUM_ENVP 64
#define UEVENT_BUFFER_SIZE 2048

// What a uevent announces; the order is the numbering user space sees.
enum kobject_action {
	KOBJ_ADD,
	KOBJ_REMOVE,
	KOBJ_CHANGE,
	KOBJ_MOVE,
	KOBJ_ONLINE,
	KOBJ_OFFLINE,
	KOBJ_BIND,
	KOBJ_UNBIND,
};

struct kset;
struct kobj_type;

struct kobject {
	const char *name;
	struct list_head entry;
	struct kobject *parent;
	struct kset *kset;
	const struct kobj_type *ktype;
	struct kernfs_node *sd;
	struct kref kref;
	unsigned int state_initialized : 1;
	unsigned int state_in_sysfs : 1;
	unsigned int state_add_uevent_sent : 1;
	unsigned int state_remove_uevent_sent : 1;
	unsigned int uevent_suppress : 1;
};

// The environment of a uevent being built: KEY=value strings packed in buf.
struct kobj_uevent_env {
	char *argv[3];
	char *envp[UEVENT_NUM_ENVP];
	int envp_idx;
	char buf[UEVENT_BUFFER_SIZE];
	int buflen;
};

// namespace_ carries a trailing underscore: the plain name is a C++ keyword.
struct kobj_type {
	void (*release)(struct kobject *kobj);
	const struct sysfs_ops *sysfs_ops;
	const struct attribute_group **default_groups;
	const struct kobj_ns_type_operations *(*child_ns_type)(const struct kobject *kobj);
	const void *(*namespace_)(const struct kobject *kobj);
	void (*get_ownership)(const struct kobject *kobj, kuid_t *uid, kgid_t *gid);
};

// A kset's say over its members' uevents.
struct kset_uevent_ops {
	int (*const filter)(const struct kobject *kobj);
	const char *(*const name)(const struct kobject *kobj);
	int (*const uevent)(const struct kobject *kobj, struct kobj_uevent_env *env);
};

struct kobj_attribute {
	struct attribute attr;
	ssize_t (*show)(struct kobject *kobj, struct kobj_attribute *attr, char *buf);
	ssize_t (*store)(struct kobject *kobj, struct kobj_attribute *attr, const char *buf, size_t count);
};

struct kset {
	struct list_head list __guarded_by(list_lock);
	spinlock_t list_lock;
	struct kobject kobj;
	const struct kset_uevent_ops *uevent_ops;
};

extern "C" {
extern const struct sysfs_ops kobj_sysfs_ops;
ssize_t kobj_attr_show(struct kobject *kobj, struct attribute *attr, char *buf);
ssize_t kobj_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count);
// The types of kobject_create_and_add and kset_create_and_add, with their
// release and ownership calls.
extern const struct kobj_type dynamic_kobj_ktype;
extern const struct kobj_type kset_ktype;
void dynamic_kobj_release(struct kobject *kobj);
void kset_release(struct kobject *kobj);
void kset_get_ownership(const struct kobject *kobj, kuid_t *uid, kgid_t *gid);
extern const char *const kobject_actions[];
extern u64 uevent_seqnum;

void kobject_init(struct kobject *kobj, const struct kobj_type *ktype);
[[nodiscard]] int kobject_add(struct kobject *kobj, struct kobject *parent, const char *fmt, ...) __printf(3, 4);
[[nodiscard]] int kobject_init_and_add(struct kobject *kobj, const struct kobj_type *ktype, struct kobject *parent,
				       const char *fmt, ...) __printf(4, 5);
struct kobject *kobject_create_and_add(const char *name, struct kobject *parent);
int kobject_set_name(struct kobject *kobj, const char *fmt, ...) __printf(2, 3);
int kobject_set_name_vargs(struct kobject *kobj, const char *fmt, va_list vargs) __printf(2, 0);
void kobject_del(struct kobject *kobj);
[[nodiscard]] int kobject_rename(struct kobject *kobj, const char *new_name);
[[nodiscard]] int kobject_move(struct kobject *kobj, struct kobject *new_parent);

struct kobject *kobject_get(struct kobject *kobj);
[[nodiscard]] struct kobject *kobject_get_unless_zero(struct kobject *kobj);
void kobject_put(struct kobject *kobj);

const void *kobject_namespace(const struct kobject *kobj);
void kobject_get_ownership(const struct kobject *kobj, kuid_t *uid, kgid_t *gid);
char *kobject_get_path(const struct kobject *kobj, gfp_t flag);

void kset_init(struct kset *kset);
[[nodiscard]] int kset_register(struct kset *kset);
void kset_unregister(struct kset *kset);
struct kset *kset_create_and_add(const char *name, const struct kset_uevent_ops *u, struct kobject *parent_kobj);
// /sys/kernel.
extern struct kobject *kernel_kobj;
struct kobject *kset_find_obj(struct kset *kset, const char *name);

int kobject_uevent(struct kobject *kobj, enum kobject_action action);
int kobject_uevent_env(struct kobject *kobj, enum kobject_action action, char *envp[]);
int kobject_synth_uevent(struct kobject *kobj, const char *buf, size_t count);
int add_uevent_var(struct kobj_uevent_env *env, const char *format, ...) __printf(2, 3);
int kobject_uevent_init(void);
}

static inline const char *kobject_name(const struct kobject *kobj) { return kobj->name; }

static inline struct kset *to_kset(struct kobject *kobj) { return kobj ? container_of(kobj, struct kset, kobj) : nullptr; }

static inline struct kset *kset_get(struct kset *k) { return k ? to_kset(kobject_get(&k->kobj)) : nullptr; }

static inline void kset_put(struct kset *k) { kobject_put(&k->kobj); }

static inline const struct kobj_type *get_ktype(const struct kobject *kobj) { return kobj->ktype; }
