#pragma once
/*
 * Read-copy update: readers run without locks between rcu_read_lock and
 * rcu_read_unlock; writers unpublish an object, then free it only after a
 * grace period (synchronize_rcu, call_rcu), when every reader that could
 * have seen it has left its section.
 */
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/atomic.h>
#include <telvo/kernel.h>
#include <telvo/guard.h>
#include <telvo/bottom_half.h>

struct callback_head {
	struct callback_head *next;
	void (*func)(struct callback_head *head);
} __aligned(sizeof(void *));
#define rcu_head callback_head

typedef void (*rcu_callback_t)(struct callback_head *head);

#define __rcu

extern "C" {
void __rcu_read_lock(void);
void __rcu_read_unlock(void);
void synchronize_rcu(void);
void call_rcu(struct callback_head *head, rcu_callback_t func);
void rcu_barrier(void);
void kvfree_call_rcu(struct callback_head *head, void *ptr);
int rcu_read_lock_held(void);
// Start-up: rcu_init from start_kernel, rcu_scheduler_starting before the
// first task is scheduled.
void rcu_init(void);
void rcu_scheduler_starting(void);
// A context switch on this CPU; preempt: the task was preempted.
void rcu_note_context_switch(bool preempt);
// 0 while one task runs, 1 from rcu_scheduler_starting, 2 at run time.
extern int rcu_scheduler_active;
// Called by the scheduler on every context switch, interrupts off; preempt
// is false only for a voluntary sleep. A reader switched out inside its
// section is queued for the grace periods it holds up.
void rcu_note_context_switch(bool preempt);
// Called when a task exits: leaves any section it is still in.
void exit_rcu(void);

// The tick: user is non-zero when it interrupted user mode.
void rcu_sched_clock_irq(int user);
// After softirq processing: a quiescent state of this CPU.
void rcu_softirq_qs(void);
// The idle tick code: this CPU has callbacks waiting.
int rcu_needs_cpu(void);
void rcu_request_urgent_qs_task(struct task_struct *t);
void rcu_force_quiescent_state(void);
}

// The cookie of the _full polled interfaces: normal and expedited.
struct rcu_gp_oldstate {
	unsigned long rgos_norm;
	unsigned long rgos_exp;
};

// Polled grace periods: a cookie now, later whether a full grace period
// has passed since.
extern "C" {
unsigned long get_state_synchronize_rcu(void);
unsigned long start_poll_synchronize_rcu(void);
bool poll_state_synchronize_rcu(unsigned long oldstate);
void cond_synchronize_rcu(unsigned long oldstate);
unsigned long get_completed_synchronize_rcu(void);
void get_completed_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp);
void get_state_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp);
void start_poll_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp);
bool poll_state_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp);
void cond_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp);
void synchronize_rcu_expedited(void);
}

// Services shared by the flavours.
struct rcu_synchronize;
typedef void (*call_rcu_func_t)(struct callback_head *head, rcu_callback_t func);
extern "C" {
extern int rcu_expedited;
extern int rcu_normal;
extern int rcu_normal_after_boot;
bool rcu_gp_is_normal(void);
bool rcu_gp_is_expedited(void);
void rcu_expedite_gp(void);
void rcu_unexpedite_gp(void);
bool rcu_inkernel_boot_has_ended(void);
// Start-up, after the initial memory is freed.
void rcu_end_inkernel_boot(void);
int rcu_set_runtime_mode(void);
void __wait_rcu_gp(bool checktiny, int n, call_rcu_func_t *crcu_array, struct rcu_synchronize *rs_array);
void wakeme_after_rcu(struct callback_head *head);
void rcupdate_announce_bootup_oddness(void);
void rcu_test_sync_prims(void);
void rcu_early_boot_tests(void);
void do_trace_rcu_torture_read(const char *rcutorturename, struct callback_head *rhp, unsigned long secs,
			       unsigned long c_old, unsigned long c);
void rcu_tasks_trace_empty_fn(void *unused);
}

#ifdef TELVO_HOST
/*
 * Host threads have no scheduler to report their readers, so host grace
 * periods count them in a shim of their own besides the task's depth.
 */
extern "C" {
void host_rcu_read_lock(void);
void host_rcu_read_unlock(void);
}
static inline void rcu_read_lock(void)
{
	__rcu_read_lock();
	host_rcu_read_lock();
}
static inline void rcu_read_unlock(void)
{
	host_rcu_read_unlock();
	__rcu_read_unlock();
}
#else
static inline void rcu_read_lock(void) { __rcu_read_lock(); }
static inline void rcu_read_unlock(void) { __rcu_read_unlock(); }
#endif
// TODO: the sched flavour disables preemption as well once that counts;
// the grace period covers it either way.
static inline void rcu_read_lock_bh(void)
{
	local_bh_disable();
	rcu_read_lock();
}
static inline void rcu_read_unlock_bh(void)
{
	rcu_read_unlock();
	local_bh_enable();
}
static inline void rcu_read_lock_sched(void) { rcu_read_lock(); }
static inline void rcu_read_unlock_sched(void) { rcu_read_unlock(); }

// Loads of RCU-published pointers rely on address dependencies.
#define rcu_dereference_raw(p) READ_ONCE(p)
#define rcu_dereference(p) rcu_dereference_raw(p)
#define rcu_dereference_bh(p) rcu_dereference_raw(p)
#define rcu_dereference_check(p, c) rcu_dereference_raw(p)
#define rcu_dereference_protected(p, c) (p)
#define rcu_access_pointer(p) READ_ONCE(p)
// Publication: the object is complete before the pointer is visible.
#define rcu_assign_pointer(p, v) __atomic_store_n(&(p), (v), __ATOMIC_RELEASE)
#define RCU_INIT_POINTER(p, v) WRITE_ONCE(p, v)
#define RCU_INITIALIZER(v) (v)

// Frees the object that embeds rhf after a grace period.
#define kfree_rcu(ptr, rhf) kvfree_call_rcu(&(ptr)->rhf, (void *)(ptr))

// Guard<RcuRead>: a read-side section for a scope; Guard<RcuRead, Bh>
// the bottom-half flavour.
struct __capability("rcu") RcuRead {};

template <> struct LockOps<RcuRead, Plain> {
	using State = NoLockState;
	static constexpr bool sectional = true;
	static void lock(RcuRead *, State &) { rcu_read_lock(); }
	static void unlock(RcuRead *, State &) { rcu_read_unlock(); }
};
template <> struct LockOps<RcuRead, Bh> {
	using State = NoLockState;
	static constexpr bool sectional = true;
	static void lock(RcuRead *, State &) { rcu_read_lock_bh(); }
	static void unlock(RcuRead *, State &) { rcu_read_unlock_bh(); }
};

// RCU and the extended quiescent states of context tracking.
extern "C" {
// RCU watches this CPU: it is not idle nor in tracked user mode, or an
// interrupt over those made RCU watch.
bool rcu_is_watching(void);
// Counts as a pass through an extended quiescent state for this CPU.
void rcu_momentary_dyntick_idle(void);
// Interrupt entry over a watched CPU: turns the tick back on for a
// tick-less CPU that RCU is urging.
void __rcu_irq_enter_check_tick(void);
// Before returning to user mode on a tracked CPU.
void rcu_irq_work_resched(void);
}
