// The slab allocator as the image boots it: every kmalloc class, large
// blocks, krealloc, caches that outlive a failed destroy, and the geometry
// the boot options chose.
#include "ktest.h"
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/mm.h>
#include <telvo/vmstat.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/page-flags.h>
#include <telvo/rcupdate.h>
#include <telvo/percpu.h>
#include <telvo/workqueue.h>
#include "mm/slab.h"

static const char *cache_of(const void *p)
{
	struct slab *slab = virt_to_slab(p);
	return slab ? slab->slab_cache->name : "(not a slab)";
}

KTEST(kmalloc, every_class_allocates_and_frees)
{
	static const int indexes[] = { 6, 7, 2, 8, 9, 10, 11, 12, 13 };
	for (int type = 0; type < NR_KMALLOC_TYPES; type++) {
		for (int idx : indexes) {
			struct kmem_cache *s = kmalloc_caches[type][idx];
			KASSERT_TRUE(s != nullptr);
			void *objs[3];
			for (void *&p : objs) {
				p = kmem_cache_alloc(s, GFP_KERNEL);
				KASSERT_TRUE(p != nullptr);
				KEXPECT_EQ((unsigned long)p % 64, 0u);
				KEXPECT_EQ(virt_to_slab(p)->slab_cache, s);
				memset(p, 0x6b, s->object_size);
			}
			for (void *p : objs)
				kfree(p);
		}
	}
	KEXPECT_STREQ(kmalloc_caches[KMALLOC_NORMAL][10]->name, "kmalloc-1k");
	KEXPECT_STREQ(kmalloc_caches[KMALLOC_RECLAIM][6]->name, "kmalloc-rcl-64");
	KEXPECT_STREQ(kmalloc_caches[KMALLOC_DMA][6]->name, "dma-kmalloc-64");
	KEXPECT_EQ(kmalloc_caches[KMALLOC_CGROUP][6], kmalloc_caches[KMALLOC_NORMAL][6]);
	KEXPECT_EQ(kmalloc_caches[KMALLOC_NORMAL][13]->align, 8192u);
	// DMA classes take their pages from the DMA zone's allocation flags.
	KEXPECT_TRUE(kmalloc_caches[KMALLOC_DMA][7]->allocflags & GFP_DMA);

	void *p = kmalloc(100, GFP_KERNEL | GFP_DMA | __GFP_ACCOUNT);
	KEXPECT_STREQ(cache_of(p), "dma-kmalloc-128");
	kfree(p);
	KEXPECT_EQ(kmalloc(0, GFP_KERNEL), ZERO_SIZE_PTR);
	KEXPECT_EQ(kmalloc_array(0x40000000, 8, GFP_KERNEL), nullptr);
	KEXPECT_EQ(kmalloc(1 << 30, GFP_KERNEL | __GFP_NOWARN), nullptr);
	KEXPECT_EQ(kmalloc(0xfffff000u, GFP_KERNEL | __GFP_NOWARN), nullptr);
}

// Unreclaimable slab pages, with every CPU's pending difference.
static long slab_pages(void)
{
	long x = (long)global_node_page_state(NR_SLAB_UNRECLAIMABLE_B);
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		x += per_cpu_ptr(NODE_DATA(0)->per_cpu_nodestats, cpu)->vm_node_stat_diff[NR_SLAB_UNRECLAIMABLE_B];
	return x;
}

KTEST(kmalloc, large_blocks_are_counted)
{
	long before = slab_pages();
	void *p = kmalloc(9000, GFP_KERNEL);
	KASSERT_TRUE(p != nullptr);
	KEXPECT_EQ(ksize(p), 16384u);
	KEXPECT_EQ((unsigned long)p % PAGE_SIZE, 0u);
	KEXPECT_EQ(virt_to_slab(p), nullptr);
	KEXPECT_EQ(slab_pages(), before + 4);
	memset(p, 0x5a, 9000);
	kfree(p);
	KEXPECT_EQ(slab_pages(), before);
}

KTEST(kmalloc, krealloc_down_keeps_the_block)
{
	auto *p = (unsigned char *)kmalloc(100, GFP_KERNEL);
	KASSERT_TRUE(p != nullptr);
	KEXPECT_EQ(ksize(p), 128u);
	memset(p, 0xa5, 128);
	KEXPECT_EQ(krealloc(p, 40, GFP_KERNEL | __GFP_ZERO), p);
	KEXPECT_EQ(p[39], 0xa5);
	bool zero = true;
	for (int i = 40; i < 128; i++)
		zero &= p[i] == 0;
	KEXPECT_TRUE(zero);
	auto *q = (unsigned char *)krealloc(p, 1000, GFP_KERNEL);
	KASSERT_TRUE(q != nullptr);
	KEXPECT_STREQ(cache_of(q), "kmalloc-1k");
	KEXPECT_EQ(q[39], 0xa5);
	kfree(q);
}

KTEST(slab, destroy_with_live_object_keeps_the_cache)
{
	bool nomerge = slab_nomerge;
	slab_nomerge = true;
	struct kmem_cache *s = kmem_cache_create("ktest_live", 200, 0, 0, nullptr);
	slab_nomerge = nomerge;
	KASSERT_TRUE(s != nullptr);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	KASSERT_TRUE(p != nullptr);
	kmem_cache_destroy(s);
	KEXPECT_EQ(s->refcount, 0);
	void *q = kmem_cache_alloc(s, GFP_KERNEL);
	KASSERT_TRUE(q != nullptr);
	memset(p, 1, 200);
	kmem_cache_free(s, q);
	kmem_cache_free(s, p);
	s->refcount = 1;
	kmem_cache_destroy(s);
}

KTEST(slab, merging_and_names)
{
	struct kmem_cache *a = kmem_cache_create("ktest_merge_a", 120, 0, 0, nullptr);
	struct kmem_cache *b = kmem_cache_create("ktest_merge_b", 117, 0, 0, nullptr);
	KASSERT_TRUE(a && b);
	// Merging is on unless the command line turned it off.
	KEXPECT_EQ(a == b, !slab_nomerge);
	// A literal name is kept, not copied.
	if (a != b)
		KEXPECT_STREQ(b->name, "ktest_merge_b");
	kmem_cache_destroy(b);
	kmem_cache_destroy(a);
	const char *lit = "ktest literal";
	KEXPECT_EQ(kstrdup_const(lit, GFP_KERNEL), lit);
	kfree_const(lit);
	char buf[] = "on the stack";
	const char *copy = kstrdup_const(buf, GFP_KERNEL);
	KEXPECT_NE(copy, buf);
	KEXPECT_STREQ(copy, buf);
	kfree_const(copy);
}

// The boot options reach the geometry: slub_max_order=0 puts the 4k class
// in single pages and the 8k class in the smallest order that holds it.
KTEST(slab, geometry_follows_the_options)
{
	struct kmem_cache *k4 = kmalloc_caches[KMALLOC_NORMAL][12];
	struct kmem_cache *k8 = kmalloc_caches[KMALLOC_NORMAL][13];
	if (slub_max_order == 0) {
		KEXPECT_EQ(oo_order(k4->oo), 0u);
		KEXPECT_EQ(oo_objects(k4->oo), 1u);
		KEXPECT_EQ(oo_order(k8->oo), 1u);
	} else {
		KEXPECT_EQ(oo_order(k4->oo), 3u);
		KEXPECT_EQ(oo_objects(k4->oo), 8u);
	}
	unsigned int min_objects = slub_min_objects ? slub_min_objects : 4 * (fls(nr_cpu_ids) + 1);
	// 256-byte objects: the first order holding min_objects of them.
	KEXPECT_EQ(oo_order(kmalloc_caches[KMALLOC_NORMAL][8]->oo),
		   min(get_order(min_objects * 256), slub_max_order));
}

KTEST(slab, user_copies_stop_at_the_user_limit)
{
	// Kernel addresses lie past the user limit: nothing is copied.
	static char src[32] = "kernel";
	KEXPECT_EQ(memdup_user(src, sizeof(src)), ERR_PTR(-EFAULT));
	KEXPECT_EQ(memdup_user((const void *)(0xbf000000UL - 8), 16), ERR_PTR(-EFAULT));
	KEXPECT_EQ(memdup_user(src, 0), ZERO_SIZE_PTR);
	KEXPECT_EQ(strndup_user(src, 10), ERR_PTR(-EFAULT));
}

namespace {
int ctor_calls;
void count_ctor(void *) { ctor_calls++; }

struct kmem_cache *unmerged_cache(const char *name, unsigned int size, slab_flags_t flags, void (*ctor)(void *))
{
	bool nomerge = slab_nomerge;
	slab_nomerge = true;
	struct kmem_cache *s = kmem_cache_create(name, size, 0, flags, ctor);
	slab_nomerge = nomerge;
	return s;
}
} // namespace

// The constructor runs once per object when its slab is built, not per allocation.
KTEST(slab, constructor_runs_per_object_at_slab_build)
{
	struct kmem_cache *s = unmerged_cache("ktest_ctor", 128, 0, count_ctor);
	KASSERT_TRUE(s != nullptr);
	unsigned int per_slab = oo_objects(s->oo);
	ctor_calls = 0;
	void *objs[64];
	KASSERT_TRUE(per_slab <= 64);
	KASSERT_EQ(kmem_cache_alloc_bulk(s, GFP_KERNEL, per_slab, objs), (int)per_slab);
	KEXPECT_EQ(ctor_calls, (int)per_slab);
	kmem_cache_free_bulk(s, per_slab, objs);
	KASSERT_EQ(kmem_cache_alloc_bulk(s, GFP_KERNEL, 1, objs), 1);
	KEXPECT_EQ(ctor_calls, (int)per_slab);
	kmem_cache_free(s, objs[0]);
	kmem_cache_destroy(s);
}

// Pages of a cache destroyed by RCU stay slab pages until a grace period ends.
KTEST(slab, rcu_cache_pages_return_after_a_grace_period)
{
	struct kmem_cache *s = unmerged_cache("ktest_rcu", 256, SLAB_DESTROY_BY_RCU, nullptr);
	KASSERT_TRUE(s != nullptr);
	unsigned int n = oo_objects(s->oo) * 3;
	void *objs[128];
	KASSERT_TRUE(n <= 128);
	KASSERT_EQ(kmem_cache_alloc_bulk(s, GFP_KERNEL, n, objs), (int)n);
	struct page *pages[3];
	unsigned int per_slab = oo_objects(s->oo);
	for (int i = 0; i < 3; i++)
		pages[i] = compound_head(virt_to_page(objs[i * per_slab]));
	kmem_cache_free_bulk(s, n, objs);
	kmem_cache_shrink(s);
	KEXPECT_EQ(atomic_long_read(&s->node[0]->nr_slabs), 0);
	rcu_barrier();
	for (struct page *page : pages)
		KEXPECT_FALSE(PageSlab(page) && page_slab(page)->slab_cache == s);
	kmem_cache_destroy(s);
}

struct flush_probe {
	struct work_struct work;
	struct kmem_cache *s;
	bool ok;
};

static void alloc_free_on_cpu(struct work_struct *w)
{
	struct flush_probe *probe = container_of(w, struct flush_probe, work);
	void *obj = kmem_cache_alloc(probe->s, GFP_KERNEL);
	probe->ok = obj != nullptr;
	if (obj)
		kmem_cache_free(probe->s, obj);
}

// A flush empties the state of the cache on every CPU, through work run on
// the CPUs holding some.
KTEST(slab, flush_all_empties_every_cpu)
{
	struct kmem_cache *s = unmerged_cache("ktest_flush", 64, 0, nullptr);
	KASSERT_TRUE(s != nullptr);
	unsigned int cpu, last = 0;
	for_each_online_cpu(cpu)
		last = cpu;
	// Leave a current slab of the cache on every CPU but the last.
	for_each_online_cpu(cpu) {
		if (cpu != 0 && cpu == last)
			break;
		struct flush_probe probe = { .s = s };
		INIT_WORK_ONSTACK(&probe.work, alloc_free_on_cpu);
		KASSERT_TRUE(schedule_work_on((int)cpu, &probe.work));
		flush_work(&probe.work);
		destroy_work_on_stack(&probe.work);
		KEXPECT_TRUE(probe.ok);
		KEXPECT_TRUE(per_cpu_ptr(s->cpu_slab, cpu)->slab != nullptr);
	}
	flush_all(s);
	for_each_online_cpu(cpu) {
		struct kmem_cache_cpu *c = per_cpu_ptr(s->cpu_slab, cpu);
		KEXPECT_TRUE(c->slab == nullptr);
		KEXPECT_TRUE(c->partial == nullptr);
	}
	kmem_cache_destroy(s);
}
