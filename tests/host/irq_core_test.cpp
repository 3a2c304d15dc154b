// The interrupt core against a recording chip: flow handlers, requests and
// frees, interrupt threads, line control, affinity, per-CPU lines.
#include "kernel_test.h"
#include "sched_host.h"
#include <atomic>
#include <set>
#include <thread>
#include "kernel/irq/internals.h"
#include <telvo/rcupdate.h>
#include <telvo/irqflags.h>
#include <telvo/irq_regs.h>
#include <telvo/sched.h>
#include <telvo/radix-tree.h>

namespace {

// A chip that records its calls, in order, as a space-separated string.
struct mock_chip {
	struct irq_chip chip = {};
	std::string calls;
	int set_type_ret = 0;
	int set_wake_ret = 0;
	int affinity_ret = 0;
	bool update_effective = true;
	int retrigger_ret = 0;
	unsigned int wake_calls = 0;
	struct cpumask last_affinity = {};
	bool last_force = false;
};

mock_chip *mock_of(struct irq_data *d) { return (mock_chip *)d->chip_data; }
void rec(struct irq_data *d, const char *what)
{
	auto *m = mock_of(d);
	if (!m->calls.empty())
		m->calls += ' ';
	m->calls += what;
}

void m_mask(struct irq_data *d) { rec(d, "mask"); }
void m_unmask(struct irq_data *d) { rec(d, "unmask"); }
void m_ack(struct irq_data *d) { rec(d, "ack"); }
void m_eoi(struct irq_data *d) { rec(d, "eoi"); }
int m_set_type(struct irq_data *d, unsigned int type)
{
	rec(d, "type");
	return mock_of(d)->set_type_ret;
}
int m_set_wake(struct irq_data *d, unsigned int on)
{
	mock_of(d)->wake_calls++;
	return mock_of(d)->set_wake_ret;
}
int m_retrigger(struct irq_data *d)
{
	rec(d, "retrigger");
	return mock_of(d)->retrigger_ret;
}
int m_set_affinity(struct irq_data *d, const struct cpumask *mask, bool force)
{
	auto *m = mock_of(d);
	m->last_affinity = *mask;
	m->last_force = force;
	if (m->affinity_ret >= 0 && m->update_effective)
		irq_data_update_effective_affinity(d, mask);
	return m->affinity_ret;
}

void local_fire(unsigned int irq)
{
	unsigned long flags;
	local_irq_save(flags);
	irq_enter();
	EXPECT_EQ(generic_handle_irq(irq), 0);
	irq_exit();
	local_irq_restore(flags);
}

// Handlers: count their runs; the blocking one waits for the test.
std::atomic<int> runs{ 0 };
std::atomic<bool> release{ true };
irqreturn_t counting_handler(int irq, void *dev_id)
{
	runs++;
	return IRQ_HANDLED;
}
irqreturn_t blocking_handler(int irq, void *dev_id)
{
	host_wait_until([] { return release.load(); });
	runs++;
	return IRQ_HANDLED;
}
irqreturn_t waking_handler(int irq, void *dev_id)
{
	runs++;
	return IRQ_WAKE_THREAD;
}

class IrqCore : public ::testing::Test {
protected:
	mock_chip mock;
	unsigned int irq = 0;
	struct irq_desc *desc = nullptr;

	void SetUp() override
	{
		if (!radix_tree_node_cachep)
			radix_tree_init();
		host_kthreads_enable(true);
		runs = 0;
		release = true;
		mock.chip.name = "mock";
		mock.chip.irq_mask = m_mask;
		mock.chip.irq_unmask = m_unmask;
		mock.chip.irq_ack = m_ack;
		mock.chip.irq_eoi = m_eoi;
		mock.chip.irq_set_type = m_set_type;
		mock.chip.irq_retrigger = m_retrigger;
		int r = irq_alloc_desc(NUMA_NO_NODE);
		ASSERT_GT(r, 0);
		irq = (unsigned int)r;
		desc = irq_to_desc(irq);
		irq_set_chip_and_handler(irq, &mock.chip, handle_fasteoi_irq);
		irq_set_chip_data(irq, &mock);
		irq_clear_status_flags(irq, IRQ_NOREQUEST);
		host_log_take();
	}

	void TearDown() override
	{
		release = true;
		while (desc->action)
			free_irq(irq, desc->action->dev_id);
		irq_free_desc(irq);
		rcu_barrier();
		host_kthreads_enable(false);
		host_log_take();
	}

	void set_flow(irq_flow_handler_t flow) { irq_set_handler(irq, flow); }
	std::string take_calls() { return std::exchange(mock.calls, std::string()); }
	unsigned int state() { return desc->irq_common_data.state_use_accessors; }
	int chain_length()
	{
		int n = 0;
		for (struct irqaction *a = desc->action; a; a = a->next)
			n++;
		return n;
	}
};

// Flow handler x situation: the chip calls of one interrupt and the state
// it leaves; for one-shot rows also the calls when the thread completes.
enum class Situation { enabled, lazily_disabled, no_action, in_progress, oneshot, oneshot_eoi_threaded,
		       disabled_eoi_if_handled };

struct FlowRow {
	const char *name;
	irq_flow_handler_t flow;
	Situation situation;
	const char *calls;
	bool masked;
	bool pending;
	int handler_runs;
	const char *completion_calls;
};

const FlowRow flow_rows[] = {
	{ "simple", handle_simple_irq, Situation::enabled, "", false, false, 1, nullptr },
	{ "simple", handle_simple_irq, Situation::lazily_disabled, "", false, true, 0, nullptr },
	{ "simple", handle_simple_irq, Situation::no_action, "", false, true, 0, nullptr },
	{ "simple", handle_simple_irq, Situation::in_progress, "", false, false, 0, nullptr },
	{ "level", handle_level_irq, Situation::enabled, "mask ack unmask", false, false, 1, nullptr },
	{ "level", handle_level_irq, Situation::lazily_disabled, "mask ack", true, true, 0, nullptr },
	{ "level", handle_level_irq, Situation::no_action, "mask ack", true, true, 0, nullptr },
	{ "level", handle_level_irq, Situation::in_progress, "mask ack", true, false, 0, nullptr },
	{ "level", handle_level_irq, Situation::oneshot, "mask ack", true, false, 0, "unmask" },
	{ "fasteoi", handle_fasteoi_irq, Situation::enabled, "eoi", false, false, 1, nullptr },
	{ "fasteoi", handle_fasteoi_irq, Situation::lazily_disabled, "mask eoi", true, true, 0, nullptr },
	{ "fasteoi", handle_fasteoi_irq, Situation::no_action, "mask eoi", true, true, 0, nullptr },
	{ "fasteoi", handle_fasteoi_irq, Situation::in_progress, "eoi", false, false, 0, nullptr },
	{ "fasteoi", handle_fasteoi_irq, Situation::oneshot, "mask eoi", true, false, 0, "unmask" },
	{ "fasteoi", handle_fasteoi_irq, Situation::oneshot_eoi_threaded, "mask", true, false, 0, "eoi unmask" },
	{ "fasteoi", handle_fasteoi_irq, Situation::disabled_eoi_if_handled, "mask", true, true, 0, nullptr },
	{ "fasteoi_ack", handle_fasteoi_ack_irq, Situation::enabled, "ack eoi", false, false, 1, nullptr },
	{ "fasteoi_mask", handle_fasteoi_mask_irq, Situation::enabled, "mask ack eoi", true, false, 1, nullptr },
	{ "edge", handle_edge_irq, Situation::enabled, "ack", false, false, 1, nullptr },
	{ "edge", handle_edge_irq, Situation::lazily_disabled, "mask ack", true, true, 0, nullptr },
	{ "edge", handle_edge_irq, Situation::no_action, "mask ack", true, true, 0, nullptr },
	{ "edge", handle_edge_irq, Situation::in_progress, "mask ack", true, true, 0, nullptr },
	{ "edge", handle_edge_irq, Situation::oneshot, "ack", false, false, 0, "" },
};

TEST_F(IrqCore, FlowTable)
{
	for (const FlowRow &row : flow_rows) {
		SCOPED_TRACE(std::string(row.name) + " situation " + std::to_string((int)row.situation));
		set_flow(row.flow);
		mock.chip.flags = row.situation == Situation::oneshot_eoi_threaded	  ? IRQCHIP_EOI_THREADED
				  : row.situation == Situation::disabled_eoi_if_handled ? IRQCHIP_EOI_IF_HANDLED
											: 0;
		bool oneshot = row.situation == Situation::oneshot || row.situation == Situation::oneshot_eoi_threaded;
		runs = 0;
		release = !oneshot;
		int dev;
		if (oneshot)
			ASSERT_EQ(request_irq(irq, blocking_handler, 0, "mock", &dev), 0);
		else
			ASSERT_EQ(request_irq(irq, counting_handler, IRQR_NO_THREAD, "mock", &dev), 0);
		ASSERT_EQ(state() & (IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED), 0u);
		take_calls();

		struct irqaction *saved = nullptr;
		switch (row.situation) {
		case Situation::lazily_disabled:
		case Situation::disabled_eoi_if_handled:
			disable_irq_nosync(irq);
			EXPECT_EQ(take_calls(), "") << "disable is lazy";
			break;
		case Situation::no_action:
			saved = std::exchange(desc->action, nullptr);
			break;
		case Situation::in_progress:
			irqd_add(desc, IRQD_IRQ_INPROGRESS);
			break;
		default:
			break;
		}
		local_fire(irq);
		if (row.situation == Situation::in_progress)
			irqd_del(desc, IRQD_IRQ_INPROGRESS);
		if (saved)
			desc->action = saved;

		EXPECT_EQ(take_calls(), row.calls);
		EXPECT_EQ(bool(state() & IRQD_IRQ_MASKED), row.masked);
		EXPECT_EQ(bool(desc->istate & IRQS_PENDING), row.pending);
		EXPECT_EQ(state() & IRQD_IRQ_INPROGRESS, 0u);
		if (oneshot) {
			EXPECT_EQ(runs.load(), 0);
			release = true;
			synchronize_irq(irq);
			EXPECT_EQ(runs.load(), 1);
			EXPECT_EQ(take_calls(), row.completion_calls);
			EXPECT_FALSE(state() & IRQD_IRQ_MASKED);
			EXPECT_EQ(desc->threads_oneshot, 0ul);
		} else {
			EXPECT_EQ(runs.load(), row.handler_runs);
		}
		EXPECT_EQ(free_irq(irq, &dev), "mock");
		desc->istate &= ~(IRQS_PENDING | IRQS_REPLAY);
	}
}

// A second edge while the handlers run on another CPU is not lost.
irqreturn_t reentering_edge_handler(int irq, void *dev_id)
{
	if (runs++ == 0)
		generic_handle_irq((unsigned int)irq);
	return IRQ_HANDLED;
}

TEST_F(IrqCore, EdgeDuringHandlerRunsHandlersAgain)
{
	set_flow(handle_edge_irq);
	int dev;
	ASSERT_EQ(request_irq(irq, reentering_edge_handler, IRQR_NO_THREAD, "edge", &dev), 0);
	take_calls();
	local_fire(irq);
	EXPECT_EQ(runs.load(), 2);
	EXPECT_EQ(take_calls(), "ack mask ack unmask");
	EXPECT_FALSE(state() & IRQD_IRQ_MASKED);
	EXPECT_FALSE(desc->istate & IRQS_PENDING);
}

// Lazy disable plus an edge: the enable replays it once through the chip.
TEST_F(IrqCore, LazyDisabledEdgeReplayedOnceOnEnable)
{
	set_flow(handle_edge_irq);
	mock.retrigger_ret = 1;
	int dev;
	ASSERT_EQ(request_irq(irq, counting_handler, IRQR_NO_THREAD, "edge", &dev), 0);
	disable_irq_nosync(irq);
	local_fire(irq);
	take_calls();
	enable_irq(irq);
	EXPECT_EQ(take_calls(), "unmask retrigger");
	EXPECT_TRUE(desc->istate & IRQS_REPLAY);
	EXPECT_FALSE(desc->istate & IRQS_PENDING);
	// The retriggered interrupt runs the handler and ends the replay.
	local_fire(irq);
	EXPECT_EQ(runs.load(), 1);
	EXPECT_FALSE(desc->istate & IRQS_REPLAY);
	disable_irq_nosync(irq);
	enable_irq(irq);
	EXPECT_EQ(take_calls(), "ack") << "nothing pending: no second replay";
}

TEST_F(IrqCore, LevelPendingIsNotReplayed)
{
	set_flow(handle_level_irq);
	int dev;
	ASSERT_EQ(request_irq(irq, counting_handler, IRQR_NO_THREAD | IRQ_TYPE_LEVEL_HIGH, "level", &dev), 0);
	disable_irq_nosync(irq);
	local_fire(irq);
	EXPECT_TRUE(desc->istate & IRQS_PENDING);
	take_calls();
	enable_irq(irq);
	EXPECT_EQ(take_calls(), "unmask");
	EXPECT_FALSE(desc->istate & (IRQS_PENDING | IRQS_REPLAY));
}

// A forced-threaded handler runs in "irq/%d-%s" and the line stays masked
// until it has finished.
TEST_F(IrqCore, ForcedThreadKeepsLineMaskedUntilDone)
{
	int dev;
	release = false;
	ASSERT_EQ(request_irq(irq, blocking_handler, 0, "dev", &dev), 0);
	struct irqaction *a = desc->action;
	ASSERT_NE(a->thread, nullptr);
	EXPECT_EQ(std::string(a->thread->comm), "irq/" + std::to_string(irq) + "-dev");
	EXPECT_EQ(a->thread->policy, (unsigned)SCHED_FIFO);
	EXPECT_EQ(a->thread->rt_priority, 50u);
	EXPECT_TRUE(a->flags & IRQR_ONESHOT);
	EXPECT_TRUE(desc->istate & IRQS_ONESHOT);
	EXPECT_TRUE(test_bit(IRQTF_READY, &a->thread_flags));
	EXPECT_EQ(a->handler, irq_default_primary_handler);
	take_calls();

	local_fire(irq);
	EXPECT_EQ(take_calls(), "mask eoi");
	EXPECT_EQ(atomic_read(&desc->threads_active), 1);
	EXPECT_FALSE(synchronize_hardirq(irq)) << "the thread is still active";
	release = true;
	synchronize_irq(irq);
	EXPECT_EQ(runs.load(), 1);
	EXPECT_EQ(take_calls(), "unmask");
	EXPECT_EQ(atomic_read(&desc->threads_handled), 1);
}

// Handler plus thread function: the driver's handler runs in the first
// thread and wakes the thread function in the second.
irqreturn_t thread_fn_counting(int irq, void *dev_id)
{
	runs += 10;
	return IRQ_HANDLED;
}

TEST_F(IrqCore, HandlerAndThreadFunctionGetTwoThreads)
{
	int dev;
	ASSERT_EQ(request_threaded_irq(irq, waking_handler, thread_fn_counting, 0, "two", &dev), 0);
	struct irqaction *a = desc->action;
	ASSERT_NE(a->secondary, nullptr);
	ASSERT_NE(a->secondary->thread, nullptr);
	EXPECT_EQ(std::string(a->thread->comm), "irq/" + std::to_string(irq) + "-two");
	EXPECT_EQ(std::string(a->secondary->thread->comm), "irq/" + std::to_string(irq) + "-s-two");
	local_fire(irq);
	synchronize_irq(irq);
	EXPECT_EQ(runs.load(), 11);
	EXPECT_FALSE(state() & IRQD_IRQ_MASKED);
}

// Two shared one-shot handlers: the line is unmasked after both threads.
std::atomic<bool> release_a{ true }, release_b{ true };
irqreturn_t shared_a(int irq, void *dev_id)
{
	host_wait_until([] { return release_a.load(); });
	return IRQ_HANDLED;
}
irqreturn_t shared_b(int irq, void *dev_id)
{
	host_wait_until([] { return release_b.load(); });
	return IRQ_HANDLED;
}

TEST_F(IrqCore, SharedOneshotUnmasksAfterBothThreads)
{
	int a, b;
	ASSERT_EQ(request_irq(irq, shared_a, IRQR_SHARED, "a", &a), 0);
	ASSERT_EQ(request_irq(irq, shared_b, IRQR_SHARED, "b", &b), 0);
	EXPECT_NE(desc->action->thread_mask, desc->action->next->thread_mask);
	release_a = false;
	release_b = false;
	take_calls();
	local_fire(irq);
	EXPECT_EQ(take_calls(), "mask eoi");
	release_a = true;
	host_wait_until([&] { return desc->threads_oneshot == desc->action->next->thread_mask; });
	EXPECT_EQ(take_calls(), "") << "b still owes its completion";
	release_b = true;
	synchronize_irq(irq);
	EXPECT_EQ(take_calls(), "unmask");
}

// A woken thread that has not run yet runs its handler once on free.
TEST_F(IrqCore, FreeRunsWokenThreadOnce)
{
	int dev;
	ASSERT_EQ(request_irq(irq, counting_handler, 0, "dev", &dev), 0);
	struct irqaction *a = desc->action;
	// Woken as the hard part would, with the thread kept off the CPU by
	// the stop racing it: the flag is what free must honour.
	set_bit(IRQTF_RUNTHREAD, &a->thread_flags);
	atomic_inc(&desc->threads_active);
	EXPECT_STREQ((const char *)free_irq(irq, &dev), "dev");
	EXPECT_EQ(runs.load(), 1);
	EXPECT_EQ(desc->action, nullptr);
}

// Request and free: flag combinations, result, message, chain, threads.
struct RequestRow {
	const char *what;
	irq_handler_t handler;
	irq_handler_t thread_fn;
	unsigned long flags;
	unsigned long chip_flags;
	int result;
	const char *message;
	bool thread;
	bool secondary;
};

const RequestRow request_rows[] = {
	{ "forced thread", counting_handler, nullptr, 0, 0, 0, nullptr, true, false },
	{ "hard handler", counting_handler, nullptr, IRQR_NO_THREAD, 0, 0, nullptr, false, false },
	{ "own one-shot", counting_handler, nullptr, IRQR_ONESHOT, 0, 0, nullptr, false, false },
	{ "handler and thread", waking_handler, counting_handler, 0, 0, 0, nullptr, true, true },
	{ "thread only, one-shot", nullptr, counting_handler, IRQR_ONESHOT, 0, 0, nullptr, true, false },
	{ "thread only", nullptr, counting_handler, 0, 0, -EINVAL,
	  "Threaded irq requested with handler=NULL and !ONESHOT", false, false },
	{ "thread only, safe chip", nullptr, counting_handler, 0, IRQCHIP_ONESHOT_SAFE, 0, nullptr, true, false },
	{ "nothing", nullptr, nullptr, 0, 0, -EINVAL, nullptr, false, false },
	{ "shared no-autoen", counting_handler, nullptr, IRQR_SHARED | IRQR_NO_AUTOEN, 0, -EINVAL, nullptr, false,
	  false },
	{ "cond-suspend alone", counting_handler, nullptr, IRQR_COND_SUSPEND, 0, -EINVAL, nullptr, false, false },
	{ "cond and no suspend", counting_handler, nullptr, IRQR_SHARED | IRQR_COND_SUSPEND | IRQR_NO_SUSPEND, 0,
	  -EINVAL, nullptr, false, false },
};

TEST_F(IrqCore, RequestTable)
{
	for (const RequestRow &row : request_rows) {
		SCOPED_TRACE(row.what);
		mock.chip.flags = row.chip_flags;
		int dev;
		unsigned int depth = desc->depth;
		int ret = request_threaded_irq(irq, row.handler, row.thread_fn, row.flags, "dev", &dev);
		EXPECT_EQ(ret, row.result);
		std::string log = host_log_take();
		if (row.message)
			EXPECT_NE(log.find(row.message), std::string::npos) << log;
		if (ret) {
			EXPECT_EQ(desc->action, nullptr);
			EXPECT_EQ(desc->depth, depth);
			EXPECT_FALSE(irqd_is_started(&desc->irq_data));
			continue;
		}
		ASSERT_EQ(chain_length(), 1);
		EXPECT_EQ(desc->action->thread != nullptr, row.thread);
		EXPECT_EQ(desc->action->secondary != nullptr, row.secondary);
		EXPECT_EQ(desc->depth, 0u);
		EXPECT_TRUE(irqd_is_started(&desc->irq_data));
		EXPECT_STREQ((const char *)free_irq(irq, &dev), "dev");
		EXPECT_EQ(desc->action, nullptr);
		EXPECT_EQ(desc->depth, 1u);
		EXPECT_FALSE(irqd_is_started(&desc->irq_data));
		EXPECT_FALSE(irqd_is_activated(&desc->irq_data));
	}
}

TEST_F(IrqCore, RefusedRequestsLeaveTheLineAsItWas)
{
	EXPECT_EQ(request_irq(IRQ_NOTCONNECTED, counting_handler, 0, "x", nullptr), -ENOTCONN);
	int a, b;
	// As the domain records the type when it maps the line.
	irqd_set_trigger_type(&desc->irq_data, IRQ_TYPE_EDGE_RISING);
	ASSERT_EQ(request_irq(irq, counting_handler, IRQR_SHARED | IRQ_TYPE_EDGE_RISING, "first", &a), 0);
	struct irqaction *first = desc->action;
	host_log_take();

	struct {
		const char *what;
		unsigned long flags;
		const char *message;
	} rows[] = {
		{ "not shared", IRQ_TYPE_EDGE_RISING, "Flags mismatch irq" },
		{ "other trigger", IRQR_SHARED | IRQ_TYPE_LEVEL_HIGH, "Flags mismatch irq" },
		{ "other trigger, probing", IRQR_SHARED | IRQR_PROBE_SHARED | IRQ_TYPE_LEVEL_HIGH, nullptr },
		{ "one-shot against forced", IRQR_SHARED | IRQR_NO_THREAD, "Flags mismatch irq" },
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		EXPECT_EQ(request_irq(irq, counting_handler, row.flags, "second", &b), -EBUSY);
		std::string log = host_log_take();
		if (row.message)
			EXPECT_NE(log.find(row.message), std::string::npos) << log;
		else
			EXPECT_EQ(log.find("genirq"), std::string::npos) << log;
		EXPECT_EQ(desc->action, first);
		EXPECT_EQ(first->next, nullptr);
		EXPECT_EQ(desc->depth, 0u);
		EXPECT_EQ(desc->nr_actions, 1u);
	}
	// Without a trigger type the second one inherits the line's.
	EXPECT_EQ(request_irq(irq, counting_handler, IRQR_SHARED, "second", &b), 0);
	EXPECT_EQ(chain_length(), 2);
	EXPECT_EQ(free_irq(irq, &b), "second");

	// Freeing what is not there warns and changes nothing.
	int c;
	EXPECT_EQ(free_irq(irq, &c), nullptr);
	EXPECT_NE(host_log_take().find("Trying to free already-free IRQ"), std::string::npos);
	EXPECT_EQ(chain_length(), 1);
}

// Freeing sleeps, so from hard-interrupt context nothing is freed.
TEST_F(IrqCore, FreeFromHardIrqContextFreesNothing)
{
	int dev;
	ASSERT_EQ(request_irq(irq, counting_handler, IRQR_NO_THREAD, "dev", &dev), 0);
	struct irqaction *a = desc->action;
	irq_enter();
	const void *name = free_irq(irq, &dev);
	irq_exit();
	EXPECT_EQ(name, nullptr);
	EXPECT_NE(host_log_take().find("Trying to free IRQ"), std::string::npos);
	EXPECT_EQ(desc->action, a);
	EXPECT_EQ(desc->depth, 0u);
	local_fire(irq);
	EXPECT_EQ(runs.load(), 1) << "the line still works";
}

TEST_F(IrqCore, DepthAndWakeCounters)
{
	int dev;
	ASSERT_EQ(request_irq(irq, counting_handler, IRQR_NO_THREAD, "dev", &dev), 0);
	disable_irq(irq);
	disable_irq(irq);
	enable_irq(irq);
	EXPECT_EQ(desc->depth, 1u);
	EXPECT_TRUE(irqd_irq_disabled(&desc->irq_data));
	enable_irq(irq);
	EXPECT_EQ(desc->depth, 0u);
	EXPECT_FALSE(irqd_irq_disabled(&desc->irq_data));
	host_log_take();
	enable_irq(irq);
	EXPECT_EQ(desc->depth, 0u);
	EXPECT_NE(host_log_take().find("Unbalanced enable for IRQ"), std::string::npos);

	// Disabled by suspend: only resume brings it back.
	disable_irq_nosync(irq);
	desc->istate |= IRQS_SUSPENDED;
	enable_irq(irq);
	EXPECT_EQ(desc->depth, 1u);
	EXPECT_NE(host_log_take().find("Unbalanced enable for IRQ"), std::string::npos);
	desc->istate &= ~IRQS_SUSPENDED;
	enable_irq(irq);

	// Wake-up: only the 0 <-> 1 transitions reach the chip.
	EXPECT_EQ(irq_set_irq_wake(irq, 1), -ENXIO);
	EXPECT_EQ(desc->wake_depth, 0u);
	mock.chip.irq_set_wake = m_set_wake;
	EXPECT_EQ(irq_set_irq_wake(irq, 1), 0);
	EXPECT_EQ(irq_set_irq_wake(irq, 1), 0);
	EXPECT_EQ(irq_set_irq_wake(irq, 0), 0);
	EXPECT_TRUE(state() & IRQD_WAKEUP_STATE);
	EXPECT_EQ(irq_set_irq_wake(irq, 0), 0);
	EXPECT_FALSE(state() & IRQD_WAKEUP_STATE);
	EXPECT_EQ(mock.wake_calls, 2u);
	mock.set_wake_ret = -EIO;
	EXPECT_EQ(irq_set_irq_wake(irq, 1), -EIO);
	EXPECT_EQ(desc->wake_depth, 0u);
	mock.chip.flags = IRQCHIP_SKIP_SET_WAKE;
	EXPECT_EQ(irq_set_irq_wake(irq, 1), 0);
	EXPECT_EQ(mock.wake_calls, 3u);
	EXPECT_EQ(irq_set_irq_wake(irq, 0), 0);
	EXPECT_EQ(irq_set_irq_wake(irq, 0), 0);
	EXPECT_NE(host_log_take().find("Unbalanced IRQ"), std::string::npos);
}

TEST_F(IrqCore, SetAffinityChipResults)
{
	struct cpumask saved_online = __cpu_online_mask;
	unsigned int saved_ids = nr_cpu_ids;
	nr_cpu_ids = 4;
	cpumask_clear(&__cpu_online_mask);
	cpumask_set_cpu(0, &__cpu_online_mask);
	cpumask_set_cpu(1, &__cpu_online_mask);
	mock.chip.irq_set_affinity = m_set_affinity;
	struct irq_data *d = &desc->irq_data;

	struct cpumask cpus12 = {}, cpus23 = {}, only1 = {};
	cpumask_set_cpu(1, &cpus12);
	cpumask_set_cpu(2, &cpus12);
	cpumask_set_cpu(2, &cpus23);
	cpumask_set_cpu(3, &cpus23);
	cpumask_set_cpu(1, &only1);

	struct {
		int chip_ret;
		int result;
		bool stored;
	} rows[] = { { IRQ_SET_MASK_OK, 0, true },
		     { IRQ_SET_MASK_OK_NOCOPY, 0, false },
		     { IRQ_SET_MASK_OK_DONE, 0, true },
		     { -EIO, -EIO, false } };
	for (const auto &row : rows) {
		SCOPED_TRACE(row.chip_ret);
		cpumask_clear(&desc->irq_common_data.affinity);
		mock.affinity_ret = row.chip_ret;
		EXPECT_EQ(irq_do_set_affinity(d, &cpus12, false), row.result);
		EXPECT_TRUE(cpumask_equal(&mock.last_affinity, &only1)) << "offline CPU 2 filtered out";
		EXPECT_FALSE(mock.last_force);
		EXPECT_EQ(cpumask_equal(&desc->irq_common_data.affinity, &cpus12), row.stored);
	}
	// Only offline CPUs: refused unless forced, which passes the mask as is.
	mock.affinity_ret = 0;
	EXPECT_EQ(irq_do_set_affinity(d, &cpus23, false), -EINVAL);
	EXPECT_EQ(irq_do_set_affinity(d, &cpus23, true), 0);
	EXPECT_TRUE(cpumask_equal(&mock.last_affinity, &cpus23));
	EXPECT_TRUE(mock.last_force);

	// A chip that leaves the effective mask empty is reported.
	cpumask_clear(&desc->irq_common_data.effective_affinity);
	mock.update_effective = false;
	host_log_take();
	EXPECT_EQ(irq_do_set_affinity(d, &cpus12, false), 0);
	EXPECT_NE(host_log_take().find("did not update eff. affinity mask"), std::string::npos);

	__cpu_online_mask = saved_online;
	nr_cpu_ids = saved_ids;
}

// A chosen affinity survives a restart while one of its CPUs is online;
// with none online the start-up falls back to the default.
TEST_F(IrqCore, AffinityAcrossRestart)
{
	struct cpumask saved_online = __cpu_online_mask, saved_default = irq_default_affinity;
	unsigned int saved_ids = nr_cpu_ids;
	nr_cpu_ids = 4;
	cpumask_clear(&__cpu_online_mask);
	for (unsigned int cpu = 0; cpu < 4; cpu++)
		cpumask_set_cpu(cpu, &__cpu_online_mask);
	cpumask_setall(&irq_default_affinity);
	mock.chip.irq_set_affinity = m_set_affinity;
	struct cpumask cpus23 = {}, cpus01 = {};
	cpumask_set_cpu(2, &cpus23);
	cpumask_set_cpu(3, &cpus23);
	cpumask_set_cpu(0, &cpus01);
	cpumask_set_cpu(1, &cpus01);

	int dev;
	ASSERT_EQ(request_irq(irq, counting_handler, IRQR_NO_THREAD, "dev", &dev), 0);
	struct irq_affinity_desc managed = {};
	managed.mask = cpus01;
	EXPECT_EQ(irq_update_affinity_desc(irq, &managed), -EBUSY) << "started";
	EXPECT_EQ(irq_set_affinity(irq, &cpus23), 0);
	EXPECT_TRUE(state() & IRQD_AFFINITY_SET);
	EXPECT_EQ(free_irq(irq, &dev), "dev");

	cpumask_clear_cpu(3, &__cpu_online_mask);
	ASSERT_EQ(request_irq(irq, counting_handler, IRQR_NO_THREAD, "dev", &dev), 0);
	EXPECT_TRUE(cpumask_test_cpu(2, &mock.last_affinity));
	EXPECT_FALSE(cpumask_test_cpu(0, &mock.last_affinity));
	EXPECT_TRUE(state() & IRQD_AFFINITY_SET);
	EXPECT_EQ(free_irq(irq, &dev), "dev");

	cpumask_clear_cpu(2, &__cpu_online_mask);
	ASSERT_EQ(request_irq(irq, counting_handler, IRQR_NO_THREAD, "dev", &dev), 0);
	EXPECT_TRUE(cpumask_equal(&mock.last_affinity, &cpus01)) << "the default, on the online CPUs";
	EXPECT_FALSE(state() & IRQD_AFFINITY_SET);
	EXPECT_EQ(free_irq(irq, &dev), "dev");

	__cpu_online_mask = saved_online;
	irq_default_affinity = saved_default;
	nr_cpu_ids = saved_ids;
}

TEST_F(IrqCore, EnforcedIrqContextAndRootHandler)
{
	irqd_add(desc, IRQD_HANDLE_ENFORCE_IRQCTX);
	EXPECT_EQ(generic_handle_irq(irq), -EPERM);
	EXPECT_EQ(generic_handle_irq(IRQ_BITMAP_BITS + 1), -EINVAL);
	irqd_del(desc, IRQD_HANDLE_ENFORCE_IRQCTX);

	auto *saved = handle_arch_irq;
	handle_arch_irq = nullptr;
	static unsigned int root_irq;
	static struct pt_regs *seen;
	auto root = [](struct pt_regs *regs) {
		seen = get_irq_regs();
		generic_handle_irq(root_irq);
	};
	auto other = [](struct pt_regs *regs) {};
	root_irq = irq;
	EXPECT_EQ(set_handle_irq(root), 0);
	EXPECT_EQ(set_handle_irq(other), -EBUSY);
	EXPECT_EQ(handle_arch_irq, (void (*)(struct pt_regs *))root);

	int dev;
	ASSERT_EQ(request_irq(irq, counting_handler, IRQR_NO_THREAD, "dev", &dev), 0);
	alignas(8) char frame[128] = {};
	unsigned long flags;
	local_irq_save(flags);
	generic_handle_arch_irq((struct pt_regs *)frame);
	local_irq_restore(flags);
	EXPECT_EQ(runs.load(), 1);
	EXPECT_EQ(seen, (struct pt_regs *)frame);
	EXPECT_EQ(get_irq_regs(), nullptr);
	EXPECT_EQ(kstat_irqs_usr(irq), 1u);
	handle_arch_irq = saved;
}

TEST_F(IrqCore, PercpuLines)
{
	irq_set_handler(irq, handle_percpu_devid_irq);
	int dev;
	ASSERT_EQ(irq_set_percpu_devid(irq), 0);
	EXPECT_EQ(irq_set_percpu_devid(irq), -EINVAL);
	EXPECT_EQ(desc->status_use_accessors & 0x31600u, 0x31600u);
	host_log_take();
	EXPECT_EQ(request_irq(irq, counting_handler, 0, "x", &dev), -EINVAL);
	EXPECT_EQ(__request_percpu_irq(irq, counting_handler, IRQR_TIMER_BIT, "t", &dev), -EINVAL);
	EXPECT_EQ(__request_percpu_irq(irq, counting_handler, 0, "t", nullptr), -EINVAL);
	ASSERT_EQ(__request_percpu_irq(irq, counting_handler, IRQR_TIMER, "t", &dev), 0);
	EXPECT_EQ(desc->depth, 1u) << "requested disabled";
	EXPECT_EQ(desc->action->thread, nullptr);
	take_calls();

	enable_percpu_irq(irq, 0);
	EXPECT_TRUE(irq_percpu_is_enabled(irq));
	EXPECT_EQ(take_calls(), "unmask");
	local_fire(irq);
	EXPECT_EQ(runs.load(), 1);
	EXPECT_EQ(take_calls(), "ack eoi");

	// Still enabled on another CPU: refused, handler kept.
	cpumask_set_cpu(1, desc->percpu_enabled);
	disable_percpu_irq(irq);
	host_log_take();
	free_percpu_irq(irq, &dev);
	EXPECT_NE(host_log_take().find("percpu IRQ " + std::to_string(irq) + " still enabled on CPU1!"),
		  std::string::npos);
	ASSERT_NE(desc->action, nullptr);
	cpumask_clear_cpu(1, desc->percpu_enabled);
	free_percpu_irq(irq, &dev);
	EXPECT_EQ(desc->action, nullptr);

	// Firing without an action disables the line on this CPU, once logged.
	enable_percpu_irq(irq, 0);
	take_calls();
	local_fire(irq);
	EXPECT_FALSE(irq_percpu_is_enabled(irq));
	EXPECT_EQ(take_calls(), "ack mask eoi");
}

// A line without flow handler: reported at most 5 times per 1250 jiffies,
// every one counted.
TEST_F(IrqCore, BadIrqRateLimitedAndCounted)
{
	irq_set_handler(irq, nullptr);
	EXPECT_EQ(desc->handle_irq, handle_bad_irq);
	int before = atomic_read(&irq_err_count);
	host_log_take();
	for (int i = 0; i < 7; i++)
		local_fire(irq);
	EXPECT_EQ(atomic_read(&irq_err_count), before + 7);
	EXPECT_EQ(kstat_irqs_usr(irq), 7u);
	std::string log = host_log_take();
	size_t reports = 0, traps = 0;
	for (size_t at = 0; (at = log.find("->handle_irq()", at)) != std::string::npos; at++)
		reports++;
	for (size_t at = 0; (at = log.find("unexpected IRQ trap at vector", at)) != std::string::npos; at++)
		traps++;
	EXPECT_LE(reports, 5u);
	EXPECT_GE(reports, 1u);
	EXPECT_EQ(traps, 7u);
}

int nmi_setup_ret;
int m_nmi_setup(struct irq_data *d)
{
	rec(d, "nmi_setup");
	return nmi_setup_ret;
}
void m_nmi_teardown(struct irq_data *d) { rec(d, "nmi_teardown"); }

TEST_F(IrqCore, NmiRequests)
{
	int dev;
	EXPECT_EQ(request_nmi(irq, counting_handler, IRQR_PERCPU | IRQR_NO_AUTOEN, "nmi", &dev), -EINVAL)
		<< "chip without NMI support";
	mock.chip.flags = IRQCHIP_SUPPORTS_NMI;
	mock.chip.irq_nmi_setup = m_nmi_setup;
	mock.chip.irq_nmi_teardown = m_nmi_teardown;
	EXPECT_EQ(request_nmi(irq, counting_handler, IRQR_PERCPU, "nmi", &dev), -EINVAL) << "would be enabled";
	EXPECT_EQ(request_nmi(irq, counting_handler, IRQR_NO_AUTOEN, "nmi", &dev), -EINVAL);
	EXPECT_EQ(request_nmi(irq, counting_handler, IRQR_PERCPU | IRQR_NO_AUTOEN | IRQR_SHARED, "nmi", &dev),
		  -EINVAL);
	struct irq_data parent = {};
	desc->irq_data.parent_data = &parent;
	EXPECT_EQ(request_nmi(irq, counting_handler, IRQR_PERCPU | IRQR_NO_AUTOEN, "nmi", &dev), -EINVAL)
		<< "a child domain's line";
	desc->irq_data.parent_data = nullptr;

	// The chip refuses: the whole request is undone.
	nmi_setup_ret = -EIO;
	EXPECT_EQ(request_nmi(irq, counting_handler, IRQR_PERCPU | IRQR_NO_AUTOEN, "nmi", &dev), -EINVAL);
	EXPECT_EQ(desc->action, nullptr);
	EXPECT_FALSE(desc->istate & IRQS_NMI);
	EXPECT_EQ(desc->nr_actions, 0u);

	nmi_setup_ret = 0;
	take_calls();
	ASSERT_EQ(request_nmi(irq, counting_handler, IRQR_PERCPU | IRQR_NO_AUTOEN, "nmi", &dev), 0);
	EXPECT_EQ(take_calls(), "nmi_setup");
	EXPECT_TRUE(desc->istate & IRQS_NMI);
	EXPECT_EQ(desc->depth, 1u);
	EXPECT_EQ(desc->action->thread, nullptr);
	int other;
	EXPECT_EQ(request_nmi(irq, counting_handler, IRQR_PERCPU | IRQR_NO_AUTOEN, "nmi2", &other), -EINVAL);
	EXPECT_EQ(irq_set_irq_wake(irq, 1), -EINVAL);
	enable_nmi(irq);
	EXPECT_EQ(desc->depth, 0u);
	take_calls();
	// Freed while enabled: disabled first, then torn down and shut down.
	EXPECT_STREQ((const char *)free_nmi(irq, &dev), "nmi");
	EXPECT_EQ(take_calls(), "nmi_teardown mask");
	EXPECT_EQ(desc->action, nullptr);
	EXPECT_FALSE(desc->istate & IRQS_NMI);
	EXPECT_EQ(desc->depth, 1u);
}

// Allocation against a set of the numbers taken, in a range nobody else
// uses; refused allocations change nothing.
// /sys/kernel/irq/N: the seven files in order, read through the directory's
// own attribute operations.
TEST_F(IrqCore, SysfsFiles)
{
	struct kobject *kernel = kobject_create_and_add("kernel", nullptr);
	ASSERT_NE(kernel, nullptr);
	ASSERT_EQ(irq_sysfs_init_under(kernel), 0);
	EXPECT_TRUE(desc->istate & IRQS_SYSFS);
	EXPECT_EQ(std::string(kobject_name(&desc->kobj)), std::to_string(irq));
	// Lines allocated from now on get theirs at once.
	int other = irq_alloc_desc(NUMA_NO_NODE);
	ASSERT_GT(other, 0);
	EXPECT_TRUE(irq_to_desc((unsigned int)other)->istate & IRQS_SYSFS);
	irq_free_desc((unsigned int)other);

	auto read_all = [&] {
		std::vector<std::string> out;
		const struct kobj_type *kt = get_ktype(&desc->kobj);
		for (struct attribute **a = kt->default_groups[0]->attrs; *a; a++) {
			std::vector<char> buf(4097, 0);
			EXPECT_EQ((*a)->mode, 0444);
			ssize_t n = kt->sysfs_ops->show(&desc->kobj, *a, buf.data());
			EXPECT_GE(n, 0);
			out.push_back(std::string((*a)->name) + "=" + std::string(buf.data(), (size_t)n));
		}
		return out;
	};
	std::string zeros;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		zeros += zeros.empty() ? "0" : ",0";
	std::vector<std::string> want = { "per_cpu_count=" + zeros + "\n", "chip_name=mock\n", "hwirq=", "type=edge\n",
					  "wakeup=disabled\n", "name=", "actions=" };
	EXPECT_EQ(read_all(), want);

	*per_cpu_ptr(desc->kstat_irqs, 0) = 3;
	int a, b;
	ASSERT_EQ(request_irq(irq, counting_handler, IRQR_SHARED | IRQR_NO_THREAD, "first", &a), 0);
	ASSERT_EQ(request_irq(irq, counting_handler, IRQR_SHARED | IRQR_NO_THREAD, "second", &b), 0);
	// Only read here: the file shows a number when a domain is set.
	static int fake_domain;
	desc->irq_data.domain = (struct irq_domain *)&fake_domain;
	desc->irq_data.hwirq = 42;
	irqd_set(&desc->irq_data, IRQD_LEVEL | IRQD_WAKEUP_STATE);
	desc->name = "fasteoi";
	std::vector<std::string> got = read_all();
	EXPECT_EQ(got[0].substr(0, 15), "per_cpu_count=3");
	want = { got[0], "chip_name=mock\n", "hwirq=42\n", "type=level\n", "wakeup=enabled\n", "name=fasteoi\n",
		 "actions=first,second\n" };
	EXPECT_EQ(got, want);
	desc->irq_data.domain = nullptr;
	irqd_clear(&desc->irq_data, IRQD_LEVEL | IRQD_WAKEUP_STATE);

	// Back to no /sys/kernel/irq for the other tests.
	irq_lock_sparse();
	kobject_del(&desc->kobj);
	desc->istate &= ~IRQS_SYSFS;
	kobject_put(irq_kobj_base);
	irq_kobj_base = nullptr;
	irq_unlock_sparse();
	kobject_put(kernel);
}

TEST(IrqDescs, AllocationAgainstOracle)
{
	if (!radix_tree_node_cachep)
		radix_tree_init();
	const unsigned int base = 6000;
	std::set<unsigned int> taken;
	for (unsigned int i = base; i < IRQ_BITMAP_BITS; i++)
		ASSERT_EQ(irq_to_desc(i), nullptr);
	auto first_free_run = [&](unsigned int from, unsigned int cnt) {
		for (unsigned int s = from;; s++) {
			bool ok = true;
			for (unsigned int i = s; i < s + cnt; i++)
				if (taken.count(i)) {
					ok = false;
					break;
				}
			if (ok)
				return s;
		}
	};
	struct {
		int irq;
		unsigned int from, cnt;
		bool free;
	} ops[] = {
		{ -1, base, 3, false }, { -1, base, 1, false }, { (int)base + 1, base + 1, 1, false },
		{ -1, base + 2, 4, false }, { -1, 0, 2, true },	    { -1, base, 2, false },
		{ (int)base + 10, base + 10, 2, false }, { -1, base + 9, 2, false }, { (int)base + 9, base + 10, 1, false },
		{ -1, base, 0, false },
	};
	for (const auto &op : ops) {
		if (op.free) {
			irq_free_descs(base + 1, op.cnt);
			for (unsigned int i = 0; i < op.cnt; i++)
				taken.erase(base + 1 + i);
			continue;
		}
		int want;
		unsigned int start = first_free_run(op.from, op.cnt);
		if (!op.cnt || (op.irq >= 0 && op.from > (unsigned int)op.irq))
			want = -EINVAL;
		else if (op.irq >= 0 && first_free_run((unsigned int)op.irq, op.cnt) != (unsigned int)op.irq)
			want = -EEXIST;
		else
			want = (int)start;
		int got = __irq_alloc_descs(op.irq, op.from, op.cnt, NUMA_NO_NODE, nullptr, nullptr);
		ASSERT_EQ(got, want) << "irq " << op.irq << " from " << op.from << " cnt " << op.cnt;
		if (got >= 0)
			for (unsigned int i = 0; i < op.cnt; i++)
				taken.insert((unsigned int)got + i);
		for (unsigned int i = base; i < base + 20; i++)
			EXPECT_EQ(irq_to_desc(i) != nullptr, taken.count(i) == 1) << i;
	}
	for (unsigned int i : taken)
		EXPECT_EQ(irq_get_next_irq(i), i);

	// Beyond the map: -ENOMEM, nr_irqs as it was.
	unsigned int nr = nr_irqs;
	EXPECT_EQ(__irq_alloc_descs(-1, IRQ_BITMAP_BITS - 4, 8, NUMA_NO_NODE, nullptr, nullptr), -ENOMEM);
	EXPECT_EQ(nr_irqs, nr);

	// An empty affinity mask among three: nothing allocated.
	struct irq_affinity_desc aff[3] = {};
	cpumask_set_cpu(0, &aff[0].mask);
	cpumask_set_cpu(0, &aff[2].mask);
	unsigned int next = first_free_run(base, 3);
	EXPECT_EQ(__irq_alloc_descs(-1, base, 3, NUMA_NO_NODE, nullptr, aff), -EINVAL);
	EXPECT_EQ(irq_to_desc(next), nullptr);

	// Memory running out half-way: the descriptors made so far go again.
	host_alloc_fail(3, 1);
	EXPECT_EQ(__irq_alloc_descs(-1, base, 3, NUMA_NO_NODE, nullptr, nullptr), -ENOMEM);
	host_alloc_fail(-1, 0);
	for (unsigned int i = next; i < next + 3; i++)
		EXPECT_EQ(irq_to_desc(i), nullptr);
	cpumask_set_cpu(1, &aff[1].mask);
	aff[1].is_managed = 1;
	ASSERT_EQ(__irq_alloc_descs(-1, base, 3, NUMA_NO_NODE, nullptr, aff), (int)next);
	struct irq_desc *m = irq_to_desc(next + 1);
	EXPECT_EQ(m->irq_common_data.state_use_accessors & 0xa01000u, 0xa01000u);
	EXPECT_TRUE(cpumask_test_cpu(1, &m->irq_common_data.affinity));
	EXPECT_EQ(m->status_use_accessors, (unsigned)(IRQ_NOPROBE | IRQ_NOREQUEST));
	EXPECT_EQ(m->depth, 1u);
	EXPECT_EQ(m->handle_irq, handle_bad_irq);
	EXPECT_EQ(m->irq_data.chip, &no_irq_chip);
	for (unsigned int i = next; i < next + 3; i++)
		taken.insert(i);

	for (unsigned int i : taken)
		irq_free_desc(i);
	rcu_barrier();
	for (unsigned int i = base; i < base + 20; i++)
		EXPECT_EQ(irq_to_desc(i), nullptr);
}

} // namespace
