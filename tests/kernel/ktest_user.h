#pragma once
// User pages mapped by hand into the kernel's table, for tests of the
// user-memory paths.
#include <telvo/gfp.h>
#include <telvo/mm.h>
#include <asm/memory.h>
#include <asm/pgtable.h>
#include <asm/cacheflush.h>
#include "../../arch/arm/mm/mm.h"
#include <telvo/spinlock.h>
#include <telvo/sched.h>
#include <asm/traps.h>
#include <asm/vfp.h>
#include <asm/mmu_context.h>
#include <asm/ptrace.h>
#include "ktest_oops.h"

extern "C" {
__noreturn void ktest_enter_user(unsigned long pc, unsigned long sp, unsigned long tls, unsigned long r0);
// Pieces of user code (ktest_user_asm.S).
extern const char ktest_user_pieces[], ktest_vfp_user_load[], ktest_vfp_user_store[], ktest_vfp_user_series[],
	ktest_user_fn_call[], ktest_user_sys_call[], ktest_vfp_user_privileged[], ktest_vfp_user_privileged_insn[],
	ktest_user_pieces_end[];
}

// Internal linkage: the page-table code must not land in shared sections.
namespace {

/*
 * Four user pages at the start of a 2 MiB pair whose first-level words are
 * empty; a page left out of `present` is unmapped. The pages' contents are
 * reached through the linear map as well.
 */
/*
 * A kernel thread runs on the tables of the last process its CPU ran (a
 * lazy switch), which may have exited since; the pages below live in the
 * kernel's own table, so the CPU is put back on it first.
 */
inline void use_kernel_tables(void)
{
	unsigned long flags;

	if (current->mm)
		return;
	local_irq_save(flags);
	if (current->active_mm != &init_mm) {
		switch_mm_irqs_off(current->active_mm, &init_mm, current);
		current->active_mm = &init_mm;
	}
	local_irq_restore(flags);
}

struct user_pages {
	static constexpr unsigned long base = 0x00c00000;
	static constexpr unsigned int nr = 4;
	struct page *table = nullptr;
	struct page *pages[nr] = {};
	u32 *ptes = nullptr;
	unsigned int prot = 0xb; // protection_map index: shared read/write by default

	u8 *alias(unsigned long uaddr) const
	{
		unsigned int i = (uaddr - base) >> PAGE_SHIFT;
		return (u8 *)lowmem_page_address(pages[i]) + (uaddr & (PAGE_SIZE - 1));
	}

	bool map(unsigned int present_mask)
	{
		use_kernel_tables();
		u32 *pgd = &swapper_pg_dir[(base >> 21) * 2];
		if (pgd[0] || pgd[1])
			return false;
		table = alloc_page(GFP_KERNEL | __GFP_ZERO);
		if (!table)
			return false;
		ptes = (u32 *)lowmem_page_address(table);
		for (unsigned int i = 0; i < nr; i++) {
			pages[i] = alloc_page(GFP_KERNEL | __GFP_ZERO);
			if (!pages[i])
				return false;
			if (present_mask & (1u << i))
				set_pte_at(nullptr, base + i * PAGE_SIZE, &ptes[i],
					   (u32)page_to_phys(pages[i]) | protection_map[prot] | L_PTE_DIRTY);
		}
		u32 pa = (u32)page_to_phys(table);
		v7_flush_kern_dcache_area(ptes, PAGE_SIZE);
		pgd[0] = (pa + 0x800) | user_pmd_table;
		pgd[1] = (pa + 0xc00) | user_pmd_table;
		v7_flush_kern_dcache_area(pgd, 8);
		v7wbi_flush_kern_tlb_range(base, base + 2 * SECTION_SIZE);
		return true;
	}

	~user_pages()
	{
		u32 *pgd = &swapper_pg_dir[(base >> 21) * 2];
		if (table) {
			pgd[0] = pgd[1] = 0;
			v7_flush_kern_dcache_area(pgd, 8);
			v7wbi_flush_kern_tlb_range(base, base + 2 * SECTION_SIZE);
			__free_page(table);
		}
		for (auto *p : pages)
			if (p)
				__free_page(p);
	}
};

// The undefined instruction that ends every piece of ktest_user_asm.S.
constexpr u32 ktest_piece_und_insn = 0xe7f6e0f2;

// A thread in user mode comes back through the hook to its own slot.
struct user_run {
	struct task_struct *task;
	struct ktest_jmp_buf jb;
	bool owner_was_self; // at the way back: this CPU's VFP registers held the thread's state
	unsigned long pc;    // the saved PC at the way back
	int hits;
};

constexpr unsigned int max_user_runs = 3;
user_run *user_runs[max_user_runs];
DEFINE_RAW_SPINLOCK(user_runs_lock);

int user_piece_hook(struct pt_regs *regs, unsigned int)
{
	user_run *r = nullptr;
	unsigned long flags;

	raw_spin_lock_irqsave(&user_runs_lock, flags);
	for (auto *slot : user_runs)
		if (slot && slot->task == current)
			r = slot;
	raw_spin_unlock_irqrestore(&user_runs_lock, flags);
	if (!r)
		return 1;
	local_irq_save(flags);
	unsigned int cpu = smp_processor_id();
	r->owner_was_self = vfp_current_hw_state[cpu] == &current_thread_info()->vfpstate &&
			    current_thread_info()->vfpstate.hard.cpu == cpu;
	local_irq_restore(flags);
	r->pc = regs->ARM_pc;
	r->hits++;
	ktest_longjmp(&r->jb, 1);
}

/*
 * The pieces of ktest_user_asm.S on user page 0 and one block page per
 * thread slot (pages 1 to 3), with the hook bringing threads back from
 * user mode. Runs on the kernel's own table: kernel threads only.
 */
struct user_code {
	user_pages pages;
	struct undef_hook hook = {};

	bool setup()
	{
		pages.prot = 0xf;
		if (!pages.map(0xf))
			return false;
		size_t len = (size_t)(ktest_user_pieces_end - ktest_user_pieces);
		u8 *code = pages.alias(user_pages::base);
		memcpy(code, ktest_user_pieces, len);
		flush_icache_range((unsigned long)code, (unsigned long)code + len);
		__asm__ volatile("mcr p15, 0, %0, c7, c5, 0\n\tdsb\n\tisb" : : "r"(0) : "memory");
		hook.instr_mask = 0xffffffff;
		hook.instr_val = ktest_piece_und_insn;
		hook.cpsr_mask = MODE_MASK | PSR_T_BIT;
		hook.cpsr_val = USR_MODE;
		hook.fn = user_piece_hook;
		register_undef_hook(&hook);
		return true;
	}
	~user_code()
	{
		if (hook.fn)
			unregister_undef_hook(&hook);
	}

	// A user address of a piece or of a label inside one.
	static unsigned long uaddr(const char *code) { return user_pages::base + (unsigned long)(code - ktest_user_pieces); }
	static unsigned long block_uaddr(unsigned int i) { return user_pages::base + (i + 1) * PAGE_SIZE; }
	void *block(unsigned int i) { return pages.alias(block_uaddr(i)); }

	// Runs a piece on block i in the calling thread; true when it came
	// back through the hook once.
	bool run(const char *piece, unsigned int i, user_run *r)
	{
		unsigned long tpidruro;
		__asm__ volatile("mrc p15, 0, %0, c13, c0, 3" : "=r"(tpidruro));
		r->task = current;
		r->hits = 0;
		raw_spin_lock_irq(&user_runs_lock);
		user_runs[i] = r;
		raw_spin_unlock_irq(&user_runs_lock);
		if (ktest_setjmp(&r->jb) == 0)
			ktest_enter_user(uaddr(piece),
					 user_pages::base + user_pages::nr * PAGE_SIZE - 16 - i * 1024, 0, block_uaddr(i));
		// Back as the hook left it: put back the current task and close
		// the user domain.
		__asm__ volatile("mcr p15, 0, %0, c13, c0, 3" : : "r"(tpidruro));
		__asm__ volatile("mcr p15, 0, %0, c3, c0, 0\n\tisb" : : "r"(DACR_UACCESS_DISABLE) : "memory");
		raw_spin_lock_irq(&user_runs_lock);
		user_runs[i] = nullptr;
		raw_spin_unlock_irq(&user_runs_lock);
		return r->hits == 1;
	}
};

} // namespace

