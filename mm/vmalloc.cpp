/*
 * Kernel virtual areas and the memory mapped into them.
 *
 * Ranges of kernel virtual addresses live in three address-ordered sets,
 * each a red-black tree plus a sorted list: busy (in use), free (the rest
 * of the 32-bit space) and purge (unmapped, but the TLB may still hold
 * them). The free tree keeps in each node the largest free block below it,
 * so a lowest-address fit is found in logarithmic time. Freed ranges are
 * flushed from the TLB in batches before they become free again.
 */
#include <telvo/vmalloc.h>
#include <telvo/mm.h>
#include <telvo/gfp.h>
#include <telvo/slab.h>
#include <telvo/spinlock.h>
#include <telvo/mutex.h>
#include <telvo/guard.h>
#include <telvo/rbtree_augmented.h>
#include <telvo/list.h>
#include <telvo/llist.h>
#include <telvo/notifier.h>
#include <telvo/percpu.h>
#include <telvo/cpumask.h>
#include <telvo/workqueue.h>
#include <telvo/sched.h>
#include <telvo/preempt.h>
#include <telvo/printk.h>
#include <telvo/ratelimit.h>
#include <telvo/pgtable.h>
#include <telvo/highmem.h>
#include <telvo/bug.h>
#include <telvo/err.h>
#include <telvo/kernel.h>
#include <asm/pgtable.h>
#include "internal.h"

namespace {

// The reclaim-behaviour bits a nested allocation inherits.
constexpr gfp_t GFP_RECLAIM_BITS = 0xbeee0;
// I/O areas are aligned to their size, at most 512 KiB.
constexpr int IOREMAP_MAX_ORDER = 19;

enum fit_type {
	NOTHING_FIT = 0,
	FL_FIT_TYPE = 1,
	LE_FIT_TYPE = 2,
	RE_FIT_TYPE = 3,
	NE_FIT_TYPE = 4,
};

constinit DEFINE_SPINLOCK(vmap_area_lock);
constinit DEFINE_SPINLOCK(free_vmap_area_lock);
constinit DEFINE_SPINLOCK(purge_vmap_area_lock);
constinit DEFINE_MUTEX(vmap_purge_lock);

constinit struct rb_root vmap_area_root = RB_ROOT;
constinit struct rb_root free_vmap_area_root = RB_ROOT;
constinit struct list_head free_vmap_area_list = LIST_HEAD_INIT(free_vmap_area_list);
constinit struct rb_root purge_vmap_area_root = RB_ROOT;
constinit struct list_head purge_vmap_area_list = LIST_HEAD_INIT(purge_vmap_area_list);

constinit atomic_long_t vmap_lazy_nr = ATOMIC_LONG_INIT(0);
constinit atomic_long_t nr_vmalloc_pages = ATOMIC_LONG_INIT(0);
constinit struct kmem_cache *vmap_area_cachep = nullptr;
constinit struct work_struct drain_vmap_work = {};
// Areas registered before the sets exist, sorted by address.
constinit struct vm_struct *vmlist = nullptr;

// The purge notifiers; a blocking chain walked under its mutex.
constinit DEFINE_MUTEX(vmap_notify_lock);
constinit struct notifier_block *vmap_notify_list = nullptr;

// One spare descriptor per CPU for the split that needs a second one.
DEFINE_PER_CPU(struct vmap_area *, ne_fit_preload_node);

// Addresses freed where sleeping is not allowed, linked through themselves.
struct vfree_deferred {
	struct llist_head list;
	struct work_struct wq;
};
DEFINE_PER_CPU(struct vfree_deferred, vfree_deferred);

// Non-aliasing caches: new table entries only have to reach the walker.
inline void flush_cache_vmap()
{
#ifndef TELVO_HOST
	__asm__ volatile("dsb ishst" ::: "memory");
#endif
}

inline unsigned long va_size(const struct vmap_area *va) { return va->va_end - va->va_start; }

inline unsigned long get_subtree_max_size(const struct rb_node *node)
{
	return node ? rb_entry(node, struct vmap_area, rb_node)->subtree_max_size : 0;
}

RB_DECLARE_CALLBACKS_MAX(, free_vmap_area_rb_augment_cb, struct vmap_area, rb_node, unsigned long,
			 subtree_max_size, va_size)

inline void augment_tree_propagate_from(struct vmap_area *va)
{
	free_vmap_area_rb_augment_cb_propagate(&va->rb_node, nullptr);
}

struct vmap_area *__find_vmap_area(unsigned long addr, struct rb_root *root)
{
	struct rb_node *n = root->rb_node;

	while (n) {
		struct vmap_area *va = rb_entry(n, struct vmap_area, rb_node);

		if (addr < va->va_start)
			n = n->rb_left;
		else if (addr >= va->va_end)
			n = n->rb_right;
		else
			return va;
	}
	return nullptr;
}

/*
 * Where va goes, starting at the root or at a given node; NULL (with a
 * warning) when it overlaps a range already there.
 */
struct rb_node **find_va_links(struct vmap_area *va, struct rb_root *root, struct rb_node *from,
			       struct rb_node **parent)
{
	struct rb_node **link;

	if (root) {
		link = &root->rb_node;
		if (!*link) {
			*parent = nullptr;
			return link;
		}
	} else {
		link = &from;
	}

	do {
		struct vmap_area *tmp = rb_entry(*link, struct vmap_area, rb_node);

		*parent = *link;
		if (va->va_end <= tmp->va_start) {
			link = &(*link)->rb_left;
		} else if (va->va_start >= tmp->va_end) {
			link = &(*link)->rb_right;
		} else {
			WARN(1, "vmalloc bug: 0x%lx-0x%lx overlaps with 0x%lx-0x%lx\n", va->va_start, va->va_end,
			     tmp->va_start, tmp->va_end);
			return nullptr;
		}
	} while (*link);
	return link;
}

// The list entry the new node goes before.
struct list_head *get_va_next_sibling(struct rb_node *parent, struct rb_node **link, struct list_head *head)
{
	if (!parent)
		return head;
	struct vmap_area *pva = rb_entry(parent, struct vmap_area, rb_node);
	return link == &parent->rb_right ? pva->list.next : &pva->list;
}

void link_va(struct vmap_area *va, struct rb_root *root, struct rb_node *parent, struct rb_node **link,
	     struct list_head *head, bool augment)
{
	struct list_head *next = get_va_next_sibling(parent, link, head);

	rb_link_node(&va->rb_node, parent, link);
	if (augment) {
		va->subtree_max_size = 0;
		rb_insert_augmented(&va->rb_node, root, &free_vmap_area_rb_augment_cb);
	} else {
		rb_insert_color(&va->rb_node, root);
	}
	list_add_tail(&va->list, next);
}

void unlink_va(struct vmap_area *va, struct rb_root *root, bool augment = false)
{
	if (WARN_ON(RB_EMPTY_NODE(&va->rb_node)))
		return;
	if (augment)
		rb_erase_augmented(&va->rb_node, root, &free_vmap_area_rb_augment_cb);
	else
		rb_erase(&va->rb_node, root);
	list_del_init(&va->list);
	RB_CLEAR_NODE(&va->rb_node);
}

void insert_vmap_area(struct vmap_area *va, struct rb_root *root, struct list_head *head)
{
	struct rb_node *parent;
	struct rb_node **link = find_va_links(va, root, nullptr, &parent);

	if (link)
		link_va(va, root, parent, link, head, false);
}

void insert_vmap_area_augment(struct vmap_area *va, struct rb_node *from, struct rb_root *root,
			      struct list_head *head)
{
	struct rb_node *parent;
	struct rb_node **link = find_va_links(va, from ? nullptr : root, from, &parent);

	if (link) {
		link_va(va, root, parent, link, head, true);
		augment_tree_propagate_from(va);
	}
}

// Inserts va, merged with the neighbours it touches; the result or NULL.
struct vmap_area *merge_or_add_vmap_area(struct vmap_area *va, struct rb_root *root, struct list_head *head,
					 bool augment)
{
	struct rb_node *parent;
	struct rb_node **link = find_va_links(va, root, nullptr, &parent);
	bool merged = false;

	if (!link)
		return nullptr;
	if (!parent) {
		link_va(va, root, parent, link, head, augment);
		return va;
	}

	struct list_head *next = get_va_next_sibling(parent, link, head);
	if (next != head) {
		struct vmap_area *sibling = list_entry(next, struct vmap_area, list);
		if (sibling->va_start == va->va_end) {
			sibling->va_start = va->va_start;
			kmem_cache_free(vmap_area_cachep, va);
			va = sibling;
			merged = true;
		}
	}
	if (next->prev != head) {
		struct vmap_area *sibling = list_entry(next->prev, struct vmap_area, list);
		if (sibling->va_end == va->va_start) {
			if (merged)
				unlink_va(va, root, augment);
			sibling->va_end = va->va_end;
			kmem_cache_free(vmap_area_cachep, va);
			va = sibling;
			merged = true;
		}
	}
	if (!merged)
		link_va(va, root, parent, link, head, augment);
	return va;
}

struct vmap_area *merge_or_add_vmap_area_augment(struct vmap_area *va, struct rb_root *root, struct list_head *head)
{
	va = merge_or_add_vmap_area(va, root, head, true);
	if (va)
		augment_tree_propagate_from(va);
	return va;
}

// Where an aligned block of size at or above vstart would start in va.
inline unsigned long aligned_start_in(const struct vmap_area *va, unsigned long align, unsigned long vstart)
{
	return va->va_start > vstart ? ALIGN(va->va_start, align) : ALIGN(vstart, align);
}

bool is_within_this_va(const struct vmap_area *va, unsigned long size, unsigned long align, unsigned long vstart)
{
	unsigned long nva_start = aligned_start_in(va, align, vstart);

	if (nva_start + size < nva_start || nva_start < vstart)
		return false;
	return nva_start + size <= va->va_end;
}

// The lowest free range that holds an aligned block of size at or above vstart.
struct vmap_area *find_vmap_lowest_match(struct rb_root *root, unsigned long size, unsigned long align,
					 unsigned long vstart, bool adjust_search_size)
{
	unsigned long length = adjust_search_size ? size + align - 1 : size;
	struct rb_node *node = root->rb_node;

	while (node) {
		struct vmap_area *va = rb_entry(node, struct vmap_area, rb_node);

		if (get_subtree_max_size(node->rb_left) >= length && vstart < va->va_start) {
			node = node->rb_left;
			continue;
		}
		if (is_within_this_va(va, size, align, vstart))
			return va;
		if (get_subtree_max_size(node->rb_right) >= length) {
			node = node->rb_right;
			continue;
		}
		// Climb; each right subtree not searched yet is tried once.
		while ((node = rb_parent(node))) {
			va = rb_entry(node, struct vmap_area, rb_node);
			if (is_within_this_va(va, size, align, vstart))
				return va;
			if (get_subtree_max_size(node->rb_right) >= length && vstart <= va->va_start) {
				vstart = va->va_start + 1;
				node = node->rb_right;
				break;
			}
		}
	}
	return nullptr;
}

enum fit_type classify_va_fit_type(const struct vmap_area *va, unsigned long nva_start, unsigned long size)
{
	if (nva_start < va->va_start || nva_start + size > va->va_end)
		return NOTHING_FIT;
	if (va->va_start == nva_start)
		return va->va_end == nva_start + size ? FL_FIT_TYPE : LE_FIT_TYPE;
	if (va->va_end == nva_start + size)
		return RE_FIT_TYPE;
	return NE_FIT_TYPE;
}

// Carves [nva_start, +size) out of the free range va; 0 or -1.
int adjust_va_to_fit_type(struct rb_root *root, struct list_head *head, struct vmap_area *va,
			  unsigned long nva_start, unsigned long size) __must_hold(&free_vmap_area_lock)
{
	struct vmap_area *lva = nullptr;
	enum fit_type type = classify_va_fit_type(va, nva_start, size);

	switch (type) {
	case NOTHING_FIT:
		return -1;
	case FL_FIT_TYPE:
		unlink_va(va, root, true);
		kmem_cache_free(vmap_area_cachep, va);
		return 0;
	case LE_FIT_TYPE:
		va->va_start = nva_start + size;
		break;
	case RE_FIT_TYPE:
		va->va_end = nva_start;
		break;
	case NE_FIT_TYPE: {
		struct vmap_area **spare = this_cpu_ptr(&ne_fit_preload_node);
		lva = *spare;
		*spare = nullptr;
		if (!lva) {
			lva = (struct vmap_area *)kmem_cache_alloc(vmap_area_cachep, GFP_NOWAIT);
			if (!lva)
				return -1;
		}
		lva->va_start = va->va_start;
		lva->va_end = nva_start;
		va->va_start = nva_start + size;
		break;
	}
	}
	augment_tree_propagate_from(va);
	if (lva)
		insert_vmap_area_augment(lva, &va->rb_node, root, head);
	return 0;
}

// The start of the carved block, or vend when there is no room.
unsigned long __alloc_vmap_area(struct rb_root *root, struct list_head *head, unsigned long size,
				unsigned long align, unsigned long vstart, unsigned long vend)
	__must_hold(&free_vmap_area_lock)
{
	// Alignment waste counts only when it can matter.
	bool adjust_search_size = align > PAGE_SIZE && vend - vstart != size;
	struct vmap_area *va = find_vmap_lowest_match(root, size, align, vstart, adjust_search_size);

	if (!va)
		return vend;
	unsigned long nva_start = aligned_start_in(va, align, vstart);
	if (nva_start + size > vend || nva_start + size < nva_start)
		return vend;
	if (WARN_ON_ONCE(adjust_va_to_fit_type(root, head, va, nva_start, size)))
		return vend;
	return nva_start;
}

// Takes the lock with this CPU's spare descriptor filled if possible.
void preload_this_cpu_lock(spinlock_t *lock, gfp_t gfp_mask, int node) __acquires(lock)
{
	struct vmap_area *va = nullptr;

	if (!READ_ONCE(*raw_cpu_ptr(&ne_fit_preload_node)))
		va = (struct vmap_area *)kmem_cache_alloc_node(vmap_area_cachep, gfp_mask, node);
	spin_lock(lock);
	if (va) {
		struct vmap_area **spare = this_cpu_ptr(&ne_fit_preload_node);
		if (*spare)
			kmem_cache_free(vmap_area_cachep, va);
		else
			*spare = va;
	}
}

int call_vmap_purge_notifiers(unsigned long *freed)
{
	Guard<struct mutex> guard(&vmap_notify_lock);
	int ret = NOTIFY_DONE;

	for (struct notifier_block *nb = vmap_notify_list; nb; nb = nb->next) {
		ret = nb->notifier_call(nb, 0, freed);
		if (ret & NOTIFY_STOP_MASK)
			break;
	}
	return ret;
}

/*
 * Flushes the TLB once over every lazily freed range and gives them back
 * to the free set.
 */
bool __purge_vmap_area_lazy(unsigned long start, unsigned long end) __must_hold(&vmap_purge_lock)
{
	struct list_head local_purge_list = LIST_HEAD_INIT(local_purge_list);

	{
		Guard<spinlock_t> guard(&purge_vmap_area_lock);
		purge_vmap_area_root = RB_ROOT;
		list_splice_init(&purge_vmap_area_list, &local_purge_list);
	}
	if (list_empty(&local_purge_list))
		return false;

	start = min(start, list_first_entry(&local_purge_list, struct vmap_area, list)->va_start);
	end = max(end, list_last_entry(&local_purge_list, struct vmap_area, list)->va_end);
	flush_tlb_kernel_range(start, end);

	long resched_threshold = (long)lazy_max_pages() << 1;
	Guard<spinlock_t> guard(&free_vmap_area_lock);
	struct vmap_area *va, *n_va;
	list_for_each_entry_safe(va, n_va, &local_purge_list, list) {
		long nr = (long)(va_size(va) >> PAGE_SHIFT);

		list_del(&va->list);
		RB_CLEAR_NODE(&va->rb_node);
		if (!merge_or_add_vmap_area_augment(va, &free_vmap_area_root, &free_vmap_area_list))
			continue;
		atomic_long_sub(nr, &vmap_lazy_nr);
		if (atomic_long_read(&vmap_lazy_nr) < resched_threshold)
			__cond_resched_lock(&free_vmap_area_lock);
	}
	return true;
}

void drain_vmap_area_work(struct work_struct *work)
{
	do {
		Guard<struct mutex> guard(&vmap_purge_lock);
		__purge_vmap_area_lazy(ULONG_MAX, 0);
	} while (atomic_long_read(&vmap_lazy_nr) > (long)lazy_max_pages());
}

void setup_vmalloc_vm_locked(struct vm_struct *vm, struct vmap_area *va, unsigned long flags, const void *caller)
	__must_hold(&vmap_area_lock)
{
	vm->flags = flags;
	vm->addr = (void *)va->va_start;
	vm->size = va->va_end - va->va_start;
	vm->caller = caller;
	va->vm = vm;
}

void setup_vmalloc_vm(struct vm_struct *vm, struct vmap_area *va, unsigned long flags, const void *caller)
{
	Guard<spinlock_t> guard(&vmap_area_lock);
	setup_vmalloc_vm_locked(vm, va, flags, caller);
}

void vmap_init_free_space(void)
{
	unsigned long vmap_start = 1;
	const unsigned long vmap_end = ULONG_MAX;
	struct vmap_area *busy;

	auto add_free = [](unsigned long start, unsigned long end) {
		struct vmap_area *free = (struct vmap_area *)kmem_cache_zalloc(vmap_area_cachep, GFP_NOWAIT);
		if (WARN_ON_ONCE(!free))
			return;
		free->va_start = start;
		free->va_end = end;
		insert_vmap_area_augment(free, nullptr, &free_vmap_area_root, &free_vmap_area_list);
	};

	list_for_each_entry(busy, &vmap_area_list, list) {
		if (busy->va_start > vmap_start)
			add_free(vmap_start, busy->va_start);
		vmap_start = busy->va_end;
	}
	if (vmap_end > vmap_start)
		add_free(vmap_start, vmap_end);
}

// The free range that contains addr, or the highest one below it.
struct vmap_area *pvm_find_va_enclose_addr(unsigned long addr) __must_hold(&free_vmap_area_lock)
{
	struct rb_node *n = free_vmap_area_root.rb_node;
	struct vmap_area *va = nullptr;

	while (n) {
		struct vmap_area *tmp = rb_entry(n, struct vmap_area, rb_node);
		if (tmp->va_start <= addr) {
			va = tmp;
			if (tmp->va_end >= addr)
				break;
			n = n->rb_right;
		} else {
			n = n->rb_left;
		}
	}
	return va;
}

// The highest aligned top of a usable free range at or below *va (moved there); 0 when none.
unsigned long pvm_determine_end_from_reverse(struct vmap_area **va, unsigned long align)
	__must_hold(&free_vmap_area_lock)
{
	unsigned long window_end = VMALLOC_END & ~(align - 1);

	if (!*va)
		return 0;
	for (struct list_head *pos = &(*va)->list; pos != &free_vmap_area_list; pos = pos->prev) {
		*va = list_entry(pos, struct vmap_area, list);
		unsigned long addr = min((*va)->va_end & ~(align - 1), window_end);
		if ((*va)->va_start < addr)
			return addr;
	}
	*va = nullptr;
	return 0;
}

// Fills the page array: bulk requests of at most 100 pages, then one at a time.
unsigned int vm_area_alloc_pages(gfp_t gfp, int nid, unsigned int nr_pages, struct page **pages)
{
	unsigned int nr_allocated = 0;
	int bulk_nid = nid == NUMA_NO_NODE ? 0 : nid;

	while (nr_allocated < nr_pages) {
		unsigned int nr_request = min(nr_pages - nr_allocated, 100U);
		unsigned int nr = (unsigned int)__alloc_pages_bulk(gfp & ~__GFP_NOFAIL, bulk_nid, nullptr, (int)nr_request,
								   nullptr, pages + nr_allocated);
		nr_allocated += nr;
		if (nr != nr_request)
			break;
	}

	while (nr_allocated < nr_pages) {
		if (!(gfp & __GFP_NOFAIL) && fatal_signal_pending(current))
			break;
		struct page *page = nid == NUMA_NO_NODE ? alloc_pages(gfp, 0) : alloc_pages_node(nid, gfp, 0);
		if (!page)
			break;
		pages[nr_allocated++] = page;
	}
	return nr_allocated;
}

void __vunmap(const void *addr, bool deallocate_pages);

void *__vmalloc_area_node(struct vm_struct *area, gfp_t gfp_mask, pgprot_t prot, int node)
{
	const gfp_t nested_gfp = (gfp_mask & GFP_RECLAIM_BITS) | __GFP_ZERO;
	bool nofail = gfp_mask & __GFP_NOFAIL;
	unsigned long addr = (unsigned long)area->addr;
	unsigned long size = get_vm_area_size(area);
	unsigned int nr_small_pages = (unsigned int)(size >> PAGE_SHIFT);
	unsigned long array_size = (unsigned long)nr_small_pages * sizeof(struct page *);
	int ret;

	// Ordinary vmalloc pages may come from high memory; the 32-bit variants never do.
	gfp_t page_gfp = gfp_mask | __GFP_NOWARN;
	if (!(gfp_mask & (GFP_DMA | GFP_DMA32)))
		page_gfp |= __GFP_HIGHMEM;

	if (array_size > PAGE_SIZE)
		area->pages = (struct page **)__vmalloc_node(array_size, 1, nested_gfp, node, area->caller);
	else
		area->pages = (struct page **)kmalloc_node(array_size, nested_gfp, node);
	if (!area->pages) {
		warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, failed to allocated page array size %lu",
			   (unsigned long)nr_small_pages * PAGE_SIZE, array_size);
		free_vm_area(area);
		return nullptr;
	}

	area->nr_pages = vm_area_alloc_pages(page_gfp, node, nr_small_pages, area->pages);
	atomic_long_add(area->nr_pages, &nr_vmalloc_pages);
	if (area->nr_pages != nr_small_pages) {
		// A task being killed gave up on purpose: no report.
		if (!fatal_signal_pending(current))
			warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, page order %u, failed to allocate pages",
				   (unsigned long)area->nr_pages * PAGE_SIZE, 0u);
		goto fail;
	}

	// TODO: narrow the task's reclaim scope for GFP_NOFS/GFP_NOIO callers
	// once allocation scopes exist; page tables are allocated with GFP_KERNEL.
	do {
		ret = vmap_pages_range(addr, addr + size, prot, area->pages, PAGE_SHIFT);
		if (nofail && ret < 0)
			schedule_timeout_uninterruptible(1);
	} while (nofail && ret < 0);
	if (ret < 0) {
		warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, failed to map pages",
			   (unsigned long)area->nr_pages * PAGE_SIZE);
		goto fail;
	}
	return area->addr;

fail:
	__vunmap(area->addr, true);
	return nullptr;
}

void __vunmap(const void *addr, bool deallocate_pages)
{
	if (!addr)
		return;
	if (WARN(!IS_ALIGNED((unsigned long)addr, PAGE_SIZE), "Trying to vfree() bad address (%p)\n", addr))
		return;

	struct vm_struct *area = find_vm_area(addr);
	if (unlikely(!area)) {
		WARN(1, KERN_ERR "Trying to vfree() nonexistent vm area (%p)\n", addr);
		return;
	}

	remove_vm_area(addr);
	// TODO: flush the per-CPU vmap blocks and the direct-map aliases once
	// those exist; the lazily freed ranges are all there is to flush.
	if (area->flags & VM_RESET_PERMS)
		purge_vmap_area_lazy();

	if (deallocate_pages) {
		for (unsigned int i = 0; i < area->nr_pages; i++) {
			struct page *page = area->pages[i];
			BUG_ON(!page);
			__free_pages(page, 0);
		}
		if (!(area->flags & VM_OWNS_PAGES))
			atomic_long_sub(area->nr_pages, &nr_vmalloc_pages);
		kvfree(area->pages);
	}
	kfree(area);
}

void __vfree_deferred(const void *addr)
{
	// Any CPU's list is fine: the push is lock-free.
	struct vfree_deferred *p = raw_cpu_ptr(&vfree_deferred);

	if (llist_add((struct llist_node *)addr, &p->list))
		schedule_work(&p->wq);
}

void free_work(struct work_struct *w)
{
	struct vfree_deferred *p = container_of(w, struct vfree_deferred, wq);
	struct llist_node *t, *llnode;

	llist_for_each_safe(llnode, t, llist_del_all(&p->list))
		__vunmap((void *)llnode, true);
}

// The kernel protection of vmalloc memory: read-write, never executable.
inline pgprot_t vmalloc_prot() { return (pgprot_t)(pgprot_kernel | L_PTE_XN); }

/*
 * Calls fn(pte, address) for every kernel PTE of [addr, end), allocating
 * missing tables, until it returns an error; new tables are synced to the
 * other page directories even after a failure.
 */
template <typename Fn> int kernel_pte_range(unsigned long addr, unsigned long end, Fn fn)
{
	unsigned long start = addr, next;
	bool pmd_made = false;
	int err = 0;

	pgd_t *pgd = pgd_offset_k(addr);
	do {
		next = pgd_addr_end(addr, end);
		pmd_t *pmd = pmd_offset(pud_offset(p4d_offset(pgd, addr), addr), addr);
		if (pmd_none(pmd)) {
			if (__pte_alloc_kernel(pmd)) {
				err = -ENOMEM;
				break;
			}
			pmd_made = true;
		}
		pte_t *pte = pte_offset_kernel(pmd, addr);
		do {
			err = fn(pte, addr);
			if (err)
				goto out;
		} while (pte++, addr += PAGE_SIZE, addr != next);
	} while (pgd++, addr = next, addr != end);
out:
	if (pmd_made)
		arch_sync_kernel_mappings(start, end);
	return err;
}

} // namespace

extern "C" {

constinit bool vmap_initialized = false;
constinit struct list_head vmap_area_list = LIST_HEAD_INIT(vmap_area_list);

unsigned long vmalloc_start(void)
{
	constexpr unsigned long VMALLOC_OFFSET = 8UL << 20;
	return ((unsigned long)high_memory + VMALLOC_OFFSET) & ~(VMALLOC_OFFSET - 1);
}

bool is_vmalloc_addr(const void *x)
{
	unsigned long addr = (unsigned long)x;
	return addr >= VMALLOC_START && addr < VMALLOC_END;
}

bool is_vmalloc_or_module_addr(const void *x)
{
	unsigned long addr = (unsigned long)x;
	return (addr >= MODULES_VADDR && addr < MODULES_END) || is_vmalloc_addr(x);
}

unsigned long lazy_max_pages(void)
{
	// 32 MiB per step of the logarithm of the CPU count.
	return (unsigned long)fls(num_online_cpus()) * (32UL * 1024 * 1024 / PAGE_SIZE);
}

long vmalloc_nr_pages(void) { return atomic_long_read(&nr_vmalloc_pages); }

struct vmap_area *alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart,
				  unsigned long vend, int node, gfp_t gfp_mask)
{
	bool purged = false;

	if (unlikely(!vmap_initialized))
		return (struct vmap_area *)ERR_PTR(-EBUSY);
	BUG_ON(!size);
	BUG_ON(size & ~PAGE_MASK);
	BUG_ON(!align || (align & (align - 1)));

	gfp_mask &= GFP_RECLAIM_BITS;
	struct vmap_area *va = (struct vmap_area *)kmem_cache_alloc_node(vmap_area_cachep, gfp_mask, node);
	if (unlikely(!va))
		return (struct vmap_area *)ERR_PTR(-ENOMEM);
	RB_CLEAR_NODE(&va->rb_node);
	INIT_LIST_HEAD(&va->list);

	for (;;) {
		preload_this_cpu_lock(&free_vmap_area_lock, gfp_mask, node);
		unsigned long addr =
			__alloc_vmap_area(&free_vmap_area_root, &free_vmap_area_list, size, align, vstart, vend);
		spin_unlock(&free_vmap_area_lock);

		if (addr != vend) {
			va->va_start = addr;
			va->va_end = addr + size;
			va->vm = nullptr;
			{
				Guard<spinlock_t> guard(&vmap_area_lock);
				insert_vmap_area(va, &vmap_area_root, &vmap_area_list);
			}
			BUG_ON(va->va_start & (align - 1));
			BUG_ON(va->va_start < vstart);
			BUG_ON(va->va_end > vend);
			return va;
		}

		if (!purged) {
			purge_vmap_area_lazy();
			purged = true;
			continue;
		}
		unsigned long freed = 0;
		call_vmap_purge_notifiers(&freed);
		if (freed > 0) {
			purged = false;
			continue;
		}
		break;
	}

	if (!(gfp_mask & __GFP_NOWARN) && printk_ratelimit())
		pr_warn("vmap allocation for size %lu failed: use vmalloc=<size> to increase size\n", size);
	kmem_cache_free(vmap_area_cachep, va);
	return (struct vmap_area *)ERR_PTR(-EBUSY);
}

struct vmap_area *find_vmap_area(unsigned long addr)
{
	Guard<spinlock_t> guard(&vmap_area_lock);
	return __find_vmap_area(addr, &vmap_area_root);
}

void free_vmap_area(struct vmap_area *va)
{
	{
		Guard<spinlock_t> guard(&vmap_area_lock);
		unlink_va(va, &vmap_area_root);
	}
	Guard<spinlock_t> guard(&free_vmap_area_lock);
	merge_or_add_vmap_area_augment(va, &free_vmap_area_root, &free_vmap_area_list);
}

void free_vmap_area_noflush(struct vmap_area *va)
{
	unsigned long va_start = va->va_start;

	{
		Guard<spinlock_t> guard(&vmap_area_lock);
		unlink_va(va, &vmap_area_root);
	}
	long nr_lazy = atomic_long_add_return((long)((va->va_end - va_start) >> PAGE_SHIFT), &vmap_lazy_nr);
	{
		Guard<spinlock_t> guard(&purge_vmap_area_lock);
		merge_or_add_vmap_area(va, &purge_vmap_area_root, &purge_vmap_area_list, false);
	}
	// va may be gone now: a purge can free it at any time.
	if (unlikely(nr_lazy > (long)lazy_max_pages()))
		schedule_work(&drain_vmap_work);
}

void free_unmap_vmap_area(struct vmap_area *va)
{
	// The data cache of ARMv7 does not alias: nothing to flush before unmapping.
	vunmap_range_noflush(va->va_start, va->va_end);
	free_vmap_area_noflush(va);
}

void purge_vmap_area_lazy(void)
{
	Guard<struct mutex> guard(&vmap_purge_lock);
	// TODO: release the fragmented per-CPU vmap blocks once they exist.
	__purge_vmap_area_lazy(ULONG_MAX, 0);
}

int register_vmap_purge_notifier(struct notifier_block *nb)
{
	Guard<struct mutex> guard(&vmap_notify_lock);
	struct notifier_block **p = &vmap_notify_list;

	while (*p && (*p)->priority >= nb->priority)
		p = &(*p)->next;
	nb->next = *p;
	*p = nb;
	return 0;
}

int unregister_vmap_purge_notifier(struct notifier_block *nb)
{
	Guard<struct mutex> guard(&vmap_notify_lock);

	for (struct notifier_block **p = &vmap_notify_list; *p; p = &(*p)->next) {
		if (*p == nb) {
			*p = nb->next;
			return 0;
		}
	}
	return -ENOENT;
}

struct vm_struct *__get_vm_area_node(unsigned long size, unsigned long align, unsigned long flags,
				     unsigned long start, unsigned long end, int node, gfp_t gfp_mask,
				     const void *caller)
{
	BUG_ON(in_interrupt());
	size = PAGE_ALIGN(size);
	if (unlikely(!size))
		return nullptr;

	if (flags & VM_IOREMAP) {
		int order = fls(size - 1);
		order = order < PAGE_SHIFT ? PAGE_SHIFT : order > IOREMAP_MAX_ORDER ? IOREMAP_MAX_ORDER : order;
		align = 1UL << order;
	}

	struct vm_struct *area = (struct vm_struct *)kzalloc_node(sizeof(*area), gfp_mask & GFP_RECLAIM_BITS, node);
	if (unlikely(!area))
		return nullptr;

	if (!(flags & VM_NO_GUARD)) {
		// The guard page must fit too.
		if (size + PAGE_SIZE < size) {
			kfree(area);
			return nullptr;
		}
		size += PAGE_SIZE;
	}

	struct vmap_area *va = alloc_vmap_area(size, align, start, end, node, gfp_mask);
	if (IS_ERR(va)) {
		kfree(area);
		return nullptr;
	}
	setup_vmalloc_vm(area, va, flags, caller);
	return area;
}

struct vm_struct *__get_vm_area_caller(unsigned long size, unsigned long flags, unsigned long start,
				       unsigned long end, const void *caller)
{
	return __get_vm_area_node(size, 1, flags, start, end, NUMA_NO_NODE, GFP_KERNEL, caller);
}

struct vm_struct *get_vm_area(unsigned long size, unsigned long flags)
{
	return __get_vm_area_node(size, 1, flags, VMALLOC_START, VMALLOC_END, NUMA_NO_NODE, GFP_KERNEL,
				  __builtin_return_address(0));
}

struct vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, const void *caller)
{
	return __get_vm_area_node(size, 1, flags, VMALLOC_START, VMALLOC_END, NUMA_NO_NODE, GFP_KERNEL, caller);
}

struct vm_struct *find_vm_area(const void *addr)
{
	struct vmap_area *va = find_vmap_area((unsigned long)addr);
	return va ? va->vm : nullptr;
}

struct vm_struct *remove_vm_area(const void *addr)
{
	struct vmap_area *va;
	struct vm_struct *vm = nullptr;

	{
		Guard<spinlock_t> guard(&vmap_area_lock);
		va = __find_vmap_area((unsigned long)addr, &vmap_area_root);
		if (va && va->vm) {
			vm = va->vm;
			va->vm = nullptr;
		}
	}
	if (!vm)
		return nullptr;
	free_unmap_vmap_area(va);
	return vm;
}

void free_vm_area(struct vm_struct *area)
{
	struct vm_struct *ret = remove_vm_area(area->addr);
	BUG_ON(ret != area);
	kfree(area);
}

struct vm_struct **pcpu_get_vm_areas(const unsigned long *offsets, const size_t *sizes, int nr_vms, size_t align)
{
	const unsigned long window_start = ALIGN(VMALLOC_START, align);
	const unsigned long window_end = VMALLOC_END & ~(align - 1);
	struct vmap_area **vas, *va;
	struct vm_struct **vms;
	int area, area2, last_area = 0, term_area;
	unsigned long base, start, size, end, last_end;
	bool purged = false;

	BUG_ON(align & ~PAGE_MASK);
	BUG_ON(!align || (align & (align - 1)));

	for (area = 0; area < nr_vms; area++) {
		start = offsets[area];
		end = start + sizes[area];
		BUG_ON(offsets[area] & (align - 1));
		BUG_ON(sizes[area] & (align - 1));
		if (start > offsets[last_area])
			last_area = area;
		for (area2 = area + 1; area2 < nr_vms; area2++) {
			unsigned long start2 = offsets[area2];
			unsigned long end2 = start2 + sizes[area2];
			BUG_ON(start2 < end && start < end2);
		}
	}
	last_end = offsets[last_area] + sizes[last_area];
	if (window_end - window_start < last_end) {
		WARN_ON(true);
		return nullptr;
	}

	vms = (struct vm_struct **)kcalloc((size_t)nr_vms, sizeof(vms[0]), GFP_KERNEL);
	vas = (struct vmap_area **)kcalloc((size_t)nr_vms, sizeof(vas[0]), GFP_KERNEL);
	if (!vas || !vms)
		goto err_free2;
	for (area = 0; area < nr_vms; area++) {
		vas[area] = (struct vmap_area *)kmem_cache_zalloc(vmap_area_cachep, GFP_KERNEL);
		vms[area] = (struct vm_struct *)kzalloc(sizeof(struct vm_struct), GFP_KERNEL);
		if (!vas[area] || !vms[area])
			goto err_free;
	}

retry:
	spin_lock(&free_vmap_area_lock);
	area = term_area = last_area;
	start = offsets[area];
	end = start + sizes[area];
	va = pvm_find_va_enclose_addr(window_end);
	base = pvm_determine_end_from_reverse(&va, align) - end;

	for (;;) {
		// Below the window, or wrapped around zero.
		if (base + last_end < window_start + last_end)
			goto overflow;
		if (!va)
			goto overflow;
		if (base + end > va->va_end) {
			base = pvm_determine_end_from_reverse(&va, align) - end;
			term_area = area;
			continue;
		}
		if (base + start < va->va_start) {
			struct rb_node *prev = rb_prev(&va->rb_node);
			va = prev ? rb_entry(prev, struct vmap_area, rb_node) : nullptr;
			base = pvm_determine_end_from_reverse(&va, align) - end;
			term_area = area;
			continue;
		}
		area = (area + nr_vms - 1) % nr_vms;
		if (area == term_area)
			break;
		start = offsets[area];
		end = start + sizes[area];
		va = pvm_find_va_enclose_addr(base + end);
	}

	for (area = 0; area < nr_vms; area++) {
		start = base + offsets[area];
		size = sizes[area];
		va = pvm_find_va_enclose_addr(start);
		if (WARN_ON_ONCE(!va))
			goto recovery;
		if (WARN_ON_ONCE(adjust_va_to_fit_type(&free_vmap_area_root, &free_vmap_area_list, va, start, size)))
			goto recovery;
		va = vas[area];
		va->va_start = start;
		va->va_end = start + size;
	}
	spin_unlock(&free_vmap_area_lock);

	{
		Guard<spinlock_t> guard(&vmap_area_lock);
		for (area = 0; area < nr_vms; area++) {
			insert_vmap_area(vas[area], &vmap_area_root, &vmap_area_list);
			setup_vmalloc_vm_locked(vms[area], vas[area], VM_ALLOC, (const void *)pcpu_get_vm_areas);
		}
	}
	kfree(vas);
	return vms;

recovery:
	// The ranges carved so far go back; their descriptors are consumed.
	while (area--) {
		merge_or_add_vmap_area_augment(vas[area], &free_vmap_area_root, &free_vmap_area_list);
		vas[area] = nullptr;
	}

overflow:
	spin_unlock(&free_vmap_area_lock);
	if (!purged) {
		purge_vmap_area_lazy();
		purged = true;
		for (area = 0; area < nr_vms; area++) {
			if (vas[area])
				continue;
			vas[area] = (struct vmap_area *)kmem_cache_zalloc(vmap_area_cachep, GFP_KERNEL);
			if (!vas[area])
				goto err_free;
		}
		goto retry;
	}

err_free:
	for (area = 0; area < nr_vms; area++) {
		if (vas[area])
			kmem_cache_free(vmap_area_cachep, vas[area]);
		kfree(vms[area]);
	}
err_free2:
	kfree(vas);
	kfree(vms);
	return nullptr;
}

void pcpu_free_vm_areas(struct vm_struct **vms, int nr_vms)
{
	for (int i = 0; i < nr_vms; i++)
		free_vm_area(vms[i]);
	kfree(vms);
}

void vm_area_add_early(struct vm_struct *vm)
{
	struct vm_struct *tmp, **p;

	BUG_ON(vmap_initialized);
	for (p = &vmlist; (tmp = *p) != nullptr; p = &tmp->next) {
		if ((unsigned long)tmp->addr >= (unsigned long)vm->addr) {
			BUG_ON((unsigned long)tmp->addr < (unsigned long)vm->addr + vm->size);
			break;
		}
		BUG_ON((unsigned long)tmp->addr + tmp->size > (unsigned long)vm->addr);
	}
	vm->next = *p;
	*p = vm;
}

void vm_area_register_early(struct vm_struct *vm, size_t align)
{
	unsigned long addr = ALIGN(VMALLOC_START, align);
	struct vm_struct *cur, **p;

	BUG_ON(vmap_initialized);
	for (p = &vmlist; (cur = *p) != nullptr; p = &cur->next) {
		if ((unsigned long)cur->addr - addr >= vm->size)
			break;
		addr = ALIGN((unsigned long)cur->addr + cur->size, align);
	}
	BUG_ON(addr > VMALLOC_END - vm->size);
	vm->addr = (void *)addr;
	vm->next = *p;
	*p = vm;
}

void vmalloc_init(void)
{
	unsigned int cpu;

	vmap_area_cachep = kmem_cache_create("vmap_area", sizeof(struct vmap_area), 4, SLAB_PANIC, nullptr);

	for_each_possible_cpu(cpu) {
		struct vfree_deferred *p = per_cpu_ptr(&vfree_deferred, cpu);
		init_llist_head(&p->list);
		INIT_WORK(&p->wq, free_work);
	}
	INIT_WORK(&drain_vmap_work, drain_vmap_area_work);

	for (struct vm_struct *tmp = vmlist; tmp; tmp = tmp->next) {
		struct vmap_area *va = (struct vmap_area *)kmem_cache_zalloc(vmap_area_cachep, GFP_NOWAIT);
		if (WARN_ON_ONCE(!va))
			continue;
		va->va_start = (unsigned long)tmp->addr;
		va->va_end = va->va_start + tmp->size;
		va->vm = tmp;
		insert_vmap_area(va, &vmap_area_root, &vmap_area_list);
	}

	vmap_init_free_space();
	vmap_initialized = true;
}

/* ---------------------------------------------------------------------
 * Kernel page tables of a range.
 */

int vmap_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t prot, struct page **pages,
			     unsigned int page_shift)
{
	unsigned int i = 0;

	WARN_ON(page_shift < PAGE_SHIFT);
	BUG_ON(addr >= end);
	return kernel_pte_range(addr, end, [&](pte_t *pte, unsigned long va) {
		struct page *page = pages[i++];

		if (WARN_ON(!pte_none(ptep_get(pte))) || WARN_ON(!page) || WARN_ON(!pfn_valid(page_to_pfn(page))))
			return -ENOMEM;
		set_pte_at(&init_mm, va, pte, (pte_t)((page_to_pfn(page) << PAGE_SHIFT) | prot));
		return 0;
	});
}

int vmap_pages_range(unsigned long addr, unsigned long end, pgprot_t prot, struct page **pages,
		     unsigned int page_shift)
{
	int err = vmap_pages_range_noflush(addr, end, prot, pages, page_shift);
	flush_cache_vmap();
	return err;
}

void vunmap_range_noflush(unsigned long start, unsigned long end)
{
	unsigned long addr = start, next;
	bool pmd_cleared = false;

	BUG_ON(addr >= end);
	pgd_t *pgd = pgd_offset_k(addr);
	do {
		next = pgd_addr_end(addr, end);
		pmd_t *pmd = pmd_offset(pud_offset(p4d_offset(pgd, addr), addr), addr);
		if (pmd_leaf(pmd)) {
			pmd_clear_bad(pmd);
			pmd_cleared = true;
			continue;
		}
		if (pmd_none(pmd))
			continue;
		pte_t *pte = pte_offset_kernel(pmd, addr);
		do {
			pte_t ptent = ptep_get(pte);
			set_pte_ext(pte, 0, 0);
			WARN_ON(!pte_none(ptent) && !pte_present(ptent));
		} while (pte++, addr += PAGE_SIZE, addr != next);
	} while (pgd++, addr = next, addr != end);

	if (pmd_cleared)
		arch_sync_kernel_mappings(start, end);
}

void vunmap_range(unsigned long addr, unsigned long end)
{
	vunmap_range_noflush(addr, end);
	flush_tlb_kernel_range(addr, end);
}

int ioremap_page_range(unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot)
{
	unsigned long pfn = (unsigned long)(phys_addr >> PAGE_SHIFT);

	BUG_ON(addr >= end);
	int err = kernel_pte_range(addr, end, [&](pte_t *pte, unsigned long va) {
		BUG_ON(!pte_none(ptep_get(pte)));
		set_pte_at(&init_mm, va, pte, (pte_t)((pfn++ << PAGE_SHIFT) | prot));
		return 0;
	});
	flush_cache_vmap();
	return err;
}

/* ---------------------------------------------------------------------
 * The vmalloc family.
 */

void *__vmalloc_node_range(unsigned long size, unsigned long align, unsigned long start, unsigned long end,
			   gfp_t gfp_mask, pgprot_t prot, unsigned long vm_flags, int node, const void *caller)
{
	if (WARN_ON_ONCE(!size))
		return nullptr;
	if ((size >> PAGE_SHIFT) > totalram_pages()) {
		warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, exceeds total pages", size);
		return nullptr;
	}

	struct vm_struct *area;
	for (;;) {
		area = __get_vm_area_node(size, align, VM_ALLOC | VM_UNINITIALIZED | vm_flags, start, end, node,
					  gfp_mask, caller);
		if (area)
			break;
		bool nofail = gfp_mask & __GFP_NOFAIL;
		warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, vm_struct allocation failed%s", size,
			   nofail ? ". Retrying." : "");
		if (!nofail)
			return nullptr;
		schedule_timeout_uninterruptible(1);
	}

	if (!__vmalloc_area_node(area, gfp_mask, prot, node))
		return nullptr;

	// Whoever sees the flag cleared sees the filled area.
	smp_wmb();
	area->flags &= ~VM_UNINITIALIZED;
	return area->addr;
}

void *__vmalloc_node(unsigned long size, unsigned long align, gfp_t gfp_mask, int node, const void *caller)
{
	return __vmalloc_node_range(size, align, VMALLOC_START, VMALLOC_END, gfp_mask, vmalloc_prot(), 0, node,
				    caller);
}

void *__vmalloc(unsigned long size, gfp_t gfp_mask)
{
	return __vmalloc_node(size, 1, gfp_mask, NUMA_NO_NODE, __builtin_return_address(0));
}

void *vmalloc(unsigned long size)
{
	return __vmalloc_node(size, 1, GFP_KERNEL, NUMA_NO_NODE, __builtin_return_address(0));
}

void *vzalloc(unsigned long size)
{
	return __vmalloc_node(size, 1, GFP_KERNEL | __GFP_ZERO, NUMA_NO_NODE, __builtin_return_address(0));
}

void *vmalloc_node(unsigned long size, int node)
{
	return __vmalloc_node(size, 1, GFP_KERNEL, node, __builtin_return_address(0));
}

void *vzalloc_node(unsigned long size, int node)
{
	return __vmalloc_node(size, 1, GFP_KERNEL | __GFP_ZERO, node, __builtin_return_address(0));
}

void *vmalloc_32(unsigned long size)
{
	return __vmalloc_node(size, 1, GFP_KERNEL | GFP_DMA32, NUMA_NO_NODE, __builtin_return_address(0));
}

// Huge mappings are only recorded: every mapping here uses 4 KiB pages.
void *vmalloc_huge(unsigned long size, gfp_t gfp_mask)
{
	return __vmalloc_node_range(size, 1, VMALLOC_START, VMALLOC_END, gfp_mask, vmalloc_prot(), VM_HUGE_ALLOWED,
				    NUMA_NO_NODE, __builtin_return_address(0));
}

void *vmalloc_user(unsigned long size)
{
	return __vmalloc_node_range(size, 16384, VMALLOC_START, VMALLOC_END, GFP_KERNEL | __GFP_ZERO,
				    vmalloc_prot(), VM_USERMAP, NUMA_NO_NODE, __builtin_return_address(0));
}

void *vmalloc_32_user(unsigned long size)
{
	return __vmalloc_node_range(size, 16384, VMALLOC_START, VMALLOC_END, GFP_KERNEL | GFP_DMA32 | __GFP_ZERO,
				    vmalloc_prot(), VM_USERMAP, NUMA_NO_NODE, __builtin_return_address(0));
}

void vfree(const void *addr)
{
	BUG_ON(in_nmi());
	if (!addr)
		return;
	// Interrupt handlers and bottom-half-disabled sections hand it to a worker.
	if (in_interrupt())
		__vfree_deferred(addr);
	else
		__vunmap(addr, true);
}

void vfree_atomic(const void *addr)
{
	BUG_ON(in_nmi());
	if (!addr)
		return;
	__vfree_deferred(addr);
}

void *vmap(struct page **pages, unsigned int count, unsigned long flags, pgprot_t prot)
{
	// A vmap area always has its guard page.
	if (WARN_ON_ONCE(flags & VM_NO_GUARD))
		flags &= ~VM_NO_GUARD;
	if (count > totalram_pages())
		return nullptr;

	unsigned long size = (unsigned long)count << PAGE_SHIFT;
	struct vm_struct *area = get_vm_area_caller(size, flags, __builtin_return_address(0));
	if (!area)
		return nullptr;

	unsigned long addr = (unsigned long)area->addr;
	if (vmap_pages_range(addr, addr + size, prot, pages, PAGE_SHIFT) < 0) {
		vunmap(area->addr);
		return nullptr;
	}
	if (flags & VM_OWNS_PAGES) {
		area->pages = pages;
		area->nr_pages = count;
	}
	return area->addr;
}

void vunmap(const void *addr)
{
	BUG_ON(in_interrupt());
	if (addr)
		__vunmap(addr, false);
}

struct page *vmalloc_to_page(const void *vmalloc_addr)
{
	unsigned long addr = (unsigned long)vmalloc_addr;
	pmd_t *pmd = pmd_offset(pud_offset(p4d_offset(pgd_offset_k(addr), addr), addr), addr);
	pmdval_t word = READ_ONCE(pmd[0]);

	if (!word)
		return nullptr;
	if (word & PMD_TYPE_SECT)
		return pfn_to_page((word >> PAGE_SHIFT) + ((addr & ~PMD_MASK) >> PAGE_SHIFT));

	migrate_disable();
	pte_t *ptep = pte_offset_map(pmd, addr);
	pte_t pte = ptep_get(ptep);
	pte_unmap(ptep);
	migrate_enable();
	return pte_present(pte) ? pfn_to_page(pte_pfn(pte)) : nullptr;
}

unsigned long vmalloc_to_pfn(const void *vmalloc_addr)
{
	struct page *page = vmalloc_to_page(vmalloc_addr);
	return page ? page_to_pfn(page) : 0;
}

} // extern "C"
