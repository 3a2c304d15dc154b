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
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/sched/syscalls.h>
#include <telvo/kthread.h>
#include <telvo/err.h>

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

// The bench SPI mapped as an edge, and the distributor; 0 without a GIC.
unsigned int bench_spi_map(u8 __iomem **dist)
{
	struct device_node *np = gic_node();
	if (!np)
		return 0;
	struct irq_fwspec spec = {};
	spec.fwnode = of_fwnode_handle(np);
	spec.param_count = 3;
	spec.param[0] = 0;
	spec.param[1] = BENCH_SPI - 32;
	spec.param[2] = IRQ_TYPE_EDGE_RISING;
	unsigned int virq = irq_create_fwspec_mapping(&spec);
	*dist = (u8 __iomem *)of_iomap(np, 0);
	of_node_put(np);
	if (virq && !*dist) {
		irq_dispose_mapping(virq);
		return 0;
	}
	return virq;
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
	u8 __iomem *d;
	unsigned int virq = bench_spi_map(&d);
	if (!virq)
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

/*
 * The same SPI on a forced-threaded line: the hard part masks the line and
 * wakes "irq/N-kbench" (FIFO 50, above this task), which runs the handler
 * and unmasks before the return here. Target: at most twice
 * gic_spi_no_thread; no allocation or sleeping lock on the path.
 */
KBENCH(gic_spi_forced_thread, gic_iar_eoir, 0, 1000)
{
	u8 __iomem *d;
	unsigned int virq = bench_spi_map(&d);
	if (!virq)
		return;
	static int cookie;
	if (request_irq(virq, spi_handler, 0, "kbench", &cookie) == 0) {
		u8 __iomem *ispendr = d + GIC_DIST_PENDING_SET + (BENCH_SPI / 32) * 4;
		u32 bit = 1u << (BENCH_SPI % 32);
		kbench_start(b);
		for (unsigned long i = 0; i < b->ops; i++) {
			unsigned long seen = spi_taken;
			writel(bit, ispendr);
			while (spi_taken == seen)
				cpu_relax();
		}
		kbench_stop(b);
		(void)free_irq(virq, &cookie);
	}
	irq_dispose_mapping(virq);
}

namespace {

/*
 * A FIFO 90 thread woken by an interrupt while a fair hog runs: the hog
 * makes the SPI pending and spins; the hard handler wakes the thread, which
 * runs at the interrupt's return and notes how long it took.
 */
struct {
	struct task_struct *rt, *hog;
	u8 __iomem *ispendr;
	u32 bit;
	unsigned long ops;
	volatile u32 raised_at;
	volatile unsigned long rounds;
	volatile bool stop, hog_done;
	u32 sum, min, max;
} irqwake;

irqreturn_t irqwake_handler(int irq, void *dev_id)
{
	wake_up_process(irqwake.rt);
	return IRQ_HANDLED;
}

int irqwake_rt(void *unused)
{
	for (;;) {
		set_current_state(TASK_STATE_INTERRUPTIBLE);
		if (irqwake.stop)
			break;
		schedule();
		u32 took = kbench_read_counter() - irqwake.raised_at;
		irqwake.sum += took;
		if (took < irqwake.min)
			irqwake.min = took;
		if (took > irqwake.max)
			irqwake.max = took;
		irqwake.rounds++;
	}
	__set_current_state(TASK_STATE_RUNNING);
	return 0;
}

int irqwake_hog(void *unused)
{
	for (unsigned long i = 0; i < irqwake.ops; i++) {
		irqwake.raised_at = kbench_read_counter();
		writel(irqwake.bit, irqwake.ispendr);
		while (irqwake.rounds <= i)
			cpu_relax();
	}
	irqwake.hog_done = true;
	return 0;
}

} // namespace

// Per round: from making the SPI pending to the woken thread's first
// instruction; the spread is printed beside.
KBENCH(irq_wakes_fifo_over_fair_hog, empty_loop, 0, 10000)
{
	u8 __iomem *d;
	unsigned int virq = bench_spi_map(&d);
	if (!virq)
		return;
	static int cookie;
	struct sched_param sp = { .sched_priority = 90 };

	irqwake.ispendr = d + GIC_DIST_PENDING_SET + (BENCH_SPI / 32) * 4;
	irqwake.bit = 1u << (BENCH_SPI % 32);
	irqwake.ops = b->ops;
	irqwake.rounds = 0;
	irqwake.stop = false;
	irqwake.hog_done = false;
	irqwake.sum = 0;
	irqwake.min = ~0u;
	irqwake.max = 0;
	irqwake.rt = kthread_create(irqwake_rt, nullptr, "kbench-irqwake");
	if (IS_ERR(irqwake.rt))
		goto out_map;
	(void)sched_setscheduler_nocheck(irqwake.rt, SCHED_FIFO, &sp);
	get_task_struct(irqwake.rt);
	wake_up_process(irqwake.rt);
	while (READ_ONCE(irqwake.rt->__state) == TASK_STATE_RUNNING)
		schedule();
	if (request_irq(virq, irqwake_handler, IRQR_NO_THREAD, "kbench", &cookie) == 0) {
		irqwake.hog = kthread_run(irqwake_hog, nullptr, "kbench-hog");
		if (!IS_ERR(irqwake.hog)) {
			while (!irqwake.hog_done)
				schedule();
			pr_info("kbench: # irq_wakes_fifo_over_fair_hog min %u avg %u max %u\n", irqwake.min,
				irqwake.sum / (u32)(b->ops ? b->ops : 1), irqwake.max);
		}
		(void)free_irq(virq, &cookie);
	}
	b->cycles = irqwake.sum;
	irqwake.stop = true;
	(void)kthread_stop(irqwake.rt);
	put_task_struct(irqwake.rt);
out_map:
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
