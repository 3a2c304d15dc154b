#pragma once
// Batched kfree/kvfree after a grace period: the per-CPU records.
#include <telvo/types.h>
#include <telvo/spinlock.h>
#include <telvo/jiffies.h>
#include <telvo/workqueue.h>
#include <telvo/hrtimer.h>
#include <telvo/llist.h>
#include <telvo/atomic.h>
#include <telvo/percpu.h>
#include <asm/memory.h>

struct shrinker;
struct shrink_control;

// One page of pointers to free.
struct kvfree_rcu_bulk_data {
	unsigned long nr_records;
	struct kvfree_rcu_bulk_data *next;
	void *records[];
};

#define KVFREE_BULK_MAX_ENTR ((PAGE_SIZE - sizeof(struct kvfree_rcu_bulk_data)) / sizeof(void *))
static_assert(sizeof(void *) != 4 || KVFREE_BULK_MAX_ENTR == 1022);

// A head lies this close to the start of its object.
#define KVFREE_OFFSET_MAX 4096
// 5 s, or at once when a block's worth is queued.
#define KFREE_DRAIN_JIFFIES (5 * HZ)
#define KFREE_N_BATCHES 2
// Slab objects, vmalloc objects.
#define FREE_N_CHANNELS 2

struct kfree_rcu_cpu;

struct kfree_rcu_cpu_work {
	struct rcu_work rcu_work;
	struct callback_head *head_free;
	struct kvfree_rcu_bulk_data *bkvhead_free[FREE_N_CHANNELS];
	struct kfree_rcu_cpu *krcp;
};

struct kfree_rcu_cpu {
	// Objects with a head queued while no block was at hand; each head's
	// func holds its offset in the object.
	struct callback_head *head;
	struct kvfree_rcu_bulk_data *bkvhead[FREE_N_CHANNELS];
	struct kfree_rcu_cpu_work krw_arr[KFREE_N_BATCHES];
	raw_spinlock_t lock;
	struct delayed_work monitor_work;
	bool initialized;
	int count;
	struct delayed_work page_cache_work;
	atomic_t backoff_page_cache_fill;
	atomic_t work_in_progress;
	struct hrtimer hrtimer;
	struct llist_head bkvcache;
	int nr_bkv_objs;
};

extern "C" {
DECLARE_PER_CPU(struct kfree_rcu_cpu, krc);
void kfree_rcu_batch_init(void);
void kfree_rcu_scheduler_running(void);
unsigned long kfree_rcu_drain_delay(int count);
void schedule_delayed_monitor_work(struct kfree_rcu_cpu *krcp);
void kfree_rcu_monitor(struct work_struct *work);
void kfree_rcu_work(struct work_struct *work);
void fill_page_cache_func(struct work_struct *work);
enum hrtimer_restart schedule_page_work_fn(struct hrtimer *t);
unsigned long kfree_rcu_shrink_count(struct shrinker *shrink, struct shrink_control *sc);
unsigned long kfree_rcu_shrink_scan(struct shrinker *shrink, struct shrink_control *sc);
}
