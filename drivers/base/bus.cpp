/*
 * Buses: their sysfs directories under /sys/bus and the registration of
 * drivers with them.
 *
 * TODO: the rest of the bus core (devices on buses, matching and binding,
 * the "bind", "unbind", "drivers_probe" and "drivers_autoprobe" files,
 * bus attributes, notifiers, module links). Until the device core exists
 * no device can be on a bus, so adding a driver binds nothing.
 */
#include "base.h"
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/printk.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/bug.h>

extern "C" {
struct kset *bus_kset;
}

namespace {

struct bus_type *bus_get(struct bus_type *bus)
{
	if (bus && bus->p && kset_get(&bus->p->subsys))
		return bus;
	return nullptr;
}

void bus_put(struct bus_type *bus)
{
	if (bus)
		kset_put(&bus->p->subsys);
}

ssize_t drv_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct driver_attribute *drv_attr = container_of(attr, struct driver_attribute, attr);
	struct driver_private *drv_priv = to_driver(kobj);

	if (drv_attr->show)
		return drv_attr->show(drv_priv->driver, buf);
	return -EIO;
}

ssize_t drv_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct driver_attribute *drv_attr = container_of(attr, struct driver_attribute, attr);
	struct driver_private *drv_priv = to_driver(kobj);

	if (drv_attr->store)
		return drv_attr->store(drv_priv->driver, buf, count);
	return -EIO;
}

const struct sysfs_ops driver_sysfs_ops = {
	.show = drv_attr_show,
	.store = drv_attr_store,
};

void driver_release(struct kobject *kobj)
{
	struct driver_private *drv_priv = to_driver(kobj);

	pr_debug("driver: '%s': %s\n", kobject_name(kobj), __func__);
	kfree(drv_priv);
}

const struct kobj_type driver_ktype = {
	.release = driver_release,
	.sysfs_ops = &driver_sysfs_ops,
	.default_groups = nullptr,
	.child_ns_type = nullptr,
	.namespace_ = nullptr,
	.get_ownership = nullptr,
};

void bus_release(struct kobject *kobj)
{
	struct subsys_private *priv = to_subsys_private(kobj);
	struct bus_type *bus = priv->bus;

	if (bus->p == priv)
		bus->p = nullptr;
	kfree(priv);
}

const struct kobj_type bus_ktype = {
	.release = bus_release,
	.sysfs_ops = nullptr,
	.default_groups = nullptr,
	.child_ns_type = nullptr,
	.namespace_ = nullptr,
	.get_ownership = nullptr,
};

// Only the buses' own directories announce themselves in /sys/bus.
int bus_uevent_filter(const struct kobject *kobj)
{
	return get_ktype(kobj) == &bus_ktype;
}

const struct kset_uevent_ops bus_uevent_ops = {
	.filter = bus_uevent_filter,
	.name = nullptr,
	.uevent = nullptr,
};

// Writing an action to a driver's "uevent" file makes it announce itself.
ssize_t uevent_store(struct device_driver *drv, const char *buf, size_t count)
{
	int rc = kobject_synth_uevent(&drv->p->kobj, buf, count);

	return rc ? rc : (ssize_t)count;
}
DRIVER_ATTR_WO(uevent);

void klist_devices_get(struct klist_node *n)
{
	get_device(to_device_private_bus(n)->device);
}

void klist_devices_put(struct klist_node *n)
{
	put_device(to_device_private_bus(n)->device);
}

} // namespace

extern "C" {

// Called by driver_init.
// TODO: the "system" kset under /sys/devices, once devices_init makes it.
int buses_init(void)
{
	bus_kset = kset_create_and_add("bus", &bus_uevent_ops, nullptr);
	if (!bus_kset)
		return -ENOMEM;
	return 0;
}

int bus_register(struct bus_type *bus)
{
	struct subsys_private *priv;
	int retval;

	priv = (struct subsys_private *)kzalloc(sizeof(struct subsys_private), GFP_KERNEL);
	if (!priv)
		return -ENOMEM;
	priv->bus = bus;
	bus->p = priv;

	retval = kobject_set_name(&priv->subsys.kobj, "%s", bus->name);
	if (retval)
		goto out;
	priv->subsys.kobj.kset = bus_kset;
	priv->subsys.kobj.ktype = &bus_ktype;
	priv->drivers_autoprobe = 1;

	retval = kset_register(&priv->subsys);
	if (retval) {
		kfree_const(priv->subsys.kobj.name);
		goto out;
	}

	priv->devices_kset = kset_create_and_add("devices", nullptr, &priv->subsys.kobj);
	if (!priv->devices_kset) {
		retval = -ENOMEM;
		goto bus_devices_fail;
	}
	priv->drivers_kset = kset_create_and_add("drivers", nullptr, &priv->subsys.kobj);
	if (!priv->drivers_kset) {
		retval = -ENOMEM;
		goto bus_drivers_fail;
	}

	INIT_LIST_HEAD(&priv->interfaces);
	mutex_init(&priv->mutex);
	klist_init(&priv->klist_devices, klist_devices_get, klist_devices_put);
	klist_init(&priv->klist_drivers, nullptr, nullptr);

	retval = sysfs_create_groups(&priv->subsys.kobj, bus->bus_groups);
	if (retval)
		goto bus_groups_fail;

	pr_debug("bus: '%s': registered\n", bus->name);
	return 0;

bus_groups_fail:
	kset_unregister(priv->drivers_kset);
bus_drivers_fail:
	kset_unregister(priv->devices_kset);
bus_devices_fail:
	// The last put of the bus's kset frees priv.
	kset_unregister(&priv->subsys);
	bus->p = nullptr;
	return retval;
out:
	kfree(priv);
	bus->p = nullptr;
	return retval;
}

void bus_unregister(struct bus_type *bus)
{
	struct subsys_private *priv = bus->p;

	if (!priv)
		return;
	pr_debug("bus: '%s': unregistering\n", bus->name);
	sysfs_remove_groups(&priv->subsys.kobj, bus->bus_groups);
	kset_unregister(priv->drivers_kset);
	kset_unregister(priv->devices_kset);
	kset_unregister(&priv->subsys);
}

int bus_add_driver(struct device_driver *drv)
{
	struct bus_type *bus;
	struct driver_private *priv;
	int error;

	bus = bus_get(drv->bus);
	if (!bus)
		return -EINVAL;

	pr_debug("bus: '%s': add driver %s\n", bus->name, drv->name);

	priv = (struct driver_private *)kzalloc(sizeof(struct driver_private), GFP_KERNEL);
	if (!priv) {
		error = -ENOMEM;
		goto out_put_bus;
	}
	klist_init(&priv->klist_devices, nullptr, nullptr);
	priv->driver = drv;
	drv->p = priv;
	priv->kobj.kset = bus->p->drivers_kset;
	error = kobject_init_and_add(&priv->kobj, &driver_ktype, nullptr, "%s", drv->name);
	if (error)
		goto out_unregister;

	klist_add_tail(&priv->knode_bus, &bus->p->klist_drivers);
	// TODO: attach to matching devices when the bus probes automatically,
	// and link the driver to its module, once devices and modules exist.

	error = driver_create_file(drv, &driver_attr_uevent);
	if (error)
		pr_err("%s: uevent attr (%s) failed\n", "bus_add_driver", drv->name);
	error = driver_add_groups(drv, bus->drv_groups);
	if (error)
		pr_err("%s: driver_add_groups(%s) failed\n", "bus_add_driver", drv->name);
	return 0;

out_unregister:
	// The put frees priv through driver_release.
	kobject_put(&priv->kobj);
	drv->p = nullptr;
out_put_bus:
	bus_put(bus);
	return error;
}

void bus_remove_driver(struct device_driver *drv)
{
	if (!drv->bus || !drv->p)
		return;

	driver_remove_groups(drv, drv->bus->drv_groups);
	driver_remove_file(drv, &driver_attr_uevent);
	klist_remove(&drv->p->knode_bus);
	pr_debug("bus: '%s': remove driver %s\n", drv->bus->name, drv->name);
	// TODO: detach the bound devices and drop the module link.
	kobject_put(&drv->p->kobj);
	drv->p = nullptr;
	bus_put(drv->bus);
}

/*
 * TODO: the bus's device list, its "devices" links and the driver match;
 * until binding exists a device joins its bus without them.
 */
int bus_add_device(struct device *dev)
{
	return 0;
}

void bus_probe_device(struct device *dev) {}

void bus_remove_device(struct device *dev) {}

} // extern "C"
