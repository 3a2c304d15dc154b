// Interrupt context entry and exit, and deferred interrupt work.
#include <telvo/preempt.h>
#include <telvo/bottom_half.h>
#include <telvo/irq_regs.h>
#include <telvo/sched.h>

/*
 * TODO: softirqs run on exit, context tracking for an idle CPU, tick and
 * interrupt-time accounting. Until they exist entering and leaving only
 * keeps the hard-interrupt count.
 */
extern "C" void irq_enter(void)
{
	preempt_count_add(HARDIRQ_OFFSET);
}

extern "C" void irq_exit(void)
{
	preempt_count_sub(HARDIRQ_OFFSET);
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
