/*
 * The platform bus: devices that no physical bus discovers, their drivers,
 * matching, probing and the resource and interrupt lookups of their drivers.
 */
#include "base.h"
#include <telvo/platform_device.h>
#include <telvo/of.h>
#include <telvo/of_device.h>
#include <telvo/of_irq.h>
#include <telvo/irq.h>
#include <telvo/irqdomain.h>
#include <telvo/interrupt.h>
#include <telvo/idr.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/clk.h>
#include <telvo/pm.h>
#include <telvo/mm.h>
#include <telvo/dma-map-ops.h>
#include <telvo/iommu.h>
#include <telvo/property.h>

extern "C" {
struct device platform_bus = {};
}

namespace {

DEFINE_IDA(platform_devid_ida);

// An allocated device and its name in one block.
struct platform_object {
	struct platform_device pdev;
	char name[];
};

constexpr u64 DMA_BIT_MASK_32 = 0xffffffffULL;

void setup_pdev_dma_masks(struct platform_device *pdev)
{
	pdev->dev.dma_parms = &pdev->dma_parms;
	if (!pdev->dev.coherent_dma_mask)
		pdev->dev.coherent_dma_mask = DMA_BIT_MASK_32;
	if (!pdev->dev.dma_mask) {
		pdev->platform_dma_mask = DMA_BIT_MASK_32;
		pdev->dev.dma_mask = &pdev->platform_dma_mask;
	}
}

void platform_device_release(struct device *dev)
{
	struct platform_object *pa = container_of(dev, struct platform_object, pdev.dev);

	kfree(pa->pdev.dev.platform_data);
	kfree(pa->pdev.mfd_cell);
	kfree(pa->pdev.resource);
	kfree(pa->pdev.driver_override);
	kfree(pa);
}

// The parent a resource of this type is claimed under; interrupts are never claimed.
struct resource *platform_resource_parent(const struct resource *r)
{
	if (r->parent)
		return r->parent;
	switch (resource_type(r)) {
	case IORESOURCE_MEM:
		return &iomem_resource;
	case IORESOURCE_IO:
		return &ioport_resource;
	default:
		return nullptr;
	}
}

/*
 * Resources named after the device borrow its name, which a later add with
 * a new id replaces and frees: they take the new name then instead.
 */
void platform_forget_resource_names(struct platform_device *pdev)
{
	const char *name = dev_name(&pdev->dev);

	for (u32 i = 0; i < pdev->num_resources; i++)
		if (name && pdev->resource[i].name == name)
			pdev->resource[i].name = nullptr;
}

void platform_give_back_id(struct platform_device *pdev)
{
	if (pdev->id_auto) {
		ida_free(&platform_devid_ida, (unsigned int)pdev->id);
		pdev->id_auto = false;
		pdev->id = PLATFORM_DEVID_AUTO;
	}
}

int platform_probe_fail(struct platform_device *pdev)
{
	return -ENXIO;
}

const struct platform_device_id *platform_match_id(const struct platform_device_id *id,
						   struct platform_device *pdev)
{
	for (; id->name[0]; id++) {
		if (strcmp(pdev->name, id->name) == 0) {
			pdev->id_entry = id;
			return id;
		}
	}
	return nullptr;
}

int platform_match(struct device *dev, struct device_driver *drv)
{
	struct platform_device *pdev = to_platform_device(dev);
	struct platform_driver *pdrv = to_platform_driver(drv);

	// An override binds only the driver it names.
	if (pdev->driver_override)
		return !strcmp(pdev->driver_override, drv->name);
	if (of_driver_match_device(dev, drv))
		return 1;
	// A driver with an id table is never matched by its own name.
	if (pdrv->id_table)
		return platform_match_id(pdrv->id_table, pdev) != nullptr;
	return strcmp(pdev->name, drv->name) == 0;
}

int platform_uevent(const struct device *dev, struct kobj_uevent_env *env)
{
	const struct platform_device *pdev = to_platform_device(dev);
	int rc = of_device_uevent_modalias(dev, env);

	if (rc != -ENODEV)
		return rc;
	add_uevent_var(env, "MODALIAS=%s%s", "platform:", pdev->name);
	return 0;
}

int platform_probe(struct device *_dev)
{
	struct platform_driver *drv = to_platform_driver(_dev->driver);
	struct platform_device *dev = to_platform_device(_dev);
	int ret;

	// A one-shot driver whose probe is gone touches nothing.
	if (drv->probe == platform_probe_fail)
		return -ENXIO;

	ret = of_clk_set_defaults(_dev->of_node, false);
	if (ret < 0)
		return ret;

	ret = dev_pm_domain_attach(_dev, true);
	if (ret)
		goto out;

	if (drv->probe) {
		ret = drv->probe(dev);
		if (ret)
			dev_pm_domain_detach(_dev, true);
	}

out:
	if (drv->prevent_deferred_probe && ret == -EPROBE_DEFER) {
		dev_warn(_dev, "probe deferral not supported\n");
		ret = -ENXIO;
	}
	return ret;
}

void platform_remove(struct device *_dev)
{
	struct platform_driver *drv = to_platform_driver(_dev->driver);
	struct platform_device *dev = to_platform_device(_dev);

	if (drv->remove_new) {
		drv->remove_new(dev);
	} else if (drv->remove) {
		if (drv->remove(dev))
			dev_warn(_dev, "remove callback returned a non-zero value. This will be ignored.\n");
	}
	dev_pm_domain_detach(_dev, true);
}

void platform_shutdown(struct device *_dev)
{
	struct platform_device *dev = to_platform_device(_dev);

	if (!_dev->driver)
		return;
	struct platform_driver *drv = to_platform_driver(_dev->driver);
	if (drv->shutdown)
		drv->shutdown(dev);
}

int platform_dma_configure(struct device *dev)
{
	return bus_dma_configure_from_node(dev, to_platform_driver(dev->driver)->driver_managed_dma);
}

void platform_dma_cleanup(struct device *dev)
{
	bus_dma_cleanup_default_domain(dev, to_platform_driver(dev->driver)->driver_managed_dma);
}

// System sleep: the driver's own operation, else its legacy routine.
int platform_pm_legacy_suspend(struct device *dev, int event)
{
	struct platform_driver *pdrv = to_platform_driver(dev->driver);
	pm_message_t mesg = { event };

	return pdrv->suspend ? pdrv->suspend(to_platform_device(dev), mesg) : 0;
}

int platform_pm_legacy_resume(struct device *dev)
{
	struct platform_driver *pdrv = to_platform_driver(dev->driver);

	return pdrv->resume ? pdrv->resume(to_platform_device(dev)) : 0;
}

template <int (*const dev_pm_ops::*Op)(struct device *), int Event>
int platform_pm_forward(struct device *dev)
{
	struct device_driver *drv = dev->driver;

	if (!drv)
		return 0;
	if (drv->pm)
		return drv->pm->*Op ? (drv->pm->*Op)(dev) : 0;
	return Event >= 0 ? platform_pm_legacy_suspend(dev, Event) : platform_pm_legacy_resume(dev);
}

const struct dev_pm_ops platform_dev_pm_ops = {
	.suspend = platform_pm_forward<&dev_pm_ops::suspend, PM_EVENT_SUSPEND>,
	.resume = platform_pm_forward<&dev_pm_ops::resume, -1>,
	.freeze = platform_pm_forward<&dev_pm_ops::freeze, PM_EVENT_FREEZE>,
	.thaw = platform_pm_forward<&dev_pm_ops::thaw, -1>,
	.poweroff = platform_pm_forward<&dev_pm_ops::poweroff, PM_EVENT_HIBERNATE>,
	.restore = platform_pm_forward<&dev_pm_ops::restore, -1>,
	.runtime_suspend = pm_generic_runtime_suspend,
	.runtime_resume = pm_generic_runtime_resume,
};

ssize_t modalias_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct platform_device *pdev = to_platform_device(dev);
	int len = of_device_modalias(dev, buf, PAGE_SIZE);

	if (len != -ENODEV)
		return len;
	return sysfs_emit(buf, "platform:%s\n", pdev->name);
}
DEVICE_ATTR_RO(modalias);

ssize_t numa_node_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return sysfs_emit(buf, "%d\n", -1);
}
DEVICE_ATTR_RO(numa_node);

ssize_t driver_override_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return driver_override_show_text(dev, &to_platform_device(dev)->driver_override, buf);
}

ssize_t driver_override_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count)
{
	return driver_override_write(dev, &to_platform_device(dev)->driver_override, buf, count);
}
DEVICE_ATTR_RW(driver_override);

struct attribute *platform_dev_attrs[] = {
	&dev_attr_modalias.attr,
	&dev_attr_numa_node.attr,
	&dev_attr_driver_override.attr,
	nullptr,
};

// There is no NUMA here: a device's node is always "none", so the file is hidden.
umode_t platform_dev_attrs_visible(struct kobject *kobj, struct attribute *a, int n)
{
	if (a == &dev_attr_numa_node.attr)
		return 0;
	return a->mode;
}

const struct attribute_group platform_dev_group = {
	.name = nullptr,
	.is_visible = platform_dev_attrs_visible,
	.is_bin_visible = nullptr,
	.attrs = platform_dev_attrs,
	.bin_attrs = nullptr,
};

const struct attribute_group *platform_dev_groups[] = { &platform_dev_group, nullptr };

int platform_match_drv(struct device *dev, const void *data)
{
	return platform_match(dev, const_cast<struct device_driver *>((const struct device_driver *)data));
}

} // namespace

extern "C" {

struct bus_type platform_bus_type = {
	.name = "platform",
	.dev_name = nullptr,
	.bus_groups = nullptr,
	.dev_groups = platform_dev_groups,
	.drv_groups = nullptr,
	.match = platform_match,
	.uevent = platform_uevent,
	.probe = platform_probe,
	.sync_state = nullptr,
	.remove = platform_remove,
	.shutdown = platform_shutdown,
	.online = nullptr,
	.offline = nullptr,
	.suspend = nullptr,
	.resume = nullptr,
	.dma_configure = platform_dma_configure,
	.dma_cleanup = platform_dma_cleanup,
	.pm = &platform_dev_pm_ops,
	.dev_root = nullptr,
	.p = nullptr,
};

/*
 * DMA set-up before probe, shared by the buses whose devices come from the
 * tree: the node's DMA configuration, then the IOMMU default domain unless
 * the driver manages DMA itself.
 */
int bus_dma_configure_from_node(struct device *dev, bool driver_managed_dma)
{
	int ret = 0;

	if (dev->of_node) {
		ret = of_dma_configure(dev, dev->of_node, true);
		if (ret)
			return ret;
	}
	if (!driver_managed_dma) {
		ret = iommu_device_use_default_domain(dev);
		if (ret)
			arch_teardown_dma_ops(dev);
	}
	return ret;
}

void bus_dma_cleanup_default_domain(struct device *dev, bool driver_managed_dma)
{
	if (!driver_managed_dma)
		iommu_device_unuse_default_domain(dev);
}

// The "driver_override" file of a bus's devices, over the string the device record keeps.
ssize_t driver_override_show_text(struct device *dev, const char *const *override, char *buf)
{
	ssize_t len;

	device_lock(dev);
	len = sysfs_emit(buf, "%s\n", *override);
	device_unlock(dev);
	return len;
}

ssize_t driver_override_write(struct device *dev, const char **override, const char *buf, size_t count)
{
	int ret = driver_set_override(dev, override, buf, count);

	return ret ? ret : (ssize_t)count;
}

struct platform_device *platform_device_alloc(const char *name, int id)
{
	size_t len = strlen(name);
	auto *pa = (struct platform_object *)kzalloc(sizeof(struct platform_object) + len + 1, GFP_KERNEL);

	if (!pa)
		return nullptr;
	memcpy(pa->name, name, len + 1);
	pa->pdev.name = pa->name;
	pa->pdev.id = id;
	device_initialize(&pa->pdev.dev);
	pa->pdev.dev.release = platform_device_release;
	setup_pdev_dma_masks(&pa->pdev);
	return &pa->pdev;
}

int platform_device_add_resources(struct platform_device *pdev, const struct resource *res, unsigned int num)
{
	struct resource *r = nullptr;

	if (res) {
		r = (struct resource *)kmemdup(res, sizeof(struct resource) * num, GFP_KERNEL);
		if (!r)
			return -ENOMEM;
	}
	kfree(pdev->resource);
	pdev->resource = r;
	pdev->num_resources = num;
	return 0;
}

int platform_device_add_data(struct platform_device *pdev, const void *data, size_t size)
{
	void *d = nullptr;

	if (data) {
		d = kmemdup(data, size, GFP_KERNEL);
		if (!d)
			return -ENOMEM;
	}
	kfree(pdev->dev.platform_data);
	pdev->dev.platform_data = d;
	return 0;
}

int platform_device_add(struct platform_device *pdev)
{
	struct device *dev;
	u32 i = 0;
	int ret;

	if (!pdev)
		return -EINVAL;
	dev = &pdev->dev;

	if (!dev->parent)
		dev->parent = &platform_bus;
	dev->bus = &platform_bus_type;

	switch (pdev->id) {
	default:
		ret = dev_set_name(dev, "%s.%d", pdev->name, pdev->id);
		break;
	case PLATFORM_DEVID_NONE:
		ret = dev_set_name(dev, "%s", pdev->name);
		break;
	case PLATFORM_DEVID_AUTO:
		ret = ida_alloc(&platform_devid_ida, GFP_KERNEL);
		if (ret < 0)
			return ret;
		pdev->id = ret;
		pdev->id_auto = true;
		ret = dev_set_name(dev, "%s.%d.auto", pdev->name, pdev->id);
		break;
	}
	if (ret < 0)
		goto failed;

	for (i = 0; i < pdev->num_resources; i++) {
		struct resource *p, *r = &pdev->resource[i];

		if (!r->name)
			r->name = dev_name(dev);
		p = platform_resource_parent(r);
		if (!p)
			continue;
		ret = insert_resource(p, r);
		if (ret) {
			dev_err(dev, "failed to claim resource %d: %pR\n", i, r);
			goto failed;
		}
	}

	pr_debug("Registering platform device '%s'. Parent at %s\n", dev_name(dev), dev_name(dev->parent));

	ret = device_add(dev);
	if (ret == 0)
		return ret;

failed:
	platform_give_back_id(pdev);
	while (i--) {
		struct resource *r = &pdev->resource[i];

		if (r->parent)
			release_resource(r);
	}
	platform_forget_resource_names(pdev);
	return ret;
}

int platform_device_register(struct platform_device *pdev)
{
	device_initialize(&pdev->dev);
	setup_pdev_dma_masks(pdev);
	return platform_device_add(pdev);
}

struct platform_device *platform_device_register_full(const struct platform_device_info *pdevinfo)
{
	struct platform_device *pdev;
	int ret;

	pdev = platform_device_alloc(pdevinfo->name, pdevinfo->id);
	if (!pdev)
		return (struct platform_device *)ERR_PTR(-ENOMEM);

	pdev->dev.parent = pdevinfo->parent;
	pdev->dev.fwnode = pdevinfo->fwnode;
	pdev->dev.of_node = to_of_node(pdevinfo->fwnode);
	pdev->dev.of_node_reused = pdevinfo->of_node_reused;

	if (pdevinfo->dma_mask) {
		pdev->platform_dma_mask = pdevinfo->dma_mask;
		pdev->dev.dma_mask = &pdev->platform_dma_mask;
		pdev->dev.coherent_dma_mask = pdevinfo->dma_mask;
	}

	ret = platform_device_add_resources(pdev, pdevinfo->res, pdevinfo->num_res);
	if (ret)
		goto err;
	ret = platform_device_add_data(pdev, pdevinfo->data, pdevinfo->size_data);
	if (ret)
		goto err;
	if (pdevinfo->properties) {
		ret = device_create_managed_software_node(&pdev->dev, pdevinfo->properties, nullptr);
		if (ret)
			goto err;
	}
	ret = platform_device_add(pdev);
	if (ret)
		goto err;
	return pdev;

err:
	platform_device_put(pdev);
	return (struct platform_device *)ERR_PTR(ret);
}

int platform_add_devices(struct platform_device **devs, int num)
{
	int i, ret = 0;

	for (i = 0; i < num; i++) {
		ret = platform_device_register(devs[i]);
		if (ret) {
			while (--i >= 0)
				platform_device_unregister(devs[i]);
			break;
		}
	}
	return ret;
}

void platform_device_del(struct platform_device *pdev)
{
	if (IS_ERR_OR_NULL(pdev))
		return;
	device_del(&pdev->dev);
	platform_give_back_id(pdev);
	for (u32 i = 0; i < pdev->num_resources; i++) {
		struct resource *r = &pdev->resource[i];

		if (r->parent)
			release_resource(r);
	}
	platform_forget_resource_names(pdev);
}

void platform_device_put(struct platform_device *pdev)
{
	if (!IS_ERR_OR_NULL(pdev))
		put_device(&pdev->dev);
}

void platform_device_unregister(struct platform_device *pdev)
{
	if (IS_ERR_OR_NULL(pdev))
		return;
	platform_device_del(pdev);
	platform_device_put(pdev);
}

int __platform_driver_register(struct platform_driver *drv, struct module *owner)
{
	drv->driver.owner = owner;
	drv->driver.bus = &platform_bus_type;
	return driver_register(&drv->driver);
}

void platform_driver_unregister(struct platform_driver *drv)
{
	driver_unregister(&drv->driver);
}

int __platform_register_drivers(struct platform_driver *const *drivers, unsigned int count, struct module *owner)
{
	unsigned int i;
	int err;

	for (i = 0; i < count; i++) {
		pr_debug("registering platform driver %ps\n", drivers[i]);
		err = __platform_driver_register(drivers[i], owner);
		if (err < 0) {
			pr_err("failed to register platform driver %ps: %d\n", drivers[i], err);
			while (i--) {
				pr_debug("unregistering platform driver %ps\n", drivers[i]);
				platform_driver_unregister(drivers[i]);
			}
			return err;
		}
	}
	return 0;
}

void platform_unregister_drivers(struct platform_driver *const *drivers, unsigned int count)
{
	while (count--) {
		pr_debug("unregistering platform driver %ps\n", drivers[count]);
		platform_driver_unregister(drivers[count]);
	}
}

int __platform_driver_probe(struct platform_driver *drv, int (*probe)(struct platform_device *),
			    struct module *module)
{
	int retval;

	if (drv->driver.probe_type == PROBE_PREFER_ASYNCHRONOUS) {
		pr_err("%s: drivers registered with %s can not be probed asynchronously\n", drv->driver.name,
		       "__platform_driver_probe");
		return -EINVAL;
	}

	// Bind during registration only; the probe routine goes away afterwards.
	drv->driver.probe_type = PROBE_FORCE_SYNCHRONOUS;
	drv->prevent_deferred_probe = true;
	drv->driver.suppress_bind_attrs = true;
	drv->probe = probe;
	retval = __platform_driver_register(drv, module);
	if (retval)
		return retval;

	{
		// A device added meanwhile probes with the real routine or sees this one.
		Guard<spinlock_t> guard(&drv->driver.bus->p->klist_drivers.k_lock);
		drv->probe = platform_probe_fail;
	}
	if (!driver_for_each_device(&drv->driver, nullptr, nullptr, [](struct device *, void *) { return 1; }))
		retval = -ENODEV;

	if (retval == -ENODEV)
		platform_driver_unregister(drv);
	return retval;
}

struct platform_device *__platform_create_bundle(struct platform_driver *driver,
						 int (*probe)(struct platform_device *), struct resource *res,
						 unsigned int n_res, const void *data, size_t size,
						 struct module *module)
{
	struct platform_device *pdev;
	int error;

	pdev = platform_device_alloc(driver->driver.name, PLATFORM_DEVID_NONE);
	if (!pdev) {
		error = -ENOMEM;
		goto err_out;
	}
	error = platform_device_add_resources(pdev, res, n_res);
	if (error)
		goto err_pdev_put;
	error = platform_device_add_data(pdev, data, size);
	if (error)
		goto err_pdev_put;
	error = platform_device_add(pdev);
	if (error)
		goto err_pdev_put;
	error = __platform_driver_probe(driver, probe, module);
	if (error)
		goto err_pdev_del;
	return pdev;

err_pdev_del:
	platform_device_del(pdev);
err_pdev_put:
	platform_device_put(pdev);
err_out:
	return (struct platform_device *)ERR_PTR(error);
}

struct device *platform_find_device_by_driver(struct device *start, const struct device_driver *drv)
{
	return bus_find_device(&platform_bus_type, start, drv, platform_match_drv);
}

// Registers the platform root device and the bus (driver_init).
int __init platform_bus_init(void)
{
	int error;

	early_platform_cleanup();

	platform_bus.init_name = "platform";
	error = device_register(&platform_bus);
	if (error) {
		put_device(&platform_bus);
		return error;
	}
	error = bus_register(&platform_bus_type);
	if (error)
		device_unregister(&platform_bus);
	return error;
}

void __weak early_platform_cleanup(void) {}

/* Resource and interrupt lookup. */

struct resource *platform_get_resource(struct platform_device *dev, unsigned int type, unsigned int num)
{
	for (u32 i = 0; i < dev->num_resources; i++) {
		struct resource *r = &dev->resource[i];

		if (type == resource_type(r) && num-- == 0)
			return r;
	}
	return nullptr;
}

struct resource *platform_get_mem_or_io(struct platform_device *dev, unsigned int num)
{
	for (u32 i = 0; i < dev->num_resources; i++) {
		struct resource *r = &dev->resource[i];

		if ((resource_type(r) & (IORESOURCE_MEM | IORESOURCE_IO)) && num-- == 0)
			return r;
	}
	return nullptr;
}

struct resource *platform_get_resource_byname(struct platform_device *dev, unsigned int type, const char *name)
{
	for (u32 i = 0; i < dev->num_resources; i++) {
		struct resource *r = &dev->resource[i];

		if (unlikely(!r->name))
			continue;
		if (type == resource_type(r) && !strcmp(r->name, name))
			return r;
	}
	return nullptr;
}

void __iomem *devm_platform_get_and_ioremap_resource(struct platform_device *pdev, unsigned int index,
						     struct resource **res)
{
	struct resource *r = platform_get_resource(pdev, IORESOURCE_MEM, index);

	if (res)
		*res = r;
	return devm_ioremap_resource(&pdev->dev, r);
}

void __iomem *devm_platform_ioremap_resource(struct platform_device *pdev, unsigned int index)
{
	return devm_platform_get_and_ioremap_resource(pdev, index, nullptr);
}

void __iomem *devm_platform_ioremap_resource_byname(struct platform_device *pdev, const char *name)
{
	struct resource *res = platform_get_resource_byname(pdev, IORESOURCE_MEM, name);

	return devm_ioremap_resource(&pdev->dev, res);
}

int platform_get_irq_optional(struct platform_device *dev, unsigned int num)
{
	struct resource *r;
	int ret;

	if (dev->dev.of_node) {
		ret = of_irq_get(dev->dev.of_node, (int)num);
		if (ret > 0 || ret == -EPROBE_DEFER)
			goto out;
	}

	r = platform_get_resource(dev, IORESOURCE_IRQ, num);
	if (!r) {
		ret = -ENXIO;
		goto out;
	}
	// Trigger bits on the resource set the interrupt's trigger type.
	if (r->flags & IORESOURCE_BITS) {
		struct irq_data *irqd = irq_get_irq_data((unsigned int)r->start);

		if (!irqd) {
			ret = -ENXIO;
			goto out;
		}
		irqd_set_trigger_type(irqd, r->flags & IORESOURCE_BITS & 0xf);
	}
	ret = (int)r->start;
out:
	if (WARN(!ret, "0 is an invalid IRQ number\n"))
		return -EINVAL;
	return ret;
}

int platform_get_irq(struct platform_device *dev, unsigned int num)
{
	int ret = platform_get_irq_optional(dev, num);

	if (ret < 0)
		return dev_err_probe(&dev->dev, ret, "IRQ index %u not found\n", num);
	return ret;
}

int platform_irq_count(struct platform_device *dev)
{
	int ret;
	unsigned int nr = 0;

	while ((ret = platform_get_irq_optional(dev, nr)) >= 0)
		nr++;
	if (ret == -EPROBE_DEFER)
		return ret;
	return (int)nr;
}

static int __platform_get_irq_byname(struct platform_device *dev, const char *name)
{
	struct resource *r;
	int ret;

	if (dev->dev.of_node) {
		ret = of_irq_get_byname(dev->dev.of_node, name);
		if (ret > 0 || ret == -EPROBE_DEFER)
			return ret;
	}
	r = platform_get_resource_byname(dev, IORESOURCE_IRQ, name);
	if (!r)
		return -ENXIO;
	if (WARN(!r->start, "0 is an invalid IRQ number\n"))
		return -EINVAL;
	return (int)r->start;
}

int platform_get_irq_byname_optional(struct platform_device *dev, const char *name)
{
	return __platform_get_irq_byname(dev, name);
}

int platform_get_irq_byname(struct platform_device *dev, const char *name)
{
	int ret = __platform_get_irq_byname(dev, name);

	if (ret < 0)
		return dev_err_probe(&dev->dev, ret, "IRQ %s not found\n", name);
	return ret;
}

} // extern "C"

namespace {

struct irq_affinity_devres {
	unsigned int count;
	unsigned int irq[];
};

void devm_platform_get_irqs_affinity_release(void *data)
{
	auto *ptr = (struct irq_affinity_devres *)data;

	for (unsigned int i = 0; i < ptr->count; i++)
		irq_dispose_mapping(ptr->irq[i]);
	kfree(ptr);
}

} // namespace

/*
 * A managed set of the device's interrupts.
 * TODO: spreading the vectors over the CPUs (the interrupt core's affinity
 * masks); until it exists every vector the description allows keeps the
 * interrupt's default affinity.
 */
extern "C" int devm_platform_get_irqs_affinity(struct platform_device *dev, struct irq_affinity *affd,
					       unsigned int minvec, unsigned int maxvec, int **irqs)
{
	struct irq_affinity_devres *ptr;
	int nvec, ret;

	if (!affd)
		return -EPERM;
	if (maxvec < minvec)
		return -ERANGE;

	nvec = platform_irq_count(dev);
	if (nvec < 0)
		return nvec;
	if ((unsigned int)nvec < minvec)
		return -ENOSPC;
	if ((unsigned int)nvec > maxvec)
		nvec = (int)maxvec;

	ptr = (struct irq_affinity_devres *)kzalloc(sizeof(*ptr) + sizeof(unsigned int) * (size_t)nvec, GFP_KERNEL);
	if (!ptr)
		return -ENOMEM;
	ptr->count = (unsigned int)nvec;
	for (int i = 0; i < nvec; i++) {
		int irq = platform_get_irq(dev, (unsigned int)i);

		if (irq < 0) {
			kfree(ptr);
			return irq;
		}
		ptr->irq[i] = (unsigned int)irq;
	}
	ret = devm_add_action(&dev->dev, devm_platform_get_irqs_affinity_release, ptr);
	if (ret) {
		kfree(ptr);
		return ret;
	}
	*irqs = (int *)ptr->irq;
	return nvec;
}

/*
 * TODO: stand-ins for the parts of the device core that are not built yet
 * (child walks, software nodes, supplier links, the IOMMU core). They are
 * weak so that the real code takes their place as it lands.
 */
namespace {

int device_walk_children(struct device *parent, void *data, int (*fn)(struct device *dev, void *data),
			 struct klist_node *(*step)(struct klist_iter *i))
{
	struct klist_iter i;
	struct klist_node *n;
	int error = 0;

	if (!parent || !parent->p)
		return 0;
	klist_iter_init(&parent->p->klist_children, &i);
	while (!error && (n = step(&i)))
		error = fn(to_device_private_parent(n)->device, data);
	klist_iter_exit(&i);
	return error;
}

} // namespace

extern "C" {

__weak int device_match_of_node(struct device *dev, const void *np)
{
	return dev->of_node == np;
}

__weak int device_for_each_child(struct device *parent, void *data, int (*fn)(struct device *dev, void *data))
{
	return device_walk_children(parent, data, fn, klist_next);
}

__weak int device_for_each_child_reverse(struct device *parent, void *data,
					 int (*fn)(struct device *dev, void *data))
{
	return device_walk_children(parent, data, fn, klist_prev);
}

__weak int device_create_managed_software_node(struct device *dev, const struct property_entry *properties,
					       const struct software_node *parent)
{
	return -ENODEV;
}

// Records the link once; nothing acts on the links yet.
__weak int fwnode_link_add(struct fwnode_handle *con, struct fwnode_handle *sup)
{
	static DEFINE_MUTEX(fwnode_link_lock);
	struct fwnode_link *link;

	Guard<mutex> guard(&fwnode_link_lock);
	list_for_each_entry(link, &sup->consumers, s_hook)
		if (link->consumer == con)
			return 0;
	link = (struct fwnode_link *)kzalloc(sizeof(*link), GFP_KERNEL);
	if (!link)
		return -ENOMEM;
	link->supplier = sup;
	INIT_LIST_HEAD(&link->s_hook);
	link->consumer = con;
	INIT_LIST_HEAD(&link->c_hook);
	list_add(&link->s_hook, &sup->consumers);
	list_add(&link->c_hook, &con->suppliers);
	return 0;
}

__weak bool fw_devlink_is_strict(void)
{
	return fw_devlink_strict && fw_devlink_flags != 0x180 && fw_devlink_flags != 0;
}

__weak void device_links_supplier_sync_state_pause(void) {}
__weak void device_links_supplier_sync_state_resume(void) {}

__weak int iommu_device_use_default_domain(struct device *dev)
{
	return 0;
}

__weak void iommu_device_unuse_default_domain(struct device *dev) {}

__weak void arch_teardown_dma_ops(struct device *dev) {}

} // extern "C"
