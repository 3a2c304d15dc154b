#pragma once
// The ARM architected (generic) timer.
#include <telvo/compiler.h>

extern "C" {
// Drives the delay loop from the virtual counter: 0, or -ENODEV on
// processors without the timer.
int __init arch_timer_delay_timer_register(void);
}
