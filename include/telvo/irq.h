#pragma once
/*
 * Interrupt lines as controller drivers see them: the per-level line data,
 * the chip operations, the three flag words and the flow handlers.
 */
#include <telvo/types.h>
#include <telvo/cpumask.h>
#include <telvo/atomic.h>

typedef unsigned long irq_hw_number_t;

struct irq_domain;
struct irq_desc;
struct msi_desc;
struct msi_msg;
struct seq_file;
struct module;
struct pt_regs;

typedef void (*irq_flow_handler_t)(struct irq_desc *desc);

// Settings of a line; the low four bits are also the trigger types.
enum {
	IRQ_TYPE_NONE = 0x00000000,
	IRQ_TYPE_EDGE_RISING = 0x00000001,
	IRQ_TYPE_EDGE_FALLING = 0x00000002,
	IRQ_TYPE_EDGE_BOTH = IRQ_TYPE_EDGE_FALLING | IRQ_TYPE_EDGE_RISING,
	IRQ_TYPE_LEVEL_HIGH = 0x00000004,
	IRQ_TYPE_LEVEL_LOW = 0x00000008,
	IRQ_TYPE_LEVEL_MASK = IRQ_TYPE_LEVEL_LOW | IRQ_TYPE_LEVEL_HIGH,
	IRQ_TYPE_SENSE_MASK = 0x0000000f,
	IRQ_TYPE_DEFAULT = IRQ_TYPE_SENSE_MASK,
	IRQ_TYPE_PROBE = 0x00000010,

	IRQ_LEVEL = 0x100,
	IRQ_PER_CPU = 0x200,
	IRQ_NOPROBE = 0x400,
	IRQ_NOREQUEST = 0x800,
	IRQ_NOAUTOEN = 0x1000,
	IRQ_NO_BALANCING = 0x2000,
	IRQ_MOVE_PCNTXT = 0x4000,
	IRQ_NESTED_THREAD = 0x8000,
	IRQ_NOTHREAD = 0x10000,
	IRQ_PER_CPU_DEVID = 0x20000,
	IRQ_IS_POLLED = 0x40000,
	IRQ_DISABLE_UNLAZY = 0x80000,
	IRQ_HIDDEN = 0x100000,
	IRQ_NO_DEBUG = 0x200000,
};

// The settings irq_modify_status may change.
#define IRQF_MODIFY_MASK 0x1fff0fu

// Line state (state_use_accessors), readable by controller drivers.
enum {
	IRQD_TRIGGER_MASK = 0xf,
	IRQD_SETAFFINITY_PENDING = 0x100,
	IRQD_ACTIVATED = 0x200,
	IRQD_NO_BALANCING = 0x400,
	IRQD_PER_CPU = 0x800,
	IRQD_AFFINITY_SET = 0x1000,
	IRQD_LEVEL = 0x2000,
	IRQD_WAKEUP_STATE = 0x4000,
	IRQD_MOVE_PCNTXT = 0x8000,
	IRQD_IRQ_DISABLED = 0x10000,
	IRQD_IRQ_MASKED = 0x20000,
	IRQD_IRQ_INPROGRESS = 0x40000,
	IRQD_WAKEUP_ARMED = 0x80000,
	IRQD_FORWARDED_TO_VCPU = 0x100000,
	IRQD_AFFINITY_MANAGED = 0x200000,
	IRQD_IRQ_STARTED = 0x400000,
	IRQD_MANAGED_SHUTDOWN = 0x800000,
	IRQD_SINGLE_TARGET = 0x1000000,
	IRQD_DEFAULT_TRIGGER_SET = 0x2000000,
	IRQD_CAN_RESERVE = 0x4000000,
	IRQD_HANDLE_ENFORCE_IRQCTX = 0x8000000,
	IRQD_AFFINITY_ON_ACTIVATE = 0x10000000,
	IRQD_IRQ_ENABLED_ON_SUSPEND = 0x20000000,
};

// Numbers handed out by the descriptor map: 16 legacy plus the dynamic ones.
#define NR_IRQS 16
#define IRQ_BITMAP_BITS (NR_IRQS + 8196)

// Results of irq_set_type and irq_set_affinity.
enum {
	IRQ_SET_MASK_OK = 0,
	IRQ_SET_MASK_OK_NOCOPY = 1,
	IRQ_SET_MASK_OK_DONE = 2,
};

enum irqchip_irq_state {
	IRQCHIP_STATE_PENDING = 0,
	IRQCHIP_STATE_ACTIVE = 1,
	IRQCHIP_STATE_MASKED = 2,
	IRQCHIP_STATE_LINE_LEVEL = 3,
};

// Chip flags.
enum {
	IRQCHIP_SET_TYPE_MASKED = 0x1,
	IRQCHIP_EOI_IF_HANDLED = 0x2,
	IRQCHIP_MASK_ON_SUSPEND = 0x4,
	IRQCHIP_ONOFFLINE_ENABLED = 0x8,
	IRQCHIP_SKIP_SET_WAKE = 0x10,
	IRQCHIP_ONESHOT_SAFE = 0x20,
	IRQCHIP_EOI_THREADED = 0x40,
	IRQCHIP_SUPPORTS_LEVEL_MSI = 0x80,
	IRQCHIP_SUPPORTS_NMI = 0x100,
	IRQCHIP_ENABLE_WAKEUP_ON_SUSPEND = 0x200,
	IRQCHIP_AFFINITY_PRE_STARTUP = 0x400,
	IRQCHIP_IMMUTABLE = 0x800,
};

struct irq_common_data {
	unsigned int state_use_accessors;
	void *handler_data;
	struct msi_desc *msi_desc;
	struct cpumask affinity;
	struct cpumask effective_affinity;
	unsigned int ipi_offset;
};

struct irq_chip;

struct irq_data {
	u32 mask;
	unsigned int irq;
	irq_hw_number_t hwirq;
	struct irq_common_data *common;
	struct irq_chip *chip;
	struct irq_domain *domain;
	struct irq_data *parent_data;
	void *chip_data;
};

struct irq_chip {
	const char *name;
	unsigned int (*irq_startup)(struct irq_data *data);
	void (*irq_shutdown)(struct irq_data *data);
	void (*irq_enable)(struct irq_data *data);
	void (*irq_disable)(struct irq_data *data);
	void (*irq_ack)(struct irq_data *data);
	void (*irq_mask)(struct irq_data *data);
	void (*irq_mask_ack)(struct irq_data *data);
	void (*irq_unmask)(struct irq_data *data);
	void (*irq_eoi)(struct irq_data *data);
	int (*irq_set_affinity)(struct irq_data *data, const struct cpumask *dest, bool force);
	int (*irq_retrigger)(struct irq_data *data);
	int (*irq_set_type)(struct irq_data *data, unsigned int flow_type);
	int (*irq_set_wake)(struct irq_data *data, unsigned int on);
	void (*irq_bus_lock)(struct irq_data *data);
	void (*irq_bus_sync_unlock)(struct irq_data *data);
	void (*irq_suspend)(struct irq_data *data);
	void (*irq_resume)(struct irq_data *data);
	void (*irq_pm_shutdown)(struct irq_data *data);
	void (*irq_calc_mask)(struct irq_data *data);
	void (*irq_print_chip)(struct irq_data *data, struct seq_file *p);
	int (*irq_request_resources)(struct irq_data *data);
	void (*irq_release_resources)(struct irq_data *data);
	void (*irq_compose_msi_msg)(struct irq_data *data, struct msi_msg *msg);
	void (*irq_write_msi_msg)(struct irq_data *data, struct msi_msg *msg);
	int (*irq_get_irqchip_state)(struct irq_data *data, enum irqchip_irq_state which, bool *state);
	int (*irq_set_irqchip_state)(struct irq_data *data, enum irqchip_irq_state which, bool state);
	int (*irq_set_vcpu_affinity)(struct irq_data *data, void *vcpu_info);
	void (*ipi_send_single)(struct irq_data *data, unsigned int cpu);
	void (*ipi_send_mask)(struct irq_data *data, const struct cpumask *dest);
	int (*irq_nmi_setup)(struct irq_data *data);
	void (*irq_nmi_teardown)(struct irq_data *data);
	unsigned long flags;
};

// Input to descriptor allocation.
struct irq_affinity_desc {
	struct cpumask mask;
	unsigned int is_managed : 1;
};

// Line-state accessors.
static inline unsigned int irqd_get(const struct irq_data *d) { return d->common->state_use_accessors; }
static inline void irqd_set(struct irq_data *d, unsigned int m) { d->common->state_use_accessors |= m; }
static inline void irqd_clear(struct irq_data *d, unsigned int m) { d->common->state_use_accessors &= ~m; }
static inline bool irqd_test(const struct irq_data *d, unsigned int m) { return irqd_get(d) & m; }

static inline unsigned int irqd_get_trigger_type(const struct irq_data *d)
{
	return irqd_get(d) & IRQD_TRIGGER_MASK;
}

static inline void irqd_set_trigger_type(struct irq_data *d, unsigned int type)
{
	d->common->state_use_accessors &= ~IRQD_TRIGGER_MASK;
	d->common->state_use_accessors |= (type & IRQD_TRIGGER_MASK) | IRQD_DEFAULT_TRIGGER_SET;
}

static inline bool irqd_irq_disabled(const struct irq_data *d) { return irqd_test(d, IRQD_IRQ_DISABLED); }
static inline bool irqd_irq_masked(const struct irq_data *d) { return irqd_test(d, IRQD_IRQ_MASKED); }
static inline bool irqd_irq_inprogress(const struct irq_data *d) { return irqd_test(d, IRQD_IRQ_INPROGRESS); }
static inline bool irqd_is_level_type(const struct irq_data *d) { return irqd_test(d, IRQD_LEVEL); }
static inline bool irqd_is_activated(const struct irq_data *d) { return irqd_test(d, IRQD_ACTIVATED); }
static inline bool irqd_is_started(const struct irq_data *d) { return irqd_test(d, IRQD_IRQ_STARTED); }
static inline bool irqd_affinity_is_managed(const struct irq_data *d) { return irqd_test(d, IRQD_AFFINITY_MANAGED); }
static inline bool irqd_is_per_cpu(const struct irq_data *d) { return irqd_test(d, IRQD_PER_CPU); }
static inline irq_hw_number_t irqd_to_hwirq(const struct irq_data *d) { return d->hwirq; }
static inline bool irqd_is_forwarded_to_vcpu(const struct irq_data *d) { return irqd_test(d, IRQD_FORWARDED_TO_VCPU); }
static inline void irqd_set_forwarded_to_vcpu(struct irq_data *d) { irqd_set(d, IRQD_FORWARDED_TO_VCPU); }
static inline void irqd_clr_forwarded_to_vcpu(struct irq_data *d) { irqd_clear(d, IRQD_FORWARDED_TO_VCPU); }
static inline void irqd_set_single_target(struct irq_data *d) { irqd_set(d, IRQD_SINGLE_TARGET); }
static inline void irqd_set_handle_enforce_irqctx(struct irq_data *d) { irqd_set(d, IRQD_HANDLE_ENFORCE_IRQCTX); }
static inline struct cpumask *irq_data_get_affinity_mask(struct irq_data *d) { return &d->common->affinity; }
static inline struct cpumask *irq_data_get_effective_affinity_mask(struct irq_data *d)
{
	return &d->common->effective_affinity;
}
static inline void irq_data_update_effective_affinity(struct irq_data *d, const struct cpumask *m)
{
	cpumask_copy(&d->common->effective_affinity, m);
}
static inline void *irq_data_get_irq_chip_data(struct irq_data *d) { return d->chip_data; }

extern "C" {
// Raises the IPI of desc on every CPU of dest through its controller.
int __ipi_send_mask(struct irq_desc *desc, const struct cpumask *dest);
extern struct irq_chip no_irq_chip;
extern struct irq_chip dummy_irq_chip;

struct irq_data *irq_get_irq_data(unsigned int irq);

// Setters: 0, or -EINVAL for a number without descriptor.
int irq_set_chip(unsigned int irq, struct irq_chip *chip);
int irq_set_handler_data(unsigned int irq, void *data);
int irq_set_chip_data(unsigned int irq, void *data);
int irq_set_irq_type(unsigned int irq, unsigned int type);
int irq_set_msi_desc_off(unsigned int irq_base, unsigned int irq_offset, struct msi_desc *entry);
int irq_set_msi_desc(unsigned int irq, struct msi_desc *entry);
void irq_modify_status(unsigned int irq, unsigned long clr, unsigned long set);
void __irq_set_handler(unsigned int irq, irq_flow_handler_t handle, int is_chained, const char *name);
void irq_set_chip_and_handler_name(unsigned int irq, struct irq_chip *chip, irq_flow_handler_t handle,
				   const char *name);
void irq_set_chained_handler_and_data(unsigned int irq, irq_flow_handler_t handle, void *data);

// Flow handlers.
void handle_simple_irq(struct irq_desc *desc);
void handle_untracked_irq(struct irq_desc *desc);
void handle_level_irq(struct irq_desc *desc);
void handle_fasteoi_irq(struct irq_desc *desc);
void handle_fasteoi_ack_irq(struct irq_desc *desc);
void handle_fasteoi_mask_irq(struct irq_desc *desc);
void handle_fasteoi_nmi(struct irq_desc *desc);
void handle_edge_irq(struct irq_desc *desc);
void handle_percpu_irq(struct irq_desc *desc);
void handle_percpu_devid_irq(struct irq_desc *desc);
void handle_percpu_devid_fasteoi_nmi(struct irq_desc *desc);
void handle_nested_irq(unsigned int irq);
void handle_bad_irq(struct irq_desc *desc);

// Hierarchy forwarders: act on the parent level.
void irq_chip_enable_parent(struct irq_data *data);
void irq_chip_disable_parent(struct irq_data *data);
void irq_chip_ack_parent(struct irq_data *data);
void irq_chip_mask_parent(struct irq_data *data);
void irq_chip_mask_ack_parent(struct irq_data *data);
void irq_chip_unmask_parent(struct irq_data *data);
void irq_chip_eoi_parent(struct irq_data *data);
int irq_chip_set_affinity_parent(struct irq_data *data, const struct cpumask *dest, bool force);
int irq_chip_set_type_parent(struct irq_data *data, unsigned int type);
int irq_chip_set_vcpu_affinity_parent(struct irq_data *data, void *vcpu_info);
int irq_chip_set_wake_parent(struct irq_data *data, unsigned int on);
int irq_chip_request_resources_parent(struct irq_data *data);
void irq_chip_release_resources_parent(struct irq_data *data);
int irq_chip_set_parent_state(struct irq_data *data, enum irqchip_irq_state which, bool val);
int irq_chip_get_parent_state(struct irq_data *data, enum irqchip_irq_state which, bool *state);
int irq_chip_retrigger_hierarchy(struct irq_data *data);
int irq_chip_compose_msi_msg(struct irq_data *data, struct msi_msg *msg);
int irq_chip_pm_get(struct irq_data *data);
int irq_chip_pm_put(struct irq_data *data);

// Descriptor ranges.
int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node, struct module *owner,
		      const struct irq_affinity_desc *affinity);
void irq_free_descs(unsigned int from, unsigned int cnt);
unsigned int irq_get_next_irq(unsigned int offset);
// On a CPU going offline: its lines move to the CPUs that stay.
void irq_migrate_all_off_this_cpu(void);
int irq_set_percpu_devid_partition(unsigned int irq, const struct cpumask *affinity);
int irq_set_percpu_devid(unsigned int irq);
int irq_get_percpu_devid_partition(unsigned int irq, struct cpumask *affinity);

// Root handler of the interrupt controller; set once at boot.
extern void (*handle_arch_irq)(struct pt_regs *regs);
int set_handle_irq(void (*handle_irq)(struct pt_regs *regs));
extern unsigned int nr_irqs;
extern struct cpumask irq_default_affinity;
extern atomic_t irq_err_count;
int early_irq_init(void);
int arch_probe_nr_irqs(void);
// The architecture's interrupt-controller set-up at start-up.
void init_IRQ(void);
// The architecture's interrupt-controller set-up at start-up.
void init_IRQ(void);
}

static inline void irq_set_chip_and_handler(unsigned int irq, struct irq_chip *chip, irq_flow_handler_t handle)
{
	irq_set_chip_and_handler_name(irq, chip, handle, nullptr);
}
static inline void irq_set_handler(unsigned int irq, irq_flow_handler_t handle)
{
	__irq_set_handler(irq, handle, 0, nullptr);
}
static inline void irq_set_status_flags(unsigned int irq, unsigned long set) { irq_modify_status(irq, 0, set); }
static inline void irq_clear_status_flags(unsigned int irq, unsigned long clr) { irq_modify_status(irq, clr, 0); }
static inline void irq_set_noprobe(unsigned int irq) { irq_modify_status(irq, 0, IRQ_NOPROBE); }
static inline void irq_set_probe(unsigned int irq) { irq_modify_status(irq, IRQ_NOPROBE, 0); }
static inline void irq_set_nothread(unsigned int irq) { irq_modify_status(irq, 0, IRQ_NOTHREAD); }

static inline unsigned int irq_get_trigger_type(unsigned int irq)
{
	struct irq_data *d = irq_get_irq_data(irq);
	return d ? irqd_get_trigger_type(d) : 0;
}

#define irq_alloc_descs(irq, from, cnt, node) __irq_alloc_descs(irq, from, cnt, node, nullptr, nullptr)
#define irq_alloc_desc(node) irq_alloc_descs(-1, 1, 1, node)
#define irq_alloc_desc_at(at, node) irq_alloc_descs(at, at, 1, node)
#define irq_free_desc(irq) irq_free_descs(irq, 1)
