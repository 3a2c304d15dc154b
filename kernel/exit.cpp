// Ending tasks.
#include <telvo/sched.h>
#include <telvo/bug.h>
#include <telvo/preempt.h>
#include <telvo/compiler.h>
#include <telvo/test_hooks.h>

/*
 * The exit path after a kernel oops.
 * TODO: do_exit, the oops limit and recursive-fault handling. Until the
 * process code exists the only task is the boot (idle) task, which cannot
 * be killed.
 */
extern "C" __noreturn void make_task_dead(int signr)
{
	if (ktest_task_dead)
		ktest_task_dead(signr);
	if (preempt_count() & (HARDIRQ_MASK | NMI_MASK | SOFTIRQ_MASK))
		panic("Aiee, killing interrupt handler!");
	if (task_pid_nr(current) == 0)
		panic("Attempted to kill the idle task!");
	panic("Attempted to kill %s (no exit path yet)", current->comm);
}
