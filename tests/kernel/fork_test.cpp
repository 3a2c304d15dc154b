// Task duplication on the real stack pages and CPU cache, and the limits
// start-up derived from memory.
#include "ktest.h"
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/sched/signal.h>
#include <telvo/mm.h>
#include <telvo/vmstat.h>
#include <telvo/irqflags.h>
#include "kernel/fork_internal.h"

// The statistic with this CPU's pending difference folded in.
static unsigned long kernel_stack_kb(void)
{
	(void)refresh_cpu_vm_stats();
	return global_node_page_state(NR_KERNEL_STACK_KB);
}

KTEST(fork, dup_and_free_round_trip)
{
	unsigned long flags;
	void *saved[NR_CACHED_STACKS];

	// The cache starts empty for the test and gets its stacks back after;
	// no other task runs meanwhile.
	local_irq_save(flags);
	void **slots = *this_cpu_ptr(&cached_stacks);
	for (unsigned int i = 0; i < NR_CACHED_STACKS; i++) {
		saved[i] = slots[i];
		slots[i] = nullptr;
	}
	local_irq_restore(flags);

	unsigned long stack_kb = kernel_stack_kb();
	struct task_struct *t = dup_task_struct(current, NUMA_NO_NODE);
	KASSERT_TRUE(t);
	KEXPECT_EQ(*end_of_stack(t), STACK_END_MAGIC);
	KEXPECT_EQ((unsigned long)t->stack % THREAD_SIZE_BYTES, 0UL);
	KEXPECT_NE(t->stack, current->stack);
	KEXPECT_NE(t->stack_canary, current->stack_canary);
	KEXPECT_EQ(refcount_read(&t->usage), 1U);
	KEXPECT_EQ(refcount_read(&t->rcu_users), 2U);
	KEXPECT_EQ(refcount_read(&t->stack_refcount), 1U);
	KEXPECT_EQ(t->cpus_ptr, &t->cpus_mask);
	KEXPECT_FALSE(test_ti_thread_flag(&t->thread_info, TIF_NEED_RESCHED));
	KEXPECT_EQ(kernel_stack_kb(), stack_kb + THREAD_SIZE_BYTES / 1024);

	// A dead task's stack goes to slot 0, and the next task takes it.
	void *stack = t->stack;
	t->__state = TASK_STATE_DEAD;
	exit_task_stack_account(t);
	put_task_stack(t);
	KEXPECT_EQ(t->stack, nullptr);
	KEXPECT_EQ(slots[0], stack);
	KEXPECT_EQ(kernel_stack_kb(), stack_kb);
	free_task(t);

	t = dup_task_struct(current, NUMA_NO_NODE);
	KASSERT_TRUE(t);
	KEXPECT_EQ(t->stack, stack);
	KEXPECT_EQ(slots[0], nullptr);
	KEXPECT_EQ(*end_of_stack(t), STACK_END_MAGIC);
	t->__state = TASK_STATE_DEAD;
	exit_task_stack_account(t);
	put_task_stack(t);
	free_task(t);
	KEXPECT_EQ(slots[0], stack);

	free_vm_stack_cache(raw_smp_processor_id());
	local_irq_save(flags);
	for (unsigned int i = 0; i < NR_CACHED_STACKS; i++)
		slots[i] = saved[i];
	local_irq_restore(flags);
}

KTEST(fork, limits_follow_managed_memory)
{
	unsigned long threads = totalram_pages() * PAGE_SIZE / (8 * THREAD_SIZE_BYTES);

	if (threads < MIN_THREADS)
		threads = MIN_THREADS;
	KEXPECT_EQ((unsigned long)max_threads, threads);
	KEXPECT_EQ(init_signals.rlim[RLIMIT_NPROC].rlim_cur, threads / 2);
	KEXPECT_EQ(init_signals.rlim[RLIMIT_SIGPENDING].rlim_max, threads / 2);
	KEXPECT_EQ(*end_of_stack(&init_task), STACK_END_MAGIC);
}
