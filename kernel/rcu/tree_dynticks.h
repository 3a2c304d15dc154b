#pragma once
/*
 * RCU's side of the extended quiescent states: the forced scans snapshot
 * each CPU's context-tracking counter and later compare, so that a CPU that
 * was idle or in user mode meanwhile counts as quiescent without being
 * asked, and one that keeps running is urged with growing force.
 */
#include <telvo/types.h>
#include <telvo/context_tracking_state.h>
#include "tree.h"

extern "C" {
// The CPU's snapshot shows an extended quiescent state.
int rcu_is_idle_cpu(int cpu);
// The CPU stayed in the extended quiescent state it was in while *vp
// stayed zero.
bool rcu_dynticks_zero_in_eqs(int cpu, int *vp);
// Forced-scan callbacks: non-zero reports the CPU quiescent.
int dyntick_save_progress_counter(struct rcu_data *rdp);
int rcu_implicit_dynticks_qs(struct rcu_data *rdp);
// A CPU coming online: RCU watches it from now on (this CPU, interrupts
// off).
void rcu_dynticks_eqs_online(void);
// Resynchronises a CPU whose grace-period number fell far behind.
void rcu_gpnum_ovf(struct rcu_node *rnp, struct rcu_data *rdp);
}

// A remote CPU's counter, fully ordered against what the caller did before.
static inline int rcu_dynticks_snap(int cpu)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return ct_dynticks_cpu_acquire(cpu);
}

// The tick code marks exactly its tick-less CPUs for user-mode tracking.
// TODO: ask the tick code itself once it exists.
static inline bool rcu_nohz_full_cpu(int cpu) { return per_cpu(context_tracking, cpu).active; }

static inline bool rcu_dynticks_in_eqs(int snap) { return !(snap & RCU_DYNTICKS_IDX); }
