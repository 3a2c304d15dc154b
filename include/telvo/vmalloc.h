#pragma once
/*
 * Virtually contiguous kernel memory: ranges of the kernel's virtual
 * address space (vmap areas), their descriptors (vm_struct), and the
 * vmalloc family that backs them with separately allocated pages.
 */
#include <telvo/types.h>
#include <telvo/gfp.h>
#include <telvo/list.h>
#include <telvo/rbtree.h>
#include <asm/pgtable-types.h>

struct page;
struct notifier_block;

// Bits of vm_struct.flags.
#define VM_IOREMAP 0x00000001UL
#define VM_ALLOC 0x00000002UL
#define VM_VMALLOC VM_ALLOC
#define VM_MAP 0x00000004UL
#define VM_VMAP VM_MAP
#define VM_USERMAP 0x00000008UL
#define VM_DMA_COHERENT 0x00000010UL
#define VM_UNINITIALIZED 0x00000020UL
#define VM_NO_GUARD 0x00000040UL
#define VM_RESET_PERMS 0x00000100UL
#define VM_OWNS_PAGES 0x00000200UL
#define VM_HUGE_ALLOWED 0x00000400UL

// The module area lies just below the linear map.
#define MODULES_VADDR 0xbf000000UL
#define MODULES_END 0xbfe00000UL

struct vm_struct {
	struct vm_struct *next;
	void *addr;
	unsigned long size;
	unsigned long flags;
	struct page **pages;
	unsigned int nr_pages;
	phys_addr_t phys_addr;
	const void *caller;
};

struct vmap_area {
	unsigned long va_start;
	unsigned long va_end;
	struct rb_node rb_node;
	struct list_head list;
	// The largest free block below this node while free; the owner while busy.
	union {
		unsigned long subtree_max_size;
		struct vm_struct *vm;
	};
};

extern "C" {
extern bool vmap_initialized;
extern struct list_head vmap_area_list;

unsigned long vmalloc_start(void);
#define VMALLOC_START (vmalloc_start())
#define VMALLOC_END 0xff800000UL

bool is_vmalloc_addr(const void *x);
bool is_vmalloc_or_module_addr(const void *x);

void vmalloc_init(void);
void vm_area_add_early(struct vm_struct *vm);
void vm_area_register_early(struct vm_struct *vm, size_t align);

// Raw ranges.
struct vmap_area *alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart,
				  unsigned long vend, int node, gfp_t gfp_mask);
struct vmap_area *find_vmap_area(unsigned long addr);
void free_vmap_area(struct vmap_area *va);
void free_vmap_area_noflush(struct vmap_area *va);
void free_unmap_vmap_area(struct vmap_area *va);
void purge_vmap_area_lazy(void);
unsigned long lazy_max_pages(void);
int register_vmap_purge_notifier(struct notifier_block *nb);
int unregister_vmap_purge_notifier(struct notifier_block *nb);

// Described areas.
struct vm_struct *get_vm_area(unsigned long size, unsigned long flags);
struct vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, const void *caller);
struct vm_struct *__get_vm_area_caller(unsigned long size, unsigned long flags, unsigned long start,
				       unsigned long end, const void *caller);
struct vm_struct *__get_vm_area_node(unsigned long size, unsigned long align, unsigned long flags,
				     unsigned long start, unsigned long end, int node, gfp_t gfp_mask,
				     const void *caller);
struct vm_struct *find_vm_area(const void *addr);
struct vm_struct *remove_vm_area(const void *addr);
void free_vm_area(struct vm_struct *area);
struct vm_struct **pcpu_get_vm_areas(const unsigned long *offsets, const size_t *sizes, int nr_vms,
				     size_t align);
void pcpu_free_vm_areas(struct vm_struct **vms, int nr_vms);

// Kernel page-table helpers for a range.
[[nodiscard]] int vmap_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t prot,
					   struct page **pages, unsigned int page_shift);
[[nodiscard]] int vmap_pages_range(unsigned long addr, unsigned long end, pgprot_t prot, struct page **pages,
				   unsigned int page_shift);
void vunmap_range_noflush(unsigned long start, unsigned long end);
void vunmap_range(unsigned long addr, unsigned long end);
[[nodiscard]] int ioremap_page_range(unsigned long addr, unsigned long end, phys_addr_t phys_addr,
				     pgprot_t prot);
// Flushes the kernel TLB for a range on every CPU.
void flush_tlb_kernel_range(unsigned long start, unsigned long end);

// The vmalloc family.
void *__vmalloc_node_range(unsigned long size, unsigned long align, unsigned long start, unsigned long end,
			   gfp_t gfp_mask, pgprot_t prot, unsigned long vm_flags, int node, const void *caller);
void *__vmalloc_node(unsigned long size, unsigned long align, gfp_t gfp_mask, int node, const void *caller);
void *vmalloc(unsigned long size);
void *vzalloc(unsigned long size);
void *vmalloc_node(unsigned long size, int node);
void *vzalloc_node(unsigned long size, int node);
void *__vmalloc(unsigned long size, gfp_t gfp_mask);
void *vmalloc_32(unsigned long size);
void *vmalloc_huge(unsigned long size, gfp_t gfp_mask);
void *vmalloc_user(unsigned long size);
void *vmalloc_32_user(unsigned long size);
void vfree(const void *addr);
void vfree_atomic(const void *addr);
void *vmap(struct page **pages, unsigned int count, unsigned long flags, pgprot_t prot);
void vunmap(const void *addr);
struct page *vmalloc_to_page(const void *addr);
unsigned long vmalloc_to_pfn(const void *addr);
long vmalloc_nr_pages(void);

// n x size bytes (NULL when the product overflows); vcalloc zeroes them.
void *__vmalloc_array(size_t n, size_t size, gfp_t flags);
void *vmalloc_array(size_t n, size_t size);
void *__vcalloc(size_t n, size_t size, gfp_t flags);
void *vcalloc(size_t n, size_t size);
}

// The usable bytes of an area: its guard page is not.
static inline size_t get_vm_area_size(const struct vm_struct *area)
{
	return (area->flags & VM_NO_GUARD) ? area->size : area->size - 4096;
}
