// The heap break, stack guard gaps and protection changes over the fake
// two-level table: decisions by table, entry rewrites bit by bit.
#include "mm_fixture.h"
#include <telvo/tlb.h>

namespace {

constexpr unsigned long HEAP = 0x00100000;
constexpr unsigned long A = MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED;

struct BrkMm : CurrentMm {
	BrkMm()
	{
		gfp_allowed_mask = __GFP_BITS_MASK;
		mm.start_brk = mm.brk = HEAP;
	}
	~BrkMm() { gfp_allowed_mask = GFP_BOOT_MASK; }
	unsigned long map(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags = A)
	{
		unsigned long populate;
		return do_mmap(nullptr, addr, len, prot, flags, 0, &populate, nullptr);
	}
};

TEST(Brk, Decisions)
{
	// One step each from the state the previous rows left.
	const unsigned long gap = stack_guard_gap;
	const unsigned long stack = HEAP + 16 * PAGE_SIZE + gap;
	static const struct {
		const char *what;
		unsigned long data_limit;
		long request_pages, request_bytes;
		long expect_pages, expect_bytes; // the break afterwards
	} rows[] = {
		{ "query", RLIM_INFINITY, 0, 0, 0, 0 },
		{ "below the start", RLIM_INFINITY, -1, 0, 0, 0 },
		{ "grow", RLIM_INFINITY, 2, 8, 2, 8 },
		{ "same page", RLIM_INFINITY, 2, 100, 2, 100 },
		{ "data limit", 4 * PAGE_SIZE, 5, 0, 2, 100 },
		{ "at the data limit", 4 * PAGE_SIZE, 4, 0, 4, 0 },
		{ "a page short of the guard gap", RLIM_INFINITY, 15, 0, 15, 0 },
		{ "into the guard gap", RLIM_INFINITY, 16, 0, 15, 0 },
		{ "shrink", RLIM_INFINITY, 1, 0, 1, 0 },
	};
	BrkMm t;
	ASSERT_EQ(t.map(stack, PAGE_SIZE, PROT_READ | PROT_WRITE, A | MAP_GROWSDOWN), stack);
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		t.sig.rlim[RLIMIT_DATA].rlim_cur = r.data_limit;
		unsigned long want = r.request_pages || r.request_bytes
					     ? HEAP + r.request_pages * (long)PAGE_SIZE + r.request_bytes
					     : 0;
		unsigned long expect = HEAP + r.expect_pages * (long)PAGE_SIZE + r.expect_bytes;
		EXPECT_EQ(sys_brk(want), (long)expect);
		EXPECT_EQ(t.mm.brk, expect);
		struct vm_area_struct *heap = find_vma(&t.mm, HEAP);
		if (PAGE_ALIGN(expect) > HEAP) {
			ASSERT_NE(heap, nullptr);
			EXPECT_EQ(heap->vm_start, HEAP);
			EXPECT_EQ(heap->vm_end, PAGE_ALIGN(expect));
		}
	}
	// With no heap mapping left there is nothing to shrink.
	EXPECT_EQ(do_munmap(&t.mm, HEAP, PAGE_SIZE, nullptr), 0);
	EXPECT_EQ(sys_brk(HEAP), (long)(HEAP + PAGE_SIZE));
}

TEST(Brk, StackGuardGapText)
{
	const unsigned long saved = stack_guard_gap;
	static const struct {
		const char *text;
		unsigned long gap;
	} rows[] = { { "1", PAGE_SIZE }, { "1x", PAGE_SIZE }, { "", 0 }, { "512", 512 * PAGE_SIZE }, { "3k", 512 * PAGE_SIZE } };
	for (const auto &r : rows) {
		char buf[8];
		strcpy(buf, r.text);
		EXPECT_EQ(cmdline_parse_stack_guard_gap(buf), 1) << r.text;
		EXPECT_EQ(stack_guard_gap, r.gap) << r.text;
	}
	stack_guard_gap = saved;
}

TEST(Brk, GuardGapCountsAccessibleNeighboursOnly)
{
	BrkMm t;
	const unsigned long top = 0x40000000, below = top - 8 * PAGE_SIZE - stack_guard_gap;
	ASSERT_EQ(t.map(top - PAGE_SIZE, PAGE_SIZE, PROT_READ | PROT_WRITE, A | MAP_GROWSDOWN), top - PAGE_SIZE);
	struct vm_area_struct *stack = find_vma(&t.mm, top - PAGE_SIZE);
	for (unsigned long prot : { PROT_READ, PROT_NONE }) {
		SCOPED_TRACE(prot);
		ASSERT_EQ(t.map(below - PAGE_SIZE, PAGE_SIZE, prot), below - PAGE_SIZE);
		// Growth to exactly a gap above the neighbour is allowed; a page more is not, unless PROT_NONE.
		EXPECT_EQ(expand_downwards(stack, below + stack_guard_gap), 0);
		EXPECT_EQ(expand_downwards(stack, below + stack_guard_gap - PAGE_SIZE), prot ? -ENOMEM : 0);
		EXPECT_EQ(do_munmap(&t.mm, below - PAGE_SIZE, PAGE_SIZE, nullptr), 0);
	}
	// Never over the mapping below.
	ASSERT_EQ(t.map(below - PAGE_SIZE, PAGE_SIZE, PROT_NONE), below - PAGE_SIZE);
	EXPECT_EQ(expand_downwards(stack, below - PAGE_SIZE), -ENOMEM);
	EXPECT_EQ(expand_downwards(stack, below), 0);
	EXPECT_EQ(stack->vm_start, below);
}

TEST(Mprotect, ArgumentChecks)
{
	BrkMm t;
	ASSERT_EQ(t.map(0x30000000, 2 * PAGE_SIZE, PROT_READ | PROT_WRITE), 0x30000000ul);
	static const struct {
		unsigned long start, len, prot;
		int err;
	} rows[] = {
		{ 0x70000000, 0, PROT_READ, 0 },
		{ 0x30000001, PAGE_SIZE, PROT_READ, -EINVAL },
		{ 0x30000000, PAGE_SIZE, 0x10, -EINVAL },
		{ 0x30000000, PAGE_SIZE, 0x100, -EINVAL },
		{ 0x30000000, PAGE_SIZE, PROT_READ | 0x02000000, -EINVAL },
		{ 0x30000000, PAGE_SIZE, PROT_READ | 0x01000000, -EINVAL },
		{ 0x30000000, PAGE_SIZE, 0x03000000, -EINVAL },
		{ 0x30000000, 0xfffff000, PROT_READ, -ENOMEM },
		{ 0x2ffff000, 2 * PAGE_SIZE, PROT_READ, -ENOMEM },
		{ 0x30000000, 3 * PAGE_SIZE, PROT_READ, -ENOMEM },
		{ 0x30000000, 2 * PAGE_SIZE, PROT_READ | PROT_EXEC | 0x8, 0 },
	};
	for (const auto &r : rows)
		EXPECT_EQ(do_mprotect_pkey(r.start, r.len, r.prot, -1), r.err)
			<< std::hex << r.start << " " << r.len << " " << r.prot;
	// The hole row changed what came before it.
	EXPECT_EQ(find_vma(&t.mm, 0x30000000)->vm_flags & VM_ACCESS_FLAGS, VM_READ | VM_EXEC);
}

struct ProtCase {
	const char *what;
	bool shared, anon, exclusive;
	pte_t old_bits;
	unsigned long cp_flags;
	bool writable;
};

TEST(Mprotect, ChangeProtectionRewrites)
{
	static const ProtCase rows[] = {
		{ "dirty exclusive anonymous", false, true, true, L_PTE_DIRTY | L_PTE_RDONLY, CP_TRY_WRITABLE, true },
		{ "clean exclusive anonymous", false, true, true, L_PTE_RDONLY, CP_TRY_WRITABLE, false },
		{ "dirty shared anonymous", false, true, false, L_PTE_DIRTY | L_PTE_RDONLY, CP_TRY_WRITABLE, false },
		{ "without the flag", false, true, true, L_PTE_DIRTY | L_PTE_RDONLY, 0, false },
		{ "dirty private file page", false, false, false, L_PTE_DIRTY, CP_TRY_WRITABLE, false },
		{ "dirty shared mapping", true, false, false, L_PTE_DIRTY | L_PTE_RDONLY, CP_TRY_WRITABLE, true },
		{ "clean shared mapping", true, false, false, 0, CP_TRY_WRITABLE, false },
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		BrkMm t;
		const unsigned long addr = 0x30000000;
		unsigned long flags = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | (r.shared ? VM_SHARED | VM_MAYSHARE : 0);
		struct vm_area_struct *vma = t.TestMm::map(addr, addr + 2 * PAGE_SIZE, flags);
		struct page *page = alloc_page(GFP_KERNEL);
		ASSERT_NE(page, nullptr);
		if (r.anon)
			page->mapping = (struct address_space *)PAGE_MAPPING_ANON;
		if (r.exclusive)
			SetPageAnonExclusive(page);
		const pte_t keep = L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_MT_WRITEALLOC | L_PTE_SHARED;
		t.set(addr, page_to_pfn(page), keep | r.old_bits | L_PTE_XN | L_PTE_USER);

		// Read-only protection without execute-never or user bits of its own.
		pgprot_t newprot = (pgprot_t)(L_PTE_RDONLY | L_PTE_VALID | L_PTE_USER);
		struct mmu_gather tlb;
		tlb_gather_mmu(&tlb, &t.mm);
		EXPECT_EQ(change_protection(&tlb, vma, addr, addr + 2 * PAGE_SIZE, newprot, r.cp_flags), 1ul);
		tlb_finish_mmu(&tlb);

		pte_t now = t.pte_at(addr);
		EXPECT_EQ(pte_pfn(now), page_to_pfn(page));
		EXPECT_EQ(now & keep, keep);
		EXPECT_EQ(now & L_PTE_DIRTY, r.old_bits & L_PTE_DIRTY);
		EXPECT_FALSE(now & L_PTE_XN);
		EXPECT_EQ(!(now & L_PTE_RDONLY), r.writable);
		EXPECT_EQ(t.pte_at(addr + PAGE_SIZE), 0u);

		t.set(addr, 0, 0);
		ClearPageAnonExclusive(page);
		page->mapping = nullptr;
		__free_page(page);
	}
}

TEST(Mprotect, SplitThenMergeBack)
{
	BrkMm t;
	ASSERT_EQ(t.map(0x30000000, 3 * PAGE_SIZE, PROT_READ | PROT_WRITE), 0x30000000ul);
	int count = t.mm.map_count;
	EXPECT_EQ(do_mprotect_pkey(0x30000000 + PAGE_SIZE, PAGE_SIZE, PROT_READ, -1), 0);
	EXPECT_EQ(t.mm.map_count, count + 2);
	EXPECT_EQ(do_mprotect_pkey(0x30000000 + PAGE_SIZE, PAGE_SIZE, PROT_READ | PROT_WRITE, -1), 0);
	EXPECT_EQ(t.mm.map_count, count);
	// A read-only mapping turned writable is charged once and keeps the charge.
	ASSERT_EQ(t.map(0x40000000, 2 * PAGE_SIZE, PROT_READ), 0x40000000ul);
	s64 before = percpu_counter_sum(&vm_committed_as);
	EXPECT_EQ(do_mprotect_pkey(0x40000000, 2 * PAGE_SIZE, PROT_READ | PROT_WRITE, -1), 0);
	EXPECT_EQ(percpu_counter_sum(&vm_committed_as), before + 2);
	EXPECT_EQ(do_mprotect_pkey(0x40000000, 2 * PAGE_SIZE, PROT_READ, -1), 0);
	EXPECT_EQ(do_mprotect_pkey(0x40000000, 2 * PAGE_SIZE, PROT_READ | PROT_WRITE, -1), 0);
	EXPECT_EQ(percpu_counter_sum(&vm_committed_as), before + 2);
	EXPECT_TRUE(find_vma(&t.mm, 0x40000000)->vm_flags & VM_ACCOUNT);
}

} // namespace
