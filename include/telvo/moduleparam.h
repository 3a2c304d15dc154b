#pragma once
/*
 * Kernel and module parameters: the parameter records, their standard types,
 * the argument parser that applies a command line to them, and their files
 * under /sys/module/<name>/parameters.
 */
#include <telvo/types.h>
#include <telvo/compiler.h>

struct module;
struct kernel_param;

// The parameter may be given as a bare name.
#define KERNEL_PARAM_OPS_FL_NOARG 1
// Setting it taints the kernel.
#define KERNEL_PARAM_FL_UNSAFE 1
// A hardware parameter, refused under lockdown.
#define KERNEL_PARAM_FL_HWPARAM 2

struct kernel_param_ops {
	unsigned int flags;
	int (*set)(const char *val, const struct kernel_param *kp);
	// Writes the value into a 4096-byte buffer: its length, or negative.
	int (*get)(char *buffer, const struct kernel_param *kp);
	void (*free)(void *arg);
};

struct kernel_param {
	const char *name;
	struct module *mod;
	const struct kernel_param_ops *ops;
	u16 perm;
	s8 level;
	u8 flags;
	union {
		void *arg;
		const struct kparam_string *str;
		const struct kparam_array *arr;
	};
};
#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(struct kernel_param) == 20, "layout of the parameter table");
#endif

struct kparam_string {
	unsigned int maxlen;
	char *string;
};

struct kparam_array {
	unsigned int max;
	unsigned int elemsize;
	unsigned int *num;
	const struct kernel_param_ops *ops;
	void *elem;
};

/*
 * A built-in parameter. Core parameters have no prefix; those of a module
 * built into the image are named "module.name". Level -1 parameters are set
 * by the main command-line pass, the others just before their initcall level.
 */
#define __module_param_call(prefix, name, ops, arg, perm, level, flags)                                       \
	static const char __param_str_##name[] = prefix #name;                                                  \
	[[maybe_unused]] static const struct kernel_param __param_##name __used __section("__param")           \
		__aligned(__alignof__(struct kernel_param)) = { __param_str_##name, nullptr, ops, (u16)(perm),    \
								  (s8)(level), (u8)(flags), { (void *)(arg) } }

#define core_param(name, var, type, perm) __module_param_call("", name, &param_ops_##type, &var, perm, -1, 0)
#define core_param_cb(name, ops, arg, perm) __module_param_call("", name, ops, arg, perm, -1, 0)
// A parameter set just before initcall level `level` runs.
#define __level_param_cb(name, ops, arg, perm, level) __module_param_call("", name, ops, arg, perm, level, 0)

extern "C" {
extern const struct kernel_param __start___param[] __weak, __stop___param[] __weak;

extern const struct kernel_param_ops param_ops_byte, param_ops_short, param_ops_ushort, param_ops_int,
	param_ops_uint, param_ops_long, param_ops_ulong, param_ops_ullong, param_ops_hexint, param_ops_charp,
	param_ops_string, param_ops_bool, param_ops_bool_enable_only, param_ops_invbool, param_ops_bint,
	param_array_ops;

bool parameqn(const char *a, const char *b, size_t n);
bool parameq(const char *a, const char *b);
// Returns nullptr, the text after a bare "--", or the last error as ERR_PTR.
char *parse_args(const char *doing, char *args, const struct kernel_param *params, unsigned num, s16 min_level,
		 s16 max_level, void *arg, int (*unknown)(char *param, char *val, const char *doing, void *arg));
void kernel_param_lock(struct module *mod);
void kernel_param_unlock(struct module *mod);

[[nodiscard]] int param_set_byte(const char *val, const struct kernel_param *kp);
int param_get_byte(char *buffer, const struct kernel_param *kp);
[[nodiscard]] int param_set_short(const char *val, const struct kernel_param *kp);
int param_get_short(char *buffer, const struct kernel_param *kp);
[[nodiscard]] int param_set_ushort(const char *val, const struct kernel_param *kp);
int param_get_ushort(char *buffer, const struct kernel_param *kp);
[[nodiscard]] int param_set_int(const char *val, const struct kernel_param *kp);
int param_get_int(char *buffer, const struct kernel_param *kp);
[[nodiscard]] int param_set_uint(const char *val, const struct kernel_param *kp);
int param_get_uint(char *buffer, const struct kernel_param *kp);
[[nodiscard]] int param_set_long(const char *val, const struct kernel_param *kp);
int param_get_long(char *buffer, const struct kernel_param *kp);
[[nodiscard]] int param_set_ulong(const char *val, const struct kernel_param *kp);
int param_get_ulong(char *buffer, const struct kernel_param *kp);
[[nodiscard]] int param_set_ullong(const char *val, const struct kernel_param *kp);
int param_get_ullong(char *buffer, const struct kernel_param *kp);
[[nodiscard]] int param_set_hexint(const char *val, const struct kernel_param *kp);
int param_get_hexint(char *buffer, const struct kernel_param *kp);
[[nodiscard]] int param_set_uint_minmax(const char *val, const struct kernel_param *kp, unsigned int min,
					unsigned int max);
[[nodiscard]] int param_set_charp(const char *val, const struct kernel_param *kp);
int param_get_charp(char *buffer, const struct kernel_param *kp);
void param_free_charp(void *arg);
[[nodiscard]] int param_set_copystring(const char *val, const struct kernel_param *kp);
int param_get_string(char *buffer, const struct kernel_param *kp);
[[nodiscard]] int param_set_bool(const char *val, const struct kernel_param *kp);
int param_get_bool(char *buffer, const struct kernel_param *kp);
[[nodiscard]] int param_set_bool_enable_only(const char *val, const struct kernel_param *kp);
[[nodiscard]] int param_set_invbool(const char *val, const struct kernel_param *kp);
int param_get_invbool(char *buffer, const struct kernel_param *kp);
[[nodiscard]] int param_set_bint(const char *val, const struct kernel_param *kp);
void destroy_params(const struct kernel_param *params, unsigned num);

// The kset "module" (/sys/module) and the type of its directories.
extern struct kset *module_kset;
extern const struct kobj_type module_ktype;
// Set once module_kset exists.
extern int module_sysfs_initialized;
// Makes /sys/module and the parameter files of the modules built in.
int param_sysfs_init(void);
}

#define to_module_kobject(k) container_of(k, struct module_kobject, kobj)
