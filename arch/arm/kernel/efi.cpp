/*
 * UEFI runtime regions in the firmware's own address space: memory type
 * from the region's attributes, then its read-only and no-execute
 * permissions.
 */
#include <telvo/efi.h>
#include <telvo/mm.h>
#include <telvo/pgtable.h>
#include <asm/mach/map.h>
#include "../mm/mm.h"

namespace {

int set_permissions(pte_t *ptep, unsigned long addr, void *data)
{
	const auto *md = (const efi_memory_desc_t *)data;
	pte_t pte = *ptep;

	if (md->attribute & EFI_MEMORY_RO)
		pte |= L_PTE_RDONLY;
	if (md->attribute & EFI_MEMORY_XP)
		pte |= L_PTE_XN;
	set_pte_ext(ptep, pte, PTE_EXT_NG);
	return 0;
}

} // namespace

/*
 * A region that asks for read-only or no-execute is mapped with pages:
 * section mappings would keep it writable and executable.
 */
extern "C" int efi_create_mapping(struct mm_struct *mm, efi_memory_desc_t *md)
{
	struct map_desc desc = {
		(unsigned long)md->virt_addr,
		(unsigned long)(md->phys_addr >> PAGE_SHIFT),
		(unsigned long)(md->num_pages << EFI_PAGE_SHIFT),
		MT_DEV_SHARED,
	};

	if (md->attribute & EFI_MEMORY_WB)
		desc.type = MT_MEMORY_RWX;
	else if (md->attribute & EFI_MEMORY_WT)
		desc.type = MT_MEMORY_RWX_NONCACHED;
	else if (md->attribute & EFI_MEMORY_WC)
		desc.type = MT_DEV_WRITECOMBINE;

	if (md->attribute & (EFI_MEMORY_RO | EFI_MEMORY_XP)) {
		create_mapping_late_pages(mm, &desc, true);
		return efi_set_mapping_permissions(mm, md);
	}
	create_mapping_late(mm, &desc, true);
	return 0;
}

// Only page-mapped ranges take permissions; a section mapping is left as it is.
extern "C" int efi_set_mapping_permissions(struct mm_struct *mm, efi_memory_desc_t *md)
{
	unsigned long base = (unsigned long)md->virt_addr;
	unsigned long size = (unsigned long)(md->num_pages << EFI_PAGE_SHIFT);

	if (pmd_leaf(pgd_offset(mm, base)[0]))
		return 0;
	return apply_to_page_range(mm, base, size, set_permissions, md);
}

/*
 * TODO: the generic UEFI start-up (efi_init, the screen-information and
 * CPU-state tables); no boot path of this kernel comes through a UEFI stub.
 */
extern "C" void arm_efi_init(void)
{
}
