#pragma once
/*
 * The optimistic spin queue: an MCS-style queue of per-CPU nodes for CPUs
 * spinning on a lock owner, with cancellation when a reschedule comes due.
 * Both operations run with preemption disabled.
 */
#include <telvo/atomic.h>
#include <telvo/percpu.h>

struct optimistic_spin_node {
	struct optimistic_spin_node *next, *prev;
	int locked; // 1 when granted
	int cpu;    // CPU number + 1
};

struct optimistic_spin_queue {
	// 0 when empty, else the tail's CPU number + 1.
	atomic_t tail;
};

// Each CPU's node; a CPU is queued on at most one queue at a time.
DECLARE_PER_CPU(struct optimistic_spin_node, osq_node);

#define OSQ_UNLOCKED_VAL 0
#define OSQ_LOCK_UNLOCKED { ATOMIC_INIT(OSQ_UNLOCKED_VAL) }

static inline void osq_lock_init(struct optimistic_spin_queue *lock)
{
	atomic_set(&lock->tail, OSQ_UNLOCKED_VAL);
}

static inline bool osq_is_locked(struct optimistic_spin_queue *lock)
{
	return atomic_read(&lock->tail) != OSQ_UNLOCKED_VAL;
}

extern "C" {
// true when granted; false when the caller gave up and should block.
[[nodiscard]] bool osq_lock(struct optimistic_spin_queue *lock);
void osq_unlock(struct optimistic_spin_queue *lock);
}
