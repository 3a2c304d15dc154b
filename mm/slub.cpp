/*
 * The slab allocator: caches of equal objects cut from slabs of pages.
 * Each CPU hands objects out of its current slab and keeps a chain of
 * partial slabs; the node keeps the remaining partial slabs. A slab's
 * freelist and counters change together under the slab's bit lock.
 */
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/kernel.h>
#include <telvo/bug.h>
#include <telvo/mm.h>
#include <telvo/highmem.h>
#include <telvo/vmstat.h>
#include <telvo/printk.h>
#include <telvo/init.h>
#include <telvo/cmdline.h>
#include <telvo/cpumask.h>
#include <telvo/cpuhotplug.h>
#include <telvo/workqueue.h>
#include <telvo/random.h>
#include <telvo/bitops.h>
#include <telvo/irqflags.h>
#include <telvo/preempt.h>
#include <telvo/sched.h>
#include <telvo/errno.h>
#include <telvo/dump_stack.h>
#include <telvo/guard.h>
#include "slab.h"
#include "internal.h"

extern "C" {
constinit unsigned int slub_min_order;
constinit unsigned int slub_max_order = 3;
constinit unsigned int slub_min_objects;
// TODO: slab debugging (checks, red zones, poison, tracks); until it
// exists the switch stays off and no cache is debugged.
constinit bool slub_debug_enabled;
constinit struct kmem_cache *kmem_cache_node;
constinit struct ratelimit_state slub_oom_rs = RATELIMIT_STATE_INIT(slub_oom_rs, 1250, 10);
}

namespace {
constinit struct kmem_cache boot_kmem_cache = {};
constinit struct kmem_cache boot_kmem_cache_node = {};
constinit struct workqueue_struct *flushwq;

// Object tracks of the debugging layout (five words each).
constexpr unsigned int TRACK_SIZE = 5 * sizeof(unsigned long);

bool kmem_cache_debug(const struct kmem_cache *s)
{
	return slub_debug_enabled && (s->flags & SLAB_DEBUG_FLAGS);
}

bool kmem_cache_has_cpu_partial(const struct kmem_cache *s) { return !kmem_cache_debug(s); }

unsigned int order_objects(unsigned int order, unsigned int size) { return (PAGE_SIZE << order) / size; }

void *slab_address(const struct slab *slab) { return page_address(slab_page(slab)); }

unsigned int slab_order(const struct slab *slab) { return compound_order(slab_page(slab)); }

// A slab from the emergency reserves (may serve only requests allowed them).
bool slab_test_pfmemalloc(const struct slab *slab) { return PageActive(slab_page(slab)); }

// TODO: tasks in memory reclaim and interrupt context may use the reserves
// too, once reclaim marks its tasks.
bool gfp_pfmemalloc_allowed(gfp_t gfp)
{
	if (gfp & __GFP_NOMEMALLOC)
		return false;
	return gfp & __GFP_MEMALLOC;
}

bool pfmemalloc_match(const struct slab *slab, gfp_t gfp)
{
	if (unlikely(slab_test_pfmemalloc(slab)))
		return gfp_pfmemalloc_allowed(gfp);
	return true;
}

/*
 * The free pointer: next XOR the cache's key XOR the byte-swapped address
 * of the word holding it.
 */
unsigned long swab_long(unsigned long v)
{
	if constexpr (sizeof(long) == 4)
		return __builtin_bswap32((u32)v);
	else
		return (unsigned long)__builtin_bswap64((u64)v);
}

void *freelist_ptr(const struct kmem_cache *s, unsigned long stored, unsigned long ptr_addr)
{
	return (void *)(stored ^ s->random ^ swab_long(ptr_addr));
}

void init_kmem_cache_node(struct kmem_cache_node *n)
{
	n->nr_partial = 0;
	spin_lock_init(&n->list_lock);
	INIT_LIST_HEAD(&n->partial);
	atomic_long_set(&n->nr_slabs, 0);
	atomic_long_set(&n->total_objects, 0);
	INIT_LIST_HEAD(&n->full);
}

void inc_slabs_node(struct kmem_cache *s, int node, int objects)
{
	struct kmem_cache_node *n = get_node(s, node);
	atomic_long_inc(&n->nr_slabs);
	atomic_long_add(objects, &n->total_objects);
}

void dec_slabs_node(struct kmem_cache *s, int node, int objects)
{
	struct kmem_cache_node *n = get_node(s, node);
	atomic_long_dec(&n->nr_slabs);
	atomic_long_sub(objects, &n->total_objects);
}

void __add_partial(struct kmem_cache_node *n, struct slab *slab, bool tail)
{
	n->nr_partial++;
	if (tail)
		list_add_tail(&slab->slab_list, &n->partial);
	else
		list_add(&slab->slab_list, &n->partial);
}

void add_partial(struct kmem_cache_node *n, struct slab *slab, bool tail) { __add_partial(n, slab, tail); }

void remove_partial(struct kmem_cache_node *n, struct slab *slab)
{
	list_del(&slab->slab_list);
	n->nr_partial--;
}

// The slab lock: bit 0 of the slab's flags word.
void slab_lock(struct slab *slab)
{
	preempt_disable();
	while (__atomic_fetch_or(&slab->__page_flags, 1UL, __ATOMIC_ACQUIRE) & 1UL) {
		preempt_enable();
		while (__atomic_load_n(&slab->__page_flags, __ATOMIC_RELAXED) & 1UL)
			cpu_relax();
		preempt_disable();
	}
}

void slab_unlock(struct slab *slab)
{
	__atomic_fetch_and(&slab->__page_flags, ~1UL, __ATOMIC_RELEASE);
	preempt_enable();
}

bool __cmpxchg_double_slab(struct slab *slab, void *freelist_old, unsigned long counters_old, void *freelist_new,
			   unsigned long counters_new)
{
	slab_lock(slab);
	if (slab->freelist == freelist_old && slab->counters == counters_old) {
		slab->freelist = freelist_new;
		slab->counters = counters_new;
		slab_unlock(slab);
		return true;
	}
	slab_unlock(slab);
	cpu_relax();
	return false;
}

bool cmpxchg_double_slab(struct slab *slab, void *freelist_old, unsigned long counters_old, void *freelist_new,
			 unsigned long counters_new)
{
	unsigned long flags;
	bool ok;

	local_irq_save(flags);
	ok = __cmpxchg_double_slab(slab, freelist_old, counters_old, freelist_new, counters_new);
	local_irq_restore(flags);
	return ok;
}

// The CPU record: locked with migration disabled, on the current CPU.
struct kmem_cache_cpu *lock_cpu_record(struct kmem_cache *s) __no_thread_safety_analysis
{
	migrate_disable();
	struct kmem_cache_cpu *c = this_cpu_ptr(s->cpu_slab);
	spin_lock(&c->lock.lock);
	return c;
}

void unlock_cpu_record(struct kmem_cache_cpu *c) __no_thread_safety_analysis
{
	spin_unlock(&c->lock.lock);
	migrate_enable();
}

void advance_tid(struct kmem_cache_cpu *c) { c->tid += 8; }

/*
 * Slab pages. TODO: debug checks of freed slabs, memory-cgroup arrays and
 * the reclaim-state count, once those exist.
 */
struct page *alloc_slab_page(gfp_t flags, int node, unsigned int order)
{
	if (node < 0)
		return __alloc_pages(flags, order, 0, nullptr);
	// Node 0 is the only node this build brings online.
	if ((flags & __GFP_THISNODE) && (flags & __GFP_NOWARN) && node != 0) {
		pr_warn("%pGg allocation from offline node %d\n", &flags, node);
		dump_stack();
	}
	return __alloc_pages(flags, order, node, nullptr);
}

void setup_object(struct kmem_cache *s, void *object)
{
	if (s->ctor)
		s->ctor(object);
}

// The next slot of the random order that lies inside this slab.
void *next_freelist_entry(struct kmem_cache *s, unsigned long *pos, void *start, unsigned long page_limit,
			  unsigned long freelist_count)
{
	unsigned int idx;

	do {
		idx = s->random_seq[*pos];
		*pos += 1;
		if (*pos >= freelist_count)
			*pos = 0;
	} while (unlikely(idx >= page_limit));
	return (char *)start + idx;
}

bool shuffle_freelist(struct kmem_cache *s, struct slab *slab)
{
	unsigned int objects = slab_objects(slab->counters);

	if (objects < 2 || !s->random_seq)
		return false;
	unsigned long freelist_count = oo_objects(s->oo);
	unsigned long pos = get_random_u32_below(freelist_count);
	unsigned long page_limit = (unsigned long)objects * s->size;
	void *start = (char *)slab_address(slab) + s->red_left_pad;
	void *cur = next_freelist_entry(s, &pos, start, page_limit, freelist_count);
	setup_object(s, cur);
	slab->freelist = cur;
	for (unsigned int idx = 1; idx < objects; idx++) {
		void *next = next_freelist_entry(s, &pos, start, page_limit, freelist_count);
		setup_object(s, next);
		set_freepointer(s, cur, next);
		cur = next;
	}
	set_freepointer(s, cur, nullptr);
	return true;
}

enum node_stat_item cache_vmstat_idx(const struct kmem_cache *s)
{
	return (s->flags & SLAB_RECLAIM_ACCOUNT) ? NR_SLAB_RECLAIMABLE_B : NR_SLAB_UNRECLAIMABLE_B;
}

struct slab *allocate_slab(struct kmem_cache *s, gfp_t flags, int node)
{
	struct kmem_cache_order_objects oo = s->oo;
	gfp_t alloc_gfp;
	struct page *page;

	flags &= gfp_allowed_mask;
	flags |= s->allocflags;
	alloc_gfp = (flags | __GFP_NOWARN | __GFP_NORETRY) & ~__GFP_NOFAIL;
	if ((alloc_gfp & __GFP_DIRECT_RECLAIM) && oo_order(oo) > oo_order(s->min))
		alloc_gfp = (alloc_gfp | __GFP_NOMEMALLOC) & ~__GFP_RECLAIM;
	page = alloc_slab_page(alloc_gfp, node, oo_order(oo));
	if (unlikely(!page)) {
		oo = s->min;
		page = alloc_slab_page(flags, node, oo_order(oo));
		if (unlikely(!page))
			return nullptr;
	}
	struct slab *slab = page_slab(page);
	__SetPageSlab(page);
	// TODO: PG_active for blocks the page allocator took from its reserves,
	// once it marks them.
	slab->counters = slab_counters(0, oo_objects(oo), false);
	mod_node_page_state(page_pgdat(page), cache_vmstat_idx(s), (long)(PAGE_SIZE << oo_order(oo)));
	slab->slab_cache = s;
	if (!shuffle_freelist(s, slab)) {
		char *start = (char *)slab_address(slab);
		char *p = start + s->red_left_pad;
		unsigned int objects = slab_objects(slab->counters);

		setup_object(s, p);
		slab->freelist = p;
		for (unsigned int idx = 1; idx < objects; idx++) {
			char *next = p + s->size;
			setup_object(s, next);
			set_freepointer(s, p, next);
			p = next;
		}
		set_freepointer(s, p, nullptr);
	}
	return slab;
}

void __free_slab(struct kmem_cache *s, struct slab *slab)
{
	struct page *page = slab_page(slab);
	unsigned int order = slab_order(slab);

	__ClearPageActive(page);
	__ClearPageSlab(page);
	page->mapping = nullptr;
	slab->freelist = nullptr;
	slab->counters = 0;
	mod_node_page_state(page_pgdat(page), cache_vmstat_idx(s), -(long)(PAGE_SIZE << order));
	__free_pages(page, order);
}

void rcu_free_slab(struct callback_head *h)
{
	struct slab *slab = container_of(h, struct slab, callback_head);
	__free_slab(slab->slab_cache, slab);
}

// A frozen slab is taken apart from a CPU's view: the freelist is counted.
struct partial_context {
	struct slab **slab;
	gfp_t flags;
	unsigned int orig_size;
};

// The node record of the cache of node records, before any cache exists.
void early_kmem_cache_node_alloc(int node)
{
	struct slab *slab;
	struct kmem_cache_node *n;

	BUG_ON(kmem_cache_node->size < sizeof(struct kmem_cache_node));
	slab = new_slab(kmem_cache_node, GFP_NOWAIT, node);
	BUG_ON(!slab);
	n = (struct kmem_cache_node *)slab->freelist;
	BUG_ON(!n);
	slab->freelist = get_freepointer(kmem_cache_node, n);
	slab->counters = slab_counters(1, slab_objects(slab->counters), false);
	kmem_cache_node->node[node] = n;
	init_kmem_cache_node(n);
	inc_slabs_node(kmem_cache_node, node, slab_objects(slab->counters));
	__add_partial(n, slab, false);
}

void free_kmem_cache_nodes(struct kmem_cache *s)
{
	for (int node = 0; node < MAX_NUMNODES_SLAB; node++) {
		struct kmem_cache_node *n = s->node[node];
		if (!n)
			continue;
		s->node[node] = nullptr;
		kmem_cache_free(kmem_cache_node, n);
	}
}

[[nodiscard]] bool init_kmem_cache_nodes(struct kmem_cache *s)
{
	for (int node = 0; node < MAX_NUMNODES_SLAB; node++) {
		if (slab_state == DOWN) {
			early_kmem_cache_node_alloc(node);
			continue;
		}
		auto *n = (struct kmem_cache_node *)kmem_cache_alloc_node(kmem_cache_node, GFP_KERNEL, node);
		if (!n) {
			free_kmem_cache_nodes(s);
			return false;
		}
		init_kmem_cache_node(n);
		s->node[node] = n;
	}
	return true;
}

[[nodiscard]] bool alloc_kmem_cache_cpus(struct kmem_cache *s)
{
	// Before the slab allocator is up only populated per-CPU space serves.
	s->cpu_slab = alloc_percpu_gfp(struct kmem_cache_cpu,
				       slab_state == DOWN || slab_state == PARTIAL ? GFP_NOWAIT : GFP_KERNEL);
	if (!s->cpu_slab)
		return false;
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		struct kmem_cache_cpu *c = per_cpu_ptr(s->cpu_slab, cpu);
		spin_lock_init(&c->lock.lock);
		c->tid = cpu;
	}
	return true;
}

bool slab_want_init_on_alloc(gfp_t flags, struct kmem_cache *c)
{
	if (init_on_alloc > 0) {
		if (c->ctor)
			return false;
		if (c->flags & (SLAB_DESTROY_BY_RCU | SLAB_POISON))
			return flags & __GFP_ZERO;
		return true;
	}
	return flags & __GFP_ZERO;
}

bool slab_want_init_on_free(struct kmem_cache *c)
{
	if (init_on_free > 0)
		return !(c->ctor || (c->flags & (SLAB_DESTROY_BY_RCU | SLAB_POISON)));
	return false;
}

void maybe_wipe_obj_freeptr(struct kmem_cache *s, void *obj)
{
	if (unlikely(slab_want_init_on_free(s)) && obj)
		memset((char *)obj + s->offset, 0, sizeof(void *));
}

void slab_out_of_memory(struct kmem_cache *s, gfp_t gfpflags, int nid)
{
	if ((gfpflags & __GFP_NOWARN) || !__ratelimit(&slub_oom_rs))
		return;
	pr_warn("SLUB: Unable to allocate memory on node %d, gfp=%#x(%pGg)\n", nid, gfpflags, &gfpflags);
	pr_warn("  cache: %s, object size: %u, buffer size: %u, default order: %u, min order: %u\n", s->name,
		s->object_size, s->size, oo_order(s->oo), oo_order(s->min));
	if (oo_order(s->min) > get_order(s->object_size))
		pr_warn("  %s debugging increased min order, use slub_debug=O to disable.\n", s->name);
	for (int node = 0; node < MAX_NUMNODES_SLAB; node++) {
		struct kmem_cache_node *n = get_node(s, node);
		unsigned long nr_free = 0;
		struct slab *slab;

		if (!n)
			continue;
		spin_lock(&n->list_lock);
		list_for_each_entry(slab, &n->partial, slab_list)
			nr_free += slab_objects(slab->counters) - slab_inuse(slab->counters);
		spin_unlock(&n->list_lock);
		pr_warn("  node %d: slabs: %ld, objs: %ld, free: %ld\n", node, atomic_long_read(&n->nr_slabs),
			atomic_long_read(&n->total_objects), (long)nr_free);
	}
}

// Takes the whole freelist of the CPU's current slab (locked record).
void *get_freelist(struct kmem_cache *s, struct slab *slab)
{
	void *freelist;
	unsigned long counters, new_counters;

	do {
		freelist = slab->freelist;
		counters = slab->counters;
		new_counters = slab_counters(slab_objects(counters), slab_objects(counters), freelist != nullptr);
	} while (!__cmpxchg_double_slab(slab, freelist, counters, nullptr, new_counters));
	return freelist;
}

// Freezes a node partial slab for this CPU (the node's list lock held).
void *acquire_slab(struct kmem_cache *s, struct kmem_cache_node *n, struct slab *slab, int mode)
{
	void *freelist = slab->freelist;
	unsigned long counters = slab->counters;
	unsigned long new_counters;
	void *new_freelist;

	if (mode) {
		new_counters = slab_counters(slab_objects(counters), slab_objects(counters), true);
		new_freelist = nullptr;
	} else {
		new_counters = counters | SLAB_FROZEN;
		new_freelist = freelist;
	}
	if (!__cmpxchg_double_slab(slab, freelist, counters, new_freelist, new_counters))
		return nullptr;
	remove_partial(n, slab);
	WARN_ON(!freelist);
	return freelist;
}

void *get_partial_node(struct kmem_cache *s, struct kmem_cache_node *n, struct partial_context *pc)
{
	struct slab *slab, *slab2;
	void *object = nullptr;
	unsigned int partial_slabs = 0;

	if (!n || !n->nr_partial)
		return nullptr;
	spin_lock(&n->list_lock);
	list_for_each_entry_safe(slab, slab2, &n->partial, slab_list) {
		void *t;

		if (!pfmemalloc_match(slab, pc->flags))
			continue;
		t = acquire_slab(s, n, slab, object == nullptr);
		if (!t)
			break;
		if (!object) {
			*pc->slab = slab;
			object = t;
		} else {
			put_cpu_partial(s, slab, 0);
			partial_slabs++;
		}
		if (!kmem_cache_has_cpu_partial(s) || partial_slabs > s->cpu_partial_slabs / 2)
			break;
	}
	spin_unlock(&n->list_lock);
	return object;
}

void *get_partial(struct kmem_cache *s, int node, struct partial_context *pc)
{
	return get_partial_node(s, get_node(s, node < 0 ? 0 : node), pc);
}

void *___slab_alloc(struct kmem_cache *s, gfp_t gfpflags, int node, unsigned long addr, struct kmem_cache_cpu *c,
		    unsigned int orig_size)
{
	void *freelist;
	struct slab *slab;
	struct partial_context pc;

reread_slab:
	slab = READ_ONCE(c->slab);
	if (!slab) {
		if (node >= MAX_NUMNODES_SLAB)
			node = -1;
		goto new_slab;
	}
redo:
	if (unlikely(!pfmemalloc_match(slab, gfpflags)))
		goto deactivate_slab;
	spin_lock(&c->lock.lock);
	if (unlikely(slab != c->slab)) {
		spin_unlock(&c->lock.lock);
		goto reread_slab;
	}
	freelist = c->freelist;
	if (freelist)
		goto load_freelist;
	freelist = get_freelist(s, slab);
	if (!freelist) {
		c->slab = nullptr;
		advance_tid(c);
		spin_unlock(&c->lock.lock);
		goto new_slab;
	}
load_freelist:
	c->freelist = get_freepointer(s, freelist);
	advance_tid(c);
	spin_unlock(&c->lock.lock);
	return freelist;

deactivate_slab:
	spin_lock(&c->lock.lock);
	if (slab != c->slab) {
		spin_unlock(&c->lock.lock);
		goto reread_slab;
	}
	freelist = c->freelist;
	c->slab = nullptr;
	c->freelist = nullptr;
	advance_tid(c);
	spin_unlock(&c->lock.lock);
	deactivate_slab(s, slab, freelist);

new_slab:
	if (READ_ONCE(c->partial)) {
		spin_lock(&c->lock.lock);
		if (unlikely(c->slab)) {
			spin_unlock(&c->lock.lock);
			goto reread_slab;
		}
		if (unlikely(!c->partial)) {
			spin_unlock(&c->lock.lock);
			goto new_objects;
		}
		slab = c->partial;
		c->slab = slab;
		c->partial = slab->next;
		spin_unlock(&c->lock.lock);
		goto redo;
	}

new_objects:
	pc.flags = gfpflags;
	pc.slab = &slab;
	pc.orig_size = orig_size;
	freelist = get_partial(s, node, &pc);
	if (freelist)
		goto check_new_slab;

	migrate_enable();
	slab = new_slab(s, gfpflags, node);
	migrate_disable();
	c = this_cpu_ptr(s->cpu_slab);
	if (unlikely(!slab)) {
		slab_out_of_memory(s, gfpflags, node < 0 ? 0 : node);
		return nullptr;
	}
	freelist = slab->freelist;
	slab->freelist = nullptr;
	slab->counters = slab_counters(slab_objects(slab->counters), slab_objects(slab->counters), true);
	inc_slabs_node(s, 0, slab_objects(slab->counters));

check_new_slab:
	if (unlikely(!pfmemalloc_match(slab, gfpflags))) {
		// A reserve slab for a request without reserve rights: one object.
		deactivate_slab(s, slab, get_freepointer(s, freelist));
		return freelist;
	}

retry_load_slab:
	spin_lock(&c->lock.lock);
	if (unlikely(c->slab)) {
		void *flush_freelist = c->freelist;
		struct slab *flush_slab = c->slab;

		c->slab = nullptr;
		c->freelist = nullptr;
		advance_tid(c);
		spin_unlock(&c->lock.lock);
		deactivate_slab(s, flush_slab, flush_freelist);
		goto retry_load_slab;
	}
	c->slab = slab;
	goto load_freelist;
}

void *__slab_alloc(struct kmem_cache *s, gfp_t gfpflags, int node, unsigned long addr, unsigned int orig_size)
{
	migrate_disable();
	void *p = ___slab_alloc(s, gfpflags, node, addr, this_cpu_ptr(s->cpu_slab), orig_size);
	migrate_enable();
	return p;
}

__always_inline void *slab_alloc_node(struct kmem_cache *s, gfp_t gfpflags, int node, unsigned long addr,
				      size_t orig_size)
{
	gfp_t flags = gfpflags & gfp_allowed_mask;
	void *object;

	if (should_failslab(s, flags))
		return nullptr;
	object = __slab_alloc(s, gfpflags, node, addr, (unsigned int)orig_size);
	maybe_wipe_obj_freeptr(s, object);
	if (object && slab_want_init_on_alloc(gfpflags, s))
		memset(object, 0, s->object_size);
	return object;
}

// Frees a chain of objects (head to tail, cnt of them) of one slab.
void __slab_free(struct kmem_cache *s, struct slab *slab, void *head, void *tail, int cnt, unsigned long addr)
	__no_thread_safety_analysis
{
	void *prior;
	bool was_frozen;
	unsigned long counters, new_counters;
	struct kmem_cache_node *n = nullptr;

	do {
		if (unlikely(n)) {
			spin_unlock(&n->list_lock);
			n = nullptr;
		}
		prior = slab->freelist;
		counters = slab->counters;
		set_freepointer(s, tail, prior);
		unsigned int inuse = slab_inuse(counters) - cnt;
		was_frozen = slab_frozen(counters);
		new_counters = slab_counters(inuse, slab_objects(counters), was_frozen);
		if ((!inuse || !prior) && !was_frozen) {
			if (kmem_cache_has_cpu_partial(s) && !prior) {
				new_counters |= SLAB_FROZEN;
			} else {
				n = get_node(s, 0);
				spin_lock(&n->list_lock);
			}
		}
	} while (!cmpxchg_double_slab(slab, prior, counters, head, new_counters));

	if (likely(!n)) {
		if (likely(was_frozen))
			return;
		if (slab_frozen(new_counters))
			put_cpu_partial(s, slab, 1);
		return;
	}
	if (unlikely(!slab_inuse(new_counters) && n->nr_partial >= s->min_partial)) {
		if (prior)
			remove_partial(n, slab);
		else
			list_del(&slab->slab_list); // the full list (debugging only)
		spin_unlock(&n->list_lock);
		discard_slab(s, slab);
		return;
	}
	spin_unlock(&n->list_lock);
}

void do_slab_free(struct kmem_cache *s, struct slab *slab, void *head, void *tail, int cnt, unsigned long addr)
{
	void *tail_obj = tail ? tail : head;

	for (;;) {
		struct kmem_cache_cpu *c = raw_cpu_ptr(s->cpu_slab);
		if (slab != READ_ONCE(c->slab)) {
			__slab_free(s, slab, head, tail_obj, cnt, addr);
			return;
		}
		c = lock_cpu_record(s);
		if (unlikely(slab != c->slab)) {
			unlock_cpu_record(c);
			continue;
		}
		set_freepointer(s, tail_obj, c->freelist);
		c->freelist = head;
		advance_tid(c);
		unlock_cpu_record(c);
		return;
	}
}

void slab_free(struct kmem_cache *s, struct slab *slab, void *head, void *tail, int cnt, unsigned long addr)
{
	if (slab_want_init_on_free(s)) {
		// Clear each object and relink the chain (its order reverses).
		void *object, *next = head, *new_head = nullptr, *new_tail = nullptr;
		int rsize = s->size - s->inuse - s->red_left_pad;
		do {
			object = next;
			next = object == (tail ? tail : head) ? nullptr : get_freepointer(s, object);
			memset(object, 0, s->object_size);
			if (rsize > 0)
				memset((char *)object + s->inuse, 0, rsize);
			set_freepointer(s, object, new_head);
			new_head = object;
			if (!new_tail)
				new_tail = object;
		} while (next);
		head = new_head;
		tail = new_tail == new_head ? nullptr : new_tail;
	}
	do_slab_free(s, slab, head, tail, cnt, addr);
}

struct kmem_cache *cache_from_obj(struct kmem_cache *s, void *x)
{
	struct slab *slab = virt_to_slab(x);

	if (WARN_ONCE(!slab, "%s: Object is not a Slab page!\n", "virt_to_cache"))
		return nullptr;
	struct kmem_cache *cachep = slab->slab_cache;
	if (WARN(cachep != s, "%s: Wrong slab cache. %s but object is from %s\n", "cache_from_obj", s->name,
		 cachep->name)) {
		// TODO: print the object's tracks, with slab debugging.
	}
	return cachep;
}

void flush_slab(struct kmem_cache *s, struct kmem_cache_cpu *c, bool locked) __no_thread_safety_analysis
{
	if (locked)
		spin_lock(&c->lock.lock);
	struct slab *slab = c->slab;
	void *freelist = c->freelist;
	c->slab = nullptr;
	c->freelist = nullptr;
	advance_tid(c);
	if (locked)
		spin_unlock(&c->lock.lock);
	if (slab)
		deactivate_slab(s, slab, freelist);
}

void unfreeze_partials_cpu(struct kmem_cache *s, struct kmem_cache_cpu *c, bool locked)
	__no_thread_safety_analysis
{
	if (locked)
		spin_lock(&c->lock.lock);
	struct slab *partial = c->partial;
	c->partial = nullptr;
	if (locked)
		spin_unlock(&c->lock.lock);
	if (partial)
		__unfreeze_partials(s, partial);
}

// Empties one CPU's state of a cache; locked unless the CPU is gone.
void __flush_cpu_slab(struct kmem_cache *s, unsigned int cpu, bool locked)
{
	struct kmem_cache_cpu *c = per_cpu_ptr(s->cpu_slab, cpu);
	flush_slab(s, c, locked);
	unfreeze_partials_cpu(s, c, locked);
}

/*
 * Whole-cache flushes: one work item per CPU holding state, run on that
 * CPU; flush_lock guards the single record of each CPU.
 */
struct slub_flush_work {
	struct work_struct work;
	struct kmem_cache *s;
	unsigned int cpu; // the CPU the work runs on
	bool skip;
};

constinit DEFINE_MUTEX(flush_lock);
DEFINE_PER_CPU(struct slub_flush_work, slub_flush);

void flush_cpu_slab(struct work_struct *w)
{
	struct slub_flush_work *sfw = container_of(w, struct slub_flush_work, work);
	__flush_cpu_slab(sfw->s, sfw->cpu, true);
}

bool has_cpu_slab(unsigned int cpu, struct kmem_cache *s)
{
	struct kmem_cache_cpu *c = per_cpu_ptr(s->cpu_slab, cpu);
	return READ_ONCE(c->slab) || READ_ONCE(c->partial);
}

void free_partial(struct kmem_cache *s, struct kmem_cache_node *n)
{
	LIST_HEAD(discard);
	struct slab *slab, *h;

	BUG_ON(irqs_disabled());
	spin_lock(&n->list_lock);
	list_for_each_entry_safe(slab, h, &n->partial, slab_list) {
		if (!slab_inuse(slab->counters)) {
			remove_partial(n, slab);
			list_add(&slab->slab_list, &discard);
		} else {
			pr_err("Objects remaining in %s on __kmem_cache_shutdown()\n", s->name);
		}
	}
	spin_unlock(&n->list_lock);
	list_for_each_entry_safe(slab, h, &discard, slab_list)
		discard_slab(s, slab);
}

int slab_option_uint(char *str, unsigned int *val)
{
	int v;
	get_option(&str, &v);
	*val = (unsigned int)v;
	return 1;
}

// Moves the slabs of a static descriptor over to its allocated copy.
struct kmem_cache *bootstrap(struct kmem_cache *static_cache)
{
	auto *s = (struct kmem_cache *)kmem_cache_zalloc(kmem_cache, GFP_NOWAIT);
	BUG_ON(!s);
	memcpy((void *)s, static_cache, kmem_cache->object_size);
	__flush_cpu_slab(s, raw_smp_processor_id(), false);
	for (int node = 0; node < MAX_NUMNODES_SLAB; node++) {
		struct kmem_cache_node *n = get_node(s, node);
		struct slab *p;
		list_for_each_entry(p, &n->partial, slab_list)
			p->slab_cache = s;
		list_for_each_entry(p, &n->full, slab_list)
			p->slab_cache = s;
	}
	list_add(&s->list, &slab_caches);
	return s;
}
} // namespace

extern "C" {

void *get_freepointer(struct kmem_cache *s, void *object)
{
	unsigned long ptr_addr = (unsigned long)object + s->offset;
	return freelist_ptr(s, *(unsigned long *)ptr_addr, ptr_addr);
}

void set_freepointer(struct kmem_cache *s, void *object, void *fp)
{
	unsigned long freeptr_addr = (unsigned long)object + s->offset;

	BUG_ON(object == fp); // a simple double-free check
	*(unsigned long *)freeptr_addr = (unsigned long)fp ^ s->random ^ swab_long(freeptr_addr);
}

struct slab *virt_to_slab(const void *addr)
{
	struct folio *folio = page_folio(virt_to_page(addr));

	if (!folio_test_slab(folio))
		return nullptr;
	return (struct slab *)folio;
}

unsigned int calc_slab_order(unsigned int size, unsigned int min_objects, unsigned int max_order,
			     unsigned int fract_leftover)
{
	unsigned int min_order = slub_min_order;
	unsigned int order;

	if (order_objects(min_order, size) > MAX_OBJS_PER_PAGE)
		return get_order((unsigned long)size * MAX_OBJS_PER_PAGE) - 1;
	for (order = max(min_order, get_order((unsigned long)min_objects * size)); order <= max_order; order++) {
		unsigned int slab_size = (unsigned int)PAGE_SIZE << order;
		unsigned int rem = slab_size % size;
		if (rem <= slab_size / fract_leftover)
			break;
	}
	return order;
}

// The slab order of a stride, or a value of SLAB_ORDER_LIMIT or more.
unsigned int calculate_order(unsigned int size)
{
	unsigned int order, min_objects, max_objects;

	min_objects = slub_min_objects;
	if (!min_objects) {
		unsigned int nr_cpus = num_online_cpus();
		if (nr_cpus <= 1)
			nr_cpus = nr_cpu_ids;
		min_objects = 4 * (fls(nr_cpus) + 1);
	}
	max_objects = order_objects(slub_max_order, size);
	min_objects = min(min_objects, max_objects);
	while (min_objects > 1) {
		static constexpr unsigned int fractions[] = { 16, 8, 4 };
		for (unsigned int fraction : fractions) {
			order = calc_slab_order(size, min_objects, slub_max_order, fraction);
			if (order <= slub_max_order)
				return order;
		}
		min_objects--;
	}
	order = calc_slab_order(size, 1, slub_max_order, 1);
	if (order <= slub_max_order)
		return order;
	order = calc_slab_order(size, 1, SLAB_ORDER_LIMIT, 1);
	if (order < SLAB_ORDER_LIMIT)
		return order;
	return SLAB_ORDER_LIMIT;
}

int calculate_sizes(struct kmem_cache *s)
{
	slab_flags_t flags = s->flags;
	unsigned int size = s->object_size;
	unsigned int order;
	constexpr unsigned int word = sizeof(void *);

	size = ALIGN(size, word);
	if ((flags & SLAB_POISON) && !(flags & SLAB_DESTROY_BY_RCU) && !s->ctor)
		s->flags |= SLAB_OBJECT_POISON;
	else
		s->flags &= ~SLAB_OBJECT_POISON;
	if ((flags & SLAB_RED_ZONE) && size == s->object_size)
		size += word;
	s->inuse = size;
	if ((flags & (SLAB_DESTROY_BY_RCU | SLAB_POISON)) || s->ctor ||
	    ((flags & SLAB_RED_ZONE) && s->object_size < word)) {
		s->offset = size;
		size += word;
	} else {
		s->offset = ALIGN_DOWN(s->object_size / 2, word);
	}
	if (flags & SLAB_STORE_USER) {
		size += 2 * TRACK_SIZE;
		if (flags & SLAB_KMALLOC)
			size += sizeof(unsigned int);
	}
	if (flags & SLAB_RED_ZONE) {
		size += word;
		s->red_left_pad = ALIGN(word, s->align);
		size += s->red_left_pad;
	}
	size = ALIGN(size, s->align);
	s->size = size;
	s->reciprocal_size = reciprocal_value(size);
	order = calculate_order(size);
	if (order >= SLAB_ORDER_LIMIT)
		return 0;
	s->allocflags = 0;
	if (order)
		s->allocflags |= __GFP_COMP;
	if (s->flags & SLAB_CACHE_DMA)
		s->allocflags |= GFP_DMA;
	if (s->flags & SLAB_CACHE_DMA32)
		s->allocflags |= GFP_DMA32;
	if (s->flags & SLAB_RECLAIM_ACCOUNT)
		s->allocflags |= __GFP_RECLAIMABLE;
	s->oo = oo_make(order, size);
	unsigned int min_order = get_order(size);
	s->min = min_order < SLAB_ORDER_LIMIT ? oo_make(min_order, size) : s->oo;
	return !!oo_objects(s->oo);
}

unsigned long slab_min_partial(unsigned int size)
{
	unsigned long min_partial = __fls(size) / 2;
	return clamp(min_partial, 5UL, 10UL);
}

void set_cpu_partial(struct kmem_cache *s)
{
	unsigned int nr_objects;

	if (!kmem_cache_has_cpu_partial(s))
		nr_objects = 0;
	else if (s->size >= PAGE_SIZE)
		nr_objects = 6;
	else if (s->size >= 1024)
		nr_objects = 24;
	else if (s->size >= 256)
		nr_objects = 52;
	else
		nr_objects = 120;
	s->cpu_partial = nr_objects;
	s->cpu_partial_slabs = DIV_ROUND_UP(nr_objects * 2, oo_objects(s->oo));
}

// TODO: the boot-time debugging options; no cache is debugged yet.
slab_flags_t kmem_cache_flags(unsigned int object_size, slab_flags_t flags, const char *name) { return flags; }

int __kmem_cache_create(struct kmem_cache *s, slab_flags_t flags)
{
	s->flags = kmem_cache_flags(s->size, flags, s->name);
	s->random = get_random_u32();
	if (!calculate_sizes(s))
		goto error;
	s->min_partial = slab_min_partial(s->size);
	set_cpu_partial(s);
	if (slab_state >= UP && init_cache_random_seq(s))
		goto error;
	if (!init_kmem_cache_nodes(s))
		goto error;
	if (!alloc_kmem_cache_cpus(s))
		goto error;
	// TODO: the cache's sysfs directory and debugfs files (FULL state).
	return 0;
error:
	__kmem_cache_release(s);
	return -EINVAL;
}

struct kmem_cache *__kmem_cache_alias(const char *name, unsigned int size, unsigned int align, slab_flags_t flags,
				      void (*ctor)(void *))
{
	struct kmem_cache *s = find_mergeable(size, align, flags, name, ctor);

	if (!s)
		return nullptr;
	s->refcount++;
	s->object_size = max(s->object_size, size);
	s->inuse = max(s->inuse, ALIGN(size, (unsigned int)sizeof(void *)));
	return s;
}

int __kmem_cache_shutdown(struct kmem_cache *s)
{
	flush_all_cpus_locked(s);
	for (int node = 0; node < MAX_NUMNODES_SLAB; node++) {
		struct kmem_cache_node *n = get_node(s, node);
		if (!n)
			continue;
		free_partial(s, n);
		if (n->nr_partial || atomic_long_read(&n->nr_slabs))
			return 1;
	}
	return 0;
}

void __kmem_cache_release(struct kmem_cache *s)
{
	cache_random_seq_destroy(s);
	if (s->cpu_slab)
		free_percpu(s->cpu_slab);
	s->cpu_slab = nullptr;
	free_kmem_cache_nodes(s);
}

bool __kmem_cache_empty(struct kmem_cache *s)
{
	for (int node = 0; node < MAX_NUMNODES_SLAB; node++) {
		struct kmem_cache_node *n = get_node(s, node);
		if (n && (n->nr_partial || atomic_long_read(&n->nr_slabs)))
			return false;
	}
	return true;
}

int init_cache_random_seq(struct kmem_cache *s)
{
	unsigned int count = oo_objects(s->oo);
	int err;

	if (s->random_seq)
		return 0;
	err = cache_random_seq_create(s, count, GFP_KERNEL);
	if (err) {
		pr_err("SLUB: Unable to initialize free list for %s\n", s->name);
		return err;
	}
	if (s->random_seq)
		for (unsigned int i = 0; i < count; i++)
			s->random_seq[i] *= s->size;
	return 0;
}

struct slab *new_slab(struct kmem_cache *s, gfp_t flags, int node)
{
	if (unlikely(flags & GFP_SLAB_BUG_MASK))
		flags = kmalloc_fix_flags(flags);
	WARN_ON_ONCE(s->ctor && (flags & __GFP_ZERO));
	return allocate_slab(s, flags & GFP_RECLAIM_MASK, node);
}

void free_slab(struct kmem_cache *s, struct slab *slab)
{
	if (unlikely(s->flags & SLAB_DESTROY_BY_RCU))
		call_rcu(&slab->callback_head, rcu_free_slab);
	else
		__free_slab(s, slab);
}

void discard_slab(struct kmem_cache *s, struct slab *slab)
{
	dec_slabs_node(s, 0, slab_objects(slab->counters));
	free_slab(s, slab);
}

void deactivate_slab(struct kmem_cache *s, struct slab *slab, void *freelist) __no_thread_safety_analysis
{
	enum { M_NONE, M_PARTIAL, M_FREE, M_FULL_NOLIST } mode;
	struct kmem_cache_node *n = get_node(s, 0);
	int free_delta = 0;
	void *nextfree, *freelist_iter, *freelist_tail;
	bool tail = slab->freelist != nullptr;
	bool locked;
	void *old_freelist, *new_freelist;
	unsigned long old_counters, new_counters;

	freelist_tail = nullptr;
	freelist_iter = freelist;
	while (freelist_iter) {
		nextfree = get_freepointer(s, freelist_iter);
		// TODO: the freechain check of debugged caches, with slab debugging.
		freelist_tail = freelist_iter;
		free_delta++;
		freelist_iter = nextfree;
	}

	for (;;) {
		locked = false;
		old_freelist = READ_ONCE(slab->freelist);
		old_counters = READ_ONCE(slab->counters);
		unsigned int inuse = slab_inuse(old_counters);
		if (freelist_tail) {
			inuse -= free_delta;
			set_freepointer(s, freelist_tail, old_freelist);
			new_freelist = freelist;
		} else {
			new_freelist = old_freelist;
		}
		new_counters = slab_counters(inuse, slab_objects(old_counters), false);
		if (!inuse && n->nr_partial >= s->min_partial) {
			mode = M_FREE;
		} else if (new_freelist) {
			mode = M_PARTIAL;
			spin_lock(&n->list_lock);
			locked = true;
		} else {
			// TODO: the full list of debugged caches, with slab debugging.
			mode = M_FULL_NOLIST;
		}
		if (cmpxchg_double_slab(slab, old_freelist, old_counters, new_freelist, new_counters))
			break;
		if (locked)
			spin_unlock(&n->list_lock);
	}
	if (mode == M_PARTIAL) {
		add_partial(n, slab, tail);
		spin_unlock(&n->list_lock);
	} else if (mode == M_FREE) {
		discard_slab(s, slab);
	}
}

void __unfreeze_partials(struct kmem_cache *s, struct slab *partial_slab) __no_thread_safety_analysis
{
	struct kmem_cache_node *n = nullptr, *n2;
	struct slab *slab, *slab_to_discard = nullptr;

	while (partial_slab) {
		slab = partial_slab;
		partial_slab = slab->next;
		n2 = get_node(s, 0);
		if (n != n2) {
			if (n)
				spin_unlock(&n->list_lock);
			n = n2;
			spin_lock(&n->list_lock);
		}
		void *old_freelist;
		unsigned long old_counters;
		do {
			old_freelist = slab->freelist;
			old_counters = slab->counters;
		} while (!__cmpxchg_double_slab(slab, old_freelist, old_counters, old_freelist,
						 old_counters & ~SLAB_FROZEN));
		if (unlikely(!slab_inuse(old_counters) && n->nr_partial >= s->min_partial)) {
			slab->next = slab_to_discard;
			slab_to_discard = slab;
		} else {
			add_partial(n, slab, true);
		}
	}
	if (n)
		spin_unlock(&n->list_lock);
	while (slab_to_discard) {
		slab = slab_to_discard;
		slab_to_discard = slab_to_discard->next;
		discard_slab(s, slab);
	}
}

void put_cpu_partial(struct kmem_cache *s, struct slab *slab, int drain)
{
	struct slab *oldslab, *slab_to_unfreeze = nullptr;
	int slabs = 0;

	struct kmem_cache_cpu *c = lock_cpu_record(s);
	oldslab = c->partial;
	if (oldslab) {
		if (drain && oldslab->slabs >= (int)s->cpu_partial_slabs) {
			slab_to_unfreeze = oldslab;
			oldslab = nullptr;
		} else {
			slabs = oldslab->slabs;
		}
	}
	slabs++;
	slab->slabs = slabs;
	slab->next = oldslab;
	c->partial = slab;
	unlock_cpu_record(c);
	if (slab_to_unfreeze)
		__unfreeze_partials(s, slab_to_unfreeze);
}

void flush_all_cpus_locked(struct kmem_cache *s)
{
	unsigned int cpu;

	Guard<struct mutex> guard(&flush_lock);
	for_each_online_cpu(cpu) {
		struct slub_flush_work *sfw = &per_cpu(slub_flush, cpu);
		if (!has_cpu_slab(cpu, s)) {
			sfw->skip = true;
			continue;
		}
		sfw->skip = false;
		sfw->s = s;
		sfw->cpu = cpu;
		// Before the slab workqueue exists only the boot CPU holds state.
		if (unlikely(!flushwq)) {
			__flush_cpu_slab(s, cpu, true);
			sfw->skip = true;
			continue;
		}
		INIT_WORK(&sfw->work, flush_cpu_slab);
		queue_work_on((int)cpu, flushwq, &sfw->work);
	}
	for_each_online_cpu(cpu) {
		struct slub_flush_work *sfw = &per_cpu(slub_flush, cpu);
		if (!sfw->skip)
			flush_work(&sfw->work);
	}
}

void flush_all(struct kmem_cache *s)
{
	cpus_read_lock();
	flush_all_cpus_locked(s);
	cpus_read_unlock();
}

int slub_cpu_dead(unsigned int cpu)
{
	struct kmem_cache *s;

	mutex_lock(&slab_mutex);
	list_for_each_entry(s, &slab_caches, list)
		__flush_cpu_slab(s, cpu, false);
	mutex_unlock(&slab_mutex);
	return 0;
}

namespace {
// One group of a bulk free: objects of one slab chained head to tail.
struct detached_freelist {
	struct slab *slab;
	void *tail;
	void *freelist;
	int cnt;
	struct kmem_cache *s;
};

/*
 * Takes the last object of p[0..size) and the objects of its slab found
 * before three misses; they end up at the tail of the range. Returns the
 * number of objects left for later groups.
 */
size_t build_detached_freelist(struct kmem_cache *s, size_t size, void **p, struct detached_freelist *df)
{
	int lookahead = 3;
	void *object = p[--size];

	df->slab = virt_to_slab(object);
	if (!s) {
		if (unlikely(!df->slab)) {
			free_large_kmalloc(page_folio(virt_to_page(object)), object);
			return size;
		}
		df->s = df->slab->slab_cache;
	} else {
		df->s = cache_from_obj(s, object);
		if (unlikely(!df->s)) {
			df->slab = nullptr;
			return size;
		}
	}
	df->tail = object;
	df->freelist = object;
	df->cnt = 1;
	set_freepointer(df->s, object, nullptr);

	size_t same = size;
	while (size) {
		object = p[--size];
		if (df->slab == virt_to_slab(object)) {
			set_freepointer(df->s, object, df->freelist);
			df->freelist = object;
			df->cnt++;
			same--;
			if (size != same) {
				void *t = p[size];
				p[size] = p[same];
				p[same] = t;
			}
			continue;
		}
		if (!--lookahead)
			break;
	}
	return same;
}
} // namespace

void kmem_cache_free_bulk(struct kmem_cache *s, size_t size, void **p)
{
	while (size) {
		struct detached_freelist df;
		size = build_detached_freelist(s, size, p, &df);
		if (!df.slab)
			continue;
		slab_free(df.s, df.slab, df.freelist, df.cnt > 1 ? df.tail : nullptr, df.cnt, _RET_IP_);
	}
}

int kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t size, void **p) __no_thread_safety_analysis
{
	size_t i;

	if (should_failslab(s, flags & gfp_allowed_mask))
		return 0;
	if (!size)
		return 0;
	// One hold of the CPU lock for every object the CPU freelist serves.
	struct kmem_cache_cpu *c = lock_cpu_record(s);
	for (i = 0; i < size; i++) {
		void *object = c->freelist;
		if (unlikely(!object)) {
			advance_tid(c);
			spin_unlock(&c->lock.lock);
			p[i] = ___slab_alloc(s, flags, -1, _RET_IP_, c, s->object_size);
			if (unlikely(!p[i])) {
				migrate_enable();
				kmem_cache_free_bulk(s, i, p);
				return 0;
			}
			c = this_cpu_ptr(s->cpu_slab);
			spin_lock(&c->lock.lock);
		} else {
			c->freelist = get_freepointer(s, object);
			p[i] = object;
		}
		maybe_wipe_obj_freeptr(s, p[i]);
	}
	advance_tid(c);
	unlock_cpu_record(c);
	if (slab_want_init_on_alloc(flags, s))
		for (i = 0; i < size; i++)
			memset(p[i], 0, s->object_size);
	return (int)size;
}

int __kmem_cache_shrink(struct kmem_cache *s)
{
	constexpr int SHRINK_PROMOTE_MAX = 32;
	struct list_head discard;
	struct list_head promote[SHRINK_PROMOTE_MAX];
	struct slab *slab, *t;
	int ret = 0;

	flush_all(s);
	for (int node = 0; node < MAX_NUMNODES_SLAB; node++) {
		struct kmem_cache_node *n = get_node(s, node);
		if (!n)
			continue;
		INIT_LIST_HEAD(&discard);
		for (int i = 0; i < SHRINK_PROMOTE_MAX; i++)
			INIT_LIST_HEAD(promote + i);
		spin_lock(&n->list_lock);
		list_for_each_entry_safe(slab, t, &n->partial, slab_list) {
			int free = (int)slab_objects(slab->counters) - (int)slab_inuse(slab->counters);
			BUG_ON(free <= 0);
			if (free == (int)slab_objects(slab->counters)) {
				list_move(&slab->slab_list, &discard);
				n->nr_partial--;
				dec_slabs_node(s, node, slab_objects(slab->counters));
			} else if (free <= SHRINK_PROMOTE_MAX) {
				list_move(&slab->slab_list, promote + free - 1);
			}
		}
		for (int i = SHRINK_PROMOTE_MAX - 1; i >= 0; i--)
			list_splice(promote + i, &n->partial);
		spin_unlock(&n->list_lock);
		list_for_each_entry_safe(slab, t, &discard, slab_list)
			free_slab(s, slab);
		if (atomic_long_read(&n->nr_slabs))
			ret = 1;
	}
	return ret;
}

void *kmem_cache_alloc(struct kmem_cache *s, gfp_t gfpflags)
{
	return slab_alloc_node(s, gfpflags, -1, _RET_IP_, s->object_size);
}

void *kmem_cache_alloc_lru(struct kmem_cache *s, struct list_lru *lru, gfp_t gfpflags)
{
	return slab_alloc_node(s, gfpflags, -1, _RET_IP_, s->object_size);
}

void *kmem_cache_alloc_node(struct kmem_cache *s, gfp_t gfpflags, int node)
{
	return slab_alloc_node(s, gfpflags, node, _RET_IP_, s->object_size);
}

void *__kmem_cache_alloc_node(struct kmem_cache *s, gfp_t gfpflags, int node, size_t orig_size,
			      unsigned long caller)
{
	return slab_alloc_node(s, gfpflags, node, caller, orig_size);
}

void kmem_cache_free(struct kmem_cache *s, void *x)
{
	s = cache_from_obj(s, x);
	if (!s)
		return;
	slab_free(s, virt_to_slab(x), x, nullptr, 1, _RET_IP_);
}

void __kmem_cache_free(struct kmem_cache *s, void *x, unsigned long caller)
{
	slab_free(s, virt_to_slab(x), x, nullptr, 1, caller);
}

void kmem_cache_init(void)
{
	kmem_cache_node = &boot_kmem_cache_node;
	kmem_cache = &boot_kmem_cache;
	create_boot_cache(kmem_cache_node, "kmem_cache_node", sizeof(struct kmem_cache_node), SLAB_HWCACHE_ALIGN, 0,
			  0);
	slab_state = PARTIAL;
	create_boot_cache(kmem_cache, "kmem_cache", __builtin_offsetof(struct kmem_cache, node) + sizeof(void *),
			  SLAB_HWCACHE_ALIGN, 0, 0);
	kmem_cache = bootstrap(&boot_kmem_cache);
	kmem_cache_node = bootstrap(&boot_kmem_cache_node);
	setup_kmalloc_cache_index_table();
	create_kmalloc_caches(0);
	mutex_lock(&slab_mutex);
	struct kmem_cache *s;
	list_for_each_entry(s, &slab_caches, list)
		(void)init_cache_random_seq(s);
	mutex_unlock(&slab_mutex);
	cpuhp_setup_state_nocalls(CPUHP_SLUB_DEAD, "slub:dead", nullptr, slub_cpu_dead);
	pr_info("SLUB: HWalign=%d, Order=%u-%u, MinObjects=%u, CPUs=%u, Nodes=%u\n", 64, slub_min_order,
		slub_max_order, slub_min_objects, nr_cpu_ids, 1U);
}

void kmem_cache_init_late(void)
{
	flushwq = alloc_workqueue("slub_flushwq", WQ_MEM_RECLAIM, 0);
	WARN_ON(!flushwq);
}

/*
 * A minimum order beyond the last page order (or negative) would leave no
 * order for any cache, the boot caches included: it is capped to the last.
 */
int setup_slub_min_order(char *str)
{
	slab_option_uint(str, &slub_min_order);
	if (slub_min_order >= SLAB_ORDER_LIMIT)
		slub_min_order = SLAB_ORDER_LIMIT - 1;
	return 1;
}

int setup_slub_max_order(char *str)
{
	slab_option_uint(str, &slub_max_order);
	if (slub_max_order >= SLAB_ORDER_LIMIT - 1)
		slub_max_order = SLAB_ORDER_LIMIT - 1;
	return 1;
}

int setup_slub_min_objects(char *str) { return slab_option_uint(str, &slub_min_objects); }

} // extern "C"

__setup("slub_min_order=", setup_slub_min_order);
__setup("slub_max_order=", setup_slub_max_order);
__setup("slub_min_objects=", setup_slub_min_objects);
