#pragma once
/*
 * Scalable bitmaps: small integers (tags) 0 .. depth - 1 handed out to many
 * CPUs at once. The bits are spread over words on separate cache lines,
 * each CPU starts searching at its own hint, and frees go to a second
 * "cleared" mask that a search folds back into the word only when it finds
 * the word full.
 *
 * An sbitmap_queue adds wait queues for tasks that found no free tag, woken
 * in batches of wake_batch frees.
 */
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/atomic.h>
#include <telvo/spinlock.h>
#include <telvo/wait.h>
#include <telvo/percpu.h>
#include <telvo/gfp.h>
#include <telvo/sched.h>

struct seq_file;

// Wait queues of an sbitmap_queue, and the most frees one wake-up stands for.
#define SBQ_WAIT_QUEUES 8
#define SBQ_WAKE_BATCH 8

#define SB_CACHELINE_BYTES 64

// Allocating CPUs read word; freeing CPUs write cleared on another line.
struct alignas(SB_CACHELINE_BYTES) sbitmap_word {
	unsigned long word;
	alignas(SB_CACHELINE_BYTES) unsigned long cleared;
	raw_spinlock_t swap_lock;
};
static_assert(sizeof(struct sbitmap_word) == 2 * SB_CACHELINE_BYTES);

struct sbitmap {
	unsigned int depth;
	unsigned int shift;
	unsigned int map_nr;
	bool round_robin;
	struct sbitmap_word *map;
	percpu<unsigned int> __percpu *alloc_hint;
};

struct sbq_wait_state {
	wait_queue_head_t wait;
};

struct sbitmap_queue {
	struct sbitmap sb;
	unsigned int wake_batch;
	atomic_t wake_index;
	struct sbq_wait_state *ws;
	atomic_t ws_active;
	unsigned int min_shallow_depth;
	atomic_t completion_cnt;
	atomic_t wakeup_cnt;
};

// A waiter; sbq is set while the waiter is counted in that queue's ws_active.
struct sbq_wait {
	struct sbitmap_queue *sbq;
	struct wait_queue_entry wait;
};

#define DEFINE_SBQ_WAIT(name)                                                                      \
	struct sbq_wait name = {                                                                   \
		nullptr, { 0, current, autoremove_wake_function, LIST_HEAD_INIT((name).wait.entry) } \
	}

// Bits in use by word index (the last word holds what is left of depth).
static inline unsigned int __map_depth(const struct sbitmap *sb, unsigned int index)
{
	if (index == sb->map_nr - 1)
		return sb->depth - (index << sb->shift);
	return 1U << sb->shift;
}

extern "C" {
[[nodiscard]] int sbitmap_init_node(struct sbitmap *sb, unsigned int depth, int shift, gfp_t flags, int node,
				    bool round_robin, bool alloc_hint);
void sbitmap_free(struct sbitmap *sb);
void sbitmap_resize(struct sbitmap *sb, unsigned int depth);
int sbitmap_get(struct sbitmap *sb);
int sbitmap_get_shallow(struct sbitmap *sb, unsigned long shallow_depth);
bool sbitmap_any_bit_set(const struct sbitmap *sb);
unsigned int __sbitmap_weight(const struct sbitmap *sb, bool set);
unsigned int sbitmap_weight(const struct sbitmap *sb);
void sbitmap_show(struct sbitmap *sb, struct seq_file *m);
void sbitmap_bitmap_show(struct sbitmap *sb, struct seq_file *m);

[[nodiscard]] int sbitmap_queue_init_node(struct sbitmap_queue *sbq, unsigned int depth, int shift,
					  bool round_robin, gfp_t flags, int node);
void sbitmap_queue_free(struct sbitmap_queue *sbq);
void sbitmap_queue_resize(struct sbitmap_queue *sbq, unsigned int depth);
int __sbitmap_queue_get(struct sbitmap_queue *sbq);
unsigned long __sbitmap_queue_get_batch(struct sbitmap_queue *sbq, int nr_tags, unsigned int *offset);
int sbitmap_queue_get_shallow(struct sbitmap_queue *sbq, unsigned int shallow_depth);
void sbitmap_queue_min_shallow_depth(struct sbitmap_queue *sbq, unsigned int min_shallow_depth);
void sbitmap_queue_recalculate_wake_batch(struct sbitmap_queue *sbq, unsigned int users);
void sbitmap_queue_clear(struct sbitmap_queue *sbq, unsigned int nr, unsigned int cpu);
void sbitmap_queue_clear_batch(struct sbitmap_queue *sbq, int offset, int *tags, int nr_tags);
void sbitmap_queue_wake_up(struct sbitmap_queue *sbq, int nr);
void sbitmap_queue_wake_all(struct sbitmap_queue *sbq);
void sbitmap_queue_show(struct sbitmap_queue *sbq, struct seq_file *m);

void sbitmap_add_wait_queue(struct sbitmap_queue *sbq, struct sbq_wait_state *ws, struct sbq_wait *sbq_wait);
// The caller holds the wait queue's lock (a wake function runs under it).
void sbitmap_del_wait_queue(struct sbq_wait *sbq_wait);
void sbitmap_prepare_to_wait(struct sbitmap_queue *sbq, struct sbq_wait_state *ws, struct sbq_wait *sbq_wait,
			     int state);
void sbitmap_finish_wait(struct sbitmap_queue *sbq, struct sbq_wait_state *ws, struct sbq_wait *sbq_wait);
}
