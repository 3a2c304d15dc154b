// The device tree of the machine the kernel booted on: the early scan's
// results (command line, memory, reservation), the live tree, and the
// addresses and interrupts of the PL011, the interrupt controller and the
// timers, checked against what QEMU documents and against the devices'
// own identification registers.
#include "ktest.h"
#include <telvo/of.h>
#include <telvo/of_fdt.h>
#include <telvo/of_address.h>
#include <telvo/of_irq.h>
#include <telvo/memblock.h>
#include <telvo/device.h>
#include <telvo/string.h>
#include <telvo/errno.h>
#include <telvo/kernel.h>
#include <asm/io.h>
#include <asm/procinfo.h>
#include <libfdt.h>

namespace {

// QEMU's generated tree for the virt board carries its firmware-config device.
bool is_virt()
{
	struct device_node *np = of_find_compatible_node(nullptr, nullptr, "qemu,fw-cfg-mmio");
	of_node_put(np);
	return np != nullptr;
}

// The PrimeCell identification: the part's first id byte and component id 0xb105f00d.
void expect_primecell(struct ktest *test, struct device_node *np, u32 periph_id0)
{
	void __iomem *base = of_iomap(np, 0);
	KASSERT_TRUE(base != nullptr);
	const volatile u8 *p = (const volatile u8 *)base;
	if (periph_id0 != ~0u)
		KEXPECT_EQ(readl(p + 0xfe0) & 0xff, periph_id0);
	KEXPECT_EQ(readl(p + 0xff0) & 0xff, 0x0du);
	KEXPECT_EQ(readl(p + 0xff4) & 0xff, 0xf0u);
	KEXPECT_EQ(readl(p + 0xff8) & 0xff, 0x05u);
	KEXPECT_EQ(readl(p + 0xffc) & 0xff, 0xb1u);
}

struct device_node *gic_node()
{
	struct device_node *np = of_find_compatible_node(nullptr, nullptr, "arm,cortex-a15-gic");
	return np ? np : of_find_compatible_node(nullptr, nullptr, "arm,cortex-a9-gic");
}

// The console UART: the node "stdout-path" names.
struct device_node *uart_node() { return of_stdout; }

unsigned int count_cpus()
{
	unsigned int n = 0;
	struct device_node *np;
	for_each_node_by_type(np, "cpu")
		n++;
	return n;
}

// Shared interrupts of the controller start at 32, private ones at 16.
int gic_xlate(struct irq_domain *d, struct device_node *node, const u32 *intspec, unsigned int intsize,
	      unsigned long *out_hwirq, unsigned int *out_type)
{
	if (intsize != 3)
		return -EINVAL;
	*out_hwirq = intspec[1] + (intspec[0] ? 16 : 32);
	*out_type = intspec[2] & IRQ_TYPE_SENSE_MASK;
	return 0;
}
const struct irq_domain_ops gic_test_ops = { .xlate = gic_xlate };

} // namespace

KTEST(of, early_scan_took_command_line_and_memory)
{
	KASSERT_TRUE(of_root != nullptr);
	KASSERT_TRUE(of_chosen != nullptr);
	const char *bootargs = nullptr;
	KASSERT_EQ(of_property_read_string(of_chosen, "bootargs", &bootargs), 0);
	KEXPECT_STREQ(boot_command_line, bootargs);
	KEXPECT_TRUE(is_virt() || of_machine_is_compatible("arm,vexpress") > 0);

	// Every bank of the memory node, and nothing else, is memory: up to
	// 4 GiB, where boot memory ranges end one byte short (they end at the
	// largest physical address at most).
	struct device_node *mem = of_find_node_by_type(nullptr, "memory");
	KASSERT_TRUE(mem != nullptr);
	u64 size;
	const __be32 *reg = of_get_address(mem, 0, &size, nullptr);
	KASSERT_TRUE(reg != nullptr);
	u64 base = of_translate_address(mem, reg);
	KEXPECT_EQ(base, is_virt() ? 0x40000000ull : 0x60000000ull);
	u64 end = min(base + size, (u64)0xffffffff);
	KASSERT_EQ(memblock.memory.cnt, 1ul);
	KEXPECT_EQ((u64)memblock.memory.regions[0].base, base);
	KEXPECT_EQ((u64)memblock.memory.regions[0].size, end - base);
	// A resource holds only 32-bit addresses: a bank reaching past 4 GiB
	// has none.
	struct resource r;
	if (base + size - 1 > 0xffffffff) {
		KEXPECT_EQ(of_address_to_resource(mem, 0, &r), -EINVAL);
	} else {
		KASSERT_EQ(of_address_to_resource(mem, 0, &r), 0);
		KEXPECT_EQ((u64)r.start, base);
		KEXPECT_EQ((u64)resource_size(&r), size);
	}

	// The blob reserves itself, by its physical address.
	KEXPECT_EQ(initial_boot_params_pa, (phys_addr_t)__atags_pointer);
	KEXPECT_TRUE(memblock_is_region_reserved(initial_boot_params_pa, fdt_totalsize(initial_boot_params)));
}

KTEST(of, live_tree_matches_the_blob)
{
	const void *fdt = initial_boot_params;
	int depth = 0, offset = 0, blob_nodes = 0, live_nodes = 0;
	for (; offset >= 0 && depth >= 0; offset = fdt_next_node(fdt, offset, &depth))
		blob_nodes++;
	struct device_node *np;
	for_each_of_allnodes(np) {
		live_nodes++;
		// Property values point into the blob itself.
		if (np->properties && strcmp(np->properties->name, "name")) {
			const char *v = (const char *)np->properties->value;
			KEXPECT_TRUE(v >= (const char *)fdt && v < (const char *)fdt + fdt_totalsize(fdt));
		}
	}
	KEXPECT_EQ(live_nodes, blob_nodes);
	KEXPECT_GT(live_nodes, 10);

	// The boot loader's seed was used once and hidden; the blob still checks out.
	int chosen = fdt_path_offset(fdt, "/chosen");
	KEXPECT_EQ(fdt_getprop(fdt, chosen, "rng-seed", nullptr), nullptr);
	KEXPECT_EQ(of_fdt_raw_init(), 0);
}

KTEST(of, console_uart_address)
{
	struct device_node *uart = uart_node();
	KASSERT_TRUE(uart != nullptr);
	KEXPECT_TRUE(of_device_is_compatible(uart, "arm,pl011") > 0);
	struct resource r;
	KASSERT_EQ(of_address_to_resource(uart, 0, &r), 0);
	// QEMU's maps: virt at 0x09000000; vexpress's motherboard UART 0 at 0x10009000.
	phys_addr_t base = is_virt() ? 0x09000000 : 0x10009000;
	KEXPECT_EQ(r.start, base);
	KEXPECT_EQ(r.end, base + 0xfff);
	KEXPECT_EQ(r.flags, (unsigned long)IORESOURCE_MEM);
	expect_primecell(test, uart, 0x11);

	// The flat tree translates it the same way for the early console.
	int node = fdt_path_offset(initial_boot_params, "serial0");
	if (node < 0)
		node = fdt_node_offset_by_compatible(initial_boot_params, -1, "arm,pl011");
	KEXPECT_EQ(of_flat_dt_translate_address((unsigned long)node), (u64)base);

	if (!is_virt()) {
		KEXPECT_STREQ(of_stdout_options, "38400n8");
		KEXPECT_EQ(of_alias_get_id(uart, "serial"), 0);
		KEXPECT_EQ(of_alias_get_highest_id("serial"), 1);
	}
}

KTEST(of, interrupt_controller_and_timers)
{
	struct device_node *gic = gic_node();
	KASSERT_TRUE(gic != nullptr);
	struct resource dist, cpu;
	KASSERT_EQ(of_address_to_resource(gic, 0, &dist), 0);
	KASSERT_EQ(of_address_to_resource(gic, 1, &cpu), 0);
	if (is_virt()) {
		KEXPECT_EQ(dist.start, 0x08000000u);
		KEXPECT_EQ(cpu.start, 0x08010000u);
	} else {
		KEXPECT_EQ(dist.start, 0x1e001000u);
		KEXPECT_EQ(cpu.start, 0x1e000100u);
	}
	expect_primecell(test, gic, ~0u);

	// The UART's interrupt: shared 1 on virt, 5 through the motherboard's map on vexpress.
	struct of_phandle_args args;
	KASSERT_EQ(of_irq_parse_one(uart_node(), 0, &args), 0);
	KEXPECT_EQ(args.np, gic);
	KASSERT_EQ(args.args_count, 3);
	KEXPECT_EQ(args.args[0], 0u);
	KEXPECT_EQ(args.args[1], is_virt() ? 1u : 5u);
	KEXPECT_EQ(args.args[2], 4u);

	// Private timer interrupts, for every CPU of the machine.
	const char *timer_compat = is_virt() ? "arm,armv7-timer" : "arm,cortex-a9-twd-timer";
	struct device_node *timer = of_find_compatible_node(nullptr, nullptr, timer_compat);
	KASSERT_TRUE(timer != nullptr);
	KASSERT_EQ(of_irq_parse_one(timer, 0, &args), 0);
	KEXPECT_EQ(args.args[0], 1u);
	KEXPECT_EQ(args.args[1], 13u);
	if (is_virt()) {
		u32 cpus = ((1u << count_cpus()) - 1) << 8;
		KEXPECT_EQ(args.args[2], cpus | 4);
		KEXPECT_EQ(of_irq_count(timer), 4);
		KASSERT_EQ(of_irq_parse_one(timer, 3, &args), 0);
		KEXPECT_EQ(args.args[1], 10u);
	} else {
		KEXPECT_EQ(args.args[2], 0xf04u);
	}
}

KTEST(of, interrupts_map_to_numbers)
{
	struct device_node *gic = gic_node(), *uart = uart_node();
	KASSERT_TRUE(gic != nullptr && uart != nullptr);
	// The GIC driver's domain; without one a driver must try again later.
	struct irq_domain *domain = irq_find_host(gic);
	bool own = domain == nullptr;
	if (own) {
		KEXPECT_EQ(of_irq_get(uart, 0), -EPROBE_DEFER);
		domain = irq_domain_create_linear(of_fwnode_handle(gic), 256, &gic_test_ops, nullptr);
	}
	KASSERT_TRUE(domain != nullptr);
	unsigned int irq = irq_of_parse_and_map(uart, 0);
	KEXPECT_NE(irq, 0u);
	struct irq_data *d = irq_get_irq_data(irq);
	if (d) {
		KEXPECT_EQ(d->hwirq, is_virt() ? 33ul : 37ul);
		KEXPECT_EQ(irqd_get_trigger_type(d), (unsigned)IRQ_TYPE_LEVEL_HIGH);
	}
	struct resource r;
	KEXPECT_EQ(of_irq_to_resource(uart, 0, &r), (int)irq);
	KEXPECT_EQ(r.flags, (unsigned long)(IORESOURCE_IRQ | IRQ_TYPE_LEVEL_HIGH));
	if (own) {
		irq_dispose_mapping(irq);
		irq_domain_remove(domain);
	}
}

KTEST(of, board_peripherals)
{
	if (is_virt()) {
		// The RTC, and the PCI host's windows and interrupt map.
		struct device_node *rtc = of_find_compatible_node(nullptr, nullptr, "arm,pl031");
		KASSERT_TRUE(rtc != nullptr);
		struct resource r;
		KASSERT_EQ(of_address_to_resource(rtc, 0, &r), 0);
		KEXPECT_EQ(r.start, 0x09010000u);
		expect_primecell(test, rtc, 0x31);

		struct device_node *pcie = of_find_compatible_node(nullptr, nullptr, "pci-host-ecam-generic");
		KASSERT_TRUE(pcie != nullptr);
		struct of_pci_range_parser parser;
		struct of_pci_range range;
		KASSERT_EQ(of_pci_range_parser_init(&parser, pcie), 0);
		KASSERT_TRUE(of_pci_range_parser_one(&parser, &range) != nullptr);
		KEXPECT_EQ(range.flags, (u32)IORESOURCE_IO);
		KEXPECT_EQ(range.cpu_addr, 0x3eff0000ull);
		KEXPECT_EQ(range.size, 0x10000ull);
		KASSERT_TRUE(of_pci_range_parser_one(&parser, &range) != nullptr);
		KEXPECT_EQ(range.flags, (u32)IORESOURCE_MEM);
		KEXPECT_EQ(range.cpu_addr, 0x10000000ull);
		KEXPECT_EQ(range.size, 0x2eff0000ull);
		KASSERT_TRUE(of_pci_range_parser_one(&parser, &range) != nullptr);
		KEXPECT_EQ(range.flags, (u32)(IORESOURCE_MEM | IORESOURCE_MEM_64));
		KEXPECT_EQ(range.cpu_addr, 0x8000000000ull);
		KEXPECT_EQ(of_pci_range_to_resource(&range, pcie, &r), -EINVAL);
		KEXPECT_TRUE(of_pci_range_parser_one(&parser, &range) == nullptr);

		// Slot 1, pin A: shared interrupt 4.
		static const __be32 slot1[3] = { __builtin_bswap32(0x800), 0, 0 };
		struct of_phandle_args args = {};
		args.np = pcie;
		args.args_count = 1;
		args.args[0] = 1;
		KASSERT_EQ(of_irq_parse_raw(slot1, &args), 0);
		KEXPECT_EQ(args.np, gic_node());
		KEXPECT_EQ(args.args[1], 4u);

		// Requester ids pass the MSI map unchanged, towards the MSI frame.
		struct device dev = {};
		dev.of_node = pcie;
		KEXPECT_EQ(of_msi_map_id(&dev, nullptr, 0x42), 0x42u);
		KEXPECT_TRUE(of_dma_is_coherent(pcie));
	} else {
		// The motherboard's timer and RTC, behind two levels of "ranges".
		struct device_node *sp804 = of_find_compatible_node(nullptr, nullptr, "arm,sp804");
		KASSERT_TRUE(sp804 != nullptr);
		struct resource r;
		KASSERT_EQ(of_address_to_resource(sp804, 0, &r), 0);
		KEXPECT_EQ(r.start, 0x10011000u);
		expect_primecell(test, sp804, 0x04);
		struct device_node *rtc = of_find_compatible_node(nullptr, nullptr, "arm,pl031");
		KASSERT_TRUE(rtc != nullptr);
		KASSERT_EQ(of_address_to_resource(rtc, 0, &r), 0);
		KEXPECT_EQ(r.start, 0x10017000u);
		expect_primecell(test, rtc, 0x31);
		struct of_phandle_args args;
		KASSERT_EQ(of_irq_parse_one(rtc, 0, &args), 0);
		KEXPECT_EQ(args.args[1], 4u);
	}
}
