// Interrupt lines leaving a CPU that goes offline.
#include "internals.h"
#include <telvo/irq.h>
#include <telvo/irqdesc.h>
#include <telvo/cpumask.h>
#include <telvo/printk.h>
#include <telvo/ratelimit.h>
#include <telvo/smp.h>

namespace {

// Whether the line's routing names the dying CPU, or names only CPUs that
// are all offline now.
bool irq_needs_fixup(struct irq_data *d)
{
	const struct cpumask *m = irq_data_get_effective_affinity_mask(d);
	unsigned int cpu = smp_processor_id();

	if (cpumask_empty(m))
		m = irq_data_get_affinity_mask(d);
	bool others = cpumask_weight(m) > (cpumask_test_cpu(cpu, m) ? 1u : 0u);
	if (others && cpumask_first_and(m, cpu_online_mask) >= nr_cpu_ids) {
		pr_warn("Eff. affinity %*pbl of IRQ %u contains only offline CPUs after offlining CPU %u\n",
			(int)nr_cpu_ids, cpumask_bits(m), d->irq, cpu);
		return true;
	}
	return cpumask_test_cpu(cpu, m);
}

DEFINE_RATELIMIT_STATE(migrate_rs, 1250, 10);

// Returns true when the line lost its affinity (now on any online CPU).
bool migrate_one_irq(struct irq_desc *desc)
{
	struct irq_data *d = irq_desc_get_irq_data(desc);
	struct irq_chip *chip = d->chip;
	bool brokeaff = false;

	if (!chip || !chip->irq_set_affinity) {
		pr_debug("IRQ %u: Unable to migrate away\n", d->irq);
		return false;
	}
	if (irqd_is_per_cpu(d) || !irqd_is_started(d) || !irq_needs_fixup(d))
		return false;

	const struct cpumask *affinity = irq_data_get_affinity_mask(d);
	if (cpumask_first_and(affinity, cpu_online_mask) >= nr_cpu_ids) {
		// A managed line waits for one of its own CPUs to come back.
		if (irqd_affinity_is_managed(d)) {
			irqd_set(d, IRQD_MANAGED_SHUTDOWN);
			irq_shutdown_and_deactivate(desc);
			return false;
		}
		affinity = cpu_online_mask;
		brokeaff = true;
	}
	// Not forced: the dying CPU, already offline, is filtered out.
	int err = irq_do_set_affinity(d, affinity, false);
	if (err) {
		if (__ratelimit(&migrate_rs))
			pr_warn("IRQ%u: set affinity failed(%d).\n", d->irq, err);
		brokeaff = false;
	}
	return brokeaff;
}

} // namespace

/*
 * On the CPU going down, interrupts off, after it left the online mask:
 * every line routed to it goes to CPUs that stay.
 */
extern "C" void irq_migrate_all_off_this_cpu(void)
{
	for (unsigned int irq = irq_get_next_irq(0); irq < (unsigned int)nr_irqs; irq = irq_get_next_irq(irq + 1)) {
		struct irq_desc *desc = irq_to_desc(irq);
		if (!desc)
			continue;
		bool affinity_broken;
		{
			Guard<raw_spinlock_t> guard(&desc->lock);
			affinity_broken = migrate_one_irq(desc);
		}
		if (affinity_broken && __ratelimit(&migrate_rs))
			pr_debug("IRQ %u: no longer affine to CPU%u\n", irq, smp_processor_id());
	}
}
