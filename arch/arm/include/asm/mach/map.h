#pragma once
// Static mappings of the kernel page table, and the registry of the
// virtual areas they occupy.
#include <telvo/types.h>
#include <telvo/list.h>
#include <telvo/vmalloc.h>

struct mm_struct;

// A mapping request. (`virt` is the virtual address: the word the ABI
// would use is a keyword here.)
struct map_desc {
	unsigned long virt;
	unsigned long pfn;
	unsigned long length;
	unsigned int type;
};

// A static virtual area: mapped (VM_ARM_STATIC_MAPPING) or only reserved
// (VM_ARM_EMPTY_MAPPING), with the memory type in bits 24-20.
struct static_vm {
	struct vm_struct vm;
	struct list_head list;
};

#define VM_ARM_STATIC_MAPPING 0x40000000
#define VM_ARM_EMPTY_MAPPING 0x20000000
#define VM_ARM_MTYPE(mt) ((mt) << 20)
#define VM_ARM_MTYPE_MASK (0x1f << 20)

extern "C" {
extern struct list_head static_vmlist;

void create_mapping(const struct map_desc *md);
void create_mapping_late(struct mm_struct *mm, const struct map_desc *md, bool ng);
// The same with pages only, so that page permissions can be applied after.
void create_mapping_late_pages(struct mm_struct *mm, const struct map_desc *md, bool ng);
void iotable_init(const struct map_desc *io_desc, int nr);
void vm_reserve_area_early(unsigned long addr, unsigned long size, const void *caller);
void add_static_vm_early(struct static_vm *svm);
struct static_vm *find_static_vm_vaddr(void *vaddr);
// Reserves the free megabyte beside a static area that half-uses a pair.
void fill_pmd_gaps(void);
void pmd_empty_section_gap(unsigned long addr);
void pci_reserve_io(void);
}
