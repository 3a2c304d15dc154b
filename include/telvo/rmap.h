#pragma once
/*
 * Reverse mapping of anonymous memory: the anon_vma trees that tie pages
 * to every mapping that may hold them, and the search for the page-table
 * entries of a page in one mapping.
 */
#include <telvo/mm.h>
#include <telvo/list.h>
#include <telvo/rbtree.h>
#include <telvo/rwsem.h>
#include <telvo/atomic.h>
#include <telvo/spinlock.h>
#include <asm/pgtable-types.h>

struct mem_cgroup;

// A set of anonymous pages first mapped together, in a tree rooted at the
// oldest; only the root's semaphore is ever taken.
struct anon_vma {
	struct anon_vma *root;
	struct rw_semaphore rwsem;
	atomic_t refcount;
	unsigned long num_children;
	unsigned long num_active_vmas;
	struct anon_vma *parent;
	// The chains that point here, keyed by their VMA's page offsets.
	struct rb_root_cached rb_root;
};

// One link between a VMA and an anon_vma that may hold its pages.
struct anon_vma_chain {
	struct vm_area_struct *vma;
	struct anon_vma *anon_vma;
	struct list_head same_vma;
	struct rb_node rb;
	unsigned long rb_subtree_last;
};

// A reverse-map walk: rmap_one is called for every VMA that may map the
// folio; the optional hooks end the walk, lock the anon_vma or skip VMAs.
struct rmap_walk_control {
	void *arg;
	bool try_lock;
	bool contended;
	bool (*rmap_one)(struct folio *folio, struct vm_area_struct *vma, unsigned long addr, void *arg);
	int (*done)(struct folio *folio);
	struct anon_vma *(*anon_lock)(struct folio *folio, struct rmap_walk_control *rwc);
	bool (*invalid_vma)(struct vm_area_struct *vma, void *arg);
};

// Flags of the anonymous add: the only mapping; a whole compound page.
typedef int rmap_t;
#define RMAP_NONE ((rmap_t)0)
#define RMAP_EXCLUSIVE ((rmap_t)1 << 0)
#define RMAP_COMPOUND ((rmap_t)1 << 1)

// The low bits of the mapping word tell the kind of page.
#define PAGE_MAPPING_ANON 0x1UL
#define PAGE_MAPPING_MOVABLE 0x2UL
#define PAGE_MAPPING_KSM (PAGE_MAPPING_ANON | PAGE_MAPPING_MOVABLE)
#define PAGE_MAPPING_FLAGS (PAGE_MAPPING_ANON | PAGE_MAPPING_MOVABLE)

static inline bool PageAnon(const struct page *page)
{
	return ((unsigned long)READ_ONCE(compound_head(page)->mapping) & PAGE_MAPPING_ANON) != 0;
}
static inline bool folio_test_anon_bits(const struct folio *folio)
{
	return ((unsigned long)READ_ONCE(folio->mapping) & PAGE_MAPPING_ANON) != 0;
}
static inline bool folio_is_ksm(const struct folio *folio)
{
	return ((unsigned long)READ_ONCE(folio->mapping) & PAGE_MAPPING_FLAGS) == PAGE_MAPPING_KSM;
}

// One more mapping of a page that is already mapped (fork's copies).
static inline void __page_dup_rmap(struct page *page, bool compound) { atomic_inc(&page->_mapcount); }
static inline void page_dup_file_rmap(struct page *page, bool compound) { __page_dup_rmap(page, compound); }

// An anonymous page that only this mapping may write (shares the mapped-to-disk bit).
static inline bool PageAnonExclusive(const struct page *page) { return PageMappedToDisk(page); }
static inline void SetPageAnonExclusive(struct page *page) { SetPageMappedToDisk(page); }
static inline void ClearPageAnonExclusive(struct page *page) { ClearPageMappedToDisk(page); }

extern "C" {
// Map counts, with the page-table lock of the entry held.
void page_add_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address, rmap_t flags);
void page_add_new_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address);
void page_add_file_rmap(struct page *page, struct vm_area_struct *vma, bool compound);
void page_remove_rmap(struct page *page, struct vm_area_struct *vma, bool compound);
void __page_set_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address, bool exclusive);
void page_move_anon_rmap(struct page *page, struct vm_area_struct *vma);

// Walks over the VMAs that may map a folio.
void rmap_walk(struct folio *folio, struct rmap_walk_control *rwc);
void rmap_walk_locked(struct folio *folio, struct rmap_walk_control *rwc);
int folio_referenced(struct folio *folio, int is_locked, struct mem_cgroup *memcg, unsigned long *vm_flags);
int folio_mkclean(struct folio *folio);
int pfn_mkclean_range(unsigned long pfn, unsigned long nr_pages, unsigned long pgoff, struct vm_area_struct *vma);
unsigned long page_address_in_vma(struct page *page, struct vm_area_struct *vma);
unsigned long vma_pgoff_address(unsigned long pgoff, unsigned long nr_pages, struct vm_area_struct *vma);
pmd_t *mm_find_pmd(struct mm_struct *mm, unsigned long address);

// Locked memory (mm/mlock).
void mlock_folio(struct folio *folio);
void munlock_page(struct page *page);
}

extern "C" {
void anon_vma_init(void);
[[nodiscard]] int __anon_vma_prepare(struct vm_area_struct *vma);
[[nodiscard]] int anon_vma_clone(struct vm_area_struct *dst, struct vm_area_struct *src);
[[nodiscard]] int anon_vma_fork(struct vm_area_struct *vma, struct vm_area_struct *pvma);
void unlink_anon_vmas(struct vm_area_struct *vma);
void anon_vma_chain_link(struct vm_area_struct *vma, struct anon_vma_chain *avc, struct anon_vma *anon_vma);
void __put_anon_vma(struct anon_vma *anon_vma);
struct anon_vma *folio_get_anon_vma(struct folio *folio);
struct anon_vma *folio_lock_anon_vma_read(struct folio *folio, struct rmap_walk_control *rwc);

void anon_vma_interval_tree_insert(struct anon_vma_chain *node, struct rb_root_cached *root);
void anon_vma_interval_tree_remove(struct anon_vma_chain *node, struct rb_root_cached *root);
struct anon_vma_chain *anon_vma_interval_tree_iter_first(struct rb_root_cached *root, unsigned long start,
							 unsigned long last);
struct anon_vma_chain *anon_vma_interval_tree_iter_next(struct anon_vma_chain *node, unsigned long start,
							unsigned long last);
struct anon_vma_chain *__anon_vma_interval_tree_subtree_search(struct anon_vma_chain *node, unsigned long start,
							       unsigned long last);
void __anon_vma_interval_tree_augment_rotate(struct rb_node *rb_old, struct rb_node *rb_new);
}
#define anon_vma_interval_tree_foreach(avc, root, start, last)                          \
	for (avc = anon_vma_interval_tree_iter_first(root, start, last); avc;          \
	     avc = anon_vma_interval_tree_iter_next(avc, start, last))

static inline int anon_vma_prepare(struct vm_area_struct *vma)
{
	if (vma->anon_vma)
		return 0;
	return __anon_vma_prepare(vma);
}

static inline void get_anon_vma(struct anon_vma *anon_vma) { atomic_inc(&anon_vma->refcount); }

static inline void put_anon_vma(struct anon_vma *anon_vma)
{
	if (atomic_dec_and_test(&anon_vma->refcount))
		__put_anon_vma(anon_vma);
}

static inline void anon_vma_lock_write(struct anon_vma *anon_vma) __no_thread_safety_analysis
{
	down_write(&anon_vma->root->rwsem);
}
static inline void anon_vma_unlock_write(struct anon_vma *anon_vma) __no_thread_safety_analysis
{
	up_write(&anon_vma->root->rwsem);
}
static inline void anon_vma_lock_read(struct anon_vma *anon_vma) __no_thread_safety_analysis
{
	down_read(&anon_vma->root->rwsem);
}
static inline void anon_vma_unlock_read(struct anon_vma *anon_vma) __no_thread_safety_analysis
{
	up_read(&anon_vma->root->rwsem);
}

/*
 * The search for the mappings of a page range in one VMA. The caller fills
 * pfn, nr_pages, pgoff, vma and address; each true result leaves pte
 * mapped and ptl held at the next hit.
 */
#define PVMW_SYNC (1 << 0)
#define PVMW_MIGRATION (1 << 1)

struct page_vma_mapped_walk {
	unsigned long pfn;
	unsigned long nr_pages;
	unsigned long pgoff;
	struct vm_area_struct *vma;
	unsigned long address;
	pmd_t *pmd;
	pte_t *pte;
	spinlock_t *ptl;
	unsigned int flags;
};

extern "C" {
bool page_vma_mapped_walk(struct page_vma_mapped_walk *pvmw);
int page_mapped_in_vma(struct page *page, struct vm_area_struct *vma);
}
void page_vma_mapped_walk_done(struct page_vma_mapped_walk *pvmw);
