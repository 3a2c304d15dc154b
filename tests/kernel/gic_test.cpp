// The GIC driver and the generic timer on real interrupts: mappings, SGIs,
// SPIs raised through the distributor, the timer PPI and the tick.
#include "ktest.h"
#include "ktest_gic.h"
#include <telvo/interrupt.h>
#include <telvo/irqdomain.h>
#include <telvo/irqdesc.h>
#include <telvo/of.h>
#include <telvo/of_irq.h>
#include <telvo/irqchip/arm-gic.h>
#include <telvo/irqflags.h>
#include <telvo/jiffies.h>
#include <telvo/kmsg_dump.h>
#include <telvo/string.h>
#include <telvo/clocksource.h>
#include <clocksource/arm_arch_timer.h>
#include <asm/smp.h>
#include <asm/procinfo.h>
#include "drivers/irqchip/irq-gic-internal.h"
#include <telvo/preempt.h>
#include <telvo/cpu.h>
#include <telvo/cpumask.h>

namespace {

bool log_has(const char *needle)
{
	static char line[512];
	struct kmsg_dump_iter iter = { 0, 0 };
	size_t len;

	while (kmsg_dump_get_line(&iter, false, line, sizeof(line) - 1, &len)) {
		line[min(len, sizeof(line) - 1)] = 0;
		if (strstr(line, needle))
			return true;
	}
	return false;
}

const char *const gic_compat[] = { "arm,cortex-a15-gic", "arm,cortex-a9-gic", "arm,gic-400", "arm,cortex-a7-gic" };

struct device_node *gic_node(void)
{
	for (const char *c : gic_compat) {
		struct device_node *np = of_find_compatible_node(nullptr, nullptr, c);
		if (np)
			return np;
	}
	return nullptr;
}

struct irq_domain *gic_domain(void)
{
	struct device_node *np = gic_node();
	struct irq_domain *d = np ? irq_find_host(np) : nullptr;
	of_node_put(np);
	return d;
}

// The last SPI of the GIC (SPIs spare on these boards are the high ones).
u32 last_spi(void)
{
	struct ktgic::gic g;
	if (!ktgic::find_gic(&g))
		return 0;
	u32 ids = ((ktgic::readl(g.dist + 0x4) & 0x1f) + 1) * 32;
	return (ids > 1020 ? 1020 : ids) - 32 - 1;
}

// A mapping of <kind num type> on the GIC, as a device-tree node would ask.
unsigned int map_spec(u32 kind, u32 num, u32 type, int count = 3)
{
	struct device_node *np = gic_node();
	struct irq_fwspec fwspec = {};
	fwspec.fwnode = of_fwnode_handle(np);
	fwspec.param_count = count;
	fwspec.param[0] = kind;
	fwspec.param[1] = num;
	fwspec.param[2] = type;
	unsigned int virq = irq_create_fwspec_mapping(&fwspec);
	of_node_put(np);
	return virq;
}

bool is_percpu_devid(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	return desc && (desc->status_use_accessors & IRQ_PER_CPU_DEVID);
}

// Waits with interrupts on until *flag changes from start; false on time-out.
bool wait_change(volatile int *flag, int start)
{
	unsigned long flags;
	bool ok = false;

	local_irq_save(flags);
	local_irq_enable();
	for (int i = 0; i < 20000000 && !ok; i++) {
		ok = *flag != start;
		cpu_relax();
	}
	local_irq_restore(flags);
	return ok;
}

// Waits with interrupts on until this CPU's count of irq moves from start.
bool wait_count(unsigned int irq, unsigned int start)
{
	unsigned long flags;
	bool ok = false;

	local_irq_save(flags);
	local_irq_enable();
	for (int i = 0; i < 20000000 && !ok; i++) {
		ok = kstat_irqs_cpu(irq, (int)smp_processor_id()) != start;
		cpu_relax();
	}
	local_irq_restore(flags);
	return ok;
}

volatile int spi_runs;
bool spi_in_hardirq;
bool spi_was_enabled;
unsigned int spi_irq;
irqreturn_t spi_handler(int irq, void *dev_id)
{
	bool masked = true;
	spi_in_hardirq = in_hardirq();
	(void)irq_get_irqchip_state((unsigned int)irq, IRQCHIP_STATE_MASKED, &masked);
	spi_was_enabled = !masked;
	spi_runs++;
	return IRQ_HANDLED;
}

// The timer interrupts' counts: whichever of them the driver uses.
unsigned int timer_irq_count(unsigned int *first)
{
	struct device_node *np = of_find_compatible_node(nullptr, nullptr, "arm,armv7-timer");
	unsigned int sum = 0;
	*first = 0;
	if (!np)
		return 0;
	for (int i = 0; i < 4; i++) {
		int irq = of_irq_get(np, i);
		if (irq <= 0)
			continue;
		if (!*first)
			*first = (unsigned int)irq;
		sum += kstat_irqs_usr((unsigned int)irq);
	}
	of_node_put(np);
	return sum;
}

u64 counter(void)
{
	return arch_counter_get_cntvct();
}

} // namespace

KTEST(gic, sgi_to_self)
{
	struct irq_domain *d = gic_domain();
	KASSERT_TRUE(d != nullptr);
	KASSERT_TRUE((ipi_irq_base) > (0));
	KEXPECT_EQ(nr_ipi, 8u);
	// The wake-up IPI does nothing but count.
	unsigned int virq = (unsigned int)ipi_irq_base + IPI_WAKEUP;
	struct irq_data *data = irq_get_irq_data(virq);
	KASSERT_TRUE(data != nullptr);
	KEXPECT_EQ(data->hwirq, 0ul);
	KEXPECT_TRUE(is_percpu_devid(virq));
	KEXPECT_TRUE(irqd_test(data, IRQD_HANDLE_ENFORCE_IRQCTX));

	// A uniprocessor GIC reads its targets as zero: an SGI goes nowhere.
	if (gic_cpu_map[smp_processor_id()] == 0 && nr_cpu_ids > 1)
		return;
	unsigned int before = kstat_irqs_cpu(virq, (int)smp_processor_id());
	data->chip->ipi_send_mask(data, cpumask_of(smp_processor_id()));
	KEXPECT_TRUE(wait_count(virq, before));
	KEXPECT_EQ(kstat_irqs_cpu(virq, (int)smp_processor_id()), before + 1);
	// Again: the first end of interrupt carried the source bits and freed it.
	before = kstat_irqs_cpu(virq, (int)smp_processor_id());
	data->chip->ipi_send_mask(data, cpumask_of(smp_processor_id()));
	KEXPECT_TRUE(wait_count(virq, before));
}

KTEST(gic, device_specifiers_map_to_hardware_numbers)
{
	KASSERT_TRUE(gic_domain() != nullptr);
	// The console UART: <0 n 4> is SPI n, hwirq n + 32, level-high.
	struct device_node *uart = of_find_compatible_node(nullptr, nullptr, "arm,pl011");
	KASSERT_TRUE(uart != nullptr);
	struct of_phandle_args args;
	KASSERT_EQ(of_irq_parse_one(uart, 0, &args), 0);
	unsigned int virq = irq_of_parse_and_map(uart, 0);
	KASSERT_TRUE((virq) > (0u));
	KEXPECT_EQ(irq_get_irq_data(virq)->hwirq, (unsigned long)args.args[1] + 32);
	KEXPECT_EQ(irq_get_trigger_type(virq), (unsigned int)IRQ_TYPE_LEVEL_HIGH);
	// The same line twice is the same number.
	KEXPECT_EQ(irq_of_parse_and_map(uart, 0), virq);
	KEXPECT_EQ(irq_find_mapping(gic_domain(), args.args[1] + 32), virq);
	of_node_put(uart);

	// PPIs from 16, as per-CPU lines.
	unsigned int ppi = map_spec(1, 5, 8);
	KASSERT_TRUE(ppi > 0u);
	KEXPECT_EQ(irq_get_irq_data(ppi)->hwirq, 21ul);
	KEXPECT_TRUE(is_percpu_devid(ppi));
	KEXPECT_EQ(irq_get_trigger_type(ppi), (unsigned int)IRQ_TYPE_LEVEL_LOW);
	// Another type for a line whose type is recorded: refused.
	KEXPECT_EQ(map_spec(1, 5, 4), 0u);
	KEXPECT_TRUE(log_has("irq: type mismatch, failed to map hwirq-21 for "));
	KEXPECT_EQ(map_spec(1, 5, 8), ppi);
	irq_dispose_mapping(ppi);
}

KTEST(gic, bad_specifiers_map_nothing)
{
	KASSERT_TRUE(gic_domain() != nullptr);
	unsigned int spare = last_spi() - 1;
	KEXPECT_EQ(map_spec(0, spare, 4, 2), 0u);
	KEXPECT_EQ(map_spec(2, 0, 4), 0u);
	KEXPECT_EQ(irq_find_mapping(gic_domain(), spare + 32), 0u);
	// Trigger bits above the sense bits are cut off by the translation.
	unsigned int virq = map_spec(0, spare, 0x13);
	KASSERT_TRUE((virq) > (0u));
	KEXPECT_EQ(irq_get_trigger_type(virq), 3u);
	// Both edges on an SPI: the request is refused and nothing stays behind.
	KEXPECT_EQ(request_irq(virq, spi_handler, IRQR_NO_THREAD, "ktest", &spi_irq), -EINVAL);
	KEXPECT_FALSE(irq_has_action(virq));
	irq_dispose_mapping(virq);
	KEXPECT_EQ(irq_find_mapping(gic_domain(), spare + 32), 0u);

	// One GICv2 per system: a second probe is refused.
	struct device_node *np = gic_node();
	KEXPECT_EQ(gic_of_init(np, nullptr), -EINVAL);
	of_node_put(np);
}

KTEST(gic, spi_made_pending_reaches_its_handler)
{
	KASSERT_TRUE(gic_domain() != nullptr);
	unsigned int virq = map_spec(0, last_spi(), IRQ_TYPE_EDGE_RISING);
	KASSERT_TRUE((virq) > (0u));
	spi_irq = virq;
	KEXPECT_EQ(irq_set_irq_type(virq, IRQ_TYPE_EDGE_FALLING), -EINVAL);
	KASSERT_EQ(request_irq(virq, spi_handler, IRQR_NO_THREAD, "ktest-spi", &spi_irq), 0);
	bool masked = true;
	KEXPECT_EQ(irq_get_irqchip_state(virq, IRQCHIP_STATE_MASKED, &masked), 0);
	KEXPECT_FALSE(masked);

	int before = spi_runs;
	KEXPECT_EQ(irq_set_irqchip_state(virq, IRQCHIP_STATE_PENDING, true), 0);
	KEXPECT_TRUE(wait_change(&spi_runs, before));
	KEXPECT_TRUE(spi_in_hardirq);
	KEXPECT_EQ(kstat_irqs_usr(virq), 1u);

	// Disabled at the distributor (not lazily): a pending edge waits.
	irq_set_status_flags(virq, IRQ_DISABLE_UNLAZY);
	disable_irq(virq);
	KEXPECT_EQ(irq_get_irqchip_state(virq, IRQCHIP_STATE_MASKED, &masked), 0);
	KEXPECT_TRUE(masked);
	before = spi_runs;
	KEXPECT_EQ(irq_set_irqchip_state(virq, IRQCHIP_STATE_PENDING, true), 0);
	KEXPECT_FALSE(wait_change(&spi_runs, before));
	bool pending = false;
	KEXPECT_EQ(irq_get_irqchip_state(virq, IRQCHIP_STATE_PENDING, &pending), 0);
	KEXPECT_TRUE(pending);
	enable_irq(virq);
	KEXPECT_TRUE(wait_change(&spi_runs, before));
	free_irq(virq, &spi_irq);
	irq_dispose_mapping(virq);
}

KTEST(gic, timer_ppi_and_tick_run)
{
	if (!arch_timer_get_rate())
		return; // no generic timer on this processor: the tick waits for its own timer
	unsigned int irq;
	(void)timer_irq_count(&irq);
	KASSERT_TRUE(irq > 0u);
	KEXPECT_TRUE(is_percpu_devid(irq));
	unsigned int level = irq_get_trigger_type(irq);
	KEXPECT_TRUE(level == IRQ_TYPE_LEVEL_HIGH || level == IRQ_TYPE_LEVEL_LOW);

	unsigned long flags;
	local_irq_save(flags);
	local_irq_enable();
	unsigned int count = timer_irq_count(&irq);
	u64 j0 = get_jiffies_64();
	u64 c0 = counter();
	// Two seconds of busy waiting: the tick must keep pace with the counter.
	u64 span = 2ull * arch_timer_get_rate();
	while (counter() - c0 < span)
		cpu_relax();
	u64 j1 = get_jiffies_64();
	u64 c1 = counter();
	local_irq_restore(flags);

	// Within a tick of the counter (and of the rounding of the ticks it gives).
	u64 expect = (c1 - c0) * HZ / arch_timer_get_rate();
	KEXPECT_GE(j1 - j0 + 1, expect);
	KEXPECT_LE(j1 - j0, expect + 2);
	// A late interrupt may end several periods at once.
	KEXPECT_GE(timer_irq_count(&irq) - count, (unsigned int)expect / 2);
}

KTEST(gic, generic_timer_boot_lines)
{
	if (!arch_timer_get_rate())
		return;
	KEXPECT_TRUE(log_has("arch_timer: cp15 timer(s) running at "));
	KEXPECT_TRUE(log_has("clocksource: Switched to clocksource arch_sys_counter"));
	if (arch_timer_get_rate() == 62500000) {
		KEXPECT_TRUE(log_has("sched_clock: 57 bits at 63MHz, resolution 16ns"));
		KEXPECT_TRUE(log_has("running at 62.50MHz"));
	}
	// The event stream is on by default.
	KEXPECT_TRUE(elf_hwcap & HWCAP_EVTSTRM);
	KEXPECT_TRUE(arch_timer_evtstrm_available());
	u32 cntkctl;
	__asm__ volatile("mrc p15, 0, %0, c14, c1, 0" : "=r"(cntkctl));
	KEXPECT_EQ(cntkctl & 0x307u, 0x6u);
	KEXPECT_EQ((cntkctl >> 4) & 0xf, (u32)arch_timer_evtstrm_divider(arch_timer_get_rate()));
}

KTEST(gic, spi_leaves_a_cpu_going_down)
{
	if (!platform_can_cpu_hotplug() || !cpu_online(1))
		return;
	KASSERT_TRUE(gic_domain() != nullptr);
	unsigned int virq = map_spec(0, last_spi(), IRQ_TYPE_EDGE_RISING);
	KASSERT_TRUE((virq) > (0u));
	spi_irq = virq;
	KASSERT_EQ(request_irq(virq, spi_handler, IRQR_NO_THREAD, "ktest-spi", &spi_irq), 0);
	struct irq_data *d = irq_get_irq_data(virq);

	// Routed to CPU 1 alone: taking it down moves the line to CPU 0,
	// where it still reaches its handler.
	KEXPECT_EQ(irq_set_affinity(virq, cpumask_of(1)), 0);
	KEXPECT_TRUE(cpumask_equal(irq_data_get_effective_affinity_mask(d), cpumask_of(1)));
	KASSERT_EQ(remove_cpu(1), 0);
	KEXPECT_TRUE(cpumask_equal(irq_data_get_effective_affinity_mask(d), cpumask_of(0)));
	int before = spi_runs;
	KEXPECT_EQ(irq_set_irqchip_state(virq, IRQCHIP_STATE_PENDING, true), 0);
	KEXPECT_TRUE(wait_change(&spi_runs, before));
	KASSERT_EQ(add_cpu(1), 0);

	free_irq(virq, &spi_irq);
	irq_dispose_mapping(virq);
}
