// Requesting and freeing handlers, interrupt threads, synchronisation and
// line control.
#include "internals.h"
#include <telvo/kthread.h>
#include <telvo/sched/syscalls.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/slab.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
#include <telvo/preempt.h>
#include <telvo/bottom_half.h>
#include <telvo/irqflags.h>

namespace {

irqreturn_t irq_nested_primary_handler(int irq, void *dev_id)
{
	WARN(1, "Primary handler called for nested irq %d\n", irq);
	return IRQ_NONE;
}

irqreturn_t irq_forced_secondary_handler(int irq, void *dev_id)
{
	WARN(1, "Secondary action handler called for irq %d\n", irq);
	return IRQ_NONE;
}

// Sleeps on the line's thread queue until cond holds.
template <typename Cond> void wait_for_threads(struct irq_desc *desc, Cond cond)
{
	if (cond())
		return;
	struct wait_queue_entry wq = { 0, current, default_wake_function, LIST_HEAD_INIT(wq.entry) };
	for (;;) {
		prepare_to_wait_exclusive(&desc->wait_for_threads, &wq, TASK_UNINTERRUPTIBLE);
		if (cond())
			break;
		schedule();
	}
	finish_wait(&desc->wait_for_threads, &wq);
}

void wake_threads_waitq(struct irq_desc *desc)
{
	if (atomic_dec_and_test(&desc->threads_active))
		wake_up_all(&desc->wait_for_threads);
}

// Releases this action's one-shot bit; unmasks when it was the last.
void irq_finalize_oneshot(struct irq_desc *desc, struct irqaction *action)
{
	if (!(desc->istate & IRQS_ONESHOT) || action->handler == irq_forced_secondary_handler)
		return;
again:
	chip_bus_lock(desc);
	raw_spin_lock_irq(&desc->lock);
	// The hard handler may be running on another CPU and about to set our
	// bit again: wait until it is done.
	if (irqd_irq_inprogress(&desc->irq_data)) {
		raw_spin_unlock_irq(&desc->lock);
		chip_bus_sync_unlock(desc);
		cpu_relax();
		goto again;
	}
	// Re-woken meanwhile: the next run completes.
	if (!test_bit(IRQTF_RUNTHREAD, &action->thread_flags)) {
		desc->threads_oneshot &= ~action->thread_mask;
		if (!desc->threads_oneshot && !irqd_irq_disabled(&desc->irq_data) &&
		    irqd_irq_masked(&desc->irq_data))
			unmask_threaded_irq(desc);
	}
	raw_spin_unlock_irq(&desc->lock);
	chip_bus_sync_unlock(desc);
}

void irq_thread_check_affinity(struct irq_desc *desc, struct irqaction *action)
{
	if (!test_and_clear_bit(IRQTF_AFFINITY, &action->thread_flags))
		return;
	struct cpumask mask;
	raw_spin_lock_irq(&desc->lock);
	cpumask_copy(&mask, irq_data_get_effective_affinity_mask(&desc->irq_data));
	raw_spin_unlock_irq(&desc->lock);
	if (!cpumask_empty(&mask))
		(void)set_cpus_allowed_ptr(current, &mask);
}

irqreturn_t irq_thread_fn(struct irq_desc *desc, struct irqaction *action)
{
	irqreturn_t ret = action->thread_fn((int)action->irq, action->dev_id);
	if (ret == IRQ_HANDLED)
		atomic_inc(&desc->threads_handled);
	irq_finalize_oneshot(desc, action);
	return ret;
}

// A forced-threaded handler keeps its exclusion against soft interrupts.
irqreturn_t irq_forced_thread_fn(struct irq_desc *desc, struct irqaction *action)
{
	local_bh_disable();
	irqreturn_t ret = irq_thread_fn(desc, action);
	local_bh_enable();
	return ret;
}

void irq_wake_secondary(struct irq_desc *desc, struct irqaction *action)
{
	struct irqaction *secondary = action->secondary;
	if (WARN_ON_ONCE(!secondary))
		return;
	raw_spin_lock_irq(&desc->lock);
	__irq_wake_thread(desc, secondary);
	raw_spin_unlock_irq(&desc->lock);
}

// Interrupt threads run at FIFO 50.
void irq_thread_set_fifo(struct task_struct *t)
{
	sched_set_fifo(t);
}

int setup_irq_thread(struct irqaction *new_action, unsigned int irq, bool secondary)
{
	struct task_struct *t;
	if (!secondary)
		t = kthread_create(irq_thread, new_action, "irq/%d-%s", irq, new_action->name);
	else
		t = kthread_create(irq_thread, new_action, "irq/%d-s-%s", irq, new_action->name);
	if (IS_ERR(t))
		return (int)PTR_ERR(t);
	new_action->thread = get_task_struct(t);
	set_bit(IRQTF_AFFINITY, &new_action->thread_flags);
	return 0;
}

void irq_stop_thread(struct irqaction *action)
{
	if (!action || !action->thread)
		return;
	struct task_struct *t = action->thread;
	action->thread = nullptr;
	kthread_stop(t);
	put_task_struct(t);
}

void irq_setup_forced_threading(struct irqaction *new_action, int *err)
{
	*err = 0;
	if (new_action->flags & (IRQR_NO_THREAD | IRQR_PERCPU | IRQR_ONESHOT))
		return;
	if (new_action->handler == irq_default_primary_handler)
		return;
	new_action->flags |= IRQR_ONESHOT;
	if (new_action->handler && new_action->thread_fn) {
		auto *sec = (struct irqaction *)kzalloc(sizeof(struct irqaction), GFP_KERNEL);
		if (!sec) {
			*err = -ENOMEM;
			return;
		}
		sec->handler = irq_forced_secondary_handler;
		sec->thread_fn = new_action->thread_fn;
		sec->dev_id = new_action->dev_id;
		sec->irq = new_action->irq;
		sec->name = new_action->name;
		new_action->secondary = sec;
	}
	set_bit(IRQTF_FORCED_THREAD, &new_action->thread_flags);
	new_action->thread_fn = new_action->handler;
	new_action->handler = irq_default_primary_handler;
}

// Threads cannot be made yet: a forced-threaded handler without a thread
// function of its own goes back to hard-interrupt context.
bool irq_unforce_threading(struct irqaction *new_action)
{
	if (!test_bit(IRQTF_FORCED_THREAD, &new_action->thread_flags) || new_action->secondary)
		return false;
	clear_bit(IRQTF_FORCED_THREAD, &new_action->thread_flags);
	new_action->handler = new_action->thread_fn;
	new_action->thread_fn = nullptr;
	new_action->flags &= ~IRQR_ONESHOT;
	return true;
}

void irq_release_resources(struct irq_desc *desc)
{
	struct irq_chip *c = desc->irq_data.chip;
	if (c->irq_release_resources)
		c->irq_release_resources(&desc->irq_data);
}

int irq_request_resources(struct irq_desc *desc)
{
	struct irq_chip *c = desc->irq_data.chip;
	return c->irq_request_resources ? c->irq_request_resources(&desc->irq_data) : 0;
}

void wait_thread_ready(struct irq_desc *desc, struct irqaction *action)
{
	if (!action || !action->thread)
		return;
	wake_up_process(action->thread);
	wait_for_threads(desc, [action] { return test_bit(IRQTF_READY, &action->thread_flags); });
}

bool irq_supports_nmi(struct irq_desc *desc)
{
	struct irq_data *d = &desc->irq_data;
	if (d->parent_data)
		return false;
	if (d->chip->irq_bus_lock || d->chip->irq_bus_sync_unlock)
		return false;
	return d->chip->flags & IRQCHIP_SUPPORTS_NMI;
}

// Hard-interrupt and NMI context cannot sleep on the locks of a free.
bool irq_free_refused(unsigned int irq)
{
	if (!in_hardirq() && !in_nmi())
		return false;
	WARN(1, "Trying to free IRQ %d from IRQ context!\n", irq);
	return true;
}

struct irqaction *__free_irq(struct irq_desc *desc, void *dev_id) __no_thread_safety_analysis
{
	unsigned int irq = irq_desc_get_irq(desc);
	unsigned long flags;

	mutex_lock(&desc->request_mutex);
	chip_bus_lock(desc);
	raw_spin_lock_irqsave(&desc->lock, flags);

	struct irqaction **action_ptr = &desc->action, *action;
	for (;;) {
		action = *action_ptr;
		if (!action) {
			WARN(1, "Trying to free already-free IRQ %d\n", irq);
			raw_spin_unlock_irqrestore(&desc->lock, flags);
			chip_bus_sync_unlock(desc);
			mutex_unlock(&desc->request_mutex);
			return nullptr;
		}
		if (action->dev_id == dev_id)
			break;
		action_ptr = &action->next;
	}
	*action_ptr = action->next;
	irq_pm_remove_action(desc, action);
	if (!desc->action) {
		irq_settings_clr(desc, IRQ_DISABLE_UNLAZY);
		irq_shutdown(desc);
	}
	if (WARN_ON_ONCE(desc->affinity_hint))
		desc->affinity_hint = nullptr;
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	chip_bus_sync_unlock(desc);

	unregister_handler_proc(irq, action);
	__synchronize_hardirq(desc, true);

	// A woken thread runs its handler once more before it stops.
	irq_stop_thread(action);
	irq_stop_thread(action->secondary);

	if (!desc->action) {
		chip_bus_lock(desc);
		raw_spin_lock_irqsave(&desc->lock, flags);
		irq_domain_deactivate_irq(&desc->irq_data);
		raw_spin_unlock_irqrestore(&desc->lock, flags);
		irq_release_resources(desc);
		chip_bus_sync_unlock(desc);
	}
	mutex_unlock(&desc->request_mutex);
	irq_chip_pm_put(&desc->irq_data);
	irq_owner_put(desc->owner);
	kfree(action->secondary);
	return action;
}

struct irqaction *__free_percpu_irq(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (irq_free_refused(irq) || !desc)
		return nullptr;

	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	struct irqaction *action = desc->action;
	if (!action || action->percpu_dev_id != dev_id) {
		WARN(1, "Trying to free already-free IRQ %d\n", irq);
		raw_spin_unlock_irqrestore(&desc->lock, flags);
		return nullptr;
	}
	if (!cpumask_empty(desc->percpu_enabled)) {
		WARN(1, "percpu IRQ %d still enabled on CPU%d!\n", irq, cpumask_first(desc->percpu_enabled));
		raw_spin_unlock_irqrestore(&desc->lock, flags);
		return nullptr;
	}
	desc->action = nullptr;
	desc->istate &= ~IRQS_NMI;
	raw_spin_unlock_irqrestore(&desc->lock, flags);

	unregister_handler_proc(irq, action);
	irq_chip_pm_put(&desc->irq_data);
	irq_owner_put(desc->owner);
	return action;
}

// Undoes an NMI request; descriptor lock held.
void __cleanup_nmi(unsigned int irq, struct irq_desc *desc)
{
	desc->istate &= ~IRQS_NMI;
	if (!WARN_ON(desc->action == nullptr)) {
		irq_pm_remove_action(desc, desc->action);
		unregister_handler_proc(irq, desc->action);
		kfree(desc->action);
		desc->action = nullptr;
	}
	irq_settings_clr(desc, IRQ_DISABLE_UNLAZY);
	irq_shutdown_and_deactivate(desc);
	irq_release_resources(desc);
	irq_chip_pm_put(&desc->irq_data);
	irq_owner_put(desc->owner);
}

bool irq_sync_needs_wait(struct irq_desc *desc, bool sync_chip)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	bool inprogress = irqd_irq_inprogress(&desc->irq_data);
	if (!inprogress && sync_chip) {
		bool active = false;
		if (__irq_get_irqchip_state(&desc->irq_data, IRQCHIP_STATE_ACTIVE, &active))
			active = false;
		inprogress = active;
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return inprogress;
}

int __disable_irq_nosync(unsigned int irq)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!desc)
		return -EINVAL;
	__disable_irq(desc);
	irq_put_desc_busunlock(desc, flags);
	return 0;
}

int set_irq_wake_real(struct irq_desc *desc, unsigned int on)
{
	struct irq_chip *chip = desc->irq_data.chip;
	if (chip->flags & IRQCHIP_SKIP_SET_WAKE)
		return 0;
	return chip->irq_set_wake ? chip->irq_set_wake(&desc->irq_data, on) : -ENXIO;
}

// Allocates an action, takes the controller power reference and installs
// it; every failure undoes all of that.
int request_new_action(unsigned int irq, struct irq_desc *desc, irq_handler_t handler, irq_handler_t thread_fn,
		       unsigned int flags, const char *name, void *dev_id, void *percpu_dev_id)
{
	auto *action = (struct irqaction *)kzalloc(sizeof(struct irqaction), GFP_KERNEL);
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->thread_fn = thread_fn;
	action->flags = flags;
	action->name = name;
	action->dev_id = dev_id;
	action->percpu_dev_id = percpu_dev_id;

	int ret = irq_chip_pm_get(&desc->irq_data);
	if (ret < 0) {
		kfree(action);
		return ret;
	}
	ret = __setup_irq(irq, desc, action);
	if (ret) {
		irq_chip_pm_put(&desc->irq_data);
		kfree(action->secondary);
		kfree(action);
	}
	return ret;
}

} // namespace

extern "C" irqreturn_t irq_default_primary_handler(int irq, void *dev_id) { return IRQ_WAKE_THREAD; }
extern "C" irqreturn_t no_action(int irq, void *dev_id) { return IRQ_NONE; }

extern "C" int irq_thread(void *data)
{
	auto *action = (struct irqaction *)data;
	struct irq_desc *desc = irq_to_desc(action->irq);

	// Scheduling is set up before the requester goes on.
	irq_thread_set_fifo(current);
	set_bit(IRQTF_READY, &action->thread_flags);
	wake_up_all(&desc->wait_for_threads);

	bool forced = test_bit(IRQTF_FORCED_THREAD, &action->thread_flags);
	// TODO: the exit callback (irq_thread_dtor) as task work once tasks
	// carry task work.
	irq_thread_check_affinity(desc, action);

	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		bool stop = kthread_should_stop();
		bool run = test_and_clear_bit(IRQTF_RUNTHREAD, &action->thread_flags);
		if (!run) {
			if (stop)
				break;
			schedule();
			continue;
		}
		__set_current_state(TASK_RUNNING);
		irq_thread_check_affinity(desc, action);
		irqreturn_t ret = forced ? irq_forced_thread_fn(desc, action) : irq_thread_fn(desc, action);
		if (ret == IRQ_WAKE_THREAD)
			irq_wake_secondary(desc, action);
		wake_threads_waitq(desc);
		if (stop)
			break;
	}
	__set_current_state(TASK_RUNNING);
	return 0;
}

extern "C" void irq_thread_dtor(struct irqaction *action)
{
	struct task_struct *tsk = current;
	if (WARN_ON_ONCE(!(tsk->flags & TASKF_EXITING)))
		return;
	struct irq_desc *desc = irq_to_desc(action->irq);
	pr_err("genirq: exiting task \"%s\" (%d) is an active IRQ thread (irq %d)\n", tsk->comm, tsk->pid,
	       action->irq);
	if (test_and_clear_bit(IRQTF_RUNTHREAD, &action->thread_flags))
		wake_threads_waitq(desc);
	irq_finalize_oneshot(desc, action);
}

extern "C" int __setup_irq(unsigned int irq, struct irq_desc *desc, struct irqaction *new_action)
	__no_thread_safety_analysis
{
	struct irqaction *old, **old_ptr;
	unsigned long flags, thread_mask = 0;
	int ret;
	bool nested, shared = false;

	if (!desc)
		return -EINVAL;
	if (desc->irq_data.chip == &no_irq_chip)
		return -ENOSYS;
	if (!irq_owner_get(desc->owner))
		return -ENODEV;

	new_action->irq = irq;
	if (!(new_action->flags & IRQR_TRIGGER_MASK))
		new_action->flags |= irqd_get_trigger_type(&desc->irq_data);

	nested = irq_settings_has(desc, IRQ_NESTED_THREAD);
	if (nested) {
		if (!new_action->thread_fn) {
			ret = -EINVAL;
			goto out_mput;
		}
		new_action->handler = irq_nested_primary_handler;
	} else if (!irq_settings_has(desc, IRQ_NOTHREAD)) {
		irq_setup_forced_threading(new_action, &ret);
		if (ret)
			goto out_mput;
	}

	if (new_action->thread_fn && !nested) {
		ret = setup_irq_thread(new_action, irq, false);
		// TODO: every thread can be made once kernel threads exist; until
		// then a forced-threaded handler stays in hard-interrupt context.
		if (ret && irq_unforce_threading(new_action))
			ret = 0;
		if (ret)
			goto out_mput;
		if (new_action->secondary) {
			ret = setup_irq_thread(new_action->secondary, irq, true);
			if (ret)
				goto out_thread;
		}
	}

	if (desc->irq_data.chip->flags & IRQCHIP_ONESHOT_SAFE)
		new_action->flags &= ~IRQR_ONESHOT;

	mutex_lock(&desc->request_mutex);
	chip_bus_lock(desc);
	if (!desc->action) {
		ret = irq_request_resources(desc);
		if (ret) {
			pr_err("genirq: Failed to request resources for %s (irq %d) on irqchip %s\n", new_action->name,
			       irq, desc->irq_data.chip->name);
			goto out_bus_unlock;
		}
	}

	raw_spin_lock_irqsave(&desc->lock, flags);
	old_ptr = &desc->action;
	old = *old_ptr;
	if (old) {
		unsigned int oldtype;
		if (desc->istate & IRQS_NMI) {
			pr_err("genirq: Invalid attempt to share NMI for %s (irq %d) on irqchip %s.\n",
			       new_action->name, irq, desc->irq_data.chip->name);
			ret = -EINVAL;
			goto out_unlock;
		}
		if (irqd_has(desc, IRQD_DEFAULT_TRIGGER_SET)) {
			oldtype = irqd_get_trigger_type(&desc->irq_data);
		} else {
			oldtype = new_action->flags & IRQR_TRIGGER_MASK;
			irqd_set_trigger_type(&desc->irq_data, oldtype);
		}
		if (!((old->flags & new_action->flags) & IRQR_SHARED) ||
		    (oldtype != (new_action->flags & IRQR_TRIGGER_MASK)) ||
		    ((old->flags ^ new_action->flags) & IRQR_ONESHOT) ||
		    ((old->flags ^ new_action->flags) & IRQR_PERCPU)) {
			if (!(new_action->flags & IRQR_PROBE_SHARED))
				pr_err("genirq: Flags mismatch irq %d. %08x (%s) vs. %08x (%s)\n", irq,
				       new_action->flags, new_action->name, old->flags, old->name);
			ret = -EBUSY;
			goto out_unlock;
		}
		do {
			thread_mask |= old->thread_mask;
			old_ptr = &old->next;
			old = *old_ptr;
		} while (old);
		shared = true;
	}

	if (new_action->flags & IRQR_ONESHOT) {
		if (thread_mask == ~0UL) {
			ret = -EBUSY;
			goto out_unlock;
		}
		new_action->thread_mask = 1UL << __builtin_ctzl(~thread_mask);
	} else if (new_action->handler == irq_default_primary_handler &&
		   !(desc->irq_data.chip->flags & IRQCHIP_ONESHOT_SAFE)) {
		pr_err("genirq: Threaded irq requested with handler=NULL and !ONESHOT for %s (irq %d)\n",
		       new_action->name, irq);
		ret = -EINVAL;
		goto out_unlock;
	}

	if (!shared) {
		if (new_action->flags & IRQR_TRIGGER_MASK) {
			ret = __irq_set_trigger(desc, new_action->flags & IRQR_TRIGGER_MASK);
			if (ret)
				goto out_unlock;
		}
		ret = irq_activate(desc);
		if (ret)
			goto out_unlock;

		desc->istate &= ~(IRQS_AUTODETECT | IRQS_SPURIOUS_DISABLED | IRQS_ONESHOT | IRQS_WAITING);
		irqd_del(desc, IRQD_IRQ_INPROGRESS);
		if (new_action->flags & IRQR_PERCPU) {
			irqd_add(desc, IRQD_PER_CPU);
			irq_settings_set(desc, IRQ_PER_CPU);
			if (new_action->flags & IRQR_NO_DEBUG)
				irq_settings_set(desc, IRQ_NO_DEBUG);
		}
		if (noirqdebug)
			irq_settings_set(desc, IRQ_NO_DEBUG);
		if (new_action->flags & IRQR_ONESHOT)
			desc->istate |= IRQS_ONESHOT;
		if (new_action->flags & IRQR_NOBALANCING) {
			irq_settings_set(desc, IRQ_NO_BALANCING);
			irqd_add(desc, IRQD_NO_BALANCING);
		}
		if (!(new_action->flags & IRQR_NO_AUTOEN) && !irq_settings_has(desc, IRQ_NOAUTOEN)) {
			(void)irq_startup(desc, true, false);
		} else {
			WARN_ON_ONCE(new_action->flags & IRQR_SHARED);
			desc->depth = 1;
		}
	} else if (new_action->flags & IRQR_TRIGGER_MASK) {
		unsigned int nmsk = new_action->flags & IRQR_TRIGGER_MASK;
		unsigned int omsk = irqd_get_trigger_type(&desc->irq_data);
		if (nmsk != omsk)
			pr_warn("genirq: irq %d uses trigger mode %u; requested %u\n", irq, omsk, nmsk);
	}

	*old_ptr = new_action;
	irq_pm_install_action(desc, new_action);
	desc->irq_count = 0;
	desc->irqs_unhandled = 0;
	if (shared && (desc->istate & IRQS_SPURIOUS_DISABLED)) {
		desc->istate &= ~IRQS_SPURIOUS_DISABLED;
		__enable_irq(desc);
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	chip_bus_sync_unlock(desc);
	mutex_unlock(&desc->request_mutex);

	wait_thread_ready(desc, new_action);
	wait_thread_ready(desc, new_action->secondary);
	register_handler_proc(irq, new_action);
	return 0;

out_unlock:
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	if (!desc->action)
		irq_release_resources(desc);
out_bus_unlock:
	chip_bus_sync_unlock(desc);
	mutex_unlock(&desc->request_mutex);
out_thread:
	irq_stop_thread(new_action);
	irq_stop_thread(new_action->secondary);
out_mput:
	irq_owner_put(desc->owner);
	return ret;
}

extern "C" int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn,
				    unsigned long irqflags, const char *devname, void *dev_id)
{
	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;
	if (((irqflags & IRQR_SHARED) && !dev_id) || ((irqflags & IRQR_SHARED) && (irqflags & IRQR_NO_AUTOEN)) ||
	    (!(irqflags & IRQR_SHARED) && (irqflags & IRQR_COND_SUSPEND)) ||
	    ((irqflags & IRQR_NO_SUSPEND) && (irqflags & IRQR_COND_SUSPEND)))
		return -EINVAL;

	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || irq_settings_has(desc, IRQ_NOREQUEST) || WARN_ON(irq_settings_is_per_cpu_devid(desc)))
		return -EINVAL;
	if (!handler) {
		if (!thread_fn)
			return -EINVAL;
		handler = irq_default_primary_handler;
	}

	return request_new_action(irq, desc, handler, thread_fn, (unsigned int)irqflags, devname, dev_id, nullptr);
}

extern "C" int request_any_context_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
				       const char *name, void *dev_id)
{
	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	if (irq_settings_has(desc, IRQ_NESTED_THREAD)) {
		int ret = request_threaded_irq(irq, nullptr, handler, flags, name, dev_id);
		return ret ? ret : IRQC_IS_NESTED;
	}
	int ret = request_irq(irq, handler, flags, name, dev_id);
	return ret ? ret : IRQC_IS_HARDIRQ;
}

extern "C" const void *free_irq(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || WARN_ON(irq_settings_is_per_cpu_devid(desc)))
		return nullptr;
	if (WARN_ON(desc->affinity_notify))
		desc->affinity_notify = nullptr;
	// Freeing sleeps: from hard-interrupt or NMI context nothing is freed.
	if (irq_free_refused(irq))
		return nullptr;
	struct irqaction *action = __free_irq(desc, dev_id);
	if (!action)
		return nullptr;
	const char *devname = action->name;
	kfree(action);
	return devname;
}

extern "C" int can_request_irq(unsigned int irq, unsigned long irqflags)
{
	unsigned long flags;
	int canrequest = 0;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	if (!desc)
		return 0;
	if (!irq_settings_has(desc, IRQ_NOREQUEST)) {
		if (!desc->action || (irqflags & desc->action->flags & IRQR_SHARED))
			canrequest = 1;
	}
	irq_put_desc_unlock(desc, flags);
	return canrequest;
}

// Handler synchronisation.

extern "C" void __synchronize_hardirq(struct irq_desc *desc, bool sync_chip)
{
	do {
		while (irqd_irq_inprogress(&desc->irq_data))
			cpu_relax();
	} while (irq_sync_needs_wait(desc, sync_chip));
}

extern "C" bool synchronize_hardirq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return true;
	__synchronize_hardirq(desc, false);
	return !atomic_read(&desc->threads_active);
}

extern "C" void synchronize_irq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return;
	__synchronize_hardirq(desc, true);
	wait_for_threads(desc, [desc] { return !atomic_read(&desc->threads_active); });
}

extern "C" void irq_wake_thread(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || WARN_ON(irq_settings_is_per_cpu_devid(desc)))
		return;
	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	for (struct irqaction *action = desc->action; action; action = action->next) {
		if (action->dev_id == dev_id) {
			if (action->thread)
				__irq_wake_thread(desc, action);
			break;
		}
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
}

// Line control.

extern "C" void __disable_irq(struct irq_desc *desc)
{
	if (!desc->depth++)
		irq_disable(desc);
}

extern "C" void __enable_irq(struct irq_desc *desc)
{
	switch (desc->depth) {
	case 0:
	err_out:
		WARN(1, "Unbalanced enable for IRQ %d\n", irq_desc_get_irq(desc));
		break;
	case 1:
		// A line disabled by suspend comes back only with resume.
		if (desc->istate & IRQS_SUSPENDED)
			goto err_out;
		irq_settings_set(desc, IRQ_NOPROBE);
		(void)irq_startup(desc, true, true);
		break;
	default:
		desc->depth--;
	}
}

extern "C" void disable_irq_nosync(unsigned int irq) { (void)__disable_irq_nosync(irq); }

extern "C" void disable_irq(unsigned int irq)
{
	if (!__disable_irq_nosync(irq))
		synchronize_irq(irq);
}

extern "C" bool disable_hardirq(unsigned int irq)
{
	if (!__disable_irq_nosync(irq))
		return synchronize_hardirq(irq);
	return false;
}

extern "C" void disable_nmi_nosync(unsigned int irq) { disable_irq_nosync(irq); }

extern "C" void enable_irq(unsigned int irq)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!desc)
		return;
	if (WARN(!desc->irq_data.chip, "enable_irq before setup/request_irq: irq %u\n", irq))
		goto out;
	__enable_irq(desc);
out:
	irq_put_desc_busunlock(desc, flags);
}

extern "C" void enable_nmi(unsigned int irq) { enable_irq(irq); }

extern "C" int irq_set_irq_wake(unsigned int irq, unsigned int on)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	int ret = 0;
	if (!desc)
		return -EINVAL;
	if (desc->istate & IRQS_NMI) {
		ret = -EINVAL;
		goto out;
	}
	if (on) {
		if (desc->wake_depth++ == 0) {
			ret = set_irq_wake_real(desc, on);
			if (ret)
				desc->wake_depth = 0;
			else
				irqd_add(desc, IRQD_WAKEUP_STATE);
		}
	} else {
		if (desc->wake_depth == 0) {
			WARN(1, "Unbalanced IRQ %d wake disable\n", irq);
		} else if (--desc->wake_depth == 0) {
			ret = set_irq_wake_real(desc, on);
			if (ret)
				desc->wake_depth = 1;
			else
				irqd_del(desc, IRQD_WAKEUP_STATE);
		}
	}
out:
	irq_put_desc_busunlock(desc, flags);
	return ret;
}

extern "C" int __irq_get_irqchip_state(struct irq_data *data, enum irqchip_irq_state which, bool *state)
{
	for (; data; data = data->parent_data) {
		struct irq_chip *chip = data->chip;
		if (WARN_ON_ONCE(!chip))
			return -ENODEV;
		if (chip->irq_get_irqchip_state)
			return chip->irq_get_irqchip_state(data, which, state);
	}
	return -EINVAL;
}

extern "C" int irq_get_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool *state)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);
	if (!desc)
		return -EINVAL;
	int err = __irq_get_irqchip_state(&desc->irq_data, which, state);
	irq_put_desc_busunlock(desc, flags);
	return err;
}

extern "C" int irq_set_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool val)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);
	if (!desc)
		return -EINVAL;
	int err = -EINVAL;
	for (struct irq_data *data = &desc->irq_data; data; data = data->parent_data) {
		struct irq_chip *chip = data->chip;
		if (WARN_ON_ONCE(!chip)) {
			err = -ENODEV;
			break;
		}
		if (chip->irq_set_irqchip_state) {
			err = chip->irq_set_irqchip_state(data, which, val);
			break;
		}
	}
	irq_put_desc_busunlock(desc, flags);
	return err;
}

extern "C" int irq_set_vcpu_affinity(unsigned int irq, void *vcpu_info)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	if (!desc)
		return -EINVAL;
	int ret = -ENOSYS;
	for (struct irq_data *data = &desc->irq_data; data; data = data->parent_data) {
		if (data->chip && data->chip->irq_set_vcpu_affinity) {
			ret = data->chip->irq_set_vcpu_affinity(data, vcpu_info);
			break;
		}
	}
	irq_put_desc_unlock(desc, flags);
	return ret;
}

extern "C" int irq_set_parent(int irq, int parent_irq)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock((unsigned int)irq, &flags, 0);
	if (!desc)
		return -EINVAL;
	desc->parent_irq = parent_irq;
	irq_put_desc_unlock(desc, flags);
	return 0;
}

extern "C" bool irq_has_action(unsigned int irq)
{
	rcu_read_lock();
	bool res = irq_desc_has_action(irq_to_desc(irq));
	rcu_read_unlock();
	return res;
}

extern "C" bool irq_check_status_bit(unsigned int irq, unsigned int bitmask)
{
	rcu_read_lock();
	struct irq_desc *desc = irq_to_desc(irq);
	bool res = desc && (desc->status_use_accessors & bitmask);
	rcu_read_unlock();
	return res;
}

// Per-CPU lines.

extern "C" int __request_percpu_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
				    const char *devname, void __percpu *dev_id)
{
	if (!dev_id)
		return -EINVAL;
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || irq_settings_has(desc, IRQ_NOREQUEST) || !irq_settings_is_per_cpu_devid(desc))
		return -EINVAL;
	if (flags && flags != IRQR_TIMER)
		return -EINVAL;
	return request_new_action(irq, desc, handler, nullptr, (unsigned int)flags | IRQR_PERCPU | IRQR_NO_SUSPEND,
				  devname, nullptr, dev_id);
}

extern "C" int setup_percpu_irq(unsigned int irq, struct irqaction *act)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || !irq_settings_is_per_cpu_devid(desc))
		return -EINVAL;
	int ret = irq_chip_pm_get(&desc->irq_data);
	if (ret < 0)
		return ret;
	ret = __setup_irq(irq, desc, act);
	if (ret)
		irq_chip_pm_put(&desc->irq_data);
	return ret;
}

extern "C" void enable_percpu_irq(unsigned int irq, unsigned int type)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return;
	type &= IRQ_TYPE_SENSE_MASK;
	if (type == IRQ_TYPE_NONE)
		type = irqd_get_trigger_type(&desc->irq_data);
	if (type != IRQ_TYPE_NONE) {
		int ret = __irq_set_trigger(desc, type);
		if (ret) {
			WARN(1, "failed to set type for IRQ%d\n", irq);
			goto out;
		}
	}
	irq_percpu_enable(desc, cpu);
out:
	irq_put_desc_unlock(desc, flags);
}

extern "C" void disable_percpu_irq(unsigned int irq)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return;
	irq_percpu_disable(desc, cpu);
	irq_put_desc_unlock(desc, flags);
}

extern "C" bool irq_percpu_is_enabled(unsigned int irq)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return false;
	bool is_enabled = cpumask_test_cpu(cpu, desc->percpu_enabled);
	irq_put_desc_unlock(desc, flags);
	return is_enabled;
}

extern "C" void free_percpu_irq(unsigned int irq, void __percpu *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || !irq_settings_is_per_cpu_devid(desc))
		return;
	chip_bus_lock(desc);
	kfree(__free_percpu_irq(irq, dev_id));
	chip_bus_sync_unlock(desc);
}

extern "C" void remove_percpu_irq(unsigned int irq, struct irqaction *act)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (desc && irq_settings_is_per_cpu_devid(desc))
		(void)__free_percpu_irq(irq, act->percpu_dev_id);
}

// NMIs.

extern "C" int request_nmi(unsigned int irq, irq_handler_t handler, unsigned long irqflags, const char *name,
			   void *dev_id)
{
	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;
	if (irqflags & (IRQR_SHARED | IRQR_COND_SUSPEND | IRQR_IRQPOLL))
		return -EINVAL;
	if (!(irqflags & IRQR_PERCPU) || !handler)
		return -EINVAL;
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || (irq_settings_has(desc, IRQ_NOAUTOEN) == 0 && !(irqflags & IRQR_NO_AUTOEN)) ||
	    irq_settings_has(desc, IRQ_NOREQUEST) || WARN_ON(irq_settings_is_per_cpu_devid(desc)) ||
	    !irq_supports_nmi(desc))
		return -EINVAL;

	int ret = request_new_action(irq, desc, handler, nullptr,
				     (unsigned int)irqflags | IRQR_NO_THREAD | IRQR_NOBALANCING, name, dev_id, nullptr);
	if (ret)
		return ret;

	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	desc->istate |= IRQS_NMI;
	if (!desc->irq_data.chip->irq_nmi_setup || desc->irq_data.chip->irq_nmi_setup(&desc->irq_data)) {
		// The clean-up frees the action and drops both references.
		__cleanup_nmi(irq, desc);
		raw_spin_unlock_irqrestore(&desc->lock, flags);
		return -EINVAL;
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return 0;
}

extern "C" const void *free_nmi(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || WARN_ON(!(desc->istate & IRQS_NMI)))
		return nullptr;
	if (WARN_ON(irq_settings_is_per_cpu_devid(desc)))
		return nullptr;
	if (WARN_ON(desc->depth == 0))
		disable_nmi_nosync(irq);

	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	if (desc->irq_data.chip->irq_nmi_teardown)
		desc->irq_data.chip->irq_nmi_teardown(&desc->irq_data);
	const char *devname = desc->action ? desc->action->name : nullptr;
	__cleanup_nmi(irq, desc);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return devname;
}

extern "C" int request_percpu_nmi(unsigned int irq, irq_handler_t handler, const char *name,
				  void __percpu *dev_id)
{
	if (!handler)
		return -EINVAL;
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || irq_settings_has(desc, IRQ_NOREQUEST) || !irq_settings_is_per_cpu_devid(desc) ||
	    !irq_settings_has(desc, IRQ_NOAUTOEN) || !irq_supports_nmi(desc) || (desc->istate & IRQS_NMI))
		return -EINVAL;

	int ret = request_new_action(irq, desc, handler, nullptr,
				     IRQR_PERCPU | IRQR_NOBALANCING | IRQR_NO_SUSPEND | IRQR_NO_THREAD, name, nullptr,
				     dev_id);
	if (ret)
		return ret;
	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	desc->istate |= IRQS_NMI;
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return 0;
}

extern "C" int prepare_percpu_nmi(unsigned int irq)
{
	WARN_ON(preemptible());
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return -EINVAL;
	int ret;
	if (WARN(!(desc->istate & IRQS_NMI), "prepare_percpu_nmi called for a non-NMI interrupt: irq %u\n", irq)) {
		ret = -EINVAL;
	} else if (!desc->irq_data.chip->irq_nmi_setup) {
		ret = -EINVAL;
	} else {
		ret = desc->irq_data.chip->irq_nmi_setup(&desc->irq_data);
		if (ret)
			pr_err("genirq: Failed to setup NMI delivery: irq %u\n", irq);
	}
	irq_put_desc_unlock(desc, flags);
	return ret;
}

extern "C" void teardown_percpu_nmi(unsigned int irq)
{
	WARN_ON(preemptible());
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return;
	if (!WARN_ON(!(desc->istate & IRQS_NMI)) && desc->irq_data.chip->irq_nmi_teardown)
		desc->irq_data.chip->irq_nmi_teardown(&desc->irq_data);
	irq_put_desc_unlock(desc, flags);
}

extern "C" void free_percpu_nmi(unsigned int irq, void __percpu *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || !irq_settings_is_per_cpu_devid(desc))
		return;
	if (WARN_ON(!(desc->istate & IRQS_NMI)))
		return;
	kfree(__free_percpu_irq(irq, dev_id));
}
