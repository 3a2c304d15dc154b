/*
 * Address translation on the flattened tree, for the early consoles that run
 * before the live tree exists. Only the default bus is known here.
 */
#define pr_fmt(fmt) "OF: fdt: " fmt

#include <libfdt.h>
#include <telvo/of.h>
#include <telvo/of_fdt.h>
#include <telvo/of_address.h>
#include <telvo/printk.h>
#include <telvo/string.h>
#include "of_private.h"

namespace {

constexpr int FDT_MAX_ADDR_CELLS = 4;

bool fdt_check_counts(int na, int ns)
{
	return na > 0 && na <= FDT_MAX_ADDR_CELLS && ns > 0;
}

// A bus's cell counts, defaulting to the root's.
void fdt_bus_default_count_cells(const void *blob, int parentoffset, int *addrc, int *sizec)
{
	int len;
	const void *prop;
	if (addrc) {
		prop = fdt_getprop(blob, parentoffset, "#address-cells", &len);
		*addrc = prop && len >= 4 ? (int)of_be32(prop) : dt_root_addr_cells;
	}
	if (sizec) {
		prop = fdt_getprop(blob, parentoffset, "#size-cells", &len);
		*sizec = prop && len >= 4 ? (int)of_be32(prop) : dt_root_size_cells;
	}
}

u64 fdt_bus_default_map(const __be32 *addr, const __be32 *range, int na, int ns, int pna)
{
	u64 cp = of_read_number(range, na);
	u64 s = of_read_number(range + na + pna, ns);
	u64 da = of_read_number(addr, na);
	pr_debug("default map, cp=%llx, s=%llx, da=%llx\n", cp, s, da);
	if (da < cp || da - cp >= s)
		return OF_BAD_ADDR;
	return da - cp;
}

void fdt_bus_default_translate(__be32 *addr, u64 offset, int na)
{
	u64 a = of_read_number(addr, na);
	memset(addr, 0, (size_t)na * 4);
	a += offset;
	if (na > 1)
		addr[na - 2] = __builtin_bswap32((u32)(a >> 32));
	addr[na - 1] = __builtin_bswap32((u32)a);
}

// One level up through the "ranges" of the bus node; false when untranslatable.
bool fdt_translate_one(const void *blob, int parent, __be32 *addr, int na, int ns, int pna)
{
	int rlen;
	u64 offset = OF_BAD_ADDR;
	const __be32 *ranges = (const __be32 *)fdt_getprop(blob, parent, "ranges", &rlen);
	if (!ranges)
		return false;
	if (rlen == 0) {
		offset = of_read_number(addr, na);
		memset(addr, 0, (size_t)pna * 4);
		pr_debug("empty ranges, 1:1 translation\n");
	} else {
		pr_debug("walking ranges...\n");
		u64 cells = (u64)rlen / 4, rone = (u64)na + pna + ns;
		for (; cells >= rone; cells -= rone, ranges += rone) {
			offset = fdt_bus_default_map(addr, ranges, na, ns, pna);
			if (offset != OF_BAD_ADDR)
				break;
		}
		if (offset == OF_BAD_ADDR) {
			pr_debug("not found !\n");
			return false;
		}
		memcpy(addr, ranges + na, (size_t)pna * 4);
	}
	pr_debug("with offset: %llx\n", offset);
	fdt_bus_default_translate(addr, offset, pna);
	return true;
}

} // namespace

extern "C" u64 of_flat_dt_translate_address(unsigned long node)
{
	const void *blob = initial_boot_params;
	__be32 addr[FDT_MAX_ADDR_CELLS];
	int na, ns, pna, pns, len;
	int offset = (int)node;

	pr_debug("** translation for device %s **\n", fdt_get_name(blob, offset, nullptr));

	const __be32 *reg = (const __be32 *)fdt_getprop(blob, offset, "reg", &len);
	if (!reg) {
		pr_err("warning: device tree node '%s' has no address.\n", fdt_get_name(blob, offset, nullptr));
		return OF_BAD_ADDR;
	}

	int parent = fdt_parent_offset(blob, offset);
	if (parent < 0)
		return OF_BAD_ADDR;

	fdt_bus_default_count_cells(blob, parent, &na, &ns);
	if (!fdt_check_counts(na, ns)) {
		pr_err("Bad cell count for %s\n", fdt_get_name(blob, offset, nullptr));
		return OF_BAD_ADDR;
	}
	// A "reg" shorter than one address is as good as none.
	if (len < na * 4)
		return OF_BAD_ADDR;
	memcpy(addr, reg, (size_t)na * 4);
	pr_debug("bus (na=%d, ns=%d) on %s\n", na, ns, fdt_get_name(blob, parent, nullptr));

	for (;;) {
		offset = parent;
		parent = fdt_parent_offset(blob, offset);
		if (parent < 0) {
			pr_debug("reached root node\n");
			return of_read_number(addr, na);
		}

		fdt_bus_default_count_cells(blob, parent, &pna, &pns);
		if (!fdt_check_counts(pna, pns)) {
			pr_err("Bad cell count for %s\n", fdt_get_name(blob, offset, nullptr));
			return OF_BAD_ADDR;
		}
		pr_debug("parent bus (na=%d, ns=%d) on %s\n", pna, pns, fdt_get_name(blob, parent, nullptr));

		if (!fdt_translate_one(blob, offset, addr, na, ns, pna))
			return OF_BAD_ADDR;

		na = pna;
		ns = pns;
	}
}
