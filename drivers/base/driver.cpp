// Drivers: registration with their bus, lookup, files, and walks over the
// devices bound to them.
#include "base.h"
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/printk.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/bug.h>

namespace {

struct device *next_device(struct klist_iter *i)
{
	struct klist_node *n = klist_next(i);

	return n ? to_device_private_driver(n)->device : nullptr;
}

struct klist_node *driver_knode(struct device *dev)
{
	return dev && dev->p ? &dev->p->knode_driver : nullptr;
}

} // namespace

extern "C" {

int driver_for_each_device(struct device_driver *drv, struct device *start, void *data,
			   int (*fn)(struct device *dev, void *data))
{
	struct klist_iter i;
	struct device *dev;
	int error = 0;

	if (!drv || !drv->p)
		return -EINVAL;

	klist_iter_init_node(&drv->p->klist_devices, &i, driver_knode(start));
	while (!error && (dev = next_device(&i)))
		error = fn(dev, data);
	klist_iter_exit(&i);
	return error;
}

// The first bound device that matches, with a reference the caller drops.
struct device *driver_find_device(struct device_driver *drv, struct device *start, const void *data,
				  int (*match)(struct device *dev, const void *data))
{
	struct klist_iter i;
	struct device *dev;

	if (!drv || !drv->p)
		return nullptr;

	klist_iter_init_node(&drv->p->klist_devices, &i, driver_knode(start));
	while ((dev = next_device(&i)))
		if (match(dev, data) && get_device(dev))
			break;
	klist_iter_exit(&i);
	return dev;
}

int driver_create_file(struct device_driver *drv, const struct driver_attribute *attr)
{
	if (!drv || !drv->p)
		return -EINVAL;
	return sysfs_create_file(&drv->p->kobj, &attr->attr);
}

void driver_remove_file(struct device_driver *drv, const struct driver_attribute *attr)
{
	if (drv && drv->p)
		sysfs_remove_file(&drv->p->kobj, &attr->attr);
}

int driver_add_groups(struct device_driver *drv, const struct attribute_group **groups)
{
	return sysfs_create_groups(&drv->p->kobj, groups);
}

void driver_remove_groups(struct device_driver *drv, const struct attribute_group **groups)
{
	sysfs_remove_groups(&drv->p->kobj, groups);
}

/*
 * Sets or clears a driver override string, as written to a "driver_override"
 * file: the text up to its first NUL and first newline; a text that starts
 * with a newline clears it. The old string is freed after the swap.
 */
int driver_set_override(struct device *dev, const char **override, const char *s, size_t len)
{
	const char *new_override, *old;
	char *cp;

	if (!override || !s)
		return -EINVAL;

	// Shown back with a newline, it must still fit a page.
	if (len >= 4096 - 1)
		return -EINVAL;

	len = strnlen(s, len);
	if (!len) {
		device_lock(dev);
		old = *override;
		*override = nullptr;
		device_unlock(dev);
		kfree(old);
		return 0;
	}

	cp = strnchr(s, len, '\n');
	if (cp)
		len = cp - s;

	new_override = kstrndup(s, len, GFP_KERNEL);
	if (!new_override)
		return -ENOMEM;

	device_lock(dev);
	old = *override;
	if (cp != s) {
		*override = new_override;
	} else {
		kfree(new_override);
		*override = nullptr;
	}
	device_unlock(dev);

	kfree(old);
	return 0;
}

// The driver of that name on the bus; no reference is kept.
struct device_driver *driver_find(const char *name, struct bus_type *bus)
{
	struct kobject *k = kset_find_obj(bus->p->drivers_kset, name);

	if (k) {
		// The bus holds the driver; the caller holds the bus.
		kobject_put(k);
		return to_driver(k)->driver;
	}
	return nullptr;
}

int driver_register(struct device_driver *drv)
{
	struct device_driver *other;
	int ret;

	if (!drv->bus || !drv->bus->p) {
		pr_err("Driver '%s' was unable to register with bus_type '%s' because the bus was not initialized.\n",
		       drv->name, drv->bus ? drv->bus->name : nullptr);
		return -EINVAL;
	}

	if ((drv->bus->probe && drv->probe) || (drv->bus->remove && drv->remove) ||
	    (drv->bus->shutdown && drv->shutdown))
		pr_warn("Driver '%s' needs updating - please use bus_type methods\n", drv->name);

	other = driver_find(drv->name, drv->bus);
	if (other) {
		pr_err("Error: Driver '%s' is already registered, aborting...\n", drv->name);
		return -EBUSY;
	}

	ret = bus_add_driver(drv);
	if (ret)
		return ret;
	ret = driver_add_groups(drv, drv->groups);
	if (ret) {
		bus_remove_driver(drv);
		return ret;
	}
	kobject_uevent(&drv->p->kobj, KOBJ_ADD);
	deferred_probe_extend_timeout();
	return ret;
}

void driver_unregister(struct device_driver *drv)
{
	if (!drv || !drv->p) {
		WARN(1, "Unexpected driver unregister!\n");
		return;
	}
	driver_remove_groups(drv, drv->groups);
	bus_remove_driver(drv);
}

} // extern "C"
