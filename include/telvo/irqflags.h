#pragma once
// Masking of local interrupts. The host build has none to mask.
#include <telvo/types.h>

#if defined(__arm__)
static inline unsigned long arch_local_irq_save(void)
{
	unsigned long flags;
	__asm__ volatile("mrs %0, cpsr\n\tcpsid i" : "=r"(flags) : : "memory", "cc");
	return flags;
}
static inline void arch_local_irq_restore(unsigned long flags)
{
	__asm__ volatile("msr cpsr_c, %0" : : "r"(flags) : "memory", "cc");
}
static inline void arch_local_irq_enable(void) { __asm__ volatile("cpsie i" ::: "memory", "cc"); }
static inline void arch_local_irq_disable(void) { __asm__ volatile("cpsid i" ::: "memory", "cc"); }
static inline bool arch_irqs_disabled(void)
{
	unsigned long flags;
	__asm__ volatile("mrs %0, cpsr" : "=r"(flags));
	return flags & 0x80;
}
#else
static inline unsigned long arch_local_irq_save(void) { return 0; }
static inline void arch_local_irq_restore(unsigned long) {}
static inline void arch_local_irq_enable(void) {}
static inline void arch_local_irq_disable(void) {}
static inline bool arch_irqs_disabled(void) { return false; }
#endif

#define local_irq_save(flags) ((flags) = arch_local_irq_save())
#define local_irq_restore(flags) arch_local_irq_restore(flags)
#define local_irq_enable() arch_local_irq_enable()
#define local_irq_disable() arch_local_irq_disable()
#define irqs_disabled() arch_irqs_disabled()
