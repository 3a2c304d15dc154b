#pragma once
/*
 * Approximate per-CPU counters: adds stay in the current CPU's delta until
 * it reaches the batch, so a plain read may be off by batch x CPUs;
 * percpu_counter_sum gives the exact value.
 */
#include <telvo/types.h>
#include <telvo/spinlock.h>
#include <telvo/list.h>
#include <telvo/percpu.h>
#include <telvo/gfp.h>

struct lock_class_key;

struct percpu_counter {
	raw_spinlock_t lock;
	s64 count;
	struct list_head list; // all counters, for folding the deltas of a dead CPU
	percpu<s32> *counters;
};

extern "C" {
extern int percpu_counter_batch;

[[nodiscard]] int __percpu_counter_init(struct percpu_counter *fbc, s64 amount, gfp_t gfp, struct lock_class_key *key);
void percpu_counter_destroy(struct percpu_counter *fbc);
void percpu_counter_set(struct percpu_counter *fbc, s64 amount);
void percpu_counter_add_batch(struct percpu_counter *fbc, s64 amount, s32 batch);
void percpu_counter_sync(struct percpu_counter *fbc);
s64 __percpu_counter_sum(struct percpu_counter *fbc);
int __percpu_counter_compare(struct percpu_counter *fbc, s64 rhs, s32 batch);
int percpu_counter_cpu_dead(unsigned int cpu);
int percpu_counter_startup(void);
}

#define percpu_counter_init(fbc, value, gfp) __percpu_counter_init(fbc, value, gfp, nullptr)

static inline int percpu_counter_compare(struct percpu_counter *fbc, s64 rhs)
{
	return __percpu_counter_compare(fbc, rhs, percpu_counter_batch);
}
static inline void percpu_counter_add(struct percpu_counter *fbc, s64 amount)
{
	percpu_counter_add_batch(fbc, amount, percpu_counter_batch);
}
static inline void percpu_counter_inc(struct percpu_counter *fbc) { percpu_counter_add(fbc, 1); }
static inline void percpu_counter_dec(struct percpu_counter *fbc) { percpu_counter_add(fbc, -1); }
static inline void percpu_counter_sub(struct percpu_counter *fbc, s64 amount) { percpu_counter_add(fbc, -amount); }
static inline s64 percpu_counter_sum(struct percpu_counter *fbc) { return __percpu_counter_sum(fbc); }
static inline s64 percpu_counter_sum_positive(struct percpu_counter *fbc)
{
	s64 ret = __percpu_counter_sum(fbc);
	return ret < 0 ? 0 : ret;
}
// The folded total alone: cheap, and off by at most batch x CPUs.
static inline s64 percpu_counter_read(struct percpu_counter *fbc) { return READ_ONCE(fbc->count); }
static inline s64 percpu_counter_read_positive(struct percpu_counter *fbc)
{
	s64 ret = READ_ONCE(fbc->count);
	return ret >= 0 ? ret : 0;
}
static inline bool percpu_counter_initialized(struct percpu_counter *fbc) { return fbc->counters != nullptr; }
