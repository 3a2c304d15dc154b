/*
 * Wake-up events that abort a system suspend.
 *
 * TODO: wake-up sources, their counts and the wake-up interrupt; only the
 * hard wake-up count that suspend checks exists yet.
 */
#include <telvo/suspend.h>
#include <telvo/atomic.h>

constinit atomic_t pm_abort_suspend = ATOMIC_INIT(0);

extern "C" void pm_system_wakeup(void)
{
	atomic_inc(&pm_abort_suspend);
}

extern "C" void pm_system_cancel_wakeup(void)
{
	int old = atomic_read(&pm_abort_suspend);

	while (old > 0 && !atomic_try_cmpxchg(&pm_abort_suspend, &old, old - 1))
		;
}

extern "C" bool pm_wakeup_pending(void)
{
	return atomic_read(&pm_abort_suspend) > 0;
}
