/*
 * Binding drivers to devices: matching, probing (synchronous and
 * asynchronous), the bound state and its release, and the deferred-probe
 * lists with their retry worker, time-out and waiting for probes.
 */
#include "base.h"
#include <telvo/slab.h>
#include <telvo/sprintf.h>
#include <telvo/string.h>
#include <telvo/printk.h>
#include <telvo/errno.h>
#include <telvo/async.h>
#include <telvo/workqueue.h>
#include <telvo/wait.h>
#include <telvo/sched.h>
#include <telvo/seq_file.h>
#include <telvo/cmdline.h>
#include <telvo/ktime.h>
#include <telvo/timekeeping.h>
#include <telvo/init.h>
#include <telvo/guard.h>
#include <telvo/jiffies.h>

#define ASYNC_DRV_NAMES_MAX_LEN 256

extern "C" {
// Set from "deferred_probe_timeout=" and "driver_async_probe=" at start-up.
int driver_deferred_probe_timeout = 10;
char async_probe_drv_names[ASYNC_DRV_NAMES_MAX_LEN];
bool async_probe_default; // "*" is in the list
}

namespace {

DEFINE_MUTEX(deferred_probe_mutex);
LIST_HEAD(deferred_probe_pending_list);
LIST_HEAD(deferred_probe_active_list);
constinit atomic_t deferred_trigger_count = ATOMIC_INIT(0);
bool driver_deferred_probe_enable;
bool initcalls_done;
bool defer_all_probes;
constinit atomic_t probe_count = ATOMIC_INIT(0);
DECLARE_WAIT_QUEUE_HEAD(probe_waitqueue);

void deferred_probe_work_func(struct work_struct *work);
DECLARE_WORK(deferred_probe_work, deferred_probe_work_func);

/*
 * TODO: device links (supplier checks, link states across binding,
 * consumers unbound before their supplier) and the power-management
 * order; until they exist no device has suppliers or consumers.
 */
int device_links_check_suppliers(struct device *dev)
{
	return 0;
}
void device_links_no_driver(struct device *dev) {}
void device_links_driver_bound(struct device *dev) {}
void device_links_force_bind(struct device *dev) {}
bool device_links_busy(struct device *dev)
{
	return false;
}
void device_links_unbind_consumers(struct device *dev) {}
void device_links_driver_cleanup(struct device *dev) {}
void device_pm_move_to_tail(struct device *dev) {}
void fw_devlink_drivers_done(void) {}

// TODO: pin control; no device has pin states yet.
int pinctrl_bind_pins(struct device *dev)
{
	return 0;
}
int pinctrl_init_done(struct device *dev)
{
	return 0;
}

// TODO: the architecture's DMA operations; nothing is set up per device yet.
void arch_teardown_dma_ops(struct device *dev) {}

/*
 * Runtime power management and PM domains behave as disabled: no device
 * has a domain to activate, sync or dismiss, and no usage counts are kept.
 */

void deferred_probe_work_func(struct work_struct *work)
{
	struct device *dev;
	struct device_private *priv;

	mutex_lock(&deferred_probe_mutex);
	while (!list_empty(&deferred_probe_active_list)) {
		priv = list_first_entry(&deferred_probe_active_list, struct device_private, deferred_probe);
		dev = priv->device;
		list_del_init(&priv->deferred_probe);
		get_device(dev);
		kfree(dev->p->deferred_probe_reason);
		dev->p->deferred_probe_reason = nullptr;

		// Probing may take long: adds and triggers go on meanwhile.
		mutex_unlock(&deferred_probe_mutex);
		device_pm_move_to_tail(dev);
		dev_dbg(dev, "Retrying from deferred list\n");
		bus_probe_device(dev);
		mutex_lock(&deferred_probe_mutex);
		put_device(dev);
	}
	mutex_unlock(&deferred_probe_mutex);
}

void driver_bound(struct device *dev)
{
	if (device_is_bound(dev)) {
		pr_warn("%s: device %s already bound\n", "driver_bound", kobject_name(&dev->kobj));
		return;
	}
	pr_debug("driver: '%s': %s: bound to device '%s'\n", dev->driver->name, "driver_bound", dev_name(dev));
	klist_add_tail(&dev->p->knode_driver, &dev->driver->p->klist_devices);
	device_links_driver_bound(dev);
	// TODO: device_pm_check_callbacks once devices have PM callbacks.
	driver_deferred_probe_del(dev);
	driver_deferred_probe_trigger();
	bus_notify(dev, BUS_NOTIFY_BOUND_DRIVER);
	kobject_uevent(&dev->kobj, KOBJ_BIND);
}

ssize_t coredump_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count)
{
	device_lock(dev);
	if (dev->driver && dev->driver->coredump)
		dev->driver->coredump(dev);
	device_unlock(dev);
	return (ssize_t)count;
}
const struct device_attribute dev_attr_coredump = __ATTR_WO(coredump);

ssize_t state_synced_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	bool val;

	device_lock(dev);
	val = dev->state_synced;
	device_unlock(dev);
	return sysfs_emit(buf, "%u\n", val);
}
const struct device_attribute dev_attr_state_synced = __ATTR_RO(state_synced);

int driver_sysfs_add(struct device *dev)
{
	int ret;

	bus_notify(dev, BUS_NOTIFY_BIND_DRIVER);

	ret = sysfs_create_link(&dev->driver->p->kobj, &dev->kobj, kobject_name(&dev->kobj));
	if (ret)
		goto fail;
	ret = sysfs_create_link(&dev->kobj, &dev->driver->p->kobj, "driver");
	if (ret)
		goto rm_dev;
	if (!dev->driver->coredump)
		return 0;
	ret = device_create_file(dev, &dev_attr_coredump);
	if (!ret)
		return 0;
	sysfs_remove_link(&dev->kobj, "driver");
rm_dev:
	sysfs_remove_link(&dev->driver->p->kobj, kobject_name(&dev->kobj));
fail:
	return ret;
}

void driver_sysfs_remove(struct device *dev)
{
	struct device_driver *drv = dev->driver;

	if (!drv)
		return;
	if (drv->coredump)
		device_remove_file(dev, &dev_attr_coredump);
	sysfs_remove_link(&drv->p->kobj, kobject_name(&dev->kobj));
	sysfs_remove_link(&dev->kobj, "driver");
}

void device_remove(struct device *dev)
{
	device_remove_file(dev, &dev_attr_state_synced);
	device_remove_groups(dev, dev->driver->dev_groups);

	if (dev->bus && dev->bus->remove)
		dev->bus->remove(dev);
	else if (dev->driver->remove)
		(void)dev->driver->remove(dev);
}

void device_unbind_cleanup(struct device *dev)
{
	(void)devres_release_all(dev);
	arch_teardown_dma_ops(dev);
	kfree(dev->dma_range_map);
	dev->dma_range_map = nullptr;
	dev->driver = nullptr;
	dev_set_drvdata(dev, nullptr);
	// TODO: dismiss the PM domain, reinitialise runtime PM and clear the
	// power state's driver flags, with power management of devices.
}

int call_driver_probe(struct device *dev, struct device_driver *drv)
{
	int ret = 0;

	if (dev->bus->probe)
		ret = dev->bus->probe(dev);
	else if (drv->probe)
		ret = drv->probe(dev);

	switch (ret) {
	case 0:
		break;
	case -EPROBE_DEFER:
		dev_dbg(dev, "Driver %s requests probe deferral\n", drv->name);
		break;
	case -ENODEV:
	case -ENXIO:
		pr_debug("%s: probe of %s rejects match %d\n", drv->name, dev_name(dev), ret);
		break;
	default:
		pr_warn("%s: probe of %s failed with error %d\n", drv->name, dev_name(dev), ret);
		break;
	}
	return ret;
}

/*
 * The probe sequence. A failure of the driver's (or bus's) probe comes back
 * as a positive number so that the caller tries the next driver; errors of
 * the binding itself stay negative.
 */
int really_probe(struct device *dev, struct device_driver *drv)
{
	int link_ret;
	int ret;

	if (defer_all_probes) {
		dev_dbg(dev, "Driver %s force probe deferral\n", drv->name);
		return -EPROBE_DEFER;
	}

	link_ret = device_links_check_suppliers(dev);
	if (link_ret == -EPROBE_DEFER)
		return link_ret;

	pr_debug("bus: '%s': %s: probing driver %s with device %s\n", drv->bus->name, "really_probe", drv->name,
		 dev_name(dev));
	if (devres_pending(dev)) {
		dev_crit(dev, "Resources present before probing\n");
		return -EBUSY;
	}

	dev->driver = drv;

	ret = pinctrl_bind_pins(dev);
	if (ret)
		goto pinctrl_bind_failed;

	if (dev->bus->dma_configure) {
		ret = dev->bus->dma_configure(dev);
		if (ret)
			goto pinctrl_bind_failed;
	}

	ret = driver_sysfs_add(dev);
	if (ret) {
		pr_err("%s: driver_sysfs_add(%s) failed\n", "really_probe", dev_name(dev));
		goto sysfs_failed;
	}

	ret = call_driver_probe(dev, drv);
	if (ret) {
		// Missing suppliers that were tolerated make any failure a deferral.
		if (link_ret == -EAGAIN)
			ret = -EPROBE_DEFER;
		ret = -ret;
		goto probe_failed;
	}

	ret = device_add_groups(dev, drv->dev_groups);
	if (ret) {
		dev_err(dev, "device_add_groups() failed\n");
		goto dev_groups_failed;
	}

	if (drv->sync_state || dev->bus->sync_state) {
		ret = device_create_file(dev, &dev_attr_state_synced);
		if (ret) {
			dev_err(dev, "state_synced sysfs add failed\n");
			goto dev_sysfs_state_synced_failed;
		}
	}

	(void)pinctrl_init_done(dev);
	driver_bound(dev);
	pr_debug("bus: '%s': %s: bound device %s to driver %s\n", drv->bus->name, "really_probe", dev_name(dev),
		 drv->name);
	return 0;

dev_sysfs_state_synced_failed:
dev_groups_failed:
	device_remove(dev);
probe_failed:
	driver_sysfs_remove(dev);
sysfs_failed:
	bus_notify(dev, BUS_NOTIFY_DRIVER_NOT_BOUND);
	if (dev->bus->dma_cleanup)
		dev->bus->dma_cleanup(dev);
pinctrl_bind_failed:
	device_links_no_driver(dev);
	device_unbind_cleanup(dev);
	return ret;
}

int really_probe_debug(struct device *dev, struct device_driver *drv)
{
	ktime_t calltime, rettime;
	int ret;

	calltime = ktime_get();
	ret = really_probe(dev, drv);
	rettime = ktime_get();
	dev_dbg(dev, "probe of %s returned %d after %lld usecs\n", dev_name(dev), ret,
		(long long)((rettime - calltime) / 1000));
	return ret;
}

// Probe preparation, without counting: "bind" uses it directly.
int __driver_probe_device(struct device_driver *drv, struct device *dev)
{
	if (dev->p->dead || !device_is_registered(dev))
		return -ENODEV;
	if (dev->driver)
		return -EBUSY;

	dev->can_match = true;
	pr_debug("bus: '%s': %s: matched device %s with driver %s\n", drv->bus->name, "__driver_probe_device",
		 dev_name(dev), drv->name);
	// TODO: runtime-PM references on suppliers and parent, with runtime PM.
	if (initcall_debug)
		return really_probe_debug(dev, drv);
	return really_probe(dev, drv);
}

// The counted probe: waiters see it in flight, deferrals are parked.
int driver_probe_device(struct device_driver *drv, struct device *dev)
{
	int trigger_count = atomic_read(&deferred_trigger_count);
	int ret;

	atomic_inc(&probe_count);
	ret = __driver_probe_device(drv, dev);
	if (ret == -EPROBE_DEFER || ret == EPROBE_DEFER) {
		driver_deferred_probe_add(dev);
		// A binding during this probe may have brought what it missed.
		if (trigger_count != atomic_read(&deferred_trigger_count) && !defer_all_probes)
			driver_deferred_probe_trigger();
	}
	atomic_dec(&probe_count);
	wake_up_all(&probe_waitqueue);
	return ret;
}

struct device_attach_data {
	struct device *dev;
	bool check_async; // this pass honours the asynchronous preference
	bool want_async;  // probe only drivers that allow asynchronous probing
	bool have_async;  // out: some matching driver allows it
};

// The bus's match, with a deferral parked and a failure noted.
int match_and_park(struct device_driver *drv, struct device *dev)
{
	int ret = driver_match_device(drv, dev);

	if (ret == -EPROBE_DEFER) {
		dev_dbg(dev, "Device match requests probe deferral\n");
		dev->can_match = true;
		driver_deferred_probe_add(dev);
	} else if (ret < 0) {
		dev_dbg(dev, "Bus failed to match device: %d\n", ret);
	}
	return ret;
}

int __device_attach_driver(struct device_driver *drv, void *_data)
{
	auto *data = (struct device_attach_data *)_data;
	struct device *dev = data->dev;
	bool async_allowed;
	int ret;

	// No match (0) tries the next driver; a deferral or failure ends the walk.
	ret = match_and_park(drv, dev);
	if (ret <= 0)
		return ret;

	async_allowed = driver_allows_async_probing(drv);
	if (async_allowed)
		data->have_async = true;
	if (data->check_async && async_allowed != data->want_async)
		return 0;

	ret = driver_probe_device(drv, dev);
	if (ret < 0)
		return ret;
	return ret == 0;
}

void __device_attach_async_helper(void *_dev, async_cookie_t cookie)
{
	auto *dev = (struct device *)_dev;
	struct device_attach_data data = {
		.dev = dev,
		.check_async = true,
		.want_async = true,
		.have_async = false,
	};

	device_lock(dev);
	if (!dev->p->dead && !dev->driver) {
		(void)bus_for_each_drv(dev->bus, nullptr, &data, __device_attach_driver);
		dev_dbg(dev, "async probe completed\n");
	}
	device_unlock(dev);
	put_device(dev);
}

int __device_attach(struct device *dev, bool allow_async)
{
	bool async = false;
	int ret = 0;

	device_lock(dev);
	if (dev->p->dead)
		goto out_unlock;
	if (dev->driver) {
		// Set by the bus before registration: bind without probing.
		if (device_is_bound(dev)) {
			ret = 1;
			goto out_unlock;
		}
		ret = device_bind_driver(dev);
		if (ret == 0) {
			ret = 1;
		} else {
			dev->driver = nullptr;
			ret = 0;
		}
	} else {
		struct device_attach_data data = {
			.dev = dev,
			.check_async = allow_async,
			.want_async = false,
			.have_async = false,
		};

		ret = bus_for_each_drv(dev->bus, nullptr, &data, __device_attach_driver);
		if (!ret && allow_async && data.have_async) {
			dev_dbg(dev, "scheduling asynchronous probe\n");
			get_device(dev);
			async = true;
		}
	}
out_unlock:
	device_unlock(dev);
	if (async)
		async_schedule_dev(__device_attach_async_helper, dev);
	return ret;
}

void __driver_attach_async_helper(void *_dev, async_cookie_t cookie)
{
	auto *dev = (struct device *)_dev;
	struct device_driver *drv;
	int ret;

	device_lock_with_parent(dev, dev->parent);
	drv = dev->p->async_driver;
	dev->p->async_driver = nullptr;
	ret = driver_probe_device(drv, dev);
	device_unlock_with_parent(dev, dev->parent);

	dev_dbg(dev, "driver %s async attach completed: %d\n", drv->name, ret);
	put_device(dev);
}

int __driver_attach(struct device *dev, void *data)
{
	auto *drv = (struct device_driver *)data;
	int ret;

	// Every device is visited, whatever the bus answered for this one.
	ret = match_and_park(drv, dev);
	if (ret <= 0)
		return 0;

	if (driver_allows_async_probing(drv)) {
		dev_dbg(dev, "probing driver %s asynchronously\n", drv->name);
		device_lock(dev);
		if (!dev->driver && !dev->p->async_driver) {
			get_device(dev);
			dev->p->async_driver = drv;
			async_schedule_dev(__driver_attach_async_helper, dev);
		}
		device_unlock(dev);
		return 0;
	}

	device_lock_with_parent(dev, dev->parent);
	(void)driver_probe_device(drv, dev);
	device_unlock_with_parent(dev, dev->parent);
	return 0;
}

void __device_release_driver(struct device *dev, struct device *parent) __must_hold(&dev->mutex)
{
	struct device_driver *drv = dev->driver;

	if (!drv)
		return;
	// TODO: hold a runtime-PM usage count across the release.
	while (device_links_busy(dev)) {
		device_unlock_with_parent(dev, parent);
		device_links_unbind_consumers(dev);
		device_lock_with_parent(dev, parent);
		// Another release won meanwhile.
		if (dev->driver != drv)
			return;
	}

	driver_sysfs_remove(dev);
	bus_notify(dev, BUS_NOTIFY_UNBIND_DRIVER);
	device_remove(dev);
	if (dev->bus && dev->bus->dma_cleanup)
		dev->bus->dma_cleanup(dev);
	device_unbind_cleanup(dev);
	device_links_driver_cleanup(dev);
	klist_remove(&dev->p->knode_driver);
	bus_notify(dev, BUS_NOTIFY_UNBOUND_DRIVER);
	kobject_uevent(&dev->kobj, KOBJ_UNBIND);
}

} // namespace

extern "C" {

bool device_is_bound(struct device *dev)
{
	return dev->p && klist_node_attached(&dev->p->knode_driver);
}

/*
 * Requested by name: a whole comma-separated element of the list given at
 * start-up, or the driver's module asked for it.
 */
bool driver_allows_async_probing(struct device_driver *drv)
{
	switch (drv->probe_type) {
	case PROBE_PREFER_ASYNCHRONOUS:
		return true;
	case PROBE_FORCE_SYNCHRONOUS:
		return false;
	default:
		if (parse_option_str(async_probe_drv_names, drv->name) != async_probe_default)
			return true;
		// TODO: the module's "async_probe" request, with module loading.
		return false;
	}
}

int device_bind_driver(struct device *dev)
{
	int ret = driver_sysfs_add(dev);

	if (!ret) {
		device_links_force_bind(dev);
		driver_bound(dev);
	} else {
		bus_notify(dev, BUS_NOTIFY_DRIVER_NOT_BOUND);
	}
	return ret;
}

int device_attach(struct device *dev)
{
	return __device_attach(dev, false);
}

int device_initial_probe(struct device *dev)
{
	return __device_attach(dev, true);
}

int driver_attach(struct device_driver *drv)
{
	return bus_for_each_dev(drv->bus, nullptr, drv, __driver_attach);
}

int device_driver_attach(struct device_driver *drv, struct device *dev)
{
	int ret;

	device_lock_with_parent(dev, dev->parent);
	ret = __driver_probe_device(drv, dev);
	device_unlock_with_parent(dev, dev->parent);

	// A probe failure travels positive inside; callers get it negative.
	if (ret > 0)
		ret = -ret;
	if (ret == -EPROBE_DEFER)
		return -EAGAIN;
	return ret;
}

void device_release_driver_internal(struct device *dev, struct device_driver *drv, struct device *parent)
{
	device_lock_with_parent(dev, parent);
	if (!drv || drv == dev->driver)
		__device_release_driver(dev, parent);
	device_unlock_with_parent(dev, parent);
}

void device_release_driver(struct device *dev)
{
	device_release_driver_internal(dev, nullptr, nullptr);
}

void device_driver_detach(struct device *dev)
{
	device_release_driver_internal(dev, nullptr, dev->parent);
}

// Last bound first.
void driver_detach(struct device_driver *drv)
{
	struct device_private *dev_prv;
	struct device *dev;

	if (driver_allows_async_probing(drv))
		async_synchronize_full();

	for (;;) {
		{
			Guard<spinlock_t> guard(&drv->p->klist_devices.k_lock);
			if (list_empty(&drv->p->klist_devices.k_list))
				break;
			dev_prv = list_last_entry(&drv->p->klist_devices.k_list, struct device_private,
						  knode_driver.n_node);
			dev = dev_prv->device;
			get_device(dev);
		}
		device_release_driver_internal(dev, drv, dev->parent);
		put_device(dev);
	}
}

void driver_deferred_probe_add(struct device *dev)
{
	if (!dev->can_match)
		return;
	Guard<mutex> guard(&deferred_probe_mutex);
	if (list_empty(&dev->p->deferred_probe)) {
		dev_dbg(dev, "Added to deferred list\n");
		list_add_tail(&dev->p->deferred_probe, &deferred_probe_pending_list);
	}
}

void driver_deferred_probe_del(struct device *dev)
{
	Guard<mutex> guard(&deferred_probe_mutex);
	if (!list_empty(&dev->p->deferred_probe)) {
		dev_dbg(dev, "Removed from deferred list\n");
		list_del_init(&dev->p->deferred_probe);
		kfree(dev->p->deferred_probe_reason);
		dev->p->deferred_probe_reason = nullptr;
	}
}

void driver_deferred_probe_trigger(void)
{
	if (!driver_deferred_probe_enable)
		return;
	{
		Guard<mutex> guard(&deferred_probe_mutex);
		atomic_inc(&deferred_trigger_count);
		list_splice_tail_init(&deferred_probe_pending_list, &deferred_probe_active_list);
	}
	queue_work(system_unbound_wq, &deferred_probe_work);
}

// The newest reason replaces the one before.
void device_set_deferred_probe_reason(const struct device *dev, struct va_format *vaf)
{
	const char *drv = dev_driver_string(dev);
	char *reason;

	if (!dev->p)
		return;
	reason = kasprintf(GFP_KERNEL, "%s: %pV", drv, vaf);
	Guard<mutex> guard(&deferred_probe_mutex);
	kfree(dev->p->deferred_probe_reason);
	dev->p->deferred_probe_reason = reason;
}

// One record per pending device: its name, a tab and its reason line.
int deferred_devs_show(struct seq_file *s, void *data)
{
	struct device_private *curr;

	Guard<mutex> guard(&deferred_probe_mutex);
	list_for_each_entry(curr, &deferred_probe_pending_list, deferred_probe)
		seq_printf(s, "%s\t%s", dev_name(curr->device),
			   curr->deferred_probe_reason ? curr->deferred_probe_reason : "\n");
	return 0;
}

int driver_deferred_probe_check_state(struct device *dev)
{
	if (!driver_deferred_probe_timeout && initcalls_done) {
		dev_warn(dev, "deferred probe timeout, ignoring dependency\n");
		return -ETIMEDOUT;
	}
	return -EPROBE_DEFER;
}

static void deferred_probe_timeout_work_func(struct work_struct *work)
{
	struct device_private *p;

	fw_devlink_drivers_done();
	driver_deferred_probe_timeout = 0;
	driver_deferred_probe_trigger();
	flush_work(&deferred_probe_work);

	Guard<mutex> guard(&deferred_probe_mutex);
	list_for_each_entry(p, &deferred_probe_pending_list, deferred_probe)
		dev_info(p->device, "deferred probe pending\n");
}
DECLARE_DELAYED_WORK(deferred_probe_timeout_work, deferred_probe_timeout_work_func);

// Every driver registration gives the providers the full time again.
void deferred_probe_extend_timeout(void)
{
	if (cancel_delayed_work(&deferred_probe_timeout_work)) {
		schedule_delayed_work(&deferred_probe_timeout_work,
				      (unsigned long)driver_deferred_probe_timeout * HZ);
		pr_debug("Extended deferred probe timeout by %d secs\n", driver_deferred_probe_timeout);
	}
}

int deferred_probe_initcall(void)
{
	// TODO: the debugfs file "devices_deferred" (deferred_devs_show), with debugfs.
	driver_deferred_probe_enable = true;
	driver_deferred_probe_trigger();
	flush_work(&deferred_probe_work);
	initcalls_done = true;

	// With a time-out of 0 this pass gives up missing dependencies.
	driver_deferred_probe_trigger();
	flush_work(&deferred_probe_work);

	if (driver_deferred_probe_timeout > 0)
		schedule_delayed_work(&deferred_probe_timeout_work, (unsigned long)driver_deferred_probe_timeout * HZ);
	return 0;
}
late_initcall(deferred_probe_initcall);

int driver_probe_done(void)
{
	int local_probe_count = atomic_read(&probe_count);

	pr_debug("%s: probe_count = %d\n", "driver_probe_done", local_probe_count);
	return local_probe_count ? -EBUSY : 0;
}

void wait_for_device_probe(void)
{
	flush_work(&deferred_probe_work);
	wait_event(probe_waitqueue, atomic_read(&probe_count) == 0);
	async_synchronize_full();
}

void device_block_probing(void)
{
	defer_all_probes = true;
	wait_for_device_probe();
}

void device_unblock_probing(void)
{
	defer_all_probes = false;
	driver_deferred_probe_trigger();
}

} // extern "C"
