// TLB gathering with a recording TLB: batches, the order of flush and free,
// and the whole-mm flushes.
#include "kernel_test.h"
#include <map>
#include <vector>
#include <telvo/tlb.h>
#include <telvo/mm.h>
#include <telvo/gfp.h>
#include "mm_host.h"

namespace {

struct Flush {
	bool whole;
	unsigned long start, end;
	std::vector<struct page *> freed_before; // queued pages already gone
};

std::vector<Flush> flushes;
// Pages queued by the running test, with the user address each mapped.
std::map<struct page *, unsigned long> queued;
// The flushes already done when each page was queued: a freed page comes
// back from the allocator, and its earlier life's flushes are not its own.
std::map<struct page *, size_t> queued_at;

void record_flush(bool whole, unsigned long start, unsigned long end)
{
	Flush f = { whole, start, end, {} };
	for (auto &[page, addr] : queued)
		if (page_ref_count(page) == 0)
			f.freed_before.push_back(page);
	flushes.push_back(f);
}

} // namespace

extern "C" {
void flush_tlb_mm(struct mm_struct *mm) { record_flush(true, 0, 0); }
void flush_tlb_range(struct vm_area_struct *vma, unsigned long start, unsigned long end)
{
	record_flush(false, start, end);
}
void flush_tlb_all(void) { record_flush(true, 0, 0); }
void flush_cache_range(struct vm_area_struct *vma, unsigned long start, unsigned long end) {}
}

namespace {

struct Gather : ::testing::Test {
	void SetUp() override
	{
		host_mm_boot_with(4 * 2048, 4 * 2048);
		gfp_allowed_mask = __GFP_BITS_MASK;
		flushes.clear();
		queued.clear();
		queued_at.clear();
	}
	void TearDown() override
	{
		queued.clear();
		queued_at.clear();
		gfp_allowed_mask = GFP_BOOT_MASK;
		host_mm_boot();
		host_log_take();
	}
	// Unmaps one page at addr: the PTE is recorded and the page queued.
	bool unmap_one(struct mmu_gather *tlb, unsigned long addr)
	{
		struct page *page = alloc_page(GFP_KERNEL);
		EXPECT_NE(page, nullptr);
		queued[page] = addr;
		queued_at[page] = flushes.size();
		tlb_remove_tlb_entry(tlb, addr);
		return tlb_remove_page(tlb, page);
	}
	bool covered(struct page *page)
	{
		unsigned long addr = queued[page];
		for (size_t i = queued_at[page]; i < flushes.size(); i++) {
			const Flush &f = flushes[i];
			if (std::find(f.freed_before.begin(), f.freed_before.end(), page) != f.freed_before.end())
				return false;
			if (f.whole || (f.start <= addr && addr < f.end))
				return true;
		}
		return false;
	}
	struct mm_struct mm = {};
};

TEST_F(Gather, EightPagesNeedNoBatchTheNinthTakesOne)
{
	struct mmu_gather tlb;
	tlb_gather_mmu(&tlb, &mm);
	EXPECT_EQ(atomic_read(&mm.tlb_flush_pending), 1);
	for (int i = 0; i < 8; i++)
		EXPECT_FALSE(unmap_one(&tlb, 0x10000 + i * PAGE_SIZE));
	EXPECT_EQ(tlb.batch_count, 1u) << "the eighth filled the embedded batch";
	EXPECT_EQ(tlb.local.nr, 8u);
	EXPECT_FALSE(unmap_one(&tlb, 0x20000));
	EXPECT_EQ(tlb.active->nr, 1u);
	EXPECT_EQ(tlb.active->max, (unsigned int)MAX_GATHER_BATCH) << "1021 with 32-bit pointers";
	tlb_finish_mmu(&tlb);
	EXPECT_EQ(atomic_read(&mm.tlb_flush_pending), 0);
	for (auto &[page, addr] : queued) {
		EXPECT_EQ(page_ref_count(page), 0);
		EXPECT_TRUE(covered(page));
	}
	ASSERT_EQ(flushes.size(), 1u);
	EXPECT_EQ(flushes[0].start, 0x10000u);
	EXPECT_EQ(flushes[0].end, 0x21000u);
}

// With no batch to be had the eighth page reports the gather full.
TEST_F(Gather, NoExtraBatchReportsFullAtTheEighth)
{
	struct mmu_gather tlb;
	tlb_gather_mmu(&tlb, &mm);
	tlb.batch_count = MAX_GATHER_BATCH_COUNT;
	for (int i = 0; i < 7; i++)
		EXPECT_FALSE(unmap_one(&tlb, 0x10000 + i * PAGE_SIZE));
	EXPECT_TRUE(unmap_one(&tlb, 0x18000));
	tlb_flush_mmu(&tlb);
	EXPECT_EQ(tlb.local.nr, 0u);
	tlb.batch_count = 0;
	EXPECT_FALSE(unmap_one(&tlb, 0x19000));
	tlb_finish_mmu(&tlb);
	for (auto &[page, addr] : queued)
		EXPECT_TRUE(covered(page));
}

// Many pages over several flushes: none is freed before a flush covers it.
TEST_F(Gather, EveryPageIsFreedAfterAFlushCoveringIt)
{
	struct mmu_gather tlb;
	tlb_gather_mmu(&tlb, &mm);
	unsigned long addr = 0x400000;
	for (int i = 0; i < 3000; i++, addr += PAGE_SIZE) {
		if (unmap_one(&tlb, addr))
			tlb_flush_mmu(&tlb);
		if (i % 1100 == 1099)
			tlb_flush_mmu(&tlb);
	}
	tlb_finish_mmu(&tlb);
	EXPECT_GE(flushes.size(), 3u);
	for (auto &[page, a] : queued) {
		ASSERT_EQ(page_ref_count(page), 0);
		ASSERT_TRUE(covered(page)) << std::hex << a;
	}
}

TEST_F(Gather, NothingClearedFreesWithoutAFlush)
{
	struct mmu_gather tlb;
	tlb_gather_mmu(&tlb, &mm);
	struct page *page = alloc_page(GFP_KERNEL);
	tlb_remove_page(&tlb, page);
	tlb_finish_mmu(&tlb);
	EXPECT_TRUE(flushes.empty());
	EXPECT_EQ(page_ref_count(page), 0);
}

// A gather finishing while another is open on the mm flushes it whole.
TEST_F(Gather, TwoOpenGathersEndInAWholeFlush)
{
	struct mmu_gather a, b;
	tlb_gather_mmu(&a, &mm);
	tlb_gather_mmu(&b, &mm);
	unmap_one(&a, 0x10000);
	tlb_finish_mmu(&a);
	ASSERT_EQ(flushes.size(), 1u);
	EXPECT_TRUE(flushes[0].whole);
	unmap_one(&b, 0x20000);
	tlb_finish_mmu(&b);
	ASSERT_EQ(flushes.size(), 2u);
	EXPECT_FALSE(flushes[1].whole);
	EXPECT_EQ(atomic_read(&mm.tlb_flush_pending), 0);
}

TEST_F(Gather, AFullMmGatherNeverFlushesARange)
{
	struct mmu_gather tlb;
	tlb_gather_mmu_fullmm(&tlb, &mm);
	EXPECT_EQ(tlb.start, ~0UL);
	unmap_one(&tlb, 0x10000);
	tlb_end_vma(&tlb, nullptr);
	EXPECT_TRUE(flushes.empty()) << "the VMA end leaves a full-mm gather alone";
	tlb_finish_mmu(&tlb);
	ASSERT_EQ(flushes.size(), 1u);
	EXPECT_TRUE(flushes[0].whole);
}

// A freed PTE table covers its own page and the two around the 1 MiB
// midpoint of its 2 MiB region.
TEST_F(Gather, AFreedTableAddsThePagesAroundItsMidpoint)
{
	struct mmu_gather tlb;
	tlb_gather_mmu(&tlb, &mm);
	struct page *table = alloc_page(GFP_KERNEL);
	queued[table] = 0x2ff000;
	pte_free_tlb(&tlb, table, 0x345000);
	EXPECT_TRUE(tlb.freed_tables);
	EXPECT_TRUE(tlb.cleared_pmds);
	EXPECT_EQ(tlb.start, 0x2ff000u);
	EXPECT_EQ(tlb.end, 0x346000u);
	tlb_finish_mmu(&tlb);
	EXPECT_TRUE(covered(table));
}

} // namespace
