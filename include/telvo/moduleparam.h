#pragma once
/*
 * Kernel and module parameters.
 * TODO: the parameter table, parse_args and the sysfs files of the
 * parameter layer; only the records a parameter's operations receive are
 * there yet.
 */
#include <telvo/types.h>

struct module;
struct kernel_param;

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
