#pragma once
// UEFI memory descriptors, as the firmware lays them out.
#include <telvo/types.h>

#define EFI_MEMORY_UC 0x1ull
#define EFI_MEMORY_WC 0x2ull
#define EFI_MEMORY_WT 0x4ull
#define EFI_MEMORY_WB 0x8ull
#define EFI_MEMORY_XP 0x4000ull
#define EFI_MEMORY_RO 0x20000ull

#define EFI_PAGE_SHIFT 12

typedef struct {
	u32 type;
	u32 pad;
	u64 phys_addr;
	u64 virt_addr;
	u64 num_pages;
	u64 attribute;
} efi_memory_desc_t;

static_assert(sizeof(efi_memory_desc_t) == 40);

struct mm_struct;

extern "C" {
[[nodiscard]] int efi_create_mapping(struct mm_struct *mm, efi_memory_desc_t *md);
[[nodiscard]] int efi_set_mapping_permissions(struct mm_struct *mm, efi_memory_desc_t *md);
void arm_efi_init(void);
}
