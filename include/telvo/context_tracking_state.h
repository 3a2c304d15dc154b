#pragma once
/*
 * The per-CPU context-tracking record: which context (kernel, idle, user,
 * guest) the CPU runs in, and the counter RCU samples to see whether the
 * CPU was in an extended quiescent state (idle, or user mode on a
 * tick-less CPU) where it cannot hold a read-side section.
 */
#include <telvo/types.h>
#include <telvo/atomic.h>
#include <telvo/percpu.h>

enum ctx_state {
	CONTEXT_DISABLED = -1, // user-mode tracking off
	CONTEXT_KERNEL = 0,
	CONTEXT_IDLE = 1,
	CONTEXT_USER = 2,
	CONTEXT_GUEST = 3,
	CONTEXT_MAX = 4,
};

/*
 * `state`: bits 0-1 hold the context, the bits above count transitions in
 * steps of RCU_DYNTICKS_IDX. Bit 2 set means RCU is watching the CPU; every
 * entry into or exit from an extended quiescent state flips it.
 */
#define CT_STATE_MASK (CONTEXT_MAX - 1)
#define RCU_DYNTICKS_IDX CONTEXT_MAX

// dynticks_nmi_nesting in process context of a non-idle CPU: far above
// any real interrupt nesting, so a miscounted exit cannot reach 0.
#define DYNTICK_IRQ_NONIDLE 0x40000000L

struct context_tracking {
	bool active;    // user/kernel transitions tracked for RCU (tick-less CPU)
	int recursion;  // guards the user-mode transitions against re-entry
	atomic_t state; // context and counter, as above
	long dynticks_nesting;     // 1 in the kernel, 0 in an extended quiescent state
	long dynticks_nmi_nesting; // interrupt nesting, see DYNTICK_IRQ_NONIDLE
};

extern "C" {
DECLARE_PER_CPU(struct context_tracking, context_tracking);
// Greater than 0 once some CPU tracks user mode.
extern int context_tracking_key;
}

static inline bool context_tracking_enabled(void) { return READ_ONCE(context_tracking_key) > 0; }

// Adds offset to this CPU's state word with full ordering on both sides: a
// remote snapshot sees either everything before the change or everything
// after it.
static inline int ct_state_inc(int offset)
{
	return atomic_add_return(offset, &this_cpu_ptr(&context_tracking)->state);
}

// This CPU's counter with the context bits cleared.
static inline int ct_dynticks(void) { return atomic_read(&this_cpu_ptr(&context_tracking)->state) & ~CT_STATE_MASK; }
static inline int ct_dynticks_cpu(int cpu) { return atomic_read(&per_cpu(context_tracking, cpu).state) & ~CT_STATE_MASK; }
// Ordered read of another CPU's counter (a remote snapshot).
static inline int ct_dynticks_cpu_acquire(int cpu)
{
	return atomic_read_acquire(&per_cpu(context_tracking, cpu).state) & ~CT_STATE_MASK;
}
static inline long ct_dynticks_nesting(void) { return this_cpu_ptr(&context_tracking)->dynticks_nesting; }
static inline long ct_dynticks_nesting_cpu(int cpu) { return per_cpu(context_tracking, cpu).dynticks_nesting; }
static inline long ct_dynticks_nmi_nesting(void) { return this_cpu_ptr(&context_tracking)->dynticks_nmi_nesting; }
static inline long ct_dynticks_nmi_nesting_cpu(int cpu) { return per_cpu(context_tracking, cpu).dynticks_nmi_nesting; }
// The context this CPU runs in.
static inline int __ct_state(void) { return atomic_read(&this_cpu_ptr(&context_tracking)->state) & CT_STATE_MASK; }
