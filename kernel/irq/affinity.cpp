// Interrupt affinity: which CPUs a line is routed to, the default at
// start-up, changes by drivers, and the notifier that reports them.
#include "internals.h"
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/errno.h>

namespace {

constinit DEFINE_RAW_SPINLOCK(mask_lock);
constinit struct cpumask mask_scratch = {};
constinit DEFINE_RAW_SPINLOCK(setup_mask_lock);
constinit struct cpumask setup_mask_scratch = {};

bool irq_can_set_affinity_desc(struct irq_desc *desc)
{
	return desc && !irqd_has(desc, IRQD_PER_CPU | IRQD_NO_BALANCING) && desc->irq_data.chip &&
	       desc->irq_data.chip->irq_set_affinity;
}

void irq_affinity_notify_work(struct work_struct *work)
{
	auto *notify = container_of(work, struct irq_affinity_notify, work);
	struct irq_desc *desc = irq_to_desc(notify->irq);
	if (desc) {
		struct cpumask cpumask;
		unsigned long flags;
		raw_spin_lock_irqsave(&desc->lock, flags);
		cpumask_copy(&cpumask, irq_data_get_affinity_mask(&desc->irq_data));
		raw_spin_unlock_irqrestore(&desc->lock, flags);
		notify->notify(notify, &cpumask);
	}
	kref_put(&notify->kref, notify->release);
}

} // namespace

extern "C" bool irq_can_set_affinity(unsigned int irq) { return irq_can_set_affinity_desc(irq_to_desc(irq)); }

extern "C" bool irq_can_set_affinity_usr(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	return irq_can_set_affinity_desc(desc) && !irqd_affinity_is_managed(&desc->irq_data);
}

extern "C" void irq_set_thread_affinity(struct irq_desc *desc)
{
	for (struct irqaction *action = desc->action; action; action = action->next)
		if (action->thread)
			set_bit(IRQTF_AFFINITY, &action->thread_flags);
}

extern "C" int irq_do_set_affinity(struct irq_data *data, const struct cpumask *mask, bool force)
{
	struct irq_desc *desc = irq_data_to_desc(data);
	struct irq_chip *chip = data->chip;
	int ret;

	if (!chip || !chip->irq_set_affinity)
		return -EINVAL;
	{
		// TODO: managed lines keep to the housekeeping CPUs once CPU
		// isolation exists; until then every CPU does housekeeping.
		Guard<raw_spinlock_t> guard(&mask_lock);
		cpumask_and(&mask_scratch, mask, cpu_online_mask);
		if (force)
			ret = chip->irq_set_affinity(data, mask, true);
		else if (!cpumask_empty(&mask_scratch))
			ret = chip->irq_set_affinity(data, &mask_scratch, false);
		else
			ret = -EINVAL;
	}
	switch (ret) {
	case IRQ_SET_MASK_OK:
	case IRQ_SET_MASK_OK_DONE:
		cpumask_copy(&desc->irq_common_data.affinity, mask);
		[[fallthrough]];
	case IRQ_SET_MASK_OK_NOCOPY:
		if (cpumask_empty(irq_data_get_effective_affinity_mask(data)))
			pr_warn_once("genirq: irq_chip %s did not update eff. affinity mask of irq %u\n", chip->name,
				     data->irq);
		irq_set_thread_affinity(desc);
		ret = 0;
	}
	return ret;
}

extern "C" int irq_set_affinity_locked(struct irq_data *data, const struct cpumask *mask, bool force)
{
	struct irq_desc *desc = irq_data_to_desc(data);
	struct irq_chip *chip = data->chip;
	int ret;

	if (!chip || !chip->irq_set_affinity)
		return -EINVAL;
	if (!irqd_is_activated(data) && irqd_test(data, IRQD_AFFINITY_ON_ACTIVATE)) {
		cpumask_copy(&desc->irq_common_data.affinity, mask);
		irq_data_update_effective_affinity(data, mask);
		irqd_set(data, IRQD_AFFINITY_SET);
		return 0;
	}
	ret = irq_do_set_affinity(data, mask, force);
	if (desc->affinity_notify) {
		kref_get(&desc->affinity_notify->kref);
		if (!schedule_work(&desc->affinity_notify->work))
			kref_put(&desc->affinity_notify->kref, desc->affinity_notify->release);
	}
	irqd_set(data, IRQD_AFFINITY_SET);
	return ret;
}

extern "C" int __irq_set_affinity(unsigned int irq, const struct cpumask *mask, bool force)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	int ret = irq_set_affinity_locked(&desc->irq_data, mask, force);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return ret;
}

extern "C" int irq_set_affinity(unsigned int irq, const struct cpumask *cpumask)
{
	return __irq_set_affinity(irq, cpumask, false);
}

extern "C" int irq_force_affinity(unsigned int irq, const struct cpumask *cpumask)
{
	return __irq_set_affinity(irq, cpumask, true);
}

extern "C" int irq_setup_affinity(struct irq_desc *desc)
{
	if (!irq_can_set_affinity_desc(desc))
		return 0;
	Guard<raw_spinlock_t> guard(&setup_mask_lock);
	const struct cpumask *set = &irq_default_affinity;
	if (irqd_affinity_is_managed(&desc->irq_data) || irqd_has(desc, IRQD_AFFINITY_SET)) {
		if (bitmap_intersects(cpumask_bits(&desc->irq_common_data.affinity), cpumask_bits(cpu_online_mask), nr_cpu_ids))
			set = &desc->irq_common_data.affinity;
		else
			irqd_del(desc, IRQD_AFFINITY_SET);
	}
	cpumask_and(&setup_mask_scratch, cpu_online_mask, set);
	if (cpumask_empty(&setup_mask_scratch))
		cpumask_copy(&setup_mask_scratch, cpu_online_mask);
	return irq_do_set_affinity(&desc->irq_data, &setup_mask_scratch, false);
}

extern "C" int __irq_apply_affinity_hint(unsigned int irq, const struct cpumask *m, bool setaffinity)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!desc)
		return -EINVAL;
	desc->affinity_hint = m;
	irq_put_desc_unlock(desc, flags);
	if (m && setaffinity)
		(void)__irq_set_affinity(irq, m, false);
	return 0;
}

extern "C" int irq_update_affinity_desc(unsigned int irq, struct irq_affinity_desc *affinity)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);
	if (!desc)
		return -EINVAL;
	int ret = 0;
	if (irqd_is_started(&desc->irq_data) || irqd_affinity_is_managed(&desc->irq_data)) {
		ret = -EBUSY;
	} else {
		bool activated = irqd_is_activated(&desc->irq_data);
		if (activated)
			irq_domain_deactivate_irq(&desc->irq_data);
		if (affinity->is_managed)
			irqd_add(desc, IRQD_AFFINITY_MANAGED | IRQD_MANAGED_SHUTDOWN);
		cpumask_copy(&desc->irq_common_data.affinity, &affinity->mask);
		if (activated)
			(void)irq_domain_activate_irq(&desc->irq_data, false);
	}
	irq_put_desc_busunlock(desc, flags);
	return ret;
}

extern "C" int irq_set_affinity_notifier(unsigned int irq, struct irq_affinity_notify *notify)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || (desc->istate & IRQS_NMI))
		return -EINVAL;
	if (notify) {
		notify->irq = irq;
		kref_init(&notify->kref);
		INIT_WORK(&notify->work, irq_affinity_notify_work);
	}
	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	struct irq_affinity_notify *old = desc->affinity_notify;
	desc->affinity_notify = notify;
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	if (old) {
		if (cancel_work_sync(&old->work))
			kref_put(&old->kref, old->release);
		kref_put(&old->kref, old->release);
	}
	return 0;
}
