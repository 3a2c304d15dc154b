/*
 * Devices with device-tree nodes: which driver table entry fits, the
 * module alias and uevent variables made from the node, DMA limits and
 * coherency from the node's bus, and platform devices made from nodes.
 */
#include <telvo/of_device.h>
#include <telvo/of_address.h>
#include <telvo/platform_device.h>
#include <telvo/dma-map-ops.h>
#include <telvo/kobject.h>
#include <telvo/kmod.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>
#include <telvo/mutex.h>
#include <telvo/guard.h>
#include <telvo/errno.h>
#include "of_private.h"

namespace {

// TODO: IOMMUs described by the tree ("iommus", "iommu-map"); no machine
// of this kernel has one, so no device sits behind an IOMMU.
const struct iommu_ops *of_iommu_configure(struct device *dev, struct device_node *master_np, const u32 *id)
{
	return nullptr;
}

// Writes the alias into str (at most len bytes); returns its full length.
ssize_t of_device_get_modalias(const struct device *dev, char *str, ssize_t len)
{
	const char *compat;
	struct property *p;
	ssize_t csize, tsize;

	if (!dev || !dev->of_node)
		return -ENODEV;

	// A missing "device_type" prints as "(null)", as the formatter does.
	csize = snprintf(str, len > 0 ? (size_t)len : 0, "of:N%pOFn%c%s", dev->of_node, 'T',
			 of_node_get_device_type(dev->of_node));
	tsize = csize;
	if (csize >= len)
		csize = len > 0 ? len - 1 : 0;
	str += csize;
	len -= csize;

	of_property_for_each_string(dev->of_node, "compatible", p, compat) {
		csize = (ssize_t)strlen(compat) + 1;
		tsize += csize;
		if (csize >= len)
			continue;
		csize = snprintf(str, (size_t)len, "C%s", compat);
		// Blanks would split the alias for user space.
		for (char *c = str; (c = strchr(c, ' '));)
			*c++ = '_';
		str += csize;
		len -= csize;
	}
	return tsize;
}

} // namespace

extern "C" {

const struct of_device_id *of_match_device(const struct of_device_id *matches, const struct device *dev)
{
	if (!matches || !dev->of_node || dev->of_node_reused)
		return nullptr;
	return of_match_node(matches, dev->of_node);
}

int of_driver_match_device(struct device *dev, const struct device_driver *drv)
{
	return of_match_device(drv->of_match_table, dev) != nullptr;
}

const void *of_device_get_match_data(const struct device *dev)
{
	if (!dev->driver)
		return nullptr;
	const struct of_device_id *match = of_match_device(dev->driver->of_match_table, dev);
	return match ? match->data : nullptr;
}

ssize_t of_device_modalias(struct device *dev, char *str, ssize_t len)
{
	ssize_t sl;

	if (len < 2)
		return -ENOMEM;
	sl = of_device_get_modalias(dev, str, len - 2);
	if (sl < 0)
		return sl;
	if (sl > len - 2)
		return -ENOMEM;
	str[sl++] = '\n';
	str[sl] = 0;
	return sl;
}

int of_device_request_module(struct device *dev)
{
	ssize_t size = of_device_get_modalias(dev, nullptr, 0);

	if (size < 0)
		return (int)size;
	auto *str = (char *)kmalloc((size_t)size + 1, GFP_KERNEL);
	if (!str)
		return -ENOMEM;
	of_device_get_modalias(dev, str, size);
	str[size] = 0;
	// The alias is data: never a format.
	int ret = request_module("%s", str);
	kfree(str);
	return ret;
}

int of_modalias_node(struct device_node *node, char *modalias, int len)
{
	const char *compatible, *p;
	int cplen;

	compatible = (const char *)of_get_property(node, "compatible", &cplen);
	if (!compatible || cplen <= 0 || (int)strlen(compatible) > cplen)
		return -ENODEV;
	p = strchr(compatible, ',');
	(void)strscpy(modalias, p ? p + 1 : compatible, (size_t)len);
	return 0;
}

void of_device_uevent(const struct device *dev, struct kobj_uevent_env *env)
{
	const char *compat, *type;
	struct alias_prop *app;
	struct property *p;
	int seen = 0;

	if (!dev || !dev->of_node)
		return;

	// A variable that does not fit is left out.
	(void)add_uevent_var(env, "OF_NAME=%pOFn", dev->of_node);
	(void)add_uevent_var(env, "OF_FULLNAME=%pOF", dev->of_node);
	type = of_node_get_device_type(dev->of_node);
	if (type)
		(void)add_uevent_var(env, "OF_TYPE=%s", type);

	of_property_for_each_string(dev->of_node, "compatible", p, compat) {
		(void)add_uevent_var(env, "OF_COMPATIBLE_%d=%s", seen, compat);
		seen++;
	}
	(void)add_uevent_var(env, "OF_COMPATIBLE_N=%d", seen);

	seen = 0;
	Guard<mutex> guard(&of_mutex);
	list_for_each_entry(app, &aliases_lookup, link) {
		if (dev->of_node == app->np) {
			(void)add_uevent_var(env, "OF_ALIAS_%d=%s", seen, app->alias);
			seen++;
		}
	}
}

int of_device_uevent_modalias(const struct device *dev, struct kobj_uevent_env *env)
{
	ssize_t sl;

	if (!dev || !dev->of_node)
		return -ENODEV;
	if (add_uevent_var(env, "MODALIAS="))
		return -ENOMEM;
	// Over the variable's terminating NUL.
	ssize_t space = (ssize_t)sizeof(env->buf) - env->buflen;
	sl = of_device_get_modalias(dev, &env->buf[env->buflen - 1], space);
	if (sl < 0)
		return (int)sl;
	if (sl >= space)
		return -ENOMEM;
	env->buflen += (int)sl;
	return 0;
}

int of_dma_configure_id(struct device *dev, struct device_node *np, bool force_dma, const u32 *id)
{
	const struct iommu_ops *iommu;
	const struct bus_dma_region *map = nullptr;
	struct device_node *bus_np;
	u64 dma_start = 0;
	u64 mask, end, size = 0;
	bool coherent;
	int ret;

	if (np == dev->of_node)
		bus_np = __of_get_dma_parent(np);
	else
		bus_np = of_node_get(np);

	ret = of_dma_get_range(bus_np, &map);
	of_node_put(bus_np);
	if (ret < 0) {
		// No "dma-ranges" anywhere: nothing to set up unless the bus insists.
		if (!force_dma)
			return ret == -ENODEV ? 0 : ret;
	} else {
		const struct bus_dma_region *r = map;
		u64 dma_end = 0;

		for (dma_start = ~0ULL; r->size; r++) {
			if (r->dma_start < dma_start)
				dma_start = r->dma_start;
			if (r->dma_start + r->size > dma_end)
				dma_end = r->dma_start + r->size;
		}
		size = dma_end - dma_start;

		// An odd size was meant as a mask.
		if (size & 1) {
			dev_warn(dev, "Invalid size 0x%llx for dma-range(s)\n", (unsigned long long)size);
			size = size + 1;
		}
		if (!size) {
			dev_err(dev, "Adjusted size 0x%llx invalid\n", (unsigned long long)size);
			kfree(map);
			return -EINVAL;
		}
	}

	// A bus that forgot the mask: let both masks be the coherent one.
	if (!dev->dma_mask) {
		dev_warn(dev, "DMA mask not set\n");
		dev->dma_mask = &dev->coherent_dma_mask;
	}

	if (!size && dev->coherent_dma_mask)
		size = dev->coherent_dma_mask == ~0ULL ? ~0ULL : dev->coherent_dma_mask + 1;
	else if (!size)
		size = 1ULL << 32;

	// The mask covers the highest bus address the device can reach.
	end = dma_start + size - 1;
	mask = end ? ~0ULL >> __builtin_clzll(end) : 0;
	dev->coherent_dma_mask &= mask;
	*dev->dma_mask &= mask;
	if (!ret) {
		dev->bus_dma_limit = end;
		dev->dma_range_map = map;
	}

	coherent = of_dma_is_coherent(np);
	dev_dbg(dev, "device is%sdma coherent\n", coherent ? " " : " not ");

	iommu = of_iommu_configure(dev, np, id);
	if (PTR_ERR(iommu) == -EPROBE_DEFER) {
		// The masks stay reduced; the next probe attempt starts over.
		if (!ret)
			dev->dma_range_map = nullptr;
		kfree(map);
		return -EPROBE_DEFER;
	}
	dev_dbg(dev, "device is%sbehind an iommu\n", iommu ? " " : " not ");

	arch_setup_dma_ops(dev, dma_start, size, iommu, coherent);
	return 0;
}

int of_device_add(struct platform_device *ofdev)
{
	BUG_ON(ofdev->dev.of_node == nullptr);

	// The name of the device is the node's, without an instance number.
	ofdev->name = dev_name(&ofdev->dev);
	ofdev->id = PLATFORM_DEVID_NONE;
	return device_add(&ofdev->dev);
}

int of_device_register(struct platform_device *pdev)
{
	device_initialize(&pdev->dev);
	return of_device_add(pdev);
}

void of_device_unregister(struct platform_device *ofdev)
{
	device_unregister(&ofdev->dev);
}

} // extern "C"
