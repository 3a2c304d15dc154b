#pragma once
// Sequence counters: readers retry when a writer ran meanwhile; writers are
// serialised by their callers.
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/atomic.h>

typedef struct seqcount {
	unsigned int sequence;
} seqcount_t;

#define SEQCNT_ZERO(name) { 0 }

static inline void seqcount_init(seqcount_t *s) { s->sequence = 0; }

static inline unsigned int read_seqcount_begin(const seqcount_t *s)
{
	unsigned int seq;

	while ((seq = __atomic_load_n(&s->sequence, __ATOMIC_ACQUIRE)) & 1)
		;
	return seq;
}

[[nodiscard]] static inline bool read_seqcount_retry(const seqcount_t *s, unsigned int start)
{
	smp_rmb();
	return __atomic_load_n(&s->sequence, __ATOMIC_RELAXED) != start;
}

static inline void write_seqcount_begin(seqcount_t *s)
{
	__atomic_store_n(&s->sequence, s->sequence + 1, __ATOMIC_RELAXED);
	smp_wmb();
}

static inline void write_seqcount_end(seqcount_t *s)
{
	smp_wmb();
	__atomic_store_n(&s->sequence, s->sequence + 1, __ATOMIC_RELAXED);
}

/*
 * Sequence locks: a sequence counter with the lock that serialises its
 * writers. The lock sleeps here, so a reader that finds a write in progress
 * waits on it (with priority inheritance) instead of spinning.
 */
#include <telvo/spinlock.h>

typedef struct {
	seqcount_t seqcount;
	spinlock_t lock;
} seqlock_t;

#define __SEQLOCK_UNLOCKED(name) { SEQCNT_ZERO(name.seqcount), __SPIN_LOCK_UNLOCKED(name.lock) }

static inline void seqlock_init(seqlock_t *sl)
{
	seqcount_init(&sl->seqcount);
	spin_lock_init(&sl->lock);
}

static inline unsigned int read_seqbegin(seqlock_t *sl)
{
	for (;;) {
		unsigned int seq = __atomic_load_n(&sl->seqcount.sequence, __ATOMIC_ACQUIRE);

		if (!(seq & 1))
			return seq;
		rt_spin_lock_unlock(&sl->lock);
	}
}

[[nodiscard]] static inline bool read_seqretry(seqlock_t *sl, unsigned int start)
{
	return read_seqcount_retry(&sl->seqcount, start);
}

static inline void write_seqlock(seqlock_t *sl) __no_thread_safety_analysis
{
	spin_lock(&sl->lock);
	write_seqcount_begin(&sl->seqcount);
}

static inline void write_sequnlock(seqlock_t *sl) __no_thread_safety_analysis
{
	write_seqcount_end(&sl->seqcount);
	spin_unlock(&sl->lock);
}

// An even *seq: a lock-free pass; odd: a pass with the lock held.
static inline void read_seqbegin_or_lock(seqlock_t *sl, unsigned int *seq) __no_thread_safety_analysis
{
	if (!(*seq & 1))
		*seq = read_seqbegin(sl);
	else
		spin_lock(&sl->lock);
}

[[nodiscard]] static inline bool need_seqretry(seqlock_t *sl, unsigned int seq)
{
	return !(seq & 1) && read_seqretry(sl, seq);
}

static inline void done_seqretry(seqlock_t *sl, unsigned int seq) __no_thread_safety_analysis
{
	if (seq & 1)
		spin_unlock(&sl->lock);
}
