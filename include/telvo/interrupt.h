#pragma once
/*
 * Interrupt handlers as drivers see them: requesting and freeing, line
 * control, affinity, per-CPU lines and NMIs.
 */
#include <telvo/irqdesc.h>
#include <telvo/kref.h>
#include <telvo/workqueue.h>

enum irqreturn {
	IRQ_NONE = 0,
	IRQ_HANDLED = 1,
	IRQ_WAKE_THREAD = 2,
};
typedef enum irqreturn irqreturn_t;
#define IRQ_RETVAL(x) ((x) ? IRQ_HANDLED : IRQ_NONE)

typedef irqreturn_t (*irq_handler_t)(int irq, void *dev_id);

// Request flags; the low four bits are a trigger type.
constexpr unsigned int IRQR_TRIGGER_MASK = 0xf;
constexpr unsigned int IRQR_SHARED = 0x80;
constexpr unsigned int IRQR_PROBE_SHARED = 0x100;
constexpr unsigned int IRQR_TIMER_BIT = 0x200;
constexpr unsigned int IRQR_PERCPU = 0x400;
constexpr unsigned int IRQR_NOBALANCING = 0x800;
constexpr unsigned int IRQR_IRQPOLL = 0x1000;
constexpr unsigned int IRQR_ONESHOT = 0x2000;
constexpr unsigned int IRQR_NO_SUSPEND = 0x4000;
constexpr unsigned int IRQR_FORCE_RESUME = 0x8000;
constexpr unsigned int IRQR_NO_THREAD = 0x10000;
constexpr unsigned int IRQR_EARLY_RESUME = 0x20000;
constexpr unsigned int IRQR_COND_SUSPEND = 0x40000;
constexpr unsigned int IRQR_NO_AUTOEN = 0x80000;
constexpr unsigned int IRQR_NO_DEBUG = 0x100000;
constexpr unsigned int IRQR_TIMER = IRQR_TIMER_BIT | IRQR_NO_SUSPEND | IRQR_NO_THREAD;

// A line that is not connected: requests fail with -ENOTCONN.
#define IRQ_NOTCONNECTED (1U << 31)

// Bits of irqaction.thread_flags, by number.
enum {
	IRQTF_RUNTHREAD = 0,
	IRQTF_WARNED = 1,
	IRQTF_AFFINITY = 2,
	IRQTF_FORCED_THREAD = 3,
	IRQTF_READY = 4,
};

// Results of request_any_context_irq.
enum {
	IRQC_IS_HARDIRQ = 0,
	IRQC_IS_NESTED = 1,
};

struct task_struct;

struct irqaction {
	irq_handler_t handler;
	void *dev_id;
	void __percpu *percpu_dev_id;
	struct irqaction *next;
	irq_handler_t thread_fn;
	struct task_struct *thread;
	struct irqaction *secondary;
	unsigned int irq;
	unsigned int flags;
	unsigned long thread_flags;
	unsigned long thread_mask;
	const char *name;
	struct proc_dir_entry *dir;
};

struct irq_affinity_notify {
	unsigned int irq;
	struct kref kref;
	struct work_struct work;
	void (*notify)(struct irq_affinity_notify *notify, const struct cpumask *mask);
	void (*release)(struct kref *ref);
};

extern "C" {
extern struct irqaction chained_action;

irqreturn_t irq_default_primary_handler(int irq, void *dev_id);
irqreturn_t no_action(int irq, void *dev_id);

[[nodiscard]] int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn,
				       unsigned long irqflags, const char *devname, void *dev_id);
[[nodiscard]] int request_any_context_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
					  const char *name, void *dev_id);
const void *free_irq(unsigned int irq, void *dev_id);
int can_request_irq(unsigned int irq, unsigned long irqflags);

// Line control.
void disable_irq_nosync(unsigned int irq);
void disable_irq(unsigned int irq);
bool disable_hardirq(unsigned int irq);
void enable_irq(unsigned int irq);
void disable_nmi_nosync(unsigned int irq);
void enable_nmi(unsigned int irq);
[[nodiscard]] int irq_set_irq_wake(unsigned int irq, unsigned int on);
[[nodiscard]] int irq_get_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool *state);
[[nodiscard]] int irq_set_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool val);
int irq_set_vcpu_affinity(unsigned int irq, void *vcpu_info);
int irq_set_parent(int irq, int parent_irq);
bool irq_has_action(unsigned int irq);
bool irq_check_status_bit(unsigned int irq, unsigned int bitmask);

// Handler execution.
void irq_wake_thread(unsigned int irq, void *dev_id);
bool synchronize_hardirq(unsigned int irq);
void synchronize_irq(unsigned int irq);

// Affinity.
bool irq_can_set_affinity(unsigned int irq);
bool irq_can_set_affinity_usr(unsigned int irq);
int irq_set_affinity(unsigned int irq, const struct cpumask *cpumask);
int irq_force_affinity(unsigned int irq, const struct cpumask *cpumask);
int __irq_set_affinity(unsigned int irq, const struct cpumask *mask, bool force);
int irq_set_affinity_locked(struct irq_data *data, const struct cpumask *mask, bool force);
int irq_do_set_affinity(struct irq_data *data, const struct cpumask *mask, bool force);
int __irq_apply_affinity_hint(unsigned int irq, const struct cpumask *m, bool setaffinity);
int irq_update_affinity_desc(unsigned int irq, struct irq_affinity_desc *affinity);
int irq_set_affinity_notifier(unsigned int irq, struct irq_affinity_notify *notify);

// Per-CPU lines and NMIs.
[[nodiscard]] int __request_percpu_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
				       const char *devname, void __percpu *dev_id);
[[nodiscard]] int setup_percpu_irq(unsigned int irq, struct irqaction *act);
void enable_percpu_irq(unsigned int irq, unsigned int type);
void disable_percpu_irq(unsigned int irq);
bool irq_percpu_is_enabled(unsigned int irq);
void free_percpu_irq(unsigned int irq, void __percpu *dev_id);
void remove_percpu_irq(unsigned int irq, struct irqaction *act);
[[nodiscard]] int request_nmi(unsigned int irq, irq_handler_t handler, unsigned long irqflags, const char *name,
			      void *dev_id);
const void *free_nmi(unsigned int irq, void *dev_id);
[[nodiscard]] int request_percpu_nmi(unsigned int irq, irq_handler_t handler, const char *name,
				     void __percpu *dev_id);
int prepare_percpu_nmi(unsigned int irq);
void teardown_percpu_nmi(unsigned int irq);
void free_percpu_nmi(unsigned int irq, void __percpu *dev_id);
}

[[nodiscard]] static inline int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
					    const char *name, void *dev)
{
	return request_threaded_irq(irq, handler, nullptr, flags, name, dev);
}
[[nodiscard]] static inline int request_percpu_irq(unsigned int irq, irq_handler_t handler, const char *devname,
						   void __percpu *percpu_dev_id)
{
	return __request_percpu_irq(irq, handler, 0, devname, percpu_dev_id);
}
static inline int irq_set_affinity_hint(unsigned int irq, const struct cpumask *m)
{
	return __irq_apply_affinity_hint(irq, m, true);
}
static inline int irq_update_affinity_hint(unsigned int irq, const struct cpumask *m)
{
	return __irq_apply_affinity_hint(irq, m, false);
}
static inline void enable_percpu_nmi(unsigned int irq, unsigned int type) { enable_percpu_irq(irq, type); }
static inline void disable_percpu_nmi(unsigned int irq) { disable_percpu_irq(irq); }

// Soft interrupts by number; on this kernel the timer ones run in the
// per-CPU "ktimers/%u" thread.
enum {
	HI_SOFTIRQ = 0,
	TIMER_SOFTIRQ = 1,
	NET_TX_SOFTIRQ = 2,
	NET_RX_SOFTIRQ = 3,
	BLOCK_SOFTIRQ = 4,
	IRQ_POLL_SOFTIRQ = 5,
	TASKLET_SOFTIRQ = 6,
	SCHED_SOFTIRQ = 7,
	HRTIMER_SOFTIRQ = 8,
	RCU_SOFTIRQ = 9,
	NR_SOFTIRQS = 10,
};

extern "C" {
void open_softirq(int nr, void (*action)(void));
void raise_timer_softirq(void);
void raise_hrtimer_softirq(void);
// Bit n set: soft interrupt n is pending on this CPU.
unsigned int local_softirq_pending(void);
// Runs the pending soft interrupts of this CPU, from task context.
void do_softirq(void);
}
