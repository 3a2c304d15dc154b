#pragma once
struct seq_operations;
struct seq_file;
struct inode;
struct file_operations;
/*
 * Dynamic debug: every debug print site is a descriptor that says where it
 * is and whether it prints. Sites start disabled and cost one flag test;
 * queries on the control file, the "dyndbg" boot option or a module
 * parameter switch them.
 */
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/list.h>

#ifndef KMOD_NAME
#define KMOD_NAME "telvo"
#endif

struct device;
struct net_device;
struct ib_device;
struct module;
struct kernel_param;
struct file;

#ifndef __user
#define __user
#endif

// Flags of a site, and the letters that name them in queries.
#define _DPRINTK_FLAGS_NONE 0
#define _DPRINTK_FLAGS_PRINT (1 << 0)         // p
#define _DPRINTK_FLAGS_INCL_MODNAME (1 << 1)  // m
#define _DPRINTK_FLAGS_INCL_FUNCNAME (1 << 2) // f
#define _DPRINTK_FLAGS_INCL_LINENO (1 << 3)   // l
#define _DPRINTK_FLAGS_INCL_TID (1 << 4)      // t
#define _DPRINTK_FLAGS_INCL_ANY                                                                \
	(_DPRINTK_FLAGS_INCL_MODNAME | _DPRINTK_FLAGS_INCL_FUNCNAME | _DPRINTK_FLAGS_INCL_LINENO | \
	 _DPRINTK_FLAGS_INCL_TID)

#define _DPRINTK_CLASS_BITS 6
// The class number of sites that belong to no class.
#define _DPRINTK_CLASS_DFLT ((1 << _DPRINTK_CLASS_BITS) - 1)

// One print site. Sites lie in arrays (the "__dyndbg" section of the image,
// one per module), so every one has the same size and alignment.
struct _ddebug {
	const char *modname;
	const char *function;
	const char *filename;
	const char *format;
	unsigned int lineno : 18;
	unsigned int class_id : _DPRINTK_CLASS_BITS;
	unsigned int flags : 8;
} __aligned(8);

enum class_map_type : int {
	DD_CLASS_TYPE_DISJOINT_BITS = 0, // a number: one bit per class
	DD_CLASS_TYPE_LEVEL_NUM = 1,     // a number: classes below it are on
	DD_CLASS_TYPE_DISJOINT_NAMES = 2,// [+-]names, each one class
	DD_CLASS_TYPE_LEVEL_NAMES = 3,   // [+-]names, each a level
};

// The named classes a module declares (its "__dyndbg_classes" records).
struct ddebug_class_map {
	struct list_head link;
	struct module *mod;
	const char *mod_name;
	const char **class_names;
	int length;
	int base; // class number of the first name
	enum class_map_type map_type;
} __aligned(8);

// A module's sites and class maps, as the loader hands them over.
struct _ddebug_info {
	struct _ddebug *descs;
	struct ddebug_class_map *classes;
	unsigned int num_descs;
	unsigned int num_classes;
};

// The argument of a class parameter.
struct ddebug_class_param {
	union {
		unsigned long *bits;
		unsigned int *lvl;
	};
	char flags[8]; // the flag letters to set or clear, "p" for example
	const struct ddebug_class_map *map;
};

extern "C" {
// The image's sites and class maps. Weak: a program without either has no
// such section, and both bounds are then null.
extern struct _ddebug __start___dyndbg[] __weak, __stop___dyndbg[] __weak;
extern struct ddebug_class_map __start___dyndbg_classes[] __weak, __stop___dyndbg_classes[] __weak;
extern const struct kernel_param_ops param_ops_dyndbg_classes;

[[nodiscard]] int ddebug_add_module(struct _ddebug_info *di, const char *modname);
int ddebug_remove_module(const char *mod_name);
int ddebug_dyndbg_module_param_cb(char *param, char *val, const char *modname);
// Runs ';'- or newline-separated queries: the sites matched, or the last
// error.
int ddebug_exec_queries(char *query, const char *modname);
// The writer of the control file: len, or the queries' error.
ssize_t ddebug_proc_write(struct file *file, const char __user *ubuf, size_t len, loff_t *offp);
// The reader: a header line, then one line per site.
extern const struct seq_operations ddebug_proc_seqops;
int ddebug_proc_open(struct inode *inode, struct file *file);
extern const struct file_operations ddebug_proc_fops;
int param_set_dyndbg_classes(const char *instr, const struct kernel_param *kp);
int param_get_dyndbg_classes(char *buffer, const struct kernel_param *kp);
int dynamic_debug_init(void);
int dynamic_debug_init_control(void);
int dyndbg_setup(char *str);

void __dynamic_pr_debug(struct _ddebug *descriptor, const char *fmt, ...) __printf(2, 3);
void __dynamic_dev_dbg(struct _ddebug *descriptor, const struct device *dev, const char *fmt, ...)
	__printf(3, 4);
void __dynamic_netdev_dbg(struct _ddebug *descriptor, const struct net_device *dev, const char *fmt, ...)
	__printf(3, 4);
void __dynamic_ibdev_dbg(struct _ddebug *descriptor, const struct ib_device *ibdev, const char *fmt, ...)
	__printf(3, 4);
}

// Declares a module's classes; the array of names fixes their number.
#define DECLARE_DYNDBG_CLASSMAP(_var, _maptype, _base, ...)                                \
	static const char *_var##_classnames[] = { __VA_ARGS__ };                          \
	static struct ddebug_class_map __aligned(8) __used __section("__dyndbg_classes") _var = { \
		.link = {},                                                                 \
		.mod = nullptr,                                                             \
		.mod_name = KMOD_NAME,                                                 \
		.class_names = _var##_classnames,                                           \
		.length = (int)(sizeof(_var##_classnames) / sizeof(_var##_classnames[0])),  \
		.base = _base,                                                              \
		.map_type = _maptype,                                                       \
	}

#define DEFINE_DYNAMIC_DEBUG_METADATA_CLS(name, cls, fmt)                                  \
	static struct _ddebug __aligned(8) __used __section("__dyndbg") name = {           \
		.modname = KMOD_NAME,                                                  \
		.function = __func__,                                                       \
		.filename = __FILE__,                                                       \
		.format = (fmt),                                                            \
		.lineno = __LINE__,                                                         \
		.class_id = (cls),                                                          \
		.flags = _DPRINTK_FLAGS_NONE,                                               \
	}
#define DEFINE_DYNAMIC_DEBUG_METADATA(name, fmt) \
	DEFINE_DYNAMIC_DEBUG_METADATA_CLS(name, _DPRINTK_CLASS_DFLT, fmt)

// The one test a disabled site costs.
#define DYNAMIC_DEBUG_BRANCH(descriptor) unlikely((descriptor).flags & _DPRINTK_FLAGS_PRINT)

#define __dynamic_func_call_cls(id, cls, fmt, func, ...)        \
	do {                                                     \
		DEFINE_DYNAMIC_DEBUG_METADATA_CLS(id, cls, fmt); \
		if (DYNAMIC_DEBUG_BRANCH(id))                    \
			func(&id, ##__VA_ARGS__);                \
	} while (0)
#define _dynamic_func_call_cls(cls, fmt, func, ...) \
	__dynamic_func_call_cls(__UNIQUE_ID_ddebug(__COUNTER__), cls, fmt, func, ##__VA_ARGS__)
#define __UNIQUE_ID_ddebug(n) __UNIQUE_ID_ddebug_(n)
#define __UNIQUE_ID_ddebug_(n) __ddebug_site_##n
#define _dynamic_func_call(fmt, func, ...) _dynamic_func_call_cls(_DPRINTK_CLASS_DFLT, fmt, func, ##__VA_ARGS__)

#define dynamic_pr_debug_cls(cls, fmt, ...) \
	_dynamic_func_call_cls(cls, fmt, __dynamic_pr_debug, pr_fmt(fmt), ##__VA_ARGS__)
#define dynamic_pr_debug(fmt, ...) _dynamic_func_call(fmt, __dynamic_pr_debug, pr_fmt(fmt), ##__VA_ARGS__)
#define dynamic_dev_dbg(dev, fmt, ...) _dynamic_func_call(fmt, __dynamic_dev_dbg, dev, fmt, ##__VA_ARGS__)
#define dynamic_netdev_dbg(dev, fmt, ...) _dynamic_func_call(fmt, __dynamic_netdev_dbg, dev, fmt, ##__VA_ARGS__)
#define dynamic_ibdev_dbg(dev, fmt, ...) _dynamic_func_call(fmt, __dynamic_ibdev_dbg, dev, fmt, ##__VA_ARGS__)
