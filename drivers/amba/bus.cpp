/*
 * The AMBA bus: PrimeCell and CoreSight components, identified by the id
 * registers at the end of their window and matched on the masked
 * peripheral id.
 */
#include <telvo/amba/bus.h>
#include <telvo/clk.h>
#include <telvo/of.h>
#include <telvo/of_device.h>
#include <telvo/of_irq.h>
#include <telvo/pm_runtime.h>
#include <telvo/init.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/sysfs.h>
#include <telvo/bug.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <asm/io.h>

namespace {

// CoreSight registers, from the start of the window's last 4 KiB.
constexpr unsigned long UCI_REG_DEVTYPE_OFFSET = 0xfcc;
constexpr unsigned long UCI_REG_DEVARCH_OFFSET = 0xfbc;

ssize_t id_show(struct device *_dev, struct device_attribute *attr, char *buf)
{
	return sysfs_emit(buf, "%08x\n", to_amba_device(_dev)->periphid);
}
DEVICE_ATTR_RO(id);

ssize_t resource_show(struct device *_dev, struct device_attribute *attr, char *buf)
{
	struct amba_device *dev = to_amba_device(_dev);

	return sysfs_emit(buf, "\t%016llx\t%016llx\t%016lx\n", (unsigned long long)dev->res.start,
			  (unsigned long long)dev->res.end, dev->res.flags);
}
DEVICE_ATTR_RO(resource);

ssize_t driver_override_show(struct device *_dev, struct device_attribute *attr, char *buf)
{
	return driver_override_show_text(_dev, &to_amba_device(_dev)->driver_override, buf);
}

ssize_t driver_override_store(struct device *_dev, struct device_attribute *attr, const char *buf, size_t count)
{
	return driver_override_write(_dev, &to_amba_device(_dev)->driver_override, buf, count);
}
DEVICE_ATTR_RW(driver_override);

struct attribute *amba_dev_attrs[] = {
	&dev_attr_id.attr,
	&dev_attr_resource.attr,
	&dev_attr_driver_override.attr,
	nullptr,
};
ATTRIBUTE_GROUPS(amba_dev);

int amba_get_enable_pclk(struct amba_device *pcdev)
{
	int ret;

	pcdev->pclk = clk_get(&pcdev->dev, "apb_pclk");
	if (IS_ERR(pcdev->pclk))
		return (int)PTR_ERR(pcdev->pclk);
	ret = clk_prepare_enable(pcdev->pclk);
	if (ret)
		clk_put(pcdev->pclk);
	return ret;
}

void amba_put_disable_pclk(struct amba_device *pcdev)
{
	clk_disable_unprepare(pcdev->pclk);
	clk_put(pcdev->pclk);
}

/*
 * Reads the ids with the component powered, clocked and out of reset.
 * TODO: the shared reset lines of the node, once reset controllers exist;
 * until then the optional array is empty and nothing is deasserted.
 */
int amba_read_periphid(struct amba_device *dev)
{
	u32 words[4], pid, cid;
	void __iomem *tmp;
	resource_size_t size;
	int ret;

	ret = dev_pm_domain_attach(&dev->dev, true);
	if (ret) {
		dev_dbg(&dev->dev, "can't get PM domain: %d\n", ret);
		return ret;
	}

	ret = amba_get_enable_pclk(dev);
	if (ret) {
		dev_dbg(&dev->dev, "can't get pclk: %d\n", ret);
		goto err_pm;
	}

	size = resource_size(&dev->res);
	tmp = ioremap(dev->res.start, size);
	if (!tmp) {
		ret = -ENOMEM;
		goto err_clk;
	}

	// Only the low byte of each register counts.
	for (int i = 0; i < 4; i++)
		words[i] = readl((u8 __iomem *)tmp + size - 0x20 + 4 * i);
	pid = amba_id_from_words(words);
	for (int i = 0; i < 4; i++)
		words[i] = readl((u8 __iomem *)tmp + size - 0x10 + 4 * i);
	cid = amba_id_from_words(words);

	if (cid == CORESIGHT_CID) {
		u8 __iomem *csbase = (u8 __iomem *)tmp + size - 4096;

		dev->uci.devarch = readl(csbase + UCI_REG_DEVARCH_OFFSET);
		dev->uci.devtype = readl(csbase + UCI_REG_DEVTYPE_OFFSET) & 0xff;
	}
	if (cid == AMBA_CID || cid == CORESIGHT_CID) {
		dev->periphid = pid;
		dev->cid = cid;
	}
	if (!dev->periphid)
		ret = -ENODEV;

	iounmap(tmp);
err_clk:
	amba_put_disable_pclk(dev);
err_pm:
	dev_pm_domain_detach(&dev->dev, true);
	return ret;
}

bool amba_cs_uci_id_match(const struct amba_id *table, struct amba_device *dev)
{
	auto *uci = (const struct amba_cs_uci_id *)table->data;

	// Without CoreSight data the masked peripheral id alone decides.
	if (!uci || uci->devarch_mask == 0)
		return true;
	return uci->devtype == dev->uci.devtype && (dev->uci.devarch & uci->devarch_mask) == uci->devarch;
}

int amba_match(struct device *dev, struct device_driver *drv)
{
	struct amba_device *pcdev = to_amba_device(dev);
	struct amba_driver *pcdrv = to_amba_driver(drv);

	{
		Guard<mutex> guard(&pcdev->periphid_lock);

		// Identify late: the component's clock, domain or resets may come later.
		if (!pcdev->periphid) {
			if (amba_read_periphid(pcdev))
				return -EPROBE_DEFER;
			dev->kobj.uevent_suppress = 0;
			kobject_uevent(&dev->kobj, KOBJ_ADD);
		}
	}

	if (pcdev->driver_override)
		return !strcmp(pcdev->driver_override, drv->name);
	return amba_lookup(pcdrv->id_table, pcdev) != nullptr;
}

int amba_uevent(const struct device *dev, struct kobj_uevent_env *env)
{
	const struct amba_device *pcdev = to_amba_device(dev);
	int retval = add_uevent_var(env, "AMBA_ID=%08x", pcdev->periphid);

	if (retval)
		return retval;
	return add_uevent_var(env, "MODALIAS=amba:d%08X", pcdev->periphid);
}

int of_amba_device_decode_irq(struct amba_device *dev)
{
	struct device_node *node = dev->dev.of_node;

	if (!node)
		return 0;
	for (int i = 0; i < AMBA_NR_IRQS; i++) {
		int irq = of_irq_get(node, i);

		if (irq < 0) {
			if (irq == -EPROBE_DEFER)
				return irq;
			irq = 0;
		}
		dev->irq[i] = (unsigned int)irq;
	}
	return 0;
}

int amba_probe(struct device *dev)
{
	struct amba_device *pcdev = to_amba_device(dev);
	struct amba_driver *pcdrv = to_amba_driver(dev->driver);
	const struct amba_id *id = amba_lookup(pcdrv->id_table, pcdev);
	int ret;

	ret = of_amba_device_decode_irq(pcdev);
	if (ret)
		return ret;
	ret = of_clk_set_defaults(dev->of_node, false);
	if (ret < 0)
		return ret;
	ret = dev_pm_domain_attach(dev, true);
	if (ret)
		return ret;
	ret = amba_get_enable_pclk(pcdev);
	if (ret) {
		dev_pm_domain_detach(dev, true);
		return ret;
	}

	pm_runtime_get_noresume(dev);
	pm_runtime_set_active(dev);
	pm_runtime_enable(dev);

	ret = pcdrv->probe(pcdev, id);
	if (ret == 0)
		return 0;

	pm_runtime_disable(dev);
	pm_runtime_set_suspended(dev);
	pm_runtime_put_noidle(dev);
	amba_put_disable_pclk(pcdev);
	dev_pm_domain_detach(dev, true);
	return ret;
}

void amba_remove(struct device *dev)
{
	struct amba_device *pcdev = to_amba_device(dev);
	struct amba_driver *drv = to_amba_driver(dev->driver);

	pm_runtime_get_sync(dev);
	if (drv->remove)
		drv->remove(pcdev);
	pm_runtime_put_noidle(dev);

	// Undo the probe's runtime-PM set-up.
	pm_runtime_disable(dev);
	pm_runtime_set_suspended(dev);
	pm_runtime_put_noidle(dev);

	amba_put_disable_pclk(pcdev);
	dev_pm_domain_detach(dev, true);
}

void amba_shutdown(struct device *dev)
{
	if (!dev->driver)
		return;
	struct amba_driver *drv = to_amba_driver(dev->driver);
	if (drv->shutdown)
		drv->shutdown(to_amba_device(dev));
}

int amba_dma_configure(struct device *dev)
{
	return bus_dma_configure_from_node(dev, to_amba_driver(dev->driver)->driver_managed_dma);
}

void amba_dma_cleanup(struct device *dev)
{
	bus_dma_cleanup_default_domain(dev, to_amba_driver(dev->driver)->driver_managed_dma);
}

// Interrupt-safe devices only gate the clock: preparing may sleep.
int amba_pm_runtime_suspend(struct device *dev)
{
	struct amba_device *pcdev = to_amba_device(dev);
	int ret = pm_generic_runtime_suspend(dev);

	if (ret == 0 && dev->driver) {
		if (pm_runtime_is_irq_safe(dev))
			clk_disable(pcdev->pclk);
		else
			clk_disable_unprepare(pcdev->pclk);
	}
	return ret;
}

int amba_pm_runtime_resume(struct device *dev)
{
	struct amba_device *pcdev = to_amba_device(dev);
	int ret;

	if (dev->driver) {
		if (pm_runtime_is_irq_safe(dev))
			ret = clk_enable(pcdev->pclk);
		else
			ret = clk_prepare_enable(pcdev->pclk);
		if (ret)
			return ret;
	}
	return pm_generic_runtime_resume(dev);
}

const struct dev_pm_ops amba_pm = {
	.suspend = pm_generic_suspend,
	.resume = pm_generic_resume,
	.freeze = pm_generic_freeze,
	.thaw = pm_generic_thaw,
	.poweroff = pm_generic_poweroff,
	.restore = pm_generic_restore,
	.runtime_suspend = amba_pm_runtime_suspend,
	.runtime_resume = amba_pm_runtime_resume,
};

void amba_device_release(struct device *dev)
{
	struct amba_device *d = to_amba_device(dev);

	if (d->res.parent)
		release_resource(&d->res);
	kfree(d->driver_override);
	kfree(d);
}

void amba_device_initialize(struct amba_device *dev, const char *name)
{
	device_initialize(&dev->dev);
	if (name)
		(void)dev_set_name(&dev->dev, "%s", name);
	dev->dev.release = amba_device_release;
	dev->dev.bus = &amba_bustype;
	dev->dev.dma_mask = &dev->dev.coherent_dma_mask;
	dev->dev.dma_parms = &dev->dma_parms;
	dev->res.name = dev_name(&dev->dev);
	mutex_init(&dev->periphid_lock);
}

int amba_proxy_probe(struct amba_device *adev, const struct amba_id *id)
{
	WARN(1, "Stub driver should never match any device.\n");
	return -ENODEV;
}

const struct amba_id amba_stub_drv_ids[] = {
	{ 0, 0, nullptr },
};

struct amba_driver amba_proxy_drv = {
	.drv = { .name = "amba-proxy" },
	.probe = amba_proxy_probe,
	.remove = nullptr,
	.shutdown = nullptr,
	.id_table = amba_stub_drv_ids,
	.driver_managed_dma = false,
};

} // namespace

extern "C" {

struct bus_type amba_bustype = {
	.name = "amba",
	.dev_name = nullptr,
	.bus_groups = nullptr,
	.dev_groups = amba_dev_groups,
	.drv_groups = nullptr,
	.match = amba_match,
	.uevent = amba_uevent,
	.probe = amba_probe,
	.sync_state = nullptr,
	.remove = amba_remove,
	.shutdown = amba_shutdown,
	.online = nullptr,
	.offline = nullptr,
	.suspend = nullptr,
	.resume = nullptr,
	.dma_configure = amba_dma_configure,
	.dma_cleanup = amba_dma_cleanup,
	.pm = &amba_pm,
	.dev_root = nullptr,
	.p = nullptr,
};

// The first entry whose mask and id fit; CoreSight entries may also ask for a devtype and devarch.
const struct amba_id *amba_lookup(const struct amba_id *table, struct amba_device *dev)
{
	if (!table)
		return nullptr;
	for (; table->mask; table++) {
		if ((dev->periphid & table->mask) != table->id)
			continue;
		if (dev->cid != CORESIGHT_CID || amba_cs_uci_id_match(table, dev))
			return table;
	}
	return nullptr;
}

int amba_driver_register(struct amba_driver *drv)
{
	if (!drv->probe)
		return -EINVAL;
	drv->drv.bus = &amba_bustype;
	return driver_register(&drv->drv);
}

void amba_driver_unregister(struct amba_driver *drv)
{
	driver_unregister(&drv->drv);
}

struct amba_device *amba_device_alloc(const char *name, resource_size_t base, size_t size)
{
	auto *dev = (struct amba_device *)kzalloc(sizeof(struct amba_device), GFP_KERNEL);

	if (dev) {
		amba_device_initialize(dev, name);
		dev->res.start = base;
		dev->res.end = base + size - 1;
		dev->res.flags = IORESOURCE_MEM;
	}
	return dev;
}

int amba_device_add(struct amba_device *dev, struct resource *parent)
{
	int ret = request_resource(parent, &dev->res);

	if (ret)
		return ret;

	// Unidentified devices stay silent until a later match reads their ids.
	if (!dev->periphid) {
		Guard<mutex> guard(&dev->periphid_lock);

		if (amba_read_periphid(dev))
			dev->dev.kobj.uevent_suppress = 1;
	}

	ret = device_add(&dev->dev);
	if (ret)
		release_resource(&dev->res);
	return ret;
}

int amba_device_register(struct amba_device *dev, struct resource *parent)
{
	amba_device_initialize(dev, dev->dev.init_name);
	dev->dev.init_name = nullptr;
	return amba_device_add(dev, parent);
}

void amba_device_put(struct amba_device *dev)
{
	put_device(&dev->dev);
}

void amba_device_unregister(struct amba_device *dev)
{
	device_unregister(&dev->dev);
}

int amba_request_regions(struct amba_device *dev, const char *name)
{
	if (!name)
		name = dev->dev.driver->name;
	if (!request_mem_region(dev->res.start, resource_size(&dev->res), name))
		return -EBUSY;
	return 0;
}

void amba_release_regions(struct amba_device *dev)
{
	release_mem_region(dev->res.start, resource_size(&dev->res));
}

} // extern "C"

static int __init amba_init(void)
{
	return bus_register(&amba_bustype);
}
postcore_initcall(amba_init);

static int __init amba_stub_drv_init(void)
{
	return amba_driver_register(&amba_proxy_drv);
}
late_initcall_sync(amba_stub_drv_init);
