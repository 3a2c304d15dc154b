/*
 * Address translation: a device's bus addresses become CPU physical
 * addresses by walking up the tree through each bus's "ranges" (or
 * "dma-ranges" for the view of a DMA master).
 */
#define pr_fmt(fmt) "OF: " fmt

#include <telvo/of_address.h>
#include <telvo/printk.h>
#include <telvo/string.h>
#include <telvo/slab.h>
#include <telvo/logic_pio.h>
#include <telvo/pci.h>
#include <asm/io.h>
#include "of_private.h"

namespace {

constexpr int OF_MAX_ADDR_CELLS = 4;

bool of_check_addr_count(int na) { return na > 0 && na <= OF_MAX_ADDR_CELLS; }
bool of_check_counts(int na, int ns) { return of_check_addr_count(na) && ns > 0; }

} // namespace

struct of_bus {
	const char *name;
	const char *addresses;
	int (*match)(struct device_node *parent);
	void (*count_cells)(struct device_node *child, int *addrc, int *sizec);
	u64 (*map)(__be32 *addr, const __be32 *range, int na, int ns, int pna);
	int (*translate)(__be32 *addr, u64 offset, int na);
	int flag_cells;
	unsigned int (*get_flags)(const __be32 *addr);
};

/* The default bus */

static void of_bus_default_count_cells(struct device_node *dev, int *addrc, int *sizec)
{
	if (addrc)
		*addrc = of_n_addr_cells(dev);
	if (sizec)
		*sizec = of_n_size_cells(dev);
}

static u64 of_range_offset(u64 cp, u64 s, u64 da)
{
	// The end of a range is exclusive; compared as an offset so that cp + s cannot wrap.
	if (da < cp || da - cp >= s)
		return OF_BAD_ADDR;
	return da - cp;
}

static u64 of_bus_default_map(__be32 *addr, const __be32 *range, int na, int ns, int pna)
{
	u64 cp = of_read_number(range, na);
	u64 s = of_read_number(range + na + pna, ns);
	u64 da = of_read_number(addr, na);
	pr_debug("default map, cp=%llx, s=%llx, da=%llx\n", cp, s, da);
	return of_range_offset(cp, s, da);
}

static int of_bus_default_translate(__be32 *addr, u64 offset, int na)
{
	u64 a = of_read_number(addr, na);
	memset(addr, 0, (size_t)na * 4);
	a += offset;
	if (na > 1)
		addr[na - 2] = __builtin_bswap32((u32)(a >> 32));
	addr[na - 1] = __builtin_bswap32((u32)a);
	return 0;
}

static unsigned int of_bus_default_get_flags(const __be32 *addr)
{
	return IORESOURCE_MEM;
}

/* The default bus with a leading flag cell (three address cells) */

static int of_bus_default_flags_match(struct device_node *np)
{
	return of_bus_n_addr_cells(np) == 3;
}

static u64 of_bus_default_flags_map(__be32 *addr, const __be32 *range, int na, int ns, int pna)
{
	// The flag cells must match bit for bit.
	if (*addr != *range)
		return OF_BAD_ADDR;
	u64 cp = of_read_number(range + 1, na - 1);
	u64 s = of_read_number(range + na + pna, ns);
	u64 da = of_read_number(addr + 1, na - 1);
	pr_debug("default flags map, cp=%llx, s=%llx, da=%llx\n", cp, s, da);
	return of_range_offset(cp, s, da);
}

static int of_bus_default_flags_translate(__be32 *addr, u64 offset, int na)
{
	// The flag cell passes through unchanged.
	return of_bus_default_translate(addr + 1, offset, na - 1);
}

static unsigned int of_bus_default_flags_get_flags(const __be32 *addr)
{
	return of_be32(addr);
}

/* PCI */

static int of_node_is_pcie(struct device_node *np)
{
	bool is_pcie = of_node_name_eq(np, "pcie");
	if (is_pcie)
		pr_warn_once("%pOF: Missing device_type\n", np);
	return is_pcie;
}

static int of_bus_pci_match(struct device_node *np)
{
	// "vci" is for the /chaos bridge on 1st-gen PCI PowerMacs, "ht" for hypertransport.
	return __of_node_is_type(np, "pci") || __of_node_is_type(np, "pciex") || __of_node_is_type(np, "vci") ||
	       __of_node_is_type(np, "ht") || of_node_is_pcie(np);
}

static void of_bus_pci_count_cells(struct device_node *np, int *addrc, int *sizec)
{
	if (addrc)
		*addrc = 3;
	if (sizec)
		*sizec = 2;
}

static unsigned int of_bus_pci_get_flags(const __be32 *addr)
{
	unsigned int flags = 0;
	u32 w = of_be32(addr);
	switch ((w >> 24) & 0x03) {
	case 0x01:
		flags |= IORESOURCE_IO;
		break;
	case 0x02: // 32 bits
		flags |= IORESOURCE_MEM;
		break;
	case 0x03: // 64 bits
		flags |= IORESOURCE_MEM | IORESOURCE_MEM_64;
		break;
	}
	if (w & 0x40000000)
		flags |= IORESOURCE_PREFETCH;
	return flags;
}

static u64 of_bus_pci_map(__be32 *addr, const __be32 *range, int na, int ns, int pna)
{
	unsigned int af = of_bus_pci_get_flags(addr);
	unsigned int rf = of_bus_pci_get_flags(range);
	// Check address type match.
	if ((af ^ rf) & (IORESOURCE_MEM | IORESOURCE_IO))
		return OF_BAD_ADDR;
	u64 cp = of_read_number(range + 1, na - 1);
	u64 s = of_read_number(range + na + pna, ns);
	u64 da = of_read_number(addr + 1, na - 1);
	pr_debug("PCI map, cp=%llx, s=%llx, da=%llx\n", cp, s, da);
	return of_range_offset(cp, s, da);
}

/* ISA */

static int of_bus_isa_match(struct device_node *np)
{
	return of_node_name_eq(np, "isa");
}

static void of_bus_isa_count_cells(struct device_node *child, int *addrc, int *sizec)
{
	if (addrc)
		*addrc = 2;
	if (sizec)
		*sizec = 1;
}

static u64 of_bus_isa_map(__be32 *addr, const __be32 *range, int na, int ns, int pna)
{
	// Check address type match.
	if ((addr[0] ^ range[0]) & __builtin_bswap32(1))
		return OF_BAD_ADDR;
	u64 cp = of_read_number(range + 1, na - 1);
	u64 s = of_read_number(range + na + pna, ns);
	u64 da = of_read_number(addr + 1, na - 1);
	pr_debug("ISA map, cp=%llx, s=%llx, da=%llx\n", cp, s, da);
	return of_range_offset(cp, s, da);
}

static unsigned int of_bus_isa_get_flags(const __be32 *addr)
{
	return (of_be32(addr) & 1) ? IORESOURCE_IO : IORESOURCE_MEM;
}

// Tried in order against the parent node; the last entry always matches.
static const struct of_bus of_busses[] = {
	{ "pci", "assigned-addresses", of_bus_pci_match, of_bus_pci_count_cells, of_bus_pci_map,
	  of_bus_default_flags_translate, 1, of_bus_pci_get_flags },
	{ "isa", "reg", of_bus_isa_match, of_bus_isa_count_cells, of_bus_isa_map, of_bus_default_flags_translate, 1,
	  of_bus_isa_get_flags },
	{ "default-flags", "reg", of_bus_default_flags_match, of_bus_default_count_cells, of_bus_default_flags_map,
	  of_bus_default_flags_translate, 1, of_bus_default_flags_get_flags },
	{ "default", "reg", nullptr, of_bus_default_count_cells, of_bus_default_map, of_bus_default_translate, 0,
	  of_bus_default_get_flags },
};

static const struct of_bus *of_match_bus(struct device_node *np)
{
	for (const struct of_bus &bus : of_busses)
		if (!bus.match || bus.match(np))
			return &bus;
	return nullptr;
}

/* The translation walk */

static int of_translate_one(struct device_node *parent, const struct of_bus *bus, const struct of_bus *pbus,
			    __be32 *addr, int na, int ns, int pna, const char *rprop)
{
	const __be32 *ranges;
	int rlen;
	u64 offset = OF_BAD_ADDR;

	/*
	 * Normally an absent "ranges" means the bus cannot be translated to
	 * its parent; an absent "dma-ranges" means a 1:1 view of DMA.
	 */
	ranges = (const __be32 *)of_get_property(parent, rprop, &rlen);
	if (!ranges && strcmp(rprop, "dma-ranges")) {
		pr_debug("no ranges; cannot translate\n");
		return 1;
	}
	if (!ranges || rlen == 0) {
		offset = of_read_number(addr, na);
		memset(addr + pbus->flag_cells, 0, (size_t)(pna - pbus->flag_cells) * 4);
		pr_debug("empty ranges; 1:1 translation\n");
		goto finish;
	}

	pr_debug("walking ranges...\n");
	{
		u64 cells = rlen > 0 ? (u64)rlen / 4 : 0, rone = (u64)na + pna + ns;
		for (; cells >= rone; cells -= rone, ranges += rone) {
			offset = bus->map(addr, ranges, na, ns, pna);
			if (offset != OF_BAD_ADDR)
				break;
		}
	}
	if (offset == OF_BAD_ADDR) {
		pr_debug("not found !\n");
		return 1;
	}
	memcpy(addr, ranges + na, (size_t)pna * 4);

finish:
	pr_debug("with offset: %llx\n", offset);
	// Translate it into parent bus space.
	return pbus->translate(addr, offset, pna);
}

static u64 __of_translate_address(struct device_node *dev, struct device_node *(*get_parent)(const struct device_node *),
				  const __be32 *in_addr, const char *rprop, struct device_node **host)
{
	struct device_node *parent;
	const struct of_bus *bus, *pbus;
	__be32 addr[OF_MAX_ADDR_CELLS];
	int na, ns, pna, pns;
	u64 result = OF_BAD_ADDR;

	pr_debug("** translation for device %pOF **\n", dev);
	*host = nullptr;

	parent = get_parent(dev);
	if (!parent)
		return OF_BAD_ADDR;
	bus = of_match_bus(parent);

	bus->count_cells(dev, &na, &ns);
	if (!of_check_counts(na, ns)) {
		pr_debug("Bad cell count for %pOF\n", dev);
		return OF_BAD_ADDR;
	}
	memcpy(addr, in_addr, (size_t)na * 4);
	pr_debug("bus is %s (na=%d, ns=%d) on %pOF\n", bus->name, na, ns, parent);

	for (;;) {
		struct logic_pio_hwaddr *iorange;

		// Switch to the parent bus.
		dev = parent;
		parent = get_parent(dev);

		// At the root: done.
		if (!parent) {
			pr_debug("reached root node\n");
			result = of_read_number(addr, na);
			break;
		}

		// An indirect-I/O host ends the walk: its children's addresses are its own.
		iorange = find_io_range_by_fwnode(&dev->fwnode);
		if (iorange && iorange->flags != LOGIC_PIO_CPU_MMIO) {
			result = of_read_number(addr + 1, na - 1);
			pr_debug("indirectIO matched(%pOF) 0x%llx\n", dev, result);
			*host = of_node_get(dev);
			break;
		}

		pbus = of_match_bus(parent);
		pbus->count_cells(dev, &pna, &pns);
		if (!of_check_counts(pna, pns)) {
			pr_err("Bad cell count for %pOF\n", dev);
			break;
		}
		pr_debug("parent bus is %s (na=%d, ns=%d) on %pOF\n", pbus->name, pna, pns, parent);

		if (of_translate_one(dev, bus, pbus, addr, na, ns, pna, rprop))
			break;

		na = pna;
		ns = pns;
		bus = pbus;
	}
	return result;
}

extern "C" u64 of_translate_address(struct device_node *dev, const __be32 *in_addr)
{
	struct device_node *host;
	u64 ret = __of_translate_address(dev, of_get_parent, in_addr, "ranges", &host);
	if (host) {
		of_node_put(host);
		return OF_BAD_ADDR;
	}
	return ret;
}

extern "C" struct device_node *__of_get_dma_parent(const struct device_node *np)
{
	struct of_phandle_args args;
	int index = of_property_match_string(np, "interconnect-names", "dma-mem");
	if (index < 0)
		return of_get_parent(np);
	if (of_parse_phandle_with_args(np, "interconnects", "#interconnect-cells", index, &args) < 0)
		return of_get_parent(np);
	return of_node_get(args.np);
}

static struct device_node *of_get_next_dma_parent(struct device_node *np)
{
	struct device_node *parent = __of_get_dma_parent(np);
	of_node_put(np);
	return parent;
}

extern "C" u64 of_translate_dma_address(struct device_node *dev, const __be32 *in_addr)
{
	struct device_node *host;
	u64 ret = __of_translate_address(dev, __of_get_dma_parent, in_addr, "dma-ranges", &host);
	if (host) {
		of_node_put(host);
		return OF_BAD_ADDR;
	}
	return ret;
}

/* Addresses of a node and their resources */

extern "C" const __be32 *__of_get_address(struct device_node *dev, int index, int bar_no, u64 *size,
					  unsigned int *flags)
{
	int psize, na, ns;
	struct device_node *parent = of_get_parent(dev);
	if (!parent)
		return nullptr;
	const struct of_bus *bus = of_match_bus(parent);
	if (strcmp(bus->name, "pci") && bar_no >= 0)
		return nullptr;

	bus->count_cells(dev, &na, &ns);
	if (!of_check_addr_count(na) || ns < 0)
		return nullptr;

	const __be32 *prop = (const __be32 *)of_get_property(dev, bus->addresses, &psize);
	if (!prop || psize < 0)
		return nullptr;

	u64 cells = (u64)psize / 4, onesize = (u64)na + (u64)ns;
	for (int i = 0; cells >= onesize; cells -= onesize, prop += onesize, i++) {
		u32 val = of_be32(prop);
		// PCI bus matches on BAR number instead of index.
		if ((bar_no >= 0 && (val & 0xff) == (u32)(bar_no * 4 + PCI_BASE_ADDRESS_0)) ||
		    (index >= 0 && i == index)) {
			if (size)
				*size = of_read_number(prop + na, ns);
			if (flags)
				*flags = bus->get_flags(prop);
			return prop;
		}
	}
	return nullptr;
}

static u64 of_translate_ioport(struct device_node *dev, const __be32 *in_addr, u64 size)
{
	struct device_node *host;
	unsigned long port;
	u64 taddr = __of_translate_address(dev, of_get_parent, in_addr, "ranges", &host);
	if (host) {
		// Host-specific port access.
		port = logic_pio_trans_hwaddr(&host->fwnode, (resource_size_t)taddr, (resource_size_t)size);
		of_node_put(host);
	} else {
		// Memory-mapped I/O range.
		if (taddr == OF_BAD_ADDR)
			return OF_BAD_ADDR;
		port = pci_address_to_pio((phys_addr_t)taddr);
	}
	if (port == (unsigned long)-1)
		return OF_BAD_ADDR;
	return port;
}

static int __of_address_to_resource(struct device_node *dev, int index, int bar_no, struct resource *r)
{
	u64 taddr, size;
	unsigned int flags;
	const char *name = nullptr;

	const __be32 *addrp = __of_get_address(dev, index, bar_no, &size, &flags);
	if (!addrp)
		return -EINVAL;

	// Get optional "reg-names" property to add a name to the resource.
	if (index >= 0)
		of_property_read_string_index(dev, "reg-names", index, &name);

	if (flags & IORESOURCE_MEM)
		taddr = of_translate_address(dev, addrp);
	else if (flags & IORESOURCE_IO)
		taddr = of_translate_ioport(dev, addrp, size);
	else
		return -EINVAL;

	if (taddr == OF_BAD_ADDR)
		return -EINVAL;
	// Resources hold 32-bit physical addresses: a range beyond them cannot be described.
	if (taddr > U32_MAX || (size && size - 1 > U32_MAX - taddr))
		return -EINVAL;

	memset(r, 0, sizeof(struct resource));
	r->start = (resource_size_t)taddr;
	r->end = (resource_size_t)(taddr + size - 1);
	r->flags = flags;
	r->name = name ? name : dev->full_name;
	return 0;
}

extern "C" int of_address_to_resource(struct device_node *dev, int index, struct resource *r)
{
	return __of_address_to_resource(dev, index, -1, r);
}

extern "C" int of_pci_address_to_resource(struct device_node *dev, int bar, struct resource *r)
{
	return __of_address_to_resource(dev, -1, bar, r);
}

extern "C" void __iomem *of_iomap(struct device_node *np, int index)
{
	struct resource res;
	if (of_address_to_resource(np, index, &res))
		return nullptr;
	// Non-posted mappings do not exist on this processor.
	if (res.flags & IORESOURCE_MEM_NONPOSTED)
		return nullptr;
	return ioremap(res.start, resource_size(&res));
}

extern "C" void __iomem *of_io_request_and_map(struct device_node *np, int index, const char *name)
{
	struct resource res;
	void __iomem *mem;

	if (of_address_to_resource(np, index, &res))
		return ERR_PTR(-EINVAL);
	if (!name)
		name = res.name;
	if (!request_mem_region(res.start, resource_size(&res), name))
		return ERR_PTR(-EBUSY);

	mem = (res.flags & IORESOURCE_MEM_NONPOSTED) ? nullptr : ioremap(res.start, resource_size(&res));
	if (!mem) {
		release_mem_region(res.start, resource_size(&res));
		return ERR_PTR(-ENOMEM);
	}
	return mem;
}

/* Range parsing for host bridges */

static int parser_init(struct of_pci_range_parser *parser, struct device_node *node, const char *name)
{
	int rlen;

	parser->node = node;
	parser->pna = of_n_addr_cells(node);
	parser->na = of_bus_n_addr_cells(node);
	parser->ns = of_bus_n_size_cells(node);
	parser->dma = !strcmp(name, "dma-ranges");
	parser->bus = of_match_bus(node);

	parser->range = (const __be32 *)of_get_property(node, name, &rlen);
	if (!parser->range)
		return -ENOENT;
	// Counts that cannot describe an entry make the list unreadable.
	if (!of_check_addr_count(parser->pna) || parser->na < parser->bus->flag_cells ||
	    parser->na > 3 + OF_MAX_ADDR_CELLS || parser->ns < 0 || parser->ns > 2 * OF_MAX_ADDR_CELLS || rlen < 0 ||
	    parser->na + parser->pna + parser->ns == 0) {
		parser->range = nullptr;
		return -EINVAL;
	}
	parser->end = parser->range + rlen / 4;
	return 0;
}

extern "C" int of_pci_range_parser_init(struct of_pci_range_parser *parser, struct device_node *node)
{
	return parser_init(parser, node, "ranges");
}

extern "C" int of_pci_dma_range_parser_init(struct of_pci_range_parser *parser, struct device_node *node)
{
	return parser_init(parser, node, "dma-ranges");
}

// Reads the entry at the parser's position.
static void parser_read(const struct of_pci_range_parser *parser, const __be32 *entry, u32 *flags, u64 *bus_addr,
			u64 *cpu_addr, u64 *size)
{
	int na = parser->na, busflag_na = parser->bus->flag_cells;
	*flags = parser->bus->get_flags(entry);
	*bus_addr = of_read_number(entry + busflag_na, na - busflag_na);
	if (parser->dma)
		*cpu_addr = of_translate_dma_address(parser->node, entry + na);
	else
		*cpu_addr = of_translate_address(parser->node, entry + na);
	*size = of_read_number(entry + parser->pna + na, parser->ns);
}

extern "C" struct of_pci_range *of_pci_range_parser_one(struct of_pci_range_parser *parser,
							struct of_pci_range *range)
{
	const long np = parser->pna + parser->na + parser->ns;

	if (!range)
		return nullptr;
	if (!parser->range || parser->end - parser->range < np)
		return nullptr;

	parser_read(parser, parser->range, &range->flags, &range->bus_addr, &range->cpu_addr, &range->size);
	parser->range += np;

	// Merge the following entries while they continue this one.
	while (parser->end - parser->range >= np) {
		u32 flags;
		u64 bus_addr, cpu_addr, size;
		parser_read(parser, parser->range, &flags, &bus_addr, &cpu_addr, &size);
		if (flags != range->flags)
			break;
		if (bus_addr != range->bus_addr + range->size || cpu_addr != range->cpu_addr + range->size)
			break;
		range->size += size;
		parser->range += np;
	}
	return range;
}

extern "C" int of_pci_range_to_resource(struct of_pci_range *range, struct device_node *np, struct resource *res)
{
	u64 start;
	int err;

	res->flags = range->flags;
	res->parent = res->child = res->sibling = nullptr;
	res->name = np->full_name;

	if (res->flags & IORESOURCE_IO) {
		if (range->cpu_addr > U32_MAX) {
			err = -EINVAL;
			goto invalid_range;
		}
		err = pci_register_io_range(&np->fwnode, (phys_addr_t)range->cpu_addr, (resource_size_t)range->size);
		if (err)
			goto invalid_range;
		unsigned long port = pci_address_to_pio((phys_addr_t)range->cpu_addr);
		if (port == (unsigned long)-1) {
			err = -EINVAL;
			goto invalid_range;
		}
		start = port;
	} else {
		start = range->cpu_addr;
	}
	// Resources are 32-bit.
	if (start > U32_MAX || (range->size && range->size - 1 > U32_MAX - start)) {
		err = -EINVAL;
		goto invalid_range;
	}
	res->start = (resource_size_t)start;
	res->end = (resource_size_t)(start + range->size - 1);
	return 0;

invalid_range:
	res->start = (resource_size_t)OF_BAD_ADDR;
	res->end = (resource_size_t)OF_BAD_ADDR;
	return err;
}

/* DMA */

extern "C" int of_dma_get_range(struct device_node *np, const struct bus_dma_region **map)
{
	struct device_node *node = of_node_get(np);
	const __be32 *ranges = nullptr;
	bool found_dma_ranges = false;
	struct of_range_parser parser;
	struct of_range range;
	struct bus_dma_region *r;
	int len, num_ranges = 0;

	while (node) {
		ranges = (const __be32 *)of_get_property(node, "dma-ranges", &len);
		// Ignore empty ranges, they imply no translation required.
		if (ranges && len > 0)
			break;
		// Once one node is passed, a missing "dma-ranges" is an error.
		if (found_dma_ranges && !ranges)
			return -ENODEV;
		found_dma_ranges = true;
		node = of_get_next_dma_parent(node);
	}

	if (!node || !ranges) {
		pr_debug("no dma-ranges found for node(%pOF)\n", np);
		return -ENODEV;
	}

	if (of_dma_range_parser_init(&parser, node))
		return -EINVAL;
	for_each_of_range(&parser, &range) {
		if (range.cpu_addr == OF_BAD_ADDR) {
			pr_err("translation of DMA address(%llx) to CPU address failed node(%pOF)\n", range.bus_addr,
			       node);
			continue;
		}
		num_ranges++;
	}
	if (!num_ranges)
		return -EINVAL;

	r = (struct bus_dma_region *)kcalloc((size_t)num_ranges + 1, sizeof(*r), GFP_KERNEL);
	if (!r)
		return -ENOMEM;
	*map = r;

	// Record all info in the generic DMA ranges array.
	of_dma_range_parser_init(&parser, node);
	for_each_of_range(&parser, &range) {
		pr_debug("dma_addr(%llx) cpu_addr(%llx) size(%llx)\n", range.bus_addr, range.cpu_addr, range.size);
		if (range.cpu_addr == OF_BAD_ADDR)
			continue;
		r->cpu_start = (phys_addr_t)range.cpu_addr;
		r->dma_start = range.bus_addr;
		r->size = range.size;
		r->offset = range.cpu_addr - range.bus_addr;
		r++;
	}
	return 0;
}

extern "C" bool of_dma_is_coherent(struct device_node *np)
{
	struct device_node *node = of_node_get(np);
	while (node) {
		if (of_property_read_bool(node, "dma-coherent"))
			return true;
		if (of_property_read_bool(node, "dma-noncoherent"))
			return false;
		node = of_get_next_dma_parent(node);
	}
	// The platform default: this processor's DMA is not coherent.
	return false;
}

extern "C" phys_addr_t of_dma_get_max_cpu_address(struct device_node *np)
{
	phys_addr_t max_cpu_addr = (phys_addr_t)~(phys_addr_t)0;
	struct of_range_parser parser;
	struct of_range range;
	struct device_node *child;
	u64 cpu_end = 0;
	int len;

	if (!np)
		np = of_root;
	if (!np)
		return max_cpu_addr;

	const void *ranges = of_get_property(np, "dma-ranges", &len);
	if (ranges && len && !of_dma_range_parser_init(&parser, np)) {
		for_each_of_range(&parser, &range) {
			if (range.cpu_addr == OF_BAD_ADDR || !range.size)
				continue;
			if (range.cpu_addr + range.size > cpu_end)
				cpu_end = range.cpu_addr + range.size - 1;
		}
		if (max_cpu_addr > cpu_end)
			max_cpu_addr = (phys_addr_t)cpu_end;
	}

	for_each_available_child_of_node(np, child) {
		phys_addr_t subtree_max_addr = of_dma_get_max_cpu_address(child);
		if (max_cpu_addr > subtree_max_addr)
			max_cpu_addr = subtree_max_addr;
	}
	return max_cpu_addr;
}
