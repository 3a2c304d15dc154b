#pragma once
// Interrupt core internals shared by the files of kernel/irq.
#include <telvo/interrupt.h>
#include <telvo/irqdomain.h>

// Core state (core_internal_state__do_not_mess_with_it).
enum {
	IRQS_AUTODETECT = 0x1,
	IRQS_SPURIOUS_DISABLED = 0x2,
	IRQS_POLL_INPROGRESS = 0x8,
	IRQS_ONESHOT = 0x20,
	IRQS_REPLAY = 0x40,
	IRQS_WAITING = 0x80,
	IRQS_PENDING = 0x200,
	IRQS_SUSPENDED = 0x800,
	IRQS_TIMINGS = 0x1000,
	IRQS_NMI = 0x2000,
	IRQS_SYSFS = 0x4000,
};

#define istate core_internal_state__do_not_mess_with_it

// Lookup checks of __irq_get_desc_lock.
enum {
	IRQ_GET_DESC_CHECK_GLOBAL = 1,
	IRQ_GET_DESC_CHECK_PERCPU = 3,
};

// The settings that are copied into the line state.
static inline bool irq_settings_has(struct irq_desc *desc, unsigned int m) { return desc->status_use_accessors & m; }
static inline void irq_settings_set(struct irq_desc *desc, unsigned int m) { desc->status_use_accessors |= m; }
static inline void irq_settings_clr(struct irq_desc *desc, unsigned int m) { desc->status_use_accessors &= ~m; }
static inline unsigned int irq_settings_get_trigger_mask(struct irq_desc *desc)
{
	return desc->status_use_accessors & IRQ_TYPE_SENSE_MASK;
}
static inline void irq_settings_set_trigger_mask(struct irq_desc *desc, unsigned int mask)
{
	desc->status_use_accessors = (desc->status_use_accessors & ~IRQ_TYPE_SENSE_MASK) | (mask & IRQ_TYPE_SENSE_MASK);
}

static inline bool irqd_has(struct irq_desc *desc, unsigned int m) { return irqd_test(&desc->irq_data, m); }
static inline void irqd_add(struct irq_desc *desc, unsigned int m) { irqd_set(&desc->irq_data, m); }
static inline void irqd_del(struct irq_desc *desc, unsigned int m) { irqd_clear(&desc->irq_data, m); }

static inline void chip_bus_lock(struct irq_desc *desc)
{
	if (desc->irq_data.chip->irq_bus_lock)
		desc->irq_data.chip->irq_bus_lock(&desc->irq_data);
}
static inline void chip_bus_sync_unlock(struct irq_desc *desc)
{
	if (desc->irq_data.chip->irq_bus_sync_unlock)
		desc->irq_data.chip->irq_bus_sync_unlock(&desc->irq_data);
}

extern "C" {
struct irq_desc *__irq_get_desc_lock(unsigned int irq, unsigned long *flags, bool bus, unsigned int check);
void __irq_put_desc_unlock(struct irq_desc *desc, unsigned long flags, bool bus);

// Chip state transitions (descriptor lock held).
int irq_startup(struct irq_desc *desc, bool resend, bool force);
void irq_shutdown(struct irq_desc *desc);
void irq_shutdown_and_deactivate(struct irq_desc *desc);
int irq_activate(struct irq_desc *desc);
int irq_activate_and_startup(struct irq_desc *desc, bool resend);
void irq_enable(struct irq_desc *desc);
void irq_disable(struct irq_desc *desc);
void irq_percpu_enable(struct irq_desc *desc, unsigned int cpu);
void irq_percpu_disable(struct irq_desc *desc, unsigned int cpu);
void mask_irq(struct irq_desc *desc);
void unmask_irq(struct irq_desc *desc);
void unmask_threaded_irq(struct irq_desc *desc);
int __irq_set_trigger(struct irq_desc *desc, unsigned long flags);

// Handler execution.
irqreturn_t handle_irq_event(struct irq_desc *desc);
irqreturn_t handle_irq_event_percpu(struct irq_desc *desc);
irqreturn_t __handle_irq_event_percpu(struct irq_desc *desc);
void __irq_wake_thread(struct irq_desc *desc, struct irqaction *action);
void __synchronize_hardirq(struct irq_desc *desc, bool sync_chip);
int irq_thread(void *data);
// Run when an interrupt thread exits without being stopped.
void irq_thread_dtor(struct irqaction *action);

// Line control.
void __disable_irq(struct irq_desc *desc);
void __enable_irq(struct irq_desc *desc);
int __irq_get_irqchip_state(struct irq_data *data, enum irqchip_irq_state which, bool *state);

// Setup and teardown shared by the request paths.
int __setup_irq(unsigned int irq, struct irq_desc *desc, struct irqaction *new_action);

// Affinity.
int irq_setup_affinity(struct irq_desc *desc);
void irq_set_thread_affinity(struct irq_desc *desc);

// Spurious detection and resend.
void note_interrupt(struct irq_desc *desc, irqreturn_t action_ret);
bool irq_wait_for_poll(struct irq_desc *desc);
int check_irq_resend(struct irq_desc *desc, bool inject);
extern bool noirqdebug;

// Suspend bookkeeping.
void irq_pm_install_action(struct irq_desc *desc, struct irqaction *action);
void irq_pm_remove_action(struct irq_desc *desc, struct irqaction *action);
bool irq_pm_check_wakeup(struct irq_desc *desc);

// /proc/irq.
void register_handler_proc(unsigned int irq, struct irqaction *action);
void unregister_handler_proc(unsigned int irq, struct irqaction *action);
void unregister_irq_proc(unsigned int irq, struct irq_desc *desc);

// Domain activation.
int irq_domain_activate_irq(struct irq_data *irq_data, bool reserve);
void irq_domain_deactivate_irq(struct irq_data *irq_data);

// Architecture acknowledgement of a bad interrupt.
void ack_bad_irq(unsigned int irq);
}

static inline struct irq_desc *irq_get_desc_lock(unsigned int irq, unsigned long *flags, unsigned int check)
{
	return __irq_get_desc_lock(irq, flags, false, check);
}
static inline void irq_put_desc_unlock(struct irq_desc *desc, unsigned long flags)
{
	__irq_put_desc_unlock(desc, flags, false);
}
static inline struct irq_desc *irq_get_desc_buslock(unsigned int irq, unsigned long *flags, unsigned int check)
{
	return __irq_get_desc_lock(irq, flags, true, check);
}
static inline void irq_put_desc_busunlock(struct irq_desc *desc, unsigned long flags)
{
	__irq_put_desc_unlock(desc, flags, true);
}

// A descriptor's owner module: built-in code is never going away.
// TODO: real references once modules can be loaded.
static inline bool irq_owner_get(struct module *owner) { return true; }
static inline void irq_owner_put(struct module *owner) {}

extern "C" {
// Makes /sys/kernel/irq under parent with a directory per existing line.
int irq_sysfs_init_under(struct kobject *parent);
extern struct kobject *irq_kobj_base;
int irq_sysfs_init(void);
}
