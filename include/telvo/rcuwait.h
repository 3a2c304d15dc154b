#pragma once
/*
 * One task waiting for a condition that others make true. The waker reads
 * the task under an RCU read-side section, so the waiter's task record
 * stays valid while it is woken even if the wait has just ended.
 */
#include <telvo/rcupdate.h>
#include <telvo/sched.h>

struct rcuwait {
	struct task_struct __rcu *task;
};

static inline void rcuwait_init(struct rcuwait *w) { w->task = nullptr; }

extern "C" {
// Wakes the waiting task, if any; the result of wake_up_process, 0 when
// nobody waits.
int rcuwait_wake_up(struct rcuwait *w);
// Ends a wait: nobody waits any more, and the task runs.
void finish_rcuwait(struct rcuwait *w);
}

static inline void prepare_to_rcuwait(struct rcuwait *w) { rcu_assign_pointer(w->task, current); }

/*
 * Sleeps in state until condition holds. The state is set before each test
 * of the condition, so a waker that makes it true after the test finds the
 * task recorded and wakes it.
 */
#define rcuwait_wait_event(w, condition, state) do { \
	prepare_to_rcuwait(w);                        \
	for (;;) {                                    \
		set_current_state(state);             \
		if (condition)                        \
			break;                        \
		schedule();                           \
	}                                             \
	finish_rcuwait(w);                            \
} while (0)
