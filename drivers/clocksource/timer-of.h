#pragma once
// The timer helper record: register window, clock and interrupt of a timer node in one call.
#include <telvo/clockchips.h>
#include <telvo/interrupt.h>
#include <asm/io.h>

#define TIMER_OF_BASE 0x1
#define TIMER_OF_CLOCK 0x2
#define TIMER_OF_IRQ 0x4

struct clk;
struct device_node;

struct of_timer_irq {
	int irq;
	int index;
	const char *name;
	unsigned long flags;
	irq_handler_t handler;
};

struct of_timer_base {
	void __iomem *base;
	const char *name;
	int index;
};

struct of_timer_clk {
	struct clk *clk;
	const char *name;
	int index;
	unsigned long rate;
	unsigned long period;
};

struct timer_of {
	unsigned int flags;
	struct device_node *np;
	struct clock_event_device clkevt;
	struct of_timer_base of_base;
	struct of_timer_irq of_irq;
	struct of_timer_clk of_clk;
	void *private_data;
};

static inline struct timer_of *to_timer_of(struct clock_event_device *clkevt)
{
	return (struct timer_of *)((char *)clkevt - __builtin_offsetof(struct timer_of, clkevt));
}

static inline void __iomem *timer_of_base(struct timer_of *to)
{
	return to->of_base.base;
}

static inline unsigned long timer_of_rate(struct timer_of *to)
{
	return to->of_clk.rate;
}

static inline unsigned long timer_of_period(struct timer_of *to)
{
	return to->of_clk.period;
}

extern "C" {
[[nodiscard]] int timer_of_init(struct device_node *np, struct timer_of *to);
void timer_of_cleanup(struct timer_of *to);
}
