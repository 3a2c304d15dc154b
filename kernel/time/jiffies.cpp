// The tick counter.
#include <telvo/jiffies.h>

// TODO: the tick increments it; it starts 5 minutes before wrapping, as
// the time subsystem will set it, to flush out wrap-around bugs early.
u64 jiffies_64 = (u64)(-300 * HZ);
