/*
 * Interrupt parsing: a device's interrupts resolved to their controller and
 * specifier through interrupt parents and interrupt maps, mapped to kernel
 * interrupt numbers, and the start-up of the tree's interrupt controllers,
 * parents first.
 */
#define pr_fmt(fmt) "OF: " fmt

#include <telvo/of_irq.h>
#include <telvo/device.h>
#include <telvo/printk.h>
#include <telvo/string.h>
#include <telvo/slab.h>
#include <telvo/bug.h>
#include "of_private.h"

namespace {

/*
 * Interrupt parents and maps are outside input and may form cycles; no
 * sound tree needs this many steps.
 */
constexpr unsigned int MAX_IRQ_HOPS = 256;

// Controllers that parse their own "interrupt-map": the walk stops at them.
constexpr const char *of_irq_imap_abusers[] = {
	"CBEA,platform-spider-pic",
	"sti,platform-spider-pic",
	"realtek,rtl-intc",
	"fsl,ls1021a-extirq",
	"fsl,ls1043a-extirq",
	"fsl,ls1088a-extirq",
	"renesas,rza1-irqc",
	"pasemi,rootbus",
	nullptr,
};

struct of_intc_desc {
	struct list_head list;
	of_irq_init_cb_t irq_init_cb;
	struct device_node *dev;
	struct device_node *interrupt_parent;
};

} // namespace

extern "C" struct device_node *of_irq_find_parent(struct device_node *child)
{
	struct device_node *p;
	u32 parent;
	unsigned int hops = 0;

	if (!of_node_get(child))
		return nullptr;
	do {
		if (++hops > MAX_IRQ_HOPS)
			return nullptr;
		if (of_property_read_u32(child, "interrupt-parent", &parent))
			p = of_get_parent(child);
		else
			p = of_find_node_by_phandle(parent);
		of_node_put(child);
		child = p;
	} while (p && !of_get_property(p, "#interrupt-cells", nullptr));
	return p;
}

extern "C" const __be32 *of_irq_parse_imap_parent(const __be32 *imap, int len, struct of_phandle_args *out_irq)
{
	u32 intsize, addrsize = 0;

	// Get the interrupt parent.
	struct device_node *np = of_find_node_by_phandle(of_be32(imap));
	imap++;
	len--;
	if (!np) {
		pr_debug(" -> imap parent not found !\n");
		return nullptr;
	}

	// Get #interrupt-cells and #address-cells of the new parent.
	if (of_property_read_u32(np, "#interrupt-cells", &intsize)) {
		pr_debug(" -> parent lacks #interrupt-cells!\n");
		return nullptr;
	}
	if (of_property_read_u32(np, "#address-cells", &addrsize))
		addrsize = 0;
	pr_debug(" -> intsize=%d, addrsize=%d\n", intsize, addrsize);

	// Check for malformed properties.
	if (WARN_ON((u64)addrsize + intsize > MAX_PHANDLE_ARGS) || len < (int)(addrsize + intsize))
		return nullptr;

	pr_debug(" -> imaplen=%d\n", len);
	imap += addrsize;
	out_irq->np = np;
	for (u32 i = 0; i < intsize; i++)
		out_irq->args[i] = of_be32(imap++);
	out_irq->args_count = (int)intsize;
	return imap;
}

extern "C" int of_irq_parse_raw(const __be32 *addr, struct of_phandle_args *out_irq)
{
	struct device_node *ipar;
	__be32 initial_match_array[MAX_PHANDLE_ARGS];
	const __be32 *match_array = initial_match_array;
	u32 intsize = 1, addrsize;
	unsigned int hops = 0;

	// First get the #interrupt-cells of the cursor: how to read the specifier passed in.
	ipar = of_node_get(out_irq->np);
	while (ipar && of_property_read_u32(ipar, "#interrupt-cells", &intsize)) {
		if (++hops > MAX_IRQ_HOPS)
			return -EINVAL;
		ipar = of_irq_find_parent(ipar);
	}
	if (!ipar) {
		pr_debug(" -> no parent found !\n");
		return -EINVAL;
	}
	pr_debug("of_irq_parse_raw: ipar=%pOF, size=%d\n", ipar, intsize);

	if (out_irq->args_count < 0 || (u32)out_irq->args_count != intsize)
		return -EINVAL;

	// Look for this #address-cells, up the tree.
	addrsize = 2;
	for (struct device_node *old = ipar; old; old = of_get_parent(old))
		if (!of_property_read_u32(old, "#address-cells", &addrsize))
			break;
	pr_debug(" -> addrsize=%d\n", addrsize);

	// Range check so that the match array does not overflow.
	if (WARN_ON((u64)addrsize + intsize > MAX_PHANDLE_ARGS))
		return -EFAULT;

	// The device address: only the three cells passed in are ever read.
	for (u32 i = 0; i < addrsize; i++)
		initial_match_array[i] = addr && i < 3 ? addr[i] : 0;
	for (u32 i = 0; i < intsize; i++)
		initial_match_array[addrsize + i] = __builtin_bswap32(out_irq->args[i]);

	// Now the walk of the interrupt tree proper.
	hops = 0;
	while (ipar) {
		struct device_node *newpar;
		int imaplen;

		if (++hops > MAX_IRQ_HOPS)
			return -EINVAL;

		// A controller ends the walk, unless an interrupt map takes precedence.
		bool intc = of_property_read_bool(ipar, "interrupt-controller");
		const __be32 *imap = (const __be32 *)of_get_property(ipar, "interrupt-map", &imaplen);
		if (intc && (!imap || of_device_compatible_match(ipar, of_irq_imap_abusers))) {
			pr_debug(" -> got it !\n");
			return 0;
		}

		// Map parsing needs the device address when the nexus has address cells.
		if (addrsize && !addr) {
			pr_debug(" -> no reg passed in when needed !\n");
			return -EINVAL;
		}

		if (!imap) {
			pr_debug(" -> no map, getting parent\n");
			newpar = of_irq_find_parent(ipar);
		} else {
			u32 cmp = addrsize + intsize;
			__be32 imask[MAX_PHANDLE_ARGS];
			int masklen;
			const __be32 *mask = (const __be32 *)of_get_property(ipar, "interrupt-map-mask", &masklen);

			imaplen /= 4;
			// A missing mask compares all bits; a short one is malformed.
			if (!mask) {
				for (u32 i = 0; i < cmp; i++)
					imask[i] = ~0u;
			} else if (masklen < 0 || (u32)masklen / 4 < cmp) {
				return -EINVAL;
			} else {
				memcpy(imask, mask, cmp * 4);
			}

			bool match = false;
			const __be32 *oldimap = nullptr;
			while (imaplen > (int)(cmp + 1)) {
				match = true;
				for (u32 i = 0; i < cmp; i++, imaplen--)
					if ((match_array[i] ^ *imap++) & imask[i])
						match = false;
				pr_debug(" -> match=%d (imaplen=%d)\n", match, imaplen);

				oldimap = imap;
				imap = of_irq_parse_imap_parent(oldimap, imaplen, out_irq);
				if (!imap)
					return -EINVAL;

				// Entries pointing at an unavailable controller never match.
				if (!of_device_is_available(out_irq->np))
					match = false;
				if (match)
					break;
				of_node_put(out_irq->np);
				imaplen -= (int)(imap - oldimap);
				pr_debug(" -> imaplen=%d\n", imaplen);
			}
			if (!match)
				return -EINVAL;

			// The entry's parent unit address and specifier are matched next.
			match_array = oldimap + 1;
			newpar = out_irq->np;
			intsize = (u32)out_irq->args_count;
			addrsize = (u32)(imap - match_array) - intsize;

			if (ipar == newpar) {
				pr_debug("%pOF interrupt-map entry to self\n", ipar);
				return 0;
			}
		}

		pr_debug(" -> new parent: %pOF\n", newpar);
		ipar = newpar;
	}
	return -ENOENT;
}

extern "C" int of_irq_parse_one(struct device_node *device, int index, struct of_phandle_args *out_irq)
{
	__be32 addr_buf[3] = { 0, 0, 0 };
	int addr_len, res;
	u32 intsize;

	pr_debug("of_irq_parse_one: dev=%pOF, index=%d\n", device, index);

	// The device address for map matching: at most three cells of "reg".
	const void *addr = of_get_property(device, "reg", &addr_len);
	if (addr && addr_len > 0)
		memcpy(addr_buf, addr, min((size_t)addr_len, sizeof(addr_buf)));

	// Try the new-style interrupts-extended first.
	res = of_parse_phandle_with_args(device, "interrupts-extended", "#interrupt-cells", index, out_irq);
	if (!res)
		return of_irq_parse_raw(addr_buf, out_irq);

	// Look for the interrupt parent.
	struct device_node *p = of_irq_find_parent(device);
	if (!p)
		return -EINVAL;

	// Get the size of the interrupt specifier; it must fit the 16-cell record.
	if (of_property_read_u32(p, "#interrupt-cells", &intsize) || intsize > MAX_PHANDLE_ARGS)
		return -EINVAL;
	pr_debug(" parent=%pOF, intsize=%d\n", p, intsize);
	// Zero-cell specifiers give no "interrupts" entries to index: without
	// this every index would succeed and counting would never end.
	if (intsize == 0 && index != 0)
		return -EINVAL;

	out_irq->np = p;
	out_irq->args_count = (int)intsize;
	for (u32 i = 0; i < intsize; i++) {
		u64 cell = (u64)(u32)index * intsize + i;
		if (index < 0 || cell > U32_MAX)
			return -EINVAL;
		res = of_property_read_u32_index(device, "interrupts", (u32)cell, out_irq->args + i);
		if (res)
			return res;
	}
	pr_debug(" intspec=%d\n", *out_irq->args);

	// Check if there are any interrupt-map translations to process.
	return of_irq_parse_raw(addr_buf, out_irq);
}

extern "C" struct irq_domain *irq_find_matching_host(struct device_node *node, enum irq_domain_bus_token token)
{
	return irq_find_matching_fwnode(of_node_to_fwnode(node), token);
}

extern "C" struct irq_domain *irq_find_host(struct device_node *node)
{
	struct irq_domain *d = irq_find_matching_host(node, DOMAIN_BUS_WIRED);
	if (!d)
		d = irq_find_matching_host(node, DOMAIN_BUS_ANY);
	return d;
}

extern "C" unsigned int irq_of_parse_and_map(struct device_node *dev, int index)
{
	struct of_phandle_args oirq;
	if (of_irq_parse_one(dev, index, &oirq))
		return 0;
	return irq_create_of_mapping(&oirq);
}

extern "C" int of_irq_get(struct device_node *dev, int index)
{
	struct of_phandle_args oirq;
	int rc = of_irq_parse_one(dev, index, &oirq);
	if (rc)
		return rc;
	// The controller's driver has not made its domain yet: try again later.
	if (!irq_find_host(oirq.np))
		return -EPROBE_DEFER;
	return (int)irq_create_of_mapping(&oirq);
}

extern "C" int of_irq_get_byname(struct device_node *dev, const char *name)
{
	if (!name)
		return -EINVAL;
	int index = of_property_match_string(dev, "interrupt-names", name);
	if (index < 0)
		return index;
	return of_irq_get(dev, index);
}

extern "C" int of_irq_count(struct device_node *dev)
{
	struct of_phandle_args irq;
	int nr = 0;
	while (of_irq_parse_one(dev, nr, &irq) == 0)
		nr++;
	return nr;
}

extern "C" int of_irq_to_resource(struct device_node *dev, int index, struct resource *r)
{
	int irq = of_irq_get(dev, index);
	if (irq < 0)
		return irq;

	// Only dereference the resource if both the resource and the interrupt are valid.
	if (r && irq) {
		const char *name = nullptr;
		memset(r, 0, sizeof(*r));
		// Get optional "interrupt-names" to name the resource.
		of_property_read_string_index(dev, "interrupt-names", index, &name);
		r->start = r->end = (resource_size_t)irq;
		r->flags = IORESOURCE_IRQ | irq_get_trigger_type((unsigned int)irq);
		r->name = name ? name : of_node_full_name(dev);
	}
	return irq;
}

extern "C" int of_irq_to_resource_table(struct device_node *dev, struct resource *res, int nr_irqs)
{
	int i;
	for (i = 0; i < nr_irqs; i++, res++)
		if (of_irq_to_resource(dev, i, res) <= 0)
			break;
	return i;
}

/* Message-signalled interrupts */

extern "C" struct irq_domain *of_msi_get_domain(struct device *dev, struct device_node *np,
						enum irq_domain_bus_token token)
{
	struct of_phandle_iterator it;
	int err;
	of_for_each_phandle(&it, err, np, "msi-parent", "#msi-cells", 0) {
		struct irq_domain *d = irq_find_matching_host(it.node, token);
		if (d) {
			of_node_put(it.node);
			return d;
		}
	}
	return nullptr;
}

extern "C" void of_msi_configure(struct device *dev, struct device_node *np)
{
	dev_set_msi_domain(dev, of_msi_get_domain(dev, np, DOMAIN_BUS_PLATFORM_MSI));
}

// Maps id_in through the first "msi-map" of the device or its ancestors.
static u32 __of_msi_map_id(struct device *dev, struct device_node **np, u32 id_in)
{
	u32 id_out = id_in;
	for (struct device *parent_dev = dev; parent_dev; parent_dev = parent_dev->parent)
		if (!of_map_id(parent_dev->of_node, id_in, "msi-map", "msi-map-mask", np, &id_out))
			break;
	return id_out;
}

extern "C" u32 of_msi_map_id(struct device *dev, struct device_node *msi_np, u32 id_in)
{
	return __of_msi_map_id(dev, &msi_np, id_in);
}

extern "C" struct irq_domain *of_msi_map_get_device_domain(struct device *dev, u32 id, u32 bus_token)
{
	struct device_node *np = nullptr;
	__of_msi_map_id(dev, &np, id);
	return irq_find_matching_host(np, (enum irq_domain_bus_token)bus_token);
}

/* Controller start-up, parents first */

extern "C" void of_irq_init(const struct of_device_id *matches)
{
	const struct of_device_id *match;
	struct device_node *np, *parent = nullptr;
	struct of_intc_desc *desc, *temp_desc;
	LIST_HEAD(intc_desc_list);
	LIST_HEAD(intc_parent_list);

	for_each_matching_node_and_match(np, matches, &match) {
		if (!of_property_read_bool(np, "interrupt-controller") || !of_device_is_available(np))
			continue;

		if (WARN(!match->data, "of_irq_init: no init function for %s\n", match->compatible))
			continue;

		// Here, we allocate and populate an of_intc_desc with the node pointer, interrupt-parent device_node etc.
		desc = (struct of_intc_desc *)kzalloc(sizeof(*desc), GFP_KERNEL);
		if (!desc)
			goto err;

		desc->irq_init_cb = (of_irq_init_cb_t)match->data;
		desc->dev = of_node_get(np);
		// The first "interrupts-extended" entry names the parent, else the usual search.
		desc->interrupt_parent = of_parse_phandle(np, "interrupts-extended", 0);
		if (!desc->interrupt_parent)
			desc->interrupt_parent = of_irq_find_parent(np);
		if (desc->interrupt_parent == np)
			desc->interrupt_parent = nullptr;
		list_add_tail(&desc->list, &intc_desc_list);
	}

	/*
	 * The root controllers first (no parent), then level by level the
	 * children of the controllers initialised before.
	 */
	while (!list_empty(&intc_desc_list)) {
		list_for_each_entry_safe(desc, temp_desc, &intc_desc_list, list) {
			int ret;

			if (desc->interrupt_parent != parent)
				continue;

			list_del(&desc->list);
			of_node_set_flag(desc->dev, OF_POPULATED);

			pr_debug("of_irq_init: init %pOF (%p), parent %p\n", desc->dev, desc->dev, desc->interrupt_parent);
			ret = desc->irq_init_cb(desc->dev, desc->interrupt_parent);
			if (ret) {
				pr_err("%s: Failed to init %pOF (%p), parent %p\n", __func__, desc->dev, desc->dev,
				       desc->interrupt_parent);
				of_node_clear_flag(desc->dev, OF_POPULATED);
				kfree(desc);
				continue;
			}

			// This one is now set up; its children come next.
			list_add_tail(&desc->list, &intc_parent_list);
		}

		// Get the next pending parent that might have children.
		desc = list_first_entry_or_null(&intc_parent_list, struct of_intc_desc, list);
		if (!desc) {
			pr_err("of_irq_init: children remain, but no parents\n");
			break;
		}
		list_del(&desc->list);
		parent = desc->dev;
		kfree(desc);
	}

	list_for_each_entry_safe(desc, temp_desc, &intc_parent_list, list) {
		list_del(&desc->list);
		kfree(desc);
	}
err:
	list_for_each_entry_safe(desc, temp_desc, &intc_desc_list, list) {
		list_del(&desc->list);
		of_node_put(desc->dev);
		kfree(desc);
	}
}
