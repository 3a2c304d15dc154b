// The interrupt core with real hard-interrupt entries: QEMU's GIC delivers
// a software-generated interrupt, a test root handler takes it and runs
// the flow handler of a test line whose chip records what the core asks.
#include "ktest.h"
#include "ktest_gic.h"
#include <telvo/interrupt.h>
#include <telvo/irq_regs.h>
#include <telvo/irqflags.h>
#include <telvo/preempt.h>
#include <telvo/string.h>
#include <telvo/errno.h>
#include <telvo/sched.h>
#include <telvo/sprintf.h>
#include <telvo/delay.h>
#include <telvo/tick.h>

namespace {
using namespace ktgic;

#define IRQ_TEST_SGI 6

struct {
	struct gic gic;
	unsigned int irq;	// the line the SGI stands for
	volatile int entries;	// root handler runs
	char calls[64];		// the test chip's calls
	int runs;		// handler runs
	bool handler_in_hardirq;
	bool handler_saw_regs;
	void *cookie;
	const void *freed;	// free_irq from the handler
	bool free_in_handler;
	u32 saved_dist_ctlr, saved_cpu_ctlr, saved_pmr, saved_private;
	void (*saved_root)(struct pt_regs *);
} t;

void rec(const char *what)
{
	if (t.calls[0])
		strlcat(t.calls, " ", sizeof(t.calls));
	strlcat(t.calls, what, sizeof(t.calls));
}

void tc_mask(struct irq_data *d) { rec("mask"); }
void tc_unmask(struct irq_data *d) { rec("unmask"); }
void tc_ack(struct irq_data *d) { rec("ack"); }
void tc_eoi(struct irq_data *d) { rec("eoi"); }
// Re-raises the SGI: the GIC delivers it again.
int tc_retrigger(struct irq_data *d)
{
	rec("retrigger");
	writel((2u << 24) | IRQ_TEST_SGI, t.gic.dist + GICD_SGIR);
	return 1;
}

struct irq_chip test_chip = {
	.name = "ktest",
	.irq_ack = tc_ack,
	.irq_mask = tc_mask,
	.irq_unmask = tc_unmask,
	.irq_eoi = tc_eoi,
	.irq_retrigger = tc_retrigger,
};

void test_root(struct pt_regs *regs)
{
	u32 iar = readl(t.gic.cpu + GICC_IAR);
	if ((iar & 0x3ff) == IRQ_TEST_SGI)
		generic_handle_irq(t.irq);
	writel(iar, t.gic.cpu + GICC_EOIR);
	t.entries++;
}

irqreturn_t test_handler(int irq, void *dev_id)
{
	t.runs++;
	t.handler_in_hardirq = in_hardirq();
	t.handler_saw_regs = get_irq_regs() != nullptr;
	t.cookie = dev_id;
	if (t.free_in_handler)
		t.freed = free_irq((unsigned int)irq, dev_id);
	return IRQ_HANDLED;
}

// Raises the SGI and lets it in; false when it never came.
bool sgi_round_trip()
{
	unsigned long flags;
	int before = t.entries;

	local_irq_save(flags);
	writel((2u << 24) | IRQ_TEST_SGI, t.gic.dist + GICD_SGIR);
	local_irq_enable();
	for (int i = 0; i < 10000000 && t.entries == before; i++)
		cpu_relax();
	local_irq_restore(flags);
	return t.entries != before;
}

// A line with the test chip, and the SGI routed to it.
bool setup(irq_flow_handler_t flow)
{
	memset(t.calls, 0, sizeof(t.calls));
	t.runs = 0;
	t.cookie = nullptr;
	t.free_in_handler = false;
	if (!find_gic(&t.gic))
		return false;
	int irq = irq_alloc_desc(NUMA_NO_NODE);
	if (irq <= 0)
		return false;
	t.irq = (unsigned int)irq;
	irq_set_chip_and_handler(t.irq, &test_chip, flow);
	irq_clear_status_flags(t.irq, IRQ_NOREQUEST);

	struct gic *g = &t.gic;
	t.saved_dist_ctlr = readl(g->dist + GICD_CTLR);
	t.saved_cpu_ctlr = readl(g->cpu + GICC_CTLR);
	t.saved_pmr = readl(g->cpu + GICC_PMR);
	t.saved_root = handle_arch_irq;
	t.saved_private = quiesce_private(g, 1u << IRQ_TEST_SGI);
	u8 *prio = g->dist + GICD_IPRIORITYR + (IRQ_TEST_SGI & ~3);
	unsigned int shift = (IRQ_TEST_SGI & 3) * 8;
	writel(1, g->dist + GICD_CTLR);
	writel((readl(prio) & ~(0xffu << shift)) | (0xa0u << shift), prio);
	writel(1u << IRQ_TEST_SGI, g->dist + GICD_ISENABLER);
	writel(0xf0, g->cpu + GICC_PMR);
	writel(1, g->cpu + GICC_CTLR);
	handle_arch_irq = test_root;
	return true;
}

void teardown()
{
	struct gic *g = &t.gic;
	writel(t.saved_cpu_ctlr, g->cpu + GICC_CTLR);
	writel(t.saved_pmr, g->cpu + GICC_PMR);
	writel(t.saved_dist_ctlr, g->dist + GICD_CTLR);
	restore_private(g, t.saved_private);
	handle_arch_irq = t.saved_root;
	irq_free_desc(t.irq);
}

void take_calls(char *out, size_t n)
{
	(void)strscpy(out, t.calls, n);
	t.calls[0] = 0;
}
// A thread function that notes whether the line was still masked while it
// ran.
struct thread_note {
	volatile int runs;
	volatile bool saw_masked;
};
thread_note note_a, note_b;

irqreturn_t noting_thread(int irq, void *dev_id)
{
	auto *n = (thread_note *)dev_id;
	n->saw_masked = irqd_irq_masked(irq_get_irq_data((unsigned int)irq));
	n->runs++;
	return IRQ_HANDLED;
}

// The test root handler takes every interrupt and the private ones are
// masked: the tick stops until both are given back, so a case that sleeps
// gives them back once its interrupt was taken.
void resume_ticks()
{
	restore_private(&t.gic, t.saved_private);
	handle_arch_irq = t.saved_root;
}

// Sleeps until the test lets it go, then marks itself done.
volatile bool release_thread;
irqreturn_t sleeping_thread(int irq, void *dev_id)
{
	auto *n = (thread_note *)dev_id;
	n->runs++;
	while (!release_thread)
		msleep(1);
	n->saw_masked = true;
	return IRQ_HANDLED;
}

bool wait_runs(thread_note *n, int want)
{
	for (int i = 0; i < 2000 && n->runs < want; i++)
		msleep(1);
	return n->runs >= want;
}
} // namespace

KTEST(irq, hard_entry_runs_flow_and_handler)
{
	KASSERT_TRUE(setup(handle_fasteoi_irq));
	int dev;
	KASSERT_EQ(request_irq(t.irq, test_handler, IRQR_NO_THREAD, "ktest", &dev), 0);
	t.calls[0] = 0;
	KEXPECT_TRUE(sgi_round_trip());
	KEXPECT_EQ(t.runs, 1);
	KEXPECT_TRUE(t.handler_in_hardirq);
	KEXPECT_TRUE(t.handler_saw_regs);
	KEXPECT_TRUE(t.cookie == &dev);
	KEXPECT_STREQ(t.calls, "eoi");
	KEXPECT_EQ(kstat_irqs_usr(t.irq), 1u);
	KEXPECT_TRUE(get_irq_regs() == nullptr);

	// Freeing from the handler would sleep: refused, the handler stays.
	t.free_in_handler = true;
	t.freed = &t;
	KEXPECT_TRUE(sgi_round_trip());
	KEXPECT_TRUE(t.freed == nullptr);
	KEXPECT_TRUE(irq_has_action(t.irq));
	t.free_in_handler = false;
	KEXPECT_TRUE(sgi_round_trip());
	KEXPECT_EQ(t.runs, 3);
	KEXPECT_STREQ((const char *)free_irq(t.irq, &dev), "ktest");
	teardown();
}

// The driver's handler runs in "irq/%d-%s" at FIFO 50, the line masked
// until it is done.
KTEST(irq, forced_thread_runs_the_handler_in_its_thread)
{
	KASSERT_TRUE(setup(handle_fasteoi_irq));
	int dev;
	KASSERT_EQ(request_irq(t.irq, test_handler, 0, "ktest", &dev), 0);
	struct irq_desc *desc = irq_to_desc(t.irq);
	struct task_struct *thread = desc->action->thread;
	KASSERT_TRUE(thread != nullptr);
	char name[TASK_COMM_LEN];
	snprintf(name, sizeof(name), "irq/%u-ktest", t.irq);
	KEXPECT_STREQ(thread->comm, name);
	KEXPECT_TRUE(desc->action->handler == irq_default_primary_handler);
	KEXPECT_TRUE(desc->action->thread_fn == test_handler);
	KEXPECT_EQ(thread->policy, (unsigned int)SCHED_FIFO);
	KEXPECT_EQ(thread->rt_priority, 50U);
	t.calls[0] = 0;
	KEXPECT_TRUE(sgi_round_trip());
	// The thread is above this task: it ran before the return here.
	for (int i = 0; i < 4 && t.runs == 0; i++)
		schedule();
	KEXPECT_EQ(t.runs, 1);
	KEXPECT_FALSE(t.handler_in_hardirq);
	// One-shot: masked until the thread finished.
	KEXPECT_STREQ(t.calls, "mask eoi unmask");
	// A line that is not shared refuses a second action.
	int other;
	KEXPECT_EQ(request_threaded_irq(t.irq, nullptr, test_handler, IRQR_ONESHOT | IRQR_SHARED, "t", &other),
		   -EBUSY);
	KEXPECT_TRUE(desc->action->next == nullptr);
	KEXPECT_STREQ((const char *)free_irq(t.irq, &dev), "ktest");
	teardown();
}

// An edge on a lazily disabled line is masked and marked pending; the
// enable replays it once, through the chip's retrigger.
KTEST(irq, lazy_disabled_edge_replayed_once)
{
	KASSERT_TRUE(setup(handle_edge_irq));
	int dev;
	KASSERT_EQ(request_irq(t.irq, test_handler, IRQR_NO_THREAD, "ktest", &dev), 0);
	disable_irq_nosync(t.irq);
	t.calls[0] = 0;
	KEXPECT_TRUE(sgi_round_trip());
	KEXPECT_EQ(t.runs, 0);
	char calls[64];
	take_calls(calls, sizeof(calls));
	KEXPECT_STREQ(calls, "mask ack");

	int before = t.entries;
	unsigned long flags;
	local_irq_save(flags);
	enable_irq(t.irq);
	local_irq_enable();
	for (int i = 0; i < 10000000 && t.entries == before; i++)
		cpu_relax();
	local_irq_restore(flags);
	KEXPECT_EQ(t.runs, 1);
	KEXPECT_STREQ(t.calls, "unmask retrigger ack");
	// Nothing pending any more: a second enable replays nothing.
	disable_irq_nosync(t.irq);
	enable_irq(t.irq);
	KEXPECT_EQ(t.runs, 1);
	KEXPECT_STREQ((const char *)free_irq(t.irq, &dev), "ktest");
	teardown();
}

KTEST(irq, percpu_line_enabled_on_this_cpu)
{
	KASSERT_TRUE(setup(handle_percpu_devid_irq));
	KASSERT_EQ(irq_set_percpu_devid(t.irq), 0);
	static int cookie;
	KEXPECT_EQ(__request_percpu_irq(t.irq, test_handler, IRQR_TIMER_BIT, "ktest", &cookie), -EINVAL);
	KASSERT_EQ(request_percpu_irq(t.irq, test_handler, "ktest", &cookie), 0);
	KEXPECT_FALSE(irq_percpu_is_enabled(t.irq));

	unsigned long flags;
	local_irq_save(flags);
	enable_percpu_irq(t.irq, 0);
	KEXPECT_TRUE(irq_percpu_is_enabled(t.irq));
	local_irq_restore(flags);
	t.calls[0] = 0;
	KEXPECT_TRUE(sgi_round_trip());
	KEXPECT_EQ(t.runs, 1);
	KEXPECT_TRUE(t.handler_in_hardirq);
	KEXPECT_STREQ(t.calls, "ack eoi");

	local_irq_save(flags);
	disable_percpu_irq(t.irq);
	local_irq_restore(flags);
	free_percpu_irq(t.irq, &cookie);
	KEXPECT_FALSE(irq_has_action(t.irq));
	teardown();
}

// Two shared one-shot thread handlers: the line stays masked until both
// threads are done, and is unmasked once.
KTEST(irq, shared_oneshot_unmasks_after_both)
{
	KASSERT_TRUE(setup(handle_fasteoi_irq));
	note_a = {};
	note_b = {};
	KASSERT_EQ(request_threaded_irq(t.irq, nullptr, noting_thread, IRQR_SHARED | IRQR_ONESHOT, "ka", &note_a), 0);
	KASSERT_EQ(request_threaded_irq(t.irq, nullptr, noting_thread, IRQR_SHARED | IRQR_ONESHOT, "kb", &note_b), 0);
	t.calls[0] = 0;
	KEXPECT_TRUE(sgi_round_trip());
	KEXPECT_TRUE(wait_runs(&note_a, 1));
	KEXPECT_TRUE(wait_runs(&note_b, 1));
	// The last thread's completion unmasks; give it time to get there.
	for (int i = 0; i < 100 && irqd_irq_masked(irq_get_irq_data(t.irq)); i++)
		msleep(1);
	KEXPECT_TRUE(note_a.saw_masked);
	KEXPECT_TRUE(note_b.saw_masked);
	KEXPECT_FALSE(irqd_irq_masked(irq_get_irq_data(t.irq)));
	KEXPECT_STREQ(t.calls, "mask eoi unmask");
	KEXPECT_STREQ((const char *)free_irq(t.irq, &note_b), "kb");
	KEXPECT_STREQ((const char *)free_irq(t.irq, &note_a), "ka");
	teardown();
}

// synchronize_irq waits for a thread that is still running.
KTEST(irq, synchronize_waits_for_running_thread)
{
	// The thread sleeps: only where a tick runs.
	if (!tick_get_device(raw_smp_processor_id())->evtdev)
		return;
	KASSERT_TRUE(setup(handle_fasteoi_irq));
	note_a = {};
	release_thread = false;
	KASSERT_EQ(request_threaded_irq(t.irq, nullptr, sleeping_thread, IRQR_ONESHOT, "ksync", &note_a), 0);
	KEXPECT_TRUE(sgi_round_trip());
	resume_ticks();
	KEXPECT_TRUE(wait_runs(&note_a, 1));
	// Set by the thread once let go.
	KEXPECT_FALSE(note_a.saw_masked);
	release_thread = true;
	synchronize_irq(t.irq);
	KEXPECT_TRUE(note_a.saw_masked);
	KEXPECT_STREQ((const char *)free_irq(t.irq, &note_a), "ksync");
	teardown();
}
