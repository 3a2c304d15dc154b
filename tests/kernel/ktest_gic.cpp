// The GIC for in-kernel tests: see ktest_gic.h.
#include "ktest_gic.h"
#include <telvo/of_fdt.h>
#include <asm/memory.h>
#include <asm/pgtable.h>
#include <libfdt.h>

using namespace ktgic;

// Installs a first-level section entry (0 removes it) and makes it visible.
void ktgic::set_section(unsigned long virt, u32 val)
{
	u32 *entry = &swapper_pg_dir[virt >> SECTION_SHIFT];

	*entry = val;
	__asm__ volatile("mcr p15, 0, %0, c7, c10, 1\n\t" // clean the entry
			 "dsb\n\t"
			 "mcr p15, 0, %1, c8, c7, 0\n\t"  // whole TLB
			 "dsb\n\t"
			 "isb"
			 : : "r"(entry), "r"(0) : "memory");
}

/*
 * The GIC's megabyte as a strongly-ordered section at a virtual address
 * that nothing else uses (above the vmalloc area, below the PCI window).
 */
static u8 *map_device(u32 phys)
{
	const unsigned long virt = 0xfe000000UL;

	set_section(virt, (phys & 0xfff00000u) | 0x2 | 0x10 | (1u << 10));
	return (u8 *)(virt + (phys & 0xfffffu));
}

// TODO: ioremap, once the kernel maps devices.
bool ktgic::find_gic(struct gic *g)
{
	static const char *const compat[] = { "arm,cortex-a15-gic", "arm,cortex-a9-gic", "arm,gic-400",
					      "arm,cortex-a7-gic" };
	const void *blob = initial_boot_params;
	u64 dist = 0, cpu = 0;

	for (const char *c : compat) {
		int node = blob ? fdt_node_offset_by_compatible(blob, -1, c) : -1;
		if (node < 0)
			continue;
		int parent = fdt_parent_offset(blob, node);
		int ac = fdt_address_cells(blob, parent), sc = fdt_size_cells(blob, parent);
		int len;
		const fdt32_t *reg = (const fdt32_t *)fdt_getprop(blob, node, "reg", &len);
		if (!reg || ac < 1 || ac > 2 || sc < 0 || len < (int)(2 * (ac + sc) * 4))
			continue;
		dist = fdt32_to_cpu(reg[ac - 1]);
		cpu = fdt32_to_cpu(reg[ac + sc + ac - 1]);
		break;
	}
	if (!dist) {
		u32 midr, cbar;
		__asm__("mrc p15, 0, %0, c0, c0, 0" : "=r"(midr));
		if ((midr & 0xff00fff0) != 0x4100c090)
			return false;
		__asm__("mrc p15, 4, %0, c15, c0, 0" : "=r"(cbar));
		if (!cbar)
			return false;
		dist = cbar + 0x1000;
		cpu = cbar + 0x100;
	}
	// Both interfaces lie in the same megabyte on these machines.
	if ((dist >> 20) != (cpu >> 20) || (dist >> 32))
		return false;
	g->dist = map_device((u32)dist);
	g->cpu = map_device((u32)cpu);
	return true;
}

