/*
 * Kernel page tables and static mappings.
 *
 * TODO: the kernel page-table construction: the linear map of low memory
 * with its memory types (finished by early_mm_init), the kernel's sections
 * with their permissions, the fixmap, the machine's static mappings, the
 * kmap table and the zero page. Until it exists start-up keeps the boot
 * table (the kernel's own sections, the boot blob window and the early
 * console); paging_init adds the rest of low memory as sections like the
 * kernel's, and the vector pages.
 */
#include <telvo/types.h>
#include <telvo/mm.h>
#include <telvo/memblock.h>
#include <telvo/compiler.h>
#include <telvo/kernel.h>
#include <telvo/bug.h>
#include <asm/memory.h>
#include <asm/procinfo.h>
#include <asm/proc-fns.h>
#include <asm/traps.h>
#include <asm/fault.h>
#include <asm/setup.h>
#include <asm/pgtable.h>
#include <asm/cacheflush.h>
#include <telvo/vmalloc.h>
#include <telvo/pgtable.h>
#include <telvo/printk.h>
#include <telvo/gfp.h>
#include <asm/mach/map.h>
#include <asm/mach/arch.h>
#include "mm.h"

struct machine_desc;

extern "C" {
// The kernel's first-level entry (pair) for 0xffff0000.
u32 *top_pmd;
}

namespace {
constexpr unsigned long VECTORS_BASE = 0xffff0000UL;
constexpr phys_addr_t SWAPPER_PG_DIR_SIZE = 16 * 1024;

// Zeroed, size-aligned boot memory for the page tables; start-up cannot go
// on without it.
void *early_alloc(unsigned long sz)
{
	void *ptr = memblock_alloc(sz, sz);

	if (!ptr)
		panic("%s: Failed to allocate %lu bytes align=0x%lx\n", __func__, sz, sz);
	return ptr;
}


void clean_dcache_line(const void *p)
{
	__asm__ volatile("mcr p15, 0, %0, c7, c10, 1\n\tdsb ishst" : : "r"(p) : "memory");
}

void local_flush_tlb_all(void)
{
	__asm__ volatile("dsb nshst\n\t"
			 "mcr p15, 0, %0, c8, c7, 0\n\t"  // whole TLB
			 "mcr p15, 0, %0, c7, c5, 0\n\t"  // whole instruction cache
			 "mcr p15, 0, %0, c7, c5, 6\n\t"  // branch predictors
			 "dsb nsh\n\t"
			 "isb"
			 : : "r"(0) : "memory");
}

/*
 * The vector page at 0xffff0000: readable and executable by user code (the
 * kuser helpers), read-only for everyone; the stubs page behind it only for
 * the kernel.
 */
void devicemaps_init(const struct machine_desc *mdesc)
{
	u32 high_vectors = mem_types[MT_HIGH_VECTORS].prot_pte;
	u32 low_vectors = mem_types[MT_LOW_VECTORS].prot_pte;
	u32 prot_l1 = mem_types[MT_HIGH_VECTORS].prot_l1;

	// The two vector pages and the second-level table of the top 2 MiB.
	u8 *vectors_pages = (u8 *)early_alloc(2 * PAGE_SIZE);
	u32 *top_pte_page = (u32 *)early_alloc(PAGE_SIZE);

	early_trap_init(vectors_pages);

	// 0xffff0000 lies in the second megabyte of the pair at 0xffe00000,
	// whose first megabyte still holds the early console's section.
	u32 *pte = top_pte_page + ((VECTORS_BASE >> PAGE_SHIFT) & 0x1ff);
	cpu_v7_set_pte_ext(pte, (u32)__pa(vectors_pages) | high_vectors, 0);
	cpu_v7_set_pte_ext(pte + 1, (u32)__pa(vectors_pages + PAGE_SIZE) | low_vectors, 0);
	clean_dcache_line(pte + 512);

	top_pmd = &swapper_pg_dir[(VECTORS_BASE >> 21) * 2];
	top_pmd[1] = ((u32)__pa(top_pte_page) + 0xc00) | prot_l1;
	clean_dcache_line(&top_pmd[1]);

	if (mdesc && mdesc->map_io)
		mdesc->map_io();
	fill_pmd_gaps();
	pci_reserve_io();

	local_flush_tlb_all();
	early_abt_enable();
}

constexpr unsigned long SECTION_MASK = ~(SECTION_SIZE - 1);
constexpr u32 PMD_SECT_nG = 1u << 17;
constexpr u32 PMD_SECT_SUPER = 1u << 18;
constexpr unsigned long SUPERSECTION_SIZE = 16ul << 20;
constexpr unsigned long FIXADDR_START = 0xffc80000UL;

typedef void *(*pgtable_alloc_fn)(unsigned long size);

// Second-level tables of processes' and firmware maps: whole pages with
// the page-table constructor; nothing can go on without them.
void *late_alloc(unsigned long sz)
{
	struct page *page = alloc_pages(GFP_PGTABLE_KERNEL, get_order(sz));

	if (!page || !pgtable_pte_page_ctor(page))
		BUG();
	return lowmem_page_address(page);
}

u32 *arm_pte_alloc(pmd_t *pmd, unsigned long addr, u32 prot, pgtable_alloc_fn alloc)
{
	if (pmd_none(pmd)) {
		void *pte = alloc(PTE_HWTABLE_OFF + PTE_HWTABLE_SIZE);
		__pmd_populate(pmd, __pa(pte), prot);
	}
	BUG_ON(pmd_bad(pmd));
	return pte_offset_kernel(pmd, addr);
}

void alloc_init_pte(pmd_t *pmd, unsigned long addr, unsigned long end, unsigned long pfn,
		    const struct mem_type *type, pgtable_alloc_fn alloc, bool ng)
{
	u32 *pte = arm_pte_alloc(pmd, addr, type->prot_l1, alloc);

	do {
		set_pte_ext(pte, (u32)(pfn << PAGE_SHIFT) | type->prot_pte, ng ? PTE_EXT_NG : 0);
		pfn++;
	} while (pte++, addr += PAGE_SIZE, addr != end);
}

void map_init_section(pmd_t *pmd, unsigned long addr, unsigned long end, phys_addr_t phys,
		      const struct mem_type *type, bool ng)
{
	pmd_t *p = pmd;

	// An odd megabyte starts with the second word of the pair.
	if (addr & SECTION_SIZE)
		p++;
	do {
		*p = (u32)phys | type->prot_sect | (ng ? PMD_SECT_nG : 0);
		phys += SECTION_SIZE;
	} while (p++, addr += SECTION_SIZE, addr != end);
	clean_dcache_line(pmd);
}

void create_36bit_mapping(struct mm_struct *mm, const struct map_desc *md, const struct mem_type *type, bool ng)
{
	u64 phys = (u64)md->pfn << PAGE_SHIFT;
	unsigned long addr = md->virt;
	unsigned long length = PAGE_ALIGN(md->length);

	if (cpu_architecture() < CPU_ARCH_ARMv6) {
		pr_err("MM: CPU does not support supersection mapping for 0x%08llx at 0x%08lx\n", phys, addr);
		return;
	}
	if (type->domain) {
		pr_err("MM: invalid domain in supersection mapping for 0x%08llx at 0x%08lx\n", phys, addr);
		return;
	}
	if ((addr | length | phys) & (SUPERSECTION_SIZE - 1)) {
		pr_err("MM: cannot create mapping for 0x%08llx at 0x%08lx invalid alignment\n", phys, addr);
		return;
	}
	unsigned long end = addr + length;
	pgd_t *pgd = pgd_offset(mm, addr);
	do {
		u32 word = type->prot_sect | PMD_SECT_SUPER | (ng ? PMD_SECT_nG : 0) | ((u32)phys & 0xff000000) |
			   (u32)((phys >> 32) & 0xf) << 20;
		// Sixteen identical words, eight pairs, per 16 MiB.
		for (int i = 0; i < 8; i++) {
			(*pgd)[0] = word;
			(*pgd)[1] = word;
			pgd++;
		}
		addr += SUPERSECTION_SIZE;
		phys += SUPERSECTION_SIZE;
	} while (addr != end);
}

void __create_mapping(struct mm_struct *mm, const struct map_desc *md, pgtable_alloc_fn alloc, bool ng,
		      bool pages_only = false)
{
	const struct mem_type *type = &mem_types[md->type];

	if (md->pfn >= 0x100000) {
		create_36bit_mapping(mm, md, type, ng);
		return;
	}
	unsigned long addr = md->virt & PAGE_MASK;
	phys_addr_t phys = (phys_addr_t)md->pfn << PAGE_SHIFT;
	unsigned long length = PAGE_ALIGN(md->length + (md->virt & ~PAGE_MASK));

	if (type->prot_l1 == 0 && ((addr | phys | length) & ~SECTION_MASK)) {
		pr_warn("BUG: map for 0x%08llx at 0x%08lx can not be mapped using pages, ignoring.\n",
			(u64)phys, addr);
		return;
	}
	unsigned long end = addr + length;
	pgd_t *pgd = pgd_offset(mm, addr);
	do {
		unsigned long next = pgd_addr_end(addr, end);
		pmd_t *pmd = (*pgd);
		if (!pages_only && type->prot_sect && ((addr | next | phys) & ~SECTION_MASK) == 0)
			map_init_section(pmd, addr, next, phys, type, ng);
		else
			alloc_init_pte(pmd, addr, next, (unsigned long)(phys >> PAGE_SHIFT), type, alloc, ng);
		phys += next - addr;
		addr = next;
	} while (pgd++, addr != end);
}
} // namespace

extern "C" {
LIST_HEAD(static_vmlist);

/*
 * Kernel mappings only: user addresses are refused except the low vector
 * page, and device memory outside the vmalloc space is only worth a warning.
 */
void create_mapping(const struct map_desc *md)
{
	unsigned long vectors = (cr_alignment & (1u << 13)) ? VECTORS_BASE : 0;

	if (md->virt != vectors && md->virt < TASK_SIZE) {
		pr_warn("BUG: not creating mapping for 0x%08llx at 0x%08lx in user region\n",
			(u64)md->pfn << PAGE_SHIFT, md->virt);
		return;
	}
	if (md->type == MT_DEV_SHARED && md->virt >= PAGE_OFFSET && md->virt < FIXADDR_START &&
	    (md->virt < VMALLOC_START || md->virt >= VMALLOC_END))
		pr_warn("BUG: mapping for 0x%08llx at 0x%08lx out of vmalloc space\n", (u64)md->pfn << PAGE_SHIFT,
			md->virt);
	__create_mapping(&init_mm, md, early_alloc, false);
}

void create_mapping_late(struct mm_struct *mm, const struct map_desc *md, bool ng)
{
	__create_mapping(mm, md, late_alloc, ng);
}

void create_mapping_late_pages(struct mm_struct *mm, const struct map_desc *md, bool ng)
{
	__create_mapping(mm, md, late_alloc, ng, true);
}

void add_static_vm_early(struct static_vm *svm)
{
	struct static_vm *curr_svm;

	vm_area_add_early(&svm->vm);
	list_for_each_entry(curr_svm, &static_vmlist, list) {
		if ((unsigned long)curr_svm->vm.addr > (unsigned long)svm->vm.addr) {
			list_add_tail(&svm->list, &curr_svm->list);
			return;
		}
	}
	list_add_tail(&svm->list, &static_vmlist);
}

struct static_vm *find_static_vm_vaddr(void *vaddr)
{
	struct static_vm *svm;

	list_for_each_entry(svm, &static_vmlist, list) {
		// The list is sorted: nothing further on can hold vaddr.
		if (svm->vm.addr > vaddr)
			break;
		if ((char *)vaddr < (char *)svm->vm.addr + svm->vm.size)
			return svm;
	}
	return nullptr;
}

void iotable_init(const struct map_desc *io_desc, int nr)
{
	if (!nr)
		return;
	size_t size = sizeof(struct static_vm) * (size_t)nr;
	auto *svm = (struct static_vm *)memblock_alloc(size, 4);
	if (!svm)
		panic("%s: Failed to allocate %zu bytes align=0x%zx\n", __func__, size, (size_t)4);

	for (const struct map_desc *md = io_desc; nr; md++, nr--, svm++) {
		create_mapping(md);
		struct vm_struct *vm = &svm->vm;
		vm->addr = (void *)(md->virt & PAGE_MASK);
		vm->size = PAGE_ALIGN(md->length + (md->virt & ~PAGE_MASK));
		vm->phys_addr = (phys_addr_t)md->pfn << PAGE_SHIFT;
		vm->flags = VM_IOREMAP | VM_ARM_STATIC_MAPPING | VM_ARM_MTYPE(md->type);
		vm->caller = (const void *)iotable_init;
		add_static_vm_early(svm);
	}
}

void vm_reserve_area_early(unsigned long addr, unsigned long size, const void *caller)
{
	auto *svm = (struct static_vm *)memblock_alloc(sizeof(struct static_vm), 4);
	if (!svm)
		panic("%s: Failed to allocate %zu bytes align=0x%zx\n", __func__, sizeof(struct static_vm), (size_t)4);

	svm->vm.addr = (void *)addr;
	svm->vm.size = size;
	svm->vm.flags = VM_IOREMAP | VM_ARM_EMPTY_MAPPING;
	svm->vm.caller = caller;
	add_static_vm_early(svm);
}

void pmd_empty_section_gap(unsigned long addr)
{
	vm_reserve_area_early(addr, SECTION_SIZE, (const void *)pmd_empty_section_gap);
}

/*
 * A static area that uses only one megabyte of a pair would let vmalloc put
 * a page table into that pair: reserve the other megabyte.
 */
void fill_pmd_gaps(void)
{
	struct static_vm *svm;
	unsigned long next = 0;

	list_for_each_entry(svm, &static_vmlist, list) {
		unsigned long addr = (unsigned long)svm->vm.addr;
		if (addr < next)
			continue;
		if ((addr & ~PMD_MASK) == SECTION_SIZE) {
			const u32 *pmd = pgd_offset_k(addr)[0];
			if (!pmd[0])
				pmd_empty_section_gap(addr - SECTION_SIZE);
		}
		addr += svm->vm.size;
		if ((addr & ~PMD_MASK) == SECTION_SIZE) {
			const u32 *pmd = pgd_offset_k(addr)[0];
			if (!pmd[1])
				pmd_empty_section_gap(addr);
		}
		next = (addr + PMD_SIZE - 1) & PMD_MASK;
	}
}

void pci_reserve_io(void)
{
	constexpr unsigned long PCI_IO_VIRT_BASE = 0xfee00000UL;

	if (!find_static_vm_vaddr((void *)PCI_IO_VIRT_BASE))
		vm_reserve_area_early(PCI_IO_VIRT_BASE, 2ul << 20, (const void *)pci_reserve_io);
}
}

extern "C" void arm_mm_memblock_reserve(void)
{
	memblock_reserve(__pa(swapper_pg_dir), SWAPPER_PG_DIR_SIZE);
}

namespace {
/*
 * The linear map of low memory outside the kernel's own sections, which
 * the boot table already holds: read/write, never executable.
 */
void map_lowmem(void)
{
	phys_addr_t kernel_start = (phys_addr_t)kernel_sec_start;
	phys_addr_t kernel_end = (phys_addr_t)kernel_sec_end;
	phys_addr_t start, end;
	u64 i;

	for_each_mem_range(i, &start, &end) {
		pr_debug("map lowmem start: 0x%08llx, end: 0x%08llx\n", (u64)start, (u64)end);
		if (end > arm_lowmem_limit)
			end = arm_lowmem_limit;
		if (start >= end)
			break;
		const phys_addr_t parts[2][2] = { { start, min(end, kernel_start) }, { max(start, kernel_end), end } };
		for (const auto &part : parts) {
			if (part[0] >= part[1])
				continue;
			struct map_desc map = { (unsigned long)__va(part[0]), (unsigned long)(part[0] >> PAGE_SHIFT),
						(unsigned long)(part[1] - part[0]), MT_MEMORY_RW };
			create_mapping(&map);
		}
	}
	local_flush_tlb_all();
}
} // namespace

extern "C" void paging_init(const struct machine_desc *mdesc)
{
	map_lowmem();
	memblock_set_current_limit(arm_lowmem_limit);
	devicemaps_init(mdesc);
	bootmem_init();
}

/*
 * The memory-type table for this processor: TEX remapping and the extended
 * page-table format are always on (ARMv7), and the boot mapping's S bit
 * says whether mappings are shared.
 */
extern "C" void early_mm_init(const struct machine_desc *mdesc)
{
	(void)mdesc;
	u32 mmfr0, cr;

	__asm__("mrc p15, 0, %0, c0, c1, 4" : "=r"(mmfr0));
	__asm__("mrc p15, 0, %0, c1, c0, 0" : "=r"(cr));
	// The kernel is built for SMP: mappings are shared and write-allocate.
	build_mem_type_table_for(CPU_ARCH_ARMv7, cr, mmfr0, true);
	// TODO: the machine's physical-address fix-up hook (no machine has one).
}

extern "C" void set_pte_at(struct mm_struct *mm, unsigned long addr, u32 *ptep, u32 pteval)
{
	unsigned long ext = 0;

	(void)mm;
	if (addr < TASK_SIZE && (pteval & (L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_USER)) ==
					(L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_USER)) {
		__sync_icache_dcache(pteval);
		ext |= PTE_EXT_NG;
	}
	cpu_v7_set_pte_ext(ptep, pteval, ext);
}

extern "C" {
void set_pte_ext(pte_t *ptep, pte_t pte, unsigned int ext) { cpu_set_pte_ext(ptep, pte, ext); }

void clean_pmd_entry(pmd_t *pmdp) { clean_dcache_line(pmdp); }

void clean_dcache_area(void *addr, int size) { cpu_dcache_clean_area(addr, size); }

// A vmalloc pair of the kernel table changed: processes copy the kernel
// pairs again at their next switch.
void arch_sync_kernel_mappings(unsigned long start, unsigned long end)
{
	if (start < VMALLOC_END && end > VMALLOC_START)
		__atomic_fetch_add(&init_mm.context.vmalloc_seq, 1, __ATOMIC_RELEASE);
}
}
