// The soft-interrupt stand-in of kernel/softirq.cpp for the host tests.
#include <telvo/interrupt.h>
#include <telvo/percpu.h>
#include <telvo/irqflags.h>
#include <telvo/bottom_half.h>

typedef void (*softirq_action_t)(void);
static constinit softirq_action_t softirq_vec[NR_SOFTIRQS];
static DEFINE_PER_CPU(unsigned int, softirq_pending);

extern "C" void open_softirq(int nr, void (*action)(void))
{
	softirq_vec[nr] = action;
}

static void raise_softirq(unsigned int nr)
{
	unsigned long flags;

	local_irq_save(flags);
	*this_cpu_ptr(&softirq_pending) |= 1U << nr;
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

extern "C" unsigned int local_softirq_pending(void)
{
	return READ_ONCE(*this_cpu_ptr(&softirq_pending));
}

extern "C" void do_softirq(void)
{
	unsigned int pending;

	for (;;) {
		local_irq_disable();
		pending = *this_cpu_ptr(&softirq_pending);
		*this_cpu_ptr(&softirq_pending) = 0;
		local_irq_enable();
		if (!pending)
			return;
		local_bh_disable();
		for (unsigned int nr = 0; nr < NR_SOFTIRQS; nr++)
			if ((pending & (1U << nr)) && softirq_vec[nr])
				softirq_vec[nr]();
		local_bh_enable();
	}
}
