// Reverse-map counts and walks over the fake two-level table: the map
// counts and their node counters, the walks over a file's and an
// anon_vma's mappings, the reference test and write-protection.
#include "mm_fixture.h"
#include <telvo/pagemap.h>

namespace {

constexpr unsigned long RW = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE;
constexpr pte_t YOUNG = L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_USER;

long node_state(enum node_stat_item item)
{
	for (int cpu = 0; cpu < NR_CPUS; cpu++)
		cpu_vm_stats_fold(cpu);
	return atomic_long_read(&vm_node_stat[item]);
}

// One page of a file, freed at the end.
struct FilePage {
	struct page *page;
	explicit FilePage(TestFile &file, unsigned long index)
	{
		page = alloc_page(GFP_KERNEL);
		EXPECT_NE(page, nullptr);
		page->mapping = &file.as;
		page->index = index;
	}
	struct folio *folio() { return page_folio(page); }
	~FilePage()
	{
		page->mapping = nullptr;
		__free_pages(page, 0);
	}
};

struct Rmap : ::testing::Test {
	void TearDown() override { host_log_take(); }
	// Maps the page at addr with bits and counts the mapping.
	void map_page(PtMm &t, struct vm_area_struct *vma, unsigned long addr, struct page *page, pte_t bits)
	{
		t.set(addr, page_to_pfn(page), bits);
		page_add_file_rmap(page, vma, false);
	}
	void unmap_page(PtMm &t, struct vm_area_struct *vma, unsigned long addr, struct page *page)
	{
		t.set(addr, 0, 0);
		page_remove_rmap(page, vma, false);
	}
};

std::vector<struct vm_area_struct *> visited;
bool record_vma(struct folio *folio, struct vm_area_struct *vma, unsigned long addr, void *arg)
{
	visited.push_back(vma);
	// The address of the folio in that VMA.
	EXPECT_EQ(addr, vma->vm_start + ((folio->index - vma->vm_pgoff) << PAGE_SHIFT));
	return true;
}

// A file page mapped twice is found in exactly those two mappings.
TEST_F(Rmap, FileWalkVisitsTheMappingsOfTheIndex)
{
	TestFile file, other;
	PtMm t;
	struct vm_area_struct *a = t.map(0x100000, 0x104000, RW | VM_SHARED, &file, 0);
	struct vm_area_struct *b = t.map(0x200000, 0x202000, RW | VM_SHARED, &file, 2);
	t.map(0x300000, 0x302000, RW | VM_SHARED, &file, 5); // not the index
	t.map(0x400000, 0x404000, RW | VM_SHARED, &other, 0);
	FilePage fp(file, 3);

	visited.clear();
	struct rmap_walk_control rwc = {};
	rwc.rmap_one = record_vma;
	rmap_walk(fp.folio(), &rwc);
	std::set<struct vm_area_struct *> got(visited.begin(), visited.end());
	EXPECT_EQ(visited.size(), 2u);
	EXPECT_EQ(got, (std::set<struct vm_area_struct *>{ a, b }));

	// try_lock gives up on a held i_mmap_rwsem and says so.
	visited.clear();
	rwc.try_lock = true;
	down_write(&file.as.i_mmap_rwsem);
	{
		HostTask task([&] { rmap_walk(fp.folio(), &rwc); });
	}
	up_write(&file.as.i_mmap_rwsem);
	EXPECT_TRUE(rwc.contended);
	EXPECT_TRUE(visited.empty());
}

// The first mapping of a file page counts it mapped, the last uncounts it.
TEST_F(Rmap, FileMapCountsChangeTheCounterAtTheEnds)
{
	TestFile file;
	PtMm t;
	struct vm_area_struct *a = t.map(0x100000, 0x104000, RW | VM_SHARED, &file, 0);
	FilePage fp(file, 1);
	long mapped = node_state(NR_FILE_MAPPED);

	map_page(t, a, 0x101000, fp.page, YOUNG);
	EXPECT_EQ(node_state(NR_FILE_MAPPED), mapped + 1);
	map_page(t, a, 0x103000, fp.page, YOUNG);
	EXPECT_EQ(atomic_read(&fp.page->_mapcount), 1);
	EXPECT_EQ(node_state(NR_FILE_MAPPED), mapped + 1);
	unmap_page(t, a, 0x103000, fp.page);
	EXPECT_EQ(node_state(NR_FILE_MAPPED), mapped + 1);
	unmap_page(t, a, 0x101000, fp.page);
	EXPECT_EQ(node_state(NR_FILE_MAPPED), mapped);
	EXPECT_EQ(atomic_read(&fp.page->_mapcount), -1);
}

// Young entries count once per VMA, except in sequential-read VMAs; all
// are made old.
TEST_F(Rmap, ReferencedCountsYoungMappings)
{
	TestFile file;
	PtMm t;
	struct vm_area_struct *a = t.map(0x100000, 0x104000, RW | VM_SHARED, &file, 0);
	struct vm_area_struct *b = t.map(0x200000, 0x204000, RW | VM_SHARED | VM_SEQREAD, &file, 0);
	struct vm_area_struct *c = t.map(0x300000, 0x304000, RW | VM_SHARED, &file, 0);
	FilePage fp(file, 1);
	map_page(t, a, 0x101000, fp.page, YOUNG);
	map_page(t, b, 0x201000, fp.page, YOUNG);
	map_page(t, c, 0x301000, fp.page, YOUNG & ~L_PTE_YOUNG);

	unsigned long flags = 1;
	EXPECT_EQ(folio_referenced(fp.folio(), 0, nullptr, &flags), 1);
	EXPECT_EQ(flags, RW | VM_SHARED);
	EXPECT_FALSE(pte_young(t.pte_at(0x101000)));
	EXPECT_FALSE(pte_young(t.pte_at(0x201000)));
	EXPECT_FALSE(folio_test_locked(fp.folio())) << "the test's own lock is dropped";
	EXPECT_EQ(folio_referenced(fp.folio(), 0, nullptr, &flags), 0);

	// Locked by someone else: a reference, without a walk.
	t.set(0x101000, page_to_pfn(fp.page), YOUNG);
	__folio_set_locked(fp.folio());
	EXPECT_EQ(folio_referenced(fp.folio(), 0, nullptr, &flags), 1);
	EXPECT_EQ(flags, 0u);
	EXPECT_TRUE(pte_young(t.pte_at(0x101000)));
	// The caller's own lock is no obstacle.
	EXPECT_EQ(folio_referenced(fp.folio(), 1, nullptr, &flags), 1);
	EXPECT_FALSE(pte_young(t.pte_at(0x101000)));
	__folio_clear_locked(fp.folio());

	// An i_mmap_rwsem held elsewhere: -1.
	t.set(0x101000, page_to_pfn(fp.page), YOUNG);
	down_write(&file.as.i_mmap_rwsem);
	{
		HostTask task([&] { EXPECT_EQ(folio_referenced(fp.folio(), 0, nullptr, &flags), -1); });
	}
	up_write(&file.as.i_mmap_rwsem);

	for (auto [v, addr] : { std::pair{ a, 0x101000UL }, { b, 0x201000UL }, { c, 0x301000UL } })
		unmap_page(t, v, addr, fp.page);
}

// A locked VMA stops the walk and reports itself.
TEST_F(Rmap, ReferencedStopsAtALockedVma)
{
	TestFile file;
	PtMm t;
	struct vm_area_struct *a = t.map(0x100000, 0x104000, RW | VM_SHARED | VM_LOCKED, &file, 0);
	FilePage fp(file, 0);
	map_page(t, a, 0x100000, fp.page, YOUNG);
	unsigned long flags = 0;
	EXPECT_EQ(folio_referenced(fp.folio(), 0, nullptr, &flags), 0);
	EXPECT_EQ(flags, VM_LOCKED);
	EXPECT_TRUE(pte_young(t.pte_at(0x100000)));
	unmap_page(t, a, 0x100000, fp.page);
}

// Only shared mappings are cleaned, and only dirty or writable entries.
TEST_F(Rmap, MkcleanWriteProtectsSharedMappings)
{
	TestFile file;
	PtMm t;
	struct vm_area_struct *shared = t.map(0x100000, 0x104000, RW | VM_SHARED, &file, 0);
	struct vm_area_struct *priv = t.map(0x200000, 0x204000, RW, &file, 0);
	struct vm_area_struct *clean = t.map(0x300000, 0x304000, RW | VM_SHARED, &file, 0);
	FilePage fp(file, 2);
	map_page(t, shared, 0x102000, fp.page, YOUNG | L_PTE_DIRTY);
	map_page(t, priv, 0x202000, fp.page, YOUNG | L_PTE_DIRTY);
	map_page(t, clean, 0x302000, fp.page, YOUNG | L_PTE_RDONLY);

	__folio_set_locked(fp.folio());
	EXPECT_EQ(folio_mkclean(fp.folio()), 1);
	pte_t pte = t.pte_at(0x102000);
	EXPECT_TRUE(pte & L_PTE_RDONLY);
	EXPECT_FALSE(pte & L_PTE_DIRTY);
	EXPECT_EQ(pte_pfn(pte), page_to_pfn(fp.page));
	EXPECT_TRUE(t.pte_at(0x202000) & L_PTE_DIRTY);
	EXPECT_EQ(folio_mkclean(fp.folio()), 0);
	__folio_clear_locked(fp.folio());

	// The same for a bare frame range of one VMA.
	t.set(0x102000, page_to_pfn(fp.page), YOUNG);
	EXPECT_EQ(pfn_mkclean_range(page_to_pfn(fp.page), 1, 2, shared), 1);
	EXPECT_EQ(pfn_mkclean_range(page_to_pfn(fp.page), 1, 2, priv), 0);

	for (auto [v, addr] : { std::pair{ shared, 0x102000UL }, { priv, 0x202000UL }, { clean, 0x302000UL } })
		unmap_page(t, v, addr, fp.page);
}

// An exclusive page belongs to its VMA's own anon_vma; a shared one to the
// root; the second mapping changes only the count.
TEST_F(Rmap, AnonPagesPointAtTheirAnonVma)
{
	PtMm parent, child;
	struct vm_area_struct *pv = parent.map(0x10000, 0x14000, RW);
	ASSERT_EQ(anon_vma_prepare(pv), 0);
	struct vm_area_struct *cv = vm_area_dup(pv);
	cv->vm_mm = &child.mm;
	ASSERT_EQ(anon_vma_fork(cv, pv), 0);
	ASSERT_EQ(vma_link(&child.mm, cv), 0);
	ASSERT_NE(cv->anon_vma, pv->anon_vma);
	long anon = node_state(NR_ANON_MAPPED);

	struct page *excl = alloc_page(GFP_KERNEL), *shared = alloc_page(GFP_KERNEL);
	ASSERT_NE(excl, nullptr);
	ASSERT_NE(shared, nullptr);
	page_add_anon_rmap(excl, cv, 0x11000, RMAP_EXCLUSIVE);
	EXPECT_EQ((unsigned long)excl->mapping, (unsigned long)cv->anon_vma + 1);
	EXPECT_EQ(excl->index, 0x11UL);
	EXPECT_TRUE(PageMappedToDisk(excl));
	page_add_anon_rmap(shared, cv, 0x12000, RMAP_NONE);
	EXPECT_EQ((unsigned long)shared->mapping, (unsigned long)cv->anon_vma->root + 1);
	EXPECT_FALSE(PageMappedToDisk(shared));
	EXPECT_EQ(node_state(NR_ANON_MAPPED), anon + 2);
	page_add_anon_rmap(shared, pv, 0x12000, RMAP_EXCLUSIVE);
	EXPECT_EQ((unsigned long)shared->mapping, (unsigned long)cv->anon_vma->root + 1);
	EXPECT_FALSE(PageMappedToDisk(shared));
	EXPECT_EQ(atomic_read(&shared->_mapcount), 1);
	EXPECT_EQ(node_state(NR_ANON_MAPPED), anon + 2);

	// The shared page is found from both processes, the exclusive one only
	// from the child.
	EXPECT_EQ(page_address_in_vma(shared, pv), 0x12000UL);
	EXPECT_EQ(page_address_in_vma(excl, cv), 0x11000UL);
	visited.clear();
	struct rmap_walk_control rwc = {};
	rwc.rmap_one = record_vma;
	rmap_walk(page_folio(shared), &rwc);
	EXPECT_EQ(std::set<struct vm_area_struct *>(visited.begin(), visited.end()),
		  (std::set<struct vm_area_struct *>{ pv, cv }));
	visited.clear();
	rmap_walk(page_folio(excl), &rwc);
	EXPECT_EQ(visited, std::vector<struct vm_area_struct *>{ cv });

	// A VMA of another tree cannot map it.
	PtMm stranger;
	struct vm_area_struct *sv = stranger.map(0x10000, 0x14000, RW);
	ASSERT_EQ(anon_vma_prepare(sv), 0);
	EXPECT_EQ(page_address_in_vma(excl, sv), (unsigned long)-EFAULT);

	page_remove_rmap(shared, pv, false);
	page_remove_rmap(shared, cv, false);
	page_remove_rmap(excl, cv, false);
	EXPECT_EQ(node_state(NR_ANON_MAPPED), anon);
	// A fresh page gets its first mapping, exclusive and swap-backed.
	struct page *fresh = alloc_page(GFP_KERNEL);
	ASSERT_NE(fresh, nullptr);
	page_add_new_anon_rmap(fresh, pv, 0x13000);
	EXPECT_TRUE(PageSwapBacked(fresh));
	EXPECT_TRUE(PageMappedToDisk(fresh));
	EXPECT_EQ(atomic_read(&fresh->_mapcount), 0);
	EXPECT_EQ((unsigned long)fresh->mapping, (unsigned long)pv->anon_vma + 1);
	page_remove_rmap(fresh, pv, false);
	for (struct page *p : { excl, shared, fresh }) {
		p->mapping = nullptr;
		p->flags &= ~((1UL << PG_mappedtodisk) | (1UL << PG_swapbacked));
		__free_pages(p, 0);
	}
}

} // namespace
