#pragma once
// High-resolution timers.
#include <telvo/types.h>

struct task_struct;

/*
 * A task sleeping until a timer fires: on expiry the timer clears task and
 * wakes it. TODO: the timer itself comes with the high-resolution timer
 * bases; until then whoever arms a sleeper expires it by hand.
 */
struct hrtimer_sleeper {
	struct task_struct *task;
};
