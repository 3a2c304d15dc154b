#pragma once
// Records private to the driver core.
#include <telvo/device.h>
#include <telvo/kobject.h>
#include <telvo/klist.h>
#include <telvo/mutex.h>

struct module_kobject;

// The core's part of a bus or a class.
struct subsys_private {
	struct kset subsys;
	struct kset *devices_kset;
	struct list_head interfaces;
	struct mutex mutex;
	struct kset *drivers_kset;
	struct klist klist_devices;
	struct klist klist_drivers;
	unsigned int drivers_autoprobe : 1;
	struct bus_type *bus;
	struct kset glue_dirs;
	struct class_ *class_;
};

static inline struct subsys_private *to_subsys_private(struct kobject *obj)
{
	return container_of(obj, struct subsys_private, subsys.kobj);
}

struct driver_private {
	struct kobject kobj;
	struct klist klist_devices;
	struct klist_node knode_bus;
	struct module_kobject *mkobj;
	struct device_driver *driver;
};

static inline struct driver_private *to_driver(struct kobject *obj)
{
	return container_of(obj, struct driver_private, kobj);
}

// The core's part of a device, allocated when the device is added.
struct device_private {
	struct klist klist_children;
	struct klist_node knode_parent;
	struct klist_node knode_driver;
	struct klist_node knode_bus;
	struct klist_node knode_class;
	struct list_head deferred_probe;
	struct device_driver *async_driver;
	char *deferred_probe_reason;
	struct device *device;
	bool dead : 1;
};

static inline struct device_private *to_device_private_parent(struct klist_node *n)
{
	return container_of(n, struct device_private, knode_parent);
}

static inline struct device_private *to_device_private_driver(struct klist_node *n)
{
	return container_of(n, struct device_private, knode_driver);
}

static inline struct device_private *to_device_private_class(struct klist_node *n)
{
	return container_of(n, struct device_private, knode_class);
}

static inline struct device_private *to_device_private_bus(struct klist_node *n)
{
	return container_of(n, struct device_private, knode_bus);
}

// Registration steps a test can make fail, to walk the recovery ladder.
enum device_add_step {
	DEV_ADD_NONE,
	DEV_ADD_KOBJECT,
	DEV_ADD_UEVENT_FILE,
	DEV_ADD_SUBSYSTEM_LINK,
	DEV_ADD_DEVICE_LINK,
	DEV_ADD_CLASS_LINK,
	DEV_ADD_ATTRS,
	DEV_ADD_BUS,
	DEV_ADD_DPM,
	DEV_ADD_DEV_FILE,
	DEV_ADD_SYS_ENTRY,
	DEV_ADD_NR_STEPS,
};

extern "C" {
extern enum device_add_step device_add_fail_at;

// Bus and binding hooks of device registration and removal.
[[nodiscard]] int bus_add_device(struct device *dev);
void bus_probe_device(struct device *dev);
void bus_remove_device(struct device *dev);
void device_release_driver(struct device *dev);
void driver_deferred_probe_del(struct device *dev);
void device_set_deferred_probe_reason(const struct device *dev, struct va_format *vaf);
void device_block_probing(void);
}
