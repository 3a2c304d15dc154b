// Task lifetime: the thread limit and its tunable, stack caching and
// release, deferred final puts, the descendant walk and the wake-up state
// match of tasks waiting on sleeping locks.
#include "kernel_test.h"
#include <map>
#include <memory>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/sched/signal.h>
#include <telvo/cred.h>
#include <telvo/user_namespace.h>
#include <telvo/sysctl.h>
#include <telvo/mm.h>
#include <telvo/page-flags.h>
#include <telvo/vmstat.h>
#include <telvo/errno.h>
#include "mm_host.h"
#include "kernel/fork_internal.h"

namespace {

// The limits fork_init derives from memory, saved and restored around a test.
struct SavedLimits {
	int threads = max_threads;
	struct rlimit rlim[RLIM_NLIMITS];
	struct user_namespace ns = init_user_ns;
	SavedLimits() { memcpy(rlim, init_signals.rlim, sizeof(rlim)); }
	~SavedLimits()
	{
		max_threads = threads;
		memcpy(init_signals.rlim, rlim, sizeof(rlim));
		init_user_ns = ns;
	}
};

TEST(ForkInit, ThreadLimitFollowsManagedMemory)
{
	SavedLimits saved;
	const struct {
		unsigned long pages;
		int threads;
	} cases[] = {
		{ 16384, 1024 },	     // 64 MiB
		{ 320, 20 },		     // 1.25 MiB
		{ 319, 20 },		     // under it: the floor
		{ 1, 20 },
		{ 1UL << 20, 65536 },	     // 4 GiB
		{ ~0UL, MAX_THREADS },	     // the futex thread-id mask caps it
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.pages);
		fork_init_limits(c.pages);
		EXPECT_EQ(max_threads, c.threads);
		unsigned long half = (unsigned long)c.threads / 2;
		for (int r : { RLIMIT_NPROC, RLIMIT_SIGPENDING }) {
			EXPECT_EQ(init_signals.rlim[r].rlim_cur, half);
			EXPECT_EQ(init_signals.rlim[r].rlim_max, half);
		}
		for (long max : init_user_ns.ucount_max)
			EXPECT_EQ(max, (long)half);
		for (long max : init_user_ns.rlimit_max)
			EXPECT_EQ(max, 0x7fffffffL);
	}
}

int threads_max_write(const char *text)
{
	struct ctl_table table = { "threads-max", &max_threads, sizeof(int), 0644, sysctl_max_threads };
	char buf[32];
	size_t len = strlen(text);
	loff_t pos = 0;
	memcpy(buf, text, len);
	return sysctl_max_threads(&table, 1, buf, &len, &pos);
}

TEST(ForkInit, ThreadsMaxRefusesValuesOutOfRange)
{
	SavedLimits saved;
	max_threads = 777;
	for (const char *bad : { "0", "0\n", "-1", "1073741824", "2147483648", "abc", "12x", "1 2" }) {
		SCOPED_TRACE(bad);
		EXPECT_EQ(threads_max_write(bad), -EINVAL);
		EXPECT_EQ(max_threads, 777);
	}
	EXPECT_EQ(threads_max_write("1\n"), 0);
	EXPECT_EQ(max_threads, 1);
	EXPECT_EQ(threads_max_write("1073741823"), 0);
	EXPECT_EQ(max_threads, MAX_THREADS);

	// A write is taken as given, not recomputed against memory.
	EXPECT_EQ(threads_max_write("5000000"), 0);
	struct ctl_table table = { "threads-max", &max_threads, sizeof(int), 0644, sysctl_max_threads };
	char buf[32] = {};
	size_t len = sizeof(buf);
	loff_t pos = 0;
	EXPECT_EQ(sysctl_max_threads(&table, 0, buf, &len, &pos), 0);
	EXPECT_EQ(std::string(buf, len), "5000000\n");
}

// Tasks duplicated from the host thread's task, on the host's memory.
struct TaskLife : ::testing::Test {
	static void SetUpTestSuite()
	{
		static bool caches;
		if (!caches) {
			fork_init();
			proc_caches_init();
			caches = true;
		}
	}
	void SetUp() override
	{
		host_mm_boot();
		host_log_take();
		free_vm_stack_cache(raw_smp_processor_id());
	}
	void TearDown() override
	{
		rcu_barrier();
		free_vm_stack_cache(raw_smp_processor_id());
		host_log_take();
	}
	void **slots() { return per_cpu(cached_stacks, raw_smp_processor_id()); }

	// A task that exited and whose stack went: only references remain.
	struct task_struct *exited_task()
	{
		struct task_struct *t = dup_task_struct(current, NUMA_NO_NODE);
		if (!t)
			return nullptr;
		refcount_inc(&t->signal->sigcnt);
		// The two credential references fork takes.
		get_cred(t->real_cred);
		get_cred(t->cred);
		retire_stack(t);
		t->exit_state = EXIT_STATE_DEAD;
		return t;
	}
	static void retire_stack(struct task_struct *t)
	{
		t->__state = TASK_STATE_DEAD;
		exit_task_stack_account(t);
		put_task_stack(t);
	}
};

// The statistic with this CPU's pending difference folded in.
unsigned long kernel_stack_kb(void)
{
	(void)refresh_cpu_vm_stats();
	return global_node_page_state(NR_KERNEL_STACK_KB);
}

bool page_in_use(void *addr) { return page_ref_count(virt_to_page(addr)) > 0; }

TEST_F(TaskLife, DuplicateHasFreshStackAndCounts)
{
	unsigned long stack_kb = kernel_stack_kb();
	struct task_struct *a = dup_task_struct(current, NUMA_NO_NODE);
	struct task_struct *b = dup_task_struct(current, NUMA_NO_NODE);
	ASSERT_TRUE(a && b);
	for (struct task_struct *t : { a, b }) {
		EXPECT_EQ(*end_of_stack(t), STACK_END_MAGIC);
		// Two pages of one block (the host's memory is only page aligned).
		EXPECT_EQ(page_to_pfn(virt_to_page(t->stack)) % 2, 0u);
		EXPECT_EQ(refcount_read(&t->usage), 1u);
		EXPECT_EQ(refcount_read(&t->rcu_users), 2u);
		EXPECT_EQ(refcount_read(&t->stack_refcount), 1u);
		EXPECT_EQ(t->cpus_ptr, &t->cpus_mask);
		EXPECT_EQ(t->wake_q.next, nullptr);
		EXPECT_EQ(t->pid, current->pid);
	}
	EXPECT_NE(a->stack, b->stack);
	EXPECT_NE(a->stack_canary, b->stack_canary);
	EXPECT_EQ(kernel_stack_kb(), stack_kb + 16);
	for (struct task_struct *t : { a, b }) {
		retire_stack(t);
		free_task(t);
	}
	EXPECT_EQ(kernel_stack_kb(), stack_kb);
	EXPECT_EQ(host_log_take(), "");
}

TEST_F(TaskLife, TwoStacksAreCachedAThirdIsFreedAfterAGracePeriod)
{
	struct task_struct *t[3];
	void *stack[3];
	for (int i = 0; i < 3; i++) {
		t[i] = dup_task_struct(current, NUMA_NO_NODE);
		ASSERT_NE(t[i], nullptr);
		stack[i] = t[i]->stack;
	}
	for (int i = 0; i < 3; i++) {
		retire_stack(t[i]);
		EXPECT_EQ(t[i]->stack, nullptr);
		free_task(t[i]);
	}
	EXPECT_EQ(slots()[0], stack[0]);
	EXPECT_EQ(slots()[1], stack[1]);
	EXPECT_TRUE(page_in_use(stack[2]));
	rcu_barrier();
	EXPECT_FALSE(page_in_use(stack[2]));
	EXPECT_TRUE(page_in_use(stack[0]) && page_in_use(stack[1]));

	// The next task takes slot 0 first, wiped.
	memset((char *)stack[0] + 64, 0x5a, 64);
	struct task_struct *n = dup_task_struct(current, NUMA_NO_NODE);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->stack, stack[0]);
	EXPECT_EQ(slots()[0], nullptr);
	EXPECT_EQ(slots()[1], stack[1]);
	EXPECT_EQ(((unsigned char *)n->stack)[64], 0);
	EXPECT_EQ(*end_of_stack(n), STACK_END_MAGIC);
	retire_stack(n);
	free_task(n);
	EXPECT_EQ(host_log_take(), "");
}

TEST_F(TaskLife, StackOfALiveTaskWarnsAndIsKept)
{
	struct task_struct *t = dup_task_struct(current, NUMA_NO_NODE);
	ASSERT_NE(t, nullptr);
	void *stack = t->stack;
	t->__state = TASK_STATE_UNINTERRUPTIBLE;
	exit_task_stack_account(t);
	put_task_stack(t);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
	EXPECT_EQ(t->stack, stack);
	EXPECT_EQ(slots()[0], nullptr);
	rcu_barrier();
	EXPECT_TRUE(page_in_use(stack));
	// Leaked on purpose by the kernel; the test gives it back.
	t->__state = TASK_STATE_DEAD;
	refcount_set(&t->stack_refcount, 1);
	put_task_stack(t);
	free_task(t);
}

TEST_F(TaskLife, LastPutIsDeferredWhereTheCallerCannotSleep)
{
	const struct {
		const char *where;
		int preempt;
		bool irqs_off;
		bool deferred;
	} cases[] = {
		{ "preemptible", 0, false, false },
		{ "preemption off", 1, false, true },
		{ "interrupts off", 0, true, true },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.where);
		struct task_struct *t = exited_task();
		ASSERT_NE(t, nullptr);
		get_task_struct(t);
		unsigned int sigcnt = refcount_read(&init_signals.sigcnt);
		put_task_struct(t);
		EXPECT_EQ(refcount_read(&init_signals.sigcnt), sigcnt);

		preempt_count_add(c.preempt);
		unsigned long flags = 0;
		if (c.irqs_off)
			local_irq_save(flags);
		put_task_struct(t);
		if (c.irqs_off)
			local_irq_restore(flags);
		preempt_count_sub(c.preempt);

		EXPECT_EQ(refcount_read(&init_signals.sigcnt), c.deferred ? sigcnt : sigcnt - 1);
		rcu_barrier();
		EXPECT_EQ(refcount_read(&init_signals.sigcnt), sigcnt - 1);
	}
	EXPECT_EQ(host_log_take(), "");
}

TEST_F(TaskLife, FailureToCopyTheUserMaskFailsTheDuplicate)
{
	cpumask_t *mask = (cpumask_t *)kmalloc(sizeof(cpumask_t), GFP_KERNEL);
	ASSERT_NE(mask, nullptr);
	*mask = {};
	mask->bits[0] = 0x2;
	current->user_cpus_ptr = mask;

	// The task structure comes, the copy of the mask does not.
	host_alloc_fail(1, 1);
	struct task_struct *t = dup_task_struct(current, NUMA_NO_NODE);
	host_alloc_fail(-1, 0);
	EXPECT_EQ(t, nullptr);
	// Its stack went back to the cache.
	EXPECT_NE(slots()[0], nullptr);

	t = dup_task_struct(current, NUMA_NO_NODE);
	ASSERT_NE(t, nullptr);
	ASSERT_NE(t->user_cpus_ptr, nullptr);
	EXPECT_NE(t->user_cpus_ptr, mask);
	EXPECT_EQ(t->user_cpus_ptr->bits[0], 0x2UL);
	retire_stack(t);
	free_task(t);

	current->user_cpus_ptr = nullptr;
	kfree(mask);
	EXPECT_EQ(host_log_take(), "");
}

// A small process tree: each task leads its own group unless joined.
struct Tree {
	std::vector<std::unique_ptr<struct task_struct>> tasks;
	std::map<struct task_struct *, std::string> names;

	struct task_struct *add(const char *name, struct task_struct *parent, struct task_struct *leader = nullptr)
	{
		tasks.push_back(std::make_unique<struct task_struct>());
		struct task_struct *t = tasks.back().get();
		names[t] = name;
		INIT_LIST_HEAD(&t->children);
		INIT_LIST_HEAD(&t->sibling);
		INIT_LIST_HEAD(&t->thread_group);
		t->real_parent = parent;
		t->group_leader = leader ? leader : t;
		// Only group leaders are their parent's children.
		if (leader)
			list_add_tail(&t->thread_group, &leader->thread_group);
		else if (parent)
			list_add_tail(&t->sibling, &parent->children);
		return t;
	}
};

struct Walk {
	Tree *tree;
	std::map<std::string, int> answers;
	std::string seen;
};

int visit(struct task_struct *child, void *data)
{
	Walk *w = (Walk *)data;
	const std::string &name = w->tree->names[child];
	w->seen += name + " ";
	auto it = w->answers.find(name);
	return it == w->answers.end() ? 0 : it->second;
}

TEST(ProcessTree, WalkVisitsDescendantsOfEveryThread)
{
	Tree tree;
	struct task_struct *up = tree.add("up", nullptr);
	struct task_struct *top = tree.add("top", up);
	struct task_struct *top2 = tree.add("top2", up, top);
	tree.add("sibling-of-top", up);
	struct task_struct *a = tree.add("a", top);
	struct task_struct *b = tree.add("b", top);
	tree.add("c", top2);
	struct task_struct *a1 = tree.add("a1", a);
	struct task_struct *a2 = tree.add("a2", a, a); // a thread of a
	tree.add("a1x", a1);
	tree.add("a2x", a2);
	tree.add("b1", b);

	const struct {
		std::map<std::string, int> answers;
		const char *order;
	} cases[] = {
		{ {}, "a b c " },
		{ { { "a", 1 } }, "a a1 a2x b c " },
		{ { { "a", 1 }, { "a1", 1 }, { "b", 1 } }, "a a1 a1x a2x b b1 c " },
		{ { { "a", 1 }, { "a1", -1 } }, "a a1 " },
		{ { { "b", -1 } }, "a b " },
	};
	for (const auto &c : cases) {
		Walk w{ &tree, c.answers, "" };
		// Any thread of the group names the group.
		walk_process_tree(top2, visit, &w);
		EXPECT_EQ(w.seen, c.order);
	}
}

TEST(ProcessTree, ProcessCountSumsEveryCpu)
{
	int before = nr_processes();
	per_cpu(process_counts, 0) += 3;
	per_cpu(process_counts, 1) -= 1; // released on another CPU
	EXPECT_EQ(nr_processes(), before + 2);
	per_cpu(process_counts, 0) -= 3;
	per_cpu(process_counts, 1) += 1;
	EXPECT_EQ(nr_processes(), before);
}

TEST(WakeUpState, SleeperOnASleepingLockOnlyLosesItsSavedState)
{
	const struct {
		unsigned int state, saved, wake;
		bool woken;
		int success;
		unsigned int saved_after;
	} cases[] = {
		{ TASK_STATE_INTERRUPTIBLE, 0, TASK_STATE_INTERRUPTIBLE, true, 1, 0 },
		{ TASK_STATE_UNINTERRUPTIBLE, 0, TASK_STATE_INTERRUPTIBLE, false, 0, 0 },
		{ TASK_STATE_KILLABLE, 0, TASK_STATE_WAKEKILL, true, 1, 0 },
		// Waiting on a lock: a regular wake-up matching the own sleep.
		{ TASK_RTLOCK_WAIT, TASK_STATE_INTERRUPTIBLE, TASK_STATE_INTERRUPTIBLE, false, 1, TASK_STATE_RUNNING },
		{ TASK_RTLOCK_WAIT, TASK_STATE_UNINTERRUPTIBLE, TASK_STATE_INTERRUPTIBLE, false, 0,
		  TASK_STATE_UNINTERRUPTIBLE },
		// The lock's own wake-up.
		{ TASK_RTLOCK_WAIT, TASK_STATE_INTERRUPTIBLE, TASK_RTLOCK_WAIT, true, 1, TASK_STATE_INTERRUPTIBLE },
	};
	for (const auto &c : cases) {
		struct task_struct t = {};
		t.__state = c.state;
		t.saved_state = c.saved;
		int success = -1;
		EXPECT_EQ(ttwu_state_match(&t, c.wake, &success), c.woken) << c.state << "/" << c.wake;
		EXPECT_EQ(success, c.success);
		EXPECT_EQ(t.saved_state, c.saved_after);
		EXPECT_EQ(t.__state, c.state);
	}
}

} // namespace
