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

/*
 * The core's part of a device.
 * TODO: the rest of it (children, deferred probing, asynchronous binding)
 * comes with the device core.
 */
struct device_private {
	struct klist klist_children;
	struct klist_node knode_parent;
	struct klist_node knode_driver;
	struct klist_node knode_bus;
	struct klist_node knode_class;
	struct device *device;
};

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
