#pragma once
/*
 * sysfs: the directories of kernel objects and their attribute files,
 * binary files, groups and links.
 *
 * TODO: reading and writing attribute files, poll notification and the
 * mount; until the virtual file system is built sysfs keeps only the tree
 * of directories, files and links (see kernfs.h).
 */
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/kernfs.h>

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
	ssize_t (*write)(struct file *filp, struct kobject *kobj, struct bin_attribute *attr, char *buf,
			 loff_t off, size_t count);
};

/*
 * Files created together, in a subdirectory when the group has a name.
 * is_visible / is_bin_visible give the mode of each file (0 hides it).
 */
struct attribute_group {
	const char *name;
	umode_t (*is_visible)(struct kobject *kobj, struct attribute *attr, int n);
	umode_t (*is_bin_visible)(struct kobject *kobj, struct bin_attribute *attr, int n);
	struct attribute **attrs;
	struct bin_attribute **bin_attrs;
};

// How a kind of kernel object reads and writes its attribute files.
struct sysfs_ops {
	ssize_t (*show)(struct kobject *kobj, struct attribute *attr, char *buf);
	ssize_t (*store)(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count);
};

// Attribute records with their show and store routines.
#define __ATTR(_name, _mode, _show, _store) \
	{ .attr = { .name = #_name, .mode = (_mode) }, .show = _show, .store = _store }
#define __ATTR_RO(_name) { .attr = { .name = #_name, .mode = 0444 }, .show = _name##_show, .store = nullptr }
#define __ATTR_RO_MODE(_name, _mode) { .attr = { .name = #_name, .mode = (_mode) }, .show = _name##_show, .store = nullptr }
#define __ATTR_WO(_name) { .attr = { .name = #_name, .mode = 0200 }, .show = nullptr, .store = _name##_store }
#define __ATTR_RW(_name) __ATTR(_name, 0644, _name##_show, _name##_store)
#define __ATTR_RW_MODE(_name, _mode) __ATTR(_name, _mode, _name##_show, _name##_store)

// name_groups: a NULL-terminated array holding name_group over name_attrs.
#define ATTRIBUTE_GROUPS(_name)                                                    \
	static const struct attribute_group _name##_group = { .attrs = _name##_attrs }; \
	static const struct attribute_group *_name##_groups[] = { &_name##_group, nullptr }

extern "C" {
// The directory at the top of sysfs.
extern struct kernfs_node *sysfs_root_kn;

[[nodiscard]] int sysfs_create_dir_ns(struct kobject *kobj, const void *ns);
void sysfs_remove_dir(struct kobject *kobj);
[[nodiscard]] int sysfs_rename_dir_ns(struct kobject *kobj, const char *new_name, const void *new_ns);
[[nodiscard]] int sysfs_move_dir_ns(struct kobject *kobj, struct kobject *new_parent_kobj, const void *new_ns);

[[nodiscard]] int sysfs_create_file_ns(struct kobject *kobj, const struct attribute *attr, const void *ns);
void sysfs_remove_file_ns(struct kobject *kobj, const struct attribute *attr, const void *ns);
// Removal from within the file's own store routine; true if this call removed it.
bool sysfs_remove_file_self(struct kobject *kobj, const struct attribute *attr);
/*
 * TODO: the read and write paths of open attribute files; until files can
 * be opened these serve a file by name (the kernel's own users and tests).
 * Reads fill a zeroed page (PAGE_SIZE bytes at buf) and never report more
 * than a page less one byte.
 */
ssize_t sysfs_kf_read_attr(struct kobject *kobj, const char *name, char *buf);
ssize_t sysfs_kf_write_attr(struct kobject *kobj, const char *name, const char *buf, size_t count);
[[nodiscard]] int sysfs_create_bin_file(struct kobject *kobj, const struct bin_attribute *attr);
void sysfs_remove_bin_file(struct kobject *kobj, const struct bin_attribute *attr);
[[nodiscard]] int sysfs_add_file_mode_ns(struct kernfs_node *parent, const struct attribute *attr, umode_t mode,
					 kuid_t uid, kgid_t gid, const void *ns);
[[nodiscard]] int sysfs_add_bin_file_mode_ns(struct kernfs_node *parent, const struct bin_attribute *battr,
					     umode_t mode, kuid_t uid, kgid_t gid, const void *ns);

[[nodiscard]] int sysfs_create_group(struct kobject *kobj, const struct attribute_group *grp);
[[nodiscard]] int sysfs_create_groups(struct kobject *kobj, const struct attribute_group **groups);
void sysfs_remove_group(struct kobject *kobj, const struct attribute_group *grp);
void sysfs_remove_groups(struct kobject *kobj, const struct attribute_group **groups);

[[nodiscard]] int sysfs_create_link(struct kobject *kobj, struct kobject *target, const char *name);
[[nodiscard]] int sysfs_rename_link_ns(struct kobject *kobj, struct kobject *target, const char *old_name,
				       const char *new_name, const void *new_ns);
void sysfs_remove_link(struct kobject *kobj, const char *name);
void sysfs_delete_link(struct kobject *kobj, struct kobject *target, const char *name);

// Reports a name that already exists in a directory, with a stack dump.
void sysfs_warn_dup(struct kernfs_node *parent, const char *name);

// printf into a page buffer of a show routine (at an offset); the length written.
int sysfs_emit(char *buf, const char *fmt, ...) __printf(2, 3);
int sysfs_emit_at(char *buf, int at, const char *fmt, ...) __printf(3, 4);
}

static inline int sysfs_create_file(struct kobject *kobj, const struct attribute *attr)
{
	return sysfs_create_file_ns(kobj, attr, nullptr);
}

static inline void sysfs_remove_file(struct kobject *kobj, const struct attribute *attr)
{
	sysfs_remove_file_ns(kobj, attr, nullptr);
}

static inline void sysfs_enable_ns(struct kernfs_node *kn) { kernfs_enable_ns(kn); }
static inline struct kernfs_node *sysfs_get(struct kernfs_node *kn) { return kernfs_get(kn); }
static inline void sysfs_put(struct kernfs_node *kn) { kernfs_put(kn); }
