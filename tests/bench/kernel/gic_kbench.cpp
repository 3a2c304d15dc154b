/*
 * The GIC driver and the generic timer: an SPI through the root handler to
 * a hard-interrupt handler, against the bare acknowledge and end of
 * interrupt; the scheduler clock and ktime_get against a bare counter read.
 */
#include "kbench.h"
#include <telvo/irqflags.h>
#include <telvo/printk.h>
#include <telvo/interrupt.h>
#include <telvo/irqdomain.h>
#include <telvo/irqdesc.h>
#include <telvo/of.h>
#include <telvo/of_address.h>
#include <telvo/of_irq.h>
#include <telvo/sched_clock.h>
#include <telvo/timekeeping.h>
#include <telvo/irqchip/arm-gic.h>
#include <clocksource/arm_arch_timer.h>
#include <asm/io.h>

namespace {

constexpr u32 BENCH_SPI = 200; // spare on the virt board

struct device_node *gic_node()
{
	static const char *const compatible[] = { "arm,cortex-a15-gic", "arm,cortex-a9-gic", "arm,gic-400",
						  "arm,cortex-a7-gic" };
	for (const char *compat : compatible)
		if (struct device_node *np = of_find_compatible_node(nullptr, nullptr, compat))
			return np;
	return nullptr;
}

u8 __iomem *gic_cpu_if()
{
	static u8 __iomem *base;
	if (!base) {
		struct device_node *np = gic_node();
		base = np ? (u8 __iomem *)of_iomap(np, 1) : nullptr;
		of_node_put(np);
	}
	return base;
}

volatile unsigned long spi_taken;
irqreturn_t spi_handler(int irq, void *dev_id)
{
	spi_taken++;
	return IRQ_HANDLED;
}

} // namespace

/*
 * The floor of an interrupt's controller work: one acknowledge (nothing
 * pending: the spurious ID) and one end of interrupt.
 */
KBENCH_FLOOR(gic_iar_eoir, 0, 1000)
{
	u8 __iomem *c = gic_cpu_if();
	if (!c)
		return;
	unsigned long flags;
	local_irq_save(flags);
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		u32 iar = readl_relaxed(c + GIC_CPU_INTACK);
		writel_relaxed(iar, c + GIC_CPU_EOI);
	}
	kbench_stop(b);
	local_irq_restore(flags);
}

/*
 * An SPI made pending and taken: vector entry, the GIC root handler, the
 * domain lookup, the fasteoi flow and an IRQR_NO_THREAD handler, and the
 * return. The target is at most 4 times the floor.
 */
KBENCH(gic_spi_no_thread, gic_iar_eoir, 0, 1000)
{
	struct device_node *np = gic_node();
	if (!np)
		return;
	struct irq_fwspec spec = {};
	spec.fwnode = of_fwnode_handle(np);
	spec.param_count = 3;
	spec.param[0] = 0;
	spec.param[1] = BENCH_SPI - 32;
	spec.param[2] = IRQ_TYPE_EDGE_RISING;
	unsigned int virq = irq_create_fwspec_mapping(&spec);
	u8 __iomem *d = (u8 __iomem *)of_iomap(np, 0);
	of_node_put(np);
	if (!virq || !d)
		return;
	static int cookie;
	if (request_irq(virq, spi_handler, IRQR_NO_THREAD, "kbench", &cookie) == 0) {
		u8 __iomem *ispendr = d + GIC_DIST_PENDING_SET + (BENCH_SPI / 32) * 4;
		u32 bit = 1u << (BENCH_SPI % 32);
		unsigned long flags;
		local_irq_save(flags);
		local_irq_enable();
		kbench_start(b);
		for (unsigned long i = 0; i < b->ops; i++) {
			unsigned long seen = spi_taken;
			writel(bit, ispendr);
			while (spi_taken == seen)
				;
		}
		kbench_stop(b);
		local_irq_restore(flags);
		(void)free_irq(virq, &cookie);
	}
	irq_dispose_mapping(virq);
}

// A bare read of the virtual counter.
KBENCH_FLOOR(cntvct_read, 0, 10000)
{
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		u64 v = arch_counter_get_cntvct();
		kbench_keep(v);
	}
	kbench_stop(b);
}

// Target: at most twice the bare counter read.
KBENCH(sched_clock, cntvct_read, 0, 10000)
{
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		u64 v = sched_clock();
		kbench_keep(v);
	}
	kbench_stop(b);
}

// Target: at most three times the bare counter read.
KBENCH(ktime_get, cntvct_read, 0, 10000)
{
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		ktime_t v = ktime_get();
		kbench_keep(v);
	}
	kbench_stop(b);
}
