// Platform and AMBA devices from device-tree nodes.
#define pr_fmt(fmt) "OF: " fmt

#include <telvo/of_platform.h>
#include <telvo/of_address.h>
#include <telvo/of_device.h>
#include <telvo/of_irq.h>
#include <telvo/amba/bus.h>
#include <telvo/init.h>
#include <telvo/devres.h>
#include <telvo/slab.h>
#include <telvo/sprintf.h>
#include <telvo/string.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/bitops.h>
#include "of_private.h"

extern "C" const struct of_device_id of_default_bus_match_table[] = {
	{ "", "", "simple-bus", nullptr },
	{ "", "", "simple-mfd", nullptr },
	{ "", "", "isa", nullptr },
	{ "", "", "arm,amba-bus", nullptr },
	{},
};

namespace {

constexpr u64 DMA_BIT_MASK_32 = 0xffffffffULL;

const struct of_device_id of_skipped_node_table[] = {
	{ "", "", "operating-points-v2", nullptr },
	{},
};

const struct of_device_id reserved_mem_matches[] = {
	{ "", "", "phram", nullptr },
	{ "", "", "qcom,rmtfs-mem", nullptr },
	{ "", "", "qcom,cmd-db", nullptr },
	{ "", "", "qcom,smem", nullptr },
	{ "", "", "ramoops", nullptr },
	{ "", "", "nvmem-rmem", nullptr },
	{ "", "", "google,open-dice", nullptr },
	{},
};

/*
 * The name from the node outwards: the first ancestor-or-self with a
 * translatable "reg" gives "<address>.<name>", nodes below it without one
 * prefix their own names, colon-separated. The root never contributes.
 */
void of_device_make_bus_id(struct device *dev)
{
	struct device_node *node = dev->of_node;
	char *name = nullptr, *next;

	while (node->parent) {
		const __be32 *reg = (const __be32 *)of_get_property(node, "reg", nullptr);
		u64 addr;
		u32 mask;

		if (reg && (addr = of_translate_address(node, reg)) != OF_BAD_ADDR) {
			if (!of_property_read_u32(node, "mask", &mask)) {
				unsigned int bit = (unsigned int)(__builtin_ffs((int)mask) - 1);

				next = name ? kasprintf(GFP_KERNEL, "%llx.%x.%pOFn:%s", addr, bit, node, name)
					    : kasprintf(GFP_KERNEL, "%llx.%x.%pOFn", addr, bit, node);
			} else {
				next = name ? kasprintf(GFP_KERNEL, "%llx.%pOFn:%s", addr, node, name)
					    : kasprintf(GFP_KERNEL, "%llx.%pOFn", addr, node);
			}
			kfree(name);
			name = next;
			break;
		}
		next = name ? kasprintf(GFP_KERNEL, "%s:%s", of_kbasename(node->full_name), name)
			    : kasprintf(GFP_KERNEL, "%s", of_kbasename(node->full_name));
		kfree(name);
		name = next;
		if (!name)
			return;
		node = node->parent;
	}
	if (name)
		(void)dev_set_name(dev, "%s", name);
	kfree(name);
}

struct platform_device *of_platform_device_create_pdata(struct device_node *np, const char *bus_id,
							void *platform_data, struct device *parent)
{
	struct platform_device *dev;

	if (!of_device_is_available(np) || of_node_test_and_set_flag(np, OF_NODE_DEVICE_CREATED))
		return nullptr;

	dev = of_device_alloc(np, bus_id, parent);
	if (!dev)
		goto err_clear_flag;

	dev->dev.coherent_dma_mask = DMA_BIT_MASK_32;
	if (!dev->dev.dma_mask)
		dev->dev.dma_mask = &dev->dev.coherent_dma_mask;
	dev->dev.bus = &platform_bus_type;
	dev->dev.platform_data = platform_data;
	of_msi_configure(&dev->dev, dev->dev.of_node);

	if (of_device_add(dev) != 0) {
		platform_device_put(dev);
		goto err_clear_flag;
	}
	return dev;

err_clear_flag:
	of_node_clear_flag(np, OF_NODE_DEVICE_CREATED);
	return nullptr;
}

struct amba_device *of_amba_device_create(struct device_node *node, const char *bus_id, void *platform_data,
					  struct device *parent)
{
	struct amba_device *dev;
	int ret;

	pr_debug("Creating amba device %pOF\n", node);

	if (!of_device_is_available(node) || of_node_test_and_set_flag(node, OF_NODE_DEVICE_CREATED))
		return nullptr;

	dev = amba_device_alloc(nullptr, 0, 0);
	if (!dev)
		goto err_clear_flag;

	dev->dev.coherent_dma_mask = DMA_BIT_MASK_32;
	dev->dev.dma_mask = &dev->dev.coherent_dma_mask;
	device_set_node(&dev->dev, of_fwnode_handle(node));
	dev->dev.parent = parent ? parent : &platform_bus;
	dev->dev.platform_data = platform_data;
	if (bus_id)
		(void)dev_set_name(&dev->dev, "%s", bus_id);
	else
		of_device_make_bus_id(&dev->dev);

	// A periphid in the tree stands for the hardware's.
	of_property_read_u32(node, "arm,primecell-periphid", &dev->periphid);

	ret = of_address_to_resource(node, 0, &dev->res);
	if (ret) {
		pr_err("amba: of_address_to_resource() failed (%d) for %pOF\n", ret, node);
		goto err_free;
	}

	ret = amba_device_add(dev, &iomem_resource);
	if (ret) {
		pr_err("amba_device_add() failed (%d) for %pOF\n", ret, node);
		goto err_free;
	}
	return dev;

err_free:
	amba_device_put(dev);
err_clear_flag:
	of_node_clear_flag(node, OF_NODE_DEVICE_CREATED);
	return nullptr;
}

const struct of_dev_auxdata *of_dev_lookup(const struct of_dev_auxdata *lookup, struct device_node *np)
{
	const struct of_dev_auxdata *auxdata;
	struct resource res;
	int compatible = 0;

	if (!lookup)
		return nullptr;

	auxdata = lookup;
	for (; auxdata->compatible; auxdata++) {
		if (!of_device_is_compatible(np, auxdata->compatible))
			continue;
		compatible++;
		if (!of_address_to_resource(np, 0, &res))
			if (res.start != auxdata->phys_addr)
				continue;
		pr_debug("%pOF: devname=%s\n", np, auxdata->name);
		return auxdata;
	}

	if (!compatible)
		return nullptr;

	// Second pass: a compatible entry with neither address nor name.
	auxdata = lookup;
	for (; auxdata->compatible; auxdata++) {
		if (!of_device_is_compatible(np, auxdata->compatible))
			continue;
		if (!auxdata->phys_addr && !auxdata->name) {
			pr_debug("%pOF: compatible match\n", np);
			return auxdata;
		}
	}
	return nullptr;
}

int of_platform_bus_create(struct device_node *bus, const struct of_device_id *matches,
			   const struct of_dev_auxdata *lookup, struct device *parent, bool strict)
{
	const struct of_dev_auxdata *auxdata;
	struct device_node *child;
	struct platform_device *dev;
	const char *bus_id = nullptr;
	void *platform_data = nullptr;
	int rc = 0;

	if (strict && !of_get_property(bus, "compatible", nullptr)) {
		pr_debug("%s() - skipping %pOF, no compatible prop\n", __func__, bus);
		return 0;
	}
	if (unlikely(of_match_node(of_skipped_node_table, bus))) {
		pr_debug("%s() - skipping %pOF node\n", __func__, bus);
		return 0;
	}
	if (of_node_check_flag(bus, OF_NODE_CHILDREN_CREATED)) {
		pr_debug("%s() - skipping %pOF, already populated\n", __func__, bus);
		return 0;
	}

	auxdata = of_dev_lookup(lookup, bus);
	if (auxdata) {
		bus_id = auxdata->name;
		platform_data = auxdata->platform_data;
	}

	if (of_device_is_compatible(bus, "arm,primecell")) {
		// AMBA devices have no children of their own to walk.
		of_amba_device_create(bus, bus_id, platform_data, parent);
		return 0;
	}

	dev = of_platform_device_create_pdata(bus, bus_id, platform_data, parent);
	if (!dev || !of_match_node(matches, bus))
		return 0;

	for_each_child_of_node(bus, child) {
		pr_debug("   create child: %pOF\n", child);
		rc = of_platform_bus_create(child, matches, lookup, &dev->dev, strict);
		if (rc)
			break;
	}
	of_node_set_flag(bus, OF_NODE_CHILDREN_CREATED);
	return rc;
}

// The walk's start: the given node, or the tree's root.
struct device_node *of_populate_root(struct device_node *root, const char *caller)
{
	root = root ? of_node_get(root) : of_find_node_by_path("/");
	if (root) {
		pr_debug("%s()\n", caller);
		pr_debug(" starting at: %pOF\n", root);
	}
	return root;
}

void devm_of_platform_populate_release(struct device *dev, void *res)
{
	of_platform_depopulate(*(struct device **)res);
}

} // namespace

extern "C" {

struct platform_device *of_device_alloc(struct device_node *np, const char *bus_id, struct device *parent)
{
	struct platform_device *dev;
	int rc, i, num_reg = 0;
	struct resource *res, temp_res;

	dev = platform_device_alloc("", PLATFORM_DEVID_NONE);
	if (!dev)
		return nullptr;

	// One memory resource per "reg" entry, up to the first that fails.
	while (of_address_to_resource(np, num_reg, &temp_res) == 0)
		num_reg++;

	if (num_reg) {
		if ((size_t)num_reg > SIZE_MAX / sizeof(*res)) {
			platform_device_put(dev);
			return nullptr;
		}
		res = (struct resource *)kcalloc((size_t)num_reg, sizeof(*res), GFP_KERNEL);
		if (!res) {
			platform_device_put(dev);
			return nullptr;
		}
		dev->num_resources = (u32)num_reg;
		dev->resource = res;
		for (i = 0; i < num_reg; i++, res++) {
			rc = of_address_to_resource(np, i, res);
			WARN_ON(rc);
		}
	}

	device_set_node(&dev->dev, of_fwnode_handle(np));
	dev->dev.parent = parent ? parent : &platform_bus;

	if (bus_id)
		(void)dev_set_name(&dev->dev, "%s", bus_id);
	else
		of_device_make_bus_id(&dev->dev);
	return dev;
}

struct platform_device *of_platform_device_create(struct device_node *np, const char *bus_id,
						  struct device *parent)
{
	return of_platform_device_create_pdata(np, bus_id, nullptr, parent);
}

struct platform_device *of_find_device_by_node(struct device_node *np)
{
	struct device *dev = bus_find_device(&platform_bus_type, nullptr, np, device_match_of_node);

	return dev ? to_platform_device(dev) : nullptr;
}

int of_platform_bus_probe(struct device_node *root, const struct of_device_id *matches, struct device *parent)
{
	struct device_node *child;
	int rc = 0;

	root = of_populate_root(root, __func__);
	if (!root)
		return -EINVAL;

	if (of_match_node(matches, root)) {
		rc = of_platform_bus_create(root, matches, nullptr, parent, false);
	} else {
		for_each_child_of_node(root, child) {
			if (!of_match_node(matches, child))
				continue;
			rc = of_platform_bus_create(child, matches, nullptr, parent, false);
			if (rc)
				break;
		}
	}
	of_node_put(root);
	return rc;
}

int of_platform_populate(struct device_node *root, const struct of_device_id *matches,
			 const struct of_dev_auxdata *lookup, struct device *parent)
{
	struct device_node *child;
	int rc = 0;

	root = of_populate_root(root, __func__);
	if (!root)
		return -EINVAL;

	device_links_supplier_sync_state_pause();
	for_each_child_of_node(root, child) {
		rc = of_platform_bus_create(child, matches, lookup, parent, true);
		if (rc)
			break;
	}
	device_links_supplier_sync_state_resume();

	of_node_set_flag(root, OF_NODE_CHILDREN_CREATED);
	of_node_put(root);
	return rc;
}

int of_platform_default_populate(struct device_node *root, const struct of_dev_auxdata *lookup,
				 struct device *parent)
{
	return of_platform_populate(root, of_default_bus_match_table, lookup, parent);
}

int of_platform_device_destroy(struct device *dev, void *data)
{
	// Only what the walk created is destroyed here.
	if (!dev->of_node || !of_node_check_flag(dev->of_node, OF_NODE_DEVICE_CREATED))
		return 0;

	if (of_node_check_flag(dev->of_node, OF_NODE_CHILDREN_CREATED))
		device_for_each_child(dev, nullptr, of_platform_device_destroy);

	of_node_clear_flag(dev->of_node, OF_NODE_DEVICE_CREATED);
	of_node_clear_flag(dev->of_node, OF_NODE_CHILDREN_CREATED);

	if (dev->bus == &platform_bus_type)
		platform_device_unregister(to_platform_device(dev));
	else if (dev->bus == &amba_bustype)
		amba_device_unregister(to_amba_device(dev));
	return 0;
}

void of_platform_depopulate(struct device *parent)
{
	if (parent->of_node && of_node_check_flag(parent->of_node, OF_NODE_CHILDREN_CREATED)) {
		device_for_each_child_reverse(parent, nullptr, of_platform_device_destroy);
		of_node_clear_flag(parent->of_node, OF_NODE_CHILDREN_CREATED);
	}
}

int devm_of_platform_populate(struct device *dev)
{
	struct device **ptr;
	int ret;

	if (!dev)
		return -EINVAL;

	ptr = (struct device **)devres_alloc(devm_of_platform_populate_release, sizeof(*ptr), GFP_KERNEL);
	if (!ptr)
		return -ENOMEM;

	ret = of_platform_populate(dev->of_node, nullptr, nullptr, dev);
	if (ret) {
		devres_free(ptr);
	} else {
		*ptr = dev;
		devres_add(dev, ptr);
	}
	return ret;
}

static int devm_of_platform_match(struct device *dev, void *res, void *data)
{
	struct device **ptr = (struct device **)res;

	if (!ptr) {
		WARN_ON(!ptr);
		return 0;
	}
	return *ptr == data;
}

void devm_of_platform_depopulate(struct device *dev)
{
	int ret = devres_release(dev, devm_of_platform_populate_release, devm_of_platform_match, dev);

	WARN_ON(ret);
}

} // extern "C"

// Every device of the tree, once the interrupt controllers have claimed their nodes.
static int __init of_platform_default_populate_init(void)
{
	struct device_node *node;

	device_links_supplier_sync_state_pause();

	if (!of_have_populated_dt())
		return -ENODEV;

	for_each_matching_node(node, reserved_mem_matches)
		of_platform_device_create(node, nullptr, nullptr);

	node = of_find_node_by_path("/firmware");
	if (node) {
		of_platform_populate(node, nullptr, nullptr, nullptr);
		of_node_put(node);
	}

	node = of_get_compatible_child(of_chosen, "simple-framebuffer");
	of_platform_device_create(node, nullptr, nullptr);
	of_node_put(node);

	of_platform_default_populate(nullptr, nullptr, nullptr);
	return 0;
}
arch_initcall_sync(of_platform_default_populate_init);

static int __init of_platform_sync_state_init(void)
{
	device_links_supplier_sync_state_resume();
	return 0;
}
late_initcall_sync(of_platform_sync_state_init);

