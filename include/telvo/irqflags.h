#pragma once
// Masking of local interrupts.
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
// Saved flags (local_irq_save) with interrupts masked: the CPSR I bit.
static inline bool arch_irqs_disabled_flags(unsigned long flags) { return flags & 0x80; }
#else
// The host build has no interrupts, but keeps a mask bit per thread (where
// the processor keeps it) so that code and tests see what masking does.
#define HOST_IRQ_MASKED 0x80UL
inline thread_local unsigned long host_irq_flags;
static inline unsigned long arch_local_irq_save(void)
{
	unsigned long flags = host_irq_flags;
	host_irq_flags = HOST_IRQ_MASKED;
	return flags;
}
static inline void arch_local_irq_restore(unsigned long flags) { host_irq_flags = flags & HOST_IRQ_MASKED; }
static inline void arch_local_irq_enable(void) { host_irq_flags = 0; }
static inline void arch_local_irq_disable(void) { host_irq_flags = HOST_IRQ_MASKED; }
static inline bool arch_irqs_disabled(void) { return host_irq_flags & HOST_IRQ_MASKED; }
static inline bool arch_irqs_disabled_flags(unsigned long flags) { return flags & HOST_IRQ_MASKED; }
#endif

#if defined(__arm__) && defined(CONFIG_DEBUG_LOCKING)
/*
 * Start-up runs with interrupts masked and takes sleeping locks all along,
 * so until it unmasks them (early_boot_irqs_disabled) the mask tells the
 * lock checks nothing: they count the sections that mask interrupts
 * themselves instead.
 */
extern "C" unsigned int early_irqs_off_depth;
static inline void debug_irqs_off_enter(void) { early_irqs_off_depth++; }
static inline void debug_irqs_off_exit(void)
{
	if (early_irqs_off_depth)
		early_irqs_off_depth--;
}
#else
static inline void debug_irqs_off_enter(void) {}
static inline void debug_irqs_off_exit(void) {}
#endif

#define local_irq_save(flags) ((flags) = arch_local_irq_save(), debug_irqs_off_enter())
#define local_irq_restore(flags) (debug_irqs_off_exit(), arch_local_irq_restore(flags))
#define local_irq_enable() (debug_irqs_off_exit(), arch_local_irq_enable())
#define local_irq_disable() (arch_local_irq_disable(), debug_irqs_off_enter())
#define irqs_disabled() arch_irqs_disabled()
#define irqs_disabled_flags(flags) arch_irqs_disabled_flags(flags)
