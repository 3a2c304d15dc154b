// Register helpers shared by the GIC drivers.
#define pr_fmt(fmt) "GIC: " fmt
#include <telvo/irqchip/arm-gic.h>
#include <telvo/irq.h>
#include <telvo/of.h>
#include <telvo/spinlock.h>
#include <telvo/printk.h>
#include <asm/io.h>

namespace {
DEFINE_RAW_SPINLOCK(irq_controller_lock);
}

extern "C" void gic_enable_of_quirks(const struct device_node *np, const struct gic_quirk *quirks, void *data)
{
	for (; quirks->desc; quirks++) {
		if (!quirks->compatible && !quirks->property)
			continue;
		if (quirks->compatible && !of_device_is_compatible(np, quirks->compatible))
			continue;
		if (quirks->property && !of_property_read_bool(np, quirks->property))
			continue;
		if (quirks->init(data))
			pr_info("enabling workaround for %s\n", quirks->desc);
	}
}

extern "C" void gic_enable_quirks(u32 iidr, const struct gic_quirk *quirks, void *data)
{
	for (; quirks->desc; quirks++) {
		if (quirks->compatible || quirks->property)
			continue;
		if (quirks->iidr != (quirks->mask & iidr))
			continue;
		if (quirks->init(data))
			pr_info("enabling workaround for %s\n", quirks->desc);
	}
}

extern "C" int gic_configure_irq(unsigned int irq, unsigned int type, void __iomem *base, void (*sync_access)(void))
{
	u32 confmask = 0x2u << ((irq % 16) * 2);
	u32 confoff = (irq / 16) * 4;
	u32 val, oldval;
	int ret = 0;
	unsigned long flags;

	raw_spin_lock_irqsave(&irq_controller_lock, flags);
	val = oldval = readl_relaxed((u8 __iomem *)base + confoff);
	if (type & IRQ_TYPE_LEVEL_MASK)
		val &= ~confmask;
	else if (type & IRQ_TYPE_EDGE_BOTH)
		val |= confmask;
	if (val == oldval) {
		raw_spin_unlock_irqrestore(&irq_controller_lock, flags);
		return 0;
	}
	// A bit that does not stick is fixed (secure or hard-wired).
	writel_relaxed(val, (u8 __iomem *)base + confoff);
	if (readl_relaxed((u8 __iomem *)base + confoff) != val)
		ret = -EINVAL;
	raw_spin_unlock_irqrestore(&irq_controller_lock, flags);
	if (sync_access)
		sync_access();
	return ret;
}

extern "C" void gic_dist_config(void __iomem *base, int gic_irqs, void (*sync_access)(void))
{
	u8 __iomem *b = (u8 __iomem *)base;
	int i;

	// Shared interrupts: level-sensitive, default priority.
	for (i = 32; i < gic_irqs; i += 16)
		writel_relaxed(GICD_INT_ACTLOW_LVLTRIG, b + GIC_DIST_CONFIG + i / 4);
	for (i = 32; i < gic_irqs; i += 4)
		writel_relaxed(GICD_INT_DEF_PRI_X4, b + GIC_DIST_PRI + i);
	// Nothing active, nothing enabled.
	for (i = 32; i < gic_irqs; i += 32) {
		writel_relaxed(GICD_INT_CLR_ALL, b + GIC_DIST_ACTIVE_CLEAR + i / 8);
		writel_relaxed(GICD_INT_EN_CLR_X32, b + GIC_DIST_ENABLE_CLEAR + i / 8);
	}
	if (sync_access)
		sync_access();
}

extern "C" void gic_cpu_config(void __iomem *base, int nr, void (*sync_access)(void))
{
	u8 __iomem *b = (u8 __iomem *)base;

	// This CPU's SGIs and PPIs: inactive and disabled.
	writel_relaxed(GICD_INT_CLR_ALL, b + GIC_DIST_ACTIVE_CLEAR);
	writel_relaxed(GICD_INT_EN_CLR_X32, b + GIC_DIST_ENABLE_CLEAR);
	for (int i = 0; i < nr; i += 4)
		writel_relaxed(GICD_INT_DEF_PRI_X4, b + GIC_DIST_PRI + i);
	if (sync_access)
		sync_access();
}
