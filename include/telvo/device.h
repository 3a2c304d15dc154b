#pragma once
/*
 * Devices, drivers, buses and classes as the driver core sees them, and the
 * device log messages.
 *
 * TODO: device links, power management, DMA parameters and
 * resources, with their parts of the driver core.
 */
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/fwnode.h>
#include <telvo/kobject.h>
#include <telvo/klist.h>
#include <telvo/mutex.h>
#include <telvo/kdev_t.h>
#include <telvo/printk.h>
#include <telvo/pm.h>
#include <stdarg.h>

struct device_node;
struct irq_domain;
struct module;
struct dev_pm_ops;
struct of_device_id;
struct acpi_device_id;
struct lock_class_key;
struct device;
struct device_driver;
struct device_private;
struct driver_private;
struct subsys_private;
struct iommu_ops;
struct bin_attribute;
struct notifier_block;

struct dev_msi_info {
	struct irq_domain *domain;
};

typedef struct pm_message {
	int event;
} pm_message_t;

struct device_type {
	const char *name;
	const struct attribute_group **groups;
	int (*uevent)(const struct device *dev, struct kobj_uevent_env *env);
	char *(*devnode)(const struct device *dev, umode_t *mode, kuid_t *uid, kgid_t *gid);
	void (*release)(struct device *dev);
	const struct dev_pm_ops *pm;
};

struct bus_type {
	const char *name;
	const char *dev_name;
	const struct attribute_group **bus_groups;
	const struct attribute_group **dev_groups;
	const struct attribute_group **drv_groups;
	int (*match)(struct device *dev, struct device_driver *drv);
	int (*uevent)(const struct device *dev, struct kobj_uevent_env *env);
	int (*probe)(struct device *dev);
	void (*sync_state)(struct device *dev);
	void (*remove)(struct device *dev);
	void (*shutdown)(struct device *dev);
	int (*online)(struct device *dev);
	int (*offline)(struct device *dev);
	int (*suspend)(struct device *dev, pm_message_t state);
	int (*resume)(struct device *dev);
	int (*num_vf)(struct device *dev);
	int (*dma_configure)(struct device *dev);
	void (*dma_cleanup)(struct device *dev);
	const struct dev_pm_ops *pm;
	const struct iommu_ops *iommu_ops;
	struct device *dev_root;
	struct subsys_private *p;
	// Probe and release also hold the parent's device lock.
	bool need_parent_lock;
};

// Bus notifier events; the data is the device.
#define BUS_NOTIFY_ADD_DEVICE 0x00000001
#define BUS_NOTIFY_DEL_DEVICE 0x00000002
#define BUS_NOTIFY_REMOVED_DEVICE 0x00000003
#define BUS_NOTIFY_BIND_DRIVER 0x00000004
#define BUS_NOTIFY_BOUND_DRIVER 0x00000005
#define BUS_NOTIFY_UNBIND_DRIVER 0x00000006
#define BUS_NOTIFY_UNBOUND_DRIVER 0x00000007
#define BUS_NOTIFY_DRIVER_NOT_BOUND 0x00000008

// A file in a bus's directory.
struct bus_attribute {
	struct attribute attr;
	ssize_t (*show)(struct bus_type *bus, char *buf);
	ssize_t (*store)(struct bus_type *bus, const char *buf, size_t count);
};

#define BUS_ATTR_RW(_name) struct bus_attribute bus_attr_##_name = __ATTR_RW(_name)
#define BUS_ATTR_RO(_name) struct bus_attribute bus_attr_##_name = __ATTR_RO(_name)
#define BUS_ATTR_WO(_name) struct bus_attribute bus_attr_##_name = __ATTR_WO(_name)

// Callbacks run for every device of a bus, present and future.
struct subsys_interface {
	const char *name;
	struct bus_type *subsys;
	struct list_head node;
	int (*add_dev)(struct device *dev, struct subsys_interface *sif);
	void (*remove_dev)(struct device *dev, struct subsys_interface *sif);
};

struct subsys_dev_iter {
	struct klist_iter ki;
	const struct device_type *type;
};

enum probe_type {
	PROBE_DEFAULT_STRATEGY,
	PROBE_PREFER_ASYNCHRONOUS,
	PROBE_FORCE_SYNCHRONOUS,
};

struct device_driver {
	const char *name;
	struct bus_type *bus;
	struct module *owner;
	const char *mod_name;
	bool suppress_bind_attrs;
	enum probe_type probe_type;
	const struct of_device_id *of_match_table;
	const struct acpi_device_id *acpi_match_table;
	int (*probe)(struct device *dev);
	void (*sync_state)(struct device *dev);
	int (*remove)(struct device *dev);
	void (*shutdown)(struct device *dev);
	int (*suspend)(struct device *dev, pm_message_t state);
	int (*resume)(struct device *dev);
	const struct attribute_group **groups;
	const struct attribute_group **dev_groups;
	const struct dev_pm_ops *pm;
	void (*coredump)(struct device *dev);
	struct driver_private *p;
};

struct driver_attribute {
	struct attribute attr;
	ssize_t (*show)(struct device_driver *driver, char *buf);
	ssize_t (*store)(struct device_driver *driver, const char *buf, size_t count);
};

#define DRIVER_ATTR_RW(_name) struct driver_attribute driver_attr_##_name = __ATTR_RW(_name)
#define DRIVER_ATTR_RO(_name) struct driver_attribute driver_attr_##_name = __ATTR_RO(_name)
#define DRIVER_ATTR_WO(_name) struct driver_attribute driver_attr_##_name = __ATTR_WO(_name)

/*
 * A class groups devices by what they do. class_ and namespace_ carry a
 * trailing underscore: the plain names are C++ keywords.
 */
struct class_ {
	const char *name;
	struct module *owner;
	const struct attribute_group **class_groups;
	const struct attribute_group **dev_groups;
	struct kobject *dev_kobj;
	int (*dev_uevent)(const struct device *dev, struct kobj_uevent_env *env);
	char *(*devnode)(const struct device *dev, umode_t *mode);
	void (*class_release)(struct class_ *cls);
	void (*dev_release)(struct device *dev);
	int (*shutdown_pre)(struct device *dev);
	const struct kobj_ns_type_operations *ns_type;
	const void *(*namespace_)(const struct device *dev);
	void (*get_ownership)(const struct device *dev, kuid_t *uid, kgid_t *gid);
	const struct dev_pm_ops *pm;
	struct subsys_private *p;
};

struct class_attribute {
	struct attribute attr;
	ssize_t (*show)(struct class_ *cls, struct class_attribute *attr, char *buf);
	ssize_t (*store)(struct class_ *cls, struct class_attribute *attr, const char *buf, size_t count);
};

#define CLASS_ATTR_RW(_name) struct class_attribute class_attr_##_name = __ATTR_RW(_name)
#define CLASS_ATTR_RO(_name) struct class_attribute class_attr_##_name = __ATTR_RO(_name)
#define CLASS_ATTR_WO(_name) struct class_attribute class_attr_##_name = __ATTR_WO(_name)

struct class_attribute_string {
	struct class_attribute attr;
	char *str;
};

#define _CLASS_ATTR_STRING(_name, _mode, _str) \
	{ __ATTR(_name, _mode, show_class_attr_string, nullptr), _str }
#define CLASS_ATTR_STRING(_name, _mode, _str) \
	struct class_attribute_string class_attr_##_name = _CLASS_ATTR_STRING(_name, _mode, _str)

struct class_interface {
	struct list_head node;
	struct class_ *class_;
	int (*add_dev)(struct device *dev, struct class_interface *intf);
	void (*remove_dev)(struct device *dev, struct class_interface *intf);
};

struct class_dev_iter {
	struct klist_iter ki;
	const struct device_type *type;
};

// Link state of a device towards its suppliers and consumers.
enum dl_dev_state {
	DL_DEV_NO_DRIVER = 0,
	DL_DEV_PROBING,
	DL_DEV_DRIVER_BOUND,
	DL_DEV_UNBINDING,
};

struct dev_links_info {
	struct list_head suppliers;
	struct list_head consumers;
	struct list_head defer_sync;
	enum dl_dev_state status;
};

enum device_removable {
	DEVICE_REMOVABLE_NOT_SUPPORTED = 0,
	DEVICE_REMOVABLE_UNKNOWN,
	DEVICE_FIXED,
	DEVICE_REMOVABLE,
};

struct bus_dma_region;

// Where device_move puts the device in the PM and device lists.
enum dpm_order {
	DPM_ORDER_NONE,
	DPM_ORDER_DEV_AFTER_PARENT,
	DPM_ORDER_PARENT_BEFORE_DEV,
	DPM_ORDER_DEV_LAST,
};

// DMA segment limits of a device.
struct device_dma_parameters {
	unsigned int max_segment_size;
	unsigned int min_align_mask;
	unsigned long segment_boundary_mask;
};

/*
 * TODO: power management, pins, DMA parameters and pools, the IOMMU and
 * the per-device resource list join the record with their owners.
 */
struct device {
	struct kobject kobj;
	struct device *parent;
	struct device_private *p;
	const char *init_name;
	const struct device_type *type;
	struct bus_type *bus;
	struct device_driver *driver;
	void *platform_data;
	void *driver_data;
	struct mutex mutex; // serialises the driver core's calls to the driver
	struct dev_links_info links;
	struct dev_msi_info msi;
	u64 *dma_mask;
	u64 coherent_dma_mask;
	u64 bus_dma_limit;
	struct device_dma_parameters *dma_parms;
	struct dev_pm_info power;
	const struct bus_dma_region *dma_range_map;
	spinlock_t devres_lock; // guards devres_head
	struct list_head devres_head; // managed resources, oldest first
	struct device_node *of_node;
	struct fwnode_handle *fwnode;
	dev_t devt;
	u32 id;
	struct class_ *class_;
	const struct attribute_group **groups;
	void (*release)(struct device *dev);
	enum device_removable removable;
	bool offline_disabled : 1;
	bool offline : 1;
	bool of_node_reused : 1;
	bool state_synced : 1;
	bool can_match : 1;
	bool dma_coherent : 1;
};

// A file in a device's directory.
struct device_attribute {
	struct attribute attr;
	ssize_t (*show)(struct device *dev, struct device_attribute *attr, char *buf);
	ssize_t (*store)(struct device *dev, struct device_attribute *attr, const char *buf, size_t count);
};

#define DEVICE_ATTR_RW(_name) struct device_attribute dev_attr_##_name = __ATTR_RW(_name)
#define DEVICE_ATTR_RO(_name) struct device_attribute dev_attr_##_name = __ATTR_RO(_name)
#define DEVICE_ATTR_WO(_name) struct device_attribute dev_attr_##_name = __ATTR_WO(_name)

// A file over one variable, read and written by the generic handlers.
struct dev_ext_attribute {
	struct device_attribute attr;
	void *var;
};

#define DEVICE_ULONG_ATTR(_name, _mode, _var) \
	struct dev_ext_attribute dev_attr_##_name = { __ATTR(_name, _mode, device_show_ulong, device_store_ulong), &(_var) }
#define DEVICE_INT_ATTR(_name, _mode, _var) \
	struct dev_ext_attribute dev_attr_##_name = { __ATTR(_name, _mode, device_show_int, device_store_int), &(_var) }
#define DEVICE_BOOL_ATTR(_name, _mode, _var) \
	struct dev_ext_attribute dev_attr_##_name = { __ATTR(_name, _mode, device_show_bool, device_store_bool), &(_var) }

static inline struct device *kobj_to_dev(struct kobject *kobj) { return container_of(kobj, struct device, kobj); }

static inline const char *dev_name(const struct device *dev)
{
	// Until the device is added, its name is the initial one.
	if (dev->init_name)
		return dev->init_name;
	return kobject_name(&dev->kobj);
}

static inline const char *dev_bus_name(const struct device *dev)
{
	return dev->bus ? dev->bus->name : (dev->class_ ? dev->class_->name : "");
}

static inline struct irq_domain *dev_get_msi_domain(const struct device *dev) { return dev->msi.domain; }
static inline void dev_set_msi_domain(struct device *dev, struct irq_domain *d) { dev->msi.domain = d; }
static inline void *dev_get_drvdata(const struct device *dev) { return dev->driver_data; }
static inline void dev_set_drvdata(struct device *dev, void *data) { dev->driver_data = data; }

static inline void device_lock(struct device *dev) __acquires(&dev->mutex) { mutex_lock(&dev->mutex); }
static inline void device_unlock(struct device *dev) __releases(&dev->mutex) { mutex_unlock(&dev->mutex); }

extern "C" {
struct device *get_device(struct device *dev);
void put_device(struct device *dev);

void device_initialize(struct device *dev);
[[nodiscard]] int dev_set_name(struct device *dev, const char *fmt, ...) __printf(2, 3);
[[nodiscard]] int device_add(struct device *dev);
[[nodiscard]] int device_register(struct device *dev);
void device_del(struct device *dev);
void device_unregister(struct device *dev);
// Allocates, names and adds a device of a class; ERR_PTR on failure.
struct device *device_create(struct class_ *cls, struct device *parent, dev_t devt, void *drvdata, const char *fmt,
			     ...) __printf(5, 6);
struct device *device_create_vargs(struct class_ *cls, struct device *parent, dev_t devt, void *drvdata,
				   const char *fmt, va_list args) __printf(5, 0);
struct device *device_create_with_groups(struct class_ *cls, struct device *parent, dev_t devt, void *drvdata,
					 const struct attribute_group **groups, const char *fmt, ...) __printf(6, 7);
struct device *device_create_groups_vargs(struct class_ *cls, struct device *parent, dev_t devt, void *drvdata,
					  const struct attribute_group **groups, const char *fmt, va_list args)
	__printf(6, 0);
void device_destroy(struct class_ *cls, dev_t devt);
// A device directly under /sys/devices that only groups others.
struct device *__root_device_register(const char *name, struct module *owner);
void root_device_unregister(struct device *root);
struct device *device_find_child(struct device *parent, void *data, int (*match)(struct device *dev, void *data));
struct device *device_find_child_by_name(struct device *parent, const char *name);
struct device *device_find_any_child(struct device *parent);
int device_match_name(struct device *dev, const void *name);
int device_match_fwnode(struct device *dev, const void *fwnode);
int device_match_devt(struct device *dev, const void *pdevt);
int device_match_acpi_dev(struct device *dev, const void *adev);
int device_match_acpi_handle(struct device *dev, const void *handle);
int device_match_any(struct device *dev, const void *unused);
[[nodiscard]] int device_rename(struct device *dev, const char *new_name);
[[nodiscard]] int device_move(struct device *dev, struct device *new_parent, enum dpm_order dpm_order);
[[nodiscard]] int device_change_owner(struct device *dev, kuid_t kuid, kgid_t kgid);
bool kill_device(struct device *dev);
bool device_is_registered(struct device *dev);
[[nodiscard]] int device_create_file(struct device *dev, const struct device_attribute *attr);
void device_remove_file(struct device *dev, const struct device_attribute *attr);
bool device_remove_file_self(struct device *dev, const struct device_attribute *attr);
[[nodiscard]] int device_create_bin_file(struct device *dev, const struct bin_attribute *attr);
void device_remove_bin_file(struct device *dev, const struct bin_attribute *attr);
[[nodiscard]] int device_add_groups(struct device *dev, const struct attribute_group **groups);
void device_remove_groups(struct device *dev, const struct attribute_group **groups);
// Groups removed with the device's managed resources.
[[nodiscard]] int devm_device_add_group(struct device *dev, const struct attribute_group *grp);
[[nodiscard]] int devm_device_add_groups(struct device *dev, const struct attribute_group **groups);
void devm_device_remove_group(struct device *dev, const struct attribute_group *grp);
void devm_device_remove_groups(struct device *dev, const struct attribute_group **groups);
ssize_t device_show_ulong(struct device *dev, struct device_attribute *attr, char *buf);
ssize_t device_store_ulong(struct device *dev, struct device_attribute *attr, const char *buf, size_t size);
ssize_t device_show_int(struct device *dev, struct device_attribute *attr, char *buf);
ssize_t device_store_int(struct device *dev, struct device_attribute *attr, const char *buf, size_t size);
ssize_t device_show_bool(struct device *dev, struct device_attribute *attr, char *buf);
ssize_t device_store_bool(struct device *dev, struct device_attribute *attr, const char *buf, size_t size);
// The node name under /dev; *tmp owns it when it had to be built.
const char *device_get_devnode(const struct device *dev, umode_t *mode, kuid_t *uid, kgid_t *gid, const char **tmp);
// 1: already in that state.
[[nodiscard]] int device_online(struct device *dev);
[[nodiscard]] int device_offline(struct device *dev);
void lock_device_hotplug(void);
void unlock_device_hotplug(void);
[[nodiscard]] int lock_device_hotplug_sysfs(void);
void set_primary_fwnode(struct device *dev, struct fwnode_handle *fwnode);
void set_secondary_fwnode(struct device *dev, struct fwnode_handle *fwnode);
void device_set_node(struct device *dev, struct fwnode_handle *fwnode);
void device_set_of_node_from_dev(struct device *dev, const struct device *dev2);
// Quiesces every device before restart, halt or power-off.
void device_shutdown(void);
// Reports a probe failure; a deferral is only recorded as the reason.
int dev_err_probe(const struct device *dev, int err, const char *fmt, ...) __printf(3, 4);
// Start-up of /sys/devices and /sys/dev.
int devices_init(void);

// Set by a platform to see devices come and go.
extern int (*platform_notify)(struct device *dev);
extern int (*platform_notify_remove)(struct device *dev);
extern struct kset *devices_kset;
extern struct kobject *dev_kobj;
extern struct kobject *sysfs_dev_block_kobj;
}

extern "C" {
// Driver-core start-up objects (/sys/bus, /sys/class, /sys/dev/char).
extern struct kset *bus_kset;
extern struct kset *class_kset;
extern struct kobject *sysfs_dev_char_kobj;

[[nodiscard]] int bus_register(struct bus_type *bus);
void bus_unregister(struct bus_type *bus);
[[nodiscard]] int bus_add_driver(struct device_driver *drv);
void bus_remove_driver(struct device_driver *drv);
int buses_init(void);
[[nodiscard]] int bus_create_file(struct bus_type *bus, struct bus_attribute *attr);
void bus_remove_file(struct bus_type *bus, struct bus_attribute *attr);
int bus_register_notifier(struct bus_type *bus, struct notifier_block *nb);
int bus_unregister_notifier(struct bus_type *bus, struct notifier_block *nb);
int bus_for_each_dev(struct bus_type *bus, struct device *start, void *data, int (*fn)(struct device *dev, void *data));
struct device *bus_find_device(struct bus_type *bus, struct device *start, const void *data,
			       int (*match)(struct device *dev, const void *data));
int bus_for_each_drv(struct bus_type *bus, struct device_driver *start, void *data,
		     int (*fn)(struct device_driver *drv, void *data));
struct device *subsys_find_device_by_id(struct bus_type *bus, unsigned int id, struct device *hint);
void subsys_dev_iter_init(struct subsys_dev_iter *iter, struct bus_type *bus, struct device *start,
			  const struct device_type *type);
struct device *subsys_dev_iter_next(struct subsys_dev_iter *iter);
void subsys_dev_iter_exit(struct subsys_dev_iter *iter);
[[nodiscard]] int subsys_interface_register(struct subsys_interface *sif);
void subsys_interface_unregister(struct subsys_interface *sif);
[[nodiscard]] int subsys_system_register(struct bus_type *subsys, const struct attribute_group **groups);
[[nodiscard]] int subsys_virtual_register(struct bus_type *subsys, const struct attribute_group **groups);
void bus_sort_breadthfirst(struct bus_type *bus, int (*compare)(const struct device *a, const struct device *b));
int bus_rescan_devices(struct bus_type *bus);
[[nodiscard]] int device_reprobe(struct device *dev);
struct kset *bus_get_kset(struct bus_type *bus);
struct klist *bus_get_device_klist(struct bus_type *bus);

// Binding: 1 bound, 0 no driver, negative error.
int device_attach(struct device *dev);
int device_initial_probe(struct device *dev);
int driver_attach(struct device_driver *drv);
[[nodiscard]] int device_driver_attach(struct device_driver *drv, struct device *dev);
[[nodiscard]] int device_bind_driver(struct device *dev);
void device_release_driver(struct device *dev);
void device_driver_detach(struct device *dev);
void driver_detach(struct device_driver *drv);
bool device_is_bound(struct device *dev);
bool driver_allows_async_probing(struct device_driver *drv);
// Probe deferral.
extern int driver_deferred_probe_timeout;
int driver_deferred_probe_check_state(struct device *dev);
void device_block_probing(void);
void device_unblock_probing(void);

[[nodiscard]] int driver_register(struct device_driver *drv);
void driver_unregister(struct device_driver *drv);
struct device_driver *driver_find(const char *name, struct bus_type *bus);
int driver_for_each_device(struct device_driver *drv, struct device *start, void *data,
			   int (*fn)(struct device *dev, void *data));
struct device *driver_find_device(struct device_driver *drv, struct device *start, const void *data,
				  int (*match)(struct device *dev, const void *data));
[[nodiscard]] int driver_create_file(struct device_driver *driver, const struct driver_attribute *attr);
void driver_remove_file(struct device_driver *driver, const struct driver_attribute *attr);
[[nodiscard]] int driver_add_groups(struct device_driver *drv, const struct attribute_group **groups);
void driver_remove_groups(struct device_driver *drv, const struct attribute_group **groups);
[[nodiscard]] int driver_set_override(struct device *dev, const char **override, const char *s, size_t len);
void deferred_probe_extend_timeout(void);
// Non-zero while probes are still running.
int driver_probe_done(void);
// Waits until no probe is running or deferred.
void wait_for_device_probe(void);

[[nodiscard]] int __class_register(struct class_ *cls, struct lock_class_key *key);
struct class_ *__class_create(struct module *owner, const char *name, struct lock_class_key *key);
void class_unregister(struct class_ *cls);
void class_destroy(struct class_ *cls);
[[nodiscard]] int class_create_file_ns(struct class_ *cls, const struct class_attribute *attr, const void *ns);
void class_remove_file_ns(struct class_ *cls, const struct class_attribute *attr, const void *ns);
ssize_t show_class_attr_string(struct class_ *cls, struct class_attribute *attr, char *buf);
void class_dev_iter_init(struct class_dev_iter *iter, struct class_ *cls, struct device *start,
			 const struct device_type *type);
struct device *class_dev_iter_next(struct class_dev_iter *iter);
void class_dev_iter_exit(struct class_dev_iter *iter);
int class_for_each_device(struct class_ *cls, struct device *start, void *data,
			  int (*fn)(struct device *dev, void *data));
struct device *class_find_device(struct class_ *cls, struct device *start, const void *data,
				 int (*match)(struct device *dev, const void *data));
[[nodiscard]] int class_interface_register(struct class_interface *class_intf);
void class_interface_unregister(struct class_interface *class_intf);
int classes_init(void);
// The driver core's start-up, before the first initcall level.
void driver_init(void);

struct class_compat;
struct class_compat *class_compat_register(const char *name);
void class_compat_unregister(struct class_compat *cls);
[[nodiscard]] int class_compat_create_link(struct class_compat *cls, struct device *dev, struct device *device_link);
void class_compat_remove_link(struct class_compat *cls, struct device *dev, struct device *device_link);

// The driver's name, else the bus's, else the class's, else "".
const char *dev_driver_string(const struct device *dev);

int dev_vprintk_emit(int level, const struct device *dev, const char *fmt, va_list args) __printf(3, 0);
int dev_printk_emit(int level, const struct device *dev, const char *fmt, ...) __printf(3, 4);
void _dev_printk(const char *level, const struct device *dev, const char *fmt, ...) __printf(3, 4);
void _dev_emerg(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void _dev_alert(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void _dev_crit(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void _dev_err(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void _dev_warn(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void _dev_notice(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void _dev_info(const struct device *dev, const char *fmt, ...) __printf(2, 3);
}

static inline int class_create_file(struct class_ *cls, const struct class_attribute *attr)
{
	return class_create_file_ns(cls, attr, nullptr);
}

static inline void class_remove_file(struct class_ *cls, const struct class_attribute *attr)
{
	class_remove_file_ns(cls, attr, nullptr);
}

#define class_register(cls) __class_register((cls), nullptr)
#define class_create(owner, name) __class_create((owner), (name), nullptr)

// Device log messages: "driver device: text" with the device's identity.
#ifndef dev_fmt
#define dev_fmt(fmt) fmt
#endif

#define dev_printk(level, dev, fmt, ...) _dev_printk(level, dev, fmt, ##__VA_ARGS__)
#define dev_emerg(dev, fmt, ...) _dev_emerg(dev, dev_fmt(fmt), ##__VA_ARGS__)
#define dev_alert(dev, fmt, ...) _dev_alert(dev, dev_fmt(fmt), ##__VA_ARGS__)
#define dev_crit(dev, fmt, ...) _dev_crit(dev, dev_fmt(fmt), ##__VA_ARGS__)
#define dev_err(dev, fmt, ...) _dev_err(dev, dev_fmt(fmt), ##__VA_ARGS__)
#define dev_warn(dev, fmt, ...) _dev_warn(dev, dev_fmt(fmt), ##__VA_ARGS__)
#define dev_notice(dev, fmt, ...) _dev_notice(dev, dev_fmt(fmt), ##__VA_ARGS__)
#define dev_info(dev, fmt, ...) _dev_info(dev, dev_fmt(fmt), ##__VA_ARGS__)
// Debug messages are dynamic-debug sites: silent until a query enables them.
#define dev_dbg(dev, fmt, ...) dynamic_dev_dbg(dev, dev_fmt(fmt), ##__VA_ARGS__)

#include <telvo/devres.h>

// Walks over a bus's devices and a device's children.
extern "C" {
int bus_for_each_dev(struct bus_type *bus, struct device *start, void *data, int (*fn)(struct device *dev, void *data));
struct device *bus_find_device(struct bus_type *bus, struct device *start, const void *data,
			       int (*match)(struct device *dev, const void *data));
int device_match_of_node(struct device *dev, const void *np);
int device_for_each_child(struct device *parent, void *data, int (*fn)(struct device *dev, void *data));
int device_for_each_child_reverse(struct device *parent, void *data, int (*fn)(struct device *dev, void *data));
}

// Supplier links inferred from firmware nodes, and the sync_state pause.
extern "C" {
int fwnode_link_add(struct fwnode_handle *con, struct fwnode_handle *sup);
bool fw_devlink_is_strict(void);
void device_links_supplier_sync_state_pause(void);
void device_links_supplier_sync_state_resume(void);
extern u32 fw_devlink_flags;
extern bool fw_devlink_strict;
extern int driver_deferred_probe_timeout;
}

// A bus's "driver_override" file over the override string its device record keeps.
extern "C" {
ssize_t driver_override_show_text(struct device *dev, const char *const *override, char *buf);
ssize_t driver_override_write(struct device *dev, const char **override, const char *buf, size_t count);
}

// Requests a memory resource and maps it, both undone with the device's managed resources.
extern "C" void *devm_ioremap_resource(struct device *dev, const struct resource *res);

// Driver-core start-up steps (driver_init).
extern "C" {
int firmware_init(void);
int hypervisor_init(void);
extern struct kobject *firmware_kobj;
extern struct kobject *hypervisor_kobj;
void early_platform_cleanup(void);
}

#define root_device_register(name) __root_device_register((name), nullptr)
