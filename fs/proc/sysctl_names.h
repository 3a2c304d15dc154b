#pragma once
// Pure rules of the tunables' names, shared with the host tests.
#include <telvo/types.h>

// Plain byte order: the common prefix bytewise, then the shorter first.
static inline int sysctl_namecmp(const char *name1, size_t len1, const char *name2, size_t len2)
{
	size_t minlen = len1 < len2 ? len1 : len2;
	int cmp = __builtin_memcmp(name1, name2, minlen);
	if (cmp == 0)
		cmp = len1 < len2 ? -1 : (len1 > len2 ? 1 : 0);
	return cmp;
}

// Appends "name/" to the path that ends at pos in a 4096-byte buffer; the
// new end, or nullptr when the path would not fit.
static inline char *sysctl_append_path(char *path, char *pos, const char *name)
{
	size_t namelen = __builtin_strlen(name);
	if ((size_t)(pos - path) + namelen + 2 >= 4096)
		return nullptr;
	__builtin_memcpy(pos, name, namelen);
	pos[namelen] = '/';
	pos[namelen + 1] = '\0';
	return pos + namelen + 1;
}

// Old boot-option names of tunables.
struct sysctl_alias {
	const char *kernel_param;
	const char *sysctl_param;
};

constexpr struct sysctl_alias sysctl_aliases[] = {
	{ "hardlockup_all_cpu_backtrace", "kernel.hardlockup_all_cpu_backtrace" },
	{ "hung_task_panic", "kernel.hung_task_panic" },
	{ "numa_zonelist_order", "vm.numa_zonelist_order" },
	{ "softlockup_all_cpu_backtrace", "kernel.softlockup_all_cpu_backtrace" },
};

// Boot-option names compare "-" and "_" as equal.
static inline bool sysctl_param_eq(const char *a, const char *b)
{
	for (;; a++, b++) {
		char ca = *a == '-' ? '_' : *a, cb = *b == '-' ? '_' : *b;
		if (ca != cb)
			return false;
		if (!ca)
			return true;
	}
}

// The tunable an alias stands for, or nullptr.
static inline const char *sysctl_alias_of(const char *param)
{
	for (const struct sysctl_alias &alias : sysctl_aliases)
		if (sysctl_param_eq(param, alias.kernel_param))
			return alias.sysctl_param;
	return nullptr;
}

// The tunable a boot option names: "sysctl.x.y" and "sysctl/x/y" name
// "x.y" and "x/y", an alias names its tunable; nullptr for anything else
// (including other words starting with "sysctl").
static inline const char *sysctl_arg_name(const char *param)
{
	if (__builtin_strncmp(param, "sysctl", 6) == 0) {
		if (param[6] == '.' || param[6] == '/')
			return param + 7;
		return nullptr;
	}
	return sysctl_alias_of(param);
}
