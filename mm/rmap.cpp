/*
 * Anonymous memory's reverse map: each VMA with anonymous pages points at
 * its anon_vma and is linked, by one anon_vma_chain each, to it and to
 * every ancestor's, so a page's anon_vma finds every VMA that may map it.
 * The anon_vmas forked from one form a tree whose root's semaphore guards
 * all their interval trees.
 */
#include <telvo/rmap.h>
#include <telvo/slab.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
#include <telvo/rcupdate.h>
#include <telvo/pgtable.h>
#include <telvo/pagemap.h>
#include <telvo/fs.h>
#include <telvo/memcontrol.h>
#include <telvo/vmstat.h>
#include <telvo/page-flags.h>

extern "C" {
// The processor's cache maintenance for user mappings.
void flush_cache_page(struct vm_area_struct *vma, unsigned long user_addr, unsigned long pfn);
}

static struct kmem_cache *anon_vma_cachep;
static struct kmem_cache *anon_vma_chain_cachep;

static struct anon_vma *anon_vma_alloc(void)
{
	auto *anon_vma = (struct anon_vma *)kmem_cache_alloc(anon_vma_cachep, GFP_KERNEL);

	if (anon_vma) {
		atomic_set(&anon_vma->refcount, 1);
		anon_vma->num_children = 0;
		anon_vma->num_active_vmas = 0;
		anon_vma->parent = anon_vma;
		// A root points at itself; fork sets another root.
		anon_vma->root = anon_vma;
	}
	return anon_vma;
}

static void anon_vma_free(struct anon_vma *anon_vma) __no_thread_safety_analysis
{
	BUG_ON(atomic_read(&anon_vma->refcount));

	/*
	 * A reader that found this object through a page and locked it without
	 * a reference may still hold the root's semaphore: wait it out before
	 * the memory can be reused.
	 */
	if (rwsem_is_locked(&anon_vma->root->rwsem)) {
		anon_vma_lock_write(anon_vma);
		anon_vma_unlock_write(anon_vma);
	}
	kmem_cache_free(anon_vma_cachep, anon_vma);
}

static inline struct anon_vma_chain *anon_vma_chain_alloc(gfp_t gfp)
{
	return (struct anon_vma_chain *)kmem_cache_alloc(anon_vma_chain_cachep, gfp);
}

static void anon_vma_chain_free(struct anon_vma_chain *anon_vma_chain)
{
	kmem_cache_free(anon_vma_chain_cachep, anon_vma_chain);
}

// Only what must survive reuse of the memory: the lock and an empty tree.
static void anon_vma_ctor(void *data)
{
	auto *anon_vma = (struct anon_vma *)data;

	__init_rwsem(&anon_vma->rwsem, "&anon_vma->rwsem", nullptr);
	atomic_set(&anon_vma->refcount, 0);
	anon_vma->rb_root = RB_ROOT_CACHED;
}

// Holds at most one root at a time while walking chains of several trees.
static inline struct anon_vma *lock_anon_vma_root(struct anon_vma *root, struct anon_vma *anon_vma)
	__no_thread_safety_analysis
{
	struct anon_vma *new_root = anon_vma->root;

	if (new_root != root) {
		if (WARN_ON_ONCE(root))
			up_write(&root->rwsem);
		root = new_root;
		down_write(&root->rwsem);
	}
	return root;
}

static inline void unlock_anon_vma_root(struct anon_vma *root) __no_thread_safety_analysis
{
	if (root)
		up_write(&root->rwsem);
}

extern "C" {

void anon_vma_init(void)
{
	anon_vma_cachep = kmem_cache_create("anon_vma", sizeof(struct anon_vma), 0,
					    SLAB_TYPESAFE_BY_RCU | SLAB_PANIC | SLAB_ACCOUNT, anon_vma_ctor);
	anon_vma_chain_cachep = kmem_cache_create("anon_vma_chain", sizeof(struct anon_vma_chain),
						  __alignof__(struct anon_vma_chain), SLAB_PANIC | SLAB_ACCOUNT,
						  nullptr);
}

void anon_vma_chain_link(struct vm_area_struct *vma, struct anon_vma_chain *avc, struct anon_vma *anon_vma)
{
	avc->vma = vma;
	avc->anon_vma = anon_vma;
	list_add(&avc->same_vma, &vma->anon_vma_chain);
	anon_vma_interval_tree_insert(avc, &anon_vma->rb_root);
}

int __anon_vma_prepare(struct vm_area_struct *vma) __no_thread_safety_analysis
{
	struct mm_struct *mm = vma->vm_mm;
	struct anon_vma *anon_vma, *allocated = nullptr;
	struct anon_vma_chain *avc;

	avc = anon_vma_chain_alloc(GFP_KERNEL);
	if (!avc)
		return -ENOMEM;

	anon_vma = find_mergeable_anon_vma(vma);
	if (!anon_vma) {
		anon_vma = anon_vma_alloc();
		if (unlikely(!anon_vma)) {
			anon_vma_chain_free(avc);
			return -ENOMEM;
		}
		// Its own parent.
		anon_vma->num_children++;
		allocated = anon_vma;
	}

	anon_vma_lock_write(anon_vma);
	// Two faults may race here: the first to store wins.
	spin_lock(&mm->page_table_lock);
	if (likely(!vma->anon_vma)) {
		vma->anon_vma = anon_vma;
		anon_vma_chain_link(vma, avc, anon_vma);
		anon_vma->num_active_vmas++;
		allocated = nullptr;
		avc = nullptr;
	}
	spin_unlock(&mm->page_table_lock);
	anon_vma_unlock_write(anon_vma);

	if (unlikely(allocated))
		put_anon_vma(allocated);
	if (unlikely(avc))
		anon_vma_chain_free(avc);
	return 0;
}

int anon_vma_clone(struct vm_area_struct *dst, struct vm_area_struct *src)
{
	struct anon_vma_chain *avc, *pavc;
	struct anon_vma *root = nullptr;

	// Oldest first: the root's chain is the tail of the list.
	list_for_each_entry_reverse(pavc, &src->anon_vma_chain, same_vma) {
		struct anon_vma *anon_vma;

		avc = anon_vma_chain_alloc(GFP_NOWAIT | __GFP_NOWARN);
		if (unlikely(!avc)) {
			// May sleep only without the root held.
			unlock_anon_vma_root(root);
			root = nullptr;
			avc = anon_vma_chain_alloc(GFP_KERNEL);
			if (!avc)
				goto enomem_failure;
		}
		anon_vma = pavc->anon_vma;
		root = lock_anon_vma_root(root, anon_vma);
		anon_vma_chain_link(dst, avc, anon_vma);

		/*
		 * Reuse an anon_vma that no VMA uses any more and that has at
		 * most one child, instead of growing the tree at every fork.
		 */
		if (!dst->anon_vma && src->anon_vma && anon_vma->num_children < 2 && anon_vma->num_active_vmas == 0)
			dst->anon_vma = anon_vma;
	}
	if (dst->anon_vma)
		dst->anon_vma->num_active_vmas++;
	unlock_anon_vma_root(root);
	return 0;

enomem_failure:
	dst->anon_vma = nullptr;
	unlink_anon_vmas(dst);
	return -ENOMEM;
}

int anon_vma_fork(struct vm_area_struct *vma, struct vm_area_struct *pvma)
{
	struct anon_vma_chain *avc;
	struct anon_vma *anon_vma;
	int error;

	if (!pvma->anon_vma)
		return 0;

	// The copy inherited the parent's pointer; clone decides afresh.
	vma->anon_vma = nullptr;
	error = anon_vma_clone(vma, pvma);
	if (error)
		return error;
	if (vma->anon_vma)
		return 0;

	anon_vma = anon_vma_alloc();
	if (!anon_vma)
		goto out_error;
	anon_vma->num_active_vmas++;
	avc = anon_vma_chain_alloc(GFP_KERNEL);
	if (!avc)
		goto out_error_free_anon_vma;

	anon_vma->root = pvma->anon_vma->root;
	anon_vma->parent = pvma->anon_vma;
	get_anon_vma(anon_vma->root);
	vma->anon_vma = anon_vma;
	anon_vma_lock_write(anon_vma);
	anon_vma_chain_link(vma, avc, anon_vma);
	anon_vma->parent->num_children++;
	anon_vma_unlock_write(anon_vma);
	return 0;

out_error_free_anon_vma:
	put_anon_vma(anon_vma);
out_error:
	unlink_anon_vmas(vma);
	return -ENOMEM;
}

void unlink_anon_vmas(struct vm_area_struct *vma)
{
	struct anon_vma_chain *avc, *next;
	struct anon_vma *root = nullptr;

	// Newest first: leaves before the root.
	list_for_each_entry_safe(avc, next, &vma->anon_vma_chain, same_vma) {
		struct anon_vma *anon_vma = avc->anon_vma;

		root = lock_anon_vma_root(root, anon_vma);
		anon_vma_interval_tree_remove(avc, &anon_vma->rb_root);

		// An emptied anon_vma is dropped below, without the lock.
		if (RB_EMPTY_ROOT(&anon_vma->rb_root.rb_root)) {
			anon_vma->parent->num_children--;
			continue;
		}
		list_del(&avc->same_vma);
		anon_vma_chain_free(avc);
	}
	if (vma->anon_vma) {
		vma->anon_vma->num_active_vmas--;
		// A VMA that lives on gets a new one at its next fault.
		vma->anon_vma = nullptr;
	}
	unlock_anon_vma_root(root);

	// put_anon_vma may sleep and free a root: no lock held here.
	list_for_each_entry_safe(avc, next, &vma->anon_vma_chain, same_vma) {
		struct anon_vma *anon_vma = avc->anon_vma;

		put_anon_vma(anon_vma);
		list_del(&avc->same_vma);
		anon_vma_chain_free(avc);
	}
}

void __put_anon_vma(struct anon_vma *anon_vma)
{
	struct anon_vma *root = anon_vma->root;

	anon_vma_free(anon_vma);
	if (root != anon_vma && atomic_dec_and_test(&root->refcount))
		anon_vma_free(root);
}

} // extern "C"

// The folio's anon_vma if the mapping word marks it plain anonymous.
static struct anon_vma *folio_anon_vma_rcu(struct folio *folio)
{
	unsigned long anon_mapping = (unsigned long)READ_ONCE(folio->mapping);

	if ((anon_mapping & 3) != 1)
		return nullptr;
	return (struct anon_vma *)(anon_mapping - 1);
}

extern "C" {

struct anon_vma *folio_get_anon_vma(struct folio *folio)
{
	struct anon_vma *anon_vma = nullptr;

	rcu_read_lock();
	anon_vma = folio_anon_vma_rcu(folio);
	if (!anon_vma || !folio_mapped(folio)) {
		anon_vma = nullptr;
		goto out;
	}
	if (!atomic_inc_not_zero(&anon_vma->refcount)) {
		anon_vma = nullptr;
		goto out;
	}
	/*
	 * The object may have been freed and reused since the mapping word was
	 * read (the cache is type-safe under RCU); still mapped means the page
	 * still holds it, and so do we now.
	 */
	if (!folio_mapped(folio)) {
		rcu_read_unlock();
		put_anon_vma(anon_vma);
		return nullptr;
	}
out:
	rcu_read_unlock();
	return anon_vma;
}

struct anon_vma *folio_lock_anon_vma_read(struct folio *folio, struct rmap_walk_control *rwc)
	__no_thread_safety_analysis
{
	struct anon_vma *anon_vma = nullptr, *root_anon_vma;

	rcu_read_lock();
	anon_vma = folio_anon_vma_rcu(folio);
	if (!anon_vma || !folio_mapped(folio)) {
		anon_vma = nullptr;
		goto out;
	}

	root_anon_vma = READ_ONCE(anon_vma->root);
	if (down_read_trylock(&root_anon_vma->rwsem)) {
		// Freed since we looked: the lock kept nothing alive.
		if (!folio_mapped(folio)) {
			up_read(&root_anon_vma->rwsem);
			anon_vma = nullptr;
		}
		goto out;
	}

	if (rwc && rwc->try_lock) {
		anon_vma = nullptr;
		rwc->contended = true;
		goto out;
	}

	// Sleeping for the lock needs a reference to keep the object.
	if (!atomic_inc_not_zero(&anon_vma->refcount)) {
		anon_vma = nullptr;
		goto out;
	}
	if (!folio_mapped(folio)) {
		rcu_read_unlock();
		put_anon_vma(anon_vma);
		return nullptr;
	}

	rcu_read_unlock();
	anon_vma_lock_read(anon_vma);

	if (atomic_dec_and_test(&anon_vma->refcount)) {
		// We held the last reference: nothing maps it any more.
		anon_vma_unlock_read(anon_vma);
		__put_anon_vma(anon_vma);
		anon_vma = nullptr;
	}
	return anon_vma;

out:
	rcu_read_unlock();
	return anon_vma;
}

} // extern "C"

/*
 * Map counts. _mapcount starts at -1: the step from -1 to 0 is the first
 * mapping and the step back below 0 the last; only those touch the node's
 * mapped counters.
 */

// TODO: the memory control group of the page; until memory cgroups exist
// an RCU read section keeps the bracket the counter updates need.
static inline void lock_page_memcg(struct page *page) { rcu_read_lock(); }
static inline void unlock_page_memcg(struct page *page) { rcu_read_unlock(); }

// The mapped counters change in task context only: no interrupt to keep out.
static inline void mod_mapped_state(struct page *page, enum node_stat_item item, long nr)
{
	__mod_lruvec_state(folio_lruvec(page_folio(page)), item, nr);
}

// A locked VMA pins its pages in memory unless it maps special frames.
static inline void mlock_vma_folio(struct folio *folio, struct vm_area_struct *vma, bool compound)
{
	if ((vma->vm_flags & (VM_LOCKED | VM_SPECIAL)) == VM_LOCKED && (compound || !folio_test_large(folio)))
		mlock_folio(folio);
}

extern "C" {

// TODO: the mlock counts of the LRU (mm/mlock) do not exist yet.
__attribute__((weak)) void mlock_folio(struct folio *folio) {}
__attribute__((weak)) void munlock_page(struct page *page) {}

void __page_set_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address, bool exclusive)
{
	struct folio *folio = page_folio(page);
	struct anon_vma *anon_vma = vma->anon_vma;

	BUG_ON(!anon_vma);
	if (!folio_test_anon_bits(folio)) {
		// A page that may be shared must be found from every process of the tree.
		if (!exclusive)
			anon_vma = anon_vma->root;
		// Readers without locks see the pointer and its kind bit together.
		WRITE_ONCE(folio->mapping, (struct address_space *)((unsigned long)anon_vma + PAGE_MAPPING_ANON));
		folio->index = vma->vm_pgoff + ((address - vma->vm_start) >> PAGE_SHIFT);
	}
	if (exclusive)
		SetPageMappedToDisk(page);
}

void page_add_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address, rmap_t flags)
{
	struct folio *folio = page_folio(page);
	bool compound = flags & RMAP_COMPOUND;
	bool ksm = folio_is_ksm(folio);
	bool first;

	if (ksm)
		lock_page_memcg(page);
	if (compound) {
		first = atomic_inc_and_test(&folio->_total_mapcount);
		if (first) {
			long nr = (long)folio_nr_pages(folio);
			mod_mapped_state(page, NR_ANON_THPS, nr);
			mod_mapped_state(page, NR_ANON_MAPPED, nr);
		}
	} else {
		first = atomic_inc_and_test(&page->_mapcount);
		if (first)
			mod_mapped_state(page, NR_ANON_MAPPED, 1);
	}
	if (ksm)
		unlock_page_memcg(page);
	else if (first)
		__page_set_anon_rmap(page, vma, address, !!(flags & RMAP_EXCLUSIVE));
	mlock_vma_folio(folio, vma, compound);
}

void page_add_new_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address)
{
	struct folio *folio = page_folio(page);
	long nr = 1;

	// Nobody else sees the page yet: plain stores.
	__folio_set_swapbacked(folio);
	if (!folio_test_large(folio)) {
		atomic_set(&page->_mapcount, 0);
	} else {
		atomic_set(&folio->_total_mapcount, 0);
		atomic_set(&folio->_pincount, 0);
		nr = (long)folio_nr_pages(folio);
		mod_mapped_state(page, NR_ANON_THPS, nr);
	}
	mod_mapped_state(page, NR_ANON_MAPPED, nr);
	__page_set_anon_rmap(page, vma, address, true);
}

void page_add_file_rmap(struct page *page, struct vm_area_struct *vma, bool compound)
{
	lock_page_memcg(page);
	if (atomic_inc_and_test(&page->_mapcount))
		mod_mapped_state(page, NR_FILE_MAPPED, 1);
	unlock_page_memcg(page);
	mlock_vma_folio(page_folio(page), vma, compound);
}

void page_remove_rmap(struct page *page, struct vm_area_struct *vma, bool compound)
{
	struct folio *folio = page_folio(page);

	lock_page_memcg(page);
	if (!folio_test_anon_bits(folio)) {
		if (atomic_sub_return(1, &page->_mapcount) < 0)
			mod_mapped_state(page, NR_FILE_MAPPED, -1);
	} else if (compound) {
		atomic_sub(1, &folio->_total_mapcount);
	} else if (atomic_sub_return(1, &page->_mapcount) < 0) {
		mod_mapped_state(page, NR_ANON_MAPPED, -1);
	}
	unlock_page_memcg(page);
	if (unlikely(vma->vm_flags & VM_LOCKED))
		munlock_page(page);
}

void page_move_anon_rmap(struct page *page, struct vm_area_struct *vma)
{
	struct folio *folio = page_folio(page);

	WRITE_ONCE(folio->mapping,
		   (struct address_space *)((unsigned long)vma->anon_vma + PAGE_MAPPING_ANON));
	SetPageMappedToDisk(page);
}

unsigned long vma_pgoff_address(unsigned long pgoff, unsigned long nr_pages, struct vm_area_struct *vma)
{
	unsigned long address;

	if (pgoff >= vma->vm_pgoff) {
		address = vma->vm_start + ((pgoff - vma->vm_pgoff) << PAGE_SHIFT);
		// Wrapped, or past the end.
		if (address < vma->vm_start || address >= vma->vm_end)
			address = -EFAULT;
	} else if (pgoff + nr_pages - 1 >= vma->vm_pgoff) {
		// A folio that starts before the VMA but reaches into it.
		address = vma->vm_start;
	} else {
		address = -EFAULT;
	}
	return address;
}

} // extern "C"

// Where the page is in the VMA, or -EFAULT.
static unsigned long vma_address(struct page *page, struct vm_area_struct *vma)
{
	unsigned long nr = PageHead(page) ? 1UL << compound_order(page) : 1;
	return vma_pgoff_address(page->index, nr, vma);
}

// One VMA of a walk; false ends the walk.
static bool rmap_walk_vma(struct folio *folio, struct vm_area_struct *vma, struct rmap_walk_control *rwc)
{
	if (rwc->invalid_vma && rwc->invalid_vma(vma, rwc->arg))
		return true;
	if (!rwc->rmap_one(folio, vma, vma_address(&folio->page, vma), rwc->arg))
		return false;
	return !(rwc->done && rwc->done(folio));
}

static struct anon_vma *rmap_walk_anon_lock(struct folio *folio, struct rmap_walk_control *rwc)
	__no_thread_safety_analysis
{
	struct anon_vma *anon_vma;

	if (rwc->anon_lock)
		return rwc->anon_lock(folio, rwc);

	anon_vma = folio_anon_vma(folio);
	if (!anon_vma)
		return nullptr;
	if (down_read_trylock(&anon_vma->root->rwsem))
		return anon_vma;
	if (rwc->try_lock) {
		rwc->contended = true;
		return nullptr;
	}
	anon_vma_lock_read(anon_vma);
	return anon_vma;
}

static void rmap_walk_anon(struct folio *folio, struct rmap_walk_control *rwc, bool locked)
	__no_thread_safety_analysis
{
	struct anon_vma *anon_vma;
	struct anon_vma_chain *avc;

	if (locked) {
		anon_vma = folio_anon_vma(folio);
		if (!anon_vma)
			return;
	} else {
		anon_vma = rmap_walk_anon_lock(folio, rwc);
		if (!anon_vma)
			return;
	}

	unsigned long pgoff_start = folio->index;
	unsigned long pgoff_end = pgoff_start + folio_nr_pages(folio) - 1;
	anon_vma_interval_tree_foreach(avc, &anon_vma->rb_root, pgoff_start, pgoff_end) {
		if (!rmap_walk_vma(folio, avc->vma, rwc))
			break;
	}
	if (!locked)
		anon_vma_unlock_read(anon_vma);
}

static void rmap_walk_file(struct folio *folio, struct rmap_walk_control *rwc, bool locked)
	__no_thread_safety_analysis
{
	struct address_space *mapping = folio_mapping(folio);
	struct vm_area_struct *vma;

	if (!mapping)
		return;
	if (!locked) {
		if (!down_read_trylock(&mapping->i_mmap_rwsem)) {
			if (rwc->try_lock) {
				rwc->contended = true;
				return;
			}
			down_read(&mapping->i_mmap_rwsem);
		}
	}

	unsigned long pgoff_start = folio->index;
	unsigned long pgoff_end = pgoff_start + folio_nr_pages(folio) - 1;
	vma_interval_tree_foreach(vma, &mapping->i_mmap, pgoff_start, pgoff_end) {
		if (!rmap_walk_vma(folio, vma, rwc))
			break;
	}
	if (!locked)
		up_read(&mapping->i_mmap_rwsem);
}

// TODO: merged pages have their walk with same-page merging; none exist yet.
static void rmap_walk_ksm(struct folio *folio, struct rmap_walk_control *rwc) {}

struct folio_referenced_arg {
	int mapcount;
	int referenced;
	unsigned long vm_flags;
	struct mem_cgroup *memcg;
};

static bool folio_referenced_one(struct folio *folio, struct vm_area_struct *vma, unsigned long address,
				 void *arg)
{
	auto *pra = (struct folio_referenced_arg *)arg;
	struct page_vma_mapped_walk pvmw = {};
	int referenced = 0;

	pvmw.pfn = page_to_pfn(&folio->page);
	pvmw.nr_pages = folio_nr_pages(folio);
	pvmw.pgoff = folio->index;
	pvmw.vma = vma;
	pvmw.address = address;

	while (page_vma_mapped_walk(&pvmw)) {
		address = pvmw.address;
		// A locked VMA ends the walk, unless it maps part of a large folio.
		if ((vma->vm_flags & VM_LOCKED) && (!folio_test_large(folio) || !pvmw.pte)) {
			mlock_vma_folio(folio, vma, !pvmw.pte);
			page_vma_mapped_walk_done(&pvmw);
			pra->vm_flags |= VM_LOCKED;
			return false;
		}
		// TODO: the multi-generation LRU's look-around, with reclaim.
		if (ptep_clear_flush_young(vma, address, pvmw.pte)) {
			// Sequential readers do not keep pages.
			if (!(vma->vm_flags & VM_SEQREAD))
				referenced++;
		}
		pra->mapcount--;
	}
	if (referenced) {
		pra->referenced++;
		pra->vm_flags |= vma->vm_flags & ~VM_LOCKED;
	}
	return pra->mapcount != 0;
}

// TODO: memory cgroups; no task belongs to a group, so every VMA is skipped.
static bool invalid_folio_referenced_vma(struct vm_area_struct *vma, void *arg) { return true; }

static int page_vma_mkclean_one(struct page_vma_mapped_walk *pvmw)
{
	struct vm_area_struct *vma = pvmw->vma;
	int cleaned = 0;

	// TODO: the secondary MMUs' range invalidation, with MMU notifiers.
	while (page_vma_mapped_walk(pvmw)) {
		unsigned long address = pvmw->address;
		pte_t entry = ptep_get(pvmw->pte);

		if (!(entry & L_PTE_DIRTY) && (entry & L_PTE_RDONLY))
			continue;
		flush_cache_page(vma, address, pte_pfn(entry));
		entry = ptep_clear_flush(vma, address, pvmw->pte);
		entry = (entry | L_PTE_RDONLY) & ~L_PTE_DIRTY;
		set_pte_at(vma->vm_mm, address, pvmw->pte, entry);
		cleaned++;
	}
	return cleaned;
}

static bool page_mkclean_one(struct folio *folio, struct vm_area_struct *vma, unsigned long address, void *arg)
{
	struct page_vma_mapped_walk pvmw = {};

	pvmw.pfn = page_to_pfn(&folio->page);
	pvmw.nr_pages = folio_nr_pages(folio);
	pvmw.pgoff = folio->index;
	pvmw.vma = vma;
	pvmw.address = address;
	pvmw.flags = PVMW_SYNC;
	*(int *)arg += page_vma_mkclean_one(&pvmw);
	return true;
}

static bool invalid_mkclean_vma(struct vm_area_struct *vma, void *arg) { return !(vma->vm_flags & VM_SHARED); }

extern "C" {

void rmap_walk(struct folio *folio, struct rmap_walk_control *rwc)
{
	if (unlikely(folio_is_ksm(folio)))
		rmap_walk_ksm(folio, rwc);
	else if (folio_test_anon_bits(folio))
		rmap_walk_anon(folio, rwc, false);
	else
		rmap_walk_file(folio, rwc, false);
}

void rmap_walk_locked(struct folio *folio, struct rmap_walk_control *rwc)
{
	if (folio_test_anon_bits(folio))
		rmap_walk_anon(folio, rwc, true);
	else
		rmap_walk_file(folio, rwc, true);
}

int folio_referenced(struct folio *folio, int is_locked, struct mem_cgroup *memcg, unsigned long *vm_flags)
{
	bool we_locked = false;
	struct folio_referenced_arg pra = {};
	struct rmap_walk_control rwc = {};

	*vm_flags = 0;
	pra.mapcount = folio_mapcount(folio);
	pra.memcg = memcg;
	rwc.arg = &pra;
	rwc.rmap_one = folio_referenced_one;
	rwc.anon_lock = folio_lock_anon_vma_read;
	rwc.try_lock = true;
	if (memcg)
		rwc.invalid_vma = invalid_folio_referenced_vma;

	if (!pra.mapcount)
		return 0;
	if (!((unsigned long)folio->mapping & ~PAGE_MAPPING_FLAGS))
		return 0;

	if (!is_locked && (!folio_test_anon_bits(folio) || folio_is_ksm(folio))) {
		// Someone else holds it: count that as a reference.
		if (folio_test_locked(folio) || __page_flag_test_and_set(&folio->flags, PG_locked))
			return 1;
		we_locked = true;
	}

	rmap_walk(folio, &rwc);
	*vm_flags = pra.vm_flags;
	if (we_locked)
		folio_unlock(folio);
	return rwc.contended ? -1 : pra.referenced;
}

int folio_mkclean(struct folio *folio)
{
	int cleaned = 0;
	struct rmap_walk_control rwc = {};

	BUG_ON(!folio_test_locked(folio));
	if (!folio_mapped(folio))
		return 0;
	if (!folio_mapping(folio))
		return 0;
	rwc.arg = &cleaned;
	rwc.rmap_one = page_mkclean_one;
	rwc.invalid_vma = invalid_mkclean_vma;
	rmap_walk(folio, &rwc);
	return cleaned;
}

int pfn_mkclean_range(unsigned long pfn, unsigned long nr_pages, unsigned long pgoff, struct vm_area_struct *vma)
{
	struct page_vma_mapped_walk pvmw = {};

	if (!(vma->vm_flags & VM_SHARED))
		return 0;
	pvmw.pfn = pfn;
	pvmw.nr_pages = nr_pages;
	pvmw.pgoff = pgoff;
	pvmw.vma = vma;
	pvmw.flags = PVMW_SYNC;
	pvmw.address = vma_pgoff_address(pgoff, nr_pages, vma);
	// Not in the VMA at all: nothing to clean.
	if (pvmw.address == (unsigned long)-EFAULT)
		return 0;
	return page_vma_mkclean_one(&pvmw);
}

unsigned long page_address_in_vma(struct page *page, struct vm_area_struct *vma)
{
	struct folio *folio = page_folio(page);

	if (folio_test_anon_bits(folio)) {
		struct anon_vma *page_anon_vma = folio_anon_vma(folio);
		// Only a VMA of the page's own tree can map it.
		if (!vma->anon_vma || !page_anon_vma || vma->anon_vma->root != page_anon_vma->root)
			return -EFAULT;
	} else if (!vma->vm_file || vma->vm_file->f_mapping != folio->mapping) {
		return -EFAULT;
	}
	return vma_address(page, vma);
}

// The upper levels are folded: the first-level entry pair of the address.
pmd_t *mm_find_pmd(struct mm_struct *mm, unsigned long address)
{
	return pmd_offset(pud_offset(p4d_offset(pgd_offset(mm, address), address), address), address);
}

} // extern "C"
