#pragma once
// Busy-wait delays: a calibrated loop, or polling a registered timer.
#include <telvo/types.h>

// Microseconds x this = microseconds x HZ x 2^31 / 10^6 (HZ = 250).
#define UDELAY_MULT 0x83126UL

struct arm_delay_ops {
	void (*delay)(unsigned long cycles);
	void (*const_udelay)(unsigned long xloops);
	void (*udelay)(unsigned long usecs);
	unsigned long ticks_per_jiffy;
};

// A free-running counter offered by a timer driver.
struct delay_timer {
	unsigned long (*read_current_timer)(void);
	unsigned long freq;
};

extern "C" {
extern struct arm_delay_ops arm_delay_ops;
void __loop_delay(unsigned long loops);
void __loop_const_udelay(unsigned long xloops);
void __loop_udelay(unsigned long usecs);
void register_current_timer_delay(const struct delay_timer *timer);
}
