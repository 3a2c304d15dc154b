// The folio lock and its shared wait table with real threads, and the page
// cache's lookup on a small mapping.
#include "ktest.h"
#include <telvo/pagemap.h>
#include <telvo/kthread.h>
#include <telvo/completion.h>
#include <telvo/sched.h>
#include <telvo/gfp.h>
#include <telvo/err.h>
#include <telvo/string.h>
#include <telvo/slab.h>
#include <telvo/swap.h>

namespace {

struct folio *new_folio()
{
	struct page *page = alloc_pages(GFP_KERNEL, 0);
	return page ? page_folio(page) : nullptr;
}

unsigned int bucket_of(struct folio *folio) { return ((u32)(uintptr_t)folio * 0x61C88647u) >> 24; }

// Lets the other threads run until a sleeper has queued itself on the
// folio; no timed sleeps, as not every machine has a tick.
bool wait_for_waiters(struct folio *folio)
{
	for (int i = 0; i < 10000 && !folio_test_waiters(folio); i++)
		schedule();
	// Queued is not yet asleep: let it get there.
	for (int i = 0; i < 8; i++)
		schedule();
	return folio_test_waiters(folio);
}

struct lockers {
	struct folio *folio;
	volatile int inside;
	volatile int overlaps;
	struct completion done;
};

int locker_fn(void *data)
{
	auto *l = static_cast<struct lockers *>(data);

	for (int i = 0; i < 300; i++) {
		folio_lock(l->folio);
		if (__atomic_add_fetch(&l->inside, 1, __ATOMIC_SEQ_CST) != 1)
			l->overlaps = l->overlaps + 1;
		if (i % 8 == 0)
			schedule();
		__atomic_sub_fetch(&l->inside, 1, __ATOMIC_SEQ_CST);
		folio_unlock(l->folio);
	}
	complete(&l->done);
	return 0;
}

struct waiter {
	struct folio *folio;
	volatile bool got;
	struct completion release;
	struct completion done;
};

// Takes the lock, notes whether it was held on arrival, waits to be told
// to let go.
int waiter_fn(void *data)
{
	auto *w = static_cast<struct waiter *>(data);

	folio_lock(w->folio);
	w->got = true;
	wait_for_completion(&w->release);
	folio_unlock(w->folio);
	complete(&w->done);
	return 0;
}

int drop_waiter_fn(void *data)
{
	auto *w = static_cast<struct waiter *>(data);

	folio_put_wait_locked(w->folio, TASK_UNINTERRUPTIBLE);
	w->got = true;
	complete(&w->done);
	return 0;
}

void init_waiter(struct waiter *w, struct folio *folio)
{
	memset(w, 0, sizeof(*w));
	w->folio = folio;
	init_completion(&w->release);
	init_completion(&w->done);
}

} // namespace

KTEST(filemap, lockers_never_overlap)
{
	static struct lockers l;
	struct folio *folio = new_folio();
	KASSERT_TRUE(folio);

	memset(&l, 0, sizeof(l));
	l.folio = folio;
	init_completion(&l.done);
	const int n = 4;
	for (int i = 0; i < n; i++)
		KASSERT_TRUE(!IS_ERR(kthread_run(locker_fn, &l, "ktest-locker%d", i)));
	for (int i = 0; i < n; i++)
		wait_for_completion(&l.done);
	KEXPECT_EQ(l.overlaps, 0);
	KEXPECT_FALSE(folio_test_locked(folio));
	folio_put(folio);
}

KTEST(filemap, unlock_hands_over_with_unfairness_zero)
{
	static struct waiter w;
	int saved = sysctl_page_lock_unfairness;
	struct folio *folio = new_folio();
	KASSERT_TRUE(folio);

	sysctl_page_lock_unfairness = 0;
	folio_lock(folio);
	init_waiter(&w, folio);
	KASSERT_TRUE(!IS_ERR(kthread_run(waiter_fn, &w, "ktest-handoff")));
	KEXPECT_TRUE(wait_for_waiters(folio));
	folio_unlock(folio);
	// Handed over at the unlock: never free in between, even before the
	// waiter has run.
	KEXPECT_TRUE(folio_test_locked(folio));
	KEXPECT_FALSE(folio_trylock(folio));
	complete(&w.release);
	wait_for_completion(&w.done);
	KEXPECT_TRUE(w.got);
	KEXPECT_FALSE(folio_test_locked(folio));
	sysctl_page_lock_unfairness = saved;
	folio_put(folio);
}

KTEST(filemap, unlock_wakes_only_its_own_folio_in_a_shared_bucket)
{
	static struct waiter wa, wb;
	struct folio *folios[96];
	struct folio *a = nullptr, *b = nullptr;
	int n = 0;

	// Two folios whose addresses hash to the same bucket.
	for (; n < 96 && !a; n++) {
		folios[n] = new_folio();
		KASSERT_TRUE(folios[n]);
		for (int j = 0; j < n; j++) {
			if (bucket_of(folios[j]) == bucket_of(folios[n])) {
				a = folios[j];
				b = folios[n];
				break;
			}
		}
	}
	KASSERT_TRUE(a && b);

	folio_lock(a);
	folio_lock(b);
	init_waiter(&wa, a);
	init_waiter(&wb, b);
	KASSERT_TRUE(!IS_ERR(kthread_run(waiter_fn, &wa, "ktest-bucket-a")));
	KASSERT_TRUE(!IS_ERR(kthread_run(waiter_fn, &wb, "ktest-bucket-b")));
	KEXPECT_TRUE(wait_for_waiters(a));
	KEXPECT_TRUE(wait_for_waiters(b));

	folio_unlock(a);
	complete(&wa.release);
	wait_for_completion(&wa.done);
	KEXPECT_TRUE(wa.got);
	for (int i = 0; i < 8; i++)
		schedule();
	KEXPECT_FALSE(wb.got);
	KEXPECT_TRUE(folio_test_waiters(b));
	KEXPECT_TRUE(folio_test_locked(b));

	folio_unlock(b);
	complete(&wb.release);
	wait_for_completion(&wb.done);
	KEXPECT_TRUE(wb.got);
	for (int i = 0; i < n; i++)
		folio_put(folios[i]);
}

KTEST(filemap, wait_on_a_clear_bit_returns_at_once)
{
	struct folio *folio = new_folio();
	KASSERT_TRUE(folio);

	unsigned long switches = current->nvcsw;
	KEXPECT_EQ(folio_wait_bit_killable(folio, PG_writeback), 0);
	folio_wait_bit(folio, PG_private_2);
	KEXPECT_EQ(folio_wait_private_2_killable(folio), 0);
	KEXPECT_EQ(current->nvcsw, switches);
	KEXPECT_EQ(current->__state, (unsigned int)TASK_RUNNING);
	folio_put(folio);
}

KTEST(filemap, drop_wait_completes_after_the_folio_is_freed)
{
	static struct waiter w;
	struct folio *folio = new_folio();
	KASSERT_TRUE(folio);

	folio_lock(folio);
	// The waiter's own reference, dropped once it is queued.
	folio_get(folio);
	init_waiter(&w, folio);
	KASSERT_TRUE(!IS_ERR(kthread_run(drop_waiter_fn, &w, "ktest-drop")));
	KEXPECT_TRUE(wait_for_waiters(folio));
	KEXPECT_EQ(folio_ref_count(folio), 1);
	folio_unlock(folio);
	folio_put(folio);
	wait_for_completion(&w.done);
	KEXPECT_TRUE(w.got);
}

namespace {

struct async_wait {
	struct wait_page_queue wpq;
	volatile int calls;
};

int async_wake(wait_queue_entry_t *wait, unsigned int mode, int sync, void *arg)
{
	auto *wpq = container_of(wait, struct wait_page_queue, wait);
	auto *aw = container_of(wpq, struct async_wait, wpq);

	if (!wake_page_match(wpq, static_cast<struct wait_page_key *>(arg)))
		return 0;
	aw->calls = aw->calls + 1;
	list_del_init(&wait->entry);
	return 1;
}

} // namespace

KTEST(filemap, async_lock_queues_and_is_called_back_at_unlock)
{
	static struct async_wait aw;
	struct folio *folio = new_folio();
	KASSERT_TRUE(folio);

	memset(&aw, 0, sizeof(aw));
	aw.wpq.wait.func = async_wake;
	aw.wpq.wait.flags = 0;
	INIT_LIST_HEAD(&aw.wpq.wait.entry);

	// Free: taken at once, nothing left queued.
	KEXPECT_EQ(__folio_lock_async(folio, &aw.wpq), 0);
	KEXPECT_TRUE(folio_test_locked(folio));
	KEXPECT_TRUE(list_empty(&aw.wpq.wait.entry));

	// Held: queued, and the callback runs when the holder lets go.
	KEXPECT_EQ(__folio_lock_async(folio, &aw.wpq), -EIOCBQUEUED);
	KEXPECT_EQ(aw.calls, 0);
	folio_unlock(folio);
	KEXPECT_EQ(aw.calls, 1);
	KEXPECT_TRUE(list_empty(&aw.wpq.wait.entry));
	KEXPECT_FALSE(folio_test_waiters(folio));
	folio_put(folio);
}

namespace {

struct test_mapping {
	struct inode inode;
	struct address_space mapping;
};

void init_test_mapping(struct test_mapping *t)
{
	memset(t, 0, sizeof(*t));
	spin_lock_init(&t->inode.i_lock);
	// Referenced: the inode cache leaves it alone.
	atomic_set(&t->inode.i_count, 1);
	xa_init(&t->mapping.i_pages);
	t->mapping.host = &t->inode;
	t->inode.i_mapping = &t->mapping;
}

} // namespace

KTEST(filemap, get_folio_no_block_on_a_locked_folio)
{
	auto *t = static_cast<struct test_mapping *>(kzalloc(sizeof(struct test_mapping), GFP_KERNEL));
	KASSERT_TRUE(t);
	init_test_mapping(t);
	struct address_space *mapping = &t->mapping;

	auto *folio = (struct folio *)__filemap_get_folio(mapping, 5, FGP_LOCKED | FGP_CREATE, GFP_KERNEL);
	KASSERT_TRUE(folio);
	KEXPECT_TRUE(folio_test_locked(folio));
	KEXPECT_EQ(folio->mapping, mapping);
	KEXPECT_EQ(folio->index, 5UL);
	KEXPECT_EQ(mapping->nrpages, 1UL);
	// The index's reference and the caller's, once the LRU batch that
	// took the new folio has let go of it.
	lru_add_drain_all();
	KEXPECT_TRUE(folio_test_lru(folio));
	KEXPECT_EQ(folio_ref_count(folio), 2);

	KEXPECT_EQ(__filemap_get_folio(mapping, 5, FGP_LOCKED | FGP_NO_BLOCK, 0), nullptr);
	KEXPECT_EQ(folio_ref_count(folio), 2);
	folio_unlock(folio);

	auto *again = (struct folio *)__filemap_get_folio(mapping, 5, FGP_LOCKED | FGP_NO_BLOCK, 0);
	KEXPECT_EQ(again, folio);
	KEXPECT_EQ(folio_ref_count(folio), 3);
	folio_put(folio);

	filemap_remove_folio(folio);
	KEXPECT_EQ(mapping->nrpages, 0UL);
	KEXPECT_EQ(folio->mapping, nullptr);
	KEXPECT_EQ(folio->index, 5UL);
	KEXPECT_EQ(folio_ref_count(folio), 1);
	KEXPECT_EQ(filemap_get_folio(mapping, 5), nullptr);
	folio_unlock(folio);
	folio_put(folio);
	kfree(t);
}
