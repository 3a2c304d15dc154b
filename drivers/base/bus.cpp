/*
 * Buses: their directories under /sys/bus, devices and drivers joining and
 * leaving them, the bus notifier chain, subsystem interfaces, the "system"
 * and "virtual" subsystems with their root devices, and walks over a bus's
 * devices and drivers.
 */
#include "base.h"
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/printk.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/bug.h>
#include <telvo/guard.h>
#include <telvo/sysfs.h>

extern "C" {
struct kset *bus_kset;
struct kset *system_kset;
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

ssize_t bus_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct bus_attribute *bus_attr = container_of(attr, struct bus_attribute, attr);
	struct subsys_private *priv = to_subsys_private(kobj);

	if (bus_attr->show)
		return bus_attr->show(priv->bus, buf);
	return -EIO;
}

ssize_t bus_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct bus_attribute *bus_attr = container_of(attr, struct bus_attribute, attr);
	struct subsys_private *priv = to_subsys_private(kobj);

	if (bus_attr->store)
		return bus_attr->store(priv->bus, buf, count);
	return -EIO;
}

const struct sysfs_ops bus_sysfs_ops = {
	.show = bus_attr_show,
	.store = bus_attr_store,
};

const struct kobj_type bus_ktype = {
	.release = bus_release,
	.sysfs_ops = &bus_sysfs_ops,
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

// The name test of device lookups: one trailing newline is ignored.
int match_name(struct device *dev, const void *name)
{
	return sysfs_streq(dev_name(dev), (const char *)name);
}

// Binds the named device to this driver, when the bus lets them match.
ssize_t bind_store(struct device_driver *drv, const char *buf, size_t count)
{
	struct bus_type *bus = bus_get(drv->bus);
	struct device *dev;
	int err = -ENODEV;

	if (!bus)
		return -ENODEV;
	dev = bus_find_device(bus, nullptr, buf, match_name);
	if (dev && driver_match_device(drv, dev)) {
		err = device_driver_attach(drv, dev);
		if (!err)
			err = (int)count;
	}
	put_device(dev);
	bus_put(bus);
	return err;
}
DRIVER_ATTR_WO(bind);

// Unbinds the named device, only from this very driver.
ssize_t unbind_store(struct device_driver *drv, const char *buf, size_t count)
{
	struct bus_type *bus = bus_get(drv->bus);
	struct device *dev;
	int err = -ENODEV;

	if (!bus)
		return -ENODEV;
	dev = bus_find_device(bus, nullptr, buf, match_name);
	if (dev && dev->driver == drv) {
		device_driver_detach(dev);
		err = (int)count;
	}
	put_device(dev);
	bus_put(bus);
	return err;
}
DRIVER_ATTR_WO(unbind);

int add_bind_files(struct device_driver *drv)
{
	int ret = driver_create_file(drv, &driver_attr_unbind);

	if (ret == 0) {
		ret = driver_create_file(drv, &driver_attr_bind);
		if (ret)
			driver_remove_file(drv, &driver_attr_unbind);
	}
	return ret;
}

void remove_bind_files(struct device_driver *drv)
{
	driver_remove_file(drv, &driver_attr_bind);
	driver_remove_file(drv, &driver_attr_unbind);
}

// One device's step of a rescan: bound devices are left alone.
int bus_rescan_devices_helper(struct device *dev, void *data)
	__no_thread_safety_analysis
{
	int ret = 0;

	if (!dev->driver) {
		if (dev->parent && dev->bus->need_parent_lock)
			device_lock(dev->parent);
		ret = device_attach(dev);
		if (dev->parent && dev->bus->need_parent_lock)
			device_unlock(dev->parent);
	}
	return ret < 0 ? ret : 0;
}

ssize_t drivers_autoprobe_show(struct bus_type *bus, char *buf)
{
	return sysfs_emit(buf, "%d\n", bus->p->drivers_autoprobe);
}

ssize_t drivers_autoprobe_store(struct bus_type *bus, const char *buf, size_t count)
{
	bus->p->drivers_autoprobe = buf[0] != '0';
	return (ssize_t)count;
}
BUS_ATTR_RW(drivers_autoprobe);

ssize_t drivers_probe_store(struct bus_type *bus, const char *buf, size_t count)
{
	struct device *dev = bus_find_device(bus, nullptr, buf, match_name);
	ssize_t err = -EINVAL;

	if (!dev)
		return -ENODEV;
	if (bus_rescan_devices_helper(dev, nullptr) == 0)
		err = (ssize_t)count;
	put_device(dev);
	return err;
}
BUS_ATTR_WO(drivers_probe);

ssize_t bus_uevent_store(struct bus_type *bus, const char *buf, size_t count)
{
	int rc = kobject_synth_uevent(&bus->p->subsys.kobj, buf, count);

	return rc ? rc : (ssize_t)count;
}
// The bus's own "uevent" file; the driver's one above has the plain name.
struct bus_attribute bus_attr_uevent = __ATTR(uevent, 0200, nullptr, bus_uevent_store);

int add_probe_files(struct bus_type *bus)
{
	int retval = bus_create_file(bus, &bus_attr_drivers_probe);

	if (retval)
		return retval;
	retval = bus_create_file(bus, &bus_attr_drivers_autoprobe);
	if (retval)
		bus_remove_file(bus, &bus_attr_drivers_probe);
	return retval;
}

void remove_probe_files(struct bus_type *bus)
{
	bus_remove_file(bus, &bus_attr_drivers_autoprobe);
	bus_remove_file(bus, &bus_attr_drivers_probe);
}

struct device *next_device(struct klist_iter *i)
{
	struct klist_node *n = klist_next(i);

	return n ? to_device_private_bus(n)->device : nullptr;
}

struct device_driver *next_driver(struct klist_iter *i)
{
	struct klist_node *n = klist_next(i);

	return n ? container_of(n, struct driver_private, knode_bus)->driver : nullptr;
}

struct klist_node *device_bus_knode(struct device *dev)
{
	return dev && dev->p ? &dev->p->knode_bus : nullptr;
}

void system_root_device_release(struct device *dev)
{
	kfree(dev);
}

int subsys_register(struct bus_type *subsys, const struct attribute_group **groups, struct kobject *parent_of_root)
{
	struct device *dev;
	int err = bus_register(subsys);

	if (err < 0)
		return err;
	dev = (struct device *)kzalloc(sizeof(struct device), GFP_KERNEL);
	if (!dev) {
		err = -ENOMEM;
		goto err_dev;
	}
	err = dev_set_name(dev, "%s", subsys->name);
	if (err < 0)
		goto err_name;
	dev->kobj.parent = parent_of_root;
	dev->groups = groups;
	dev->release = system_root_device_release;
	err = device_register(dev);
	if (err < 0)
		goto err_dev_reg;
	subsys->dev_root = dev;
	return 0;

err_dev_reg:
	put_device(dev);
	dev = nullptr;
err_name:
	kfree(dev);
err_dev:
	bus_unregister(subsys);
	return err;
}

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

// Called by driver_init, after devices_init made /sys/devices.
int buses_init(void)
{
	bus_kset = kset_create_and_add("bus", &bus_uevent_ops, nullptr);
	if (!bus_kset)
		return -ENOMEM;
	system_kset = kset_create_and_add("system", nullptr, devices_kset ? &devices_kset->kobj : nullptr);
	if (!system_kset)
		return -ENOMEM;
	return 0;
}

void bus_notify(struct device *dev, unsigned long action)
{
	if (dev->bus && dev->bus->p)
		blocking_notifier_call_chain(&dev->bus->p->bus_notifier, action, dev);
}

int bus_create_file(struct bus_type *bus, struct bus_attribute *attr)
{
	int error;

	if (!bus_get(bus))
		return -EINVAL;
	error = sysfs_create_file(&bus->p->subsys.kobj, &attr->attr);
	bus_put(bus);
	return error;
}

void bus_remove_file(struct bus_type *bus, struct bus_attribute *attr)
{
	if (bus_get(bus)) {
		sysfs_remove_file(&bus->p->subsys.kobj, &attr->attr);
		bus_put(bus);
	}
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
	BLOCKING_INIT_NOTIFIER_HEAD(&priv->bus_notifier);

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

	retval = bus_create_file(bus, &bus_attr_uevent);
	if (retval)
		goto bus_uevent_fail;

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

	retval = add_probe_files(bus);
	if (retval)
		goto bus_probe_files_fail;

	retval = sysfs_create_groups(&priv->subsys.kobj, bus->bus_groups);
	if (retval)
		goto bus_groups_fail;

	pr_debug("bus: '%s': registered\n", bus->name);
	return 0;

bus_groups_fail:
	remove_probe_files(bus);
bus_probe_files_fail:
	kset_unregister(priv->drivers_kset);
bus_drivers_fail:
	kset_unregister(priv->devices_kset);
bus_devices_fail:
	bus_remove_file(bus, &bus_attr_uevent);
bus_uevent_fail:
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
	if (bus->dev_root) {
		device_unregister(bus->dev_root);
		bus->dev_root = nullptr;
	}
	sysfs_remove_groups(&priv->subsys.kobj, bus->bus_groups);
	remove_probe_files(bus);
	kset_unregister(priv->drivers_kset);
	kset_unregister(priv->devices_kset);
	bus_remove_file(bus, &bus_attr_uevent);
	kset_unregister(&priv->subsys);
}

int bus_register_notifier(struct bus_type *bus, struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&bus->p->bus_notifier, nb);
}

int bus_unregister_notifier(struct bus_type *bus, struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&bus->p->bus_notifier, nb);
}

struct kset *bus_get_kset(struct bus_type *bus)
{
	return &bus->p->subsys;
}

struct klist *bus_get_device_klist(struct bus_type *bus)
{
	return &bus->p->klist_devices;
}

int bus_for_each_dev(struct bus_type *bus, struct device *start, void *data, int (*fn)(struct device *dev, void *data))
{
	struct klist_iter i;
	struct device *dev;
	int error = 0;

	if (!bus_get(bus))
		return -EINVAL;
	klist_iter_init_node(&bus->p->klist_devices, &i, device_bus_knode(start));
	while (!error && (dev = next_device(&i)))
		error = fn(dev, data);
	klist_iter_exit(&i);
	bus_put(bus);
	return error;
}

struct device *bus_find_device(struct bus_type *bus, struct device *start, const void *data,
			       int (*match)(struct device *dev, const void *data))
{
	struct klist_iter i;
	struct device *dev;

	if (!bus_get(bus))
		return nullptr;
	klist_iter_init_node(&bus->p->klist_devices, &i, device_bus_knode(start));
	while ((dev = next_device(&i)))
		if (match(dev, data) && get_device(dev))
			break;
	klist_iter_exit(&i);
	bus_put(bus);
	return dev;
}

int bus_for_each_drv(struct bus_type *bus, struct device_driver *start, void *data,
		     int (*fn)(struct device_driver *drv, void *data))
{
	struct klist_iter i;
	struct device_driver *drv;
	int error = 0;

	if (!bus_get(bus))
		return -EINVAL;
	klist_iter_init_node(&bus->p->klist_drivers, &i, start ? &start->p->knode_bus : nullptr);
	while ((drv = next_driver(&i)) && !error)
		error = fn(drv, data);
	klist_iter_exit(&i);
	bus_put(bus);
	return error;
}

struct device *subsys_find_device_by_id(struct bus_type *subsys, unsigned int id, struct device *hint)
{
	struct klist_iter i;
	struct device *dev;

	if (!subsys || !bus_get(subsys))
		return nullptr;
	if (hint) {
		klist_iter_init_node(&subsys->p->klist_devices, &i, &hint->p->knode_bus);
		dev = next_device(&i);
		if (dev && dev->id == id && get_device(dev)) {
			klist_iter_exit(&i);
			bus_put(subsys);
			return dev;
		}
		klist_iter_exit(&i);
	}
	klist_iter_init_node(&subsys->p->klist_devices, &i, nullptr);
	while ((dev = next_device(&i))) {
		if (dev->id == id && get_device(dev))
			break;
	}
	klist_iter_exit(&i);
	bus_put(subsys);
	return dev;
}

void subsys_dev_iter_init(struct subsys_dev_iter *iter, struct bus_type *subsys, struct device *start,
			  const struct device_type *type)
{
	klist_iter_init_node(&subsys->p->klist_devices, &iter->ki, device_bus_knode(start));
	iter->type = type;
}

struct device *subsys_dev_iter_next(struct subsys_dev_iter *iter)
{
	struct device *dev;

	while ((dev = next_device(&iter->ki)))
		if (!iter->type || iter->type == dev->type)
			return dev;
	return nullptr;
}

void subsys_dev_iter_exit(struct subsys_dev_iter *iter)
{
	klist_iter_exit(&iter->ki);
}

int subsys_interface_register(struct subsys_interface *sif)
{
	struct bus_type *subsys;
	struct subsys_dev_iter iter;
	struct device *dev;

	if (!sif || !sif->subsys)
		return -ENODEV;
	subsys = bus_get(sif->subsys);
	if (!subsys)
		return -EINVAL;

	Guard<mutex> guard(&subsys->p->mutex);
	list_add_tail(&sif->node, &subsys->p->interfaces);
	if (sif->add_dev) {
		subsys_dev_iter_init(&iter, subsys, nullptr, nullptr);
		while ((dev = subsys_dev_iter_next(&iter)))
			(void)sif->add_dev(dev, sif);
		subsys_dev_iter_exit(&iter);
	}
	// The bus reference stays with the registered interface.
	return 0;
}

void subsys_interface_unregister(struct subsys_interface *sif)
{
	struct bus_type *subsys;
	struct subsys_dev_iter iter;
	struct device *dev;

	if (!sif || !sif->subsys)
		return;
	subsys = bus_get(sif->subsys);
	if (!subsys)
		return;
	{
		Guard<mutex> guard(&subsys->p->mutex);
		list_del_init(&sif->node);
		if (sif->remove_dev) {
			subsys_dev_iter_init(&iter, subsys, nullptr, nullptr);
			while ((dev = subsys_dev_iter_next(&iter)))
				sif->remove_dev(dev, sif);
			subsys_dev_iter_exit(&iter);
		}
	}
	// This call's reference and the one registration took.
	bus_put(subsys);
	bus_put(subsys);
}

int subsys_system_register(struct bus_type *subsys, const struct attribute_group **groups)
{
	return subsys_register(subsys, groups, &system_kset->kobj);
}

int subsys_virtual_register(struct bus_type *subsys, const struct attribute_group **groups)
{
	struct kobject *virtual_dir = virtual_device_parent();

	if (!virtual_dir)
		return -ENOMEM;
	return subsys_register(subsys, groups, virtual_dir);
}

/*
 * Insertion sort: a device goes before the first placed device that does
 * not compare greater, so equal keys come out in reverse order.
 */
void bus_sort_breadthfirst(struct bus_type *bus, int (*compare)(const struct device *a, const struct device *b))
{
	LIST_HEAD(sorted_devices);
	struct klist *device_klist = bus_get_device_klist(bus);
	struct device_private *dev_prv, *tmp_prv;

	Guard<spinlock_t> guard(&device_klist->k_lock);
	list_for_each_entry_safe(dev_prv, tmp_prv, &device_klist->k_list, knode_bus.n_node) {
		struct device_private *b_prv;
		bool placed = false;

		list_del(&dev_prv->knode_bus.n_node);
		list_for_each_entry(b_prv, &sorted_devices, knode_bus.n_node) {
			if (compare(dev_prv->device, b_prv->device) <= 0) {
				list_add_tail(&dev_prv->knode_bus.n_node, &b_prv->knode_bus.n_node);
				placed = true;
				break;
			}
		}
		if (!placed)
			list_add_tail(&dev_prv->knode_bus.n_node, &sorted_devices);
	}
	list_splice(&sorted_devices, &device_klist->k_list);
}

int bus_rescan_devices(struct bus_type *bus)
{
	return bus_for_each_dev(bus, nullptr, nullptr, bus_rescan_devices_helper);
}

int device_reprobe(struct device *dev)
{
	if (dev->driver)
		device_driver_detach(dev);
	return bus_rescan_devices_helper(dev, nullptr);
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
	if (bus->p->drivers_autoprobe) {
		error = driver_attach(drv);
		if (error)
			goto out_del_list;
	}
	// TODO: module_add_driver, the links between driver and module, once
	// module objects are in sysfs.

	error = driver_create_file(drv, &driver_attr_uevent);
	if (error)
		pr_err("%s: uevent attr (%s) failed\n", "bus_add_driver", drv->name);
	error = driver_add_groups(drv, bus->drv_groups);
	if (error)
		pr_err("%s: driver_add_groups(%s) failed\n", "bus_add_driver", drv->name);
	if (!drv->suppress_bind_attrs) {
		error = add_bind_files(drv);
		if (error)
			pr_err("%s: add_bind_files(%s) failed\n", "bus_add_driver", drv->name);
	}
	return 0;

out_del_list:
	klist_del(&priv->knode_bus);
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

	if (!drv->suppress_bind_attrs)
		remove_bind_files(drv);
	driver_remove_groups(drv, drv->bus->drv_groups);
	driver_remove_file(drv, &driver_attr_uevent);
	klist_remove(&drv->p->knode_bus);
	pr_debug("bus: '%s': remove driver %s\n", drv->bus->name, drv->name);
	driver_detach(drv);
	kobject_put(&drv->p->kobj);
	drv->p = nullptr;
	bus_put(drv->bus);
}

int bus_add_device(struct device *dev)
{
	struct bus_type *bus = bus_get(dev->bus);
	int error;

	if (!bus)
		return 0;

	pr_debug("bus: '%s': add device %s\n", bus->name, dev_name(dev));
	error = device_add_groups(dev, bus->dev_groups);
	if (error)
		goto out_put;
	error = sysfs_create_link(&bus->p->devices_kset->kobj, &dev->kobj, dev_name(dev));
	if (error)
		goto out_groups;
	error = sysfs_create_link(&dev->kobj, &bus->p->subsys.kobj, "subsystem");
	if (error)
		goto out_subsys;
	klist_add_tail(&dev->p->knode_bus, &bus->p->klist_devices);
	// The bus reference stays until the device leaves.
	return 0;

out_subsys:
	sysfs_remove_link(&bus->p->devices_kset->kobj, dev_name(dev));
out_groups:
	device_remove_groups(dev, bus->dev_groups);
out_put:
	bus_put(bus);
	return error;
}

void bus_probe_device(struct device *dev)
{
	struct bus_type *bus = dev->bus;
	struct subsys_interface *sif;

	// A bus that was never registered took no part in bus_add_device.
	if (!bus || !bus->p)
		return;
	if (bus->p->drivers_autoprobe)
		(void)device_initial_probe(dev);

	Guard<mutex> guard(&bus->p->mutex);
	list_for_each_entry(sif, &bus->p->interfaces, node)
		if (sif->add_dev)
			(void)sif->add_dev(dev, sif);
}

void bus_remove_device(struct device *dev)
{
	struct bus_type *bus = dev->bus;
	struct subsys_interface *sif;

	if (!bus || !bus->p)
		return;
	{
		Guard<mutex> guard(&bus->p->mutex);
		list_for_each_entry(sif, &bus->p->interfaces, node)
			if (sif->remove_dev)
				sif->remove_dev(dev, sif);
	}
	sysfs_remove_link(&dev->kobj, "subsystem");
	sysfs_remove_link(&bus->p->devices_kset->kobj, dev_name(dev));
	device_remove_groups(dev, dev->bus->dev_groups);
	if (klist_node_attached(&dev->p->knode_bus))
		klist_del(&dev->p->knode_bus);
	pr_debug("bus: '%s': remove device %s\n", dev->bus->name, dev_name(dev));
	device_release_driver(dev);
	bus_put(dev->bus);
}

} // extern "C"
