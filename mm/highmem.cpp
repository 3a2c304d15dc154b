/*
 * Temporary kernel addresses for high-memory pages.
 *
 * The permanent pool: 512 page slots below the linear map, shared by all
 * CPUs, recycled lazily with one TLB flush when the slot search wraps.
 * Local mappings: a per-task stack of at most 15 mappings in this CPU's
 * fixmap slots; the task keeps its CPU while it holds any, and the context
 * switch takes them down and puts them back. Low-memory pages need
 * neither: their linear address is returned.
 */
#include <telvo/highmem.h>
#include <telvo/mm.h>
#include <telvo/mmzone.h>
#include <telvo/pgtable.h>
#include <telvo/spinlock.h>
#include <telvo/guard.h>
#include <telvo/wait.h>
#include <telvo/sched.h>
#include <telvo/preempt.h>
#include <telvo/irqflags.h>
#include <telvo/bug.h>
#include <telvo/list.h>
#include <telvo/vmalloc.h>
#include <telvo/panic.h>
#include <asm/pgtable.h>

namespace {

constexpr unsigned long PKMAP_BASE = 0xbfe00000UL;
constexpr unsigned int LAST_PKMAP = 512;
constexpr unsigned long PKMAP_END = PKMAP_BASE + LAST_PKMAP * PAGE_SIZE;

// Local slots: 16 per CPU below the top of the fixmap, one always unused.
constexpr unsigned long FIXADDR_TOP = 0xffeff000UL;
constexpr int FIX_KMAP_BEGIN = 1;
constexpr int KM_MAX_IDX = 16;
constexpr unsigned long KMAP_LOCAL_LOW = FIXADDR_TOP - 128 * PAGE_SIZE;
constexpr unsigned long KMAP_LOCAL_HIGH = FIXADDR_TOP - PAGE_SIZE;

constexpr unsigned int PA_HASH_ORDER = 7;

struct page_address_map {
	struct page *page;
	void *virtual_addr;
	struct list_head list;
};

struct page_address_slot {
	struct list_head lh;
	spinlock_t lock;
} __attribute__((aligned(64)));

constinit struct page_address_map page_address_maps[LAST_PKMAP] = {};
constinit struct page_address_slot page_address_htable[1 << PA_HASH_ORDER] = {};

constinit int pkmap_count[LAST_PKMAP] = {};
constinit unsigned int last_pkmap_nr = 0;
constinit DEFINE_SPINLOCK(kmap_lock);
constinit DECLARE_WAIT_QUEUE_HEAD(pkmap_map_wait);
constinit pte_t *pkmap_page_table = nullptr;

struct page_address_slot *page_slot(const struct page *page)
{
	u32 hash = (u32)(unsigned long)page * 0x61c88647u;
	return &page_address_htable[hash >> (32 - PA_HASH_ORDER)];
}

inline unsigned int PKMAP_NR(unsigned long addr) { return (unsigned int)((addr - PKMAP_BASE) >> PAGE_SHIFT); }
inline unsigned long PKMAP_ADDR(unsigned int nr) { return PKMAP_BASE + ((unsigned long)nr << PAGE_SHIFT); }

// The kernel PTE of an address, NULL when no table covers it.
pte_t *kernel_pte(unsigned long vaddr)
{
	pmd_t *pmd = pmd_offset(pud_offset(p4d_offset(pgd_offset_k(vaddr), vaddr), vaddr), vaddr);
	if ((pmd[(vaddr >> 20) & 1] & PMD_TYPE_MASK) != PMD_TYPE_TABLE)
		return nullptr;
	return pte_offset_kernel(pmd, vaddr);
}

void flush_all_zero_pkmaps(void) __must_hold(&kmap_lock)
{
	bool need_flush = false;

	for (unsigned int i = 0; i < LAST_PKMAP; i++) {
		if (pkmap_count[i] != 1)
			continue;
		pkmap_count[i] = 0;
		pte_t pte = ptep_get(&pkmap_page_table[i]);
		BUG_ON(pte_none(pte));
		struct page *page = pfn_to_page(pte_pfn(pte));
		set_pte_ext(&pkmap_page_table[i], 0, 0);
		set_page_address(page, nullptr);
		need_flush = true;
	}
	if (need_flush)
		flush_tlb_kernel_range(PKMAP_BASE, PKMAP_END);
}

unsigned long map_new_virtual(struct page *page) __must_hold(&kmap_lock) __no_thread_safety_analysis
{
	unsigned long vaddr;
	unsigned int count;

start:
	count = LAST_PKMAP;
	for (;;) {
		last_pkmap_nr = (last_pkmap_nr + 1) & (LAST_PKMAP - 1);
		if (!last_pkmap_nr) {
			flush_all_zero_pkmaps();
			count = LAST_PKMAP;
		}
		if (!pkmap_count[last_pkmap_nr])
			break;
		if (--count)
			continue;

		// Every slot is in use: wait for a kunmap_high.
		DECLARE_WAITQUEUE(wait, current);
		__set_current_state(TASK_UNINTERRUPTIBLE);
		add_wait_queue(&pkmap_map_wait, &wait);
		spin_unlock(&kmap_lock);
		schedule();
		remove_wait_queue(&pkmap_map_wait, &wait);
		spin_lock(&kmap_lock);
		// Somebody else may have mapped it meanwhile.
		if (page_address(page))
			return (unsigned long)page_address(page);
		goto start;
	}
	vaddr = PKMAP_ADDR(last_pkmap_nr);
	set_pte_at(&init_mm, vaddr, &pkmap_page_table[last_pkmap_nr],
		   (pte_t)((page_to_pfn(page) << PAGE_SHIFT) | kmap_prot));
	pkmap_count[last_pkmap_nr] = 1;
	set_page_address(page, (void *)vaddr);
	return vaddr;
}

inline unsigned long kmap_local_slot(int idx, unsigned int cpu)
{
	return FIXADDR_TOP - (unsigned long)(FIX_KMAP_BEGIN + idx + KM_MAX_IDX * (int)cpu) * PAGE_SIZE;
}

// Invalidates this CPU's TLB entry for one kernel page.
inline void local_flush_tlb_kernel_page(unsigned long addr)
{
#ifndef TELVO_HOST
	__asm__ volatile("dsb nshst\n\t"
			 "mcr p15, 0, %0, c8, c7, 1\n\t"
			 "dsb nsh\n\t"
			 "isb"
			 : : "r"(addr & PAGE_MASK) : "memory");
#endif
}

// Takes the current task's local mappings off this CPU's slots, or puts them back.
void kmap_local_switch(bool restore)
{
	struct task_struct *tsk = current;
	unsigned int cpu = smp_processor_id();

	for (int i = 0; i < tsk->kmap_ctrl.idx; i++) {
		if (WARN_ON_ONCE(!tsk->kmap_ctrl.pteval[i]))
			continue;
		unsigned long addr = kmap_local_slot(i, cpu);
		if (restore)
			set_pte_at(&init_mm, addr, kernel_pte(addr), tsk->kmap_ctrl.pteval[i]);
		else
			set_pte_ext(kernel_pte(addr), 0, 0);
		local_flush_tlb_kernel_page(addr);
	}
}

} // namespace

extern "C" {

void page_address_init(void)
{
	for (auto &slot : page_address_htable) {
		INIT_LIST_HEAD(&slot.lh);
		spin_lock_init(&slot.lock);
	}
}

/*
 * The pool's PTE table, and the local slots' megabyte: the vectors' table
 * at the top already covers it, only its first-level entry is missing.
 */
void kmap_init(void)
{
	unsigned long vaddr = PKMAP_BASE;
	pmd_t *pmd = pmd_offset(pud_offset(p4d_offset(pgd_offset_k(vaddr), vaddr), vaddr), vaddr);

	if (pmd_none(pmd) && __pte_alloc_kernel(pmd))
		panic("kmap: no page table for the permanent pool\n");
	pkmap_page_table = pte_offset_kernel(pmd, vaddr);

	vaddr = KMAP_LOCAL_LOW;
	pmd = pmd_offset(pud_offset(p4d_offset(pgd_offset_k(vaddr), vaddr), vaddr), vaddr);
	if (pmd[0] && (pmd[0] & PMD_TYPE_MASK) != PMD_TYPE_SECT)
		return;
	if ((pmd[1] & PMD_TYPE_MASK) != PMD_TYPE_TABLE)
		panic("kmap: no page table for the local slots\n");
	if (pmd[0]) {
		/*
		 * TODO: the early console maps its device with a section here
		 * until it has its own fixmap slot; its pages outside the
		 * local slots stay reachable through the table.
		 */
		pte_t *table = (pte_t *)__va((phys_addr_t)(pmd[1] & PAGE_MASK));
		unsigned long phys = pmd[0] & 0xfff00000u;
		for (unsigned long a = vaddr & PMD_MASK, i = 0; i < 256; a += PAGE_SIZE, i++) {
			if (a >= KMAP_LOCAL_LOW && a <= KMAP_LOCAL_HIGH)
				continue;
			set_pte_at(&init_mm, a, &table[i],
				   (pte_t)((phys + i * PAGE_SIZE) | L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY |
					   L_PTE_XN | L_PTE_MT_DEV_SHARED | L_PTE_SHARED));
		}
	}
	pmd[0] = pmd[1] - PTE_HWTABLE_SIZE;
	clean_pmd_entry(pmd);
	flush_tlb_kernel_range(vaddr & PMD_MASK, (vaddr & PMD_MASK) + PMD_SIZE);
}

void *page_address(const struct page *page)
{
	if (!PageHighMem(page))
		return lowmem_page_address(page);

	struct page_address_slot *pas = page_slot(page);
	Guard<spinlock_t> guard(&pas->lock);
	struct page_address_map *pam;
	list_for_each_entry(pam, &pas->lh, list) {
		if (pam->page == page)
			return pam->virtual_addr;
	}
	return nullptr;
}

void set_page_address(struct page *page, void *virtual_addr)
{
	BUG_ON(!PageHighMem(page));
	struct page_address_slot *pas = page_slot(page);

	if (virtual_addr) {
		struct page_address_map *pam = &page_address_maps[PKMAP_NR((unsigned long)virtual_addr)];
		pam->page = page;
		pam->virtual_addr = virtual_addr;
		Guard<spinlock_t> guard(&pas->lock);
		list_add_tail(&pam->list, &pas->lh);
		return;
	}
	Guard<spinlock_t> guard(&pas->lock);
	struct page_address_map *pam;
	list_for_each_entry(pam, &pas->lh, list) {
		if (pam->page == page) {
			list_del(&pam->list);
			return;
		}
	}
}

void *kmap_high(struct page *page)
{
	Guard<spinlock_t> guard(&kmap_lock);
	unsigned long vaddr = (unsigned long)page_address(page);

	if (!vaddr)
		vaddr = map_new_virtual(page);
	pkmap_count[PKMAP_NR(vaddr)]++;
	BUG_ON(pkmap_count[PKMAP_NR(vaddr)] < 2);
	return (void *)vaddr;
}

void kunmap_high(struct page *page)
{
	bool need_wakeup = false;
	{
		Guard<spinlock_t> guard(&kmap_lock);
		unsigned long vaddr = (unsigned long)page_address(page);
		BUG_ON(!vaddr);
		unsigned int nr = PKMAP_NR(vaddr);

		switch (--pkmap_count[nr]) {
		case 0:
			BUG();
		case 1:
			// The slot stays mapped until the next wrap; waiters may take it then.
			need_wakeup = waitqueue_active(&pkmap_map_wait);
			break;
		}
	}
	if (need_wakeup)
		wake_up(&pkmap_map_wait);
}

void __kmap_flush_unused(void)
{
	Guard<spinlock_t> guard(&kmap_lock);
	flush_all_zero_pkmaps();
}

void *__kmap_local_pfn_prot(unsigned long pfn, pgprot_t prot)
{
	migrate_disable();
	preempt_disable();
	WARN_ON_ONCE(in_hardirq() && !irqs_disabled());

	int idx = current->kmap_ctrl.idx++;
	BUG_ON(current->kmap_ctrl.idx >= KM_MAX_IDX);
	unsigned long vaddr = kmap_local_slot(idx, smp_processor_id());
	pte_t *ptep = kernel_pte(vaddr);
	BUG_ON(!ptep);
	BUG_ON(!pte_none(ptep_get(ptep)));
	pte_t pteval = (pte_t)((pfn << PAGE_SHIFT) | prot);
	set_pte_at(&init_mm, vaddr, ptep, pteval);
	local_flush_tlb_kernel_page(vaddr);
	current->kmap_ctrl.pteval[idx] = pteval;
	preempt_enable();
	return (void *)vaddr;
}

void *__kmap_local_page_prot(struct page *page, pgprot_t prot)
{
	if (!PageHighMem(page))
		return page_address(page);
	return __kmap_local_pfn_prot(page_to_pfn(page), prot);
}

void kunmap_local_indexed(const void *vaddr)
{
	unsigned long addr = (unsigned long)vaddr & PAGE_MASK;

	if (addr < KMAP_LOCAL_LOW || addr > KMAP_LOCAL_HIGH) {
		// The low-memory shortcut handed out a linear address.
		WARN_ON_ONCE(addr < 0xc0000000UL);
		return;
	}

	preempt_disable();
	int idx = current->kmap_ctrl.idx - 1;
	WARN_ON_ONCE(addr != kmap_local_slot(idx, smp_processor_id()));
	set_pte_ext(kernel_pte(addr), 0, 0);
	local_flush_tlb_kernel_page(addr);
	current->kmap_ctrl.pteval[idx] = 0;
	current->kmap_ctrl.idx--;
	BUG_ON(current->kmap_ctrl.idx < 0);
	preempt_enable();
	migrate_enable();
}

void __kmap_local_sched_out(void) { kmap_local_switch(false); }

void __kmap_local_sched_in(void) { kmap_local_switch(true); }

void kmap_local_fork(struct task_struct *tsk)
{
	WARN_ON_ONCE(tsk->kmap_ctrl.idx);
	memset(&tsk->kmap_ctrl, 0, sizeof(tsk->kmap_ctrl));
}

struct page *__kmap_to_page(void *vaddr)
{
	unsigned long addr = (unsigned long)vaddr;

	if (addr >= PKMAP_BASE && addr < PKMAP_END) {
		WARN_ON_ONCE(1);
		return pfn_to_page(pte_pfn(ptep_get(&pkmap_page_table[PKMAP_NR(addr)])));
	}
	unsigned long base = addr & PAGE_MASK;
	if (base >= KMAP_LOCAL_LOW && base <= KMAP_LOCAL_HIGH) {
		WARN_ON_ONCE(1);
		for (int i = 0; i < current->kmap_ctrl.idx; i++) {
			if (kmap_local_slot(i, smp_processor_id()) == base)
				return pfn_to_page(pte_pfn(current->kmap_ctrl.pteval[i]));
		}
	}
	return virt_to_page(vaddr);
}

} // extern "C"
