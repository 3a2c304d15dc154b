#pragma once
/*
 * RCU's side of the extended quiescent states: the forced scans snapshot
 * each CPU's context-tracking counter and later compare, so that a CPU that
 * was idle or in user mode meanwhile counts as quiescent without being
 * asked, and one that keeps running is urged with growing force.
 */
#include <telvo/types.h>
#include <telvo/percpu.h>
#include <telvo/spinlock.h>
#include <telvo/irq_work.h>
#include <telvo/context_tracking_state.h>

/*
 * TODO: a stand-in for the tree state, with only the fields the forced
 * scans read. The block marked "extended quiescent states" moves into
 * struct rcu_data of the tree state when it exists; the rest is its own.
 */
struct rcu_node {
	raw_spinlock_t lock;
	unsigned long gp_seq;
	unsigned long completedqs;
	unsigned long qsmask;
	unsigned long rcu_gp_init_mask;
	unsigned long qsmaskinit;
	unsigned long qsmaskinitnext;
	unsigned long ffmask;
	int grplo;
	int grphi;
	u8 level;
	struct rcu_node *parent;
};

struct rcu_data {
	unsigned long gp_seq;
	bool gpwrap;
	struct rcu_node *mynode;
	unsigned long grpmask;
	// Extended quiescent states.
	int dynticks_snap;	   // counter seen by the first forced scan
	bool rcu_need_heavy_qs;	   // ask harder: a momentary idle
	bool rcu_urgent_qs;	   // report a quiescent state soon
	bool rcu_forced_tick;	   // the tick was forced on for this CPU
	unsigned long last_fqs_resched; // jiffies of the last forced reschedule
	// End of extended quiescent states.
	struct irq_work rcu_iw;
	bool rcu_iw_pending;
	unsigned long rcu_iw_gp_seq;
	unsigned long rcu_ofl_gp_seq;
	short rcu_ofl_gp_flags;
	unsigned long rcu_onl_gp_seq;
	short rcu_onl_gp_flags;
	int cpu;
};

struct rcu_state {
	struct rcu_node node[1];
	u8 cbovld;
	unsigned long gp_start;
	unsigned long jiffies_resched;
};

extern "C" {
extern struct rcu_state rcu_state;
DECLARE_PER_CPU(struct rcu_data, rcu_data);
extern unsigned long jiffies_to_sched_qs;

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

static inline bool rcu_dynticks_in_eqs(int snap) { return !(snap & RCU_DYNTICKS_IDX); }
