#pragma once
/*
 * Loadable modules.
 * TODO: the module loader; only the fields the bug and exception tables
 * read are there yet.
 */
#include <telvo/types.h>
#include <telvo/list.h>
#include <telvo/kobject.h>

struct bug_entry;
struct completion;
struct exception_table_entry;

// Where a group of a module's sections (its init code and data) lies.
struct module_layout {
	void *base;
	unsigned int size;
};

// Longest module name, with its terminating NUL.
#define MODULE_NAME_LEN (64 - sizeof(unsigned long))

struct module_kobject;
struct module_param_attrs;

// A file of a module's sysfs directory.
struct module_attribute {
	struct attribute attr;
	ssize_t (*show)(struct module_attribute *mattr, struct module_kobject *mk, char *buf);
	ssize_t (*store)(struct module_attribute *mattr, struct module_kobject *mk, const char *buf, size_t count);
	void (*setup)(struct module *mod, const char *value);
	int (*test)(struct module *mod);
	void (*free)(struct module *mod);
};

// The "version" file of a module built into the image.
struct module_version_attribute {
	struct module_attribute mattr;
	const char *module_name;
	const char *version;
};

/*
 * The sysfs directory /sys/module/<name> of a module, loaded or built in.
 * TODO: drivers_dir, with the loader.
 */
struct module_kobject {
	struct kobject kobj;
	// None for a module built into the image.
	struct module *mod;
	struct kobject *drivers_dir;
	// The "parameters" group, once one parameter has a file.
	struct module_param_attrs *mp;
	// Completed when the object is released (the unloader waits on it).
	struct completion *kobj_completion;
};

struct module {
	const char *name;
	// Member of module_bug_list while loaded.
	struct list_head bug_list;
	struct bug_entry *bug_table;
	unsigned int num_bugs;
	// The module's exception table, sorted at load.
	unsigned int num_exentries;
	struct exception_table_entry *extable;
	struct module_layout init_layout;
};

/*
 * TODO: module reference counts come with the loader; until then every
 * provider is built in and never goes away.
 */
static inline bool try_module_get(struct module *mod) { return true; }
static inline void __module_get(struct module *mod) {}
static inline void module_put(struct module *mod) {}

extern "C" {
// Lists the loaded modules (warning and oops reports).
void print_modules(void);
}
