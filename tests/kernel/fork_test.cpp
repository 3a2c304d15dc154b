// Task duplication on the real stack pages and CPU cache, and the limits
// start-up derived from memory.
#include "ktest.h"
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/sched/signal.h>
#include <telvo/mm.h>
#include <telvo/vmstat.h>
#include <telvo/irqflags.h>
#include <telvo/kthread.h>
#include <telvo/completion.h>
#include <telvo/delay.h>
#include <telvo/cred.h>
#include <telvo/pid_namespace.h>
#include <telvo/user_namespace.h>
#include <telvo/sched/mm.h>
#include <telvo/rwsem.h>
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

// Failures injected into the test's own creations only: background
// threads keep forking meanwhile.
static struct task_struct *fault_task;
static int fault_step = -1;

extern "C" int ktest_fork_fault(enum fork_step step)
{
	return current == fault_task && (int)step == fault_step ? -ENOMEM : 0;
}

static struct completion child_ran, child_go;

// A plain kernel thread, not one of kthreadd's: it ends itself when told.
static int child_fn(void *arg)
{
	(void)arg;
	complete(&child_ran);
	wait_for_completion(&child_go);
	do_exit(0);
}

// What a creation takes and its undo must give back.
struct fork_counts {
	int threads;
	unsigned int pids;
	long nproc;
	unsigned int cred_usage;
	unsigned int sighand_count;
	bool multiprocess_empty;
};

static struct fork_counts fork_counts_now(void)
{
	struct fork_counts c;

	c.threads = READ_ONCE(nr_threads);
	c.pids = READ_ONCE(init_pid_ns.pid_allocated) & ~PIDNS_ADDING;
	c.nproc = get_rlimit_value(task_ucounts(current), UCOUNT_RLIMIT_NPROC);
	c.cred_usage = (unsigned int)atomic_long_read(&current->cred->usage);
	c.sighand_count = refcount_read(&current->sighand->count);
	c.multiprocess_empty = hlist_empty(&current->signal->multiprocess);
	return c;
}

// Background threads may come and go: wait until the counts settle back.
static bool counts_return_to(const struct fork_counts *before)
{
	for (int i = 0; i < 200; i++) {
		struct fork_counts now = fork_counts_now();
		if (now.threads == before->threads && now.pids == before->pids && now.nproc == before->nproc &&
		    now.cred_usage == before->cred_usage && now.sighand_count == before->sighand_count &&
		    now.multiprocess_empty)
			return true;
		msleep(5);
	}
	return false;
}

KTEST(fork, failure_at_each_step_undoes_everything)
{
	fault_task = current;
	for (int step = 0; step < NR_FORK_STEPS; step++) {
		// A kernel thread started elsewhere meanwhile moves the global
		// counts once; a leak of the failed creation does so every time.
		bool settled = false;
		for (int attempt = 0; attempt < 3 && !settled; attempt++) {
			struct fork_counts before = fork_counts_now();

			fault_step = step;
			int ret = kernel_thread(child_fn, nullptr, SIGCHLD);
			fault_step = -1;
			KEXPECT_EQ(ret, step == FORK_STEP_KTHREAD ? -EAGAIN : -ENOMEM);
			settled = counts_return_to(&before);
		}
		if (!settled)
			ktest_fail(test, __FILE__, __LINE__, "step %d left counts behind", step);
	}
	fault_task = nullptr;

	// The same creation without a fault runs, and its exit gives all back.
	struct fork_counts before = fork_counts_now();
	init_completion(&child_ran);
	init_completion(&child_go);
	int pid = kernel_thread(child_fn, nullptr, SIGCHLD);
	KASSERT_TRUE(pid > 0);
	wait_for_completion(&child_ran);
	struct task_struct *child = find_get_task_by_vpid(pid);
	KASSERT_TRUE(child);
	complete(&child_go);
	// Reaped here unless this thread's SIGCHLD disposition let it reap
	// itself (-ECHILD): earlier suites may leave either.
	int status = 0;
	long reaped = kernel_wait(pid, &status);
	KEXPECT_TRUE(reaped == pid || reaped == -ECHILD);
	KEXPECT_TRUE(counts_return_to(&before));
	// Gone for good: later suites count references without it.
	while (READ_ONCE(child->__state) != TASK_STATE_DEAD)
		msleep(1);
	put_task_struct(child);
	rcu_barrier();
}

KTEST(fork, thread_limit_refuses_even_root)
{
	int saved = max_threads;

	max_threads = READ_ONCE(nr_threads);
	int ret = kernel_thread(child_fn, nullptr, SIGCHLD);
	max_threads = saved;
	KEXPECT_EQ(ret, -EAGAIN);
}

static int stopped_fn(void *arg)
{
	(void)arg;
	return 0;
}

KTEST(fork, child_gets_its_own_copy_of_the_handlers)
{
	struct task_struct *k = kthread_create(stopped_fn, nullptr, "ktest-handlers");
	KASSERT_TRUE(!IS_ERR(k));
	KEXPECT_NE(k->sighand, current->sighand);
	KEXPECT_NE(k->sighand, k->real_parent->sighand);
	KEXPECT_EQ(refcount_read(&k->sighand->count), 1U);
	KEXPECT_EQ(k->signal->nr_threads, 1);
	KEXPECT_EQ(list_first_entry(&k->signal->thread_head, struct task_struct, thread_node), k);
	KEXPECT_EQ(k->signal->curr_target, k);
	kthread_stop(k);
}

// A test address space of four anonymous mappings, one page each.
static struct mm_struct *test_mm(void)
{
	static const unsigned long extra[] = { 0, VM_DONTCOPY, VM_WIPEONFORK, VM_LOCKED };
	struct mm_struct *mm = mm_alloc();

	if (!mm)
		return nullptr;
	down_write(&mm->mmap_lock);
	for (unsigned int i = 0; i < 4; i++) {
		struct vm_area_struct *vma = vm_area_alloc(mm);
		vma->vm_start = 0x10000 + i * 0x10000;
		vma->vm_end = vma->vm_start + PAGE_SIZE;
		vma->vm_flags = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | extra[i];
		if (vma_link(mm, vma))
			vm_area_free(vma);
		mm->total_vm++;
		mm->data_vm++;
	}
	mm->locked_vm = 1;
	up_write(&mm->mmap_lock);
	return mm;
}

KTEST(fork, dup_mm_copies_mappings_by_their_flags)
{
	struct mm_struct *mm = test_mm();
	KASSERT_TRUE(mm);
	KEXPECT_EQ(mm->map_count, 4);
	struct mm_struct *child = dup_mm(current, mm);
	KASSERT_TRUE(child);
	KEXPECT_EQ(atomic_read(&child->mm_users), 1);
	KEXPECT_EQ(child->map_count, 3);
	// Not copied, and not counted.
	KEXPECT_EQ(child->total_vm, 3UL);
	KEXPECT_EQ(child->data_vm, 3UL);
	KEXPECT_EQ(child->locked_vm, 0UL);
	down_read(&child->mmap_lock);
	KEXPECT_TRUE(find_vma_intersection(child, 0x20000, 0x21000) == nullptr);
	struct vm_area_struct *wipe = vma_lookup(child, 0x30000);
	struct vm_area_struct *locked = vma_lookup(child, 0x40000);
	KEXPECT_TRUE(wipe && !wipe->anon_vma && wipe->vm_mm == child);
	KEXPECT_TRUE(locked && !(locked->vm_flags & VM_LOCKED));
	up_read(&child->mmap_lock);
	// The parent keeps its own.
	KEXPECT_TRUE(vma_lookup(mm, 0x40000)->vm_flags & VM_LOCKED);
	mmput(child);
	mmput(mm);
}

KTEST(fork, coredump_filter_reaches_the_first_address_space)
{
	unsigned long saved = default_dump_filter;
	char value[] = "0x23";

	coredump_filter_setup(value);
	KEXPECT_EQ(default_dump_filter, 0x8cUL);
	// A kernel thread has no address space: the filter comes from the option.
	struct mm_struct *mm = mm_alloc();
	KASSERT_TRUE(mm);
	KEXPECT_EQ(mm->flags, 0x8cUL);
	mmput(mm);
	default_dump_filter = saved;
}

KTEST(fork, release_completes_the_vfork_parent)
{
	struct completion done;
	struct mm_struct *mm = mm_alloc();
	KASSERT_TRUE(mm);
	init_completion(&done);
	current->vfork_done = &done;
	mm_release(current, mm);
	KEXPECT_TRUE(current->vfork_done == nullptr);
	KEXPECT_TRUE(try_wait_for_completion(&done));
	mmput(mm);
}

static struct task_rss_stat child_rss;
static int rss_child_fn(void *arg)
{
	child_rss = current->rss_stat;
	complete(&child_ran);
	do_exit(0);
}

// Cached counter deltas belong to the parent's memory: a child that kept
// them would add them to its own at its first sync.
KTEST(fork, a_child_starts_without_the_parents_cached_counts)
{
	struct task_rss_stat saved = current->rss_stat;

	init_completion(&child_ran);
	memset(&child_rss, 0x55, sizeof(child_rss));
	current->rss_stat.count[MM_FILEPAGES] = 9;
	current->rss_stat.count[MM_ANONPAGES] = 3;
	int pid = kernel_thread(rss_child_fn, nullptr, SIGCHLD);
	current->rss_stat = saved;
	KASSERT_TRUE(pid > 0);
	wait_for_completion(&child_ran);
	for (int i = 0; i < NR_MM_COUNTERS; i++)
		KEXPECT_EQ(child_rss.count[i], 0);
}
