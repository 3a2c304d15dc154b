/*
 * Context tracking: the per-CPU record that every move between kernel,
 * idle, user mode and interrupt handlers updates, and whose counter RCU
 * samples to learn that a CPU sat in an extended quiescent state.
 *
 * TODO: the task's rcu_tasks_idle_cpu and its Tasks Trace memory-barrier
 * flag (both for Tasks RCU), user-time accounting and the check that a task
 * entering user mode has a memory map come with the full task record and
 * the scheduler's accounting.
 */
#include <telvo/context_tracking.h>
#include <telvo/rcupdate.h>
#include <telvo/preempt.h>
#include <telvo/bottom_half.h>
#include <telvo/irqflags.h>
#include <telvo/compiler.h>
#include <telvo/bug.h>

extern "C" {
// Every CPU starts in the kernel, watched by RCU.
constinit DEFINE_PER_CPU(struct context_tracking, context_tracking) =
	PER_CPU_INIT({ false, 0, ATOMIC_INIT(RCU_DYNTICKS_IDX), 1, DYNTICK_IRQ_NONIDLE });

int context_tracking_key;
}

// Into an extended quiescent state: RCU stops watching (bit 2 clears).
static void ct_kernel_exit_state(int offset)
{
	ct_state_inc(offset);
}

// Out of an extended quiescent state: RCU watches again (bit 2 sets).
static void ct_kernel_enter_state(int offset)
{
	ct_state_inc(offset);
}

static void ct_kernel_exit(int offset)
{
	struct context_tracking *ct = this_cpu_ptr(&context_tracking);

	// A miscounted interrupt path must not keep RCU from seeing the CPU.
	WARN_ON_ONCE(ct->dynticks_nmi_nesting != DYNTICK_IRQ_NONIDLE);
	WRITE_ONCE(ct->dynticks_nmi_nesting, 0);
	if (ct->dynticks_nesting != 1) {
		// Nested: RCU keeps watching.
		WRITE_ONCE(ct->dynticks_nesting, ct->dynticks_nesting - 1);
		return;
	}
	// TODO: report the task's deferred quiescent state
	// (rcu_preempt_deferred_qs) once preemptible readers defer them.
	WRITE_ONCE(ct->dynticks_nesting, 0);
	ct_kernel_exit_state(offset);
}

static void ct_kernel_enter(int offset)
{
	struct context_tracking *ct = this_cpu_ptr(&context_tracking);

	if (ct->dynticks_nesting) {
		WRITE_ONCE(ct->dynticks_nesting, ct->dynticks_nesting + 1);
		return;
	}
	ct_kernel_enter_state(offset);
	WRITE_ONCE(ct->dynticks_nesting, 1);
	WARN_ON_ONCE(ct->dynticks_nmi_nesting);
	WRITE_ONCE(ct->dynticks_nmi_nesting, DYNTICK_IRQ_NONIDLE);
}

extern "C" void ct_idle_enter(void)
{
	WARN_ON_ONCE(!irqs_disabled());
	ct_kernel_exit(RCU_DYNTICKS_IDX + CONTEXT_IDLE);
}

extern "C" void ct_idle_exit(void)
{
	unsigned long flags;

	local_irq_save(flags);

	ct_kernel_enter(RCU_DYNTICKS_IDX - CONTEXT_IDLE);
	local_irq_restore(flags);
}

/*
 * An interrupt or NMI over an extended quiescent state makes RCU watch and
 * counts 1; nested ones, and any over a watched CPU, count 2, so the value
 * 1 marks the outermost handler over the quiescent state.
 */
extern "C" void ct_nmi_enter(void)
{
	struct context_tracking *ct = this_cpu_ptr(&context_tracking);
	long incby = 2;

	WARN_ON_ONCE(ct->dynticks_nmi_nesting < 0);
	if (!(atomic_read(&ct->state) & RCU_DYNTICKS_IDX)) {
		ct_kernel_enter_state(RCU_DYNTICKS_IDX);
		incby = 1;
	} else if (!in_nmi() && context_tracking_enabled()) {
		__rcu_irq_enter_check_tick();
	}
	WRITE_ONCE(ct->dynticks_nmi_nesting, ct->dynticks_nmi_nesting + incby);
}

extern "C" void ct_nmi_exit(void)
{
	struct context_tracking *ct = this_cpu_ptr(&context_tracking);

	WARN_ON_ONCE(ct->dynticks_nmi_nesting <= 0);
	WARN_ON_ONCE(!(atomic_read(&ct->state) & RCU_DYNTICKS_IDX));
	if (ct->dynticks_nmi_nesting != 1) {
		WRITE_ONCE(ct->dynticks_nmi_nesting, ct->dynticks_nmi_nesting - 2);
		return;
	}
	// The outermost handler over an extended quiescent state: back into it.
	WRITE_ONCE(ct->dynticks_nmi_nesting, 0);
	ct_kernel_exit_state(RCU_DYNTICKS_IDX);
}

extern "C" void ct_irq_enter(void) { ct_nmi_enter(); }
extern "C" void ct_irq_exit(void) { ct_nmi_exit(); }

extern "C" void ct_irq_enter_irqson(void)
{
	unsigned long flags;

	local_irq_save(flags);

	ct_irq_enter();
	local_irq_restore(flags);
}

extern "C" void ct_irq_exit_irqson(void)
{
	unsigned long flags;

	local_irq_save(flags);

	ct_irq_exit();
	local_irq_restore(flags);
}

// A fault inside a user-mode transition must not re-enter it.
static bool context_tracking_recursion_enter(void)
{
	struct context_tracking *ct = this_cpu_ptr(&context_tracking);
	int recursion = ++ct->recursion;

	if (recursion == 1)
		return true;
	WARN_ONCE(recursion < 1, "Invalid context tracking recursion value %d\n", recursion);
	ct->recursion--;
	return false;
}

static void context_tracking_recursion_exit(void)
{
	this_cpu_ptr(&context_tracking)->recursion--;
}

extern "C" void __ct_user_enter(enum ctx_state state)
{
	struct context_tracking *ct = this_cpu_ptr(&context_tracking);

	if (!context_tracking_recursion_enter())
		return;
	if (__ct_state() != state) {
		if (ct->active) {
			// TODO: start user-time accounting for CONTEXT_USER.
			rcu_irq_work_resched();
			ct_kernel_exit(RCU_DYNTICKS_IDX + state);
		} else {
			// RCU ignores this CPU's user mode, but the context bits
			// stay right for tasks that migrate to a tracked CPU. An
			// atomic add: an NMI may update the word meanwhile.
			atomic_add(state, &ct->state);
		}
	}
	context_tracking_recursion_exit();
}

extern "C" void __ct_user_exit(enum ctx_state state)
{
	struct context_tracking *ct = this_cpu_ptr(&context_tracking);

	if (!context_tracking_recursion_enter())
		return;
	if (__ct_state() == state) {
		if (ct->active) {
			ct_kernel_enter(RCU_DYNTICKS_IDX - state);
			// TODO: stop user-time accounting for CONTEXT_USER.
		} else {
			atomic_sub(state, &ct->state);
		}
	}
	context_tracking_recursion_exit();
}

// Nothing in interrupt context: a hard interrupt, an NMI, or bottom halves
// off (a softirq runs with them off). Else the transition, interrupts off.
static void ct_user_transition(void (*transition)(enum ctx_state), enum ctx_state state)
{
	unsigned long flags;

	if ((preempt_count() & (NMI_MASK | HARDIRQ_MASK)) || softirq_count())
		return;
	local_irq_save(flags);
	transition(state);
	local_irq_restore(flags);
}

extern "C" void ct_user_enter(enum ctx_state state) { ct_user_transition(__ct_user_enter, state); }
extern "C" void ct_user_exit(enum ctx_state state) { ct_user_transition(__ct_user_exit, state); }

extern "C" void user_enter_callable(void)
{
	if (context_tracking_enabled())
		ct_user_enter(CONTEXT_USER);
}

extern "C" void user_exit_callable(void)
{
	if (context_tracking_enabled())
		ct_user_exit(CONTEXT_USER);
}

/*
 * TODO: on the first call, warn once if any task other than the initial
 * one exists (its user/kernel state would be unknown); there is no task
 * list to look at yet.
 */
extern "C" void __init ct_cpu_track_user(int cpu)
{
	struct context_tracking *ct = &per_cpu(context_tracking, cpu);

	if (!ct->active) {
		ct->active = true;
		WRITE_ONCE(context_tracking_key, context_tracking_key + 1);
	}
}
