/*
 * Batched kfree/kvfree after a grace period. kvfree_call_rcu collects
 * pointers per CPU into page-sized blocks, hands a whole batch to one grace
 * period through one work item and frees it with one bulk free. Without a
 * block, objects with a head are chained through it, and head-less ones are
 * freed at once after a synchronous grace period.
 */
#define pr_fmt(fmt) "rcu: " fmt

#include <telvo/rcupdate.h>
#include <telvo/percpu.h>
#include <telvo/spinlock.h>
#include <telvo/workqueue.h>
#include <telvo/hrtimer.h>
#include <telvo/llist.h>
#include <telvo/slab.h>
#include <telvo/vmalloc.h>
#include <telvo/gfp.h>
#include <telvo/mm.h>
#include <telvo/shrinker.h>
#include <telvo/atomic.h>
#include <telvo/jiffies.h>
#include <telvo/irqflags.h>
#include <telvo/cpumask.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/init.h>
#include <telvo/test_hooks.h>
#include "kvfree.h"
#include "tree.h"

extern "C" {
DEFINE_PER_CPU(struct kfree_rcu_cpu, krc);
}

static struct shrinker kfree_rcu_shrinker;

// rcu_scheduler_active once the scheduler runs.
constexpr int RCU_SCHEDULER_RUNNING = 2;

// Block pages: lowmem, light reclaim only, no reserves, no warning.
static struct kvfree_rcu_bulk_data *krc_alloc_block(void)
{
	if (ktest_fail_kvfree_page && ktest_fail_kvfree_page())
		return nullptr;
	struct page *page = alloc_page(GFP_KERNEL | __GFP_NORETRY | __GFP_NOMEMALLOC | __GFP_NOWARN);
	return page ? static_cast<struct kvfree_rcu_bulk_data *>(lowmem_page_address(page)) : nullptr;
}

static void krc_free_block(void *block)
{
	__free_page(virt_to_page(block));
}

static struct kfree_rcu_cpu *krc_this_cpu_lock(unsigned long *flags) __no_thread_safety_analysis
{
	local_irq_save(*flags);
	struct kfree_rcu_cpu *krcp = this_cpu_ptr(&krc);
	raw_spin_lock(&krcp->lock);
	return krcp;
}

static void krc_this_cpu_unlock(struct kfree_rcu_cpu *krcp, unsigned long flags) __no_thread_safety_analysis
{
	raw_spin_unlock_irqrestore(&krcp->lock, flags);
}

static struct kvfree_rcu_bulk_data *get_cached_bnode(struct kfree_rcu_cpu *krcp)
{
	if (!krcp->nr_bkv_objs)
		return nullptr;
	WRITE_ONCE(krcp->nr_bkv_objs, krcp->nr_bkv_objs - 1);
	return reinterpret_cast<struct kvfree_rcu_bulk_data *>(llist_del_first(&krcp->bkvcache));
}

// False when the cache is full: the caller frees the page.
static bool put_cached_bnode(struct kfree_rcu_cpu *krcp, struct kvfree_rcu_bulk_data *bnode)
{
	if (krcp->nr_bkv_objs >= rcu_min_cached_objs)
		return false;
	llist_add(reinterpret_cast<struct llist_node *>(bnode), &krcp->bkvcache);
	WRITE_ONCE(krcp->nr_bkv_objs, krcp->nr_bkv_objs + 1);
	return true;
}

static int drain_page_cache(struct kfree_rcu_cpu *krcp)
{
	unsigned long flags;
	struct llist_node *pages, *pos, *n;
	int freed = 0;

	raw_spin_lock_irqsave(&krcp->lock, flags);
	pages = llist_del_all(&krcp->bkvcache);
	WRITE_ONCE(krcp->nr_bkv_objs, 0);
	raw_spin_unlock_irqrestore(&krcp->lock, flags);
	for (pos = pages; pos; pos = n) {
		n = pos->next;
		krc_free_block(pos);
		freed++;
	}
	return freed;
}

extern "C" unsigned long kfree_rcu_drain_delay(int count)
{
	return count >= (int)KVFREE_BULK_MAX_ENTR ? 1 : KFREE_DRAIN_JIFFIES;
}

// With the record locked: arm the drain, or pull it forward.
extern "C" void schedule_delayed_monitor_work(struct kfree_rcu_cpu *krcp)
{
	unsigned long delay = kfree_rcu_drain_delay(krcp->count);

	if (delayed_work_pending(&krcp->monitor_work)) {
		long left = (long)(krcp->monitor_work.timer.expires - jiffies);
		if ((long)delay < left)
			(void)mod_delayed_work(system_wq, &krcp->monitor_work, delay);
		return;
	}
	(void)queue_delayed_work(system_wq, &krcp->monitor_work, delay);
}

static bool krc_queued(struct kfree_rcu_cpu *krcp)
{
	return krcp->bkvhead[0] || krcp->bkvhead[1] || krcp->head;
}

// In a worker, after the batch's grace period.
extern "C" void kfree_rcu_work(struct work_struct *work)
{
	unsigned long flags;
	struct rcu_work *rwork = to_rcu_work(work);
	struct kfree_rcu_cpu_work *krwp = container_of(rwork, struct kfree_rcu_cpu_work, rcu_work);
	struct kfree_rcu_cpu *krcp = krwp->krcp;
	struct kvfree_rcu_bulk_data *bkvhead[FREE_N_CHANNELS], *bnode, *next;
	struct callback_head *head, *hnext;

	raw_spin_lock_irqsave(&krcp->lock, flags);
	for (int i = 0; i < FREE_N_CHANNELS; i++) {
		bkvhead[i] = krwp->bkvhead_free[i];
		krwp->bkvhead_free[i] = nullptr;
	}
	head = krwp->head_free;
	krwp->head_free = nullptr;
	raw_spin_unlock_irqrestore(&krcp->lock, flags);

	for (int i = 0; i < FREE_N_CHANNELS; i++) {
		for (bnode = bkvhead[i]; bnode; bnode = next) {
			next = bnode->next;
			if (i == 0) {
				kmem_cache_free_bulk(nullptr, bnode->nr_records, bnode->records);
			} else {
				for (unsigned long j = 0; j < bnode->nr_records; j++)
					vfree(bnode->records[j]);
			}
			raw_spin_lock_irqsave(&krcp->lock, flags);
			bool kept = put_cached_bnode(krcp, bnode);
			raw_spin_unlock_irqrestore(&krcp->lock, flags);
			if (!kept)
				krc_free_block(bnode);
			// TODO: the Tasks RCU quiescent state, with Tasks RCU.
		}
	}
	for (; head; head = hnext) {
		unsigned long offset = (unsigned long)head->func;

		hnext = head->next;
		if (WARN_ON_ONCE(offset >= KVFREE_OFFSET_MAX))
			continue; // leaked: freeing from a wrong start corrupts memory
		kvfree((char *)head - offset);
	}
}

// Detaches what is queued into a free batch record, if one is idle.
static void kfree_rcu_monitor_locked(struct kfree_rcu_cpu *krcp)
{
	for (int i = 0; i < KFREE_N_BATCHES; i++) {
		struct kfree_rcu_cpu_work *krwp = &krcp->krw_arr[i];

		// Its previous batch has not been freed yet.
		if (krwp->bkvhead_free[0] || krwp->bkvhead_free[1] || krwp->head_free)
			continue;
		if (!krc_queued(krcp))
			break;
		for (int j = 0; j < FREE_N_CHANNELS; j++) {
			krwp->bkvhead_free[j] = krcp->bkvhead[j];
			krcp->bkvhead[j] = nullptr;
		}
		krwp->head_free = krcp->head;
		krcp->head = nullptr;
		WRITE_ONCE(krcp->count, 0);
		(void)queue_rcu_work(system_wq, &krwp->rcu_work);
	}
	// Both records still wait for their grace periods.
	if (krc_queued(krcp))
		schedule_delayed_monitor_work(krcp);
}

extern "C" void kfree_rcu_monitor(struct work_struct *work)
{
	unsigned long flags;
	struct kfree_rcu_cpu *krcp = container_of(to_delayed_work(work), struct kfree_rcu_cpu, monitor_work);

	raw_spin_lock_irqsave(&krcp->lock, flags);
	kfree_rcu_monitor_locked(krcp);
	raw_spin_unlock_irqrestore(&krcp->lock, flags);
}

extern "C" void fill_page_cache_func(struct work_struct *work)
{
	unsigned long flags;
	struct kfree_rcu_cpu *krcp = container_of(to_delayed_work(work), struct kfree_rcu_cpu, page_cache_work);
	int nr = atomic_read(&krcp->backoff_page_cache_fill) ? 1 : rcu_min_cached_objs;

	for (int i = 0; i < nr; i++) {
		struct kvfree_rcu_bulk_data *bnode = krc_alloc_block();

		if (!bnode)
			break;
		raw_spin_lock_irqsave(&krcp->lock, flags);
		bool kept = put_cached_bnode(krcp, bnode);
		raw_spin_unlock_irqrestore(&krcp->lock, flags);
		if (!kept) {
			krc_free_block(bnode);
			break;
		}
	}
	atomic_set(&krcp->work_in_progress, 0);
	atomic_set(&krcp->backoff_page_cache_fill, 0);
}

// The refill is queued from here: the caller may hold a raw spinlock.
extern "C" enum hrtimer_restart schedule_page_work_fn(struct hrtimer *t)
{
	struct kfree_rcu_cpu *krcp = container_of(t, struct kfree_rcu_cpu, hrtimer);

	(void)queue_delayed_work(system_highpri_wq, &krcp->page_cache_work, 0);
	return HRTIMER_NORESTART;
}

static void run_page_cache_worker(struct kfree_rcu_cpu *krcp)
{
	if (rcu_scheduler_active != RCU_SCHEDULER_RUNNING || atomic_xchg(&krcp->work_in_progress, 1))
		return;
	if (atomic_read(&krcp->backoff_page_cache_fill)) {
		(void)queue_delayed_work(system_wq, &krcp->page_cache_work,
					 msecs_to_jiffies((unsigned int)rcu_delay_page_cache_fill_msec));
	} else {
		hrtimer_start(&krcp->hrtimer, 0, HRTIMER_MODE_REL);
	}
}

// A slot in the current block of the object's chain; may switch CPUs
// (and records) when a head-less call allocates.
static bool add_ptr_to_bulk_krc_lock(struct kfree_rcu_cpu **krcp, unsigned long *flags, void *ptr, bool can_alloc)
	__no_thread_safety_analysis
{
	int idx = is_vmalloc_addr(ptr) ? 1 : 0;
	struct kvfree_rcu_bulk_data *bnode;

	*krcp = krc_this_cpu_lock(flags);
	if (unlikely(!(*krcp)->initialized))
		return false;
	bnode = (*krcp)->bkvhead[idx];
	if (!bnode || bnode->nr_records == KVFREE_BULK_MAX_ENTR) {
		bnode = get_cached_bnode(*krcp);
		if (!bnode && can_alloc) {
			krc_this_cpu_unlock(*krcp, *flags);
			bnode = krc_alloc_block();
			*krcp = krc_this_cpu_lock(flags);
		}
		if (!bnode)
			return false;
		bnode->nr_records = 0;
		bnode->next = (*krcp)->bkvhead[idx];
		(*krcp)->bkvhead[idx] = bnode;
	}
	bnode->records[bnode->nr_records++] = ptr;
	return true;
}

extern "C" void kvfree_call_rcu(struct callback_head *head, void *ptr)
{
	unsigned long flags;
	struct kfree_rcu_cpu *krcp;

	if (head) {
		unsigned long offset = (unsigned long)((char *)head - (char *)ptr);

		BUG_ON(offset >= KVFREE_OFFSET_MAX);
	}
	if (!add_ptr_to_bulk_krc_lock(&krcp, &flags, ptr, !head)) {
		run_page_cache_worker(krcp);
		if (!head) {
			krc_this_cpu_unlock(krcp, flags);
			synchronize_rcu();
			kvfree(ptr);
			return;
		}
		head->func = (rcu_callback_t)((char *)head - (char *)ptr);
		head->next = krcp->head;
		krcp->head = head;
	}
	WRITE_ONCE(krcp->count, krcp->count + 1);
	if (rcu_scheduler_active == RCU_SCHEDULER_RUNNING)
		schedule_delayed_monitor_work(krcp);
	krc_this_cpu_unlock(krcp, flags);
}

extern "C" unsigned long kfree_rcu_shrink_count(struct shrinker *shrink, struct shrink_control *sc)
{
	unsigned long count = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		struct kfree_rcu_cpu *krcp = per_cpu_ptr(&krc, cpu);

		count += (unsigned long)READ_ONCE(krcp->count) + (unsigned long)READ_ONCE(krcp->nr_bkv_objs);
		atomic_set(&krcp->backoff_page_cache_fill, 1);
	}
	return count ? count : SHRINK_EMPTY;
}

extern "C" unsigned long kfree_rcu_shrink_scan(struct shrinker *shrink, struct shrink_control *sc)
{
	unsigned long flags, freed = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		struct kfree_rcu_cpu *krcp = per_cpu_ptr(&krc, cpu);
		unsigned long count = (unsigned long)READ_ONCE(krcp->count);

		count += (unsigned long)drain_page_cache(krcp);
		raw_spin_lock_irqsave(&krcp->lock, flags);
		kfree_rcu_monitor_locked(krcp);
		raw_spin_unlock_irqrestore(&krcp->lock, flags);
		sc->nr_to_scan -= count < sc->nr_to_scan ? count : sc->nr_to_scan;
		freed += count;
		if (!sc->nr_to_scan)
			break;
	}
	return freed ? freed : SHRINK_STOP;
}

// Starts draining what was queued while the scheduler did not run.
extern "C" void kfree_rcu_scheduler_running(void)
{
	unsigned long flags;
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		struct kfree_rcu_cpu *krcp = per_cpu_ptr(&krc, cpu);

		raw_spin_lock_irqsave(&krcp->lock, flags);
		if (krc_queued(krcp))
			schedule_delayed_monitor_work(krcp);
		raw_spin_unlock_irqrestore(&krcp->lock, flags);
	}
}

extern "C" void __init kfree_rcu_batch_init(void)
{
	unsigned int cpu;

	if (rcu_delay_page_cache_fill_msec < 0 || rcu_delay_page_cache_fill_msec > 100 * 1000) {
		rcu_delay_page_cache_fill_msec = clamp(rcu_delay_page_cache_fill_msec, 0, 100 * 1000);
		pr_info("Adjusting rcutree.rcu_delay_page_cache_fill_msec to %d ms.\n", rcu_delay_page_cache_fill_msec);
	}
	for_each_possible_cpu(cpu) {
		struct kfree_rcu_cpu *krcp = per_cpu_ptr(&krc, cpu);

		raw_spin_lock_init(&krcp->lock);
		for (int i = 0; i < KFREE_N_BATCHES; i++) {
			INIT_RCU_WORK(&krcp->krw_arr[i].rcu_work, kfree_rcu_work);
			krcp->krw_arr[i].krcp = krcp;
		}
		INIT_DELAYED_WORK(&krcp->monitor_work, kfree_rcu_monitor);
		INIT_DELAYED_WORK(&krcp->page_cache_work, fill_page_cache_func);
		hrtimer_init(&krcp->hrtimer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
		krcp->hrtimer.function = schedule_page_work_fn;
		init_llist_head(&krcp->bkvcache);
		krcp->initialized = true;
	}
	kfree_rcu_shrinker.count_objects = kfree_rcu_shrink_count;
	kfree_rcu_shrinker.scan_objects = kfree_rcu_shrink_scan;
	kfree_rcu_shrinker.batch = 0;
	kfree_rcu_shrinker.seeks = DEFAULT_SEEKS;
	if (register_shrinker(&kfree_rcu_shrinker, "%s", "rcu-kfree"))
		pr_err("Failed to register kfree_rcu() shrinker!\n");
}
