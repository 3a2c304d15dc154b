// The host tests' soft interrupts: raised vectors run when a test calls
// do_softirq, on the calling thread (the image runs them in threads).
#include <telvo/interrupt.h>
#include <telvo/percpu.h>
#include <telvo/irqflags.h>
#include <telvo/bottom_half.h>

extern "C" {
DEFINE_PER_CPU(struct irq_cpustat_t, irq_stat);
void do_softirq(void);
}

static constinit struct softirq_action softirq_vec[NR_SOFTIRQS];

extern "C" void open_softirq(int nr, void (*action)(struct softirq_action *))
{
	softirq_vec[nr].action = action;
}

extern "C" void raise_softirq(unsigned int nr)
{
	unsigned long flags;

	local_irq_save(flags);
	this_cpu_read(irq_stat).__softirq_pending |= 1U << nr;
	local_irq_restore(flags);
}

extern "C" void raise_timer_softirq(void)
{
	raise_softirq(TIMER_SOFTIRQ);
}

extern "C" void raise_hrtimer_softirq(void)
{
	raise_softirq(HRTIMER_SOFTIRQ);
}

extern "C" void do_softirq(void)
{
	unsigned int pending;

	for (;;) {
		local_irq_disable();
		pending = this_cpu_read(irq_stat).__softirq_pending;
		this_cpu_read(irq_stat).__softirq_pending = 0;
		local_irq_enable();
		if (!pending)
			return;
		local_bh_disable();
		for (unsigned int nr = 0; nr < NR_SOFTIRQS; nr++)
			if ((pending & (1U << nr)) && softirq_vec[nr].action)
				softirq_vec[nr].action(&softirq_vec[nr]);
		local_bh_enable();
	}
}
