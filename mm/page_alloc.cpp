/*
 * Page blocks.
 *
 * TODO: the buddy allocator over the page map built at boot. Until memory
 * management exists, pages come from a small fixed pool: a page map of
 * STUB_PAGES descriptors over as many page frames, first fit, with
 * compound blocks built as the page map describes them (the head flagged,
 * every tail pointing to the head, the order in the first tail).
 */
#include <telvo/gfp.h>
#include <telvo/mm_types.h>
#include <telvo/highmem.h>
#include <telvo/spinlock.h>
#include <telvo/string.h>
#include <telvo/bug.h>

namespace {
constexpr unsigned int STUB_PAGES = 64;
constexpr unsigned long STUB_PAGE_SIZE = 4096;

alignas(STUB_PAGE_SIZE) constinit unsigned char stub_frames[STUB_PAGES][STUB_PAGE_SIZE];
constinit struct page stub_map[STUB_PAGES];
constinit bool stub_used[STUB_PAGES];
constinit raw_spinlock_t stub_lock = __RAW_SPIN_LOCK_UNLOCKED(stub_lock);

void free_block(struct page *page, unsigned int order)
{
	unsigned long first = page - stub_map;

	RawSpinLockIrqSave guard(&stub_lock);
	for (unsigned long n = 0; n < (1UL << order); n++) {
		stub_map[first + n] = {};
		stub_used[first + n] = false;
	}
}
} // namespace

extern "C" {
struct page *mem_map = stub_map;
}

extern "C" struct page *alloc_pages(gfp_t gfp, unsigned int order)
{
	unsigned long n = 1UL << order, first = STUB_PAGES;

	{
		RawSpinLockIrqSave guard(&stub_lock);
		for (unsigned long i = 0; i + n <= STUB_PAGES && first == STUB_PAGES; i += n) {
			unsigned long k = 0;
			while (k < n && !stub_used[i + k])
				k++;
			if (k == n)
				first = i;
		}
		if (first == STUB_PAGES)
			return nullptr;
		for (unsigned long k = 0; k < n; k++)
			stub_used[first + k] = true;
	}

	struct page *page = &stub_map[first];
	atomic_set(&page->_refcount, 1);
	atomic_set(&page->_mapcount, -1);
	if (order && (gfp & __GFP_COMP)) {
		page->flags |= 1UL << PG_head;
		for (unsigned long k = 1; k < n; k++) {
			page[k].compound_head = (unsigned long)page + 1;
			atomic_set(&page[k]._mapcount, -1);
		}
		page[1].compound_dtor = 1;
		page[1].compound_order = order;
		atomic_set(&page[1].compound_mapcount, -1);
	}
	if (gfp & __GFP_ZERO)
		memset(stub_frames[first], 0, n * STUB_PAGE_SIZE);
	return page;
}

extern "C" void __free_pages(struct page *page, unsigned int order)
{
	if (atomic_dec_and_test(&page->_refcount))
		free_block(page, order);
}

extern "C" void get_page(struct page *page) { atomic_inc(&compound_head(page)->_refcount); }

extern "C" void put_page(struct page *page)
{
	struct page *head = compound_head(page);

	if (atomic_dec_and_test(&head->_refcount))
		free_block(head, compound_order(head));
}

extern "C" void *page_address(const struct page *page)
{
	unsigned long pfn = page - stub_map;

	BUG_ON(pfn >= STUB_PAGES);
	return stub_frames[pfn];
}
