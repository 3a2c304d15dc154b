/*
 * LRU batches and folio release. Requests to put folios on, move them
 * between and rotate them on their lruvec's lists gather in small per-CPU
 * batches under per-CPU local locks, and a whole batch is applied under
 * one hold of the lruvec's lru_lock. The last reference of a folio ends
 * here too: off its list, then back to the page allocator.
 */
#include <telvo/swap.h>
#include <telvo/pagevec.h>
#include <telvo/mm_inline.h>
#include <telvo/memcontrol.h>
#include <telvo/mm.h>
#include <telvo/mm_types.h>
#include <telvo/fs.h>
#include <telvo/uio.h>
#include <telvo/highmem.h>
#include <telvo/local_lock.h>
#include <telvo/percpu.h>
#include <telvo/cpumask.h>
#include <telvo/workqueue.h>
#include <telvo/mutex.h>
#include <telvo/guard.h>
#include <telvo/rcupdate.h>
#include <telvo/sched.h>
#include <telvo/vmstat.h>
#include <telvo/bug.h>
#include <telvo/init.h>
#include <telvo/sysctl.h>
#include <telvo/pagemap.h>
#include "internal.h"

extern "C" {
int page_cluster;
atomic_t lru_disable_count;
}

namespace {

// The five batches share this CPU's lock.
struct cpu_fbatches {
	local_lock_t lock;
	struct folio_batch lru_add;
	struct folio_batch lru_deactivate_file;
	struct folio_batch lru_deactivate;
	struct folio_batch lru_lazyfree;
	struct folio_batch activate;
};

struct lru_rotate {
	local_lock_t lock;
	struct folio_batch fbatch;
};

DEFINE_PER_CPU(struct cpu_fbatches, cpu_fbatches) = PER_CPU_INIT({ INIT_LOCAL_LOCK(cpu_fbatches.lock) });
DEFINE_PER_CPU(struct lru_rotate, lru_rotate) = PER_CPU_INIT({ INIT_LOCAL_LOCK(lru_rotate.lock) });
DEFINE_PER_CPU(struct work_struct, lru_add_drain_work);

// All-CPU drains: the last generation scheduled, the CPUs given work.
constinit unsigned int lru_drain_gen;
constinit struct cpumask lru_drain_has_work = {};
constinit DEFINE_MUTEX(lru_drain_lock);

typedef void (*move_fn_t)(struct lruvec *lruvec, struct folio *folio);

// TODO: the mlock batch (mlock_page_drain_local, need_mlock_page_drain) and
// the buffer-head LRU (has_bh_in_lru, invalidate_bh_lrus_cpu); neither
// holds anything yet.
void mlock_page_drain_local(void) {}
bool need_mlock_page_drain(int cpu) { return false; }
void invalidate_bh_lrus_cpu(void) {}
bool has_bh_in_lru(int cpu) { return false; }
// TODO: working-set detection (workingset_activation) with reclaim.
void workingset_activation(struct folio *folio) {}
// TODO: mlock's new-page path; until mlock exists it is a plain add.
void mlock_new_page(struct page *page) { folio_add_lru(page_folio(page)); }

// The LRU trace events do nothing yet.
void trace_mm_lru_insertion(struct folio *folio) {}
void trace_mm_lru_activate(struct folio *folio) {}

bool folio_test_swapcache(const struct folio *folio)
{
	return folio_test_swapbacked(folio) && folio_test_owner_priv_1(folio);
}

bool folio_test_anon(const struct folio *folio) { return ((unsigned long)folio->mapping & 1UL) != 0; }

bool folio_evictable(struct folio *folio)
{
	rcu_read_lock();
	struct address_space *mapping = folio_mapping(folio);
	bool ret = !(mapping && test_bit(AS_UNEVICTABLE, &mapping->flags)) && !folio_test_mlocked(folio);
	rcu_read_unlock();
	return ret;
}

void lru_add_fn(struct lruvec *lruvec, struct folio *folio)
{
	bool was_unevictable = TestClearPageUnevictable(&folio->page);
	long nr_pages = (long)folio_nr_pages(folio);

	if (folio_evictable(folio)) {
		if (was_unevictable)
			__count_vm_events(UNEVICTABLE_PGRESCUED, nr_pages);
	} else {
		folio_clear_active(folio);
		folio_set_unevictable(folio);
		// Reclaim corrects the underestimate when it meets the folio.
		folio->mlock_count = 0;
		if (!was_unevictable)
			__count_vm_events(UNEVICTABLE_PGCULLED, nr_pages);
	}
	lruvec_add_folio(lruvec, folio);
	trace_mm_lru_insertion(folio);
}

void folio_activate_fn(struct lruvec *lruvec, struct folio *folio)
{
	if (folio_test_active(folio) || folio_test_unevictable(folio))
		return;
	long nr_pages = (long)folio_nr_pages(folio);
	lruvec_del_folio(lruvec, folio);
	folio_set_active(folio);
	lruvec_add_folio(lruvec, folio);
	trace_mm_lru_activate(folio);
	__count_vm_events(PGACTIVATE, nr_pages);
	__count_memcg_events(lruvec, PGACTIVATE, nr_pages);
}

void lru_move_tail_fn(struct lruvec *lruvec, struct folio *folio)
{
	if (folio_test_unevictable(folio))
		return;
	lruvec_del_folio(lruvec, folio);
	folio_clear_active(folio);
	lruvec_add_folio_tail(lruvec, folio);
	__count_vm_events(PGROTATED, (long)folio_nr_pages(folio));
}

void lru_deactivate_file_fn(struct lruvec *lruvec, struct folio *folio)
{
	if (folio_test_unevictable(folio) || folio_mapped(folio))
		return;
	bool active = folio_test_active(folio);
	long nr_pages = (long)folio_nr_pages(folio);

	lruvec_del_folio(lruvec, folio);
	folio_clear_active(folio);
	folio_clear_referenced(folio);
	if (folio_test_writeback(folio) || folio_test_dirty(folio)) {
		// The end of its writeback rotates it to the tail.
		lruvec_add_folio(lruvec, folio);
		folio_set_reclaim(folio);
	} else {
		lruvec_add_folio_tail(lruvec, folio);
		__count_vm_events(PGROTATED, nr_pages);
	}
	if (active) {
		__count_vm_events(PGDEACTIVATE, nr_pages);
		__count_memcg_events(lruvec, PGDEACTIVATE, nr_pages);
	}
}

void lru_deactivate_fn(struct lruvec *lruvec, struct folio *folio)
{
	if (folio_test_unevictable(folio) || !(folio_test_active(folio) || lru_gen_enabled()))
		return;
	long nr_pages = (long)folio_nr_pages(folio);
	lruvec_del_folio(lruvec, folio);
	folio_clear_active(folio);
	folio_clear_referenced(folio);
	lruvec_add_folio(lruvec, folio);
	__count_vm_events(PGDEACTIVATE, nr_pages);
	__count_memcg_events(lruvec, PGDEACTIVATE, nr_pages);
}

// A lazily freeable anonymous folio is file-LRU: swap-backed cleared.
void lru_lazyfree_fn(struct lruvec *lruvec, struct folio *folio)
{
	if (!folio_test_anon(folio) || !folio_test_swapbacked(folio) || folio_test_swapcache(folio) ||
	    folio_test_unevictable(folio))
		return;
	long nr_pages = (long)folio_nr_pages(folio);
	lruvec_del_folio(lruvec, folio);
	folio_clear_active(folio);
	folio_clear_referenced(folio);
	folio_clear_swapbacked(folio);
	lruvec_add_folio(lruvec, folio);
	__count_vm_events(PGLAZYFREE, nr_pages);
	__count_memcg_events(lruvec, PGLAZYFREE, nr_pages);
}

void folio_batch_move_lru(struct folio_batch *fbatch, move_fn_t move_fn) __no_thread_safety_analysis
{
	struct lruvec *lruvec = nullptr;
	unsigned long flags = 0;

	for (unsigned int i = 0; i < folio_batch_count(fbatch); i++) {
		struct folio *folio = fbatch->folios[i];

		// A cleared PG_lru keeps every other path from isolating it.
		if (move_fn != lru_add_fn && !TestClearPageLRU(&folio->page))
			continue;
		lruvec = folio_lruvec_relock_irqsave(folio, lruvec, &flags);
		move_fn(lruvec, folio);
		folio_set_lru(folio);
	}
	if (lruvec)
		unlock_page_lruvec_irqrestore(lruvec, flags);
	release_pages((struct page **)fbatch->folios, (int)folio_batch_count(fbatch));
	folio_batch_init(fbatch);
}

void folio_batch_add_and_move(struct folio_batch *fbatch, struct folio *folio, move_fn_t move_fn)
{
	if (folio_batch_add(fbatch, folio) && !folio_test_large(folio) && !lru_cache_disabled())
		return;
	folio_batch_move_lru(fbatch, move_fn);
}

// Queues folio, with a reference of its own, on this CPU's batch.
template <typename Batches>
void queue_on(percpu<Batches> *var, struct folio_batch Batches::*which, struct folio *folio, move_fn_t move_fn)
{
	folio_get(folio);
	Batches *b = this_cpu_ptr(var);
	local_lock(&b->lock);
	// The lock pinned the task: this CPU's batches stay this CPU's.
	b = this_cpu_ptr(var);
	folio_batch_add_and_move(&(b->*which), folio, move_fn);
	local_unlock(&b->lock);
}

bool cpu_needs_drain(unsigned int cpu)
{
	struct cpu_fbatches *fbatches = per_cpu_ptr(&cpu_fbatches, cpu);

	return folio_batch_count(&fbatches->lru_add) || folio_batch_count(&per_cpu(lru_rotate, cpu).fbatch) ||
	       folio_batch_count(&fbatches->lru_deactivate_file) || folio_batch_count(&fbatches->lru_deactivate) ||
	       folio_batch_count(&fbatches->lru_lazyfree) || folio_batch_count(&fbatches->activate) ||
	       need_mlock_page_drain((int)cpu) || has_bh_in_lru((int)cpu);
}

void lru_add_drain_per_cpu(struct work_struct *dummy)
{
	struct cpu_fbatches *fbatches = this_cpu_ptr(&cpu_fbatches);
	local_lock(&fbatches->lock);
	lru_add_drain_cpu((int)smp_processor_id());
	local_unlock(&fbatches->lock);
	invalidate_bh_lrus_cpu();
	mlock_page_drain_local();
}

void __lru_add_drain_all(bool force_all_cpus)
{
	unsigned int cpu, this_gen;

	if (WARN_ON(!mm_percpu_wq))
		return;
	// This CPU's batch stores are seen before the generation is read.
	smp_mb();
	this_gen = __atomic_load_n(&lru_drain_gen, __ATOMIC_ACQUIRE);

	Guard<struct mutex> guard(&lru_drain_lock);
	// A drain scheduled after this caller's batches were filled covers them.
	if (unlikely(this_gen != lru_drain_gen && !force_all_cpus))
		return;
	WRITE_ONCE(lru_drain_gen, lru_drain_gen + 1);
	smp_mb();

	cpumask_clear(&lru_drain_has_work);
	for_each_online_cpu(cpu) {
		struct work_struct *work = &per_cpu(lru_add_drain_work, cpu);
		if (cpu_needs_drain(cpu)) {
			INIT_WORK(work, lru_add_drain_per_cpu);
			queue_work_on((int)cpu, mm_percpu_wq, work);
			cpumask_set_cpu(cpu, &lru_drain_has_work);
		}
	}
	for_each_cpu(cpu, &lru_drain_has_work)
		flush_work(&per_cpu(lru_add_drain_work, cpu));
}

} // namespace

extern "C" {

void folio_add_lru(struct folio *folio)
{
	BUG_ON(folio_test_active(folio) && folio_test_unevictable(folio));
	BUG_ON(folio_test_lru(folio));
	queue_on(&cpu_fbatches, &cpu_fbatches::lru_add, folio, lru_add_fn);
}

void folio_add_lru_vma(struct folio *folio, struct vm_area_struct *vma)
{
	BUG_ON(folio_test_lru(folio));
	if (unlikely((vma->vm_flags & (VM_LOCKED | VM_SPECIAL)) == VM_LOCKED))
		mlock_new_page(&folio->page);
	else
		folio_add_lru(folio);
}

void folio_activate(struct folio *folio)
{
	if (folio_test_lru(folio) && !folio_test_active(folio) && !folio_test_unevictable(folio))
		queue_on(&cpu_fbatches, &cpu_fbatches::activate, folio, folio_activate_fn);
}

void folio_rotate_reclaimable(struct folio *folio)
{
	if (!folio_test_locked(folio) && !folio_test_dirty(folio) && !folio_test_unevictable(folio) &&
	    folio_test_lru(folio))
		queue_on(&lru_rotate, &lru_rotate::fbatch, folio, lru_move_tail_fn);
}

void deactivate_file_folio(struct folio *folio)
{
	// Deactivating an unevictable folio would not move it.
	if (folio_test_unevictable(folio))
		return;
	queue_on(&cpu_fbatches, &cpu_fbatches::lru_deactivate_file, folio, lru_deactivate_file_fn);
}

void deactivate_page(struct page *page)
{
	struct folio *folio = page_folio(page);

	if (folio_test_lru(folio) && !folio_test_unevictable(folio) &&
	    (folio_test_active(folio) || lru_gen_enabled()))
		queue_on(&cpu_fbatches, &cpu_fbatches::lru_deactivate, folio, lru_deactivate_fn);
}

void mark_page_lazyfree(struct page *page)
{
	struct folio *folio = page_folio(page);

	if (folio_test_lru(folio) && folio_test_anon(folio) && folio_test_swapbacked(folio) &&
	    !folio_test_swapcache(folio) && !folio_test_unevictable(folio))
		queue_on(&cpu_fbatches, &cpu_fbatches::lru_lazyfree, folio, lru_lazyfree_fn);
}

/*
 * The access ladder: a first access marks the folio referenced, a second
 * one activates it. A folio still in this CPU's add batch is marked active
 * there and lands on the active list when the batch moves.
 */
void folio_mark_accessed(struct folio *folio)
{
	if (!folio_test_referenced(folio)) {
		folio_set_referenced(folio);
		return;
	}
	if (folio_test_unevictable(folio) || folio_test_active(folio))
		return;
	if (folio_test_lru(folio)) {
		folio_activate(folio);
	} else {
		struct cpu_fbatches *fbatches = this_cpu_ptr(&cpu_fbatches);
		local_lock(&fbatches->lock);
		fbatches = this_cpu_ptr(&cpu_fbatches);
		struct folio_batch *fbatch = &fbatches->lru_add;
		for (int i = (int)folio_batch_count(fbatch) - 1; i >= 0; i--) {
			if (fbatch->folios[i] == folio) {
				folio_set_active(folio);
				break;
			}
		}
		local_unlock(&fbatches->lock);
	}
	folio_clear_referenced(folio);
	workingset_activation(folio);
}

void mark_page_accessed(struct page *page) { folio_mark_accessed(page_folio(page)); }

void lru_add_drain_cpu(int cpu)
{
	struct cpu_fbatches *fbatches = per_cpu_ptr(&cpu_fbatches, (unsigned int)cpu);
	struct folio_batch *fbatch = &fbatches->lru_add;

	if (folio_batch_count(fbatch))
		folio_batch_move_lru(fbatch, lru_add_fn);

	fbatch = &per_cpu(lru_rotate, (unsigned int)cpu).fbatch;
	if (unlikely(folio_batch_count(fbatch))) {
		struct lru_rotate *rotate = this_cpu_ptr(&lru_rotate);
		local_lock(&rotate->lock);
		folio_batch_move_lru(fbatch, lru_move_tail_fn);
		local_unlock(&rotate->lock);
	}
	fbatch = &fbatches->lru_deactivate_file;
	if (folio_batch_count(fbatch))
		folio_batch_move_lru(fbatch, lru_deactivate_file_fn);
	fbatch = &fbatches->lru_deactivate;
	if (folio_batch_count(fbatch))
		folio_batch_move_lru(fbatch, lru_deactivate_fn);
	fbatch = &fbatches->lru_lazyfree;
	if (folio_batch_count(fbatch))
		folio_batch_move_lru(fbatch, lru_lazyfree_fn);
	fbatch = &fbatches->activate;
	if (folio_batch_count(fbatch))
		folio_batch_move_lru(fbatch, folio_activate_fn);
}

void lru_add_drain(void)
{
	struct cpu_fbatches *fbatches = this_cpu_ptr(&cpu_fbatches);
	local_lock(&fbatches->lock);
	lru_add_drain_cpu((int)smp_processor_id());
	local_unlock(&fbatches->lock);
	mlock_page_drain_local();
}

void lru_add_drain_cpu_zone(struct zone *zone)
{
	struct cpu_fbatches *fbatches = this_cpu_ptr(&cpu_fbatches);
	local_lock(&fbatches->lock);
	lru_add_drain_cpu((int)smp_processor_id());
	drain_local_pages(zone);
	local_unlock(&fbatches->lock);
	mlock_page_drain_local();
}

void lru_add_drain_all(void) { __lru_add_drain_all(false); }

/*
 * Batching off until the matching lru_cache_enable. Every local-lock
 * section is a read-side section: after the grace period no adder can
 * still have missed the count, and the forced drain empties what they left.
 */
void lru_cache_disable(void)
{
	atomic_inc(&lru_disable_count);
	synchronize_rcu_expedited();
	__lru_add_drain_all(true);
}

void lru_note_cost(struct lruvec *lruvec, bool file, unsigned int nr_pages)
{
	// TODO: the ancestors' lruvecs, with memory cgroups.
	unsigned long flags = 0;
	spin_lock_irqsave(&lruvec->lru_lock, flags);
	if (file)
		lruvec->file_cost += nr_pages;
	else
		lruvec->anon_cost += nr_pages;
	struct pglist_data *pgdat = lruvec_pgdat(lruvec);
	unsigned long lrusize = node_page_state_pages(pgdat, NR_INACTIVE_ANON) +
				node_page_state_pages(pgdat, NR_ACTIVE_ANON) +
				node_page_state_pages(pgdat, NR_INACTIVE_FILE) +
				node_page_state_pages(pgdat, NR_ACTIVE_FILE);
	if (lruvec->file_cost + lruvec->anon_cost > lrusize / 4) {
		lruvec->file_cost /= 2;
		lruvec->anon_cost /= 2;
	}
	spin_unlock_irqrestore(&lruvec->lru_lock, flags);
}

void lru_note_cost_folio(struct folio *folio)
{
	lru_note_cost(folio_lruvec(folio), !folio_test_swapbacked(folio), (unsigned int)folio_nr_pages(folio));
}

void swap_setup(void)
{
	// A smaller readahead cluster below 16 MiB of memory.
	page_cluster = totalram_pages() < (16UL << (20 - PAGE_SHIFT)) ? 2 : 3;
}

unsigned pagevec_lookup_range_tag(struct pagevec *pvec, struct address_space *mapping, unsigned long *index,
				  unsigned long end, xa_mark_t tag)
{
	pvec->nr = (unsigned char)find_get_pages_range_tag(mapping, index, end, tag, PAGEVEC_SIZE, pvec->pages);
	return pagevec_count(pvec);
}

static constinit int page_cluster_min = 0;

static constinit struct ctl_table swap_sysctl_table[] = {
	{ .procname = "page-cluster", .data = &page_cluster, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = proc_dointvec_minmax, .extra1 = &page_cluster_min },
	{},
};

static int __init swap_sysctl_init(void)
{
	register_sysctl_init("vm", swap_sysctl_table);
	return 0;
}
subsys_initcall(swap_sysctl_init);

/*
 * Final release. A folio may still be on its list when its last reference
 * goes; it comes off under the lock before the allocator sees it.
 */
static void __page_cache_release(struct folio *folio)
{
	if (folio_test_lru(folio)) {
		unsigned long flags = 0;
		struct lruvec *lruvec = folio_lruvec_lock_irqsave(folio, &flags);
		lruvec_del_folio(lruvec, folio);
		__folio_clear_lru_flags(folio);
		unlock_page_lruvec_irqrestore(lruvec, flags);
	}
}

static void __folio_put_large(struct folio *folio)
{
	__page_cache_release(folio);
	destroy_large_folio(folio);
}

void __folio_put(struct folio *folio)
{
	if (unlikely(folio_test_large(folio))) {
		__folio_put_large(folio);
		return;
	}
	__page_cache_release(folio);
	mem_cgroup_uncharge(folio);
	free_unref_page(&folio->page, 0);
}

// The held lruvec lock is dropped after this many folios.
#define SWAP_CLUSTER_MAX 32U

void release_pages(struct page **pages, int nr) __no_thread_safety_analysis
{
	LIST_HEAD(pages_to_free);
	struct lruvec *lruvec = nullptr;
	unsigned long flags = 0;
	unsigned int lock_batch = 0;

	for (int i = 0; i < nr; i++) {
		struct folio *folio = page_folio(pages[i]);

		// A long run must not keep the lock for ever.
		if (lruvec && ++lock_batch == SWAP_CLUSTER_MAX) {
			unlock_page_lruvec_irqrestore(lruvec, flags);
			lruvec = nullptr;
		}
		if (!folio_put_testzero(folio))
			continue;
		if (folio_test_large(folio)) {
			if (lruvec) {
				unlock_page_lruvec_irqrestore(lruvec, flags);
				lruvec = nullptr;
			}
			__folio_put_large(folio);
			continue;
		}
		if (folio_test_lru(folio)) {
			struct lruvec *prev = lruvec;
			lruvec = folio_lruvec_relock_irqsave(folio, lruvec, &flags);
			if (prev != lruvec)
				lock_batch = 0;
			lruvec_del_folio(lruvec, folio);
			__folio_clear_lru_flags(folio);
		}
		list_add(&folio->lru, &pages_to_free);
	}
	if (lruvec)
		unlock_page_lruvec_irqrestore(lruvec, flags);
	mem_cgroup_uncharge_list(&pages_to_free);
	free_unref_page_list(&pages_to_free);
}

void put_pages_list(struct list_head *pages)
{
	struct folio *folio, *next;

	list_for_each_entry_safe(folio, next, pages, lru) {
		if (!folio_put_testzero(folio)) {
			list_del(&folio->lru);
			continue;
		}
		if (folio_test_large(folio)) {
			list_del(&folio->lru);
			__folio_put_large(folio);
			continue;
		}
		// A folio linked here through its lru link is on no LRU list.
	}
	free_unref_page_list(pages);
	INIT_LIST_HEAD(pages);
}

void __pagevec_release(struct pagevec *pvec)
{
	if (!pvec->percpu_pvec_drained) {
		lru_add_drain();
		pvec->percpu_pvec_drained = true;
	}
	release_pages(pvec->pages, (int)pagevec_count(pvec));
	pagevec_reinit(pvec);
}

// Drops the value entries a page-cache lookup left, keeping the order.
void folio_batch_remove_exceptionals(struct folio_batch *fbatch)
{
	unsigned int i, j;

	for (i = 0, j = 0; i < folio_batch_count(fbatch); i++) {
		struct folio *folio = fbatch->folios[i];
		if (!((unsigned long)folio & 1UL))
			fbatch->folios[j++] = folio;
	}
	fbatch->nr = (unsigned char)j;
}

int get_kernel_pages(const struct kvec *kiov, int nr_segs, int write, struct page **pages)
{
	for (int seg = 0; seg < nr_segs; seg++) {
		if (WARN_ON(kiov[seg].iov_len != PAGE_SIZE))
			return seg;
		pages[seg] = __kmap_to_page(kiov[seg].iov_base);
		get_page(pages[seg]);
	}
	return nr_segs > 0 ? nr_segs : 0;
}

} // extern "C"
