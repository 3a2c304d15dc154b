#pragma once
// Shared between the device-tree source files only.
#include <telvo/of.h>

// One usable property of "/aliases"; the stem follows the record.
struct alias_prop {
	struct list_head link;
	const char *alias;
	struct device_node *np;
	int id;
	char stem[];
};

// The last component of a node's full name.
static inline const char *of_kbasename(const char *path)
{
	const char *tail = path;
	for (const char *p = path; *p; p++)
		if (*p == '/')
			tail = p + 1;
	return tail;
}

// Is the value a string terminated within its length?
static inline bool of_prop_is_string(const void *value, int length)
{
	if (!value || length <= 0)
		return false;
	const char *s = static_cast<const char *>(value);
	for (int i = 0; i < length; i++)
		if (!s[i])
			return true;
	return false;
}

static inline u32 of_be32(const void *p)
{
	u32 v;
	__builtin_memcpy(&v, p, sizeof(v));
	return __builtin_bswap32(v);
}

extern "C" {
// The property files under /sys/firmware/devicetree.
int __of_add_property_sysfs(struct device_node *np, struct property *pp);
void __of_remove_property_sysfs(struct device_node *np, struct property *prop);
void __of_update_property_sysfs(struct device_node *np, struct property *newprop, struct property *oldprop);

void *__unflatten_device_tree(const void *blob, struct device_node *dad, struct device_node **mynodes,
			      void *(*dt_alloc)(u64 size, u64 align), bool detached);
}
