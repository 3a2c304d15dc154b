// Start-up time set-up of the architecture, the persistent-clock hook and
// the profiler's PC.
#include <telvo/clocksource.h>
#include <telvo/init.h>
#include <telvo/time64.h>
#include <telvo/errno.h>
#include <telvo/spinlock.h>
#include <asm/mach/arch.h>
#include <asm/mach/time.h>
#include <asm/ptrace.h>

namespace {

void dummy_clock_access(struct timespec64 *ts)
{
	ts->tv_sec = 0;
	ts->tv_nsec = 0;
}

clock_access_fn __read_persistent_clock = dummy_clock_access;

} // namespace

extern "C" {

// Once a platform has registered its reader, no other may replace it.
int __init register_persistent_clock(clock_access_fn read_persistent)
{
	if (__read_persistent_clock == dummy_clock_access) {
		if (read_persistent)
			__read_persistent_clock = read_persistent;
		return 0;
	}
	return -EINVAL;
}

void read_persistent_clock64(struct timespec64 *ts)
{
	__read_persistent_clock(ts);
}

/*
 * TODO: inside the lock functions, the caller's PC found by unwinding from
 * the saved registers, once the unwinder works; until then such ticks are
 * charged to no function.
 */
unsigned long profile_pc(struct pt_regs *regs)
{
	unsigned long pc = regs->uregs[15];

	if (!in_lock_functions(pc))
		return pc;
	return 0;
}

/*
 * The machine record's own time hook, or the device tree's timers.
 * TODO: the clock providers of the tree (of_clk_init; fixed clocks are
 * read directly until the clock framework registers them) and the
 * high-resolution broadcast pseudo device (tick_setup_hrtimer_broadcast).
 */
void __init time_init(void)
{
	if (machine_desc && machine_desc->init_time) {
		machine_desc->init_time();
		return;
	}
	timer_probe();
}

} // extern "C"
