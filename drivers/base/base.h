#pragma once
// Records private to the driver core.
#include <telvo/device.h>
#include <telvo/kobject.h>
#include <telvo/klist.h>
#include <telvo/mutex.h>
#include <telvo/notifier.h>

struct module_kobject;
struct seq_file;
struct delayed_work;

// The core's part of a bus or a class.
struct subsys_private {
	struct kset subsys;
	struct kset *devices_kset;
	struct list_head interfaces;
	struct mutex mutex;
	struct kset *drivers_kset;
	struct klist klist_devices;
	struct klist klist_drivers;
	struct blocking_notifier_head bus_notifier;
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
// Test builds make device_move's "device" link fail.
extern bool device_move_fail_link;

// Bus and binding hooks of device registration and removal.
[[nodiscard]] int bus_add_device(struct device *dev);
void bus_probe_device(struct device *dev);
void bus_remove_device(struct device *dev);
void driver_deferred_probe_del(struct device *dev);
void device_set_deferred_probe_reason(const struct device *dev, struct va_format *vaf);

// Binding internals shared by the bus and binding code.
void driver_deferred_probe_add(struct device *dev);
void driver_deferred_probe_trigger(void);
void device_release_driver_internal(struct device *dev, struct device_driver *drv, struct device *parent);
void bus_notify(struct device *dev, unsigned long action);

// "driver_async_probe=": names of drivers to probe asynchronously.
extern char async_probe_drv_names[256];
extern bool async_probe_default;
// The records of the debugfs file "devices_deferred".
int deferred_devs_show(struct seq_file *s, void *data);
int deferred_probe_initcall(void);
// The deferral time-out; extended by every driver registration.
extern struct delayed_work deferred_probe_timeout_work;
// True while the device owns managed resources.
bool devres_pending(struct device *dev);

// The kset whose uevent operations describe devices (/sys/devices).
extern const struct kset_uevent_ops device_uevent_ops;
}

// /sys/devices/virtual, made on first use.
struct kobject *virtual_device_parent(void);

// The bus's match: 0 none, positive match, negative cannot say or failed.
static inline int driver_match_device(struct device_driver *drv, struct device *dev)
{
	return drv->bus->match ? drv->bus->match(dev, drv) : 1;
}

// The parent's lock is taken only when the bus asks for it.
static inline void device_lock_with_parent(struct device *dev, struct device *parent)
	__acquires(&dev->mutex) __no_thread_safety_analysis
{
	if (parent && dev->bus && dev->bus->need_parent_lock)
		device_lock(parent);
	device_lock(dev);
}

static inline void device_unlock_with_parent(struct device *dev, struct device *parent)
	__releases(&dev->mutex) __no_thread_safety_analysis
{
	device_unlock(dev);
	if (parent && dev->bus && dev->bus->need_parent_lock)
		device_unlock(parent);
}
