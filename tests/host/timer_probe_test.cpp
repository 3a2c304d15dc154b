// Timer probing over the timer table, the timer helper record, memory-mapped
// counters, and the generic timer's counter width and event-stream divider.
#include "kernel_test.h"
#include "of_fixture.h"
#include <telvo/clocksource.h>
#include <telvo/irqdomain.h>
#include <telvo/irqdesc.h>
#include <telvo/of_irq.h>
#include <telvo/radix-tree.h>
#include <clocksource/arm_arch_timer.h>
#include "drivers/clocksource/timer-of.h"
#include <string>
#include <vector>

namespace {

std::vector<std::string> probed;
int ok_ret;

int record(struct device_node *np, int ret)
{
	probed.push_back(np->full_name);
	return ret;
}
int timer_ok(struct device_node *np) { return record(np, ok_ret); }
int timer_defer(struct device_node *np) { return record(np, -EPROBE_DEFER); }
int timer_bad(struct device_node *np) { return record(np, -EINVAL); }

} // namespace

// The host's timer table: the fake drivers of this test.
extern "C" const struct of_device_id __timer_of_table[] = {
	{ "", "", "test,timer-ok", (const void *)(of_init_fn_1_ret)timer_ok },
	{ "", "", "test,timer-defer", (const void *)(of_init_fn_1_ret)timer_defer },
	{ "", "", "test,timer-bad", (const void *)(of_init_fn_1_ret)timer_bad },
	{},
};

namespace {

struct TimerProbe : ::testing::Test {
	LiveTree tree{ "timer_probe" };
	void SetUp() override
	{
		if (!radix_tree_node_cachep)
			radix_tree_init();
		probed.clear();
		ok_ret = 0;
		host_log_take();
	}
	void TearDown() override { host_log_take(); }
};

TEST_F(TimerProbe, WalksAvailableNodesAndReportsFailures)
{
	timer_probe();
	// Tree order; the disabled node is skipped without a call.
	EXPECT_EQ(probed, (std::vector<std::string>{ "timer-ok@2000", "timer-defer@3000", "timer-bad@4000" }));
	std::string log = host_log_take();
	EXPECT_NE(log.find("Failed to initialize '/timer-bad@4000': -22"), std::string::npos);
	// A deferral is silent.
	EXPECT_EQ(log.find("timer-defer"), std::string::npos);
	EXPECT_EQ(log.find("no matching timers found"), std::string::npos);
}

TEST_F(TimerProbe, NoTimerIsCritical)
{
	ok_ret = -EPROBE_DEFER;
	timer_probe();
	EXPECT_NE(host_log_take().find("timer_probe: no matching timers found"), std::string::npos);
}

irqreturn_t tick_handler(int irq, void *dev_id)
{
	return IRQ_HANDLED;
}

int intc_map(struct irq_domain *d, unsigned int virq, irq_hw_number_t hw)
{
	irq_set_chip_and_handler(virq, &dummy_irq_chip, handle_simple_irq);
	return 0;
}

const struct irq_domain_ops intc_ops = { .map = intc_map, .xlate = irq_domain_xlate_twocell };

TEST_F(TimerProbe, HelperAcquiresWindowClockAndInterrupt)
{
	struct device_node *intc = tree.node("/interrupt-controller@1000");
	struct irq_domain *d = irq_domain_create_linear(of_fwnode_handle(intc), 32, &intc_ops, nullptr);
	ASSERT_NE(d, nullptr);

	struct timer_of to = {};
	to.flags = TIMER_OF_BASE | TIMER_OF_CLOCK | TIMER_OF_IRQ;
	to.of_irq.handler = tick_handler;
	struct device_node *np = tree.node("/timer-ok@2000");
	ASSERT_EQ(timer_of_init(np, &to), 0);
	EXPECT_EQ(to.np, np);
	EXPECT_NE(timer_of_base(&to), nullptr);
	EXPECT_EQ(timer_of_rate(&to), 24000000ul);
	EXPECT_EQ(timer_of_period(&to), 96000ul);
	EXPECT_STREQ(to.clkevt.name, "timer-ok@2000");
	ASSERT_GT(to.clkevt.irq, 0);
	EXPECT_EQ(to.of_irq.irq, to.clkevt.irq);
	struct irq_desc *desc = irq_to_desc((unsigned)to.clkevt.irq);
	ASSERT_NE(desc->action, nullptr);
	// No flags given: the timer flags, and the device as cookie.
	EXPECT_EQ(desc->action->flags & ~(unsigned)IRQ_TYPE_SENSE_MASK, (unsigned)IRQR_TIMER);
	EXPECT_EQ(desc->action->dev_id, &to.clkevt);
	EXPECT_EQ(to_timer_of(&to.clkevt), &to);
	timer_of_cleanup(&to);
	EXPECT_EQ(desc->action, nullptr);
	irq_dispose_mapping((unsigned)to.of_irq.irq);
	irq_domain_remove(d);
}

TEST_F(TimerProbe, HelperUndoesOnAZeroRate)
{
	struct device_node *np = tree.node("/timer-zero@6000");
	struct timer_of to = {};
	to.flags = TIMER_OF_BASE | TIMER_OF_CLOCK;
	to.of_clk.name = "dead";
	EXPECT_EQ(timer_of_init(np, &to), -EINVAL);
	EXPECT_NE(host_log_take().find("Failed to get clock rate for /timer-zero@6000"), std::string::npos);
	EXPECT_EQ(to.np, nullptr);
	EXPECT_EQ(to.of_clk.rate, 0ul);

	// A 32768 Hz clock: the period rounds up.
	struct timer_of slow = {};
	slow.flags = TIMER_OF_CLOCK;
	slow.of_clk.name = "slow";
	ASSERT_EQ(timer_of_init(np, &slow), 0);
	EXPECT_EQ(timer_of_period(&slow), 132ul);
	timer_of_cleanup(&slow);

	// No resource asked for: -EINVAL, though the node and name are filled in.
	struct timer_of none = {};
	EXPECT_EQ(timer_of_init(np, &none), -EINVAL);
	EXPECT_EQ(none.np, np);
	// An interrupt the node does not have.
	struct timer_of noirq = {};
	noirq.flags = TIMER_OF_IRQ;
	noirq.of_irq.handler = tick_handler;
	EXPECT_EQ(timer_of_init(np, &noirq), -EINVAL);
	EXPECT_NE(host_log_take().find("Failed to map interrupt for /timer-zero@6000"), std::string::npos);
}

// The layout of the counter record, as its read functions see it.
struct mmio_counter {
	void *reg;
	struct clocksource cs;
};

TEST(ClocksourceMmio, WidthsAndDownCounters)
{
	u32 reg = 0;
	EXPECT_EQ(clocksource_mmio_init(&reg, "t", 1000000, 1, 15, clocksource_mmio_readl_up), -EINVAL);
	EXPECT_EQ(clocksource_mmio_init(&reg, "t", 1000000, 1, 65, clocksource_mmio_readl_up), -EINVAL);

	struct mmio_counter c = {};
	c.reg = &reg;
	c.cs.mask = 0xffffffff;
	reg = 0xfffffffe;
	EXPECT_EQ(clocksource_mmio_readl_down(&c.cs), 1ull);
	EXPECT_EQ(clocksource_mmio_readl_up(&c.cs), 0xfffffffeull);
	u16 reg16 = 0xfffe;
	c.reg = &reg16;
	c.cs.mask = 0xffff;
	EXPECT_EQ(clocksource_mmio_readw_down(&c.cs), 1ull);
	EXPECT_EQ(clocksource_mmio_readw_up(&c.cs), 0xfffeull);
}

TEST(ArchTimer, CounterWidthAndEventStreamDivider)
{
	static const struct {
		u32 rate;
		int width, divider;
	} cases[] = {
		{ 24000000, 56, 10 },
		{ 19200000, 56, 10 },
		{ 62500000, 57, 12 },
		{ 1000000000, 61, 15 },
		{ 1000, 56, 0 },
	};
	for (const auto &c : cases) {
		EXPECT_EQ(arch_counter_get_width_for(c.rate), c.width) << c.rate;
		EXPECT_EQ(arch_timer_evtstrm_divider(c.rate), c.divider) << c.rate;
	}
}

} // namespace
