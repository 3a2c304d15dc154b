// Cross-CPU calls, irq_work, stop_machine stepping and the bit-wait hash,
// with host threads playing CPUs.
#include "kernel_test.h"
#include <atomic>
#include <thread>
#include <telvo/smp.h>
#include <telvo/cpumask.h>
#include <telvo/irq_work.h>
#include <telvo/irqflags.h>
#include <telvo/stop_machine.h>
#include <telvo/wait_bit.h>
#include <telvo/errno.h>
#include <telvo/jiffies.h>
#include <telvo/init.h>

namespace {

// Plays cpu on this thread until destroyed.
struct OnCpu {
	explicit OnCpu(int cpu) { host_set_cpu(cpu); }
	~OnCpu() { host_set_cpu(-1); }
};

// Drains this CPU's call queue as its IPI handler would.
void take_ipi(int cpu)
{
	OnCpu on(cpu);
	unsigned long flags;

	local_irq_save(flags);
	generic_smp_call_function_single_interrupt();
	local_irq_restore(flags);
}

std::vector<int> call_order;

struct order_rec {
	call_single_data_t csd;
	int id;
	// The record's lock bit as the function saw it.
	bool locked_in_call;
};

void record_call(void *info)
{
	auto *r = static_cast<order_rec *>(info);
	call_order.push_back(r->id);
	r->locked_in_call = r->csd.node.u_flags & CSD_FLAG_LOCK;
}

TEST(SmpCallQueue, SyncEntriesRunFirstAsyncUnlockedBeforeItsCall)
{
	order_rec recs[3] = {};
	const unsigned int types[3] = { CSD_TYPE_ASYNC, CSD_TYPE_SYNC, CSD_TYPE_SYNC };

	call_order.clear();
	for (int i = 0; i < 3; i++) {
		recs[i].id = i;
		recs[i].csd.func = record_call;
		recs[i].csd.info = &recs[i];
		recs[i].csd.node.u_flags = CSD_FLAG_LOCK | types[i];
		__smp_call_single_queue(3, &recs[i].csd.node.llist);
	}
	take_ipi(3);

	EXPECT_EQ(call_order, (std::vector<int>{ 1, 2, 0 }));
	EXPECT_FALSE(recs[0].locked_in_call) << "an ASYNC record is released before its call";
	EXPECT_TRUE(recs[1].locked_in_call) << "a SYNC caller waits until its call returned";
	EXPECT_TRUE(recs[2].locked_in_call);
	for (auto &r : recs)
		EXPECT_EQ(r.csd.node.u_flags, 0U);
}

std::atomic<int> ran_on{ -1 };
std::atomic<int> runs{ 0 };
std::atomic<bool> irqs_off_in_call{ false };

void note_cpu(void *info)
{
	(void)info;
	ran_on = (int)smp_processor_id();
	irqs_off_in_call = irqs_disabled();
	runs++;
}

TEST(SmpCall, OwnCpuRunsAtOnceWithInterruptsOff)
{
	OnCpu on(2);

	for (int wait : { 0, 1 }) {
		ran_on = -1;
		irqs_off_in_call = false;
		EXPECT_EQ(smp_call_function_single(2, note_cpu, nullptr, wait), 0);
		EXPECT_EQ(ran_on.load(), 2);
		EXPECT_TRUE(irqs_off_in_call.load());
		EXPECT_FALSE(irqs_disabled());
	}
}

TEST(SmpCall, AbsentOrOfflineCpuIsRefusedAndTheRecordFreed)
{
	OnCpu on(0);

	runs = 0;
	EXPECT_EQ(smp_call_function_single((int)nr_cpu_ids, note_cpu, nullptr, 0), -ENXIO);
	set_cpu_online(6, false);
	// A second asynchronous call would spin for ever on a record left locked.
	EXPECT_EQ(smp_call_function_single(6, note_cpu, nullptr, 0), -ENXIO);
	EXPECT_EQ(smp_call_function_single(6, note_cpu, nullptr, 0), -ENXIO);
	EXPECT_EQ(smp_call_function_single(6, note_cpu, nullptr, 1), -ENXIO);
	set_cpu_online(6, true);
	EXPECT_EQ(runs.load(), 0);
}

TEST(SmpCall, AsyncRecordStillQueuedIsBusy)
{
	OnCpu on(0);
	call_single_data_t csd = CSD_INIT(note_cpu, nullptr);

	runs = 0;
	EXPECT_EQ(smp_call_function_single_async(5, &csd), 0);
	EXPECT_EQ(smp_call_function_single_async(5, &csd), -EBUSY);
	take_ipi(5);
	EXPECT_EQ(runs.load(), 1);
	EXPECT_EQ(smp_call_function_single_async(5, &csd), 0);
	take_ipi(5);
	EXPECT_EQ(runs.load(), 2);
}

// Receivers drain their queues until told to stop, as CPUs taking IPIs.
struct Receivers {
	std::atomic<bool> stop{ false };
	std::vector<std::thread> threads;

	explicit Receivers(std::initializer_list<int> cpus)
	{
		for (int cpu : cpus)
			threads.emplace_back([this, cpu] {
				while (!stop)
					take_ipi(cpu);
			});
	}
	~Receivers()
	{
		stop = true;
		for (auto &t : threads)
			t.join();
	}
};

std::atomic<unsigned int> cpus_seen{ 0 };

void note_cpu_bit(void *info)
{
	(void)info;
	cpus_seen |= 1U << smp_processor_id();
}

bool only_cpu5(int cpu, void *info)
{
	(void)info;
	return cpu == 5;
}

bool none(int cpu, void *info)
{
	(void)cpu;
	(void)info;
	return false;
}

TEST(SmpCall, RemoteCallsWaitForTheirTargets)
{
	Receivers rx({ 4, 5 });
	OnCpu on(1);
	struct cpumask mask = {};

	ran_on = -1;
	EXPECT_EQ(smp_call_function_single(4, note_cpu, nullptr, 1), 0);
	EXPECT_EQ(ran_on.load(), 4);

	cpumask_set_cpu(1, &mask);
	cpumask_set_cpu(4, &mask);
	cpumask_set_cpu(5, &mask);
	preempt_disable();
	ASSERT_EQ(smpcfd_prepare_cpu(1), 0);
	cpus_seen = 0;
	smp_call_function_many(&mask, note_cpu_bit, nullptr, true);
	EXPECT_EQ(cpus_seen.load(), (1U << 4) | (1U << 5)) << "the caller is left out";
	preempt_enable();

	cpus_seen = 0;
	on_each_cpu_cond_mask(only_cpu5, note_cpu_bit, nullptr, true, &mask);
	EXPECT_EQ(cpus_seen.load(), 1U << 5);
	cpus_seen = 0;
	on_each_cpu_cond_mask(none, note_cpu_bit, nullptr, true, &mask);
	EXPECT_EQ(cpus_seen.load(), 0U);
	cpus_seen = 0;
	on_each_cpu_cond_mask(nullptr, note_cpu_bit, nullptr, true, &mask);
	EXPECT_EQ(cpus_seen.load(), (1U << 1) | (1U << 4) | (1U << 5));
}

/* irq_work: hard items, run from the tick as no self-interrupt exists. */

std::vector<int> work_order;
int requeues_left;

struct test_work {
	struct irq_work work;
	int id;
};

void record_work(struct irq_work *w)
{
	auto *t = container_of(w, struct test_work, work);
	work_order.push_back(t->id);
	if (requeues_left > 0) {
		requeues_left--;
		// Claimed while running: it stays busy and runs once more.
		EXPECT_TRUE(irq_work_queue(w));
		EXPECT_TRUE(irq_work_is_busy(w));
	}
}

TEST(IrqWork, ClaimRunAndRequeue)
{
	OnCpu on(7);
	test_work a = { IRQ_WORK_INIT_HARD(record_work), 1 };
	test_work b = { IRQ_WORK_INIT_HARD(record_work), 2 };

	work_order.clear();
	requeues_left = 0;
	EXPECT_TRUE(irq_work_queue(&a.work));
	EXPECT_FALSE(irq_work_queue(&a.work)) << "a pending item is not queued twice";
	EXPECT_TRUE(irq_work_queue(&b.work));
	EXPECT_TRUE(irq_work_needs_cpu());
	irq_work_tick();
	EXPECT_EQ(work_order, (std::vector<int>{ 2, 1 })) << "newest first";
	EXPECT_FALSE(irq_work_is_busy(&a.work));
	EXPECT_FALSE(irq_work_needs_cpu());

	work_order.clear();
	requeues_left = 1;
	EXPECT_TRUE(irq_work_queue(&a.work));
	irq_work_tick();
	EXPECT_EQ(work_order, (std::vector<int>{ 1 }));
	EXPECT_TRUE(irq_work_is_pending(&a.work));
	irq_work_tick();
	EXPECT_EQ(work_order, (std::vector<int>{ 1, 1 }));
	EXPECT_FALSE(irq_work_is_busy(&a.work));
	irq_work_sync(&a.work);
}

TEST(IrqWork, HardItemForAnotherCpuRunsInItsIpi)
{
	test_work a = { IRQ_WORK_INIT_HARD(record_work), 3 };

	work_order.clear();
	requeues_left = 0;
	{
		OnCpu on(0);
		EXPECT_TRUE(irq_work_queue_on(&a.work, 6));
	}
	EXPECT_TRUE(work_order.empty());
	take_ipi(6);
	EXPECT_EQ(work_order, (std::vector<int>{ 3 }));
	EXPECT_FALSE(irq_work_is_busy(&a.work));
}

/* stop_machine's lock-step, each host thread one CPU's stopper. */

struct step_check {
	std::atomic<int> calls{ 0 };
	std::atomic<unsigned int> cpus{ 0 };
	std::atomic<bool> irqs_on_in_fn{ false };
	int fail_on = -1;
};

int stepped_fn(void *data)
{
	auto *c = static_cast<step_check *>(data);
	unsigned int cpu = smp_processor_id();

	c->calls++;
	c->cpus |= 1U << cpu;
	if (!irqs_disabled())
		c->irqs_on_in_fn = true;
	return (int)cpu == c->fail_on ? -EIO : 0;
}

// Runs multi_cpu_stop on CPUs 0..n-1; returns each CPU's result.
std::vector<int> run_stepped(unsigned int n, const struct cpumask *active, step_check *c)
{
	struct multi_stop_data msdata = {};
	std::vector<int> results(n);
	std::vector<std::thread> threads;

	msdata.fn = stepped_fn;
	msdata.data = c;
	msdata.num_threads = n;
	msdata.active_cpus = active;
	set_state(&msdata, MULTI_STOP_PREPARE);
	for (unsigned int cpu = 0; cpu < n; cpu++)
		threads.emplace_back([&, cpu] {
			OnCpu on((int)cpu);
			results[cpu] = multi_cpu_stop(&msdata);
			EXPECT_FALSE(irqs_disabled()) << "interrupts come back on at the end";
		});
	for (auto &t : threads)
		t.join();
	// The last acknowledgement of EXIT steps once more, past it.
	EXPECT_EQ(msdata.state, MULTI_STOP_EXIT + 1);
	return results;
}

TEST(StopMachine, NullMaskRunsOnceOnTheFirstOnlineCpu)
{
	step_check c;

	auto results = run_stepped(4, nullptr, &c);
	EXPECT_EQ(c.calls.load(), 1);
	EXPECT_EQ(c.cpus.load(), 1U << 0);
	EXPECT_FALSE(c.irqs_on_in_fn.load()) << "every CPU disabled interrupts before the run";
	EXPECT_EQ(results, (std::vector<int>{ 0, 0, 0, 0 }));
}

TEST(StopMachine, ActiveCpusRunAndOneErrorIsReturned)
{
	step_check c;
	struct cpumask active = {};

	cpumask_set_cpu(1, &active);
	cpumask_set_cpu(3, &active);
	c.fail_on = 3;
	auto results = run_stepped(5, &active, &c);
	EXPECT_EQ(c.calls.load(), 2);
	EXPECT_EQ(c.cpus.load(), (1U << 1) | (1U << 3));
	EXPECT_EQ(results, (std::vector<int>{ 0, 0, 0, -EIO, 0 }));
}

/* Bit waits: the shared head chosen by the golden-ratio hash. */

TEST(WaitBit, HeadIndexes)
{
	// Index 0 is where address 0, bit 0 lands.
	struct wait_queue_head *base = bit_waitqueue(nullptr, 0);
	static const struct {
		uintptr_t addr;
		int bit;
		long index;
	} rows[] = {
		{ 0x1000, 0, (long)(((0x1000U << 5) * 0x61C88647U) >> 24) },
		{ 0x1000, 7, (long)((((0x1000U << 5) | 7) * 0x61C88647U) >> 24) },
		{ 0xc0812344, 31, (long)((((0xc0812344U << 5) | 31) * 0x61C88647U) >> 24) },
	};

	for (const auto &r : rows)
		EXPECT_EQ(bit_waitqueue((void *)r.addr, r.bit) - base, r.index) << std::hex << r.addr << " bit " << r.bit;
	EXPECT_EQ(__var_waitqueue((void *)0xc0812344) - base, (long)((0xc0812344U * 0x61C88647U) >> 24));
	// Variables hash the address itself, bits the shifted word address.
	EXPECT_NE(__var_waitqueue((void *)0x1000), bit_waitqueue((void *)0x1000, 0));
}

TEST(WaitBit, ClearBitAndPastDeadlineReturnAtOnce)
{
	unsigned long word = 0;

	// The scheduler's start-up, which the host does not run.
	wait_bit_init();
	EXPECT_EQ(wait_on_bit(&word, 3, TASK_STATE_UNINTERRUPTIBLE), 0);
	EXPECT_EQ(out_of_line_wait_on_bit_lock(&word, 3, bit_wait, TASK_STATE_UNINTERRUPTIBLE), 0);
	EXPECT_EQ(word, 1UL << 3) << "a free bit lock is taken";

	struct wait_bit_key key = { &word, 3, jiffies - 1 };
	EXPECT_EQ(bit_wait_timeout(&key, TASK_STATE_UNINTERRUPTIBLE), -EAGAIN);
}

} // namespace

static int smp_disabled_calls;
extern "C" void arch_disable_smp_support(void) { smp_disabled_calls++; }

namespace {

// "nr_cpus=" only lowers the CPU count; "maxcpus=0" is "nosmp".
TEST(SmpBootOptions, CpuCountsAndNosmp)
{
	const unsigned int ids = nr_cpu_ids, max = setup_max_cpus;
	struct Case {
		const char *line;
		unsigned int nr_cpu_ids;
		unsigned int max_cpus;
		int disabled;
	} cases[] = {
		{ "nr_cpus=0", ids, max, 0 },
		{ "nr_cpus=99", ids, max, 0 },
		{ "nr_cpus=-1", ids, max, 0 },
		{ "nr_cpus=2", 2, max, 0 },
		{ "maxcpus=3", ids, 3, 0 },
		{ "maxcpus=0", ids, 0, 1 },
		{ "nosmp", ids, 0, 1 },
	};
	for (auto &c : cases) {
		char line[64];
		snprintf(line, sizeof(line), "%s", c.line);
		smp_disabled_calls = 0;
		parse_early_options(line);
		EXPECT_EQ(nr_cpu_ids, c.nr_cpu_ids) << c.line;
		EXPECT_EQ(setup_max_cpus, c.max_cpus) << c.line;
		EXPECT_EQ(smp_disabled_calls, c.disabled) << c.line;
		nr_cpu_ids = ids;
		setup_max_cpus = max;
	}
	host_log_take();
}

} // namespace
