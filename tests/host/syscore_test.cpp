// System-core operations: call order of suspend, resume and shutdown, the
// partial resume after a failed suspend, and a pending wake-up.
#include "kernel_test.h"
#include <string>
#include <telvo/syscore_ops.h>
#include <telvo/suspend.h>
#include <telvo/irqflags.h>
#include <telvo/errno.h>

namespace {

std::string calls;
int failing_suspend = 0;

template <char N> int suspend_one()
{
	calls += std::string("s") + N;
	return failing_suspend == N ? -EIO : 0;
}
template <char N> void resume_one() { calls += std::string("r") + N; }
template <char N> void shutdown_one() { calls += std::string("d") + N; }

template <char N> struct syscore_ops ops_of = {
	.suspend = suspend_one<N>,
	.resume = resume_one<N>,
	.shutdown = shutdown_one<N>,
};

class Syscore : public ::testing::Test {
protected:
	void SetUp() override
	{
		calls.clear();
		failing_suspend = 0;
		register_syscore_ops(&ops_of<'A'>);
		register_syscore_ops(&ops_of<'B'>);
		register_syscore_ops(&ops_of<'C'>);
		local_irq_disable();
	}
	void TearDown() override
	{
		local_irq_enable();
		unregister_syscore_ops(&ops_of<'A'>);
		unregister_syscore_ops(&ops_of<'B'>);
		unregister_syscore_ops(&ops_of<'C'>);
	}
};

TEST_F(Syscore, SuspendAndShutdownRunBackwardsResumeForwards)
{
	EXPECT_EQ(syscore_suspend(), 0);
	syscore_resume();
	// Shutdown runs from reboot, interrupts on, under the list's mutex.
	local_irq_enable();
	syscore_shutdown();
	local_irq_disable();
	EXPECT_EQ(calls, "sCsBsArArBrCdCdBdA");
}

TEST_F(Syscore, AFailedSuspendResumesOnlyThoseAlreadySuspended)
{
	failing_suspend = 'B';
	EXPECT_EQ(syscore_suspend(), -EIO);
	EXPECT_EQ(calls, "sCsBrC");
}

TEST_F(Syscore, APendingWakeupRefusesBeforeAnyCall)
{
	pm_system_wakeup();
	EXPECT_EQ(syscore_suspend(), -EBUSY);
	pm_system_cancel_wakeup();
	EXPECT_EQ(calls, "");
	EXPECT_FALSE(pm_wakeup_pending());
}

} // namespace
