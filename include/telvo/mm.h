#pragma once
// Memory management services.
#include <telvo/types.h>
#include <telvo/mm_types.h>
#include <telvo/mmzone.h>
#include <telvo/gfp.h>
#include <asm/memory.h>

struct task_struct;

extern "C" {
// Copies up to buflen bytes of the task's argument area (arguments separated
// by NULs) and returns how many were copied.
int get_cmdline(struct task_struct *task, char *buffer, int buflen);
// The first virtual address above the linear map of low memory.
extern void *high_memory;
// Prints, as the rest of a log line, what kind of memory addr is.
void mem_dump_obj(void *object);
// Whether pages are zeroed when allocated, and when freed (enabled when
// greater than 0).
extern int init_on_alloc;
extern int init_on_free;
// Freed pages are filled with PAGE_POISON and checked when handed out.
extern int _page_poisoning_enabled;
bool want_init_on_alloc(gfp_t flags);
bool want_init_on_free(void);
void init_mem_debugging_and_hardening(void);
void __kernel_poison_pages(struct page *page, int n);
void __kernel_unpoison_pages(struct page *page, int n);
// Prints a page descriptor's state; reason may be NULL.
void dump_page(struct page *page, const char *reason);
}

// Page frame numbers.
#define PFN_ALIGN(x) (((unsigned long)(x) + (PAGE_SIZE - 1)) & PAGE_MASK)
#define PFN_UP(x) (((x) + PAGE_SIZE - 1) >> PAGE_SHIFT)
#define PFN_DOWN(x) ((x) >> PAGE_SHIFT)
#define offset_in_page(p) ((unsigned long)(p) & ~PAGE_MASK)
#define PFN_PHYS(x) ((phys_addr_t)(x) << PAGE_SHIFT)
#define PHYS_PFN(x) ((unsigned long)((x) >> PAGE_SHIFT))
#define PAGE_ALIGN(addr) ALIGN((addr), PAGE_SIZE)

// The page map: one descriptor per page frame from the first frame of RAM.
#define ARCH_PFN_OFFSET ((unsigned long)(PHYS_OFFSET >> PAGE_SHIFT))

extern "C" {
extern struct page *mem_map;
// Whether a frame has a page descriptor (the architecture decides).
int pfn_valid(unsigned long pfn);
}

static inline struct page *pfn_to_page(unsigned long pfn) { return mem_map + (pfn - ARCH_PFN_OFFSET); }
static inline unsigned long page_to_pfn(const struct page *page)
{
	return (unsigned long)(page - mem_map) + ARCH_PFN_OFFSET;
}
#define page_to_phys(page) PFN_PHYS(page_to_pfn(page))
#define virt_to_pfn(kaddr) PHYS_PFN(__pa(kaddr))
#define virt_to_page(kaddr) pfn_to_page(virt_to_pfn(kaddr))
#define pfn_to_kaddr(pfn) __va((phys_addr_t)(pfn) << PAGE_SHIFT)
static inline void *lowmem_page_address(const struct page *page) { return __va(page_to_phys(page)); }

// The zone number lives in the top bits of the flags word.
static inline enum zone_type page_zonenum(const struct page *page)
{
	return (enum zone_type)((page->flags >> ZONES_PGSHIFT) & ZONES_MASK);
}
static inline bool PageHighMem(const struct page *page) { return is_highmem_idx(page_zonenum(page)); }
static inline struct zone *page_zone(const struct page *page)
{
	return &NODE_DATA(0)->node_zones[page_zonenum(page)];
}
static inline pg_data_t *page_pgdat(const struct page *page) { return NODE_DATA(0); }
static inline int page_to_nid(const struct page *page) { return 0; }
static inline struct zone *folio_zone(const struct folio *folio) { return page_zone(&folio->page); }
static inline void set_page_zone(struct page *page, enum zone_type zone)
{
	page->flags &= ~(ZONES_MASK << ZONES_PGSHIFT);
	page->flags |= ((unsigned long)zone & ZONES_MASK) << ZONES_PGSHIFT;
}
static inline void set_page_links(struct page *page, enum zone_type zone, int node, unsigned long pfn)
{
	set_page_zone(page, zone);
}

// Pageblock bits (4 per pageblock, in the zone's bitmap).
extern "C" {
unsigned long get_pfnblock_flags_mask(const struct page *page, unsigned long pfn, unsigned long mask);
void set_pfnblock_flags_mask(struct page *page, unsigned long flags, unsigned long pfn, unsigned long mask);
void set_pageblock_migratetype(struct page *page, int migratetype);
int get_pfnblock_migratetype(const struct page *page, unsigned long pfn);
}
#define get_pageblock_migratetype(page) get_pfnblock_migratetype((page), page_to_pfn(page))

// References to a page (to the head of its compound block); the last put
// frees it.
extern "C" {
void get_page(struct page *page);
void put_page(struct page *page);
}

// Folio references; the last put frees the folio through __folio_put.
extern "C" void __folio_put(struct folio *folio);
static inline void folio_get(struct folio *folio) { atomic_inc(&folio->_refcount); }
static inline void folio_ref_add(struct folio *folio, int nr) { atomic_add(nr, &folio->_refcount); }
static inline bool folio_put_testzero(struct folio *folio) { return atomic_dec_and_test(&folio->_refcount); }
static inline void folio_put(struct folio *folio)
{
	if (folio_put_testzero(folio))
		__folio_put(folio);
}
// Drops nr references; the last one frees the folio.
static inline void folio_put_refs(struct folio *folio, int nr)
{
	if (atomic_sub_return(nr, &folio->_refcount) == 0)
		__folio_put(folio);
}
// A lookup without locks pins a folio only while its count is not zero:
// a zero count means it is being freed.
static inline bool folio_ref_try_add_rcu(struct folio *folio, int count)
{
	return atomic_add_unless(&folio->_refcount, count, 0);
}
static inline bool folio_try_get_rcu(struct folio *folio) { return folio_ref_try_add_rcu(folio, 1); }
static inline bool folio_try_get(struct folio *folio) { return folio_ref_try_add_rcu(folio, 1); }

// Compound blocks and their destructors.
typedef void compound_page_dtor(struct page *);
extern "C" {
extern compound_page_dtor *const compound_page_dtors[NR_COMPOUND_DTORS];
void prep_compound_page(struct page *page, unsigned int order);
void destroy_large_folio(struct folio *folio);
void free_compound_page(struct page *page);
void split_page(struct page *page, unsigned int order);
bool is_free_buddy_page(struct page *page);
}

// Page counts: all pages the allocator owns, and those in high memory.
extern "C" {
extern atomic_long_t _totalram_pages;
extern atomic_long_t _totalhigh_pages;
extern unsigned long totalcma_pages;
}
static inline unsigned long totalram_pages(void) { return (unsigned long)atomic_long_read(&_totalram_pages); }
static inline void totalram_pages_add(long count) { atomic_long_add(count, &_totalram_pages); }
static inline void totalram_pages_inc(void) { atomic_long_inc(&_totalram_pages); }
static inline unsigned long totalhigh_pages(void) { return (unsigned long)atomic_long_read(&_totalhigh_pages); }

// The page order that holds size bytes.
static inline unsigned int get_order(unsigned long size)
{
	size = (size - 1) >> PAGE_SHIFT;
	return size ? (unsigned int)(sizeof(long) * 8 - __builtin_clzl(size)) : 0;
}

// Start-up of the page map and the zones.
enum meminit_context {
	MEMINIT_EARLY,
	MEMINIT_HOTPLUG,
};

extern "C" {
extern unsigned long max_low_pfn;
extern unsigned long min_low_pfn;
extern unsigned long max_pfn;
extern unsigned long max_possible_pfn;
extern unsigned long nr_kernel_pages;
extern unsigned long nr_all_pages;
extern unsigned long highest_memmap_pfn;
extern bool mirrored_kernelcore;

void free_area_init(unsigned long *max_zone_pfn);
void get_pfn_range_for_nid(unsigned int nid, unsigned long *start_pfn, unsigned long *end_pfn);
unsigned long absent_pages_in_range(unsigned long start_pfn, unsigned long end_pfn);
unsigned long __absent_pages_in_range(int nid, unsigned long range_start_pfn, unsigned long range_end_pfn);
unsigned long node_map_pfn_alignment(void);
void reserve_bootmem_region(phys_addr_t start, phys_addr_t end);
void set_dma_reserve(unsigned long new_dma_reserve);
void set_pageblock_order(void);
bool arch_has_descending_max_zone_pfns(void);
// Hands a free block of boot memory to the page allocator.
void memblock_free_pages(struct page *page, unsigned long pfn, unsigned int order);
void __free_pages_core(struct page *page, unsigned int order);

// Boot options of the memory start-up, run by start-up: 0 when taken.
int set_mminit_loglevel(char *str);
int cmdline_parse_kernelcore(char *p);
int cmdline_parse_movablecore(char *p);

// Start-up of the page allocator, in this order.
void build_all_zonelists(pg_data_t *pgdat);
void page_alloc_init(void);
// The architecture's: releases the free boot memory to the page allocator.
void mem_init(void);
void mem_init_print_info(void);
void setup_per_cpu_pageset(void);
int init_per_zone_wmark_min(void);
int mm_compute_batch_init(void);
int mm_sysfs_init(void);
void page_alloc_init_late(void);

// The pages of the zones up to ZONE_NORMAL beyond their high watermarks:
// what kernel buffers may use.
unsigned long nr_free_buffer_pages(void);

// Reserved memory given back to the allocator.
void free_reserved_page(struct page *page);
unsigned long free_reserved_area(void *start, void *end, int poison, const char *s);
void adjust_managed_page_count(struct page *page, long count);
}

// Taking references to the pages under user addresses.
#define FOLL_WRITE 0x01       // writable pages wanted
#define FOLL_TOUCH 0x02       // mark the pages accessed (dirty when writing)
#define FOLL_GET 0x04         // an ordinary reference on each page
#define FOLL_DUMP 0x08        // core dump: holes are errors, not faulted in
#define FOLL_FORCE 0x10       // ptrace-style access past missing permissions
#define FOLL_NOWAIT 0x20      // start I/O but do not wait for it
#define FOLL_NOFAULT 0x80     // do not fault pages in
#define FOLL_HWPOISON 0x100   // poisoned pages give -EHWPOISON
#define FOLL_MIGRATION 0x400  // wait out migration entries
#define FOLL_TRIED 0x800      // a retry of a fault
#define FOLL_REMOTE 0x2000    // not the caller's address space
#define FOLL_ANON 0x8000      // anonymous mappings only
#define FOLL_LONGTERM 0x10000 // a long-term pin
#define FOLL_PIN 0x40000      // pinned pages
#define FOLL_FAST_ONLY 0x80000 // never take the mmap lock

// A pin of a single page adds this many references.
#define GUP_PIN_COUNTING_BIAS 1024
// Address-space flag: pages of it have been pinned at some time.
#define MMF_HAS_PINNED 27

#ifndef __user
#define __user
#endif
struct vm_area_struct;
extern "C" {
int get_user_pages_fast(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages);
int get_user_pages_fast_only(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages);
int pin_user_pages_fast(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages);
int pin_user_pages_fast_only(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages);
long __get_user_pages(struct mm_struct *mm, unsigned long start, unsigned long nr_pages, unsigned int gup_flags,
		      struct page **pages, struct vm_area_struct **vmas, int *locked);
long get_user_pages(unsigned long start, unsigned long nr_pages, unsigned int gup_flags, struct page **pages,
		    struct vm_area_struct **vmas);
long pin_user_pages(unsigned long start, unsigned long nr_pages, unsigned int gup_flags, struct page **pages,
		    struct vm_area_struct **vmas);
long get_user_pages_unlocked(unsigned long start, unsigned long nr_pages, struct page **pages,
			     unsigned int gup_flags);
long pin_user_pages_unlocked(unsigned long start, unsigned long nr_pages, struct page **pages,
			     unsigned int gup_flags);
long get_user_pages_remote(struct mm_struct *mm, unsigned long start, unsigned long nr_pages,
			   unsigned int gup_flags, struct page **pages, struct vm_area_struct **vmas, int *locked);
long pin_user_pages_remote(struct mm_struct *mm, unsigned long start, unsigned long nr_pages,
			   unsigned int gup_flags, struct page **pages, struct vm_area_struct **vmas, int *locked);
long __gup_longterm_locked(struct mm_struct *mm, unsigned long start, unsigned long nr_pages,
			   struct page **pages, struct vm_area_struct **vmas, unsigned int gup_flags);
int check_vma_flags(struct vm_area_struct *vma, unsigned long gup_flags);
struct page *follow_page(struct vm_area_struct *vma, unsigned long address, unsigned int foll_flags);
struct page *get_dump_page(unsigned long addr);

// Pins (mm/gup): taken by the walk, released by the caller.
bool try_grab_page(struct page *page, unsigned int flags);
struct folio *try_grab_folio(struct page *page, int refs, unsigned int flags);
void unpin_user_page(struct page *page);
void unpin_user_pages(struct page **pages, unsigned long npages);
void unpin_user_pages_dirty_lock(struct page **pages, unsigned long npages, bool make_dirty);
void unpin_user_page_range_dirty_lock(struct page *page, unsigned long npages, bool make_dirty);

// Faulting user ranges in without taking references.
size_t fault_in_writeable(char __user *uaddr, size_t size);
size_t fault_in_subpage_writeable(char __user *uaddr, size_t size);
int fixup_user_fault(struct mm_struct *mm, unsigned long address, unsigned int fault_flags, bool *unlocked);
long populate_vma_page_range(struct vm_area_struct *vma, unsigned long start, unsigned long end, int *locked);
long faultin_vma_page_range(struct vm_area_struct *vma, unsigned long start, unsigned long end, bool write,
			    int *locked);
int __mm_populate(unsigned long start, unsigned long len, int ignore_errors);

// Another address space's memory, page by page: the bytes moved.
int access_remote_vm(struct mm_struct *mm, unsigned long addr, void *buf, int len, unsigned int gup_flags);
int __access_remote_vm(struct mm_struct *mm, unsigned long addr, void *buf, int len, unsigned int gup_flags);
int access_process_vm(struct task_struct *tsk, unsigned long addr, void *buf, int len, unsigned int gup_flags);
}
static inline void mm_populate(unsigned long addr, unsigned long len) { (void)__mm_populate(addr, len, 1); }

// False positives for single pages with very many references, never false negatives.
static inline bool folio_maybe_dma_pinned(struct folio *folio)
{
	if (folio_test_large(folio))
		return atomic_read(&folio->_pincount) > 0;
	return (unsigned int)folio_ref_count(folio) >= GUP_PIN_COUNTING_BIAS;
}

// What maps a folio (mm/util): its address space (NULL for anonymous,
// movable and slab folios), whether and how often it is mapped.
struct anon_vma;
extern "C" {
struct address_space *folio_mapping(struct folio *folio);
bool folio_mapped(struct folio *folio);
int folio_mapcount(struct folio *folio);
int __page_mapcount(struct page *page);
void *page_rmapping(struct page *page);
struct anon_vma *folio_anon_vma(struct folio *folio);
void folio_copy(struct folio *dst, struct folio *src);
void flush_dcache_folio(struct folio *folio);
int memcmp_pages(struct page *page1, struct page *page2);
}

/*
 * Mappings of an address space.
 */
#define VM_NONE 0x00000000UL
#define VM_READ 0x00000001UL
#define VM_WRITE 0x00000002UL
#define VM_EXEC 0x00000004UL
#define VM_SHARED 0x00000008UL
#define VM_MAYREAD 0x00000010UL
#define VM_MAYWRITE 0x00000020UL
#define VM_MAYEXEC 0x00000040UL
#define VM_MAYSHARE 0x00000080UL
#define VM_GROWSDOWN 0x00000100UL
#define VM_UFFD_MISSING 0x00000200UL
#define VM_PFNMAP 0x00000400UL
#define VM_UFFD_WP 0x00001000UL
#define VM_LOCKED 0x00002000UL
#define VM_IO 0x00004000UL
#define VM_SEQREAD 0x00008000UL
#define VM_RANDREAD 0x00010000UL
#define VM_DONTCOPY 0x00020000UL
#define VM_DONTEXPAND 0x00040000UL
#define VM_LOCKONFAULT 0x00080000UL
#define VM_ACCOUNT 0x00100000UL
#define VM_NORESERVE 0x00200000UL
#define VM_HUGETLB 0x00400000UL
#define VM_SYNC 0x00800000UL
#define VM_ARCH_1 0x01000000UL
#define VM_WIPEONFORK 0x02000000UL
#define VM_DONTDUMP 0x04000000UL
#define VM_MIXEDMAP 0x10000000UL
#define VM_HUGEPAGE 0x20000000UL
#define VM_NOHUGEPAGE 0x40000000UL
#define VM_MERGEABLE 0x80000000UL

#define VM_ACCESS_FLAGS (VM_READ | VM_WRITE | VM_EXEC)
// Mappings of these kinds are never merged or expanded.
#define VM_SPECIAL (VM_IO | VM_DONTEXPAND | VM_PFNMAP | VM_MIXEDMAP)
#define VM_LOCKED_MASK (VM_LOCKED | VM_LOCKONFAULT)

struct vm_fault;

struct vm_operations_struct {
	void (*open)(struct vm_area_struct *area);
	void (*close)(struct vm_area_struct *area);
	int (*may_split)(struct vm_area_struct *area, unsigned long addr);
	int (*mremap)(struct vm_area_struct *area);
	int (*mprotect)(struct vm_area_struct *vma, unsigned long start, unsigned long end, unsigned long newflags);
	unsigned int (*fault)(struct vm_fault *vmf);
	unsigned int (*huge_fault)(struct vm_fault *vmf, int pe_size);
	unsigned int (*map_pages)(struct vm_fault *vmf, unsigned long start_pgoff, unsigned long end_pgoff);
	unsigned long (*pagesize)(struct vm_area_struct *area);
	unsigned int (*page_mkwrite)(struct vm_fault *vmf);
	unsigned int (*pfn_mkwrite)(struct vm_fault *vmf);
	int (*access)(struct vm_area_struct *vma, unsigned long addr, void *buf, int len, int write);
	const char *(*name)(struct vm_area_struct *vma);
	struct page *(*find_special_page)(struct vm_area_struct *vma, unsigned long addr);
};

static inline unsigned long vma_pages(const struct vm_area_struct *vma)
{
	return (vma->vm_end - vma->vm_start) >> PAGE_SHIFT;
}

struct mempolicy;
struct anon_vma_name;

extern "C" {
extern int sysctl_max_map_count;

// Mapping records (kernel/fork).
struct vm_area_struct *vm_area_alloc(struct mm_struct *mm);
struct vm_area_struct *vm_area_dup(struct vm_area_struct *orig);
void vm_area_free(struct vm_area_struct *vma);
extern const struct vm_operations_struct vma_dummy_vm_ops;

// Lookups; the caller holds mmap_lock at least for reading.
struct vm_area_struct *find_vma(struct mm_struct *mm, unsigned long addr);
struct vm_area_struct *vma_lookup(struct mm_struct *mm, unsigned long addr);
struct vm_area_struct *find_vma_intersection(struct mm_struct *mm, unsigned long start_addr, unsigned long end_addr);
struct vm_area_struct *find_vma_prev(struct mm_struct *mm, unsigned long addr, struct vm_area_struct **pprev);

// Changes; the caller holds mmap_lock for writing.
void vma_mas_store(struct vm_area_struct *vma, struct ma_state *mas);
void vma_mas_remove(struct vm_area_struct *vma, struct ma_state *mas);
[[nodiscard]] int vma_link(struct mm_struct *mm, struct vm_area_struct *vma);
void unlink_file_vma(struct vm_area_struct *vma);
[[nodiscard]] int __vma_adjust(struct vm_area_struct *vma, unsigned long start, unsigned long end, unsigned long pgoff,
			       struct vm_area_struct *insert, struct vm_area_struct *expand);
struct vm_area_struct *vma_merge(struct mm_struct *mm, struct vm_area_struct *prev, unsigned long addr,
				 unsigned long end, unsigned long vm_flags, struct anon_vma *anon_vma,
				 struct file *file, unsigned long pgoff, struct mempolicy *policy,
				 struct vm_userfaultfd_ctx vm_userfaultfd_ctx, struct anon_vma_name *anon_name);
[[nodiscard]] int vma_expand(struct ma_state *mas, struct vm_area_struct *vma, unsigned long start,
			     unsigned long end, unsigned long pgoff, struct vm_area_struct *next);
[[nodiscard]] int __split_vma(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr, int new_below);
[[nodiscard]] int split_vma(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr, int new_below);
struct anon_vma *find_mergeable_anon_vma(struct vm_area_struct *vma);
void vma_close(struct vm_area_struct *vma);

// Page protections of mappings.
pgprot_t vm_get_page_prot(unsigned long vm_flags);
// Moves the page-table entries of a range to another address: the bytes moved.
unsigned long move_page_tables(struct vm_area_struct *vma, unsigned long old_addr, struct vm_area_struct *new_vma,
			       unsigned long new_addr, unsigned long len, bool need_rmap_locks);
pgprot_t vm_pgprot_modify(pgprot_t oldprot, unsigned long vm_flags);
int vma_wants_writenotify(struct vm_area_struct *vma, pgprot_t vm_page_prot);
void vma_set_page_prot(struct vm_area_struct *vma);

// Every file and anon_vma lock of an address space at once.
[[nodiscard]] int mm_take_all_locks(struct mm_struct *mm);
void mm_drop_all_locks(struct mm_struct *mm);
}

// The file's interval tree of mappings, keyed by page offsets.
extern "C" {
void vma_interval_tree_insert(struct vm_area_struct *node, struct rb_root_cached *root);
void vma_interval_tree_insert_after(struct vm_area_struct *node, struct vm_area_struct *prev,
				    struct rb_root_cached *root);
void vma_interval_tree_remove(struct vm_area_struct *node, struct rb_root_cached *root);
struct vm_area_struct *vma_interval_tree_iter_first(struct rb_root_cached *root, unsigned long start,
						    unsigned long last);
struct vm_area_struct *vma_interval_tree_iter_next(struct vm_area_struct *node, unsigned long start,
						   unsigned long last);
struct vm_area_struct *vma_interval_tree_subtree_search(struct vm_area_struct *node, unsigned long start,
							unsigned long last);
void vma_interval_tree_augment_rotate(struct rb_node *rb_old, struct rb_node *rb_new);
}
#define vma_interval_tree_foreach(vma, root, start, last)                              \
	for (vma = vma_interval_tree_iter_first(root, start, last); vma;              \
	     vma = vma_interval_tree_iter_next(vma, start, last))

// One fault in progress, handed to every fault routine and VMA callback.
struct vm_fault {
	struct vm_area_struct *vma;
	gfp_t gfp_mask;
	unsigned long pgoff;
	unsigned long address;
	unsigned long real_address;
	unsigned int flags;
	pmd_t *pmd;
	pud_t *pud;
	pte_t orig_pte;
	struct page *cow_page;
	struct page *page;
	pte_t *pte;
	spinlock_t *ptl;
	struct page *prealloc_pte;
};

struct pt_regs;
extern "C" {
extern unsigned long fault_around_bytes;
vm_fault_t do_fault(struct vm_fault *vmf);
vm_fault_t finish_fault(struct vm_fault *vmf);
void do_set_pte(struct vm_fault *vmf, struct page *page, unsigned long addr);
vm_fault_t do_wp_page(struct vm_fault *vmf);
vm_fault_t finish_mkwrite_fault(struct vm_fault *vmf);
vm_fault_t filemap_fault(struct vm_fault *vmf);
vm_fault_t filemap_map_pages(struct vm_fault *vmf, unsigned long start_pgoff, unsigned long end_pgoff);
[[nodiscard]] int fault_around_bytes_set(void *data, u64 val);
/*
 * The mapping that covers addr with the mmap lock held for reading, or
 * null with the lock released.
 */
struct vm_area_struct *lock_mm_and_find_vma(struct mm_struct *mm, unsigned long addr, struct pt_regs *regs);
// Serves a fault in vma; VM_FAULT_RETRY and VM_FAULT_COMPLETED come back with the lock released.
vm_fault_t handle_mm_fault(struct vm_area_struct *vma, unsigned long address, unsigned int flags,
			   struct pt_regs *regs);
void mmap_read_unlock(struct mm_struct *mm);
}


/*
 * Unmapping and freeing page ranges, the resident-set counters, and
 * inserting pages and raw frames into user mappings (mm/memory).
 */
struct mmu_gather;
struct address_space;
struct ma_state;
struct maple_tree;

// Which mappings an unmapping removes; a null pointer is "everything".
struct zap_details {
	struct folio *single_folio;
	bool even_cows;
	unsigned int zap_flags;
};
#define ZAP_FLAG_DROP_MARKER 0x1
#define ZAP_FLAG_UNMAP 0x2

// A frame number whose high bits carry flags; only the number is used.
typedef struct {
	u64 val;
} pfn_t;
static inline unsigned long pfn_t_to_pfn(pfn_t pfn) { return (unsigned long)(pfn.val & ((1ULL << 52) - 1)); }

extern "C" {
// The shared zero page's frame.
extern unsigned long zero_pfn;

struct page *vm_normal_page(struct vm_area_struct *vma, unsigned long addr, pte_t pte);
struct folio *vm_normal_folio(struct vm_area_struct *vma, unsigned long addr, pte_t pte);
void print_bad_pte(struct vm_area_struct *vma, unsigned long addr, pte_t pte, struct page *page);

void unmap_page_range(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long addr, unsigned long end,
		      struct zap_details *details);
void unmap_single_vma(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long start_addr,
		      unsigned long end_addr, struct zap_details *details);
void unmap_vmas(struct mmu_gather *tlb, struct maple_tree *mt, struct vm_area_struct *vma,
		unsigned long start_addr, unsigned long end_addr);
void zap_page_range(struct vm_area_struct *vma, unsigned long start, unsigned long size);
void zap_page_range_single(struct vm_area_struct *vma, unsigned long address, unsigned long size,
			   struct zap_details *details);
void zap_vma_ptes(struct vm_area_struct *vma, unsigned long address, unsigned long size);
void unmap_mapping_pages(struct address_space *mapping, unsigned long start, unsigned long nr, bool even_cows);
void unmap_mapping_range(struct address_space *mapping, loff_t const holebegin, loff_t const holelen,
			 int even_cows);
void unmap_mapping_folio(struct folio *folio);
void free_pgtables(struct mmu_gather *tlb, struct maple_tree *mt, struct vm_area_struct *vma,
		   unsigned long floor, unsigned long ceiling);
void free_pgd_range(struct mmu_gather *tlb, unsigned long addr, unsigned long end, unsigned long floor,
		    unsigned long ceiling);

// Resident-set counters; a task caches its own deltas until it folds them.
void add_mm_counter_fast(struct mm_struct *mm, int member, int value);
void sync_mm_rss(struct mm_struct *mm);
void check_sync_rss_stat(struct task_struct *task);
void mm_trace_rss_stat(struct mm_struct *mm, int member, long count);

[[nodiscard]] int vm_insert_page(struct vm_area_struct *vma, unsigned long addr, struct page *page);
[[nodiscard]] int vm_insert_pages(struct vm_area_struct *vma, unsigned long addr, struct page **pages,
				  unsigned long *num);
[[nodiscard]] int vm_map_pages(struct vm_area_struct *vma, struct page **pages, unsigned long num);
[[nodiscard]] int vm_map_pages_zero(struct vm_area_struct *vma, struct page **pages, unsigned long num);
vm_fault_t vmf_insert_pfn(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn);
vm_fault_t vmf_insert_pfn_prot(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn, pgprot_t pgprot);
vm_fault_t vmf_insert_mixed(struct vm_area_struct *vma, unsigned long addr, pfn_t pfn);
vm_fault_t vmf_insert_mixed_prot(struct vm_area_struct *vma, unsigned long addr, pfn_t pfn, pgprot_t pgprot);
vm_fault_t vmf_insert_mixed_mkwrite(struct vm_area_struct *vma, unsigned long addr, pfn_t pfn);
[[nodiscard]] int remap_pfn_range(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn,
				  unsigned long size, pgprot_t prot);
[[nodiscard]] int remap_pfn_range_notrack(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn,
					  unsigned long size, pgprot_t prot);
[[nodiscard]] int vm_iomap_memory(struct vm_area_struct *vma, phys_addr_t start, unsigned long len);
}

static inline long get_mm_counter(struct mm_struct *mm, int member)
{
	long val = atomic_long_read(&mm->rss_stat[member]);
	// Per-task caches may hold the balancing deltas for a while.
	return val < 0 ? 0 : val;
}
static inline unsigned long get_mm_rss(struct mm_struct *mm)
{
	return (unsigned long)(get_mm_counter(mm, MM_FILEPAGES) + get_mm_counter(mm, MM_ANONPAGES) +
			       get_mm_counter(mm, MM_SHMEMPAGES));
}
static inline void update_hiwater_rss(struct mm_struct *mm)
{
	unsigned long rss = get_mm_rss(mm);
	if (mm->hiwater_rss < rss)
		mm->hiwater_rss = rss;
}
static inline void add_mm_counter(struct mm_struct *mm, int member, long value)
{
	long count = atomic_long_add_return(value, &mm->rss_stat[member]);
	mm_trace_rss_stat(mm, member, count);
}
static inline int mm_counter_file(struct page *page)
{
	return PageSwapBacked(page) ? MM_SHMEMPAGES : MM_FILEPAGES;
}
static inline int mm_counter(struct page *page)
{
	if ((unsigned long)compound_head(page)->mapping & 1UL)
		return MM_ANONPAGES;
	return mm_counter_file(page);
}

/*
 * The heap, stacks and mappings whose pages the kernel supplies (mm/mmap).
 */
struct vm_special_mapping {
	const char *name;
	// Null-terminated; page i backs the i-th page of the mapping.
	struct page **pages;
	// When set, serves every fault instead of the page array.
	vm_fault_t (*fault)(const struct vm_special_mapping *sm, struct vm_area_struct *vma, struct vm_fault *vmf);
	int (*mremap)(const struct vm_special_mapping *sm, struct vm_area_struct *new_vma);
};

struct list_head;
extern "C" {
long sys_brk(unsigned long brk);
[[nodiscard]] int vm_brk_flags(unsigned long addr, unsigned long request, unsigned long flags);
[[nodiscard]] int vm_brk(unsigned long addr, unsigned long len);
[[nodiscard]] int check_brk_limits(unsigned long addr, unsigned long len);
[[nodiscard]] int expand_downwards(struct vm_area_struct *vma, unsigned long address);
[[nodiscard]] int expand_stack_locked(struct vm_area_struct *vma, unsigned long address);
struct vm_area_struct *expand_stack(struct mm_struct *mm, unsigned long addr);
struct vm_area_struct *find_extend_vma_locked(struct mm_struct *mm, unsigned long addr);
int cmdline_parse_stack_guard_gap(char *p);
struct vm_area_struct *_install_special_mapping(struct mm_struct *mm, unsigned long addr, unsigned long len,
						unsigned long vm_flags, const struct vm_special_mapping *sm);
[[nodiscard]] int install_special_mapping(struct mm_struct *mm, unsigned long addr, unsigned long len,
					  unsigned long vm_flags, struct page **pages);
bool vma_is_special_mapping(const struct vm_area_struct *vma, const struct vm_special_mapping *sm);
[[nodiscard]] int insert_vm_struct(struct mm_struct *mm, struct vm_area_struct *vma);
struct vm_area_struct *copy_vma(struct vm_area_struct **vmap, unsigned long addr, unsigned long len,
				unsigned long pgoff, bool *need_rmap_locks);
long sys_remap_file_pages(unsigned long start, unsigned long size, unsigned long prot, unsigned long pgoff,
			  unsigned long flags);
int init_user_reserve(void);
int init_admin_reserve(void);

/*
 * Copying page ranges at fork (mm/memory) and protection changes
 * (mm/mprotect).
 */
bool vma_needs_copy(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma);
[[nodiscard]] int copy_page_range(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma);
// Test hook: a non-zero result fails the child's PTE table allocation.
extern int (*ktest_copy_pte_fault)(void);
long sys_mprotect(unsigned long start, size_t len, unsigned long prot);
int do_mprotect_pkey(unsigned long start, size_t len, unsigned long prot, int pkey);
[[nodiscard]] int mprotect_fixup(struct mmu_gather *tlb, struct vm_area_struct *vma, struct vm_area_struct **pprev,
				 unsigned long start, unsigned long end, unsigned long newflags);
unsigned long change_protection(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long start,
				unsigned long end, pgprot_t newprot, unsigned long cp_flags);
}
// change_protection flags.
#define CP_TRY_WRITABLE 0x1UL
#define CP_UFFD_WP 0x4UL
#define CP_UFFD_WP_RESOLVE 0x8UL
