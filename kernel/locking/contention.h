#pragma once
/*
 * Lock contention events: a waiter that has to sleep reports the lock and
 * what kind of wait begins, and the result when it ends.
 * TODO: the contention_begin/end trace events; until tracing exists these
 * record nothing.
 */

#define LCB_F_READ (1U << 1)
#define LCB_F_WRITE (1U << 2)
#define LCB_F_RT (1U << 3)
#define LCB_F_PERCPU (1U << 4)

static inline void trace_contention_begin(const void *lock, unsigned int flags)
{
	(void)lock;
	(void)flags;
}
static inline void trace_contention_end(const void *lock, int ret)
{
	(void)lock;
	(void)ret;
}
