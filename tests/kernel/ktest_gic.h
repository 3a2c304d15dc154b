#pragma once
// The GIC for in-kernel tests that need real hard-interrupt entries: its two
// interfaces mapped, and software-generated interrupts sent through it.
#include <telvo/types.h>

#define GICD_CTLR 0x000
#define GICD_ISENABLER 0x100
#define GICD_ICENABLER 0x180
#define GICD_ICPENDR 0x280
#define GICD_IPRIORITYR 0x400
#define GICD_SGIR 0xf00
#define GICC_CTLR 0x000
#define GICC_PMR 0x004
#define GICC_IAR 0x00c
#define GICC_EOIR 0x010

namespace ktgic {
struct gic {
	u8 *dist;
	u8 *cpu;
};

static inline u32 readl(const u8 *addr)
{
	u32 v = *(const volatile u32 *)addr;
	__asm__ volatile("dsb" ::: "memory");
	return v;
}

static inline void writel(u32 v, u8 *addr)
{
	__asm__ volatile("dsb st" ::: "memory");
	*(volatile u32 *)addr = v;
}

// Installs a first-level section entry (0 removes it) and makes it visible.
void set_section(unsigned long virt, u32 val);
// The GIC from the device tree, or from the Cortex-A9's private region.
bool find_gic(struct gic *g);

// Disables this CPU's SGIs and PPIs other than keep (the kernel's timer
// among them) while a test owns the root handler; returns what was enabled.
static inline u32 quiesce_private(struct gic *g, u32 keep)
{
	u32 enabled = readl(g->dist + GICD_ISENABLER);
	writel(~keep, g->dist + GICD_ICENABLER);
	return enabled;
}

static inline void restore_private(struct gic *g, u32 enabled)
{
	writel(enabled, g->dist + GICD_ISENABLER);
}
} // namespace ktgic
