// The mapping primitive on a private first-level table: sections where
// address and length allow, pages otherwise, not-global entries; the UEFI
// region helpers on top of it; the static-area registry built at start-up.
#include "ktest.h"
#include <telvo/efi.h>
#include <telvo/gfp.h>
#include <telvo/mm.h>
#include <telvo/pgtable.h>
#include <telvo/memblock.h>
#include <telvo/vmalloc.h>
#include <asm/procinfo.h>
#include <asm/mmu_context.h>
#include <asm/mach/map.h>
#include "../../arch/arm/mm/mm.h"

namespace {

constexpr u32 PMD_SECT_nG = 1u << 17;
constexpr u32 HW_NG = 1u << 11;
constexpr u32 HW_XN = 1u << 0;

// A private table; the second-level tables made in its user half go with it.
struct private_mm {
	struct mm_struct mm = {};

	bool init() { return (mm.pgd = pgd_alloc(&mm)) != nullptr; }

	pmd_t *pair(unsigned long addr) { return pgd_offset(&mm, addr)[0]; }

	const u32 *pte(unsigned long addr) { return pte_offset_kernel(pair(addr), addr); }

	~private_mm()
	{
		if (!mm.pgd)
			return;
		for (unsigned long i = 1; i < (TASK_SIZE >> PGDIR_SHIFT); i++) {
			pmd_t *pmd = mm.pgd[i];
			if (!pmd_none(pmd) && !pmd_leaf(pmd)) {
				struct page *table = pmd_page(pmd);
				pgtable_pte_page_dtor(table);
				__free_page(table);
			}
			pmd[0] = pmd[1] = 0;
		}
		pgd_free(&mm, mm.pgd);
	}
};

} // namespace

KTEST(static_map, sections_and_pages_by_alignment)
{
	private_mm p;
	KASSERT_TRUE(p.init());
	const struct mem_type *rw = &mem_types[MT_MEMORY_RW];

	// 3 MiB from an odd megabyte: the second word of the first pair, then a
	// whole pair, all sections.
	struct map_desc sect = { 0x10100000, 0x40100, 3 << 20, MT_MEMORY_RW };
	create_mapping_late(&p.mm, &sect, true);
	KEXPECT_EQ(p.pair(0x10000000)[0], 0u);
	KEXPECT_EQ(p.pair(0x10100000)[1], 0x40100000u | rw->prot_sect | PMD_SECT_nG);
	KEXPECT_EQ(p.pair(0x10200000)[0], 0x40200000u | rw->prot_sect | PMD_SECT_nG);
	KEXPECT_EQ(p.pair(0x10300000)[1], 0x40300000u | rw->prot_sect | PMD_SECT_nG);

	// 4 KiB of device memory at a section-aligned address still gets a page.
	struct map_desc dev = { 0x10400000, 0x09000, PAGE_SIZE, MT_DEV_SHARED };
	create_mapping_late(&p.mm, &dev, false);
	const pmd_t *pmd = p.pair(0x10400000);
	KEXPECT_EQ(pmd[0] & 3u, 1u);
	KEXPECT_EQ(pmd[1], pmd[0] + 0x400);
	KEXPECT_EQ(*p.pte(0x10400000), 0x09000000u | mem_types[MT_DEV_SHARED].prot_pte);
	KEXPECT_EQ(p.pte(0x10400000)[512] & HW_NG, 0u);
	KEXPECT_EQ(*p.pte(0x10401000), 0u);

	// An unaligned start maps the pages that cover it, not-global.
	struct map_desc odd = { 0x10600800, 0x40600, 0x1000, MT_MEMORY_RW };
	create_mapping_late(&p.mm, &odd, true);
	KEXPECT_EQ(*p.pte(0x10600000), 0x40600000u | rw->prot_pte);
	KEXPECT_EQ(*p.pte(0x10601000), 0x40601000u | rw->prot_pte);
	KEXPECT_NE(p.pte(0x10601000)[512] & HW_NG, 0u);
	KEXPECT_EQ(*p.pte(0x10602000), 0u);
}

KTEST(static_map, uefi_regions_take_type_and_permissions)
{
	private_mm p;
	KASSERT_TRUE(p.init());

	// Write-back wins over every other cache attribute.
	efi_memory_desc_t all = { 5, 0, 0x40000000, 0x20000000, (2 << 20) >> 12,
				  EFI_MEMORY_WB | EFI_MEMORY_WT | EFI_MEMORY_WC | EFI_MEMORY_UC };
	KEXPECT_EQ(efi_create_mapping(&p.mm, &all), 0);
	KEXPECT_EQ(p.pair(0x20000000)[0], 0x40000000u | mem_types[MT_MEMORY_RWX].prot_sect | PMD_SECT_nG);

	// Read-only runtime code: read-only, executable, not-global pages.
	efi_memory_desc_t code = { 5, 0, 0x40400000, 0x20400000, 4, EFI_MEMORY_WB | EFI_MEMORY_RO };
	KEXPECT_EQ(efi_create_mapping(&p.mm, &code), 0);
	for (unsigned long a = 0x20400000; a < 0x20404000; a += PAGE_SIZE) {
		u32 sw = *p.pte(a), hw = p.pte(a)[512];
		KEXPECT_NE(sw & L_PTE_RDONLY, 0u);
		KEXPECT_EQ(sw & L_PTE_XN, 0u);
		KEXPECT_NE(hw & HW_NG, 0u);
		KEXPECT_EQ(hw & HW_XN, 0u);
	}
	KEXPECT_EQ(*p.pte(0x20404000), 0u);

	// A 3 MiB data region on a 1 MiB boundary asking for no-execute: in
	// sections the request would be lost, so it is mapped with pages.
	efi_memory_desc_t data = { 6, 0, 0x40900000, 0x20900000, (3 << 20) >> 12, EFI_MEMORY_WB | EFI_MEMORY_XP };
	KEXPECT_EQ(efi_create_mapping(&p.mm, &data), 0);
	unsigned int not_xn = 0;
	for (unsigned long a = 0x20900000; a < 0x20c00000; a += PAGE_SIZE)
		not_xn += !(*p.pte(a) & L_PTE_XN) || !(p.pte(a)[512] & HW_XN);
	KEXPECT_EQ(not_xn, 0u);
}

// Start-up reserved the PCI I/O window; the registry answers by address.
KTEST(static_map, registry_holds_the_pci_io_window)
{
	struct static_vm *svm = find_static_vm_vaddr((void *)0xfee00000);
	KASSERT_TRUE(svm != nullptr);
	KEXPECT_EQ(svm->vm.size, 2ul << 20);
	KEXPECT_EQ(svm->vm.flags, (unsigned long)(VM_IOREMAP | VM_ARM_EMPTY_MAPPING));
	KEXPECT_TRUE(find_static_vm_vaddr((void *)0xfeffffff) == svm);
	KEXPECT_TRUE(find_static_vm_vaddr((void *)0xfedfffff) == nullptr);
	KEXPECT_TRUE(find_static_vm_vaddr((void *)0xff000000) == nullptr);
}

// Low memory outside the kernel's sections is mapped read/write and never
// executable; above the low-memory limit nothing is mapped linearly.
KTEST(static_map, linear_map_of_low_memory)
{
	const u32 sect = mem_types[MT_MEMORY_RW].prot_sect;
	phys_addr_t start, end;
	unsigned int wrong = 0, mapped = 0;
	u64 i;

	for_each_mem_range(i, &start, &end) {
		end = min(end, arm_lowmem_limit);
		for (phys_addr_t pa = ALIGN(start, (phys_addr_t)SECTION_SIZE); pa + SECTION_SIZE <= end;
		     pa += SECTION_SIZE) {
			if (pa >= kernel_sec_start && pa < kernel_sec_end)
				continue;
			wrong += swapper_pg_dir[(unsigned long)__va(pa) >> SECTION_SHIFT] != ((u32)pa | sect);
			mapped++;
		}
	}
	KEXPECT_GT(mapped, 0u);
	KEXPECT_EQ(wrong, 0u);
	KEXPECT_NE(sect & (1u << 4), 0u); // XN
	unsigned long top = (unsigned long)high_memory;
	if (top < VMALLOC_START)
		KEXPECT_EQ(swapper_pg_dir[top >> SECTION_SHIFT], 0u);
}
