// The idle loop and the idle class on the fake core: a pending reschedule
// (immediate or lazy) ends an idle period without waiting, forced polling
// spins until a request comes, and the generic wait falls back to polling.
#include <atomic>
#include <chrono>
#include <thread>
#include "kernel_test.h"
#include "fake_arch.h"
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/sched/idle.h>
#include "kernel/sched/sched.h"

namespace {

struct fake_task {
	struct task_struct t;
	unsigned long stack[16];
};

class SchedIdle : public ::testing::Test {
protected:
	int cpu = 0;
	struct rq *rq = nullptr;
	fake_task idle[NR_CPUS];
	int saved_poll = 0;

	void SetUp() override
	{
		cpu = (int)smp_processor_id();
		fake_set_clock(1000);
		for (int c = 0; c < NR_CPUS; c++) {
			memset(&idle[c], 0, sizeof(idle[c]));
			struct task_struct *t = &idle[c].t;
			t->stack = idle[c].stack;
			*end_of_stack(t) = STACK_END_MAGIC;
			raw_spin_lock_init(&t->pi_lock);
			t->cpus_ptr = &t->cpus_mask;
			t->normal_prio = t->prio = t->static_prio = DEFAULT_PRIO;
			refcount_set(&t->usage, 1);
		}
		fake_set_current(&idle[cpu].t);
		sched_init();
		rq = cpu_rq(cpu);
		set_cpu_online((unsigned int)cpu, true);
		saved_poll = cpu_idle_force_poll;
		(void)host_log_take();
	}
	void TearDown() override { cpu_idle_force_poll = saved_poll; }

	unsigned long flags() { return READ_ONCE(current->thread_info.flags); }
	// Sets a reschedule request on the idle task from another thread.
	std::thread request_later(int flag)
	{
		struct task_struct *t = current;
		return std::thread([t, flag] {
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
			set_ti_thread_flag(&t->thread_info, flag);
		});
	}
};

TEST_F(SchedIdle, BootTaskBecomesSwapper)
{
	EXPECT_STREQ("swapper/0", idle[cpu].t.comm);
	EXPECT_EQ(&idle[cpu].t, rq->idle);
	EXPECT_EQ(&idle[cpu].t, rq->curr);
	EXPECT_EQ(&idle_sched_class, idle[cpu].t.sched_class);
	EXPECT_EQ(ONRQ_QUEUED, idle[cpu].t.on_rq);
	EXPECT_EQ(1, idle[cpu].t.nr_cpus_allowed);
	EXPECT_TRUE(idle[cpu].t.flags & TASKF_KTHREAD);
	EXPECT_TRUE(idle[cpu].t.flags & TASKF_NO_SETAFFINITY);
	EXPECT_EQ(nullptr, rq->balance_callback);
	EXPECT_EQ(1, scheduler_running);
}

TEST_F(SchedIdle, PendingRequestEndsThePeriodWithoutWaiting)
{
	const int requests[] = { TIF_NEED_RESCHED, TIF_NEED_RESCHED_LAZY };
	for (int flag : requests) {
		cpu_idle_force_poll = 0;
		set_ti_thread_flag(&current->thread_info, flag);
		do_idle();
		// The generic wait would have switched polling on.
		EXPECT_EQ(0, cpu_idle_force_poll) << flag;
		EXPECT_FALSE(resched_pending(flags())) << flag;
		EXPECT_EQ(&idle[cpu].t, current);
	}
	// Between the loop test and the wait: interrupts come back on, no wait.
	set_ti_thread_flag(&current->thread_info, TIF_NEED_RESCHED_LAZY);
	local_irq_disable();
	default_idle_call();
	EXPECT_FALSE(irqs_disabled());
	EXPECT_EQ(0, cpu_idle_force_poll);
	clear_ti_thread_flag(&current->thread_info, TIF_NEED_RESCHED_LAZY);
}

TEST_F(SchedIdle, ForcedPollingSpinsUntilALazyRequest)
{
	cpu_idle_force_poll = 1;
	std::thread waker = request_later(TIF_NEED_RESCHED_LAZY);
	do_idle();
	waker.join();
	EXPECT_FALSE(resched_pending(flags()));
	EXPECT_FALSE(irqs_disabled());
}

TEST_F(SchedIdle, GenericWaitFallsBackToPolling)
{
	cpu_idle_force_poll = 0;
	std::thread waker = request_later(TIF_NEED_RESCHED);
	do_idle();
	waker.join();
	EXPECT_EQ(1, cpu_idle_force_poll);
	EXPECT_FALSE(resched_pending(flags()));
}

TEST_F(SchedIdle, ClassOperations)
{
	struct task_struct *t = &idle[cpu].t;

	// Anything runnable preempts the idle task, and not lazily.
	clear_ti_thread_flag(&t->thread_info, TIF_NEED_RESCHED);
	raw_spin_rq_lock_irq(rq);
	check_preempt_curr_idle(rq, t, 0);
	raw_spin_rq_unlock_irq(rq);
	EXPECT_TRUE(test_ti_thread_flag(&t->thread_info, TIF_NEED_RESCHED));
	clear_ti_thread_flag(&t->thread_info, TIF_NEED_RESCHED);

	EXPECT_EQ((int)task_cpu(t), select_task_rq_idle(t, cpu + 1, 0));
	EXPECT_EQ(t, pick_task_idle(rq));

	int saved = sched_schedstats;
	sched_schedstats = 0;
	unsigned int goidle = rq->sched_goidle;
	EXPECT_EQ(t, pick_next_task_idle(rq));
	EXPECT_EQ(goidle, rq->sched_goidle);
	sched_schedstats = 1;
	EXPECT_EQ(t, pick_next_task_idle(rq));
	EXPECT_EQ(goidle + 1, rq->sched_goidle);
	sched_schedstats = saved;

	// Dequeueing the idle task is reported and survived.
	raw_spin_rq_lock_irq(rq);
	dequeue_task_idle(rq, t, 0);
	raw_spin_rq_unlock_irq(rq);
	EXPECT_NE(std::string::npos, host_log_take().find("bad: scheduling from the idle thread!"));
}

TEST_F(SchedIdle, StartupOptions)
{
	char enable[] = "enable", bad[] = "maybe", hex[] = "0x20", word[] = "soon";
	int saved = sched_schedstats;
	EXPECT_EQ(1, setup_schedstats(enable));
	EXPECT_TRUE(schedstat_enabled());
	EXPECT_EQ(0, setup_schedstats(bad));
	EXPECT_NE(std::string::npos, host_log_take().find("Unable to parse schedstats="));
	EXPECT_TRUE(schedstat_enabled());
	sched_schedstats = saved;

	unsigned int saved_ms = sysctl_resched_latency_warn_ms;
	sysctl_resched_latency_warn_ms = 100;
	EXPECT_EQ(1, setup_resched_latency_warn_ms(hex));
	EXPECT_EQ(32u, sysctl_resched_latency_warn_ms);
	EXPECT_EQ(1, setup_resched_latency_warn_ms(word));
	EXPECT_EQ(32u, sysctl_resched_latency_warn_ms);
	EXPECT_NE(std::string::npos, host_log_take().find("Unable to set resched_latency_warn_ms"));
	sysctl_resched_latency_warn_ms = saved_ms;
}

} // namespace
