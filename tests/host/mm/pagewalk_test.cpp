// Page-table pages, the range operators and the walkers over a fake
// two-level table whose PTE tables come from the page allocator.
#include "mm_fixture.h"
#include "pgtable_host.h"

extern "C" void fput(struct file *file);

namespace {

constexpr unsigned long RW = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE;
constexpr unsigned long MB2 = PMD_SIZE;

TEST(PteAlloc, InstallsOneTable)
{
	PtMm t;
	long before = pagetables();
	pmd_t *pmd = t.pmd_of(0x200000);

	ASSERT_EQ(__pte_alloc(&t.mm, pmd), 0);
	EXPECT_EQ(atomic_long_read(&t.mm.pgtables_bytes), 2048);
	EXPECT_EQ(pagetables(), before + 1);
	struct page *page = pmd_page(pmd);
	EXPECT_TRUE(PageTable(page));
	EXPECT_NE(page->ptl, nullptr);
	// Both descriptors point at the hardware halves of the page.
	EXPECT_EQ(pmd[0], (pmdval_t)(page_to_phys(page) + 2048) | user_pmd_table);
	EXPECT_EQ(pmd[1], pmd[0] + 1024);

	// A second install into a populated pmd frees its own table.
	ASSERT_EQ(__pte_alloc(&t.mm, pmd), 0);
	EXPECT_EQ(pmd_page(pmd), page);
	EXPECT_EQ(atomic_long_read(&t.mm.pgtables_bytes), 2048);
	EXPECT_EQ(pagetables(), before + 1);
}

TEST(PteAlloc, RacingFaultsInstallOneTable)
{
	for (int i = 0; i < 20; i++) {
		PtMm t;
		long before = pagetables();
		pmd_t *pmd = t.pmd_of(0x400000);
		std::atomic<int> go{ 0 };
		{
			auto fault = [&] {
				go++;
				while (go < 2) {
				}
				EXPECT_EQ(__pte_alloc(&t.mm, pmd), 0);
			};
			HostTask a(fault), b(fault);
		}
		EXPECT_EQ(atomic_long_read(&t.mm.pgtables_bytes), 2048);
		EXPECT_EQ(pagetables(), before + 1);
	}
}

TEST(PteAlloc, KernelTable)
{
	pmd_t pmd[2] = {};
	ASSERT_EQ(__pte_alloc_kernel(pmd), 0);
	EXPECT_EQ(pmd[0] & 0x3ff, (pmdval_t)_PAGE_KERNEL_TABLE);
	struct page *page = pmd_page(pmd);
	EXPECT_FALSE(PageTable(page));
	__free_pages(page, 0);
}

// Applying over the range: fn sees every page when creating, only the
// populated ones otherwise.
TEST(ApplyRange, CreateAndExisting)
{
	PtMm t;
	std::vector<unsigned long> seen;
	auto record = [](pte_t *pte, unsigned long addr, void *data) {
		((std::vector<unsigned long> *)data)->push_back(addr);
		return 0;
	};

	// An empty pmd: nothing to visit.
	EXPECT_EQ(apply_to_existing_page_range(&t.mm, 0x100000, 4 * PAGE_SIZE, record, &seen), 0);
	EXPECT_TRUE(seen.empty());
	EXPECT_TRUE(pmd_none(t.pmd_of(0x100000)));

	t.set(0x101000, 0x50000);
	t.set(0x103000, 0x50001);
	EXPECT_EQ(apply_to_existing_page_range(&t.mm, 0x100000, 4 * PAGE_SIZE, record, &seen), 0);
	EXPECT_EQ(seen, (std::vector<unsigned long>{ 0x101000, 0x103000 }));

	// Across a 2 MiB boundary, creating the second table.
	seen.clear();
	EXPECT_EQ(apply_to_page_range(&t.mm, MB2 - 2 * PAGE_SIZE, 4 * PAGE_SIZE, record, &seen), 0);
	EXPECT_EQ(seen, (std::vector<unsigned long>{ MB2 - 2 * PAGE_SIZE, MB2 - PAGE_SIZE, MB2, MB2 + PAGE_SIZE }));
	EXPECT_FALSE(pmd_none(t.pmd_of(MB2)));

	// The first non-zero result stops.
	auto stop = [](pte_t *pte, unsigned long addr, void *data) { return addr == 0x103000 ? -5 : 0; };
	EXPECT_EQ(apply_to_existing_page_range(&t.mm, 0x100000, 8 * PAGE_SIZE, stop, nullptr), -5);

	host_log_take();
	EXPECT_EQ(apply_to_page_range(&t.mm, 0x100000, 0, record, &seen), -EINVAL);
	EXPECT_NE(host_log_take(), "");

	// A section entry is refused.
	t.pmd_of(0x800000)[0] = 0x80000000 | PMD_TYPE_SECT;
	EXPECT_EQ(apply_to_page_range(&t.mm, 0x800000, PAGE_SIZE, record, &seen), -EINVAL);
	t.pmd_of(0x800000)[0] = 0;
}

TEST(FollowPfn, OnlyPfnMaps)
{
	PtMm t;
	struct vm_area_struct *anon = t.map(0x100000, 0x102000, RW);
	struct vm_area_struct *io = t.map(0x200000, 0x202000, RW | VM_IO | VM_PFNMAP);
	unsigned long pfn = 0;

	t.set(0x100000, 0x1234);
	t.set(0x200000, 0x4321);
	EXPECT_EQ(follow_pfn(anon, 0x100000, &pfn), -EINVAL);
	EXPECT_EQ(follow_pfn(io, 0x200000, &pfn), 0);
	EXPECT_EQ(pfn, 0x4321UL);
	EXPECT_EQ(follow_pfn(io, 0x201000, &pfn), -EINVAL);
}

TEST(PteOps, AccessFlagsYoungAndClear)
{
	PtMm t;
	struct vm_area_struct *v = t.map(0x100000, 0x102000, RW);
	spinlock_t *ptl;

	t.set(0x100000, 0x77);
	pte_t *pte = get_locked_pte(&t.mm, 0x100000, &ptl);
	unsigned long flushes = host_tlb_flushes;
	pte_t cur = *pte;

	EXPECT_EQ(ptep_set_access_flags(v, 0x100000, pte, cur, 1), 0);
	EXPECT_EQ(host_tlb_flushes, flushes);
	EXPECT_EQ(ptep_set_access_flags(v, 0x100000, pte, cur | L_PTE_DIRTY, 1), 1);
	EXPECT_EQ(host_tlb_flushes, flushes + 1);
	EXPECT_EQ(ptep_clear_flush_young(v, 0x100000, pte), 1);
	EXPECT_FALSE(pte_young(*pte));
	EXPECT_EQ(ptep_clear_flush_young(v, 0x100000, pte), 0);
	EXPECT_EQ(ptep_clear_flush(v, 0x100000, pte), (cur | L_PTE_DIRTY) & ~L_PTE_YOUNG);
	EXPECT_TRUE(pte_none(*pte));
	pte_unmap_unlock(pte, ptl);

	pmd_t bad[2] = { 0x80000000 | PMD_TYPE_SECT, 0x80100000 | PMD_TYPE_SECT };
	host_log_take();
	pmd_clear_bad(bad);
	EXPECT_NE(host_log_take().find(": bad pmd 80000002."), std::string::npos);
	EXPECT_EQ(bad[0], 0U);
	EXPECT_EQ(bad[1], 0U);
}

// A log of the walker's callbacks.
struct Log {
	std::vector<std::string> lines;
	int again = 0;
	int stop_pmd_again = 0;
	bool continue_pmd = false;
	int test_result = 0;
	unsigned long stop_at = 0;
};

std::string hex(unsigned long x)
{
	char b[32];
	snprintf(b, sizeof(b), "%lx", x);
	return b;
}

Log *log_of(struct mm_walk *w) { return (Log *)w->priv; }

int log_pmd(pmd_t *pmd, unsigned long a, unsigned long n, struct mm_walk *w)
{
	Log *l = log_of(w);
	l->lines.push_back("pmd " + hex(a) + "-" + hex(n));
	if (l->again) {
		l->again--;
		w->action = ACTION_AGAIN;
	} else if (l->continue_pmd) {
		w->action = ACTION_CONTINUE;
	}
	return 0;
}
int log_pte(pte_t *pte, unsigned long a, unsigned long n, struct mm_walk *w)
{
	if (!pte_none(*pte))
		log_of(w)->lines.push_back("pte " + hex(a));
	return a == log_of(w)->stop_at ? 7 : 0;
}
int log_hole(unsigned long a, unsigned long n, int depth, struct mm_walk *w)
{
	log_of(w)->lines.push_back("hole " + hex(a) + "-" + hex(n) + " " + std::to_string(depth));
	return 0;
}
int log_test(unsigned long a, unsigned long n, struct mm_walk *w)
{
	log_of(w)->lines.push_back("test " + hex(a) + "-" + hex(n));
	return log_of(w)->test_result;
}
int log_pre(unsigned long a, unsigned long n, struct mm_walk *w)
{
	log_of(w)->lines.push_back("pre " + hex(a) + "-" + hex(n));
	return 0;
}

using Lines = std::vector<std::string>;

TEST(WalkPageRange, GapsVmasAndHoles)
{
	PtMm t;
	t.map(0x100000, 0x104000, RW);
	t.map(0x300000, 0x301000, RW | VM_IO | VM_PFNMAP);
	t.set(0x101000, 0x10);
	t.set(0x300000, 0x20);
	const struct mm_walk_ops ops = { .pmd_entry = log_pmd, .pte_entry = log_pte, .pte_hole = log_hole,
					 .pre_vma = log_pre };
	Log l;

	// From a gap to above the last VMA; the PFN map is skipped as a hole.
	ASSERT_EQ(walk_page_range(&t.mm, 0x80000, 0x400000, &ops, &l), 0);
	EXPECT_EQ(l.lines, (Lines{ "hole 80000-100000 -1", "pre 100000-104000", "pmd 100000-104000", "pte 101000",
				   "hole 104000-300000 -1", "hole 300000-301000 -1", "hole 301000-400000 -1" }));

	// A test_walk decides instead: the PFN map is walked.
	const struct mm_walk_ops tops = { .pmd_entry = log_pmd, .pte_entry = log_pte, .pte_hole = log_hole,
					  .test_walk = log_test };
	Log l2;
	ASSERT_EQ(walk_page_range(&t.mm, 0x300000, 0x301000, &tops, &l2), 0);
	EXPECT_EQ(l2.lines, (Lines{ "test 300000-301000", "pmd 300000-301000", "pte 300000" }));

	// Without pte_hole a PFN map is skipped silently.
	const struct mm_walk_ops nohole = { .pte_entry = log_pte };
	Log l3;
	ASSERT_EQ(walk_page_range(&t.mm, 0x300000, 0x301000, &nohole, &l3), 0);
	EXPECT_TRUE(l3.lines.empty());

	EXPECT_EQ(walk_page_range(&t.mm, 0x1000, 0x1000, &ops, &l), -EINVAL);
	EXPECT_EQ(walk_page_range(nullptr, 0x1000, 0x2000, &ops, &l), -EINVAL);
}

TEST(WalkPageRange, ActionsAndEmptyTables)
{
	PtMm t;
	t.map(0x100000, 0x104000, RW);
	t.map(0x400000, 0x401000, RW);
	t.set(0x100000, 0x10);
	const struct mm_walk_ops ops = { .pmd_entry = log_pmd, .pte_entry = log_pte, .pte_hole = log_hole };

	Log again;
	again.again = 2;
	ASSERT_EQ(walk_page_range(&t.mm, 0x100000, 0x101000, &ops, &again), 0);
	EXPECT_EQ(again.lines, (Lines{ "pmd 100000-101000", "pmd 100000-101000", "pmd 100000-101000", "pte 100000" }));

	Log cont;
	cont.continue_pmd = true;
	ASSERT_EQ(walk_page_range(&t.mm, 0x100000, 0x104000, &ops, &cont), 0);
	EXPECT_EQ(cont.lines, (Lines{ "pmd 100000-104000" }));

	// A VMA over an unpopulated pmd: a hole of depth 0.
	Log empty;
	ASSERT_EQ(walk_page_range(&t.mm, 0x400000, 0x401000, &ops, &empty), 0);
	EXPECT_EQ(empty.lines, (Lines{ "hole 400000-401000 0" }));

	// A callback's error ends the walk with it.
	Log stop;
	stop.stop_at = 0x101000;
	EXPECT_EQ(walk_page_range(&t.mm, 0x100000, 0x104000, &ops, &stop), 7);

	// Only pmd_entry: no PTE table is mapped.
	const struct mm_walk_ops pmd_only = { .pmd_entry = log_pmd };
	Log p;
	ASSERT_EQ(walk_page_vma(find_vma(&t.mm, 0x100000), &pmd_only, &p), 0);
	EXPECT_EQ(p.lines, (Lines{ "pmd 100000-104000" }));
}

TEST(WalkPageRange, NoVma)
{
	PtMm t;
	t.set(0x100000, 0x10);
	const struct mm_walk_ops ops = { .pte_entry = log_pte, .pte_hole = log_hole };
	Log l;
	ASSERT_EQ(walk_page_range_novma(&t.mm, 0x100000, 0x202000, &ops, nullptr, &l), 0);
	EXPECT_EQ(l.lines, (Lines{ "pte 100000", "hole 200000-202000 0" }));
}

TEST(WalkPageMapping, CoveredRanges)
{
	PtMm t;
	TestFile f;
	// File pages 0-3 at 0x100000, pages 2-5 at 0x300000.
	t.map(0x100000, 0x104000, RW, &f, 0);
	t.map(0x300000, 0x304000, RW, &f, 2);
	const struct mm_walk_ops ops = { .pte_hole = log_hole, .pre_vma = log_pre };
	Log l;
	ASSERT_EQ(walk_page_mapping(&f.as, 3, 2, &ops, &l), 0);
	// Nothing asks for the tables: no descent, no holes.
	EXPECT_EQ(l.lines, (Lines{ "pre 103000-104000", "pre 301000-303000" }));

	// A positive test_walk ends the whole walk with 0.
	const struct mm_walk_ops tops = { .test_walk = log_test };
	Log l2;
	l2.test_result = 1;
	ASSERT_EQ(walk_page_mapping(&f.as, 0, 6, &tops, &l2), 0);
	EXPECT_EQ(l2.lines, (Lines{ "test 100000-104000" }));
}

// The mappings of a range of frames, found across a 2 MiB boundary.
TEST(PageVmaMappedWalk, AcrossTables)
{
	PtMm t;
	unsigned long start = MB2 - 2 * PAGE_SIZE;
	struct vm_area_struct *v = t.map(start, start + 4 * PAGE_SIZE, RW, nullptr, 0);
	for (unsigned long i = 0; i < 4; i++)
		t.set(start + i * PAGE_SIZE, 0x500 + i);

	for (unsigned int flags : { 0u, (unsigned int)PVMW_SYNC }) {
		struct page_vma_mapped_walk pvmw = {};
		pvmw.pfn = 0x500;
		pvmw.nr_pages = 4;
		pvmw.pgoff = 0;
		pvmw.vma = v;
		pvmw.address = start;
		pvmw.flags = flags;
		std::vector<unsigned long> hits;
		while (page_vma_mapped_walk(&pvmw)) {
			hits.push_back(pvmw.address);
			EXPECT_NE(pvmw.ptl, nullptr);
			EXPECT_EQ(pte_pfn(*pvmw.pte), 0x500 + (pvmw.address - start) / PAGE_SIZE);
		}
		EXPECT_EQ(hits, (std::vector<unsigned long>{ start, start + PAGE_SIZE, MB2, MB2 + PAGE_SIZE }));
	}

	// One page: exactly one PTE is looked at.
	struct page_vma_mapped_walk one = {};
	one.pfn = 0x501;
	one.nr_pages = 1;
	one.vma = v;
	one.address = start;
	EXPECT_FALSE(page_vma_mapped_walk(&one));

	// Migration entries only with PVMW_MIGRATION.
	spinlock_t *ptl;
	pte_t *pte = get_locked_pte(&t.mm, start, &ptl);
	*pte = (0x500UL << __SWP_OFFSET_SHIFT) | (SWP_MIGRATION_READ << __SWP_TYPE_SHIFT);
	pte_unmap_unlock(pte, ptl);
	struct page_vma_mapped_walk mig = {};
	mig.pfn = 0x500;
	mig.nr_pages = 1;
	mig.vma = v;
	mig.address = start;
	mig.flags = PVMW_MIGRATION;
	ASSERT_TRUE(page_vma_mapped_walk(&mig));
	page_vma_mapped_walk_done(&mig);
	mig.pte = nullptr;
	mig.ptl = nullptr;
	mig.pmd = nullptr;
	mig.flags = 0;
	EXPECT_FALSE(page_vma_mapped_walk(&mig));
}

TEST(PageVmaMappedWalk, PageMappedInVma)
{
	PtMm t;
	struct vm_area_struct *v = t.map(0x100000, 0x104000, RW, nullptr, 0x10);
	struct page *page = alloc_page(GFP_KERNEL);
	ASSERT_NE(page, nullptr);
	page->index = 0x12;
	t.set(0x102000, page_to_pfn(page));
	EXPECT_EQ(page_mapped_in_vma(page, v), 1);
	page->index = 0x13;
	EXPECT_EQ(page_mapped_in_vma(page, v), 0);
	page->index = 0x20;
	EXPECT_EQ(page_mapped_in_vma(page, v), 0);
	page->index = 0;
	__free_pages(page, 0);
}

} // namespace
