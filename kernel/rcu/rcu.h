#pragma once
/*
 * Grace-period sequence numbers (rcu_seq): the low two bits are the state
 * (0 idle, 1 a grace period in progress; 2 and 3 are SRCU's), the rest
 * counts grace periods. Comparisons are wrap-safe.
 */
#include <telvo/types.h>
#include <telvo/atomic.h>
#include <telvo/bug.h>
#include <telvo/compiler.h>
#include <telvo/kernel.h>

#define RCU_SEQ_CTR_SHIFT 2
#define RCU_SEQ_STATE_MASK ((1UL << RCU_SEQ_CTR_SHIFT) - 1)

// The first number of a flavour: 300 grace periods before the counter wraps,
// so that the wrap is met soon after boot.
#define RCU_SEQ_START ((0UL - 300UL) << RCU_SEQ_CTR_SHIFT)

// A snapshot value that is never real and always means "already done".
#define RCU_GET_STATE_COMPLETED 0x1

// a >= b and a < b, within half the range of unsigned long.
#define ULONG_CMP_GE(a, b) (ULONG_MAX / 2 >= (unsigned long)((a) - (b)))
#define ULONG_CMP_LT(a, b) (ULONG_MAX / 2 < (unsigned long)((a) - (b)))

static inline unsigned long rcu_seq_ctr(unsigned long s) { return s >> RCU_SEQ_CTR_SHIFT; }
static inline int rcu_seq_state(unsigned long s) { return s & RCU_SEQ_STATE_MASK; }

static inline void rcu_seq_set_state(unsigned long *sp, int newstate)
{
	unsigned long s = READ_ONCE(*sp);

	WARN_ON_ONCE((unsigned long)newstate & ~RCU_SEQ_STATE_MASK);
	WRITE_ONCE(*sp, (s & ~RCU_SEQ_STATE_MASK) + ((unsigned long)newstate & RCU_SEQ_STATE_MASK));
}

static inline void rcu_seq_start(unsigned long *sp)
{
	WRITE_ONCE(*sp, *sp + 1);
	smp_mb(); // the start is visible before the grace period's accesses
	WARN_ON_ONCE(rcu_seq_state(*sp) != 1);
}

static inline unsigned long rcu_seq_endval(unsigned long *sp) { return (*sp | RCU_SEQ_STATE_MASK) + 1; }

static inline void rcu_seq_end(unsigned long *sp)
{
	smp_mb(); // the grace period's accesses come before its end
	WARN_ON_ONCE(!rcu_seq_state(*sp));
	WRITE_ONCE(*sp, rcu_seq_endval(sp));
}

// The first number at which a grace period that starts after now has ended:
// one step ahead when idle, two while a grace period runs.
static inline unsigned long rcu_seq_snap(unsigned long *sp)
{
	unsigned long s;

	smp_mb(); // earlier updates are covered by the snapshot
	s = (READ_ONCE(*sp) + 2 * RCU_SEQ_STATE_MASK + 1) & ~RCU_SEQ_STATE_MASK;
	smp_mb(); // the snapshot comes before what waits on it
	return s;
}

static inline unsigned long rcu_seq_current(unsigned long *sp) { return READ_ONCE(*sp); }

// The grace period of snapshot s has started.
static inline bool rcu_seq_started(unsigned long *sp, unsigned long s)
{
	return ULONG_CMP_LT((s - 1) & ~RCU_SEQ_STATE_MASK, READ_ONCE(*sp));
}

static inline bool rcu_seq_done(unsigned long *sp, unsigned long s) { return ULONG_CMP_GE(READ_ONCE(*sp), s); }

// Done unless the counter sits in the 7 values just below s; a snapshot more
// than half the range old counts as done instead of waiting a whole wrap.
static inline bool rcu_seq_done_exact(unsigned long *sp, unsigned long s)
{
	unsigned long behind = s - READ_ONCE(*sp);

	return !(behind >= 1 && behind <= 2 * RCU_SEQ_STATE_MASK + 1);
}

// A grace period completed between old and new.
static inline bool rcu_seq_completed_gp(unsigned long old, unsigned long new_s)
{
	return ULONG_CMP_LT(old, new_s & ~RCU_SEQ_STATE_MASK);
}

// A grace period started between old and new.
static inline bool rcu_seq_new_gp(unsigned long old, unsigned long new_s)
{
	return ULONG_CMP_LT((old + RCU_SEQ_STATE_MASK) & ~RCU_SEQ_STATE_MASK, new_s);
}

#include <telvo/rcupdate.h>
#include <telvo/completion.h>

// One flavour's wait in __wait_rcu_gp, on the waiter's stack.
struct rcu_synchronize {
	struct callback_head head;
	struct completion completion;
};

// Waits for a grace period of each flavour listed (their call_rcu).
#define wait_rcu_gp(...)                                                                                    \
	do {                                                                                                \
		call_rcu_func_t __crcu_array[] = { __VA_ARGS__ };                                           \
		struct rcu_synchronize __rs_array[ARRAY_SIZE(__crcu_array)];                                \
		__wait_rcu_gp(false, ARRAY_SIZE(__crcu_array), __crcu_array, __rs_array);                   \
	} while (0)
