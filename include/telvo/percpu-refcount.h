#pragma once
/*
 * Per-CPU reference counts: while live, gets and puts touch only the
 * current CPU's counter; killing the ref folds the counters into one shared
 * atomic count (after an RCU grace period), from then on the last put
 * calls release.
 */
#include <telvo/types.h>
#include <telvo/atomic.h>
#include <telvo/percpu.h>
#include <telvo/rcupdate.h>
#include <telvo/irqflags.h>
#include <telvo/gfp.h>

struct percpu_ref;
typedef void(percpu_ref_func_t)(struct percpu_ref *);

// Flag bits in the low bits of percpu_count_ptr.
enum {
	__PERCPU_REF_ATOMIC = 1LU << 0, // counting in the shared counter
	__PERCPU_REF_DEAD = 1LU << 1,   // killed
	__PERCPU_REF_ATOMIC_DEAD = __PERCPU_REF_ATOMIC | __PERCPU_REF_DEAD,
	__PERCPU_REF_FLAG_BITS = 2,
};

// Initialisation flags.
enum {
	PERCPU_REF_INIT_ATOMIC = 1 << 0,
	PERCPU_REF_INIT_DEAD = 1 << 1,
	PERCPU_REF_ALLOW_REINIT = 1 << 2,
};

struct percpu_ref_data {
	atomic_long_t count;
	percpu_ref_func_t *release;
	percpu_ref_func_t *confirm_switch; // non-NULL while a switch to atomic is in progress
	bool force_atomic : 1;
	bool allow_reinit : 1;
	struct rcu_head rcu;
	struct percpu_ref *ref;
};

struct percpu_ref {
	unsigned long percpu_count_ptr;
	struct percpu_ref_data *data;
};

typedef percpu<unsigned long> percpu_ref_counters;

extern "C" {
[[nodiscard]] int percpu_ref_init(struct percpu_ref *ref, percpu_ref_func_t *release, unsigned int flags, gfp_t gfp);
void percpu_ref_exit(struct percpu_ref *ref);
void percpu_ref_switch_to_atomic(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch);
void percpu_ref_switch_to_atomic_sync(struct percpu_ref *ref);
void percpu_ref_switch_to_percpu(struct percpu_ref *ref);
void percpu_ref_kill_and_confirm(struct percpu_ref *ref, percpu_ref_func_t *confirm_kill);
void percpu_ref_resurrect(struct percpu_ref *ref);
void percpu_ref_reinit(struct percpu_ref *ref);
bool percpu_ref_is_zero(struct percpu_ref *ref);
}

static inline void percpu_ref_kill(struct percpu_ref *ref) { percpu_ref_kill_and_confirm(ref, nullptr); }

// The per-CPU counters, or false in atomic mode. Called under the RCU read lock.
static inline bool __ref_is_percpu(struct percpu_ref *ref, percpu_ref_counters **percpu_countp)
{
	unsigned long percpu_ptr = READ_ONCE(ref->percpu_count_ptr);

	if (unlikely(percpu_ptr & __PERCPU_REF_ATOMIC_DEAD))
		return false;
	*percpu_countp = (percpu_ref_counters *)percpu_ptr;
	return true;
}

static inline void __percpu_ref_local_add(percpu_ref_counters *pc, unsigned long nr)
{
	unsigned long flags;

	local_irq_save(flags);
	*this_cpu_ptr(pc) += nr;
	local_irq_restore(flags);
}

static inline void percpu_ref_get_many(struct percpu_ref *ref, unsigned long nr)
{
	percpu_ref_counters *pc;
	Guard<RcuRead> rcu;

	if (__ref_is_percpu(ref, &pc))
		__percpu_ref_local_add(pc, nr);
	else
		atomic_long_add((long)nr, &ref->data->count);
}

static inline void percpu_ref_get(struct percpu_ref *ref) { percpu_ref_get_many(ref, 1); }

[[nodiscard]] static inline bool percpu_ref_tryget_many(struct percpu_ref *ref, unsigned long nr)
{
	percpu_ref_counters *pc;
	Guard<RcuRead> rcu;

	if (__ref_is_percpu(ref, &pc)) {
		__percpu_ref_local_add(pc, nr);
		return true;
	}
	return atomic_long_add_unless(&ref->data->count, (long)nr, 0);
}

[[nodiscard]] static inline bool percpu_ref_tryget(struct percpu_ref *ref) { return percpu_ref_tryget_many(ref, 1); }

// Fails once the ref is dead, even while references remain.
[[nodiscard]] static inline bool percpu_ref_tryget_live(struct percpu_ref *ref)
{
	percpu_ref_counters *pc;
	Guard<RcuRead> rcu;

	if (__ref_is_percpu(ref, &pc)) {
		__percpu_ref_local_add(pc, 1);
		return true;
	}
	if (READ_ONCE(ref->percpu_count_ptr) & __PERCPU_REF_DEAD)
		return false;
	return atomic_long_inc_not_zero(&ref->data->count);
}

static inline void percpu_ref_put_many(struct percpu_ref *ref, unsigned long nr)
{
	percpu_ref_counters *pc;
	Guard<RcuRead> rcu;

	if (__ref_is_percpu(ref, &pc))
		__percpu_ref_local_add(pc, -nr);
	else if (unlikely(atomic_long_sub_and_test((long)nr, &ref->data->count)))
		ref->data->release(ref);

}

static inline void percpu_ref_put(struct percpu_ref *ref) { percpu_ref_put_many(ref, 1); }

static inline bool percpu_ref_is_dying(struct percpu_ref *ref)
{
	return READ_ONCE(ref->percpu_count_ptr) & __PERCPU_REF_DEAD;
}
