#pragma once
/*
 * The reader-writer base in its two flavours: the rw-semaphore one sleeps
 * in the caller's state with schedule and heeds signals as that state
 * allows; the sleeping-spinlock one (rwlock_t) waits in TASK_RTLOCK_WAIT,
 * keeps the task's own state in saved_state and never heeds signals.
 */
#include <telvo/rwbase_rt.h>

enum class rwbase_flavour { rwsem, rtlock };

template <rwbase_flavour F> struct rwbase {
	// The reader fast path: 1 if entered, 0 with a writer about.
	static int read_trylock(struct rwbase_rt *rwb);
	// 0, or -EINTR if a signal the state admits ended the wait.
	static int read_lock(struct rwbase_rt *rwb, unsigned int state);
	static void read_unlock(struct rwbase_rt *rwb, unsigned int state);
	static int write_lock(struct rwbase_rt *rwb, unsigned int state);
	static int write_trylock(struct rwbase_rt *rwb);
	static void write_unlock(struct rwbase_rt *rwb);
	static void write_downgrade(struct rwbase_rt *rwb);
};

extern template struct rwbase<rwbase_flavour::rwsem>;
extern template struct rwbase<rwbase_flavour::rtlock>;
