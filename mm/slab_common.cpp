/*
 * The allocator-independent slab layer: the registry of caches, creation
 * with sharing of compatible caches, destruction, the random object order,
 * and the kmalloc size classes with the large-block path above them.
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
#include <telvo/cpuhotplug.h>
#include <telvo/workqueue.h>
#include <telvo/rcupdate.h>
#include <telvo/random.h>
#include <telvo/prandom.h>
#include <telvo/bitops.h>
#include <telvo/irqflags.h>
#include <telvo/errno.h>
#include <telvo/dump_stack.h>
#include <telvo/panic.h>
#include "slab.h"
#include "internal.h"

extern "C" {
constinit enum slab_state slab_state = DOWN;
constinit DEFINE_MUTEX(slab_mutex);
constinit LIST_HEAD(slab_caches);
constinit bool slab_nomerge;
constinit struct kmem_cache *kmem_cache;
constinit struct kmem_cache *kmalloc_caches[NR_KMALLOC_TYPES][KMALLOC_SHIFT_HIGH + 1];

// Size index of (size - 1) / 8 for sizes up to 192.
constinit unsigned char size_index[24] = {
	3, 4, 5, 5, 6, 6, 6, 6, 1, 1, 1, 1, 7, 7, 7, 7, 2, 2, 2, 2, 2, 2, 2, 2,
};
}

namespace {
constinit LIST_HEAD(slab_caches_to_rcu_destroy);
void slab_caches_to_rcu_destroy_workfn(struct work_struct *work);
constinit DECLARE_WORK(slab_caches_to_rcu_destroy_work, slab_caches_to_rcu_destroy_workfn);

struct kmalloc_info_struct {
	const char *name[NR_KMALLOC_TYPES];
	unsigned int size;
};

#define INIT_KMALLOC_INFO(__size, __short_size)                                                               \
	{                                                                                                      \
		{ "kmalloc-" #__short_size, "kmalloc-cg-" #__short_size, "kmalloc-rcl-" #__short_size,          \
		  "dma-kmalloc-" #__short_size },                                                               \
			__size                                                                                 \
	}

constexpr struct kmalloc_info_struct kmalloc_info[] = {
	INIT_KMALLOC_INFO(0, 0),	  INIT_KMALLOC_INFO(96, 96),	   INIT_KMALLOC_INFO(192, 192),
	INIT_KMALLOC_INFO(8, 8),	  INIT_KMALLOC_INFO(16, 16),	   INIT_KMALLOC_INFO(32, 32),
	INIT_KMALLOC_INFO(64, 64),	  INIT_KMALLOC_INFO(128, 128),	   INIT_KMALLOC_INFO(256, 256),
	INIT_KMALLOC_INFO(512, 512),	  INIT_KMALLOC_INFO(1024, 1k),	   INIT_KMALLOC_INFO(2048, 2k),
	INIT_KMALLOC_INFO(4096, 4k),	  INIT_KMALLOC_INFO(8192, 8k),	   INIT_KMALLOC_INFO(16384, 16k),
	INIT_KMALLOC_INFO(32768, 32k),	  INIT_KMALLOC_INFO(65536, 64k),   INIT_KMALLOC_INFO(131072, 128k),
	INIT_KMALLOC_INFO(262144, 256k),  INIT_KMALLOC_INFO(524288, 512k), INIT_KMALLOC_INFO(1048576, 1M),
	INIT_KMALLOC_INFO(2097152, 2M),
};
static_assert(sizeof(kmalloc_info) / sizeof(kmalloc_info[0]) == 22);

// TODO: memory-cgroup accounting of kernel memory; until it exists the
// cgroup size classes are the normal ones.
bool mem_cgroup_kmem_disabled(void) { return true; }

void slab_caches_to_rcu_destroy_workfn(struct work_struct *work)
{
	LIST_HEAD(to_destroy);

	mutex_lock(&slab_mutex);
	list_splice_init(&slab_caches_to_rcu_destroy, &to_destroy);
	mutex_unlock(&slab_mutex);
	if (list_empty(&to_destroy))
		return;
	rcu_barrier();
	struct kmem_cache *s, *s2;
	list_for_each_entry_safe(s, s2, &to_destroy, list) {
		list_del(&s->list);
		// TODO: the cache's sysfs and debugfs files; the last reference
		// of its sysfs object releases it.
		slab_kmem_cache_release(s);
	}
}

int shutdown_cache(struct kmem_cache *s)
{
	if (__kmem_cache_shutdown(s) != 0)
		return -EBUSY;
	list_del(&s->list);
	if (s->flags & SLAB_DESTROY_BY_RCU) {
		list_add_tail(&s->list, &slab_caches_to_rcu_destroy);
		schedule_work(&slab_caches_to_rcu_destroy_work);
	}
	return 0;
}

struct kmem_cache *create_cache(const char *name, unsigned int object_size, unsigned int align,
				slab_flags_t flags, unsigned int useroffset, unsigned int usersize,
				void (*ctor)(void *), int *err)
{
	struct kmem_cache *s;

	if (WARN_ON(useroffset + usersize > object_size))
		useroffset = usersize = 0;
	s = (struct kmem_cache *)kmem_cache_zalloc(kmem_cache, GFP_KERNEL);
	if (!s) {
		*err = -ENOMEM;
		return nullptr;
	}
	s->name = name;
	s->size = s->object_size = object_size;
	s->align = align;
	s->ctor = ctor;
	s->useroffset = useroffset;
	s->usersize = usersize;
	*err = __kmem_cache_create(s, flags);
	if (*err) {
		kmem_cache_free(kmem_cache, s);
		return nullptr;
	}
	s->refcount = 1;
	list_add(&s->list, &slab_caches);
	return s;
}

// The tausworthe seed of the random object order.
void random_seq_seed(struct rnd_state *state)
{
	u32 r = get_random_u32();
	u32 i = r ^ (u32)(r << 10);
	state->s1 = i < 2 ? i + 2 : i;
	state->s2 = i < 8 ? i + 8 : i;
	state->s3 = i < 16 ? i + 16 : i;
	state->s4 = i < 128 ? i + 128 : i;
}
} // namespace

extern "C" {

bool slab_is_available(void) { return slab_state >= UP; }

int should_failslab(struct kmem_cache *s, gfp_t gfpflags) { return 0; }

unsigned int calculate_alignment(slab_flags_t flags, unsigned int align, unsigned int size)
{
	if (flags & SLAB_HWCACHE_ALIGN) {
		unsigned int ralign = 64;
		while (size <= ralign / 2)
			ralign /= 2;
		align = max(align, ralign);
	}
	align = max(align, 8U);
	return ALIGN(align, (unsigned int)sizeof(void *));
}

int slab_unmergeable(struct kmem_cache *s)
{
	if (slab_nomerge || (s->flags & SLAB_NEVER_MERGE))
		return 1;
	if (s->ctor)
		return 1;
	if (s->usersize)
		return 1;
	if (s->refcount < 0)
		return 1;
	return 0;
}

struct kmem_cache *find_mergeable(unsigned int size, unsigned int align, slab_flags_t flags, const char *name,
				  void (*ctor)(void *))
{
	struct kmem_cache *s;

	if (slab_nomerge || ctor)
		return nullptr;
	size = ALIGN(size, (unsigned int)sizeof(void *));
	align = calculate_alignment(flags, align, size);
	size = ALIGN(size, align);
	flags = kmem_cache_flags(size, flags, name);
	if (flags & SLAB_NEVER_MERGE)
		return nullptr;
	list_for_each_entry_reverse(s, &slab_caches, list) {
		if (slab_unmergeable(s))
			continue;
		if (size > s->size)
			continue;
		if ((flags & SLAB_MERGE_SAME) != (s->flags & SLAB_MERGE_SAME))
			continue;
		if ((s->size & ~(align - 1)) != s->size)
			continue;
		if (s->size - size >= sizeof(void *))
			continue;
		return s;
	}
	return nullptr;
}

struct kmem_cache *kmem_cache_create_usercopy(const char *name, unsigned int size, unsigned int align,
					      slab_flags_t flags, unsigned int useroffset,
					      unsigned int usersize, void (*ctor)(void *))
{
	struct kmem_cache *s = nullptr;
	const char *cache_name;
	int err;

	// TODO: the debugging switch and call-stack records, with slab debugging.
	mutex_lock(&slab_mutex);
	if (flags & ~SLAB_FLAGS_ACCEPTED) {
		err = -EINVAL;
		goto out_unlock;
	}
	flags &= SLAB_FLAGS_KEPT;
	if (WARN_ON(!usersize && useroffset) || WARN_ON(size < usersize || size - usersize < useroffset))
		usersize = useroffset = 0;
	if (!usersize)
		s = __kmem_cache_alias(name, size, align, flags, ctor);
	if (s) {
		err = 0;
		goto out_unlock;
	}
	cache_name = kstrdup_const(name, GFP_KERNEL);
	if (!cache_name) {
		err = -ENOMEM;
		goto out_unlock;
	}
	s = create_cache(cache_name, size, calculate_alignment(flags, align, size), flags, useroffset, usersize,
			 ctor, &err);
	if (!s)
		kfree_const(cache_name);
out_unlock:
	mutex_unlock(&slab_mutex);
	if (err) {
		if (flags & SLAB_PANIC)
			panic("%s: Failed to create slab '%s'. Error %d\n", "kmem_cache_create_usercopy", name, err);
		pr_warn("%s(%s) failed with error %d\n", "kmem_cache_create_usercopy", name, err);
		dump_stack();
		return nullptr;
	}
	return s;
}

struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align, slab_flags_t flags,
				     void (*ctor)(void *))
{
	return kmem_cache_create_usercopy(name, size, align, flags, 0, 0, ctor);
}

void slab_kmem_cache_release(struct kmem_cache *s)
{
	__kmem_cache_release(s);
	kfree_const(s->name);
	kmem_cache_free(kmem_cache, s);
}

void kmem_cache_destroy(struct kmem_cache *s)
{
	bool rcu_set;
	int err;

	if (!s)
		return;
	cpus_read_lock();
	mutex_lock(&slab_mutex);
	rcu_set = s->flags & SLAB_DESTROY_BY_RCU;
	s->refcount--;
	if (s->refcount) {
		mutex_unlock(&slab_mutex);
		cpus_read_unlock();
		return;
	}
	err = shutdown_cache(s);
	WARN(err, "%s %s: Slab cache still has objects when called from %pS", "kmem_cache_destroy", s->name,
	     (void *)_RET_IP_);
	mutex_unlock(&slab_mutex);
	cpus_read_unlock();
	// TODO: unlink and release the cache's sysfs object, which ends in
	// slab_kmem_cache_release.
	if (!err && !rcu_set)
		slab_kmem_cache_release(s);
}

int kmem_cache_shrink(struct kmem_cache *cachep) { return __kmem_cache_shrink(cachep); }

unsigned int kmem_cache_size(struct kmem_cache *s) { return s->object_size; }

// TODO: describe the object once slab debugging keeps its tracks.
bool kmem_dump_obj(void *object)
{
	unsigned long addr = (unsigned long)object;

	if (addr < PAGE_SIZE || addr < (unsigned long)__va(PHYS_OFFSET) || object >= high_memory ||
	    !pfn_valid(virt_to_pfn(object)))
		return false;
	struct slab *slab = virt_to_slab(object);
	if (!slab)
		return false;
	struct kmem_cache *s = slab->slab_cache;
	void *base = page_address(slab_page(slab));
	unsigned int idx = reciprocal_divide((u32)((char *)object - (char *)base), s->reciprocal_size);
	void *objp = (char *)base + idx * s->size + s->red_left_pad;
	pr_cont(" slab%s %s", "", s->name);
	pr_cont(" start %px", objp);
	pr_cont(" pointer offset %lu", (unsigned long)((char *)object - (char *)objp));
	if (s->usersize)
		pr_cont(" size %u", s->usersize);
	pr_cont("\n");
	return true;
}

int cache_random_seq_create(struct kmem_cache *cachep, unsigned int count, gfp_t gfp)
{
	struct rnd_state state;

	if (count < 2 || cachep->random_seq)
		return 0;
	cachep->random_seq = (unsigned int *)kcalloc(count, sizeof(unsigned int), gfp);
	if (!cachep->random_seq)
		return -ENOMEM;
	random_seq_seed(&state);
	for (unsigned int i = 0; i < count; i++)
		cachep->random_seq[i] = i;
	for (unsigned int i = count - 1; i > 0; i--) {
		unsigned int rand = prandom_u32_state(&state) % (i + 1);
		unsigned int tmp = cachep->random_seq[i];
		cachep->random_seq[i] = cachep->random_seq[rand];
		cachep->random_seq[rand] = tmp;
	}
	return 0;
}

void cache_random_seq_destroy(struct kmem_cache *cachep)
{
	kfree(cachep->random_seq);
	cachep->random_seq = nullptr;
}

void create_boot_cache(struct kmem_cache *s, const char *name, unsigned int size, slab_flags_t flags,
		       unsigned int useroffset, unsigned int usersize)
{
	int err;
	unsigned int align = ARCH_KMALLOC_MINALIGN;

	s->name = name;
	s->size = s->object_size = size;
	if (size && !(size & (size - 1)))
		align = max(align, size);
	s->align = calculate_alignment(flags, align, size);
	s->useroffset = useroffset;
	s->usersize = usersize;
	err = __kmem_cache_create(s, flags);
	if (err)
		panic("Creation of kmalloc slab %s size=%u failed. Reason %d\n", name, size, err);
	s->refcount = -1;
}

struct kmem_cache *create_kmalloc_cache(const char *name, unsigned int size, slab_flags_t flags,
					unsigned int useroffset, unsigned int usersize)
{
	auto *s = (struct kmem_cache *)kmem_cache_zalloc(kmem_cache, GFP_NOWAIT);
	if (!s)
		panic("Out of memory when creating slab %s\n", name);
	create_boot_cache(s, name, size, flags | SLAB_KMALLOC, useroffset, usersize);
	list_add(&s->list, &slab_caches);
	s->refcount = 1;
	return s;
}

void setup_kmalloc_cache_index_table(void)
{
	for (unsigned int i = 0; i <= 6; i++)
		size_index[i] = KMALLOC_SHIFT_LOW;
	for (unsigned int i = 8; i <= 11; i++)
		size_index[i] = 7;
}

void new_kmalloc_cache(int idx, enum kmalloc_cache_type type, slab_flags_t flags)
{
	if (type == KMALLOC_RECLAIM) {
		flags |= SLAB_RECLAIM_ACCOUNT;
	} else if (type == KMALLOC_CGROUP) {
		if (mem_cgroup_kmem_disabled()) {
			kmalloc_caches[type][idx] = kmalloc_caches[KMALLOC_NORMAL][idx];
			return;
		}
		flags |= SLAB_ACCOUNT;
	} else if (type == KMALLOC_DMA) {
		flags |= SLAB_CACHE_DMA;
	}
	kmalloc_caches[type][idx] = create_kmalloc_cache(kmalloc_info[idx].name[type], kmalloc_info[idx].size, flags,
							 0, kmalloc_info[idx].size);
	if (type == KMALLOC_NORMAL)
		kmalloc_caches[type][idx]->refcount = -1;
}

void create_kmalloc_caches(slab_flags_t flags)
{
	for (int type = KMALLOC_NORMAL; type < NR_KMALLOC_TYPES; type++) {
		for (int i = KMALLOC_SHIFT_LOW; i <= KMALLOC_SHIFT_HIGH; i++) {
			if (!kmalloc_caches[type][i])
				new_kmalloc_cache(i, (enum kmalloc_cache_type)type, flags);
			if (i == 7 && !kmalloc_caches[type][2])
				new_kmalloc_cache(2, (enum kmalloc_cache_type)type, flags);
		}
	}
	slab_state = UP;
}

struct kmem_cache *kmalloc_slab(size_t size, gfp_t flags)
{
	unsigned int index;

	if (size <= 192) {
		if (!size)
			return (struct kmem_cache *)ZERO_SIZE_PTR;
		index = size_index[(size - 1) / 8];
	} else {
		if (WARN_ON_ONCE(size > KMALLOC_MAX_CACHE_SIZE))
			return nullptr;
		index = fls((unsigned int)(size - 1));
	}
	return kmalloc_caches[kmalloc_type(flags)][index];
}

gfp_t kmalloc_fix_flags(gfp_t flags)
{
	gfp_t invalid_mask = flags & GFP_SLAB_BUG_MASK;

	flags &= ~GFP_SLAB_BUG_MASK;
	pr_warn("Unexpected gfp: %#x (%pGg). Fixing up to gfp: %#x (%pGg). Fix your code!\n", invalid_mask,
		&invalid_mask, flags, &flags);
	dump_stack();
	return flags;
}

void *__kmalloc_large_node(size_t size, gfp_t flags, int node)
{
	struct page *page;
	unsigned int order;

	// Sizes beyond the largest page block must not wrap into a small order.
	if (size > (PAGE_SIZE << (NR_PAGE_ORDERS - 1)))
		return nullptr;
	order = get_order(size);
	if (unlikely(flags & GFP_SLAB_BUG_MASK))
		flags = kmalloc_fix_flags(flags);
	flags |= __GFP_COMP;
	if (node > 0 && (flags & __GFP_THISNODE) && (flags & __GFP_NOWARN)) {
		pr_warn("%pGg allocation from offline node %d\n", &flags, node);
		dump_stack();
	}
	page = __alloc_pages(flags, order, node < 0 ? 0 : node, nullptr);
	if (!page)
		return nullptr;
	unsigned long irqflags;
	local_irq_save(irqflags);
	__mod_node_page_state(page_pgdat(page), NR_SLAB_UNRECLAIMABLE_B, (long)(PAGE_SIZE << order));
	local_irq_restore(irqflags);
	return page_address(page);
}

void *kmalloc_large(size_t size, gfp_t flags) { return __kmalloc_large_node(size, flags, -1); }

void *kmalloc_large_node(size_t size, gfp_t flags, int node) { return __kmalloc_large_node(size, flags, node); }

void *__kmalloc_node_track_caller(size_t size, gfp_t flags, int node, unsigned long caller)
{
	struct kmem_cache *s;

	if (unlikely(size > KMALLOC_MAX_CACHE_SIZE))
		return __kmalloc_large_node(size, flags, node);
	s = kmalloc_slab(size, flags);
	if (unlikely(ZERO_OR_NULL_PTR(s)))
		return s;
	return __kmem_cache_alloc_node(s, flags, node, size, caller);
}

void *__kmalloc(size_t size, gfp_t flags) { return __kmalloc_node_track_caller(size, flags, -1, _RET_IP_); }

void *__kmalloc_node(size_t size, gfp_t flags, int node)
{
	return __kmalloc_node_track_caller(size, flags, node, _RET_IP_);
}

void *kmalloc_trace(struct kmem_cache *s, gfp_t gfpflags, size_t size)
{
	return __kmem_cache_alloc_node(s, gfpflags, -1, size, _RET_IP_);
}

void *kmalloc_node_trace(struct kmem_cache *s, gfp_t gfpflags, int node, size_t size)
{
	return __kmem_cache_alloc_node(s, gfpflags, node, size, _RET_IP_);
}

void free_large_kmalloc(struct folio *folio, void *object)
{
	unsigned int order = folio_order(folio);

	if (WARN_ON_ONCE(order == 0))
		pr_warn_once("object pointer: 0x%p\n", object);
	unsigned long irqflags;
	local_irq_save(irqflags);
	__mod_node_page_state(NODE_DATA(0), NR_SLAB_UNRECLAIMABLE_B, -(long)(PAGE_SIZE << order));
	local_irq_restore(irqflags);
	__free_pages(folio_page(folio, 0), order);
}

void kfree(const void *object)
{
	if (unlikely(ZERO_OR_NULL_PTR(object)))
		return;
	struct folio *folio = page_folio(virt_to_page(object));
	if (unlikely(!folio_test_slab(folio))) {
		free_large_kmalloc(folio, const_cast<void *>(object));
		return;
	}
	struct slab *slab = (struct slab *)folio;
	__kmem_cache_free(slab->slab_cache, const_cast<void *>(object), _RET_IP_);
}

size_t __ksize(const void *object)
{
	if (unlikely(object == ZERO_SIZE_PTR))
		return 0;
	struct folio *folio = page_folio(virt_to_page(object));
	if (unlikely(!folio_test_slab(folio))) {
		if (WARN_ON(folio_size(folio) <= KMALLOC_MAX_CACHE_SIZE))
			return 0;
		if (WARN_ON(object != page_address(&folio->page)))
			return 0;
		return folio_size(folio);
	}
	struct kmem_cache *s = ((struct slab *)folio)->slab_cache;
	if (s->flags & (SLAB_RED_ZONE | SLAB_POISON))
		return s->object_size;
	if (s->flags & (SLAB_DESTROY_BY_RCU | SLAB_STORE_USER))
		return s->inuse;
	return s->size;
}

size_t ksize(const void *objp)
{
	if (unlikely(ZERO_OR_NULL_PTR(objp)))
		return 0;
	return __ksize(objp);
}

void kfree_sensitive(const void *p)
{
	size_t ks;
	void *mem = const_cast<void *>(p);

	if (!ZERO_OR_NULL_PTR(mem)) {
		ks = __ksize(mem);
		if (ks) {
			memset(mem, 0, ks);
			__asm__ volatile("" : : "r"(mem) : "memory");
		}
	}
	kfree(mem);
}

void *krealloc(const void *p, size_t new_size, gfp_t flags)
{
	void *ret;
	size_t ks = 0;

	if (unlikely(!new_size)) {
		kfree(p);
		return ZERO_SIZE_PTR;
	}
	if (!ZERO_OR_NULL_PTR(p))
		ks = __ksize(p);
	if (ks >= new_size) {
		if (init_on_alloc > 0 || (flags & __GFP_ZERO))
			memset((char *)const_cast<void *>(p) + new_size, 0, ks - new_size);
		return const_cast<void *>(p);
	}
	ret = __kmalloc_node_track_caller(new_size, flags, -1, _RET_IP_);
	if (ret && !ZERO_OR_NULL_PTR(p))
		memcpy(ret, p, ks);
	if (ret && ret != p)
		kfree(p);
	return ret;
}

size_t kmalloc_size_roundup(size_t size)
{
	struct kmem_cache *c;

	if (size == 0)
		return 0;
	if (size == (size_t)-1 || size == 0xFFFFFFFFUL)
		return size;
	if (size > KMALLOC_MAX_CACHE_SIZE)
		return PAGE_SIZE << get_order(size);
	c = kmalloc_slab(size, GFP_KERNEL);
	return ZERO_OR_NULL_PTR(c) ? 0 : c->object_size;
}

int setup_slab_nomerge(char *str)
{
	slab_nomerge = true;
	return 1;
}

int setup_slab_merge(char *str)
{
	slab_nomerge = false;
	return 1;
}

} // extern "C"

__setup("slab_nomerge", setup_slab_nomerge);
__setup_param("slub_nomerge", slub_nomerge, setup_slab_nomerge, 0);
__setup("slab_merge", setup_slab_merge);
__setup_param("slub_merge", slub_merge, setup_slab_merge, 0);
