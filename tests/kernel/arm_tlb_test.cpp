/*
 * User TLB maintenance across CPUs: after each operation a moved user page
 * is seen at its new frame.
 */
#include "ktest.h"
#include "ktest_user.h"
#include <asm/smp_tlb.h>
#include <asm/uaccess.h>
#include <telvo/mm_types.h>
#include <telvo/cpumask.h>
#include <telvo/preempt.h>

namespace {
enum tlb_op { TLB_PAGE, TLB_RANGE, TLB_MM };

// Reads the word at uaddr as user mode would see it.
u32 user_word(unsigned long uaddr)
{
	u32 v = 0;
	if (get_user_value(&v, (const u32 __user *)uaddr))
		return 0xdeadbeef;
	return v;
}
} // namespace

/*
 * A user page moved to another frame is seen at its new place after each
 * user TLB operation, with the address space's ASID the one in use here.
 */
KTEST(arm_tlb, user_operations_drop_stale_translations)
{
	user_pages u;
	KASSERT_TRUE(u.map(0x1));
	const unsigned long uaddr = user_pages::base;
	struct mm_struct mm = {};
	struct vm_area_struct vma = {};
	vma.vm_mm = &mm;
	cpumask_copy(&mm.cpu_vm_mask, cpu_online_mask);
	*(u32 *)u.alias(uaddr) = 0xaaaa0000;
	*(u32 *)lowmem_page_address(u.pages[1]) = 0xbbbb0000;

	for (int op : { TLB_PAGE, TLB_RANGE, TLB_MM }) {
		preempt_disable();
		u32 contextidr;
		__asm__ volatile("mrc p15, 0, %0, c13, c0, 1" : "=r"(contextidr));
		atomic64_set(&mm.context.id, contextidr & 0xff);
		// Frame 0 and 1 swap places each round.
		unsigned int now = op % 2, next = !now;
		KEXPECT_EQ(user_word(uaddr), now ? 0xbbbb0000u : 0xaaaa0000u);
		set_pte_at(nullptr, uaddr, &u.ptes[0],
			   (u32)page_to_phys(u.pages[next]) | protection_map[u.prot] | L_PTE_DIRTY);
		v7_flush_kern_dcache_area(&u.ptes[0], sizeof(u32));
		switch (op) {
		case TLB_PAGE:
			flush_tlb_page(&vma, uaddr);
			break;
		case TLB_RANGE:
			flush_tlb_range(&vma, uaddr, uaddr + PAGE_SIZE);
			break;
		case TLB_MM:
			flush_tlb_mm(&mm);
			break;
		}
		if (user_word(uaddr) != (next ? 0xbbbb0000u : 0xaaaa0000u))
			ktest_fail(test, __FILE__, __LINE__, "operation %d left the old frame", op);
		preempt_enable();
	}
	// The table goes with pages[0] mapped again, as it was made.
	set_pte_at(nullptr, uaddr, &u.ptes[0], (u32)page_to_phys(u.pages[0]) | protection_map[u.prot] | L_PTE_DIRTY);
	v7_flush_kern_dcache_area(&u.ptes[0], sizeof(u32));
	flush_tlb_kernel_range(uaddr, uaddr + PAGE_SIZE);
}
