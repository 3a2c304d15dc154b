// Interrupt chips and flow handlers: the core's state changes on the chip,
// every flow handler, the setters and the hierarchy forwarders.
#include "internals.h"
#include <telvo/kernel_stat.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
#include <telvo/ratelimit.h>
#include <telvo/kallsyms.h>

namespace {

// The settings the core mirrors into the line state.
constexpr unsigned int IRQD_FROM_SETTINGS =
	IRQD_NO_BALANCING | IRQD_PER_CPU | IRQD_TRIGGER_MASK | IRQD_LEVEL | IRQD_MOVE_PCNTXT;

constinit DEFINE_RATELIMIT_STATE(bad_irq_rs, 1250, 5);
constinit DEFINE_RATELIMIT_STATE(no_chip_rs, 1250, 5);

void print_irq_desc(unsigned int irq, struct irq_desc *desc)
{
	printk("irq %d, desc: %p, depth: %d, count: %d, unhandled: %d\n", irq, desc, desc->depth, desc->irq_count,
	       desc->irqs_unhandled);
	printk("->handle_irq():  %p, %pS\n", desc->handle_irq, desc->handle_irq);
	printk("->irq_data.chip(): %p, %pS\n", desc->irq_data.chip, desc->irq_data.chip);
	printk("->action(): %p\n", desc->action);
	if (desc->action)
		printk("->action->handler(): %p, %pS\n", desc->action->handler, desc->action->handler);
	static constexpr struct {
		unsigned int bit;
		bool core;
		const char *name;
	} bits[] = {
		{ IRQ_LEVEL, false, "IRQ_LEVEL" },	   { IRQ_PER_CPU, false, "IRQ_PER_CPU" },
		{ IRQ_NOPROBE, false, "IRQ_NOPROBE" },	   { IRQ_NOREQUEST, false, "IRQ_NOREQUEST" },
		{ IRQ_NOTHREAD, false, "IRQ_NOTHREAD" },   { IRQ_NOAUTOEN, false, "IRQ_NOAUTOEN" },
		{ IRQS_AUTODETECT, true, "IRQS_AUTODETECT" }, { IRQS_REPLAY, true, "IRQS_REPLAY" },
		{ IRQS_WAITING, true, "IRQS_WAITING" },	   { IRQS_PENDING, true, "IRQS_PENDING" },
	};
	for (const auto &b : bits)
		if ((b.core ? desc->istate : desc->status_use_accessors) & b.bit)
			printk("%14s set\n", b.name);
}

void report_bad_irq(struct irq_desc *desc, struct ratelimit_state *rs)
{
	unsigned int irq = irq_desc_get_irq(desc);
	if (__ratelimit(rs))
		print_irq_desc(irq, desc);
}

void ack_bad(struct irq_data *data)
{
	struct irq_desc *desc = irq_data_to_desc(data);
	report_bad_irq(desc, &no_chip_rs);
	ack_bad_irq(data->irq);
}

unsigned int noop_ret(struct irq_data *data) { return 0; }
void noop(struct irq_data *data) {}

// Counts an interrupt of a serialised flow (descriptor lock held).
void kstat_incr_irqs_this_cpu(struct irq_desc *desc)
{
	(*this_cpu_ptr(desc->kstat_irqs))++;
	this_cpu_ptr(&kstat)->irqs_sum++;
	desc->tot_count++;
}

// Per-CPU flows: no lock, so no total.
void kstat_incr_irqs_percpu(struct irq_desc *desc)
{
	(*this_cpu_ptr(desc->kstat_irqs))++;
	this_cpu_ptr(&kstat)->irqs_sum++;
}

void mask_ack_irq(struct irq_desc *desc)
{
	struct irq_chip *chip = desc->irq_data.chip;
	if (chip->irq_mask_ack) {
		chip->irq_mask_ack(&desc->irq_data);
		irqd_add(desc, IRQD_IRQ_MASKED);
	} else {
		mask_irq(desc);
		if (chip->irq_ack)
			chip->irq_ack(&desc->irq_data);
	}
}

void irq_ack(struct irq_desc *desc)
{
	if (desc->irq_data.chip->irq_ack)
		desc->irq_data.chip->irq_ack(&desc->irq_data);
}

void irq_eoi(struct irq_desc *desc)
{
	if (desc->irq_data.chip->irq_eoi)
		desc->irq_data.chip->irq_eoi(&desc->irq_data);
}

// The may-run test of the serialised flows.
bool irq_may_run(struct irq_desc *desc) __must_hold(&desc->lock)
{
	if (!irqd_has(desc, IRQD_IRQ_INPROGRESS | IRQD_WAKEUP_ARMED))
		return true;
	if (irq_pm_check_wakeup(desc))
		return false;
	if (!(desc->istate & IRQS_POLL_INPROGRESS))
		return false;
	return irq_wait_for_poll(desc);
}

bool irq_disabled_or_idle(struct irq_desc *desc)
{
	return !desc->action || irqd_has(desc, IRQD_IRQ_DISABLED);
}

// After the handlers of a level or one-shot line: unmask unless a thread
// still owes its completion.
bool oneshot_done(struct irq_desc *desc)
{
	return !irqd_has(desc, IRQD_IRQ_DISABLED) && irqd_has(desc, IRQD_IRQ_MASKED) && !desc->threads_oneshot;
}

void cond_unmask_eoi_irq(struct irq_desc *desc, struct irq_chip *chip)
{
	if (!(desc->istate & IRQS_ONESHOT)) {
		chip->irq_eoi(&desc->irq_data);
		return;
	}
	if (oneshot_done(desc)) {
		chip->irq_eoi(&desc->irq_data);
		unmask_irq(desc);
	} else if (!(chip->flags & IRQCHIP_EOI_THREADED)) {
		chip->irq_eoi(&desc->irq_data);
	}
}

enum class FastEoi { plain, ack, mask };

void fasteoi_flow(struct irq_desc *desc, FastEoi kind)
{
	struct irq_chip *chip = desc->irq_data.chip;

	raw_spin_lock(&desc->lock);
	if (kind == FastEoi::mask)
		mask_ack_irq(desc);
	if (!irq_may_run(desc))
		goto out;
	desc->istate &= ~(IRQS_REPLAY | IRQS_WAITING);
	if (irq_disabled_or_idle(desc)) {
		desc->istate |= IRQS_PENDING;
		mask_irq(desc);
		goto out;
	}
	kstat_incr_irqs_this_cpu(desc);
	if (desc->istate & IRQS_ONESHOT)
		mask_irq(desc);
	if (kind == FastEoi::ack)
		chip->irq_ack(&desc->irq_data);
	handle_irq_event(desc);
	cond_unmask_eoi_irq(desc, chip);
	raw_spin_unlock(&desc->lock);
	return;
out:
	if (!(chip->flags & IRQCHIP_EOI_IF_HANDLED))
		chip->irq_eoi(&desc->irq_data);
	raw_spin_unlock(&desc->lock);
}

// The common start of the simple and untracked flows; false: not run.
bool simple_flow_start(struct irq_desc *desc) __must_hold(&desc->lock)
{
	if (!irq_may_run(desc))
		return false;
	desc->istate &= ~(IRQS_REPLAY | IRQS_WAITING);
	if (irq_disabled_or_idle(desc)) {
		desc->istate |= IRQS_PENDING;
		return false;
	}
	return true;
}

void irq_state_set_disabled(struct irq_desc *desc) { irqd_add(desc, IRQD_IRQ_DISABLED); }
void irq_state_clr_disabled(struct irq_desc *desc) { irqd_del(desc, IRQD_IRQ_DISABLED); }

void __irq_disable(struct irq_desc *desc, bool mask)
{
	if (irqd_has(desc, IRQD_IRQ_DISABLED)) {
		if (mask)
			mask_irq(desc);
		return;
	}
	irq_state_set_disabled(desc);
	if (desc->irq_data.chip->irq_disable) {
		desc->irq_data.chip->irq_disable(&desc->irq_data);
		irqd_add(desc, IRQD_IRQ_MASKED);
	} else if (mask) {
		mask_irq(desc);
	}
}

int __irq_startup(struct irq_desc *desc)
{
	struct irq_data *d = &desc->irq_data;
	int ret = 0;

	WARN_ON_ONCE(!irqd_is_activated(d));
	if (d->chip->irq_startup) {
		ret = (int)d->chip->irq_startup(d);
		irqd_del(desc, IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED);
	} else {
		irq_enable(desc);
	}
	irqd_add(desc, IRQD_IRQ_STARTED);
	return ret;
}

void __irq_do_set_handler(struct irq_desc *desc, irq_flow_handler_t handle, int is_chained, const char *name)
{
	if (!handle) {
		handle = handle_bad_irq;
	} else {
		// The outermost level with a chip takes the handler; a chained
		// handler needs the outermost chip itself.
		struct irq_data *d = &desc->irq_data;
		while (d && d->chip == &no_irq_chip) {
			if (WARN_ON(is_chained))
				return;
			d = d->parent_data;
		}
		if (WARN_ON(!d))
			return;
	}

	if (handle == handle_bad_irq) {
		if (desc->irq_data.chip != &no_irq_chip)
			mask_ack_irq(desc);
		irq_state_set_disabled(desc);
		if (is_chained) {
			desc->action = nullptr;
			WARN_ON(irq_chip_pm_put(&desc->irq_data));
		}
		desc->depth = 1;
	}
	desc->handle_irq = handle;
	desc->name = name;

	if (handle != handle_bad_irq && is_chained) {
		unsigned int type = irqd_get_trigger_type(&desc->irq_data);
		// A chip's irq_set_type may install its own flow handler.
		if (type != IRQ_TYPE_NONE) {
			(void)__irq_set_trigger(desc, type);
			desc->handle_irq = handle;
		}
		irq_settings_set(desc, IRQ_NOPROBE | IRQ_NOREQUEST | IRQ_NOTHREAD);
		desc->action = &chained_action;
		WARN_ON(irq_chip_pm_get(&desc->irq_data));
		irq_activate_and_startup(desc, true);
	}
}

irqreturn_t bad_chained_irq(int irq, void *dev_id)
{
	WARN_ONCE(1, "Chained irq %d should not call an action\n", irq);
	return IRQ_NONE;
}

} // namespace

extern "C" {
struct irq_chip no_irq_chip = {
	.name = "none",
	.irq_startup = noop_ret,
	.irq_shutdown = noop,
	.irq_enable = noop,
	.irq_disable = noop,
	.irq_ack = ack_bad,
	.flags = IRQCHIP_SKIP_SET_WAKE,
};

struct irq_chip dummy_irq_chip = {
	.name = "dummy",
	.irq_startup = noop_ret,
	.irq_shutdown = noop,
	.irq_enable = noop,
	.irq_disable = noop,
	.irq_ack = noop,
	.irq_mask = noop,
	.irq_unmask = noop,
	.flags = IRQCHIP_SKIP_SET_WAKE,
};

struct irqaction chained_action = {
	.handler = bad_chained_irq,
};
}

namespace {
// Runs set on the locked descriptor of irq: 0, or -EINVAL without one.
template <typename Set> int irq_set_locked(unsigned int irq, Set set)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	if (!desc)
		return -EINVAL;
	set(desc);
	irq_put_desc_unlock(desc, flags);
	return 0;
}
} // namespace

extern "C" int irq_set_chip(unsigned int irq, struct irq_chip *chip)
{
	return irq_set_locked(irq, [chip](struct irq_desc *desc) { desc->irq_data.chip = chip ? chip : &no_irq_chip; });
}

extern "C" int irq_set_handler_data(unsigned int irq, void *data)
{
	return irq_set_locked(irq, [data](struct irq_desc *desc) { desc->irq_common_data.handler_data = data; });
}

extern "C" int irq_set_chip_data(unsigned int irq, void *data)
{
	return irq_set_locked(irq, [data](struct irq_desc *desc) { desc->irq_data.chip_data = data; });
}

extern "C" int irq_set_irq_type(unsigned int irq, unsigned int type)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!desc)
		return -EINVAL;
	int ret = __irq_set_trigger(desc, type);
	irq_put_desc_busunlock(desc, flags);
	return ret;
}

extern "C" int irq_set_msi_desc_off(unsigned int irq_base, unsigned int irq_offset, struct msi_desc *entry)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq_base + irq_offset, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!desc)
		return -EINVAL;
	desc->irq_common_data.msi_desc = entry;
	// TODO: the descriptor's own number, once MSI descriptors exist.
	irq_put_desc_unlock(desc, flags);
	return 0;
}

extern "C" int irq_set_msi_desc(unsigned int irq, struct msi_desc *entry)
{
	return irq_set_msi_desc_off(irq, 0, entry);
}

extern "C" void irq_modify_status(unsigned int irq, unsigned long clr, unsigned long set)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	if (!desc)
		return;
	WARN_ON_ONCE(!desc->depth && (set & IRQ_NOAUTOEN));
	unsigned int s = desc->status_use_accessors;
	s &= ~((unsigned int)clr & IRQF_MODIFY_MASK);
	s |= (unsigned int)set & IRQF_MODIFY_MASK;
	desc->status_use_accessors = s;

	unsigned int trigger = irqd_get_trigger_type(&desc->irq_data);
	irqd_del(desc, IRQD_FROM_SETTINGS);
	if (s & IRQ_NO_BALANCING)
		irqd_add(desc, IRQD_NO_BALANCING);
	if (s & IRQ_PER_CPU)
		irqd_add(desc, IRQD_PER_CPU);
	if (s & IRQ_MOVE_PCNTXT)
		irqd_add(desc, IRQD_MOVE_PCNTXT);
	if (s & IRQ_LEVEL)
		irqd_add(desc, IRQD_LEVEL);
	unsigned int tmp = s & IRQ_TYPE_SENSE_MASK;
	irqd_add(desc, tmp ? tmp : trigger);
	irq_put_desc_unlock(desc, flags);
}

extern "C" void __irq_set_handler(unsigned int irq, irq_flow_handler_t handle, int is_chained, const char *name)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);
	if (!desc)
		return;
	__irq_do_set_handler(desc, handle, is_chained, name);
	irq_put_desc_busunlock(desc, flags);
}

extern "C" void irq_set_chip_and_handler_name(unsigned int irq, struct irq_chip *chip, irq_flow_handler_t handle,
					      const char *name)
{
	irq_set_chip(irq, chip);
	__irq_set_handler(irq, handle, 0, name);
}

extern "C" void irq_set_chained_handler_and_data(unsigned int irq, irq_flow_handler_t handle, void *data)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);
	if (!desc)
		return;
	desc->irq_common_data.handler_data = data;
	__irq_do_set_handler(desc, handle, 1, nullptr);
	irq_put_desc_busunlock(desc, flags);
}

extern "C" void mask_irq(struct irq_desc *desc)
{
	if (irqd_has(desc, IRQD_IRQ_MASKED))
		return;
	if (desc->irq_data.chip->irq_mask) {
		desc->irq_data.chip->irq_mask(&desc->irq_data);
		irqd_add(desc, IRQD_IRQ_MASKED);
	}
}

extern "C" void unmask_irq(struct irq_desc *desc)
{
	if (!irqd_has(desc, IRQD_IRQ_MASKED))
		return;
	if (desc->irq_data.chip->irq_unmask) {
		desc->irq_data.chip->irq_unmask(&desc->irq_data);
		irqd_del(desc, IRQD_IRQ_MASKED);
	}
}

extern "C" void unmask_threaded_irq(struct irq_desc *desc)
{
	struct irq_chip *chip = desc->irq_data.chip;
	if (chip->flags & IRQCHIP_EOI_THREADED)
		chip->irq_eoi(&desc->irq_data);
	unmask_irq(desc);
}

extern "C" void irq_enable(struct irq_desc *desc)
{
	if (!irqd_has(desc, IRQD_IRQ_DISABLED)) {
		unmask_irq(desc);
		return;
	}
	irq_state_clr_disabled(desc);
	if (desc->irq_data.chip->irq_enable) {
		desc->irq_data.chip->irq_enable(&desc->irq_data);
		irqd_del(desc, IRQD_IRQ_MASKED);
	} else {
		unmask_irq(desc);
	}
}

extern "C" void irq_disable(struct irq_desc *desc)
{
	__irq_disable(desc, irq_settings_has(desc, IRQ_DISABLE_UNLAZY));
}

extern "C" void irq_percpu_enable(struct irq_desc *desc, unsigned int cpu)
{
	struct irq_chip *chip = desc->irq_data.chip;
	if (chip->irq_enable)
		chip->irq_enable(&desc->irq_data);
	else
		chip->irq_unmask(&desc->irq_data);
	cpumask_set_cpu(cpu, desc->percpu_enabled);
}

extern "C" void irq_percpu_disable(struct irq_desc *desc, unsigned int cpu)
{
	struct irq_chip *chip = desc->irq_data.chip;
	if (chip->irq_disable)
		chip->irq_disable(&desc->irq_data);
	else
		chip->irq_mask(&desc->irq_data);
	cpumask_clear_cpu(cpu, desc->percpu_enabled);
}

extern "C" int irq_activate(struct irq_desc *desc)
{
	if (irqd_affinity_is_managed(&desc->irq_data))
		return 0;
	return irq_domain_activate_irq(&desc->irq_data, false);
}

extern "C" int irq_startup(struct irq_desc *desc, bool resend, bool force)
{
	struct irq_data *d = &desc->irq_data;
	int ret = 0;

	desc->depth = 0;
	if (irqd_is_started(d)) {
		irq_enable(desc);
	} else if (irqd_affinity_is_managed(d)) {
		irqd_del(desc, IRQD_MANAGED_SHUTDOWN);
		struct cpumask online;
		if (!cpumask_and(&online, irq_data_get_affinity_mask(d), cpu_online_mask)) {
			WARN_ON_ONCE(force);
			irqd_add(desc, IRQD_MANAGED_SHUTDOWN);
			return 0;
		}
		if (WARN_ON(irq_domain_activate_irq(d, false))) {
			irqd_add(desc, IRQD_MANAGED_SHUTDOWN);
			return 0;
		}
		(void)irq_do_set_affinity(d, irq_data_get_affinity_mask(d), false);
		ret = __irq_startup(desc);
	} else {
		bool pre = d->chip->flags & IRQCHIP_AFFINITY_PRE_STARTUP;
		if (pre)
			(void)irq_setup_affinity(desc);
		ret = __irq_startup(desc);
		if (!pre)
			(void)irq_setup_affinity(desc);
	}
	if (resend)
		(void)check_irq_resend(desc, false);
	return ret;
}

extern "C" int irq_activate_and_startup(struct irq_desc *desc, bool resend)
{
	if (WARN_ON(irq_activate(desc)))
		return 0;
	return irq_startup(desc, resend, true);
}

extern "C" void irq_shutdown(struct irq_desc *desc)
{
	if (!irqd_is_started(&desc->irq_data))
		return;
	desc->depth = 1;
	if (desc->irq_data.chip->irq_shutdown) {
		desc->irq_data.chip->irq_shutdown(&desc->irq_data);
		irqd_add(desc, IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED);
	} else {
		__irq_disable(desc, true);
	}
	irqd_del(desc, IRQD_IRQ_STARTED);
}

extern "C" void irq_shutdown_and_deactivate(struct irq_desc *desc)
{
	irq_shutdown(desc);
	irq_domain_deactivate_irq(&desc->irq_data);
}

extern "C" int __irq_set_trigger(struct irq_desc *desc, unsigned long flags)
{
	struct irq_chip *chip = desc->irq_data.chip;
	bool unmask = false;

	if (!chip || !chip->irq_set_type) {
		pr_debug("genirq: No set_type function for IRQ %d (%s)\n", irq_desc_get_irq(desc),
			 chip && chip->name ? chip->name : "unknown");
		return 0;
	}
	if (chip->flags & IRQCHIP_SET_TYPE_MASKED) {
		if (!irqd_irq_masked(&desc->irq_data))
			mask_irq(desc);
		if (!irqd_irq_disabled(&desc->irq_data))
			unmask = true;
	}
	flags &= IRQ_TYPE_SENSE_MASK;
	int ret = chip->irq_set_type(&desc->irq_data, (unsigned int)flags);
	switch (ret) {
	case IRQ_SET_MASK_OK:
	case IRQ_SET_MASK_OK_DONE:
		irqd_del(desc, IRQD_TRIGGER_MASK);
		irqd_add(desc, (unsigned int)flags);
		[[fallthrough]];
	case IRQ_SET_MASK_OK_NOCOPY:
		flags = irqd_get_trigger_type(&desc->irq_data);
		irq_settings_set_trigger_mask(desc, (unsigned int)flags);
		irqd_del(desc, IRQD_LEVEL);
		irq_settings_clr(desc, IRQ_LEVEL);
		if (flags & IRQ_TYPE_LEVEL_MASK) {
			irq_settings_set(desc, IRQ_LEVEL);
			irqd_add(desc, IRQD_LEVEL);
		}
		ret = 0;
		break;
	default:
		pr_err("genirq: Setting trigger mode %lu for irq %u failed (%pS)\n", flags, irq_desc_get_irq(desc),
		       chip->irq_set_type);
	}
	if (unmask)
		unmask_irq(desc);
	return ret;
}

// Flow handlers.

extern "C" void handle_simple_irq(struct irq_desc *desc)
{
	raw_spin_lock(&desc->lock);
	if (simple_flow_start(desc)) {
		kstat_incr_irqs_this_cpu(desc);
		handle_irq_event(desc);
	}
	raw_spin_unlock(&desc->lock);
}

extern "C" void handle_untracked_irq(struct irq_desc *desc)
{
	raw_spin_lock(&desc->lock);
	if (simple_flow_start(desc)) {
		desc->istate &= ~IRQS_PENDING;
		irqd_add(desc, IRQD_IRQ_INPROGRESS);
		raw_spin_unlock(&desc->lock);
		__handle_irq_event_percpu(desc);
		raw_spin_lock(&desc->lock);
		irqd_del(desc, IRQD_IRQ_INPROGRESS);
	}
	raw_spin_unlock(&desc->lock);
}

extern "C" void handle_level_irq(struct irq_desc *desc)
{
	raw_spin_lock(&desc->lock);
	mask_ack_irq(desc);
	if (irq_may_run(desc)) {
		desc->istate &= ~(IRQS_REPLAY | IRQS_WAITING);
		if (irq_disabled_or_idle(desc)) {
			desc->istate |= IRQS_PENDING;
		} else {
			kstat_incr_irqs_this_cpu(desc);
			handle_irq_event(desc);
			if (oneshot_done(desc))
				unmask_irq(desc);
		}
	}
	raw_spin_unlock(&desc->lock);
}

extern "C" void handle_fasteoi_irq(struct irq_desc *desc) { fasteoi_flow(desc, FastEoi::plain); }
extern "C" void handle_fasteoi_ack_irq(struct irq_desc *desc) { fasteoi_flow(desc, FastEoi::ack); }
extern "C" void handle_fasteoi_mask_irq(struct irq_desc *desc) { fasteoi_flow(desc, FastEoi::mask); }

extern "C" void handle_edge_irq(struct irq_desc *desc)
{
	raw_spin_lock(&desc->lock);
	desc->istate &= ~(IRQS_REPLAY | IRQS_WAITING);
	if (!irq_may_run(desc) || irq_disabled_or_idle(desc)) {
		desc->istate |= IRQS_PENDING;
		mask_ack_irq(desc);
		raw_spin_unlock(&desc->lock);
		return;
	}
	kstat_incr_irqs_this_cpu(desc);
	desc->irq_data.chip->irq_ack(&desc->irq_data);
	do {
		if (!desc->action) {
			mask_irq(desc);
			break;
		}
		// An edge that came while the handlers ran masked the line.
		if ((desc->istate & IRQS_PENDING) && !irqd_irq_disabled(&desc->irq_data) &&
		    irqd_irq_masked(&desc->irq_data))
			unmask_irq(desc);
		handle_irq_event(desc);
	} while ((desc->istate & IRQS_PENDING) && !irqd_irq_disabled(&desc->irq_data));
	raw_spin_unlock(&desc->lock);
}

extern "C" void handle_percpu_irq(struct irq_desc *desc)
{
	kstat_incr_irqs_percpu(desc);
	irq_ack(desc);
	handle_irq_event_percpu(desc);
	irq_eoi(desc);
}

extern "C" void handle_percpu_devid_irq(struct irq_desc *desc)
{
	struct irqaction *action = desc->action;
	unsigned int irq = irq_desc_get_irq(desc);

	kstat_incr_irqs_percpu(desc);
	irq_ack(desc);
	if (action) {
		// TODO: this CPU's instance of the cookie once per-CPU areas exist;
		// until then handlers get the per-CPU object itself.
		action->handler((int)irq, action->percpu_dev_id);
	} else {
		unsigned int cpu = smp_processor_id();
		bool enabled = desc->percpu_enabled && cpumask_test_cpu(cpu, desc->percpu_enabled);
		if (enabled)
			irq_percpu_disable(desc, cpu);
		pr_err_once("Spurious%s percpu IRQ%u on CPU%u\n", enabled ? " and unmasked" : "", irq, cpu);
	}
	irq_eoi(desc);
}

extern "C" void handle_percpu_devid_fasteoi_nmi(struct irq_desc *desc)
{
	struct irqaction *action = desc->action;
	kstat_incr_irqs_percpu(desc);
	if (action)
		action->handler((int)irq_desc_get_irq(desc), action->percpu_dev_id);
	irq_eoi(desc);
}

extern "C" void handle_fasteoi_nmi(struct irq_desc *desc)
{
	struct irqaction *action = desc->action;
	kstat_incr_irqs_percpu(desc);
	if (action)
		action->handler((int)irq_desc_get_irq(desc), action->dev_id);
	irq_eoi(desc);
}

extern "C" void handle_nested_irq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return;
	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	desc->istate &= ~(IRQS_REPLAY | IRQS_WAITING);
	if (irq_disabled_or_idle(desc)) {
		desc->istate |= IRQS_PENDING;
		raw_spin_unlock_irqrestore(&desc->lock, flags);
		return;
	}
	kstat_incr_irqs_this_cpu(desc);
	irqd_add(desc, IRQD_IRQ_INPROGRESS);
	raw_spin_unlock_irqrestore(&desc->lock, flags);

	unsigned int ret = IRQ_NONE;
	for (struct irqaction *action = desc->action; action; action = action->next)
		ret |= action->thread_fn((int)action->irq, action->dev_id);
	if (!irq_settings_has(desc, IRQ_NO_DEBUG))
		note_interrupt(desc, (irqreturn_t)ret);

	raw_spin_lock_irqsave(&desc->lock, flags);
	irqd_del(desc, IRQD_IRQ_INPROGRESS);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
}

extern "C" void handle_bad_irq(struct irq_desc *desc)
{
	report_bad_irq(desc, &bad_irq_rs);
	kstat_incr_irqs_this_cpu(desc);
	ack_bad_irq(irq_desc_get_irq(desc));
}

extern "C" void ack_bad_irq(unsigned int irq)
{
	atomic_inc(&irq_err_count);
	pr_crit("unexpected IRQ trap at vector %02x\n", irq);
}

// Hierarchy forwarders.

extern "C" void irq_chip_enable_parent(struct irq_data *data)
{
	data = data->parent_data;
	if (data->chip->irq_enable)
		data->chip->irq_enable(data);
	else
		data->chip->irq_unmask(data);
}

extern "C" void irq_chip_disable_parent(struct irq_data *data)
{
	data = data->parent_data;
	if (data->chip->irq_disable)
		data->chip->irq_disable(data);
	else
		data->chip->irq_mask(data);
}

extern "C" void irq_chip_ack_parent(struct irq_data *data) { data->parent_data->chip->irq_ack(data->parent_data); }
extern "C" void irq_chip_mask_parent(struct irq_data *data) { data->parent_data->chip->irq_mask(data->parent_data); }
extern "C" void irq_chip_mask_ack_parent(struct irq_data *data)
{
	data->parent_data->chip->irq_mask_ack(data->parent_data);
}
extern "C" void irq_chip_unmask_parent(struct irq_data *data)
{
	data->parent_data->chip->irq_unmask(data->parent_data);
}
extern "C" void irq_chip_eoi_parent(struct irq_data *data) { data->parent_data->chip->irq_eoi(data->parent_data); }

extern "C" int irq_chip_set_affinity_parent(struct irq_data *data, const struct cpumask *dest, bool force)
{
	data = data->parent_data;
	return data->chip->irq_set_affinity ? data->chip->irq_set_affinity(data, dest, force) : -ENOSYS;
}

extern "C" int irq_chip_set_type_parent(struct irq_data *data, unsigned int type)
{
	data = data->parent_data;
	return data->chip->irq_set_type ? data->chip->irq_set_type(data, type) : -ENOSYS;
}

extern "C" int irq_chip_set_vcpu_affinity_parent(struct irq_data *data, void *vcpu_info)
{
	data = data->parent_data;
	return data->chip->irq_set_vcpu_affinity ? data->chip->irq_set_vcpu_affinity(data, vcpu_info) : -ENOSYS;
}

extern "C" int irq_chip_set_wake_parent(struct irq_data *data, unsigned int on)
{
	data = data->parent_data;
	if (data->chip->flags & IRQCHIP_SKIP_SET_WAKE)
		return 0;
	return data->chip->irq_set_wake ? data->chip->irq_set_wake(data, on) : -ENOSYS;
}

extern "C" int irq_chip_request_resources_parent(struct irq_data *data)
{
	data = data->parent_data;
	return data->chip->irq_request_resources ? data->chip->irq_request_resources(data) : 0;
}

extern "C" void irq_chip_release_resources_parent(struct irq_data *data)
{
	data = data->parent_data;
	if (data->chip->irq_release_resources)
		data->chip->irq_release_resources(data);
}

extern "C" int irq_chip_set_parent_state(struct irq_data *data, enum irqchip_irq_state which, bool val)
{
	data = data->parent_data;
	if (!data || !data->chip->irq_set_irqchip_state)
		return 0;
	return data->chip->irq_set_irqchip_state(data, which, val);
}

extern "C" int irq_chip_get_parent_state(struct irq_data *data, enum irqchip_irq_state which, bool *state)
{
	data = data->parent_data;
	if (!data || !data->chip->irq_get_irqchip_state)
		return 0;
	return data->chip->irq_get_irqchip_state(data, which, state);
}

extern "C" int irq_chip_retrigger_hierarchy(struct irq_data *data)
{
	for (data = data->parent_data; data; data = data->parent_data)
		if (data->chip && data->chip->irq_retrigger)
			return data->chip->irq_retrigger(data);
	return 0;
}

extern "C" int irq_chip_compose_msi_msg(struct irq_data *data, struct msi_msg *msg)
{
	for (; data; data = data->parent_data)
		if (data->chip && data->chip->irq_compose_msi_msg) {
			data->chip->irq_compose_msi_msg(data, msg);
			return 0;
		}
	return -ENOSYS;
}

// TODO: runtime power of the controller once domains carry a power device.
extern "C" int irq_chip_pm_get(struct irq_data *data) { return 0; }
extern "C" int irq_chip_pm_put(struct irq_data *data) { return 0; }
