// Temporary mappings of high-memory pages: the shared pool and the per-task
// local slots, on machines with and without high memory.
#include "ktest.h"
#include <telvo/highmem.h>
#include <telvo/mm.h>
#include <telvo/gfp.h>
#include <telvo/string.h>
#include <telvo/kthread.h>
#include <telvo/sched/task.h>
#include <telvo/completion.h>
#include <telvo/delay.h>
#include <telvo/sched.h>
#include <telvo/err.h>

namespace {
constexpr unsigned long PKMAP_BASE = 0xbfe00000UL;
constexpr int POOL_SLOTS = 512;

// A high-memory page, or NULL on a machine without any.
struct page *alloc_high_page(gfp_t extra = 0)
{
	struct page *page = alloc_page(GFP_KERNEL | __GFP_HIGHMEM | extra);
	if (page && !PageHighMem(page)) {
		__free_page(page);
		return nullptr;
	}
	return page;
}

struct holder {
	struct page *page;
	u32 value;
	struct completion mapped;
	struct completion go;
	bool ok;
};

// Maps its page, lets the other holder run, then reads through the mapping.
int hold_local_mapping(void *arg)
{
	struct holder *h = (struct holder *)arg;
	u32 *p = (u32 *)kmap_local_page(h->page);

	p[0] = h->value;
	complete(&h->mapped);
	wait_for_completion(&h->go);
	// Let the other holder run on this CPU in between.
	for (int i = 0; i < 20; i++)
		yield();
	h->ok = p[0] == h->value && p[1023] == 0;
	kunmap_local(p);
	return 0;
}

struct waiter {
	struct page *page;
	struct completion done;
	void *addr;
};

int map_from_pool(void *arg)
{
	struct waiter *w = (struct waiter *)arg;
	w->addr = kmap_high(w->page);
	complete(&w->done);
	return 0;
}
} // namespace

KTEST(highmem, local_mappings_nest_and_unwind)
{
	struct page *a = alloc_high_page(__GFP_ZERO);
	struct page *b = alloc_high_page(__GFP_ZERO);
	if (!a || !b) {
		if (a)
			__free_page(a);
		if (b)
			__free_page(b);
		// Low memory only: the linear address is the mapping.
		struct page *low = alloc_page(GFP_KERNEL);
		KASSERT_TRUE(low != nullptr);
		KEXPECT_EQ(kmap_local_page(low), page_address(low));
		kunmap_local(page_address(low));
		KEXPECT_EQ(current->kmap_ctrl.idx, 0);
		__free_page(low);
		return;
	}

	u8 *pa = (u8 *)kmap_local_page(a);
	u8 *pb = (u8 *)kmap_local_page(b);
	KEXPECT_EQ(current->kmap_ctrl.idx, 2);
	KEXPECT_NE(pa, pb);
	// Zeroed through a local mapping at allocation.
	bool zero = true;
	for (int i = 0; i < 4096; i++)
		zero &= pa[i] == 0 && pb[i] == 0;
	KEXPECT_TRUE(zero);
	memset(pa, 0xa5, 4096);
	memset(pb, 0x5a, 4096);
	kunmap_local(pb);
	KEXPECT_EQ(current->kmap_ctrl.idx, 1);
	KEXPECT_EQ(pa[4095], 0xa5);
	kunmap_local(pa);
	KEXPECT_EQ(current->kmap_ctrl.idx, 0);

	// The same slot again shows the other page.
	pb = (u8 *)kmap_local_page(b);
	KEXPECT_EQ(pb, pa);
	KEXPECT_EQ(pb[7], 0x5a);
	kunmap_local(pb);

	__free_page(a);
	__free_page(b);
}

KTEST(highmem, local_mappings_survive_switches)
{
	struct holder h[2];
	for (int i = 0; i < 2; i++) {
		h[i].page = alloc_high_page(__GFP_ZERO);
		if (!h[i].page)
			h[i].page = alloc_page(GFP_KERNEL | __GFP_ZERO);
		KASSERT_TRUE(h[i].page != nullptr);
		h[i].value = 0x1000 + i;
		h[i].ok = false;
		init_completion(&h[i].mapped);
		init_completion(&h[i].go);
	}
	struct task_struct *t[2];
	for (int i = 0; i < 2; i++) {
		t[i] = ktest_thread_run_held(hold_local_mapping, &h[i], "ktest-kmap%d", i);
		KASSERT_TRUE(!IS_ERR(t[i]));
	}
	for (auto &x : h)
		wait_for_completion(&x.mapped);
	for (auto &x : h)
		complete(&x.go);
	for (int i = 0; i < 2; i++) {
		kthread_stop(t[i]);
		put_task_struct(t[i]);
		KEXPECT_TRUE(h[i].ok);
		__free_page(h[i].page);
	}
}

KTEST(highmem, pool_slots_are_shared_and_waited_for)
{
	struct page *probe = alloc_high_page();
	if (!probe)
		return;
	__free_page(probe);

	static struct page *pages[POOL_SLOTS + 1];
	int n = 0;
	for (; n <= POOL_SLOTS; n++) {
		pages[n] = alloc_high_page();
		if (!pages[n])
			break;
	}
	KASSERT_EQ(n, POOL_SLOTS + 1);

	void *first = kmap_high(pages[0]);
	KEXPECT_GE((unsigned long)first, PKMAP_BASE);
	KEXPECT_EQ(page_address(pages[0]), first);
	// A second user of the same page gets the same slot.
	KEXPECT_EQ(kmap_high(pages[0]), first);
	kunmap_high(pages[0]);
	*(u32 *)first = 0xfeedf00d;
	for (int i = 1; i < POOL_SLOTS; i++)
		kmap_high(pages[i]);

	// Every slot is held: the next page waits for an unmap.
	struct waiter w = { pages[POOL_SLOTS], {}, nullptr };
	init_completion(&w.done);
	// It ends on its own once mapped.
	struct task_struct *t = ktest_thread_run_held(map_from_pool, &w, "ktest-pkmap");
	KASSERT_TRUE(!IS_ERR(t));
	msleep(50);
	KEXPECT_FALSE(completion_done(&w.done));
	kunmap_high(pages[0]);
	wait_for_completion(&w.done);
	put_task_struct(t);
	KEXPECT_TRUE(w.addr != nullptr);
	KEXPECT_EQ(page_address(pages[POOL_SLOTS]), w.addr);
	KEXPECT_EQ(page_address(pages[0]), nullptr);

	u32 *p = (u32 *)kmap_local_page(pages[0]);
	KEXPECT_EQ(p[0], 0xfeedf00du);
	kunmap_local(p);

	for (int i = 1; i <= POOL_SLOTS; i++)
		kunmap_high(pages[i]);
	for (auto page : pages)
		__free_page(page);
}
