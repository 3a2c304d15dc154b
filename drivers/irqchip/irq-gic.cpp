/*
 * The ARM Generic Interrupt Controller, versions 1 and 2: distributor and
 * CPU interface set-up, the root handler, the interrupt chips, the domain
 * and the SGIs that serve as inter-processor interrupts.
 */
#define pr_fmt(fmt) "GIC: " fmt
#include <telvo/irqchip/arm-gic.h>
#include <telvo/irqchip.h>
#include <telvo/irqdomain.h>
#include <telvo/irqdesc.h>
#include <telvo/irq_regs.h>
#include <telvo/interrupt.h>
#include <telvo/of.h>
#include <telvo/of_address.h>
#include <telvo/of_irq.h>
#include <telvo/cpumask.h>
#include <telvo/cpuhotplug.h>
#include <telvo/percpu.h>
#include <telvo/jump_label.h>
#include <telvo/spinlock.h>
#include <telvo/irqflags.h>
#include <telvo/kstrtox.h>
#include <telvo/init.h>
#include <telvo/slab.h>
#include <telvo/kernel.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/err.h>
#include <telvo/cpu_pm.h>
#include <telvo/device.h>
#include <telvo/seq_file.h>
#include <telvo/sizes.h>
#include <telvo/atomic.h>
#include <asm/io.h>
#include <asm/barrier.h>
#include <asm/virt.h>
#include <asm/smp.h>
#include "irq-gic-internal.h"

#define NR_GIC_CPU_IF 8

namespace {

DEFINE_STATIC_KEY_TRUE(supports_deactivate_key);
DEFINE_STATIC_KEY_FALSE(frankengic_key);
DEFINE_STATIC_KEY_FALSE(needs_rmw_access);
DEFINE_RAW_SPINLOCK(irq_rmw_lock);
DEFINE_PER_CPU(u32, sgi_intid);

constinit bool gicv2_force_probe;
constinit int gic_cnt;

} // namespace

struct gic_chip_data gic_data[1];
u8 gic_cpu_map[NR_GIC_CPU_IF];

namespace {

inline void __iomem *gic_dist_base(struct gic_chip_data *gic)
{
	if (static_branch_unlikely(&frankengic_key))
		return *gic->dist_base.percpu_base->local();
	return gic->dist_base.common_base;
}

inline void __iomem *gic_cpu_base(struct gic_chip_data *gic)
{
	if (static_branch_unlikely(&frankengic_key))
		return *gic->cpu_base.percpu_base->local();
	return gic->cpu_base.common_base;
}

inline u8 __iomem *dist(struct gic_chip_data *gic, unsigned int off)
{
	return (u8 __iomem *)gic_dist_base(gic) + off;
}

inline u8 __iomem *cpuif(struct gic_chip_data *gic, unsigned int off)
{
	return (u8 __iomem *)gic_cpu_base(gic) + off;
}

inline struct gic_chip_data *gic_of(struct irq_data *d)
{
	return (struct gic_chip_data *)d->chip_data;
}

inline unsigned int gic_irq(struct irq_data *d)
{
	return (unsigned int)d->hwirq;
}

inline bool cascading_gic_irq(struct irq_data *d)
{
	// A cascade input carries the cascaded GIC as handler data.
	return d->common->handler_data != nullptr;
}

void gic_poke_irq(struct irq_data *d, u32 offset)
{
	u32 mask = 1u << (gic_irq(d) % 32);
	writel_relaxed(mask, dist(gic_of(d), offset + (gic_irq(d) / 32) * 4));
}

bool gic_peek_irq(struct irq_data *d, u32 offset)
{
	u32 mask = 1u << (gic_irq(d) % 32);
	return !!(readl_relaxed(dist(gic_of(d), offset + (gic_irq(d) / 32) * 4)) & mask);
}

void gic_mask_irq(struct irq_data *d)
{
	gic_poke_irq(d, GIC_DIST_ENABLE_CLEAR);
}

void gic_eoimode1_mask_irq(struct irq_data *d)
{
	gic_mask_irq(d);
	// A forwarded interrupt stays active for the guest; masking ends that.
	if (irqd_is_forwarded_to_vcpu(d))
		gic_poke_irq(d, GIC_DIST_ACTIVE_CLEAR);
}

void gic_unmask_irq(struct irq_data *d)
{
	gic_poke_irq(d, GIC_DIST_ENABLE_SET);
}

u32 eoi_value(struct irq_data *d)
{
	u32 hwirq = gic_irq(d);
	// An SGI is ended with the whole acknowledged value, source CPU included.
	if (hwirq < 16)
		hwirq = this_cpu_read(sgi_intid);
	return hwirq;
}

void gic_eoi_irq(struct irq_data *d)
{
	writel_relaxed(eoi_value(d), cpuif(gic_of(d), GIC_CPU_EOI));
}

void gic_eoimode1_eoi_irq(struct irq_data *d)
{
	if (irqd_is_forwarded_to_vcpu(d))
		return;
	writel_relaxed(eoi_value(d), cpuif(gic_of(d), GIC_CPU_DEACTIVATE));
}

int gic_retrigger(struct irq_data *d)
{
	gic_poke_irq(d, GIC_DIST_PENDING_SET);
	return 1;
}

int gic_irq_set_irqchip_state(struct irq_data *d, enum irqchip_irq_state which, bool val)
{
	u32 reg;

	switch (which) {
	case IRQCHIP_STATE_PENDING:
		reg = val ? GIC_DIST_PENDING_SET : GIC_DIST_PENDING_CLEAR;
		break;
	case IRQCHIP_STATE_ACTIVE:
		reg = val ? GIC_DIST_ACTIVE_SET : GIC_DIST_ACTIVE_CLEAR;
		break;
	case IRQCHIP_STATE_MASKED:
		reg = val ? GIC_DIST_ENABLE_CLEAR : GIC_DIST_ENABLE_SET;
		break;
	default:
		return -EINVAL;
	}
	gic_poke_irq(d, reg);
	return 0;
}

int gic_irq_get_irqchip_state(struct irq_data *d, enum irqchip_irq_state which, bool *val)
{
	switch (which) {
	case IRQCHIP_STATE_PENDING:
		*val = gic_peek_irq(d, GIC_DIST_PENDING_SET);
		break;
	case IRQCHIP_STATE_ACTIVE:
		*val = gic_peek_irq(d, GIC_DIST_ACTIVE_SET);
		break;
	case IRQCHIP_STATE_MASKED:
		*val = !gic_peek_irq(d, GIC_DIST_ENABLE_SET);
		break;
	default:
		return -EINVAL;
	}
	return 0;
}

int gic_set_type(struct irq_data *d, unsigned int type)
{
	unsigned int gicirq = gic_irq(d);

	// SGIs are edge-triggered by nature.
	if (gicirq < 16)
		return type != IRQ_TYPE_EDGE_RISING ? -EINVAL : 0;
	if (gicirq >= 32 && type != IRQ_TYPE_LEVEL_HIGH && type != IRQ_TYPE_EDGE_RISING)
		return -EINVAL;
	int ret = gic_configure_irq(gicirq, type, dist(gic_of(d), GIC_DIST_CONFIG), nullptr);
	if (ret && gicirq < 32) {
		// Secure or hard-wired PPIs keep their configuration.
		pr_warn("PPI%d is secure or misconfigured\n", gicirq - 16);
		ret = 0;
	}
	return ret;
}

int gic_irq_set_vcpu_affinity(struct irq_data *d, void *vcpu)
{
	if (cascading_gic_irq(d) || gic_irq(d) < 16)
		return -EINVAL;
	if (vcpu)
		irqd_set_forwarded_to_vcpu(d);
	else
		irqd_clr_forwarded_to_vcpu(d);
	return 0;
}

int gic_set_affinity(struct irq_data *d, const struct cpumask *mask_val, bool force)
{
	if (gic_of(d) != &gic_data[0])
		return -EINVAL;
	unsigned int cpu = force ? cpumask_first(mask_val) : cpumask_first_and(mask_val, cpu_online_mask);
	if (cpu >= NR_GIC_CPU_IF || cpu >= nr_cpu_ids)
		return -EINVAL;

	u8 __iomem *reg = dist(gic_of(d), GIC_DIST_TARGET + gic_irq(d));
	if (static_branch_unlikely(&needs_rmw_access)) {
		// The distributor takes no byte writes: replace the byte lane.
		u8 __iomem *word = (u8 __iomem *)((unsigned long)reg & ~3UL);
		unsigned int shift = ((unsigned long)reg & 3) * 8;
		unsigned long flags;
		raw_spin_lock_irqsave(&irq_rmw_lock, flags);
		u32 val = readl_relaxed(word);
		val &= ~(0xffu << shift);
		val |= (u32)gic_cpu_map[cpu] << shift;
		writel_relaxed(val, word);
		raw_spin_unlock_irqrestore(&irq_rmw_lock, flags);
	} else {
		writeb_relaxed(gic_cpu_map[cpu], reg);
	}
	irq_data_update_effective_affinity(d, cpumask_of(cpu));
	return IRQ_SET_MASK_OK_DONE;
}

void gic_ipi_send_mask(struct irq_data *d, const struct cpumask *mask)
{
	unsigned int cpu;
	unsigned long map = 0;

	if (unlikely(nr_cpu_ids == 1)) {
		// Only one CPU: the requesting one.
		writel_relaxed(2u << 24 | gic_irq(d), dist(&gic_data[0], GIC_DIST_SOFTINT));
		return;
	}
	for_each_cpu(cpu, mask)
		map |= gic_cpu_map[cpu];
	// Data the receiver reads must be visible before its interrupt.
	dmb_ishst();
	writel_relaxed((u32)map << 16 | gic_irq(d), dist(&gic_data[0], GIC_DIST_SOFTINT));
}

void gic_irq_print_chip(struct irq_data *d, struct seq_file *p);

struct irq_chip gic_chip = {
	.irq_mask = gic_mask_irq,
	.irq_unmask = gic_unmask_irq,
	.irq_eoi = gic_eoi_irq,
	.irq_set_affinity = gic_set_affinity,
	.irq_retrigger = gic_retrigger,
	.irq_set_type = gic_set_type,
	.irq_print_chip = gic_irq_print_chip,
	.irq_get_irqchip_state = gic_irq_get_irqchip_state,
	.irq_set_irqchip_state = gic_irq_set_irqchip_state,
	.ipi_send_mask = gic_ipi_send_mask,
	.flags = IRQCHIP_SET_TYPE_MASKED | IRQCHIP_SKIP_SET_WAKE | IRQCHIP_MASK_ON_SUSPEND,
};

struct irq_chip gic_chip_mode1 = {
	.name = "GICv2",
	.irq_mask = gic_eoimode1_mask_irq,
	.irq_unmask = gic_unmask_irq,
	.irq_eoi = gic_eoimode1_eoi_irq,
	.irq_set_affinity = gic_set_affinity,
	.irq_retrigger = gic_retrigger,
	.irq_set_type = gic_set_type,
	.irq_get_irqchip_state = gic_irq_get_irqchip_state,
	.irq_set_irqchip_state = gic_irq_set_irqchip_state,
	.irq_set_vcpu_affinity = gic_irq_set_vcpu_affinity,
	.ipi_send_mask = gic_ipi_send_mask,
	.flags = IRQCHIP_SET_TYPE_MASKED | IRQCHIP_SKIP_SET_WAKE | IRQCHIP_MASK_ON_SUSPEND,
};

void gic_irq_print_chip(struct irq_data *d, struct seq_file *p)
{
	struct gic_chip_data *gic = gic_of(d);
	if (gic->domain->dev && gic->domain->dev->of_node)
		seq_printf(p, "%s", gic->domain->dev->of_node->full_name);
	else
		seq_printf(p, "GIC-%d", (int)(gic - &gic_data[0]));
}

void gic_handle_irq(struct pt_regs *regs)
{
	struct gic_chip_data *gic = &gic_data[0];
	void __iomem *cpu_base = gic_cpu_base(gic);
	u32 irqstat, irqnr;

	for (;;) {
		irqstat = readl_relaxed((u8 __iomem *)cpu_base + GIC_CPU_INTACK);
		irqnr = irqstat & GICC_IAR_INT_ID_MASK;
		if (unlikely(irqnr >= 1020))
			return;
		// Split mode: drop the priority now, deactivate at end of interrupt.
		if (static_branch_likely(&supports_deactivate_key))
			writel_relaxed(irqstat, (u8 __iomem *)cpu_base + GIC_CPU_EOI);
		isb();
		if (irqnr <= 15) {
			// Pairs with the sender's barrier in gic_ipi_send_mask.
			smp_rmb();
			unsigned long flags;
			local_irq_save(flags);
			this_cpu_write(sgi_intid, irqstat);
			local_irq_restore(flags);
		}
		(void)generic_handle_domain_irq(gic->domain, irqnr);
	}
}

void gic_handle_cascade_irq(struct irq_desc *desc)
{
	auto *chip_data = (struct gic_chip_data *)irq_desc_get_handler_data(desc);
	struct irq_chip *chip = irq_desc_get_chip(desc);

	// Chained entry on the parent's chip.
	if (!chip->irq_eoi) {
		if (chip->irq_mask_ack) {
			chip->irq_mask_ack(&desc->irq_data);
		} else {
			chip->irq_mask(&desc->irq_data);
			if (chip->irq_ack)
				chip->irq_ack(&desc->irq_data);
		}
	}
	u32 status = readl_relaxed(cpuif(chip_data, GIC_CPU_INTACK));
	u32 gic_irq_nr = status & GICC_IAR_INT_ID_MASK;
	if (gic_irq_nr != GICC_INT_SPURIOUS) {
		isb();
		if (generic_handle_domain_irq(chip_data->domain, gic_irq_nr))
			handle_bad_irq(desc);
	}
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
	else
		chip->irq_unmask(&desc->irq_data);
}

u8 gic_get_cpumask(struct gic_chip_data *gic)
{
	u32 mask = 0;

	for (unsigned int i = 0; i < 32; i += 4) {
		mask = readl_relaxed(dist(gic, GIC_DIST_TARGET + i));
		mask |= mask >> 16;
		mask |= mask >> 8;
		if (mask & 0xff)
			break;
	}
	if (!(mask & 0xff) && cpumask_weight(cpu_possible_mask) > 1)
		pr_crit("GIC CPU mask not found - kernel will fail to boot.\n");
	return (u8)mask;
}

bool gic_check_gicv2(void __iomem *base)
{
	u32 val = readl_relaxed((u8 __iomem *)base + GIC_CPU_IDENT);
	return (val & GICC_IIDR_MASK) == GICC_IIDR_GICV2;
}

void gic_cpu_if_up(struct gic_chip_data *gic)
{
	void __iomem *cpu_base = gic_cpu_base(gic);
	u32 bypass = 0;
	u32 mode = 0;

	if (gic == &gic_data[0] && static_branch_likely(&supports_deactivate_key))
		mode = GIC_CPU_CTRL_EOImodeNS;
	if (gic_check_gicv2(cpu_base))
		for (int i = 0; i < 4; i++)
			writel_relaxed(0, (u8 __iomem *)cpu_base + GIC_CPU_ACTIVEPRIO + i * 4);
	// Keep the bypass-disable bits the firmware set.
	bypass = readl((u8 __iomem *)cpu_base + GIC_CPU_CTRL);
	bypass &= GICC_DIS_BYPASS_MASK;
	writel_relaxed(bypass | mode | GICC_ENABLE, (u8 __iomem *)cpu_base + GIC_CPU_CTRL);
}

void gic_dist_init(struct gic_chip_data *gic)
{
	unsigned int gic_irqs = gic->gic_irqs;
	void __iomem *base = gic_dist_base(gic);

	writel_relaxed(GICD_DISABLE, (u8 __iomem *)base + GIC_DIST_CTRL);
	// Every SPI goes to this CPU.
	u32 cpumask = gic_get_cpumask(gic);
	cpumask |= cpumask << 8;
	cpumask |= cpumask << 16;
	for (unsigned int i = 32; i < gic_irqs; i += 4)
		writel_relaxed(cpumask, (u8 __iomem *)base + GIC_DIST_TARGET + i);
	gic_dist_config(base, (int)gic_irqs, nullptr);
	writel_relaxed(GICD_ENABLE, (u8 __iomem *)base + GIC_DIST_CTRL);
}

int gic_cpu_init(struct gic_chip_data *gic)
{
	void __iomem *dist_base = gic_dist_base(gic);
	void __iomem *base = gic_cpu_base(gic);
	unsigned int cpu_mask, cpu = smp_processor_id();

	if (gic == &gic_data[0]) {
		if (WARN_ON(cpu >= NR_GIC_CPU_IF))
			return -EINVAL;
		cpu_mask = gic_get_cpumask(gic);
		gic_cpu_map[cpu] = (u8)cpu_mask;
		// This CPU's interface bit belongs to no other CPU.
		for (unsigned int i = 0; i < NR_GIC_CPU_IF; i++)
			if (i != cpu)
				gic_cpu_map[i] &= (u8)~cpu_mask;
	}
	gic_cpu_config(dist_base, 32, nullptr);
	writel_relaxed(GICC_INT_PRI_THRESHOLD, (u8 __iomem *)base + GIC_CPU_PRIMASK);
	gic_cpu_if_up(gic);
	return 0;
}

int gic_starting_cpu(unsigned int cpu)
{
	(void)gic_cpu_init(&gic_data[0]);
	return 0;
}

int gic_irq_domain_map(struct irq_domain *d, unsigned int irq, irq_hw_number_t hw)
{
	auto *gic = (struct gic_chip_data *)d->host_data;
	struct irq_chip *chip = &gic_chip;
	struct irq_data *irqd = irq_desc_get_irq_data(irq_to_desc(irq));

	if (static_branch_likely(&supports_deactivate_key) && gic == &gic_data[0])
		chip = &gic_chip_mode1;
	switch (hw) {
	case 0 ... 31:
		irq_set_percpu_devid(irq);
		irq_domain_set_info(d, irq, hw, chip, d->host_data, handle_percpu_devid_irq, nullptr, nullptr);
		break;
	default:
		irq_domain_set_info(d, irq, hw, chip, d->host_data, handle_fasteoi_irq, nullptr, nullptr);
		irq_set_probe(irq);
		irqd_set_single_target(irqd);
		break;
	}
	// Never replayed from software: the GIC knows the line's state.
	irqd_set_handle_enforce_irqctx(irqd);
	return 0;
}

void gic_irq_domain_unmap(struct irq_domain *d, unsigned int irq) {}

int gic_irq_domain_translate(struct irq_domain *d, struct irq_fwspec *fwspec, unsigned long *hwirq,
			     unsigned int *type)
{
	// The internal form used to allocate the SGIs.
	if (fwspec->param_count == 1 && fwspec->param[0] < 16) {
		*hwirq = fwspec->param[0];
		*type = IRQ_TYPE_EDGE_RISING;
		return 0;
	}
	if (is_of_node(fwspec->fwnode)) {
		if (fwspec->param_count < 3)
			return -EINVAL;
		switch (fwspec->param[0]) {
		case 0: // SPI
			*hwirq = fwspec->param[1] + 32;
			break;
		case 1: // PPI
			*hwirq = fwspec->param[1] + 16;
			break;
		default:
			return -EINVAL;
		}
		*type = fwspec->param[2] & IRQ_TYPE_SENSE_MASK;
		WARN(*type == IRQ_TYPE_NONE, "HW irq %ld has invalid type\n", *hwirq);
		return 0;
	}
	if (is_fwnode_irqchip(fwspec->fwnode)) {
		if (fwspec->param_count != 2)
			return -EINVAL;
		if (fwspec->param[0] < 16) {
			pr_err(FW_BUG "Illegal GSI%d translation request\n", fwspec->param[0]);
			return -EINVAL;
		}
		*hwirq = fwspec->param[0];
		*type = fwspec->param[1];
		WARN(*type == IRQ_TYPE_NONE, "HW irq %ld has invalid type\n", *hwirq);
		return 0;
	}
	return -EINVAL;
}

int gic_irq_domain_alloc(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs, void *arg)
{
	irq_hw_number_t hwirq;
	unsigned int type = IRQ_TYPE_NONE;
	auto *fwspec = (struct irq_fwspec *)arg;

	int ret = gic_irq_domain_translate(domain, fwspec, &hwirq, &type);
	if (ret)
		return ret;
	for (unsigned int i = 0; i < nr_irqs; i++) {
		ret = gic_irq_domain_map(domain, virq + i, hwirq + i);
		if (ret)
			return ret;
	}
	return 0;
}

const struct irq_domain_ops gic_irq_domain_hierarchy_ops = {
	.alloc = gic_irq_domain_alloc,
	.free = irq_domain_free_irqs_top,
	.translate = gic_irq_domain_translate,
};

const struct irq_domain_ops gic_irq_domain_ops = {
	.map = gic_irq_domain_map,
	.unmap = gic_irq_domain_unmap,
};

void gic_smp_init(void)
{
	struct irq_fwspec sgi_fwspec = {};
	sgi_fwspec.fwnode = gic_data[0].domain->fwnode;
	sgi_fwspec.param_count = 1;

	(void)cpuhp_setup_state_nocalls(CPUHP_AP_IRQ_GIC_STARTING, "irqchip/arm/gic:starting", gic_starting_cpu,
					nullptr);
	int base_sgi = __irq_domain_alloc_irqs(gic_data[0].domain, -1, 8, NUMA_NO_NODE, &sgi_fwspec, false, nullptr);
	if (WARN_ON(base_sgi <= 0))
		return;
	set_smp_ipi_range(base_sgi, 8);
}

int gic_init_bases(struct gic_chip_data *gic, struct fwnode_handle *handle)
{
	int ret;

	if (gic->percpu_offset) {
		// No banked registers: each CPU has its own copy at a fixed distance.
		gic->dist_base.percpu_base = alloc_percpu(void __iomem *);
		gic->cpu_base.percpu_base = alloc_percpu(void __iomem *);
		if (WARN_ON(!gic->dist_base.percpu_base || !gic->cpu_base.percpu_base)) {
			ret = -ENOMEM;
			goto error;
		}
		unsigned int cpu;
		for_each_possible_cpu(cpu) {
			// TODO: the core number from the CPU's hardware id, once the
			// logical CPU map exists; until then logical and physical agree.
			u32 core_id = cpu & 0xff;
			unsigned long offset = gic->percpu_offset * core_id;
			*per_cpu_ptr(gic->dist_base.percpu_base, cpu) = (u8 __iomem *)gic->raw_dist_base + offset;
			*per_cpu_ptr(gic->cpu_base.percpu_base, cpu) = (u8 __iomem *)gic->raw_cpu_base + offset;
		}
		static_branch_enable(&frankengic_key);
	} else {
		gic->dist_base.common_base = gic->raw_dist_base;
		gic->cpu_base.common_base = gic->raw_cpu_base;
	}

	{
		unsigned int gic_irqs = readl_relaxed(dist(gic, GIC_DIST_CTR)) & 0x1f;
		gic_irqs = (gic_irqs + 1) * 32;
		if (gic_irqs > 1020)
			gic_irqs = 1020;
		gic->gic_irqs = gic_irqs;
	}

	if (handle) {
		gic->domain = irq_domain_create_linear(handle, gic->gic_irqs, &gic_irq_domain_hierarchy_ops, gic);
	} else {
		// Boards without a device tree: no numbers for SGIs.
		int irq_base = irq_alloc_descs(16, 16, gic->gic_irqs - 16, NUMA_NO_NODE);
		if (irq_base < 0) {
			WARN(1, "Cannot allocate irq_descs @ IRQ16, assuming pre-allocated\n");
			irq_base = 16;
		}
		gic->domain = irq_domain_create_legacy(nullptr, gic->gic_irqs - 16, (unsigned int)irq_base, 16,
						       &gic_irq_domain_ops, gic);
	}
	if (WARN_ON(!gic->domain)) {
		ret = -ENODEV;
		goto error;
	}

	gic_dist_init(gic);
	ret = gic_cpu_init(gic);
	if (ret)
		goto error;
	ret = gic_pm_init(gic);
	if (ret)
		goto error;
	return 0;

error:
	if (static_branch_unlikely(&frankengic_key)) {
		free_percpu(gic->dist_base.percpu_base);
		free_percpu(gic->cpu_base.percpu_base);
	}
	return ret;
}

int __gic_init_bases(struct gic_chip_data *gic, struct fwnode_handle *handle)
{
	if (WARN_ON(!gic || gic->domain))
		return -EINVAL;
	for (unsigned int i = 0; i < NR_GIC_CPU_IF; i++)
		gic_cpu_map[i] = 0xff;
	(void)set_handle_irq(gic_handle_irq);
	if (static_branch_likely(&supports_deactivate_key))
		pr_info("Using split EOI/Deactivate mode\n");
	int ret = gic_init_bases(gic, handle);
	if (gic->domain)
		gic_smp_init();
	return ret;
}

void gic_teardown(struct gic_chip_data *gic)
{
	if (WARN_ON(!gic))
		return;
	if (gic->raw_dist_base)
		iounmap(gic->raw_dist_base);
	if (gic->raw_cpu_base)
		iounmap(gic->raw_cpu_base);
}

bool gic_enable_rmw_access(void *data)
{
	// The EMEV2 distributor takes no byte accesses.
	if (of_machine_is_compatible("renesas,emev2")) {
		static_branch_enable(&needs_rmw_access);
		return true;
	}
	return false;
}

const struct gic_quirk gic_quirks[] = {
	{ .desc = "broken byte access", .compatible = "arm,pl390", .init = gic_enable_rmw_access },
	{},
};

int gic_of_setup(struct gic_chip_data *gic, struct device_node *node)
{
	if (!gic || !node)
		return -EINVAL;
	gic->raw_dist_base = of_iomap(node, 0);
	if (WARN(!gic->raw_dist_base, "unable to map gic dist registers\n"))
		goto error;
	gic->raw_cpu_base = of_iomap(node, 1);
	if (WARN(!gic->raw_cpu_base, "unable to map gic cpu registers\n"))
		goto error;
	if (of_property_read_u32(node, "cpu-offset", &gic->percpu_offset))
		gic->percpu_offset = 0;
	gic_enable_of_quirks(node, gic_quirks, gic);
	return 0;

error:
	gic_teardown(gic);
	gic->raw_dist_base = nullptr;
	gic->raw_cpu_base = nullptr;
	return -ENOMEM;
}

} // namespace

/*
 * Split EOI/deactivate mode needs the second 4 KiB page of the CPU
 * interface; some device trees describe only the first, or a 128 KiB
 * window in which each page repeats.
 */
bool gic_check_eoimode(struct device_node *node, void __iomem **base)
{
	struct resource cpuif_res;

	(void)of_address_to_resource(node, 1, &cpuif_res);
	if (!is_hyp_mode_available())
		return false;
	if (resource_size(&cpuif_res) < SZ_8K) {
		void __iomem *alt;
		if (!gic_check_gicv2(*base))
			return false;
		if (!gicv2_force_probe) {
			pr_warn("GICv2 detected, but range too small and irqchip.gicv2_force_probe not set\n");
			return false;
		}
		alt = ioremap(cpuif_res.start, SZ_8K);
		if (!alt)
			return false;
		if (!gic_check_gicv2((u8 __iomem *)alt + SZ_4K)) {
			pr_warn("GICv2 at %pa, but range is too small (broken DT?), assuming 8kB\n", &cpuif_res.start);
			iounmap(*base);
			*base = alt;
			return true;
		}
		// The first page repeats: find the canonical range over 128 KiB.
		iounmap(alt);
		alt = ioremap(cpuif_res.start, SZ_128K);
		if (!alt)
			return false;
		pr_warn("Aliased GICv2 at %pa, trying to find the canonical range over 128kB\n", &cpuif_res.start);
		cpuif_res.end = cpuif_res.start + SZ_128K - 1;
		iounmap(*base);
		*base = alt;
	}
	if (resource_size(&cpuif_res) == SZ_128K) {
		if (!gic_check_gicv2(*base) || !gic_check_gicv2((u8 __iomem *)*base + 0xf000))
			return false;
		*base = (u8 __iomem *)*base + 0xf000;
		cpuif_res.start += 0xf000;
		pr_warn("Adjusting CPU interface base to %pa\n", &cpuif_res.start);
	}
	return true;
}

static int gicv2_force_probe_cfg(char *buf)
{
	return kstrtobool(buf, &gicv2_force_probe);
}
early_param("irqchip.gicv2_force_probe", gicv2_force_probe_cfg);

extern "C" int gic_of_init(struct device_node *node, struct device_node *parent)
{
	struct gic_chip_data *gic;
	int irq, ret;

	if (WARN_ON(!node))
		return -ENODEV;
	// One GICv2 per system.
	if (WARN_ON(gic_cnt >= 1))
		return -EINVAL;
	gic = &gic_data[gic_cnt];

	ret = gic_of_setup(gic, node);
	if (ret)
		return ret;
	if (gic == &gic_data[0] && !gic_check_eoimode(node, &gic->raw_cpu_base))
		static_branch_disable(&supports_deactivate_key);

	ret = __gic_init_bases(gic, &node->fwnode);
	if (ret) {
		gic_teardown(gic);
		return ret;
	}
	// TODO: the virtual interface regions for a hypervisor; nothing here uses them.
	if (parent) {
		irq = (int)irq_of_parse_and_map(node, 0);
		gic_cascade_irq((unsigned int)gic_cnt, (unsigned int)irq);
	}
	// TODO: GICv2m frames below the node are not probed.
	gic_cnt++;
	return 0;
}

IRQCHIP_DECLARE(gic_400, "arm,gic-400", gic_of_init);
IRQCHIP_DECLARE(arm11mp_gic, "arm,arm11mp-gic", gic_of_init);
IRQCHIP_DECLARE(arm1176jzf_dc_gic, "arm,arm1176jzf-devchip-gic", gic_of_init);
IRQCHIP_DECLARE(cortex_a15_gic, "arm,cortex-a15-gic", gic_of_init);
IRQCHIP_DECLARE(cortex_a9_gic, "arm,cortex-a9-gic", gic_of_init);
IRQCHIP_DECLARE(cortex_a7_gic, "arm,cortex-a7-gic", gic_of_init);
IRQCHIP_DECLARE(msm_8660_qgic, "qcom,msm-8660-qgic", gic_of_init);
IRQCHIP_DECLARE(msm_qgic2, "qcom,msm-qgic2", gic_of_init);
IRQCHIP_DECLARE(pl390, "arm,pl390", gic_of_init);

extern "C" void gic_init(void __iomem *dist_base, void __iomem *cpu_base)
{
	// Boards without a device tree never use split mode.
	static_branch_disable(&supports_deactivate_key);
	struct gic_chip_data *gic = &gic_data[0];
	gic->raw_dist_base = dist_base;
	gic->raw_cpu_base = cpu_base;
	(void)__gic_init_bases(gic, nullptr);
}

extern "C" void gic_cascade_irq(unsigned int gic_nr, unsigned int irq)
{
	BUG_ON(gic_nr >= 1);
	irq_set_chained_handler_and_data(irq, gic_handle_cascade_irq, &gic_data[gic_nr]);
}

extern "C" int gic_cpu_if_down(unsigned int gic_nr)
{
	if (gic_nr >= 1)
		return -EINVAL;
	void __iomem *cpu_base = gic_cpu_base(&gic_data[gic_nr]);
	u32 val = readl((u8 __iomem *)cpu_base + GIC_CPU_CTRL);
	val &= ~GICC_ENABLE;
	writel_relaxed(val, (u8 __iomem *)cpu_base + GIC_CPU_CTRL);
	return 0;
}

// For the in-kernel tests: the state of the system's GIC.
struct gic_chip_data *gic_get_data(void)
{
	return gic_data[0].domain ? &gic_data[0] : nullptr;
}

// ---- power management ----

extern "C" void gic_dist_save(struct gic_chip_data *gic)
{
	if (WARN_ON(!gic))
		return;
	void __iomem *dist_base = gic_dist_base(gic);
	if (!dist_base)
		return;
	unsigned int gic_irqs = gic->gic_irqs;
	u8 __iomem *b = (u8 __iomem *)dist_base;

	for (unsigned int i = 0; i < DIV_ROUND_UP(gic_irqs, 16); i++)
		gic->saved_spi_conf[i] = readl_relaxed(b + GIC_DIST_CONFIG + i * 4);
	for (unsigned int i = 0; i < DIV_ROUND_UP(gic_irqs, 4); i++)
		gic->saved_spi_target[i] = readl_relaxed(b + GIC_DIST_TARGET + i * 4);
	for (unsigned int i = 0; i < DIV_ROUND_UP(gic_irqs, 32); i++)
		gic->saved_spi_enable[i] = readl_relaxed(b + GIC_DIST_ENABLE_SET + i * 4);
	for (unsigned int i = 0; i < DIV_ROUND_UP(gic_irqs, 32); i++)
		gic->saved_spi_active[i] = readl_relaxed(b + GIC_DIST_ACTIVE_SET + i * 4);
}

extern "C" void gic_dist_restore(struct gic_chip_data *gic)
{
	if (WARN_ON(!gic))
		return;
	void __iomem *dist_base = gic_dist_base(gic);
	if (!dist_base)
		return;
	unsigned int gic_irqs = gic->gic_irqs;
	u8 __iomem *b = (u8 __iomem *)dist_base;

	writel_relaxed(GICD_DISABLE, b + GIC_DIST_CTRL);
	for (unsigned int i = 0; i < DIV_ROUND_UP(gic_irqs, 16); i++)
		writel_relaxed(gic->saved_spi_conf[i], b + GIC_DIST_CONFIG + i * 4);
	// Priorities are not saved: every line gets the default again.
	for (unsigned int i = 0; i < DIV_ROUND_UP(gic_irqs, 4); i++)
		writel_relaxed(GICD_INT_DEF_PRI_X4, b + GIC_DIST_PRI + i * 4);
	for (unsigned int i = 0; i < DIV_ROUND_UP(gic_irqs, 4); i++)
		writel_relaxed(gic->saved_spi_target[i], b + GIC_DIST_TARGET + i * 4);
	for (unsigned int i = 0; i < DIV_ROUND_UP(gic_irqs, 32); i++) {
		writel_relaxed(GICD_INT_EN_CLR_X32, b + GIC_DIST_ENABLE_CLEAR + i * 4);
		writel_relaxed(gic->saved_spi_enable[i], b + GIC_DIST_ENABLE_SET + i * 4);
	}
	for (unsigned int i = 0; i < DIV_ROUND_UP(gic_irqs, 32); i++) {
		writel_relaxed(GICD_INT_CLR_ALL, b + GIC_DIST_ACTIVE_CLEAR + i * 4);
		writel_relaxed(gic->saved_spi_active[i], b + GIC_DIST_ACTIVE_SET + i * 4);
	}
	writel_relaxed(GICD_ENABLE, b + GIC_DIST_CTRL);
}

extern "C" void gic_cpu_save(struct gic_chip_data *gic)
{
	if (WARN_ON(!gic))
		return;
	void __iomem *dist_base = gic_dist_base(gic);
	void __iomem *cpu_base = gic_cpu_base(gic);
	if (!dist_base || !cpu_base || !gic->saved_ppi_enable)
		return;
	u8 __iomem *b = (u8 __iomem *)dist_base;
	*gic->saved_ppi_enable->local() = readl_relaxed(b + GIC_DIST_ENABLE_SET);
	*gic->saved_ppi_active->local() = readl_relaxed(b + GIC_DIST_ACTIVE_SET);
	for (unsigned int i = 0; i < 2; i++)
		gic->saved_ppi_conf->local()->w[i] = readl_relaxed(b + GIC_DIST_CONFIG + i * 4);
}

extern "C" void gic_cpu_restore(struct gic_chip_data *gic)
{
	if (WARN_ON(!gic))
		return;
	void __iomem *dist_base = gic_dist_base(gic);
	void __iomem *cpu_base = gic_cpu_base(gic);
	if (!dist_base || !cpu_base || !gic->saved_ppi_enable)
		return;
	u8 __iomem *b = (u8 __iomem *)dist_base;
	writel_relaxed(GICD_INT_EN_CLR_X32, b + GIC_DIST_ENABLE_CLEAR);
	writel_relaxed(*gic->saved_ppi_enable->local(), b + GIC_DIST_ENABLE_SET);
	writel_relaxed(GICD_INT_CLR_ALL, b + GIC_DIST_ACTIVE_CLEAR);
	writel_relaxed(*gic->saved_ppi_active->local(), b + GIC_DIST_ACTIVE_SET);
	for (unsigned int i = 0; i < 2; i++)
		writel_relaxed(gic->saved_ppi_conf->local()->w[i], b + GIC_DIST_CONFIG + i * 4);
	for (unsigned int i = 0; i < 32; i += 4)
		writel_relaxed(GICD_INT_DEF_PRI_X4, b + GIC_DIST_PRI + i);
	writel_relaxed(GICC_INT_PRI_THRESHOLD, (u8 __iomem *)cpu_base + GIC_CPU_PRIMASK);
	gic_cpu_if_up(gic);
}

static int gic_notifier(struct notifier_block *self, unsigned long cmd, void *v)
{
	switch (cmd) {
	case CPU_PM_ENTER:
		gic_cpu_save(&gic_data[0]);
		break;
	case CPU_PM_ENTER_FAILED:
	case CPU_PM_EXIT:
		gic_cpu_restore(&gic_data[0]);
		break;
	case CPU_CLUSTER_PM_ENTER:
		gic_dist_save(&gic_data[0]);
		break;
	case CPU_CLUSTER_PM_ENTER_FAILED:
	case CPU_CLUSTER_PM_EXIT:
		gic_dist_restore(&gic_data[0]);
		break;
	}
	return NOTIFY_OK;
}

static struct notifier_block gic_notifier_block = {
	.notifier_call = gic_notifier,
};

int gic_pm_init(struct gic_chip_data *gic)
{
	gic->saved_ppi_enable = alloc_percpu(u32);
	if (WARN_ON(!gic->saved_ppi_enable))
		return -ENOMEM;
	gic->saved_ppi_active = alloc_percpu(u32);
	if (WARN_ON(!gic->saved_ppi_active))
		goto free_ppi_enable;
	gic->saved_ppi_conf = alloc_percpu(struct gic_ppi_conf);
	if (WARN_ON(!gic->saved_ppi_conf))
		goto free_ppi_active;
	if (gic == &gic_data[0])
		(void)cpu_pm_register_notifier(&gic_notifier_block);
	return 0;

free_ppi_active:
	free_percpu(gic->saved_ppi_active);
	gic->saved_ppi_active = nullptr;
free_ppi_enable:
	free_percpu(gic->saved_ppi_enable);
	gic->saved_ppi_enable = nullptr;
	return -ENOMEM;
}
