// Process first-level tables, their kernel half kept in step with vmalloc,
// and the address-space switch with ASIDs.
#include "ktest.h"
#include <telvo/string.h>
#include <telvo/gfp.h>
#include <telvo/mm.h>
#include <telvo/sched.h>
#include <telvo/preempt.h>
#include <telvo/vmalloc.h>
#include <telvo/pgtable.h>
#include <asm/mmu_context.h>
#include <asm/uaccess.h>
#include <asm/cacheflush.h>
#include "../../arch/arm/mm/mm.h"

namespace {

constexpr unsigned long USER_ADDR = 0x00e00000;
constexpr unsigned long USER_PAIRS = TASK_SIZE >> PGDIR_SHIFT;

// An address space with one private user page at USER_ADDR.
struct test_mm {
	struct mm_struct mm = {};
	struct page *table = nullptr;
	struct page *data = nullptr;

	bool init(u32 pattern)
	{
		mm.pgd = pgd_alloc(&mm);
		table = alloc_page(GFP_KERNEL | __GFP_ZERO);
		data = alloc_page(GFP_KERNEL);
		if (!mm.pgd || !table || !data)
			return false;
		u32 *words = (u32 *)lowmem_page_address(data);
		for (unsigned int i = 0; i < PAGE_SIZE / 4; i++)
			words[i] = pattern;
		v7_flush_kern_dcache_area(words, PAGE_SIZE);
		u32 *ptes = (u32 *)lowmem_page_address(table);
		set_pte_at(&mm, USER_ADDR, &ptes[pte_index(USER_ADDR)],
			   (u32)page_to_phys(data) | protection_map[0xb] | L_PTE_DIRTY);
		v7_flush_kern_dcache_area(ptes, PAGE_SIZE);
		__pmd_populate(mm.pgd[pgd_index(USER_ADDR)], page_to_phys(table), user_pmd_table);
		return true;
	}

	~test_mm()
	{
		if (mm.pgd) {
			pmd_clear(mm.pgd[pgd_index(USER_ADDR)]);
			pgd_free(&mm, mm.pgd);
		}
		if (table)
			__free_page(table);
		if (data)
			__free_page(data);
	}
};

u32 read_user_word(unsigned long uaddr)
{
	u32 v = 0;
	if (get_user_value(&v, (const u32 __user *)uaddr))
		return 0xdeadbeef;
	return v;
}

} // namespace

KTEST(process_tables, new_table_has_empty_user_half_and_the_kernel_half)
{
	struct mm_struct mm = {};
	pgd_t *pgd = pgd_alloc(&mm);
	KASSERT_NE(pgd, (pgd_t *)nullptr);
	KEXPECT_EQ(((unsigned long)pgd) & 0x3fff, 0ul);
	unsigned long bad_user = 0;
	for (unsigned long i = 0; i < USER_PAIRS; i++)
		bad_user += pgd[i][0] || pgd[i][1];
	KEXPECT_EQ(bad_user, 0ul);
	KEXPECT_EQ(memcmp(pgd + USER_PAIRS, init_mm.pgd + USER_PAIRS, (PTRS_PER_PGD - USER_PAIRS) * sizeof(pgd_t)), 0);
	// High vectors: nothing at address 0.
	KEXPECT_EQ(pgd[0][0], 0u);
	pgd_free(&mm, pgd);
	pgd_free(&mm, nullptr);
}

// A vmalloc area made after the table exists reaches it at the next switch.
KTEST(process_tables, vmalloc_pairs_copied_when_the_sequence_moved)
{
	test_mm t;
	KASSERT_EQ(t.init(0x11111111), true);
	t.mm.context.vmalloc_seq = init_mm.context.vmalloc_seq;

	// New pairs move the kernel's sequence; pairs that existed before are
	// in the copy already.
	u32 *area = (u32 *)vmalloc(4 << 20);
	KASSERT_NE(area, (u32 *)nullptr);
	unsigned long last = (unsigned long)area + (4 << 20) - 4;
	area[(4 << 20) / 4 - 1] = 0x5a5a1234;

	preempt_disable();
	check_and_switch_context(&t.mm, current);
	u32 seen = *(volatile u32 *)last;
	u32 user = read_user_word(USER_ADDR);
	check_and_switch_context(&init_mm, current);
	preempt_enable();

	KEXPECT_EQ(seen, 0x5a5a1234u);
	KEXPECT_EQ(user, 0x11111111u);
	KEXPECT_EQ(t.mm.context.vmalloc_seq, init_mm.context.vmalloc_seq);
	KEXPECT_EQ(memcmp(pgd_offset(&t.mm, last), pgd_offset_k(last), sizeof(pgd_t)), 0);
	vfree(area);
}

/*
 * Two address spaces with different data at one user address: each sees
 * its own after every switch, across enough new address spaces to roll
 * the ASIDs over (a stale entry of a reused ASID shows as wrong data).
 */
KTEST(process_tables, switches_keep_each_space_its_own_page_across_rollover)
{
	test_mm a, b;
	KASSERT_EQ(a.init(0xaaaa0001), true);
	KASSERT_EQ(b.init(0xbbbb0002), true);
	u64 gen = (u64)atomic64_read(&asid_generation);
	unsigned int wrong = 0;

	for (unsigned int round = 0; round < 300; round++) {
		// A fresh address space each round uses up ASIDs.
		struct mm_struct fresh = {};
		fresh.pgd = init_mm.pgd;
		preempt_disable();
		check_and_switch_context(&a.mm, current);
		wrong += read_user_word(USER_ADDR) != 0xaaaa0001;
		check_and_switch_context(&fresh, current);
		check_and_switch_context(&b.mm, current);
		wrong += read_user_word(USER_ADDR) != 0xbbbb0002;
		check_and_switch_context(&init_mm, current);
		preempt_enable();
		KEXPECT_NE((u64)atomic64_read(&fresh.context.id) & 0xff, 0ull);
	}
	KEXPECT_EQ(wrong, 0u);
	KEXPECT_NE((u64)atomic64_read(&asid_generation), gen);
}
