// Unmapping and freeing page ranges over the fake two-level table, with a
// recording TLB: pages leave only after a flush, tables go within their
// floor and ceiling, file holes, the counter cache and the bad-PTE limiter.
#include "mm_fixture.h"
#include <telvo/tlb.h>
#include <telvo/jiffies.h>

extern "C" void fput(struct file *file);

namespace {

constexpr unsigned long RW = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE;
constexpr unsigned long MB2 = PMD_SIZE;

struct Flush {
	bool whole;
	unsigned long start, end;
	int freed_before; // tracked pages already free at the flush
};
std::vector<Flush> flushes;
std::vector<struct page *> tracked;

void record_flush(bool whole, unsigned long start, unsigned long end)
{
	int freed = 0;
	for (struct page *p : tracked)
		freed += page_ref_count(p) == 0;
	flushes.push_back({ whole, start, end, freed });
}

} // namespace

extern "C" {
void flush_tlb_mm(struct mm_struct *mm) { record_flush(true, 0, 0); }
void flush_tlb_range(struct vm_area_struct *vma, unsigned long start, unsigned long end)
{
	record_flush(false, start, end);
}
}

namespace {

struct Zap : ::testing::Test {
	void SetUp() override
	{
		flushes.clear();
		tracked.clear();
		gfp_allowed_mask = __GFP_BITS_MASK;
	}
	void TearDown() override
	{
		gfp_allowed_mask = GFP_BOOT_MASK;
		tracked.clear();
		host_log_take();
	}
	// n fresh pages inserted from addr on; only the mapping holds them.
	void populate(PtMm &t, struct vm_area_struct *vma, unsigned long addr, unsigned long n)
	{
		if (!vma->vm_page_prot)
			vma->vm_page_prot = vm_get_page_prot(vma->vm_flags);
		std::vector<struct page *> pages;
		for (unsigned long i = 0; i < n; i++) {
			struct page *p = alloc_page(GFP_KERNEL);
			ASSERT_NE(p, nullptr);
			pages.push_back(p);
			tracked.push_back(p);
		}
		unsigned long num = n;
		ASSERT_EQ(vm_insert_pages(vma, addr, pages.data(), &num), 0);
		EXPECT_EQ(num, 0u);
		for (struct page *p : pages)
			put_page(p);
	}
	// Takes every VMA out of the tree without touching the reverse maps
	// (free_pgtables unlinked them already).
	void forget_vmas(PtMm &t)
	{
		for (struct vm_area_struct *v : t.vmas()) {
			mtree_erase(&t.mm.mm_mt, v->vm_start);
			if (v->vm_file)
				fput(v->vm_file);
			vm_area_free(v);
		}
	}
};

// A populated range over two tables goes page by page after the flushes
// that cover it; its counters and tables come back to where they started.
TEST_F(Zap, PagesAndTablesAreFreedAfterTheirFlush)
{
	PtMm t;
	long tables = pagetables();
	struct vm_area_struct *vma = t.map(MB2 - 8 * PAGE_SIZE, MB2 + 24 * PAGE_SIZE, RW | VM_SHARED);
	populate(t, vma, vma->vm_start, 32);
	EXPECT_EQ(atomic_long_read(&t.mm.rss_stat[MM_FILEPAGES]), 32);
	EXPECT_EQ(pagetables(), tables + 2);
	EXPECT_EQ(atomic_long_read(&t.mm.pgtables_bytes), 2 * 2048);
	for (struct page *p : tracked) {
		EXPECT_EQ(page_ref_count(p), 1);
		EXPECT_EQ(atomic_read(&p->_mapcount), 0);
	}

	zap_page_range(vma, vma->vm_start, vma->vm_end - vma->vm_start);
	for (struct page *p : tracked)
		EXPECT_EQ(page_ref_count(p), 0);
	ASSERT_FALSE(flushes.empty());
	for (const Flush &f : flushes)
		EXPECT_EQ(f.freed_before, 0);
	EXPECT_FALSE(flushes[0].whole);
	EXPECT_EQ(flushes[0].start, vma->vm_start);
	EXPECT_EQ(flushes[0].end, vma->vm_end);
	EXPECT_EQ(atomic_long_read(&t.mm.rss_stat[MM_FILEPAGES]), 0);
	for (unsigned long a = vma->vm_start; a < vma->vm_end; a += PAGE_SIZE)
		EXPECT_EQ(t.pte_at(a), 0u);
	tracked.clear();

	struct mmu_gather tlb;
	tlb_gather_mmu(&tlb, &t.mm);
	free_pgtables(&tlb, &t.mm.mm_mt, vma, 0, 0);
	tlb_finish_mmu(&tlb);
	EXPECT_EQ(pagetables(), tables);
	EXPECT_EQ(atomic_long_read(&t.mm.pgtables_bytes), 0);
	EXPECT_TRUE(pmd_none(t.pmd_of(0)));
	EXPECT_TRUE(pmd_none(t.pmd_of(MB2)));
	forget_vmas(t);
}

// With no batch to be had, a table's pass ends every 8 pages; each further
// pass resumes after a flush and every page is freed once.
TEST_F(Zap, AFullGatherEndsThePassAndTheNextResumes)
{
	PtMm t;
	struct vm_area_struct *vma = t.map(0x400000, 0x400000 + 20 * PAGE_SIZE, RW | VM_SHARED);
	populate(t, vma, vma->vm_start, 20);

	struct mmu_gather tlb;
	tlb_gather_mmu(&tlb, &t.mm);
	tlb.batch_count = MAX_GATHER_BATCH_COUNT;
	unmap_vmas(&tlb, &t.mm.mm_mt, vma, vma->vm_start, vma->vm_end);
	EXPECT_EQ(flushes.size(), 3u) << "two full batches and the VMA's end";
	int freed_now = 0;
	for (struct page *p : tracked)
		freed_now += page_ref_count(p) == 0;
	EXPECT_EQ(freed_now, 16);
	tlb_finish_mmu(&tlb);
	for (struct page *p : tracked)
		EXPECT_EQ(page_ref_count(p), 0);
	EXPECT_EQ(flushes[0].freed_before, 0);
	EXPECT_EQ(flushes[1].freed_before, 8);
	EXPECT_EQ(atomic_long_read(&t.mm.rss_stat[MM_FILEPAGES]), 0);
}

// A range that starts inside a VMA clears from there on; a range covering
// no VMA does nothing.
TEST_F(Zap, OnlyTheRangeInsideTheVmaGoes)
{
	PtMm t;
	struct vm_area_struct *vma = t.map(0x600000, 0x600000 + 8 * PAGE_SIZE, RW | VM_SHARED);
	populate(t, vma, vma->vm_start, 8);
	zap_page_range(vma, 0x600000 + 5 * PAGE_SIZE, 0x100000);
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(t.pte_at(0x600000 + i * PAGE_SIZE) != 0, i < 5) << i;
	flushes.clear();
	zap_page_range(vma, 0x800000, PAGE_SIZE);
	EXPECT_TRUE(flushes.empty());
	EXPECT_EQ(atomic_long_read(&t.mm.rss_stat[MM_FILEPAGES]), 5);
	zap_page_range(vma, vma->vm_start, vma->vm_end - vma->vm_start);
}

// free_pgd_range keeps the tables below the floor's step and from the
// ceiling's step on.
TEST_F(Zap, FreePgdRangeKeepsTheStepsOfFloorAndCeiling)
{
	struct Case {
		unsigned long addr, end, floor, ceiling;
		bool kept[4]; // steps 1 to 4 (2 MiB to 10 MiB)
	} cases[] = {
		{ 2 * MB2, 5 * MB2, 0, 0, { true, false, false, false } },
		{ MB2 + PAGE_SIZE, 5 * MB2, MB2 + PAGE_SIZE, 0, { true, false, false, false } },
		{ MB2, 5 * MB2, MB2, 4 * MB2 + PAGE_SIZE, { false, false, false, true } },
		{ MB2, 5 * MB2, MB2, 5 * MB2, { false, false, false, false } },
		{ MB2, 3 * MB2, 0, 2 * MB2, { false, true, true, true } },
		{ 3 * MB2, 3 * MB2 + PAGE_SIZE, 3 * MB2 + PAGE_SIZE, 0, { true, true, true, true } },
	};
	for (const Case &c : cases) {
		PtMm t;
		for (int i = 1; i <= 4; i++)
			t.set(i * MB2, 1);
		long tables = pagetables();
		struct mmu_gather tlb;
		tlb_gather_mmu(&tlb, &t.mm);
		free_pgd_range(&tlb, c.addr, c.end, c.floor, c.ceiling);
		tlb_finish_mmu(&tlb);
		int kept = 0;
		for (int i = 1; i <= 4; i++) {
			kept += c.kept[i - 1];
			EXPECT_EQ(!pmd_none(t.pmd_of(i * MB2)), c.kept[i - 1])
				<< std::hex << c.addr << " " << c.end << " " << c.floor << " " << c.ceiling << " step " << i;
		}
		EXPECT_EQ(pagetables(), tables - (4 - kept));
		EXPECT_EQ(atomic_long_read(&t.mm.pgtables_bytes), kept * 2048);
	}
}

// unmap_mapping_range hole arithmetic over a file mapped from page 0.
TEST_F(Zap, UnmapMappingRangeHoles)
{
	struct Case {
		long long begin, len;
		unsigned int gone; // bit i: page i unmapped
	} cases[] = {
		{ 2 * 4096, 0, 0xfc },		   // length 0: to the end of the file
		{ 3 * 4096, 1, 0x08 },		   // a byte is its whole page
		{ 4096, 1LL << 46, 0xfe },	   // past index 2^32 - 1: clipped
		{ 0, 0, 0xff },
		{ 5 * 4096 + 100, 4096, 0x20 }, // the length in whole pages from the first
	};
	for (const Case &c : cases) {
		TestFile file;
		PtMm t;
		struct vm_area_struct *vma = t.map(0x1000000, 0x1000000 + 8 * PAGE_SIZE, RW | VM_SHARED, &file, 0);
		populate(t, vma, vma->vm_start, 8);
		unmap_mapping_range(&file.as, c.begin, c.len, 0);
		for (int i = 0; i < 8; i++)
			EXPECT_EQ(t.pte_at(vma->vm_start + i * PAGE_SIZE) == 0, !!(c.gone & (1u << i)))
				<< c.begin << "+" << c.len << " page " << i;
		zap_page_range(vma, vma->vm_start, vma->vm_end - vma->vm_start);
		tracked.clear();
	}
}

// A task's own faults count in the task; the 66th folds them.
TEST_F(Zap, TheCounterCacheFoldsAtThe66thFault)
{
	struct mm_struct mm = {};
	struct mm_struct *saved = current->mm;
	current->mm = &mm;
	current->rss_stat = {};
	for (int i = 1; i <= 65; i++) {
		add_mm_counter_fast(&mm, MM_ANONPAGES, 1);
		check_sync_rss_stat(current);
	}
	EXPECT_EQ(atomic_long_read(&mm.rss_stat[MM_ANONPAGES]), 0);
	EXPECT_EQ(current->rss_stat.count[MM_ANONPAGES], 65);
	EXPECT_EQ(current->rss_stat.events, 65);
	add_mm_counter_fast(&mm, MM_ANONPAGES, 1);
	check_sync_rss_stat(current);
	EXPECT_EQ(atomic_long_read(&mm.rss_stat[MM_ANONPAGES]), 66);
	EXPECT_EQ(current->rss_stat.count[MM_ANONPAGES], 0);
	EXPECT_EQ(current->rss_stat.events, 0);
	// Another mm's counters change at once.
	struct mm_struct other = {};
	add_mm_counter_fast(&other, MM_FILEPAGES, 3);
	EXPECT_EQ(atomic_long_read(&other.rss_stat[MM_FILEPAGES]), 3);
	EXPECT_EQ(get_mm_counter(&other, MM_SWAPENTS), 0);
	atomic_long_set(&other.rss_stat[MM_SWAPENTS], -2);
	EXPECT_EQ(get_mm_counter(&other, MM_SWAPENTS), 0) << "a negative counter reads 0";
	current->mm = saved;
}

// Which frames are normal pages: the VMA's kind decides, then the zero
// page, then the end of the memory map.
TEST_F(Zap, NormalPageRuleFollowsTheVma)
{
	PtMm t;
	struct vm_area_struct *vma = t.map(0x3000000, 0x3004000, RW | VM_SHARED);
	struct page *page = alloc_page(GFP_KERNEL);
	ASSERT_NE(page, nullptr);
	unsigned long pfn = page_to_pfn(page);
	pte_t pte = (pte_t)(pfn << PAGE_SHIFT) | L_PTE_PRESENT | L_PTE_YOUNG;

	EXPECT_EQ(vm_normal_page(vma, 0x3000000, pte), page);
	unsigned long saved_zero = zero_pfn;
	zero_pfn = pfn;
	EXPECT_EQ(vm_normal_page(vma, 0x3000000, pte), nullptr);
	vma->vm_flags |= VM_MIXEDMAP;
	EXPECT_EQ(vm_normal_page(vma, 0x3000000, pte), page) << "a mixed map counts the zero page";
	zero_pfn = saved_zero;

	// A private raw-frame map: the remapped frame is raw, a copy is a page.
	vma->vm_flags = RW | VM_PFNMAP | VM_IO;
	vma->vm_pgoff = pfn - 1;
	EXPECT_EQ(vm_normal_page(vma, 0x3001000, pte), nullptr);
	EXPECT_EQ(vm_normal_page(vma, 0x3000000, pte), page);
	vma->vm_flags |= VM_SHARED;
	EXPECT_EQ(vm_normal_page(vma, 0x3000000, pte), nullptr);

	// Beyond the memory map: reported, and treated as a raw frame.
	vma->vm_flags = RW | VM_SHARED;
	host_log_take();
	jiffies_64 += 60 * HZ + 1;
	pte_t beyond = (pte_t)((highest_memmap_pfn + 1) << PAGE_SHIFT) | L_PTE_PRESENT;
	EXPECT_EQ(vm_normal_page(vma, 0x3000000, beyond), nullptr);
	EXPECT_NE(host_log_take().find("BUG: Bad page map in process"), std::string::npos);
	__free_pages(page, 0);
}

size_t count(const std::string &s, const char *what)
{
	size_t n = 0;
	for (size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + 1))
		n++;
	return n;
}

// Sixty reports a minute; the first after it tells how many were dropped.
TEST_F(Zap, BadPteReportsAreLimitedToSixtyAMinute)
{
	PtMm t;
	struct vm_area_struct *vma = t.map(0x2000000, 0x2001000, RW);
	// Past any suppression left by earlier reports: nothing is counted.
	jiffies_64 += 60 * HZ + 1;
	print_bad_pte(vma, 0x2000000, 0x1234, nullptr);
	host_log_take();
	// Report until one is dropped: a burst that ran out of its minute starts
	// a new one, so this takes at most two bursts.
	int calls = 0;
	do {
		print_bad_pte(vma, 0x2000000, 0x1234, nullptr);
	} while (!host_log_take().empty() && ++calls < 130);
	ASSERT_LT(calls, 130);
	print_bad_pte(vma, 0x2000000, 0x1234, nullptr);
	EXPECT_EQ(host_log_take(), "");
	unsigned long suppressed = 2;

	jiffies_64 += 60 * HZ + 1;
	print_bad_pte(vma, 0x2000000, 0xabcd0003, nullptr);
	std::string log = host_log_take();
	std::string want = "BUG: Bad page map: " + std::to_string(suppressed) + " messages suppressed";
	EXPECT_NE(log.find(want), std::string::npos) << log;
	EXPECT_NE(log.find("pte:abcd0003 pmd:00000000"), std::string::npos) << log;
	EXPECT_NE(log.find("vm_flags:00000033"), std::string::npos) << log;
	for (int i = 0; i < 60; i++)
		print_bad_pte(vma, 0x2000000, 0x1234, nullptr);
	EXPECT_EQ(count(host_log_take(), "BUG: Bad page map in process"), 59u);
	jiffies_64 += 60 * HZ + 1;
}

} // namespace
