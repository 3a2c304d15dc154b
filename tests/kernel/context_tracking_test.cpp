// Context tracking as start-up leaves it, and RCU watching where it must.
#include "ktest.h"
#include <telvo/context_tracking.h>
#include <telvo/rcupdate.h>
#include <telvo/extable.h>
#include <telvo/irqflags.h>
#include <telvo/smp.h>

// Every CPU is in the kernel and watched; no CPU tracks user mode, so the
// entry code's user transitions do nothing.
KTEST(context_tracking, state_after_boot)
{
	KEXPECT_TRUE(rcu_is_watching());
	KEXPECT_EQ(context_tracking_key, 0);
	// This CPU runs the suite; the others may sit in their idle loop.
	{
		const struct context_tracking *ct = &per_cpu(context_tracking, smp_processor_id());
		int state = atomic_read(&ct->state);
		KEXPECT_EQ(state & CT_STATE_MASK, (int)CONTEXT_KERNEL);
		KEXPECT_EQ(state & RCU_DYNTICKS_IDX, RCU_DYNTICKS_IDX);
		KEXPECT_FALSE(ct->active);
		KEXPECT_EQ(ct->recursion, 0);
		KEXPECT_EQ(ct->dynticks_nesting, 1L);
		KEXPECT_EQ(ct->dynticks_nmi_nesting, DYNTICK_IRQ_NONIDLE);
	}
	int before = ct_dynticks();
	user_enter_callable();
	user_exit_callable();
	KEXPECT_EQ(ct_dynticks(), before);
}

namespace {
int not_text;
}

// Beyond the image's text, the lookup needs RCU: from idle it enters and
// leaves the NMI form around it, and the CPU is back in idle afterwards.
KTEST(context_tracking, kernel_text_address_from_idle)
{
	const unsigned long text = (unsigned long)&ct_idle_enter, data = (unsigned long)&not_text;
	unsigned long flags;
	int moved[4];

	local_irq_save(flags);
	int c = ct_dynticks();
	KEXPECT_EQ(kernel_text_address(text), 1);
	KEXPECT_EQ(kernel_text_address(data), 0);
	moved[0] = ct_dynticks() - c;
	ct_idle_enter();
	c = ct_dynticks();
	KEXPECT_EQ(kernel_text_address(text), 1);
	moved[1] = ct_dynticks() - c;
	KEXPECT_EQ(kernel_text_address(data), 0);
	moved[2] = ct_dynticks() - c;
	bool watching = rcu_is_watching();
	long nmi = ct_dynticks_nmi_nesting();
	ct_idle_exit();
	moved[3] = ct_dynticks() - c;
	local_irq_restore(flags);

	KEXPECT_EQ(moved[0], 0);
	KEXPECT_EQ(moved[1], 0);
	KEXPECT_EQ(moved[2], 2 * RCU_DYNTICKS_IDX);
	KEXPECT_FALSE(watching);
	KEXPECT_EQ(nmi, 0L);
	KEXPECT_EQ(moved[3], 3 * RCU_DYNTICKS_IDX);
	KEXPECT_TRUE(rcu_is_watching());
}
