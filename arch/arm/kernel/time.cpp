// Start-up time set-up of the architecture.
#include <telvo/clocksource.h>
#include <telvo/init.h>
#include <asm/mach/time.h>

/*
 * The machine records have no time hook of their own: the device tree's
 * timers. TODO: the clock providers of the tree (fixed clocks are read
 * directly until the clock framework registers them) and the
 * high-resolution broadcast pseudo device.
 */
extern "C" void __init time_init(void)
{
	timer_probe();
}
