// The device tree in sysfs: /sys/firmware/devicetree.
#include "of_private.h"

/*
 * TODO: the directories and property files under /sys/firmware/devicetree
 * and the /proc/device-tree link, once /sys/firmware (the driver core's
 * start-up) and /proc exist. Until then nodes only carry their (never
 * released) kernel object and property changes have no files to update.
 */
static void of_node_release(struct kobject *kobj)
{
	// Nodes are never freed.
}

extern "C" {
const struct kobj_type of_node_ktype = { of_node_release };

int __of_add_property_sysfs(struct device_node *np, struct property *pp)
{
	return 0;
}

void __of_remove_property_sysfs(struct device_node *np, struct property *prop) {}

void __of_update_property_sysfs(struct device_node *np, struct property *newprop, struct property *oldprop) {}
}
