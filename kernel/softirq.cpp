// Interrupt context entry and exit, and deferred interrupt work.
#include <telvo/preempt.h>
#include <telvo/bottom_half.h>
#include <telvo/irq_regs.h>
#include <telvo/context_tracking.h>
#include <telvo/sched.h>
#include <telvo/interrupt.h>
#include <telvo/percpu.h>
#include <telvo/irqflags.h>

/*
 * An interrupt makes RCU watch an idle CPU for the handler's duration.
 * TODO: softirqs run on exit, tick and interrupt-time accounting. Until
 * they exist entering and leaving keep only the hard-interrupt count and
 * the context tracking.
 */
extern "C" void irq_enter(void)
{
	ct_irq_enter();
	preempt_count_add(HARDIRQ_OFFSET);
}

extern "C" void irq_exit(void)
{
	preempt_count_sub(HARDIRQ_OFFSET);
	// Last: nothing after it may rely on RCU watching.
	ct_irq_exit();
}

extern "C" void __local_bh_disable_ip(unsigned long ip, unsigned int cnt)
{
	current->softirq_disable_cnt += cnt;
	barrier();
}

extern "C" void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	barrier();
	current->softirq_disable_cnt -= cnt;
}

extern "C" unsigned long softirq_count(void)
{
	return current->softirq_disable_cnt & SOFTIRQ_MASK;
}

/*
 * TODO: the per-CPU softirq threads ("ktimers/%u" for the timer ones) and
 * the run on interrupt exit. Until they exist raising only marks the
 * softirq pending, and do_softirq runs the pending ones from task context.
 */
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
