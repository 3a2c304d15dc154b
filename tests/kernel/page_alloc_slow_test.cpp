// The allocation slow path when memory runs out: requests that may fail do
// so after bounded retries, requests that may not fail still complete.
#include "ktest.h"
#include <telvo/gfp.h>
#include <telvo/mm.h>
#include <telvo/list.h>
#include <telvo/kthread.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/delay.h>
#include <telvo/cpumask.h>
#include <telvo/atomic.h>
#include <telvo/ratelimit.h>
#include "mm/internal.h"

namespace {
// Takes blocks of the order until the request fails; returns how many.
unsigned long exhaust(struct list_head *held, unsigned int order, gfp_t gfp)
{
	unsigned long n = 0;
	for (;;) {
		struct page *page = alloc_pages(gfp, order);
		if (!page)
			return n;
		list_add(&page->lru, held);
		n++;
	}
}

/*
 * Whether a request of gfp fails once memory is exhausted again right
 * before it. Other CPUs free pages meanwhile: a request that still gets a
 * block keeps it in held and tries again, a few times.
 */
bool fails_when_exhausted(struct list_head *held, unsigned int order, gfp_t gfp)
{
	for (int tries = 0; tries < 20; tries++) {
		exhaust(held, order, GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN);
		struct page *page = alloc_pages(gfp, order);
		if (!page)
			return true;
		list_add(&page->lru, held);
	}
	return false;
}

void release(struct list_head *held, unsigned int order)
{
	while (!list_empty(held)) {
		struct page *page = list_first_entry(held, struct page, lru);
		list_del(&page->lru);
		__free_pages(page, order);
	}
}
} // namespace

KTEST(page_alloc, exhaustion_fails_cleanly_and_nofail_completes)
{
	struct list_head held = LIST_HEAD_INIT(held);

	// Low memory runs out: order 3 first, then the single pages left.
	unsigned long blocks = exhaust(&held, 3, GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN);
	KEXPECT_GT(blocks, 0u);
	struct list_head singles = LIST_HEAD_INIT(singles);
	exhaust(&singles, 0, GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN);
	// A failure says so in one line, unless asked not to; two lines
	// would need the 10-second limit to have passed in between.
	const char *failure = "page allocation failure: order:3";
	// The report limit is the whole run's: an earlier suite's failure may
	// have used this window. Start a fresh one.
	unsigned long flags;
	raw_spin_lock_irqsave(&nopage_rs.lock, flags);
	nopage_rs.begin = 0;
	nopage_rs.printed = 0;
	nopage_rs.missed = 0;
	raw_spin_unlock_irqrestore(&nopage_rs.lock, flags);
	int before = ktest_log_count(failure);
	KEXPECT_TRUE(fails_when_exhausted(&held, 3, GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN));
	KEXPECT_EQ(ktest_log_count(failure), before);
	KEXPECT_TRUE(fails_when_exhausted(&held, 3, GFP_KERNEL | __GFP_NORETRY));
	KEXPECT_TRUE(fails_when_exhausted(&held, 3, GFP_KERNEL | __GFP_NORETRY));
	KEXPECT_EQ(ktest_log_count(failure), before + 1);

	// Still nothing: the retries are bounded and end in NULL.
	KEXPECT_TRUE(fails_when_exhausted(&held, 3, GFP_KERNEL | __GFP_NOWARN));
	KEXPECT_TRUE(fails_when_exhausted(&singles, 0, GFP_KERNEL | __GFP_RETRY_MAYFAIL | __GFP_NOWARN));

	// A request that may not fail gets a page from the reserves.
	struct page *page = alloc_pages(GFP_KERNEL | __GFP_NOFAIL | __GFP_NOWARN, 0);
	KEXPECT_TRUE(page != nullptr);
	if (page)
		__free_pages(page, 0);

	release(&singles, 0);
	release(&held, 3);
	page = alloc_pages(GFP_KERNEL, 3);
	KEXPECT_TRUE(page != nullptr);
	if (page)
		__free_pages(page, 3);
}

namespace {
struct nofail_helper {
	struct list_head held;
	atomic_t asking;
	bool freed;
};

// Waits until the request has been made, lets it spin a while, then gives
// every held page back (enough to overflow the per-CPU list).
int free_when_asked(void *arg)
{
	auto *h = static_cast<struct nofail_helper *>(arg);

	while (!atomic_read(&h->asking))
		cpu_relax();
	mdelay(20);
	release(&h->held, 0);
	h->freed = true;
	while (!kthread_should_stop())
		schedule_timeout_uninterruptible(1);
	return 0;
}
} // namespace

KTEST(page_alloc, nofail_waits_for_memory_freed_elsewhere)
{
	// The helper frees on another CPU while this one keeps retrying.
	if (num_online_cpus() < 2)
		return;
	static struct nofail_helper h;
	INIT_LIST_HEAD(&h.held);
	atomic_set(&h.asking, 0);
	h.freed = false;

	unsigned int cpu = (raw_smp_processor_id() + 1) % num_online_cpus();
	struct task_struct *t = kthread_create(free_when_asked, &h, "ktest-nofail");
	KASSERT_TRUE(!IS_ERR(t));
	get_task_struct(t);
	kthread_bind(t, cpu);
	wake_up_process(t);

	// Low memory taken down to the last reserve page.
	migrate_disable();
	// The other CPUs' lists too: the request drains them before it waits.
	do
		drain_all_pages(nullptr);
	while (exhaust(&h.held, 0, GFP_KERNEL | __GFP_MEMALLOC | __GFP_NOWARN));
	atomic_set(&h.asking, 1);
	struct page *page = alloc_pages(GFP_KERNEL | __GFP_NOFAIL | __GFP_NOWARN, 0);
	migrate_enable();

	// Other frees of the system may serve it before the helper's do: only
	// completion is certain.
	KEXPECT_TRUE(page != nullptr);
	while (!READ_ONCE(h.freed))
		cpu_relax();
	if (page)
		__free_pages(page, 0);
	kthread_stop(t);
	put_task_struct(t);
	KEXPECT_TRUE(list_empty(&h.held));
}
