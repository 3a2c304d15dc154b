#pragma once
/*
 * Completions: a count of done events with a simple wait queue. complete
 * adds one event and wakes one waiter, complete_all satisfies every waiter
 * until the owner re-initialises it; each successful wait consumes one
 * event.
 */
#include <telvo/types.h>
#include <telvo/swait.h>

struct completion {
	// Events not yet consumed; COMPLETION_ALL after complete_all.
	unsigned int done;
	// Its lock also protects done.
	struct swait_queue_head wait;
};

// Completed for all: never incremented past, never consumed.
#define COMPLETION_ALL 0xFFFFFFFFu

#define COMPLETION_INITIALIZER(work) { 0, __SWAIT_QUEUE_HEAD_INITIALIZER((work).wait) }
#define DECLARE_COMPLETION(work) struct completion work = COMPLETION_INITIALIZER(work)
#define DECLARE_COMPLETION_ONSTACK(work) DECLARE_COMPLETION(work)

static inline void init_completion(struct completion *x)
{
	x->done = 0;
	init_swait_queue_head(&x->wait);
}

// Makes a used completion incomplete again; nobody may wait on it meanwhile.
static inline void reinit_completion(struct completion *x) { x->done = 0; }

extern "C" {
void complete(struct completion *x);
void complete_all(struct completion *x);

void wait_for_completion(struct completion *x);
void wait_for_completion_io(struct completion *x);
// 0 on time-out, else the jiffies left (at least 1).
unsigned long wait_for_completion_timeout(struct completion *x, unsigned long timeout);
unsigned long wait_for_completion_io_timeout(struct completion *x, unsigned long timeout);
// 0, or -ERESTARTSYS when a signal (for killable: SIGKILL) ended the wait.
[[nodiscard]] int wait_for_completion_interruptible(struct completion *x);
[[nodiscard]] int wait_for_completion_killable(struct completion *x);
[[nodiscard]] int wait_for_completion_state(struct completion *x, unsigned int state);
// -ERESTARTSYS, 0 on time-out, else the jiffies left (at least 1).
[[nodiscard]] long wait_for_completion_interruptible_timeout(struct completion *x, unsigned long timeout);
[[nodiscard]] long wait_for_completion_killable_timeout(struct completion *x, unsigned long timeout);

// Consumes an event if there is one, without sleeping.
bool try_wait_for_completion(struct completion *x);
// Whether an event is there; consumes nothing.
bool completion_done(struct completion *x);
}
