/*
 * Exception entry and return: an interrupt raised by software through the
 * GIC and taken on this CPU, and an undefined instruction stepped over by
 * its hook. Both against the bare svc round trip.
 */
#include "kbench.h"
#include "kbench_asm.h"
#include <telvo/irqflags.h>
#include <telvo/printk.h>
#include <telvo/irq_regs.h>
#include <telvo/interrupt.h>
#include <telvo/of.h>
#include <telvo/of_address.h>
#include <asm/io.h>
#include <asm/ptrace.h>
#include <asm/traps.h>

/*
 * The bare layer under the GIC driver: the benchmark maps the controller
 * itself, enables one SGI and handles it in place, with the kernel's other
 * private lines (its timer) held off meanwhile; the driver's own path is
 * measured by gic_spi_no_thread below.
 */
namespace {
constexpr u32 GICD_CTLR = 0x000, GICD_ISENABLER = 0x100, GICD_ICENABLER = 0x180, GICD_IPRIORITYR = 0x400,
	      GICD_SGIR = 0xf00;
constexpr u32 GICC_CTLR = 0x00, GICC_PMR = 0x04, GICC_IAR = 0x0c, GICC_EOIR = 0x10;
constexpr u32 BENCH_SGI = 6;

struct gic_chip_data {
	u8 __iomem *dist_base;
	u8 __iomem *cpu_base;
};
constinit gic_chip_data gic_data;
constinit volatile u32 sgi_taken;
// When set, the SGI runs this line's flow handler through the core.
constinit unsigned int sgi_line;

bool gic_of_init()
{
	static const char *const compatible[] = { "arm,cortex-a15-gic", "arm,cortex-a9-gic", "arm,gic-400",
						  "arm,cortex-a7-gic" };
	if (gic_data.dist_base)
		return true;
	for (const char *compat : compatible) {
		struct device_node *np = of_find_compatible_node(nullptr, nullptr, compat);
		if (!np)
			continue;
		gic_data.dist_base = (u8 __iomem *)of_iomap(np, 0);
		gic_data.cpu_base = (u8 __iomem *)of_iomap(np, 1);
		of_node_put(np);
		return gic_data.dist_base && gic_data.cpu_base;
	}
	return false;
}

void gic_handle_irq(struct pt_regs *regs)
{
	for (;;) {
		u32 iar = readl_relaxed(gic_data.cpu_base + GICC_IAR);
		if ((iar & 0x3ff) >= 1020)
			return;
		if ((iar & 0x3ff) == BENCH_SGI) {
			if (sgi_line)
				generic_handle_irq(sgi_line);
			sgi_taken = 1;
		}
		writel_relaxed(iar, gic_data.cpu_base + GICC_EOIR);
	}
}

// The controller state the benchmark changes, and puts back.
struct gic_saved {
	u32 dist_ctlr, cpu_ctlr, pmr, priority, enabled, private_enabled;
	void (*root)(struct pt_regs *);
};

void gic_bench_setup(gic_saved *s)
{
	u8 __iomem *d = gic_data.dist_base, *c = gic_data.cpu_base;
	u32 prio_reg = GICD_IPRIORITYR + (BENCH_SGI & ~3u), shift = (BENCH_SGI & 3) * 8;

	s->dist_ctlr = readl(d + GICD_CTLR);
	s->cpu_ctlr = readl(c + GICC_CTLR);
	s->pmr = readl(c + GICC_PMR);
	s->priority = readl(d + prio_reg);
	s->enabled = readl(d + GICD_ISENABLER) & (1u << BENCH_SGI);
	s->root = handle_arch_irq;
	s->private_enabled = readl(d + GICD_ISENABLER);
	writel(~(1u << BENCH_SGI), d + GICD_ICENABLER);

	writel((s->priority & ~(0xffu << shift)) | (0xa0u << shift), d + prio_reg);
	writel(1u << BENCH_SGI, d + GICD_ISENABLER);
	writel(1, d + GICD_CTLR);
	writel(0xf0, c + GICC_PMR);
	writel(1, c + GICC_CTLR);
	handle_arch_irq = gic_handle_irq;
}

void gic_bench_restore(const gic_saved *s)
{
	u8 __iomem *d = gic_data.dist_base, *c = gic_data.cpu_base;

	handle_arch_irq = s->root;
	if (!s->enabled)
		writel(1u << BENCH_SGI, d + GICD_ICENABLER);
	writel(s->priority, d + GICD_IPRIORITYR + (BENCH_SGI & ~3u));
	writel(s->cpu_ctlr, c + GICC_CTLR);
	writel(s->pmr, c + GICC_PMR);
	writel(s->dist_ctlr, d + GICD_CTLR);
	writel(s->private_enabled & ~(1u << BENCH_SGI), d + GICD_ISENABLER);
}
} // namespace

/*
 * One SGI to this CPU (target filter 2) and its handling, interrupts open:
 * entry through the vector, the root handler's acknowledge and end of
 * interrupt, the return to the waiting loop.
 */
namespace {
// One SGI to this CPU (target filter 2) per op, interrupts open while it
// waits for the root handler to have taken it.
void sgi_loop(struct kbench *b)
{
	gic_saved saved;

	if (!gic_of_init()) {
		printk("kbench: # sgi_round_trip: no GIC\n");
		return;
	}
	// The controller changes with interrupts masked, whatever the caller's state.
	unsigned long flags;
	local_irq_save(flags);
	gic_bench_setup(&saved);
	u8 __iomem *sgir = gic_data.dist_base + GICD_SGIR;
	local_irq_enable();
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		sgi_taken = 0;
		writel((2u << 24) | BENCH_SGI, sgir);
		while (!sgi_taken)
			;
	}
	kbench_stop(b);
	local_irq_disable();
	gic_bench_restore(&saved);
	local_irq_restore(flags);
}

irqreturn_t bench_handler(int irq, void *dev_id)
{
	(*(unsigned long *)dev_id)++;
	return IRQ_HANDLED;
}
} // namespace

/*
 * Entry through the vector, the root handler's acknowledge and end of
 * interrupt, the return to the waiting loop.
 */
KBENCH(sgi_round_trip, svc_round_trip, 0, 1000)
{
	sgi_loop(b);
}

/*
 * The same SGI through the interrupt core: descriptor lookup, the simple
 * flow and a handler requested to stay in hard-interrupt context; compare
 * its cycles with sgi_round_trip's for the core's share.
 * TODO: the forced-threaded case (stub, wake-up) once kernel threads exist.
 */
KBENCH(sgi_no_thread_handler, svc_round_trip, 0, 1000)
{
	int irq = irq_alloc_desc(NUMA_NO_NODE);
	if (irq <= 0)
		return;
	irq_set_chip_and_handler((unsigned int)irq, &dummy_irq_chip, handle_simple_irq);
	irq_clear_status_flags((unsigned int)irq, IRQ_NOREQUEST);
	static unsigned long count;
	if (request_irq((unsigned int)irq, bench_handler, IRQR_NO_THREAD, "kbench", &count) == 0) {
		sgi_line = (unsigned int)irq;
		sgi_loop(b);
		sgi_line = 0;
		(void)free_irq((unsigned int)irq, &count);
	}
	irq_free_desc((unsigned int)irq);
}

namespace {
int step_over(struct pt_regs *regs, unsigned int instr)
{
	regs->ARM_pc += 4;
	return 0;
}
} // namespace

// The undefined-instruction exception through the hook list and back.
KBENCH(undef_hook_round_trip, svc_round_trip, 0, 1000)
{
	struct undef_hook hook = {};

	hook.instr_mask = 0xffffffff;
	hook.instr_val = KBENCH_UNDEF_INSN;
	hook.cpsr_mask = MODE_MASK | PSR_T_BIT;
	hook.cpsr_val = SVC_MODE;
	hook.fn = step_over;
	register_undef_hook(&hook);
	kbench_start(b);
	kbench_undef_loop(b->ops);
	kbench_stop(b);
	unregister_undef_hook(&hook);
}
