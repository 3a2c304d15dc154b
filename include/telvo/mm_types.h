#pragma once
/*
 * The page descriptor: one per page frame of RAM, in the flat page map
 * (mem_map). Its middle five words are shared by the users of a page: the
 * page cache and the allocator, page pools, the tail pages of a compound
 * block, page tables, device memory and deferred freeing.
 */
#include <telvo/types.h>
#include <telvo/atomic.h>
#include <telvo/list.h>
#include <telvo/rcupdate.h>
#include <telvo/spinlock.h>
#include <telvo/cpumask.h>
#include <asm/mmu.h>

struct address_space;
struct page_pool;
struct mm_struct;
struct dev_pagemap;

struct page {
	// Page flags (bits 0-21), reclaim's LRU tier and generation (25-29),
	// zone number (30-31).
	unsigned long flags;
	union {
		// Page cache, anonymous memory and the page allocator.
		struct {
			union {
				struct list_head lru;
				// Heading a free buddy block.
				struct list_head buddy_list;
				// On a per-CPU free list.
				struct list_head pcp_list;
				// Mlocked: never on an LRU list.
				struct {
					void *__filler;
					unsigned int mlock_count;
				};
			};
			// Bit 0: anonymous; low bits 2: driver-movable; 3: merged page.
			struct address_space *mapping;
			// Offset in the mapping; the migrate type on a per-CPU list.
			unsigned long index;
			// Buddy order while free; otherwise the owner's.
			unsigned long private_data;
		};
		// Network page pools.
		struct {
			unsigned long pp_magic;
			struct page_pool *pp;
			unsigned long _pp_mapping_pad;
			unsigned long dma_addr;
			union {
				unsigned long dma_addr_upper;
				atomic_long_t pp_frag_count;
			};
		};
		// First tail page of a compound block.
		struct {
			unsigned long compound_head; // head address | 1 in every tail
			unsigned char compound_dtor;
			unsigned char compound_order;
			atomic_t compound_mapcount;
			atomic_t compound_pincount;
		};
		// Second tail page.
		struct {
			unsigned long _compound_pad_1;
			unsigned long _compound_pad_2;
			struct list_head deferred_list;
		};
		// Page-table page.
		struct {
			unsigned long _pt_pad_1;
			struct page *pmd_huge_pte;
			unsigned long _pt_pad_2;
			union {
				struct mm_struct *pt_mm;
				atomic_t pt_frag_refcount;
			};
			// A sleeping lock does not fit in a word: kept aside.
			spinlock_t *ptl;
		};
		// Device memory.
		struct {
			struct dev_pagemap *pgmap;
			void *zone_device_data;
		};
		struct callback_head callback_head;
	};
	union {
		// Page-table mappings minus one; -1 is also "no page type".
		atomic_t _mapcount;
		unsigned int page_type;
	};
	atomic_t _refcount;
	// Owning memory control group, low bits are flags.
	unsigned long memcg_data;
};

// A head page, or a single page, together with its first tail page.
struct folio {
	union {
		struct {
			unsigned long flags;
			union {
				struct list_head lru;
				struct {
					void *__filler;
					unsigned int mlock_count;
				};
			};
			struct address_space *mapping;
			unsigned long index;
			unsigned long private_data;
			atomic_t _mapcount;
			atomic_t _refcount;
			unsigned long memcg_data;
		};
		struct page page;
	};
	union {
		struct {
			unsigned long _flags_1;
			union {
				struct {
					unsigned long __head;
					unsigned char _folio_dtor;
					unsigned char _folio_order;
					atomic_t _total_mapcount;
					atomic_t _pincount;
				};
				struct {
					struct list_head __lru_1;
					struct address_space *__mapping_1;
					unsigned long __index_1;
					unsigned long _private_1;
				};
			};
		};
		struct page __page_1;
	};
};

#define FOLIO_MATCH(pg, fl) static_assert(__builtin_offsetof(struct page, pg) == __builtin_offsetof(struct folio, fl))
FOLIO_MATCH(flags, flags);
FOLIO_MATCH(lru, lru);
FOLIO_MATCH(mapping, mapping);
FOLIO_MATCH(index, index);
FOLIO_MATCH(private_data, private_data);
FOLIO_MATCH(_mapcount, _mapcount);
FOLIO_MATCH(_refcount, _refcount);
FOLIO_MATCH(memcg_data, memcg_data);
#undef FOLIO_MATCH
#define FOLIO_MATCH(pg, fl) \
	static_assert(sizeof(struct page) + __builtin_offsetof(struct page, pg) == __builtin_offsetof(struct folio, fl))
FOLIO_MATCH(flags, _flags_1);
FOLIO_MATCH(compound_head, __head);
FOLIO_MATCH(compound_dtor, _folio_dtor);
FOLIO_MATCH(compound_order, _folio_order);
FOLIO_MATCH(compound_mapcount, _total_mapcount);
FOLIO_MATCH(compound_pincount, _pincount);
FOLIO_MATCH(private_data, _private_1);
#undef FOLIO_MATCH
static_assert(sizeof(struct folio) == 2 * sizeof(struct page));
// Nine words: the page map costs 36 bytes per page frame.
static_assert(sizeof(long) != 4 || sizeof(struct page) == 36);
static_assert(sizeof(long) != 4 || __builtin_offsetof(struct page, _mapcount) == 24);

// Page-fault results.
typedef unsigned int vm_fault_t;
#define VM_FAULT_OOM 0x000001
#define VM_FAULT_SIGBUS 0x000002
#define VM_FAULT_MAJOR 0x000004
#define VM_FAULT_WRITE 0x000008
#define VM_FAULT_HWPOISON 0x000010
#define VM_FAULT_HWPOISON_LARGE 0x000020
#define VM_FAULT_SIGSEGV 0x000040
#define VM_FAULT_NOPAGE 0x000100
#define VM_FAULT_LOCKED 0x000200
#define VM_FAULT_RETRY 0x000400
#define VM_FAULT_FALLBACK 0x000800
#define VM_FAULT_DONE_COW 0x001000
#define VM_FAULT_NEEDDSYNC 0x002000
#define VM_FAULT_COMPLETED 0x004000
#define VM_FAULT_ERROR (VM_FAULT_OOM | VM_FAULT_SIGBUS | VM_FAULT_SIGSEGV | VM_FAULT_HWPOISON | \
			VM_FAULT_FALLBACK | VM_FAULT_HWPOISON_LARGE)

// How a fault may be served.
#define FAULT_FLAG_WRITE 0x01
#define FAULT_FLAG_MKWRITE 0x02
#define FAULT_FLAG_ALLOW_RETRY 0x04
#define FAULT_FLAG_RETRY_NOWAIT 0x08
#define FAULT_FLAG_KILLABLE 0x10
#define FAULT_FLAG_TRIED 0x20
#define FAULT_FLAG_USER 0x40
#define FAULT_FLAG_REMOTE 0x80
#define FAULT_FLAG_INSTRUCTION 0x100
#define FAULT_FLAG_INTERRUPTIBLE 0x200
#define FAULT_FLAG_UNSHARE 0x400
#define FAULT_FLAG_ORIG_PTE_VALID 0x800

#include <telvo/page-flags.h>

/*
 * Address spaces and their mappings.
 */
#include <telvo/maple_tree.h>
#include <telvo/rwsem.h>
#include <telvo/rbtree.h>
#include <asm/pgtable-types.h>

struct file;
struct anon_vma;
struct vm_operations_struct;
struct userfaultfd_ctx;

typedef unsigned long vm_flags_t;

struct vm_userfaultfd_ctx {
	struct userfaultfd_ctx *ctx;
};

// One mapping: [vm_start, vm_end) of its address space.
struct vm_area_struct {
	unsigned long vm_start;
	unsigned long vm_end;
	struct mm_struct *vm_mm;
	pgprot_t vm_page_prot;
	unsigned long vm_flags;
	union {
		// Node in the file's interval tree of mappings.
		struct {
			struct rb_node rb;
			unsigned long rb_subtree_last;
		} shared;
		void *anon_name;
	};
	// The anon_vma_chain entries of this mapping, newest first.
	struct list_head anon_vma_chain;
	struct anon_vma *anon_vma;
	const struct vm_operations_struct *vm_ops;
	unsigned long vm_pgoff;
	struct file *vm_file;
	void *vm_private_data;
	atomic_long_t swap_readahead_info;
	struct vm_userfaultfd_ctx vm_userfaultfd_ctx;
};

// Counters of an address space's resident pages and swap entries.
enum {
	MM_FILEPAGES,
	MM_ANONPAGES,
	MM_SWAPENTS,
	MM_SHMEMPAGES,
	NR_MM_COUNTERS,
};

struct telvo_binfmt;
struct user_namespace;
struct file;

// Words of the auxiliary vector an address space keeps of its program.
#define AT_VECTOR_SIZE 44

struct mm_struct {
	// The architecture's part (ASID, vmalloc sequence, special pages),
	// first: the switch code reads its id at a fixed offset.
	mm_context_t context;
	// The mappings, each stored over [vm_start, vm_end - 1].
	struct maple_tree mm_mt;
	pgd_t *pgd;
	atomic_t mm_users;
	atomic_t mm_count;
	atomic_long_t pgtables_bytes;
	int map_count;
	// Serialises the installation of page tables.
	spinlock_t page_table_lock;
	struct rw_semaphore mmap_lock;
	// Bits 0-1 dumpable, 2-10 core-dump filter, 16 mergeable, 24 no huge
	// pages, 26 shared by several processes.
	unsigned long flags;
	unsigned long def_flags;
	unsigned long total_vm;
	unsigned long locked_vm;
	atomic_long_t pinned_vm;
	unsigned long data_vm;
	unsigned long exec_vm;
	unsigned long stack_vm;
	unsigned long hiwater_rss;
	unsigned long hiwater_vm;
	atomic_long_t rss_stat[NR_MM_COUNTERS];
	spinlock_t arg_lock;
	// On the swap-off list under mmlist_lock.
	struct list_head mmlist;
	// The loader that set up the image.
	struct telvo_binfmt *binfmt;
	struct task_struct *owner;
	struct user_namespace *user_ns;
	struct file __rcu *exe_file;
	// Open TLB gathers: flushes of this mm may still be pending.
	atomic_t tlb_flush_pending;
	// CPUs that have run this address space since it got its ASID.
	struct cpumask cpu_vm_mask;
	// The layout policy: finds a free range for a new mapping.
	unsigned long (*get_unmapped_area)(struct file *filp, unsigned long addr, unsigned long len,
					   unsigned long pgoff, unsigned long flags);
	unsigned long mmap_base;
	unsigned long mmap_legacy_base;
	// The program's layout, set by the loader; the break moves with brk.
	unsigned long start_code, end_code, start_data, end_data;
	unsigned long start_brk, brk, start_stack;
	unsigned long arg_start, arg_end, env_start, env_end;
	// Odd while fork write-protects the parent's private entries.
	unsigned int write_protect_seq;
	// The user address space's size and the loader's auxiliary vector.
	unsigned long task_size;
	unsigned long saved_auxv[AT_VECTOR_SIZE];
};
