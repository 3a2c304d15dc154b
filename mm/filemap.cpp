/*
 * The page cache: the index of each mapping, the folio lock and the other
 * folio bits tasks sleep on, and the lockless lookups over the index.
 *
 * Lock order: the host's i_lock, then the index lock of i_pages. Readers
 * walk i_pages under RCU and pin a folio only while its count is not zero,
 * then check that the slot still holds it.
 *
 * TODO: the working-set hooks on index nodes (shadow-node reclaim), delay
 * and pressure-stall accounting of thrashing, the trace events and the
 * memory-cgroup page counters (subsystem 29); the node counters move alone.
 */
#include <telvo/pagemap.h>
#include <telvo/file.h>
#include <telvo/backing-dev.h>
#include <telvo/buffer_head.h>
#include <telvo/memcontrol.h>
#include <telvo/swap.h>
#include <telvo/sched.h>
#include <telvo/signal.h>
#include <telvo/printk.h>
#include <telvo/panic.h>
#include <telvo/dump_stack.h>
#include <telvo/sysctl.h>
#include <telvo/rcupdate.h>
#include <telvo/guard.h>
#include <telvo/bug.h>
#include <telvo/vmstat.h>
#include <telvo/uio.h>
#include <telvo/err.h>
#include <telvo/kernel.h>
#include <telvo/writeback.h>
#include <telvo/highmem.h>
#include <telvo/ratelimit.h>
#include <telvo/stat.h>
#include <telvo/jiffies.h>
#include "../kernel/sched/wait_internal.h"

// Node allocations of the index follow the caller's reclaim behaviour only.
#define GFP_RECLAIM_MASK                                                                                \
	(__GFP_RECLAIM | __GFP_HIGH | __GFP_IO | __GFP_FS | __GFP_NOWARN | __GFP_RETRY_MAYFAIL | __GFP_NOFAIL | \
	 __GFP_NORETRY | __GFP_MEMALLOC | __GFP_NOMEMALLOC | __GFP_ATOMIC)
static_assert(GFP_RECLAIM_MASK == 0xbeee0);

static inline unsigned long folio_pfn(struct folio *folio) { return page_to_pfn(&folio->page); }

static void folio_stat_mod(struct folio *folio, enum node_stat_item item, long nr)
{
	__mod_node_page_state(page_pgdat(&folio->page), item, nr);
}

extern "C" {

int __filemap_add_folio(struct address_space *mapping, struct folio *folio, unsigned long index, gfp_t gfp,
			void **shadowp)
{
	XA_STATE(xas, &mapping->i_pages, index);
	bool charged = false;
	unsigned int forder = folio_order(folio);
	long nr = folio_nr_pages(folio);
	// A split buffer allocated for a large value entry, and what it was for.
	void *split_for = nullptr;
	int split_order = 0;

	BUG_ON(!folio_test_locked(folio));
	if (!mem_cgroup_disabled()) {
		int err = __mem_cgroup_charge(folio, nullptr, gfp);
		if (err)
			return err;
		charged = true;
	}

	xas_set_order(&xas, index, forder);
	gfp &= GFP_RECLAIM_MASK;
	folio_ref_add(folio, nr);
	// Set before the store: lockless readers check them after pinning.
	folio->mapping = mapping;
	folio->index = xas.xa_index;

	for (;;) {
		void *entry, *old = nullptr;
		int order = -1;
		bool need_split = false;

		xas_lock(&xas);
		xas_for_each_conflict(&xas, entry) {
			old = entry;
			if (!xa_is_value(entry)) {
				xas_set_err(&xas, -EEXIST);
				break;
			}
			if (order == -1)
				order = xas_get_order(&xas);
		}
		if (!xas_error(&xas)) {
			if (split_order && (old != split_for || order != split_order)) {
				xas_destroy(&xas);
				split_order = 0;
			}
			if (old && order > 0 && order > (int)forder) {
				// tmpfs keeps swap entries, never larger shadows.
				if (!split_order) {
					need_split = true;
				} else {
					xas_split(&xas, old, order);
					xas_reset(&xas);
				}
			}
			if (!need_split) {
				if (old && shadowp)
					*shadowp = old;
				xas_store(&xas, folio);
				if (!xas_error(&xas)) {
					mapping->nrpages += nr;
					folio_stat_mod(folio, NR_FILE_PAGES, nr);
				}
			}
		}
		xas_unlock(&xas);

		if (need_split) {
			// It may sleep: outside the lock, then try again.
			xas_split_alloc(&xas, old, order, gfp);
			if (xas_error(&xas))
				break;
			split_for = old;
			split_order = order;
			xas_reset(&xas);
			continue;
		}
		if (!xas_nomem(&xas, gfp))
			break;
	}

	int err = xas_error(&xas);
	if (err) {
		if (charged)
			mem_cgroup_uncharge(folio);
		folio->mapping = nullptr;
		folio_put_refs(folio, nr);
		return err;
	}
	return 0;
}

int filemap_add_folio(struct address_space *mapping, struct folio *folio, unsigned long index, gfp_t gfp)
{
	void *shadow = nullptr;

	// Still private to the caller: the plain form will do.
	__folio_set_locked(folio);
	int ret = __filemap_add_folio(mapping, folio, index, gfp, &shadow);
	if (unlikely(ret)) {
		__folio_clear_locked(folio);
		return ret;
	}
	WARN_ON_ONCE(folio_test_active(folio));
	// A folio about to be overwritten is no refault.
	if (!(gfp & __GFP_WRITE) && shadow)
		workingset_refault(folio, shadow);
	folio_add_lru(folio);
	return 0;
}

} // extern "C"

static void filemap_unaccount_folio(struct address_space *mapping, struct folio *folio)
{
	if (unlikely(folio_mapped(folio))) {
		pr_alert("BUG: Bad page cache in process %s  pfn:%05lx\n", current->comm, folio_pfn(folio));
		// TODO: the page descriptor dump ("still mapped when deleted").
		dump_stack();
		add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
		// On final truncation the mappings are gone: do not leak the page.
		if (mapping_exiting(mapping) && !folio_test_large(folio)) {
			int mapcount = folio_mapcount(folio);

			if (folio_ref_count(folio) >= mapcount + 2) {
				page_mapcount_reset(&folio->page);
				atomic_sub(mapcount, &folio->_refcount);
			}
		}
	}

	long nr = folio_nr_pages(folio);
	folio_stat_mod(folio, NR_FILE_PAGES, -nr);
	if (folio_test_swapbacked(folio))
		folio_stat_mod(folio, NR_SHMEM, -nr);

	// Keep the dirty counters balanced; the bit itself stays.
	if (WARN_ON_ONCE(folio_test_dirty(folio) && mapping_can_writeback(mapping)))
		folio_account_cleaned(folio, mapping->host ? mapping->host->i_wb : nullptr);
}

static void page_cache_delete(struct address_space *mapping, struct folio *folio, void *shadow)
{
	XA_STATE(xas, &mapping->i_pages, folio->index);

	xas_set_order(&xas, folio->index, folio_order(folio));
	xas_store(&xas, shadow);
	xas_init_marks(&xas);
	folio->mapping = nullptr;
	// index stays: truncation looks the folio up again by it.
	mapping->nrpages -= folio_nr_pages(folio);
}

extern "C" {

void __filemap_remove_folio(struct folio *folio, void *shadow)
{
	struct address_space *mapping = folio->mapping;

	filemap_unaccount_folio(mapping, folio);
	page_cache_delete(mapping, folio, shadow);
}

void filemap_free_folio(struct address_space *mapping, struct folio *folio)
{
	void (*free_folio)(struct folio *) = mapping->a_ops ? mapping->a_ops->free_folio : nullptr;

	if (free_folio)
		free_folio(folio);
	folio_put_refs(folio, folio_test_large(folio) ? (int)folio_nr_pages(folio) : 1);
}

void filemap_remove_folio(struct folio *folio)
{
	struct address_space *mapping = folio->mapping;
	struct inode *host = mapping->host;

	BUG_ON(!folio_test_locked(folio));
	spin_lock(&host->i_lock);
	xa_lock(&mapping->i_pages);
	__filemap_remove_folio(folio, nullptr);
	xa_unlock(&mapping->i_pages);
	inode_add_lru(host);
	spin_unlock(&host->i_lock);
	filemap_free_folio(mapping, folio);
}

void delete_from_page_cache_batch(struct address_space *mapping, struct folio_batch *fbatch)
{
	unsigned int count = folio_batch_count(fbatch);
	struct inode *host = mapping->host;

	if (!count)
		return;

	spin_lock(&host->i_lock);
	xa_lock(&mapping->i_pages);
	for (unsigned int i = 0; i < count; i++)
		filemap_unaccount_folio(mapping, fbatch->folios[i]);

	XA_STATE(xas, &mapping->i_pages, fbatch->folios[0]->index);
	unsigned int i = 0;
	long total = 0;
	void *entry;
	xas_for_each(&xas, entry, ULONG_MAX) {
		if (i >= count)
			break;
		if (xa_is_value(entry))
			continue;
		struct folio *folio = (struct folio *)entry;
		// Inserted after the batch was gathered: not ours.
		if (folio != fbatch->folios[i])
			continue;
		WARN_ON_ONCE(!folio_test_locked(folio));
		folio->mapping = nullptr;
		i++;
		if (folio_test_large(folio)) {
			// Its whole range, then on from its last slot.
			xas_set_order(&xas, folio->index, folio_order(folio));
			xas_store(&xas, nullptr);
			xas_set(&xas, folio->index + folio_nr_pages(folio) - 1);
		} else {
			xas_store(&xas, nullptr);
		}
		total += folio_nr_pages(folio);
	}
	mapping->nrpages -= total;
	xa_unlock(&mapping->i_pages);
	inode_add_lru(host);
	spin_unlock(&host->i_lock);

	for (i = 0; i < count; i++)
		filemap_free_folio(mapping, fbatch->folios[i]);
}

void replace_page_cache_page(struct page *old, struct page *new_page)
{
	struct folio *fold = page_folio(old);
	struct folio *fnew = page_folio(new_page);
	struct address_space *mapping = old->mapping;
	void (*free_folio)(struct folio *) = mapping->a_ops ? mapping->a_ops->free_folio : nullptr;
	unsigned long offset = old->index;
	XA_STATE(xas, &mapping->i_pages, offset);

	BUG_ON(!folio_test_locked(fold));
	BUG_ON(!folio_test_locked(fnew));
	BUG_ON(fnew->mapping);

	folio_get(fnew);
	fnew->mapping = mapping;
	fnew->index = offset;
	mem_cgroup_migrate(fold, fnew);

	xas_lock(&xas);
	xas_store(&xas, fnew);
	fold->mapping = nullptr;
	folio_stat_mod(fold, NR_FILE_PAGES, -1);
	folio_stat_mod(fnew, NR_FILE_PAGES, 1);
	if (folio_test_swapbacked(fold))
		folio_stat_mod(fold, NR_SHMEM, -1);
	if (folio_test_swapbacked(fnew))
		folio_stat_mod(fnew, NR_SHMEM, 1);
	xas_unlock(&xas);
	if (free_folio)
		free_folio(fold);
	folio_put(fold);
}

bool filemap_release_folio(struct folio *folio, gfp_t gfp)
{
	struct address_space *const mapping = folio->mapping;

	BUG_ON(!folio_test_locked(folio));
	if (!folio_test_private(folio) && !folio_test_private_2(folio) &&
	    !(mapping && mapping_release_always(mapping)))
		return true;
	if (folio_test_writeback(folio))
		return false;
	if (mapping && mapping->a_ops && mapping->a_ops->release_folio)
		return mapping->a_ops->release_folio(folio, gfp);
	return try_to_free_buffers(folio);
}

} // extern "C"

/*
 * Tasks waiting for a folio bit sleep on one of a fixed set of shared
 * queues, chosen by hashing the folio's address; PG_waiters tells the task
 * clearing a bit that the table must be searched.
 */
#define FOLIO_WAIT_TABLE_BITS 8
#define FOLIO_WAIT_TABLE_SIZE (1 << FOLIO_WAIT_TABLE_BITS)
static constinit struct wait_queue_head folio_wait_table[FOLIO_WAIT_TABLE_SIZE] = {};

static struct wait_queue_head *folio_waitqueue(struct folio *folio)
{
	u32 hash = (u32)(uintptr_t)folio * 0x61C88647u;

	return &folio_wait_table[hash >> (32 - FOLIO_WAIT_TABLE_BITS)];
}

// Losses an exclusive waiter accepts before it asks for the lock handed over.
int sysctl_page_lock_unfairness = 5;
static constinit int page_lock_unfairness_min = 0;

static constinit struct ctl_table filemap_sysctl_table[] = {
	{ .procname = "page_lock_unfairness", .data = &sysctl_page_lock_unfairness, .maxlen = sizeof(int),
	  .mode = 0644, .proc_handler = proc_dointvec_minmax, .extra1 = &page_lock_unfairness_min },
	{},
};

extern "C" void pagecache_init(void)
{
	for (int i = 0; i < FOLIO_WAIT_TABLE_SIZE; i++)
		init_waitqueue_head(&folio_wait_table[i]);
	page_writeback_init();
	register_sysctl_init("vm", filemap_sysctl_table);
}

static int wake_page_function(wait_queue_entry_t *wait, unsigned int mode, int sync, void *arg)
{
	unsigned int flags = wait->flags;
	auto *key = (struct wait_page_key *)arg;
	struct wait_page_queue *wait_page = container_of(wait, struct wait_page_queue, wait);

	if (!wake_page_match(wait_page, key))
		return 0;

	if (flags & WQ_ENTRY_EXCLUSIVE) {
		// Taken again: nobody else can have it now.
		if (test_bit(key->bit_nr, &key->folio->flags))
			return -1;
		if (flags & WQ_ENTRY_CUSTOM) {
			if (test_and_set_bit(key->bit_nr, &key->folio->flags))
				return -1;
			flags |= WQ_ENTRY_DONE;
		}
	}

	// Pairs with the waiter's acquire load; the unlink is the last touch.
	smp_store_release(&wait->flags, flags | WQ_ENTRY_WOKEN);
	wake_up_state((struct task_struct *)wait->private_, mode);
	list_del_init_careful(&wait->entry);
	return (flags & WQ_ENTRY_EXCLUSIVE) != 0;
}

static void folio_wake_bit(struct folio *folio, int bit_nr)
{
	struct wait_queue_head *q = folio_waitqueue(folio);
	struct wait_page_key key = { folio, bit_nr, 0 };
	wait_queue_entry_t bookmark;

	bookmark.flags = 0;
	bookmark.private_ = nullptr;
	bookmark.func = nullptr;
	INIT_LIST_HEAD(&bookmark.entry);

	Guard<spinlock_t> guard(&q->lock);
	__wake_up_locked_key_bookmark(q, TASK_NORMAL, &key, &bookmark);
	while (bookmark.flags & WQ_ENTRY_BOOKMARK) {
		// Bound the time the shared queue's lock is held.
		guard.unlock();
		cpu_relax();
		guard.lock();
		__wake_up_locked_key_bookmark(q, TASK_NORMAL, &key, &bookmark);
	}

	// Waiters of other folios may share the queue: leave their bit alone.
	if (!waitqueue_active(q) || !key.page_match)
		folio_clear_waiters(folio);
}

static void folio_wake(struct folio *folio, int bit)
{
	if (!folio_test_waiters(folio))
		return;
	folio_wake_bit(folio, bit);
}

enum behavior {
	EXCLUSIVE,
	SHARED,
	DROP,
};

// Takes the bit for an exclusive waiter, or sees it clear for the others.
static inline bool folio_trylock_flag(struct folio *folio, int bit_nr, struct wait_queue_entry *wait)
{
	if (wait->flags & WQ_ENTRY_EXCLUSIVE) {
		if (test_and_set_bit(bit_nr, &folio->flags))
			return false;
	} else if (test_bit(bit_nr, &folio->flags)) {
		return false;
	}
	wait->flags |= WQ_ENTRY_WOKEN | WQ_ENTRY_DONE;
	return true;
}

static inline void folio_queue_waiter(struct wait_queue_head *q, struct folio *folio, int bit_nr,
				      wait_queue_entry_t *wait)
{
	Guard<spinlock_t> guard(&q->lock);
	folio_set_waiters(folio);
	if (!folio_trylock_flag(folio, bit_nr, wait))
		list_add_tail(&wait->entry, &q->head);
}

static int folio_wait_bit_common(struct folio *folio, int bit_nr, int state, enum behavior behavior)
{
	struct wait_queue_head *q = folio_waitqueue(folio);
	int unfairness = sysctl_page_lock_unfairness;
	struct wait_page_queue wait_page;
	wait_queue_entry_t *wait = &wait_page.wait;
	unsigned int flags;

	// TODO: thrashing delay and pressure-stall accounting start here for a
	// refaulted folio whose read is in flight.
	init_wait(wait);
	wait->func = wake_page_function;
	wait_page.folio = folio;
	wait_page.bit_nr = bit_nr;

repeat:
	wait->flags = 0;
	if (behavior == EXCLUSIVE) {
		wait->flags = WQ_ENTRY_EXCLUSIVE;
		if (--unfairness < 0)
			wait->flags |= WQ_ENTRY_CUSTOM;
	}

	folio_queue_waiter(q, folio, bit_nr, wait);

	// From here on only the entry says whether we are done.
	if (behavior == DROP)
		folio_put(folio);

	for (;;) {
		set_current_state(state);
		flags = smp_load_acquire(&wait->flags);
		if (!(flags & WQ_ENTRY_WOKEN)) {
			if (wait_signal_pending(state, current))
				break;
			io_schedule();
			continue;
		}
		if (behavior != EXCLUSIVE)
			break;
		if (flags & WQ_ENTRY_DONE)
			break;
		// Woken but not handed the bit: race for it.
		if (unlikely(test_and_set_bit(bit_nr, &folio->flags)))
			goto repeat;
		wait->flags |= WQ_ENTRY_DONE;
		break;
	}

	// A wake-up may race with the signal test: trust the flags only now.
	finish_wait(q, wait);

	if (behavior == EXCLUSIVE)
		return wait->flags & WQ_ENTRY_DONE ? 0 : -EINTR;
	return wait->flags & WQ_ENTRY_WOKEN ? 0 : -EINTR;
}

extern "C" {

void folio_wait_bit(struct folio *folio, int bit_nr)
{
	folio_wait_bit_common(folio, bit_nr, TASK_UNINTERRUPTIBLE, SHARED);
}

int folio_wait_bit_killable(struct folio *folio, int bit_nr)
{
	return folio_wait_bit_common(folio, bit_nr, TASK_KILLABLE, SHARED);
}

void folio_put_wait_locked(struct folio *folio, int state)
{
	folio_wait_bit_common(folio, PG_locked, state, DROP);
}

void folio_add_wait_queue(struct folio *folio, wait_queue_entry_t *waiter)
{
	struct wait_queue_head *q = folio_waitqueue(folio);

	Guard<spinlock_t> guard(&q->lock);
	list_add_tail(&waiter->entry, &q->head);
	folio_set_waiters(folio);
}

void folio_unlock(struct folio *folio)
{
	static_assert(PG_waiters == 7, "the unlock tests PG_waiters in the same word");
	// Clearing the lock and reading PG_waiters are one step, so a waiter
	// queueing under the bucket lock cannot be missed.
	unsigned long old = __atomic_fetch_and(&folio->flags, ~(1UL << PG_locked), __ATOMIC_RELEASE);
	if (old & (1UL << PG_waiters))
		folio_wake_bit(folio, PG_locked);
}

void unlock_page(struct page *page) { folio_unlock(page_folio(page)); }

void folio_end_private_2(struct folio *folio)
{
	BUG_ON(!folio_test_private_2(folio));
	__atomic_fetch_and(&folio->flags, ~(1UL << PG_private_2), __ATOMIC_RELEASE);
	folio_wake_bit(folio, PG_private_2);
	folio_put(folio);
}

void folio_wait_private_2(struct folio *folio)
{
	while (folio_test_private_2(folio))
		folio_wait_bit(folio, PG_private_2);
}

int folio_wait_private_2_killable(struct folio *folio)
{
	int ret = 0;

	while (folio_test_private_2(folio)) {
		ret = folio_wait_bit_killable(folio, PG_private_2);
		if (ret < 0)
			break;
	}
	return ret;
}

void folio_end_writeback(struct folio *folio)
{
	// PG_reclaim shares its bit with PG_readahead.
	if (folio_test_reclaim(folio)) {
		folio_clear_reclaim(folio);
		folio_rotate_reclaimable(folio);
	}

	// Waiters may free the folio once the bit is clear.
	folio_get(folio);
	BUG_ON(!__folio_end_writeback(folio));
	smp_mb();
	folio_wake(folio, PG_writeback);
	// TODO: account the end of writeback to reclaimers throttled on it.
	folio_put(folio);
}

void page_endio(struct page *page, bool is_write, int err)
{
	struct folio *folio = page_folio(page);

	if (!is_write) {
		if (!err) {
			smp_wmb();
			folio_set_uptodate(folio);
		} else {
			folio_clear_uptodate(folio);
			folio_set_error(folio);
		}
		folio_unlock(folio);
		return;
	}
	if (err) {
		struct address_space *mapping = folio_mapping(folio);

		folio_set_error(folio);
		if (mapping) {
			errseq_set(&mapping->wb_err, err);
			if (mapping->host)
				errseq_set(&mapping->host->i_sb->s_wb_err, err);
			set_bit(err == -ENOSPC ? AS_ENOSPC : AS_EIO, &mapping->flags);
		}
	}
	folio_end_writeback(folio);
}

void __folio_lock(struct folio *folio)
{
	folio_wait_bit_common(folio, PG_locked, TASK_UNINTERRUPTIBLE, EXCLUSIVE);
}

int __folio_lock_killable(struct folio *folio)
{
	return folio_wait_bit_common(folio, PG_locked, TASK_KILLABLE, EXCLUSIVE);
}

int __folio_lock_async(struct folio *folio, struct wait_page_queue *wait)
{
	struct wait_queue_head *q = folio_waitqueue(folio);

	wait->folio = folio;
	wait->bit_nr = PG_locked;

	Guard<spinlock_t> guard(&q->lock);
	list_add_tail(&wait->wait.entry, &q->head);
	folio_set_waiters(folio);
	if (!folio_trylock(folio))
		return -EIOCBQUEUED;
	list_del_init(&wait->wait.entry);
	return 0;
}

bool __folio_lock_or_retry(struct folio *folio, struct mm_struct *mm, unsigned int flags)
{
	if ((flags & (FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_TRIED)) == FAULT_FLAG_ALLOW_RETRY) {
		// The mmap lock is not released for a no-wait retry.
		if (flags & FAULT_FLAG_RETRY_NOWAIT)
			return false;
		mmap_read_unlock(mm);
		if (flags & FAULT_FLAG_KILLABLE)
			(void)folio_wait_locked_killable(folio);
		else
			folio_wait_locked(folio);
		return false;
	}
	if (flags & FAULT_FLAG_KILLABLE) {
		if (__folio_lock_killable(folio)) {
			mmap_read_unlock(mm);
			return false;
		}
	} else {
		__folio_lock(folio);
	}
	return true;
}

} // extern "C"

/*
 * Lookups. The cursor is reset on a retry entry; a folio is pinned only
 * while its count is not zero and kept only if its slot still holds it.
 */
static struct folio *folio_pin_found(struct xa_state *xas, struct folio *folio)
{
	if (!folio_try_get_rcu(folio)) {
		xas_reset(xas);
		return nullptr;
	}
	if (unlikely(folio != xas_reload(xas))) {
		folio_put(folio);
		xas_reset(xas);
		return nullptr;
	}
	return folio;
}
static void *mapping_get_entry(struct address_space *mapping, unsigned long index)
{
	XA_STATE(xas, &mapping->i_pages, index);
	void *entry;

	Guard<RcuRead> rcu;
repeat:
	xas_reset(&xas);
	entry = xas_load(&xas);
	if (xas_retry(&xas, entry))
		goto repeat;
	if (!entry || xa_is_value(entry))
		return entry;
	{
		struct folio *folio = folio_pin_found(&xas, (struct folio *)entry);
		if (!folio)
			goto repeat;
		return folio;
	}
}

// The next present (or marked) entry up to max, folios pinned.
static void *find_get_entry(struct xa_state *xas, unsigned long max, xa_mark_t mark)
{
	void *entry;

retry:
	if (mark == XA_PRESENT)
		entry = xas_find(xas, max);
	else
		entry = xas_find_marked(xas, max, mark);

	if (xas_retry(xas, entry))
		goto retry;
	if (!entry || xa_is_value(entry))
		return entry;

	{
		struct folio *folio = folio_pin_found(xas, (struct folio *)entry);
		if (!folio)
			goto retry;
		return folio;
	}
}

// Where a walk of the range ending at end resumes: at the top of the index
// it stays there rather than wrapping to 0.
static inline unsigned long index_after_range(unsigned long end)
{
	return end == (unsigned long)-1 ? end : end + 1;
}

extern "C" {

void *__filemap_get_folio(struct address_space *mapping, unsigned long index, int fgp_flags, gfp_t gfp)
{
	struct folio *folio;

repeat:
	folio = (struct folio *)mapping_get_entry(mapping, index);
	if (xa_is_value(folio)) {
		if (fgp_flags & FGP_VALUE_ENTRY)
			return folio;
		folio = nullptr;
	}
	if (folio) {
		if (fgp_flags & FGP_LOCKED) {
			if (fgp_flags & FGP_NO_BLOCK) {
				if (!folio_trylock(folio)) {
					folio_put(folio);
					return nullptr;
				}
			} else {
				folio_lock(folio);
			}
			// Truncated while we waited.
			if (unlikely(folio->mapping != mapping)) {
				folio_unlock(folio);
				folio_put(folio);
				goto repeat;
			}
		}
		if (fgp_flags & FGP_TOUCH)
			folio_mark_accessed(folio);
		if (fgp_flags & FGP_WAIT_STABLE)
			folio_wait_stable(folio);
		return folio;
	}

	if (!(fgp_flags & FGP_CREATE))
		return nullptr;

	if ((fgp_flags & FGP_FOR_WRITE) && mapping_can_writeback(mapping))
		gfp |= __GFP_WRITE;
	if (fgp_flags & FGP_NO_FS)
		gfp &= ~__GFP_FS;
	if (fgp_flags & FGP_NO_BLOCK) {
		gfp &= ~GFP_KERNEL;
		gfp |= GFP_NOWAIT | __GFP_NOWARN;
	}
	struct page *page = alloc_pages(gfp, 0);
	if (!page)
		return nullptr;
	folio = page_folio(page);

	// Insertion always locks the folio.
	if (WARN_ON_ONCE(!(fgp_flags & (FGP_LOCKED | FGP_FAULT_IN))))
		fgp_flags |= FGP_LOCKED;
	// Saves an atomic mark on a folio nobody else sees yet.
	if (fgp_flags & FGP_TOUCH)
		__folio_set_referenced(folio);

	int err = filemap_add_folio(mapping, folio, index, gfp);
	if (unlikely(err)) {
		folio_put(folio);
		if (err == -EEXIST)
			goto repeat;
		return nullptr;
	}
	if (fgp_flags & FGP_FAULT_IN)
		folio_unlock(folio);
	return folio;
}

unsigned find_get_entries(struct address_space *mapping, unsigned long start, unsigned long end,
			  struct folio_batch *fbatch, unsigned long *indices)
{
	XA_STATE(xas, &mapping->i_pages, start);
	void *entry;

	Guard<RcuRead> rcu;
	while ((entry = find_get_entry(&xas, end, XA_PRESENT)) != nullptr) {
		indices[fbatch->nr] = xas.xa_index;
		if (!folio_batch_add(fbatch, (struct folio *)entry))
			break;
	}
	return folio_batch_count(fbatch);
}

unsigned find_lock_entries(struct address_space *mapping, unsigned long start, unsigned long end,
			   struct folio_batch *fbatch, unsigned long *indices)
{
	XA_STATE(xas, &mapping->i_pages, start);
	void *entry;

	Guard<RcuRead> rcu;
	while ((entry = find_get_entry(&xas, end, XA_PRESENT)) != nullptr) {
		if (!xa_is_value(entry)) {
			auto *folio = (struct folio *)entry;
			// Only folios wholly inside the range, without sleeping.
			if (folio->index < start || folio->index + folio_nr_pages(folio) - 1 > end ||
			    !folio_trylock(folio)) {
				folio_put(folio);
				continue;
			}
			if (folio->mapping != mapping || folio_test_writeback(folio)) {
				folio_unlock(folio);
				folio_put(folio);
				continue;
			}
		}
		indices[fbatch->nr] = xas.xa_index;
		if (!folio_batch_add(fbatch, (struct folio *)entry))
			break;
	}
	return folio_batch_count(fbatch);
}

unsigned filemap_get_folios_tag(struct address_space *mapping, unsigned long *start, unsigned long end,
				xa_mark_t tag, struct folio_batch *fbatch)
{
	XA_STATE(xas, &mapping->i_pages, *start);
	void *entry;

	Guard<RcuRead> rcu;
	while ((entry = find_get_entry(&xas, end, tag)) != nullptr) {
		// A marked entry may have been evicted meanwhile.
		if (xa_is_value(entry))
			continue;
		auto *folio = (struct folio *)entry;
		if (!folio_batch_add(fbatch, folio)) {
			*start = folio->index + folio_nr_pages(folio);
			return folio_batch_count(fbatch);
		}
	}
	*start = index_after_range(end);
	return folio_batch_count(fbatch);
}

unsigned filemap_get_folios(struct address_space *mapping, unsigned long *start, unsigned long end,
			    struct folio_batch *fbatch)
{
	return filemap_get_folios_tag(mapping, start, end, XA_PRESENT, fbatch);
}

unsigned find_get_pages_range_tag(struct address_space *mapping, unsigned long *index, unsigned long end,
				  xa_mark_t tag, unsigned int nr_pages, struct page **pages)
{
	XA_STATE(xas, &mapping->i_pages, *index);
	unsigned int ret = 0;
	void *entry;

	if (unlikely(!nr_pages))
		return 0;
	Guard<RcuRead> rcu;
	while ((entry = find_get_entry(&xas, end, tag)) != nullptr) {
		if (xa_is_value(entry))
			continue;
		auto *folio = (struct folio *)entry;
		pages[ret] = &folio->page;
		if (++ret == nr_pages) {
			*index = folio->index + folio_nr_pages(folio);
			return ret;
		}
	}
	*index = index_after_range(end);
	return ret;
}

unsigned filemap_get_folios_contig(struct address_space *mapping, unsigned long *start, unsigned long end,
				   struct folio_batch *fbatch)
{
	XA_STATE(xas, &mapping->i_pages, *start);
	struct folio *folio;

	Guard<RcuRead> rcu;
	for (folio = (struct folio *)xas_load(&xas); folio && xas.xa_index <= end;
	     folio = (struct folio *)xas_next(&xas)) {
		if (xas_retry(&xas, folio))
			continue;
		// A value entry ends the run.
		if (xa_is_value(folio))
			break;
		if (!folio_pin_found(&xas, folio))
			continue;
		if (!folio_batch_add(fbatch, folio)) {
			*start = folio->index + folio_nr_pages(folio);
			return folio_batch_count(fbatch);
		}
		xas_advance(&xas, folio->index + folio_nr_pages(folio) - 1);
	}
	unsigned int nr = folio_batch_count(fbatch);
	if (nr) {
		folio = fbatch->folios[nr - 1];
		*start = folio->index + folio_nr_pages(folio);
	}
	return nr;
}

unsigned long page_cache_next_miss(struct address_space *mapping, unsigned long index, unsigned long max_scan)
{
	XA_STATE(xas, &mapping->i_pages, index);

	while (max_scan--) {
		void *entry = xas_next(&xas);
		if (!entry || xa_is_value(entry))
			break;
		// Wrapped past the top, or started at 0 over a cached page.
		if (xas.xa_index == 0)
			break;
	}
	return xas.xa_index;
}

unsigned long page_cache_prev_miss(struct address_space *mapping, unsigned long index, unsigned long max_scan)
{
	XA_STATE(xas, &mapping->i_pages, index);

	while (max_scan--) {
		void *entry = xas_prev(&xas);
		if (!entry || xa_is_value(entry))
			break;
		if (xas.xa_index == (unsigned long)-1)
			break;
	}
	return xas.xa_index;
}

bool filemap_range_has_page(struct address_space *mapping, loff_t start_byte, loff_t end_byte)
{
	unsigned long max = (unsigned long)(end_byte >> PAGE_SHIFT);
	XA_STATE(xas, &mapping->i_pages, (unsigned long)(start_byte >> PAGE_SHIFT));
	void *page;

	if (end_byte < start_byte)
		return false;
	Guard<RcuRead> rcu;
	for (;;) {
		page = xas_find(&xas, max);
		if (xas_retry(&xas, page))
			continue;
		// Shadow entries are no pages.
		if (xa_is_value(page))
			continue;
		break;
	}
	return page != nullptr;
}

bool filemap_range_has_writeback(struct address_space *mapping, loff_t start_byte, loff_t end_byte)
{
	XA_STATE(xas, &mapping->i_pages, (unsigned long)(start_byte >> PAGE_SHIFT));
	unsigned long max = (unsigned long)(end_byte >> PAGE_SHIFT);
	void *entry;

	if (end_byte < start_byte)
		return false;
	Guard<RcuRead> rcu;
	xas_for_each(&xas, entry, max) {
		if (xas_retry(&xas, entry))
			continue;
		if (xa_is_value(entry))
			continue;
		auto *folio = (struct folio *)entry;
		if (folio_test_dirty(folio) || folio_test_locked(folio) || folio_test_writeback(folio))
			return true;
	}
	return false;
}

} // extern "C"

#define SEEK_DATA 3
#define SEEK_HOLE 4

/*
 * Where the search goes on within one entry: the new start, or the end of
 * the entry when the answer lies beyond it.
 */
static loff_t folio_seek_hole_data(struct xa_state *xas, struct address_space *mapping, struct folio *folio,
				   loff_t start, loff_t end, bool seek_data)
{
	const struct address_space_operations *ops = mapping->a_ops;
	size_t offset, bsz = (size_t)1 << mapping->host->i_blkbits;

	if (xa_is_value(folio) || folio_test_uptodate(folio))
		return seek_data ? start : end;
	if (!ops || !ops->is_partially_uptodate)
		return seek_data ? end : start;

	xas_pause(xas);
	rcu_read_unlock();
	folio_lock(folio);
	if (unlikely(folio->mapping != mapping))
		goto unlock;

	offset = (size_t)(start - folio_pos(folio)) & (folio_size(folio) - 1) & ~(bsz - 1);
	do {
		if (ops->is_partially_uptodate(folio, offset, bsz) == seek_data)
			break;
		start = (start + (loff_t)bsz) & ~((loff_t)bsz - 1);
		offset += bsz;
	} while (offset < folio_size(folio));
unlock:
	folio_unlock(folio);
	rcu_read_lock();
	return start;
}

static inline size_t seek_folio_size(struct xa_state *xas, struct folio *folio)
{
	if (xa_is_value(folio))
		return PAGE_SIZE << xas_get_order(xas);
	return folio_size(folio);
}

extern "C" loff_t mapping_seek_hole_data(struct address_space *mapping, loff_t start, loff_t end, int whence)
{
	XA_STATE(xas, &mapping->i_pages, (unsigned long)(start >> PAGE_SHIFT));
	unsigned long max = (unsigned long)((end - 1) >> PAGE_SHIFT);
	bool seek_data = (whence == SEEK_DATA);
	struct folio *folio;

	if (end <= start)
		return -ENXIO;

	rcu_read_lock();
	while ((folio = (struct folio *)find_get_entry(&xas, max, XA_PRESENT)) != nullptr) {
		loff_t pos = (loff_t)xas.xa_index << PAGE_SHIFT;
		size_t seek_size;

		if (start < pos) {
			if (!seek_data)
				goto unlock;
			start = pos;
		}

		seek_size = seek_folio_size(&xas, folio);
		pos = (pos + 1 + (loff_t)seek_size - 1) & ~((loff_t)seek_size - 1);
		start = folio_seek_hole_data(&xas, mapping, folio, start, pos, seek_data);
		if (start < pos)
			goto put_folio;
		if (!xa_is_value(folio))
			folio_put(folio);
		if (start >= end)
			break;
		if (seek_size > PAGE_SIZE)
			xas_set(&xas, (unsigned long)(pos >> PAGE_SHIFT));
	}
	if (seek_data)
		start = -ENXIO;
unlock:
	rcu_read_unlock();
	if (start > end)
		return end;
	return start;
put_folio:
	rcu_read_unlock();
	if (!xa_is_value(folio))
		folio_put(folio);
	if (start > end)
		return end;
	return start;
}

/*
 * Buffered reads: gather a batch of cached folios, read ahead or create
 * what is missing, bring the last one uptodate, then copy without locks.
 */
static void filemap_get_read_batch(struct address_space *mapping, unsigned long index, unsigned long max,
				   struct folio_batch *fbatch)
{
	XA_STATE(xas, &mapping->i_pages, index);
	struct folio *folio;

	Guard<RcuRead> rcu;
	for (folio = (struct folio *)xas_load(&xas); folio; folio = (struct folio *)xas_next(&xas)) {
		if (xas_retry(&xas, folio))
			continue;
		if (xas.xa_index > max || xa_is_value(folio))
			break;
		if (xa_is_sibling(folio))
			break;
		if (!folio_pin_found(&xas, folio))
			continue;
		if (!folio_batch_add(fbatch, folio))
			break;
		if (!folio_test_uptodate(folio))
			break;
		if (folio_test_readahead(folio))
			break;
		xas_advance(&xas, folio->index + folio_nr_pages(folio) - 1);
	}
}

// A failed read may be due to a bad medium: read ahead less.
static void shrink_readahead_size_eio(struct file_ra_state *ra) { ra->ra_pages /= 4; }

static int filemap_read_folio(struct file *file, int (*filler)(struct file *, struct folio *), struct folio *folio)
{
	// Set again if this read fails too.
	folio_clear_error(folio);
	// TODO: a refaulting working-set folio counts as a memory stall.
	int error = filler(file, folio);
	if (error)
		return error;

	error = folio_wait_locked_killable(folio);
	if (error)
		return error;
	if (folio_test_uptodate(folio))
		return 0;
	if (file)
		shrink_readahead_size_eio(&file->f_ra);
	return -EIO;
}

static bool filemap_range_uptodate(struct address_space *mapping, loff_t pos, size_t count,
				   struct iov_iter *iter, struct folio *folio)
{
	if (folio_test_uptodate(folio))
		return true;
	// A pipe takes whole pages only.
	if (iov_iter_is_pipe(iter))
		return false;
	if (!mapping->a_ops || !mapping->a_ops->is_partially_uptodate)
		return false;
	if (mapping->host->i_blkbits >= folio_order(folio) + PAGE_SHIFT)
		return false;

	if (folio_pos(folio) > pos) {
		count -= (size_t)(folio_pos(folio) - pos);
		pos = 0;
	} else {
		pos -= folio_pos(folio);
	}
	return mapping->a_ops->is_partially_uptodate(folio, (size_t)pos, count);
}

static int filemap_update_page(struct kiocb *iocb, struct address_space *mapping, struct iov_iter *iter,
			       struct folio *folio)
{
	int error;

	if (iocb->ki_flags & KI_NO_BLOCK) {
		if (!down_read_trylock(&mapping->invalidate_lock))
			return -EAGAIN;
	} else {
		down_read(&mapping->invalidate_lock);
	}

	if (!folio_trylock(folio)) {
		error = -EAGAIN;
		if (iocb->ki_flags & (KI_NO_BLOCK | KI_NO_IO))
			goto unlock_mapping;
		if (!(iocb->ki_flags & KI_WAIT_QUEUE)) {
			up_read(&mapping->invalidate_lock);
			// Usually a readahead someone else started: wait for it
			// and look again.
			folio_put_wait_locked(folio, TASK_KILLABLE);
			return AOP_TRUNCATED_PAGE;
		}
		error = __folio_lock_async(folio, iocb->ki_waitq);
		if (error)
			goto unlock_mapping;
	}

	error = AOP_TRUNCATED_PAGE;
	if (!folio->mapping)
		goto unlock;

	error = 0;
	if (filemap_range_uptodate(mapping, iocb->ki_pos, iov_iter_count(iter), iter, folio))
		goto unlock;

	error = -EAGAIN;
	if (iocb->ki_flags & (KI_NO_IO | KI_NO_BLOCK | KI_WAIT_QUEUE))
		goto unlock;

	error = filemap_read_folio(iocb->ki_filp, mapping->a_ops->read_folio, folio);
	goto unlock_mapping;
unlock:
	folio_unlock(folio);
unlock_mapping:
	up_read(&mapping->invalidate_lock);
	if (error == AOP_TRUNCATED_PAGE)
		folio_put(folio);
	return error;
}

static int filemap_create_folio(struct file *file, struct address_space *mapping, unsigned long index,
				struct folio_batch *fbatch)
{
	struct page *page = alloc_pages(mapping_gfp_mask(mapping), 0);
	if (!page)
		return -ENOMEM;
	struct folio *folio = page_folio(page);

	// No new folio over blocks a hole punch is freeing.
	down_read(&mapping->invalidate_lock);
	int error = filemap_add_folio(mapping, folio, index, mapping_gfp_mask(mapping) & GFP_KERNEL);
	if (error == -EEXIST)
		error = AOP_TRUNCATED_PAGE;
	if (!error)
		error = filemap_read_folio(file, mapping->a_ops->read_folio, folio);
	up_read(&mapping->invalidate_lock);
	if (error) {
		folio_put(folio);
		return error;
	}
	folio_batch_add(fbatch, folio);
	return 0;
}

static int filemap_readahead(struct kiocb *iocb, struct file *file, struct address_space *mapping,
			     struct folio *folio, unsigned long last_index)
{
	DEFINE_READAHEAD(ractl, file, &file->f_ra, mapping, folio->index);

	if (iocb->ki_flags & KI_NO_IO)
		return -EAGAIN;
	page_cache_async_ra(&ractl, folio, last_index - folio->index);
	return 0;
}

static int filemap_get_pages(struct kiocb *iocb, struct iov_iter *iter, struct folio_batch *fbatch)
{
	struct file *filp = iocb->ki_filp;
	struct address_space *mapping = filp->f_mapping;
	struct file_ra_state *ra = &filp->f_ra;
	unsigned long index = (unsigned long)(iocb->ki_pos >> PAGE_SHIFT);
	unsigned long last_index = (unsigned long)((iocb->ki_pos + (loff_t)iov_iter_count(iter) + PAGE_SIZE - 1) >> PAGE_SHIFT);
	struct folio *folio;
	int err = 0;

retry:
	if (fatal_signal_pending(current))
		return -EINTR;

	filemap_get_read_batch(mapping, index, last_index - 1, fbatch);
	if (!folio_batch_count(fbatch)) {
		if (iocb->ki_flags & KI_NO_IO)
			return -EAGAIN;
		DEFINE_READAHEAD(ractl, filp, ra, mapping, index);
		page_cache_sync_ra(&ractl, last_index - index);
		filemap_get_read_batch(mapping, index, last_index - 1, fbatch);
	}
	if (!folio_batch_count(fbatch)) {
		if (iocb->ki_flags & (KI_NO_BLOCK | KI_WAIT_QUEUE))
			return -EAGAIN;
		err = filemap_create_folio(filp, mapping, (unsigned long)(iocb->ki_pos >> PAGE_SHIFT), fbatch);
		if (err == AOP_TRUNCATED_PAGE)
			goto retry;
		return err;
	}

	folio = fbatch->folios[folio_batch_count(fbatch) - 1];
	if (folio_test_readahead(folio)) {
		err = filemap_readahead(iocb, filp, mapping, folio, last_index);
		if (err)
			goto err;
	}
	if (!folio_test_uptodate(folio)) {
		// Return the folios before it now rather than park the request.
		if ((iocb->ki_flags & KI_WAIT_QUEUE) && folio_batch_count(fbatch) > 1)
			iocb->ki_flags |= KI_NO_BLOCK;
		err = filemap_update_page(iocb, mapping, iter, folio);
		if (err)
			goto err;
	}
	return 0;
err:
	// filemap_update_page dropped the reference with AOP_TRUNCATED_PAGE.
	if (err < 0)
		folio_put(folio);
	if (likely(--fbatch->nr))
		return 0;
	if (err == AOP_TRUNCATED_PAGE)
		goto retry;
	return err;
}

// Whether two positions fall in the same folio-sized, aligned block.
static inline bool pos_same_folio(loff_t pos1, loff_t pos2, struct folio *folio)
{
	unsigned int shift = PAGE_SHIFT + folio_order(folio);

	return (pos1 >> shift) == (pos2 >> shift);
}

extern "C" {

ssize_t filemap_read(struct kiocb *iocb, struct iov_iter *iter, ssize_t already_read)
{
	struct file *filp = iocb->ki_filp;
	struct file_ra_state *ra = &filp->f_ra;
	struct address_space *mapping = filp->f_mapping;
	struct inode *inode = mapping->host;
	struct folio_batch fbatch;
	int error = 0;
	bool writably_mapped;
	loff_t isize, end_offset;
	loff_t maxbytes = inode->i_sb ? inode->i_sb->s_maxbytes : LLONG_MAX;

	if (unlikely(iocb->ki_pos >= maxbytes))
		return 0;
	if (unlikely(!iov_iter_count(iter)))
		return 0;

	iov_iter_truncate(iter, (u64)(maxbytes - iocb->ki_pos));
	folio_batch_init(&fbatch);

	do {
		// Once data is copied the request can no longer be parked.
		if ((iocb->ki_flags & KI_WAIT_QUEUE) && already_read)
			iocb->ki_flags |= KI_NO_BLOCK;

		if (unlikely(iocb->ki_pos >= i_size_read(inode)))
			break;

		error = filemap_get_pages(iocb, iter, &fbatch);
		if (error < 0)
			break;

		// Read only now: the folios are known uptodate.
		isize = i_size_read(inode);
		if (unlikely(iocb->ki_pos >= isize))
			goto put_folios;
		end_offset = min(isize, iocb->ki_pos + (loff_t)iov_iter_count(iter));

		writably_mapped = mapping_writably_mapped(mapping);

		// A read continuing in the folio the last one ended in is no new
		// access.
		if (!pos_same_folio(iocb->ki_pos, ra->prev_pos - 1, fbatch.folios[0]))
			folio_mark_accessed(fbatch.folios[0]);

		for (unsigned int i = 0; i < folio_batch_count(&fbatch); i++) {
			struct folio *folio = fbatch.folios[i];
			size_t fsize = folio_size(folio);
			size_t offset = (size_t)iocb->ki_pos & (fsize - 1);
			size_t bytes = (size_t)min(end_offset - iocb->ki_pos, (loff_t)(fsize - offset));

			if (end_offset < folio_pos(folio))
				break;
			if (i > 0)
				folio_mark_accessed(folio);
			// User space may write through a shared mapping: resolve
			// cache aliases before copying.
			if (writably_mapped)
				flush_dcache_folio(folio);

			size_t copied = copy_page_to_iter(&folio->page, offset, bytes, iter);

			already_read += copied;
			iocb->ki_pos += copied;
			ra->prev_pos = iocb->ki_pos;

			if (copied < bytes) {
				error = -EFAULT;
				break;
			}
		}
put_folios:
		for (unsigned int i = 0; i < folio_batch_count(&fbatch); i++)
			folio_put(fbatch.folios[i]);
		folio_batch_init(&fbatch);
	} while (iov_iter_count(iter) && iocb->ki_pos < isize && !error);

	file_accessed(filp);
	return already_read ? already_read : error;
}

ssize_t generic_file_read_iter(struct kiocb *iocb, struct iov_iter *iter)
{
	size_t count = iov_iter_count(iter);
	ssize_t retval = 0;

	if (!count)
		return 0;

	if (iocb->ki_flags & KI_DIRECT) {
		struct file *file = iocb->ki_filp;
		struct address_space *mapping = file->f_mapping;
		struct inode *inode = mapping->host;

		if (iocb->ki_flags & KI_NO_BLOCK) {
			if (filemap_range_needs_writeback(mapping, iocb->ki_pos, iocb->ki_pos + (loff_t)count - 1))
				return -EAGAIN;
		} else {
			retval = filemap_write_and_wait_range(mapping, iocb->ki_pos, iocb->ki_pos + (loff_t)count - 1);
			if (retval < 0)
				return retval;
		}
		retval = mapping->a_ops->direct_IO(iocb, iter);
		if (retval >= 0) {
			iocb->ki_pos += retval;
			count -= (size_t)retval;
		}
		if (retval != -EIOCBQUEUED)
			iov_iter_revert(iter, count - iov_iter_count(iter));

		// A short read at end of file needs no buffered fallback.
		if (retval < 0 || !count || iocb->ki_pos >= i_size_read(inode))
			return retval;
	}

	return filemap_read(iocb, iter, retval);
}

// Write side: buffered writes, starting and waiting for writeback, and the
// writeback errors reported to callers.

int filemap_check_errors(struct address_space *mapping)
{
	int ret = 0;

	// Both cleared; -EIO wins when both were set.
	if (test_bit(AS_ENOSPC, &mapping->flags) && test_and_clear_bit(AS_ENOSPC, &mapping->flags))
		ret = -ENOSPC;
	if (test_bit(AS_EIO, &mapping->flags) && test_and_clear_bit(AS_EIO, &mapping->flags))
		ret = -EIO;
	return ret;
}

int filemap_check_and_keep_errors(struct address_space *mapping)
{
	if (test_bit(AS_EIO, &mapping->flags))
		return -EIO;
	if (test_bit(AS_ENOSPC, &mapping->flags))
		return -ENOSPC;
	return 0;
}

void __filemap_set_wb_err(struct address_space *mapping, int err)
{
	errseq_set(&mapping->wb_err, err);
}

int file_check_and_advance_wb_err(struct file *file)
{
	struct address_space *mapping = file->f_mapping;
	int err = 0;

	if (errseq_check(&mapping->wb_err, READ_ONCE(file->f_wb_err))) {
		Guard<spinlock_t> guard(&file->f_lock);
		err = errseq_check_and_advance(&mapping->wb_err, &file->f_wb_err);
	}
	// Legacy checkers must not report the same error again.
	clear_bit(AS_EIO, &mapping->flags);
	clear_bit(AS_ENOSPC, &mapping->flags);
	return err;
}

int filemap_fdatawrite_wbc(struct address_space *mapping, struct writeback_control *wbc)
{
	if (!mapping_can_writeback(mapping) || !xa_marked(&mapping->i_pages, PAGECACHE_MARK_DIRTY))
		return 0;
	// TODO: attach the control to the inode's writeback context with inode writeback.
	return do_writepages(mapping, wbc);
}

int __filemap_fdatawrite_range(struct address_space *mapping, loff_t start, loff_t end, int sync_mode)
{
	struct writeback_control wbc = {
		.nr_to_write = 0x7FFFFFFF,
		.pages_skipped = 0,
		.range_start = start,
		.range_end = end,
		.sync_mode = (enum writeback_sync_modes)sync_mode,
	};
	return filemap_fdatawrite_wbc(mapping, &wbc);
}

int filemap_fdatawrite(struct address_space *mapping)
{
	return __filemap_fdatawrite_range(mapping, 0, LLONG_MAX, WB_SYNC_ALL);
}

int filemap_fdatawrite_range(struct address_space *mapping, loff_t start, loff_t end)
{
	return __filemap_fdatawrite_range(mapping, start, end, WB_SYNC_ALL);
}

int filemap_flush(struct address_space *mapping)
{
	return __filemap_fdatawrite_range(mapping, 0, LLONG_MAX, WB_SYNC_NONE);
}

static void __filemap_fdatawait_range(struct address_space *mapping, loff_t start_byte, loff_t end_byte)
{
	if (end_byte < start_byte)
		return;
	unsigned long index = (unsigned long)(start_byte >> PAGE_SHIFT);
	unsigned long end = (unsigned long)(end_byte >> PAGE_SHIFT);
	struct folio_batch fbatch;

	folio_batch_init(&fbatch);
	while (index <= end) {
		if (!filemap_get_folios_tag(mapping, &index, end, PAGECACHE_MARK_WRITEBACK, &fbatch))
			break;
		for (unsigned int i = 0; i < folio_batch_count(&fbatch); i++) {
			struct folio *folio = fbatch.folios[i];

			folio_wait_writeback(folio);
			folio_clear_error(folio);
		}
		folio_batch_release(&fbatch);
	}
}

int filemap_fdatawait_range(struct address_space *mapping, loff_t start, loff_t end)
{
	__filemap_fdatawait_range(mapping, start, end);
	return filemap_check_errors(mapping);
}

int filemap_fdatawait_range_keep_errors(struct address_space *mapping, loff_t start, loff_t end)
{
	__filemap_fdatawait_range(mapping, start, end);
	return filemap_check_and_keep_errors(mapping);
}

int filemap_fdatawait_keep_errors(struct address_space *mapping)
{
	__filemap_fdatawait_range(mapping, 0, LLONG_MAX);
	return filemap_check_and_keep_errors(mapping);
}

int file_fdatawait_range(struct file *file, loff_t start, loff_t end)
{
	__filemap_fdatawait_range(file->f_mapping, start, end);
	return file_check_and_advance_wb_err(file);
}

static int write_and_wait(struct address_space *mapping, loff_t lstart, loff_t lend)
{
	int err = 0;

	if (mapping->nrpages) {
		err = __filemap_fdatawrite_range(mapping, lstart, lend, WB_SYNC_ALL);
		// -EIO may mean a severe failure: do not wait on it.
		if (err != -EIO)
			__filemap_fdatawait_range(mapping, lstart, lend);
	}
	return err;
}

int filemap_write_and_wait_range(struct address_space *mapping, loff_t lstart, loff_t lend)
{
	int err = write_and_wait(mapping, lstart, lend);
	int err2 = filemap_check_errors(mapping);
	return err ? err : err2;
}

int file_write_and_wait_range(struct file *file, loff_t lstart, loff_t lend)
{
	int err = write_and_wait(file->f_mapping, lstart, lend);
	int err2 = file_check_and_advance_wb_err(file);
	return err ? err : err2;
}

void filemap_invalidate_lock_two(struct address_space *mapping1, struct address_space *mapping2)
	__no_thread_safety_analysis
{
	if (mapping1 > mapping2) {
		struct address_space *t = mapping1;
		mapping1 = mapping2;
		mapping2 = t;
	}
	if (mapping1)
		down_write(&mapping1->invalidate_lock);
	if (mapping2 && mapping1 != mapping2)
		down_write(&mapping2->invalidate_lock);
}

void filemap_invalidate_unlock_two(struct address_space *mapping1, struct address_space *mapping2)
	__no_thread_safety_analysis
{
	if (mapping1)
		up_write(&mapping1->invalidate_lock);
	if (mapping2 && mapping1 != mapping2)
		up_write(&mapping2->invalidate_lock);
}

void dio_warn_stale_pagecache(struct file *filp)
{
	static constinit DEFINE_RATELIMIT_STATE(dio_stale, 86400 * HZ, 10);

	errseq_set(&filp->f_mapping->wb_err, -EIO);
	if (__ratelimit(&dio_stale)) {
		// TODO: the file's path once path names can be built here.
		pr_crit("Page cache invalidation failure on direct I/O.  Possible data corruption due to collision with buffered I/O!\n");
		pr_crit("File: %s PID: %d Comm: %.20s\n", "(unknown)", task_pid_nr(current), current->comm);
	}
}

ssize_t generic_perform_write(struct kiocb *iocb, struct iov_iter *i)
{
	struct file *file = iocb->ki_filp;
	loff_t pos = iocb->ki_pos;
	struct address_space *mapping = file->f_mapping;
	const struct address_space_operations *a_ops = mapping->a_ops;
	ssize_t written = 0;
	long status = 0;

	do {
		struct page *page;
		void *fsdata = nullptr;
		unsigned long offset = (unsigned long)(pos & (PAGE_SIZE - 1));
		size_t bytes = PAGE_SIZE - offset;
		if (bytes > iov_iter_count(i))
			bytes = iov_iter_count(i);
		size_t copied;

again:
		// Copying from a page of this same file while holding it locked
		// would deadlock: fault the source in first.
		if (unlikely(fault_in_iov_iter_readable(i, bytes) == bytes)) {
			status = -EFAULT;
			break;
		}
		if (fatal_signal_pending(current)) {
			status = -EINTR;
			break;
		}
		status = a_ops->write_begin(file, mapping, pos, (unsigned)bytes, &page, &fsdata);
		if (unlikely(status < 0))
			break;
		if (mapping_writably_mapped(mapping))
			flush_dcache_page(page);
		copied = copy_page_from_iter_atomic(page, (unsigned)offset, bytes, i);
		flush_dcache_page(page);

		status = a_ops->write_end(file, mapping, pos, (unsigned)bytes, (unsigned)copied, page, fsdata);
		if (unlikely(status != (long)copied)) {
			iov_iter_revert(i, copied - (size_t)max(status, 0L));
			if (unlikely(status < 0))
				break;
		}
		if (unlikely(status == 0)) {
			// A short copy the filesystem refused: retry with what fault-in can supply.
			if (copied)
				bytes = copied;
			goto again;
		}
		pos += status;
		written += status;
		balance_dirty_pages_ratelimited(mapping);
	} while (iov_iter_count(i));

	return written ? written : status;
}

static void write_i_size(struct inode *inode, loff_t size)
{
	write_seqcount_begin(&inode->i_size_seqcount);
	inode->i_size = size;
	write_seqcount_end(&inode->i_size_seqcount);
}

ssize_t generic_file_direct_write(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *file = iocb->ki_filp;
	struct address_space *mapping = file->f_mapping;
	struct inode *inode = mapping->host;
	loff_t pos = iocb->ki_pos;
	size_t write_len = iov_iter_count(from);
	unsigned long end = (unsigned long)((pos + (loff_t)write_len - 1) >> PAGE_SHIFT);
	ssize_t written;

	if (iocb->ki_flags & KI_NO_BLOCK) {
		if (filemap_range_has_page(mapping, pos, pos + (loff_t)write_len - 1))
			return -EAGAIN;
	} else {
		written = filemap_write_and_wait_range(mapping, pos, pos + (loff_t)write_len - 1);
		if (written)
			return written;
	}
	// Before the write, so that a queued completion's result is not lost after it.
	written = invalidate_inode_pages2_range(mapping, (unsigned long)(pos >> PAGE_SHIFT), end);
	if (written) {
		// -EBUSY: let the caller fall back to a buffered write.
		return written == -EBUSY ? 0 : written;
	}

	written = mapping->a_ops->direct_IO(iocb, from);
	// Readahead or a fault on the source buffer may have cached pages meanwhile.
	if (written > 0 && mapping->nrpages &&
	    invalidate_inode_pages2_range(mapping, (unsigned long)(pos >> PAGE_SHIFT), end))
		dio_warn_stale_pagecache(file);
	if (written > 0) {
		pos += written;
		write_len -= (size_t)written;
		if (pos > i_size_read(inode) && !S_ISBLK(inode->i_mode)) {
			write_i_size(inode, pos);
			__mark_inode_dirty(inode, I_DIRTY);
		}
		iocb->ki_pos = pos;
	}
	if (written != -EIOCBQUEUED)
		iov_iter_revert(from, write_len - iov_iter_count(from));
	return written;
}

ssize_t __generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from)
{
	struct address_space *mapping = iocb->ki_filp->f_mapping;
	ssize_t written = 0;
	ssize_t err = 0;

	// TODO: point the task's backing_dev_info at the device once tasks have one.
	err = file_remove_privs(iocb->ki_filp);
	if (err)
		return err;
	err = file_update_time(iocb->ki_filp);
	if (err)
		return err;
	if (iocb->ki_flags & KI_DIRECT) {
		written = generic_file_direct_write(iocb, from);
		if (written < 0 || !iov_iter_count(from))
			return written;

		// The rest goes through the cache, then straight out of it.
		loff_t pos = iocb->ki_pos;
		ssize_t status = generic_perform_write(iocb, from);
		if (unlikely(status < 0)) {
			err = status;
			goto out;
		}
		loff_t endbyte = pos + status - 1;
		err = filemap_write_and_wait_range(mapping, pos, endbyte);
		if (err == 0) {
			iocb->ki_pos = endbyte + 1;
			written += status;
			invalidate_mapping_pages(mapping, (unsigned long)(pos >> PAGE_SHIFT),
						 (unsigned long)(endbyte >> PAGE_SHIFT));
		}
	} else {
		written = generic_perform_write(iocb, from);
		if (likely(written > 0))
			iocb->ki_pos += written;
	}
out:
	return written ? written : err;
}

ssize_t generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from)
{
	struct inode *inode = iocb->ki_filp->f_mapping->host;
	ssize_t ret;

	down_write(&inode->i_rwsem);
	ret = generic_write_checks(iocb, from);
	if (ret > 0)
		ret = __generic_file_write_iter(iocb, from);
	up_write(&inode->i_rwsem);

	// TODO: vfs_fsync_range for KI_DATA_SYNC and synchronous inodes with the
	// open-file calls (files have no operations to sync through yet).
	return ret;
}


struct folio *read_cache_folio(struct address_space *mapping, unsigned long index,
			       int (*filler)(struct file *, struct folio *), struct file *file)
{
	return do_read_cache_folio(mapping, index, filler, file, mapping_gfp_mask(mapping));
}

struct folio *do_read_cache_folio(struct address_space *mapping, unsigned long index,
				  int (*filler)(struct file *, struct folio *), struct file *file, gfp_t gfp)
{
	struct folio *folio;
	int err;

	if (!filler)
		filler = mapping->a_ops->read_folio;
repeat:
	folio = filemap_get_folio(mapping, index);
	if (!folio) {
		struct page *page = alloc_pages(gfp, 0);
		if (!page)
			return (struct folio *)ERR_PTR(-ENOMEM);
		folio = page_folio(page);
		err = filemap_add_folio(mapping, folio, index, gfp);
		if (unlikely(err)) {
			folio_put(folio);
			if (err == -EEXIST)
				goto repeat;
			return (struct folio *)ERR_PTR(err);
		}
		goto filler;
	}
	if (folio_test_uptodate(folio))
		goto out;

	if (!folio_trylock(folio)) {
		folio_put_wait_locked(folio, TASK_UNINTERRUPTIBLE);
		goto repeat;
	}
	// Truncated meanwhile.
	if (!folio->mapping) {
		folio_unlock(folio);
		folio_put(folio);
		goto repeat;
	}
	// Someone else read it meanwhile.
	if (folio_test_uptodate(folio)) {
		folio_unlock(folio);
		goto out;
	}

filler:
	err = filemap_read_folio(file, filler, folio);
	if (err) {
		folio_put(folio);
		if (err == AOP_TRUNCATED_PAGE)
			goto repeat;
		return (struct folio *)ERR_PTR(err);
	}
out:
	folio_mark_accessed(folio);
	return folio;
}

static struct page *folio_file_page_of(struct folio *folio, unsigned long index)
{
	if (IS_ERR(folio))
		return (struct page *)folio;
	return folio_page(folio, index & (folio_nr_pages(folio) - 1));
}

struct page *do_read_cache_page(struct address_space *mapping, unsigned long index,
				int (*filler)(struct file *, struct folio *), struct file *file, gfp_t gfp)
{
	return folio_file_page_of(do_read_cache_folio(mapping, index, filler, file, gfp), index);
}

struct page *read_cache_page(struct address_space *mapping, unsigned long index,
			     int (*filler)(struct file *, struct folio *), struct file *file)
{
	return do_read_cache_page(mapping, index, filler, file, mapping_gfp_mask(mapping));
}

struct page *read_cache_page_gfp(struct address_space *mapping, unsigned long index, gfp_t gfp)
{
	return do_read_cache_page(mapping, index, nullptr, nullptr, gfp);
}

} // extern "C"

/*
 * Faults on file mappings: the page-cache fault handler, the mapping of
 * cached neighbours around a read fault, and the operations of an
 * ordinary file mapping.
 */
#include <telvo/pgtable.h>

extern "C" {
vm_fault_t filemap_page_mkwrite(struct vm_fault *vmf);
int generic_file_mmap(struct file *file, struct vm_area_struct *vma);
int generic_file_readonly_mmap(struct file *file, struct vm_area_struct *vma);
extern const struct vm_operations_struct generic_file_vm_ops;

// Drops the mmap lock for I/O on a first try; the pinned file makes the
// fault end in VM_FAULT_RETRY so the caller takes the lock again.
static struct file *maybe_unlock_mmap_for_io(struct vm_fault *vmf, struct file *fpin)
{
	unsigned int flags = vmf->flags;

	if (fpin)
		return fpin;
	if ((flags & (FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_TRIED)) == FAULT_FLAG_ALLOW_RETRY &&
	    !(flags & FAULT_FLAG_RETRY_NOWAIT)) {
		fpin = get_file(vmf->vma->vm_file);
		mmap_read_unlock(vmf->vma->vm_mm);
	}
	return fpin;
}

// Locks the folio, dropping the mmap lock before sleeping; 0 means the
// caller must retry the fault.
static int lock_folio_maybe_drop_mmap(struct vm_fault *vmf, struct folio *folio, struct file **fpin)
{
	if (folio_trylock(folio))
		return 1;
	// Still holding the mmap lock: the caller asked not to wait.
	if (vmf->flags & FAULT_FLAG_RETRY_NOWAIT)
		return 0;
	*fpin = maybe_unlock_mmap_for_io(vmf, *fpin);
	if (vmf->flags & FAULT_FLAG_KILLABLE) {
		if (__folio_lock_killable(folio)) {
			if (!*fpin)
				mmap_read_unlock(vmf->vma->vm_mm);
			return 0;
		}
	} else {
		folio_lock(folio);
	}
	return 1;
}

static constexpr unsigned int MMAP_LOTSAMISS = 100;
static constexpr unsigned int MMAP_MISS_MAX = 1000;

// A miss: read around the faulting page unless the mapping misses far
// more than it hits.
static struct file *do_sync_mmap_readahead(struct vm_fault *vmf)
{
	struct file *file = vmf->vma->vm_file;
	struct file_ra_state *ra = &file->f_ra;
	struct address_space *mapping = file->f_mapping;
	DEFINE_READAHEAD(ractl, file, ra, mapping, vmf->pgoff);
	struct file *fpin = nullptr;
	unsigned long vm_flags = vmf->vma->vm_flags;
	unsigned int mmap_miss;

	if ((vm_flags & VM_RANDREAD) || !ra->ra_pages)
		return fpin;
	if (vm_flags & VM_SEQREAD) {
		fpin = maybe_unlock_mmap_for_io(vmf, fpin);
		page_cache_sync_ra(&ractl, ra->ra_pages);
		return fpin;
	}
	mmap_miss = READ_ONCE(ra->mmap_miss);
	if (mmap_miss < MMAP_MISS_MAX)
		WRITE_ONCE(ra->mmap_miss, ++mmap_miss);
	if (mmap_miss > MMAP_LOTSAMISS)
		return fpin;

	fpin = maybe_unlock_mmap_for_io(vmf, fpin);
	long start = (long)vmf->pgoff - (long)(ra->ra_pages / 2);
	ra->start = start > 0 ? (unsigned long)start : 0;
	ra->size = ra->ra_pages;
	ra->async_size = ra->ra_pages / 4;
	ractl._index = ra->start;
	page_cache_ra_order(&ractl, ra, 0);
	return fpin;
}

// A hit: count it against the misses and continue readahead at a marker.
static struct file *do_async_mmap_readahead(struct vm_fault *vmf, struct folio *folio)
{
	struct file *file = vmf->vma->vm_file;
	struct file_ra_state *ra = &file->f_ra;
	DEFINE_READAHEAD(ractl, file, ra, file->f_mapping, vmf->pgoff);
	struct file *fpin = nullptr;
	unsigned int mmap_miss;

	if ((vmf->vma->vm_flags & VM_RANDREAD) || !ra->ra_pages)
		return fpin;
	mmap_miss = READ_ONCE(ra->mmap_miss);
	if (mmap_miss)
		WRITE_ONCE(ra->mmap_miss, --mmap_miss);
	if (folio_test_readahead(folio)) {
		fpin = maybe_unlock_mmap_for_io(vmf, fpin);
		page_cache_async_ra(&ractl, folio, ra->ra_pages);
	}
	return fpin;
}

vm_fault_t filemap_fault(struct vm_fault *vmf) __no_thread_safety_analysis
{
	struct file *file = vmf->vma->vm_file;
	struct file *fpin = nullptr;
	struct address_space *mapping = file->f_mapping;
	struct inode *inode = mapping->host;
	unsigned long index = vmf->pgoff;
	bool mapping_locked = false;
	vm_fault_t ret = 0;
	struct folio *folio;
	int err;

	if (index >= DIV_ROUND_UP(i_size_read(inode), PAGE_SIZE))
		return VM_FAULT_SIGBUS;

	folio = filemap_get_folio(mapping, index);
	if (folio) {
		if (!(vmf->flags & FAULT_FLAG_TRIED))
			fpin = do_async_mmap_readahead(vmf, folio);
		if (unlikely(!folio_test_uptodate(folio))) {
			down_read(&mapping->invalidate_lock);
			mapping_locked = true;
		}
	} else {
		count_vm_event(PGMAJFAULT);
		ret = VM_FAULT_MAJOR;
		fpin = do_sync_mmap_readahead(vmf);
retry_find:
		if (!mapping_locked) {
			down_read(&mapping->invalidate_lock);
			mapping_locked = true;
		}
		folio = (struct folio *)__filemap_get_folio(mapping, index, FGP_CREATE | FGP_FAULT_IN,
							    vmf->gfp_mask);
		if (!folio) {
			if (fpin)
				goto out_retry;
			up_read(&mapping->invalidate_lock);
			return VM_FAULT_OOM;
		}
	}

	if (!lock_folio_maybe_drop_mmap(vmf, folio, &fpin))
		goto out_retry;

	// Truncated while we slept.
	if (unlikely(folio->mapping != mapping)) {
		folio_unlock(folio);
		folio_put(folio);
		goto retry_find;
	}
	if (unlikely(!folio_test_uptodate(folio))) {
		// Read only under the invalidate lock, so that no hole punch races.
		if (!mapping_locked) {
			folio_unlock(folio);
			folio_put(folio);
			goto retry_find;
		}
		goto page_not_uptodate;
	}
	// The mmap lock was dropped on the way: let the caller take it again.
	if (fpin) {
		folio_unlock(folio);
		goto out_retry;
	}
	if (mapping_locked)
		up_read(&mapping->invalidate_lock);

	// The size again, now that the folio is locked against truncation.
	if (unlikely(index >= DIV_ROUND_UP(i_size_read(inode), PAGE_SIZE))) {
		folio_unlock(folio);
		folio_put(folio);
		return VM_FAULT_SIGBUS;
	}
	vmf->page = folio_file_page_of(folio, index);
	return ret | VM_FAULT_LOCKED;

page_not_uptodate:
	// One synchronous read; a failure is the caller's SIGBUS.
	fpin = maybe_unlock_mmap_for_io(vmf, fpin);
	err = mapping->a_ops->read_folio ? filemap_read_folio(file, mapping->a_ops->read_folio, folio) : -EIO;
	if (fpin)
		goto out_retry;
	folio_put(folio);
	if (!err || err == AOP_TRUNCATED_PAGE)
		goto retry_find;
	up_read(&mapping->invalidate_lock);
	return VM_FAULT_SIGBUS;

out_retry:
	if (folio)
		folio_put(folio);
	if (mapping_locked)
		up_read(&mapping->invalidate_lock);
	if (fpin)
		fput(fpin);
	return ret | VM_FAULT_RETRY;
}

vm_fault_t filemap_map_pages(struct vm_fault *vmf, unsigned long start_pgoff, unsigned long end_pgoff)
	__no_thread_safety_analysis
{
	struct vm_area_struct *vma = vmf->vma;
	struct address_space *mapping = vma->vm_file->f_mapping;
	unsigned long max_idx = DIV_ROUND_UP(i_size_read(mapping->host), PAGE_SIZE);
	struct file_ra_state *ra = &vma->vm_file->f_ra;
	unsigned int mmap_miss = READ_ONCE(ra->mmap_miss);
	vm_fault_t ret = 0;
	pte_t *first = nullptr;

	if (end_pgoff >= max_idx) {
		if (!max_idx)
			return 0;
		end_pgoff = max_idx - 1;
	}
	for (unsigned long index = start_pgoff; index <= end_pgoff && index >= start_pgoff; index++) {
		struct folio *folio = filemap_get_folio(mapping, index);
		if (!folio)
			continue;
		// A marked folio is left to its reader, who must trigger readahead.
		if (!folio_test_uptodate(folio) || folio_test_readahead(folio) || !folio_trylock(folio)) {
			folio_put(folio);
			continue;
		}
		if (folio->mapping != mapping || !folio_test_uptodate(folio)) {
			folio_unlock(folio);
			folio_put(folio);
			continue;
		}
		if (!first) {
			// The table preallocated before any page lock was taken.
			if (pmd_none(vmf->pmd)) {
				if (!vmf->prealloc_pte) {
					folio_unlock(folio);
					folio_put(folio);
					break;
				}
				pmd_install(vma->vm_mm, vmf->pmd, &vmf->prealloc_pte);
			}
			first = pte_offset_map_lock(vma->vm_mm, vmf->pmd, vmf->address, &vmf->ptl);
		}
		if (mmap_miss > 0)
			mmap_miss--;
		unsigned long addr = vmf->address + ((index - vmf->pgoff) << PAGE_SHIFT);
		vmf->pte = first + (long)(index - vmf->pgoff);
		if (pte_none(ptep_get(vmf->pte))) {
			do_set_pte(vmf, folio_file_page_of(folio, index), addr);
			if (addr == vmf->address)
				ret = VM_FAULT_NOPAGE;
			// The mapping keeps the reference.
			folio_unlock(folio);
			continue;
		}
		folio_unlock(folio);
		folio_put(folio);
	}
	if (first) {
		pte_unmap_unlock(first, vmf->ptl);
		vmf->pte = nullptr;
	}
	WRITE_ONCE(ra->mmap_miss, mmap_miss);
	return ret;
}

// TODO: file times and write-fault throttling with the write path.
vm_fault_t filemap_page_mkwrite(struct vm_fault *vmf)
{
	struct folio *folio = page_folio(vmf->page);

	folio_lock(folio);
	if (folio->mapping != vmf->vma->vm_file->f_mapping) {
		folio_unlock(folio);
		return VM_FAULT_NOPAGE;
	}
	set_page_dirty(vmf->page);
	return VM_FAULT_LOCKED;
}

const struct vm_operations_struct generic_file_vm_ops = {
	.fault = filemap_fault,
	.map_pages = filemap_map_pages,
	.page_mkwrite = filemap_page_mkwrite,
};

int generic_file_mmap(struct file *file, struct vm_area_struct *vma)
{
	if (!file->f_mapping->a_ops->read_folio)
		return -ENOEXEC;
	file_accessed(file);
	vma->vm_ops = &generic_file_vm_ops;
	return 0;
}

int generic_file_readonly_mmap(struct file *file, struct vm_area_struct *vma)
{
	if ((vma->vm_flags & VM_SHARED) && (vma->vm_flags & VM_MAYWRITE))
		return -EINVAL;
	return generic_file_mmap(file, vma);
}

} // extern "C"
