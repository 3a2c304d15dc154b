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
