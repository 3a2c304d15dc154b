// The slab allocator on the host's page allocator: cache geometry, the
// kmalloc classes, merging, and a model run of allocations and frees over
// several CPUs against an ownership oracle.
#include "kernel_test.h"
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>
#include <telvo/slab.h>
#include <telvo/mm.h>
#include <telvo/vmstat.h>
#include <telvo/cpumask.h>
#include <telvo/string.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/page-flags.h>
#include <telvo/highmem.h>
#include <telvo/vmalloc.h>
#include "host_support.h"
#include "uaccess_host.h"
#include "mm_host.h"
#include "mm/slab.h"

extern "C" void set_cpu_online(unsigned int cpu, bool online);

namespace {

// The allocator comes up once, on the standard host memory.
struct SlabMemory : ::testing::Environment {
	void SetUp() override
	{
		host_mm_boot_stops_early = true;
		host_mm_boot();
		kmem_cache_init();
		host_mm_boot_late();
		kmem_cache_init_late();
		host_log_take();
	}
};
const ::testing::Environment *const slab_memory = ::testing::AddGlobalTestEnvironment(new SlabMemory);

// Runs the body with only the first n CPUs online (the order choice counts them).
struct OnlineCpus {
	explicit OnlineCpus(unsigned int n)
	{
		for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
			set_cpu_online(cpu, cpu < n);
	}
	~OnlineCpus()
	{
		for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
			set_cpu_online(cpu, true);
	}
};

// A boot option value, restored afterwards.
struct SavedOrders {
	unsigned int min_order = slub_min_order, max_order = slub_max_order, min_objects = slub_min_objects;
	~SavedOrders()
	{
		slub_min_order = min_order;
		slub_max_order = max_order;
		slub_min_objects = min_objects;
	}
};

struct kmem_cache_node *node_of(struct kmem_cache *s) { return s->node[0]; }

// Unreclaimable slab memory in bytes, with every CPU's pending difference.
long slab_bytes()
{
	long x = (long)global_node_page_state(NR_SLAB_UNRECLAIMABLE_B);
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		x += per_cpu_ptr(NODE_DATA(0)->per_cpu_nodestats, cpu)->vm_node_stat_diff[NR_SLAB_UNRECLAIMABLE_B];
	return x * (long)PAGE_SIZE;
}

TEST(SlabGeometry, WorkedLayouts)
{
	struct row {
		unsigned int object_size;
		slab_flags_t flags;
		void (*ctor)(void *);
		unsigned int size, offset, inuse, red_left_pad;
	};
	// Object sizes and words of the image: 4-byte free pointers and tracks.
	static const row rows32[] = {
		{ 64, 0, nullptr, 64, 32, 64, 0 },
		{ 64, SLAB_SANITY_CHECKS | SLAB_RED_ZONE | SLAB_POISON | SLAB_STORE_USER, nullptr, 128, 68, 68, 8 },
		{ 3, SLAB_RED_ZONE, nullptr, 24, 4, 4, 8 },
		{ 100, SLAB_STORE_USER | SLAB_KMALLOC, nullptr, 144, 48, 100, 0 },
		{ 8, 0, nullptr, 8, 4, 8, 0 },
		{ 4, SLAB_RED_ZONE, nullptr, 24, 0, 8, 8 },
		{ 64, 0, [](void *) {}, 72, 64, 64, 0 },
	};
	// The same rules with 8-byte words.
	static const row rows64[] = {
		{ 64, 0, nullptr, 64, 32, 64, 0 },
		{ 64, SLAB_SANITY_CHECKS | SLAB_RED_ZONE | SLAB_POISON | SLAB_STORE_USER, nullptr, 176, 72, 72, 8 },
		{ 3, SLAB_RED_ZONE, nullptr, 32, 8, 8, 8 },
		{ 100, SLAB_STORE_USER | SLAB_KMALLOC, nullptr, 192, 48, 104, 0 },
		{ 8, 0, nullptr, 8, 0, 8, 0 },
		{ 64, 0, [](void *) {}, 72, 64, 64, 0 },
	};
	OnlineCpus four(4);
	auto check = [](const row &r) {
		struct kmem_cache s = {};
		s.object_size = s.size = r.object_size;
		s.align = 8;
		s.flags = r.flags;
		s.ctor = r.ctor;
		ASSERT_EQ(calculate_sizes(&s), 1);
		EXPECT_EQ(s.size, r.size) << r.object_size << " flags " << r.flags;
		EXPECT_EQ(s.offset, r.offset) << r.object_size << " flags " << r.flags;
		EXPECT_EQ(s.inuse, r.inuse) << r.object_size << " flags " << r.flags;
		EXPECT_EQ(s.red_left_pad, r.red_left_pad) << r.object_size << " flags " << r.flags;
		// The free pointer lies outside the object exactly when after it.
		EXPECT_EQ(s.offset >= s.inuse, r.ctor || (r.flags & SLAB_POISON) ||
						   ((r.flags & SLAB_RED_ZONE) && r.object_size < sizeof(void *)));
	};
	if (sizeof(void *) == 4)
		for (const row &r : rows32)
			check(r);
	else
		for (const row &r : rows64)
			check(r);
	// Poison with a constructor moves the pointer out but poisons nothing.
	struct kmem_cache s = {};
	s.object_size = s.size = 64;
	s.align = 8;
	s.flags = SLAB_POISON;
	s.ctor = [](void *) {};
	ASSERT_EQ(calculate_sizes(&s), 1);
	EXPECT_FALSE(s.flags & SLAB_OBJECT_POISON);
	s.ctor = nullptr;
	ASSERT_EQ(calculate_sizes(&s), 1);
	EXPECT_TRUE(s.flags & SLAB_OBJECT_POISON);
}

TEST(SlabGeometry, OrdersWithFourCpus)
{
	OnlineCpus four(4);
	struct {
		unsigned int size, order, objects;
	} rows[] = {
		{ 8, 0, 512 }, { 64, 0, 64 }, { 512, 1, 16 }, { 704, 2, 23 }, { 1024, 2, 16 },
		{ 2048, 3, 16 }, { 4096, 3, 8 }, { 40000, 4, 1 },
	};
	for (auto &r : rows) {
		unsigned int order = calculate_order(r.size);
		EXPECT_EQ(order, r.order) << r.size;
		EXPECT_EQ((4096u << order) / r.size, r.objects) << r.size;
	}
	// Nothing of 8 MiB and more forms a slab.
	EXPECT_GE(calculate_order((4096u << 11) + 8), (unsigned)SLAB_ORDER_LIMIT);

	// Partial-list limits of a 64-byte cache with 64 objects per slab.
	struct kmem_cache s = {};
	s.object_size = s.size = 64;
	s.align = 8;
	ASSERT_EQ(calculate_sizes(&s), 1);
	EXPECT_EQ(slab_min_partial(s.size), 5u);
	EXPECT_EQ(slab_min_partial(1u << 30), 10u);
	set_cpu_partial(&s);
	EXPECT_EQ(s.cpu_partial, 120u);
	EXPECT_EQ(s.cpu_partial_slabs, 4u);
}

TEST(SlabGeometry, OrderOptions)
{
	SavedOrders saved;
	struct {
		const char *value;
		unsigned int max_order;
	} max_rows[] = { { "20", 11 }, { "-1", 11 }, { "0", 0 }, { "5", 5 } };
	for (auto &r : max_rows) {
		char buf[8];
		strcpy(buf, r.value);
		EXPECT_EQ(setup_slub_max_order(buf), 1);
		EXPECT_EQ(slub_max_order, r.max_order) << r.value;
	}

	// A minimum order past the last one would leave no order at all: it
	// is capped, and caches are still created.
	for (const char *value : { "12", "-1" }) {
		char buf[8];
		strcpy(buf, value);
		slub_max_order = 3;
		EXPECT_EQ(setup_slub_min_order(buf), 1);
		EXPECT_LT(slub_min_order, (unsigned)SLAB_ORDER_LIMIT) << value;
		struct kmem_cache s = {};
		s.object_size = s.size = 64;
		s.align = 8;
		EXPECT_EQ(calculate_sizes(&s), 1) << value;
		EXPECT_LT(oo_order(s.oo), (unsigned)SLAB_ORDER_LIMIT) << value;
	}
	slub_min_order = saved.min_order;
	slub_max_order = 0;
	char four[] = "4";
	setup_slub_min_objects(four);
	EXPECT_EQ(slub_min_objects, 4u);
	EXPECT_EQ(calculate_order(4096), 0u);
	EXPECT_EQ(calculate_order(2048), 0u);
}

TEST(SlabCommon, Alignment)
{
	struct {
		unsigned int size, align;
	} rows[] = { { 32, 32 }, { 20, 32 }, { 16, 16 }, { 100, 64 }, { 8, 8 }, { 1, 8 } };
	for (auto &r : rows)
		EXPECT_EQ(calculate_alignment(SLAB_HWCACHE_ALIGN, 0, r.size), r.align) << r.size;
	EXPECT_EQ(calculate_alignment(0, 0, 20), 8u);
	EXPECT_EQ(calculate_alignment(0, 128, 20), 128u);
}

const char *cache_name(const void *p)
{
	struct slab *slab = virt_to_slab(p);
	return slab ? slab->slab_cache->name : "(not a slab)";
}

TEST(Kmalloc, SizeClasses)
{
	EXPECT_EQ(kmalloc(0, GFP_KERNEL), ZERO_SIZE_PTR);
	struct {
		size_t size;
		const char *cache;
	} rows[] = {
		{ 1, "kmalloc-64" },	{ 64, "kmalloc-64" },	{ 65, "kmalloc-128" }, { 96, "kmalloc-128" },
		{ 128, "kmalloc-128" }, { 129, "kmalloc-192" }, { 192, "kmalloc-192" }, { 193, "kmalloc-256" },
		{ 1000, "kmalloc-1k" }, { 8192, "kmalloc-8k" },
	};
	for (auto &r : rows) {
		void *p = kmalloc(r.size, GFP_KERNEL);
		ASSERT_NE(p, nullptr) << r.size;
		EXPECT_STREQ(cache_name(p), r.cache) << r.size;
		EXPECT_EQ((uintptr_t)p % 64, 0u) << r.size;
		EXPECT_EQ(kmalloc_slab(r.size, GFP_KERNEL), kmalloc_caches[0][__kmalloc_index(r.size)]) << r.size;
		memset(p, 0xab, r.size);
		kfree(p);
	}
	// The 8192-byte class is aligned to its size (in physical memory: the
	// host's linear map is only page-aligned).
	void *p = kmalloc(8192, GFP_KERNEL);
	EXPECT_EQ(__pa(p) % 8192, 0u);
	kfree(p);

	// Types by flags; the cgroup classes are the normal ones.
	struct {
		gfp_t gfp;
		const char *cache;
	} types[] = {
		{ GFP_KERNEL, "kmalloc-128" },
		{ GFP_KERNEL | __GFP_ACCOUNT, "kmalloc-128" },
		{ GFP_KERNEL | __GFP_RECLAIMABLE, "kmalloc-rcl-128" },
		{ GFP_KERNEL | __GFP_RECLAIMABLE | __GFP_ACCOUNT, "kmalloc-rcl-128" },
		{ GFP_KERNEL | GFP_DMA | __GFP_ACCOUNT, "dma-kmalloc-128" },
		{ GFP_KERNEL | GFP_DMA | __GFP_RECLAIMABLE, "dma-kmalloc-128" },
	};
	for (auto &t : types) {
		void *q = kmalloc(100, t.gfp);
		ASSERT_NE(q, nullptr);
		EXPECT_STREQ(cache_name(q), t.cache) << std::hex << t.gfp;
		kfree(q);
	}
	EXPECT_EQ(kmalloc_type(GFP_DMA | __GFP_RECLAIMABLE | __GFP_ACCOUNT), KMALLOC_DMA);
	EXPECT_EQ(kmalloc_type(__GFP_ACCOUNT), KMALLOC_CGROUP);

	EXPECT_EQ(kmalloc_size_roundup(100), 128u);
	EXPECT_EQ(kmalloc_size_roundup(8193), 16384u);
	EXPECT_EQ(kmalloc_size_roundup(0), 0u);
	EXPECT_EQ(kmalloc_size_roundup(150), 192u);
}

TEST(Kmalloc, LargeBlocksAndUsableSizes)
{
	long before = slab_bytes();
	void *p = kmalloc(8193, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ((uintptr_t)p % PAGE_SIZE, 0u);
	EXPECT_EQ(virt_to_slab(p), nullptr);
	EXPECT_EQ(ksize(p), 16384u);
	EXPECT_EQ(slab_bytes(), before + 16384);
	void *q = kmalloc(9000, GFP_KERNEL);
	EXPECT_EQ(ksize(q), 16384u);
	kfree(q);
	kfree(p);
	EXPECT_EQ(slab_bytes(), before);

	// Sizes near the top of the address space never wrap to a small block.
	EXPECT_EQ(kmalloc(0xfffff001UL, GFP_KERNEL | __GFP_NOWARN), nullptr);
	EXPECT_EQ(kmalloc(~(size_t)0, GFP_KERNEL | __GFP_NOWARN), nullptr);
	EXPECT_EQ(kmalloc_array(0x40000000, 8, GFP_KERNEL), nullptr);

	// Forbidden zone bits are reported and dropped.
	host_log_take();
	p = kmalloc(10000, GFP_KERNEL | __GFP_HIGHMEM);
	ASSERT_NE(p, nullptr);
	EXPECT_NE(host_log_take().find("Unexpected gfp: 0x2 "), std::string::npos);
	kfree(p);

	// The zero-size pointer everywhere.
	EXPECT_EQ(ksize(ZERO_SIZE_PTR), 0u);
	kfree(ZERO_SIZE_PTR);
	kfree_sensitive(ZERO_SIZE_PTR);
	p = krealloc(ZERO_SIZE_PTR, 10, GFP_KERNEL);
	EXPECT_STREQ(cache_name(p), "kmalloc-64");
	EXPECT_EQ(krealloc(p, 0, GFP_KERNEL), ZERO_SIZE_PTR);
}

TEST(Kmalloc, Krealloc)
{
	// Zeroing on allocation (on by default) would clear the tail too.
	int saved_alloc = init_on_alloc;
	init_on_alloc = 0;
	auto *p = (unsigned char *)kmalloc(100, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	memset(p, 0x5a, 128);
	// Down: same block, tail cleared up to the usable size with __GFP_ZERO.
	EXPECT_EQ(krealloc(p, 50, GFP_KERNEL | __GFP_ZERO), p);
	EXPECT_EQ(p[49], 0x5a);
	for (int i = 50; i < 128; i++)
		ASSERT_EQ(p[i], 0) << i;
	memset(p, 0x5a, 128);
	EXPECT_EQ(krealloc(p, 60, GFP_KERNEL), p);
	EXPECT_EQ(p[127], 0x5a);
	// Up: the usable size is copied, the old block freed.
	auto *q = (unsigned char *)krealloc(p, 300, GFP_KERNEL);
	ASSERT_NE(q, nullptr);
	EXPECT_NE(q, p);
	EXPECT_STREQ(cache_name(q), "kmalloc-512");
	EXPECT_EQ(q[127], 0x5a);
	kfree(q);
	init_on_alloc = saved_alloc;
}

void noop_ctor(void *) {}

TEST(SlabCommon, Merging)
{
	struct kmem_cache *first = kmem_cache_create("merge-64", 64, 0, 0, nullptr);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(first->size, 64u);
	std::vector<struct kmem_cache *> shared;
	for (unsigned int size = 57; size <= 64; size++) {
		struct kmem_cache *s = kmem_cache_create("merge-share", size, 0, 0, nullptr);
		EXPECT_EQ(s, first) << size;
		shared.push_back(s);
	}
	EXPECT_EQ(first->refcount, 9);
	EXPECT_EQ(first->object_size, 64u);

	struct {
		const char *what;
		unsigned int size;
		slab_flags_t flags;
		void (*ctor)(void *);
		unsigned int usersize;
	} apart[] = {
		{ "smaller", 56, 0, nullptr, 0 },
		{ "constructor", 64, 0, noop_ctor, 0 },
		{ "user window", 64, 0, nullptr, 16 },
		{ "red zone", 64, SLAB_RED_ZONE, nullptr, 0 },
		{ "typesafe", 64, SLAB_DESTROY_BY_RCU, nullptr, 0 },
		{ "reclaimable", 64, SLAB_RECLAIM_ACCOUNT, nullptr, 0 },
	};
	for (auto &a : apart) {
		struct kmem_cache *s = kmem_cache_create_usercopy(a.what, a.size, 0, a.flags, 0, a.usersize, a.ctor);
		ASSERT_NE(s, nullptr) << a.what;
		EXPECT_NE(s, first) << a.what;
		kmem_cache_destroy(s);
	}
	slab_nomerge = true;
	struct kmem_cache *s = kmem_cache_create("nomerge", 64, 0, 0, nullptr);
	EXPECT_NE(s, first);
	kmem_cache_destroy(s);
	slab_nomerge = false;

	// Each destroy drops one reference; the cache stays usable until the last.
	for (struct kmem_cache *c : shared)
		kmem_cache_destroy(c);
	EXPECT_EQ(first->refcount, 1);
	void *obj = kmem_cache_alloc(first, GFP_KERNEL);
	ASSERT_NE(obj, nullptr);
	kmem_cache_free(first, obj);
	kmem_cache_destroy(first);
	kmem_cache_destroy(nullptr);
}

TEST(SlabCommon, BadRequests)
{
	host_log_take();
	EXPECT_EQ(kmem_cache_create("bad-flags", 64, 0, SLAB_KMALLOC, nullptr), nullptr);
	EXPECT_NE(host_log_take().find("kmem_cache_create_usercopy(bad-flags) failed with error -22"),
		  std::string::npos);
	EXPECT_EQ(kmem_cache_create("bad-flags", 64, 0, 0x01000000, nullptr), nullptr);
	EXPECT_NE(host_log_take().find("failed with error -22"), std::string::npos);

	// An inconsistent user window is dropped with a warning.
	struct kmem_cache *s = kmem_cache_create_usercopy("bad-window", 64, 0, 0, 8, 0, nullptr);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->usersize, 0u);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
	kmem_cache_destroy(s);

	// Nothing of 8 MiB or more can form a cache.
	EXPECT_EQ(kmem_cache_create("too-large", (4096u << 11) + 1, 0, 0, nullptr), nullptr);
	EXPECT_NE(host_log_take().find("too-large) failed with error -22"), std::string::npos);
}

TEST(SlabCommon, RandomOrder)
{
	struct kmem_cache s = {};
	EXPECT_EQ(cache_random_seq_create(&s, 1, GFP_KERNEL), 0);
	EXPECT_EQ(s.random_seq, nullptr);
	ASSERT_EQ(cache_random_seq_create(&s, 64, GFP_KERNEL), 0);
	ASSERT_NE(s.random_seq, nullptr);
	std::vector<unsigned int> seq(s.random_seq, s.random_seq + 64);
	std::sort(seq.begin(), seq.end());
	for (unsigned int i = 0; i < 64; i++)
		EXPECT_EQ(seq[i], i);
	cache_random_seq_destroy(&s);
	EXPECT_EQ(s.random_seq, nullptr);
}

// A cache of 64-byte objects, 64 to a slab, destroyed afterwards.
struct SlabCache : ::testing::Test {
	struct kmem_cache *s = nullptr;
	void SetUp() override
	{
		host_set_cpu(0);
		slab_nomerge = true;
		s = kmem_cache_create("model", 64, 0, 0, nullptr);
		slab_nomerge = false;
		ASSERT_NE(s, nullptr);
		ASSERT_EQ(oo_objects(s->oo), 64u);
		host_log_take();
	}
	void TearDown() override
	{
		host_set_cpu(0);
		kmem_cache_destroy(s);
		host_set_cpu(-1);
	}
	std::vector<struct slab *> partial_list()
	{
		std::vector<struct slab *> v;
		struct slab *slab;
		list_for_each_entry(slab, &node_of(s)->partial, slab_list)
			v.push_back(slab);
		EXPECT_EQ(v.size(), node_of(s)->nr_partial);
		return v;
	}
	unsigned int free_in(struct slab *slab)
	{
		return slab_objects(slab->counters) - slab_inuse(slab->counters);
	}
};

// Random allocations and frees on simulated CPUs: no object is handed out
// twice, each stays inside its slab, and after a flush the node counters
// agree with what is live.
TEST_F(SlabCache, ModelRunOverCpus)
{
	std::mt19937 rng(43);
	std::map<void *, unsigned int> live; // object -> CPU that allocated it
	std::vector<void *> order;
	const unsigned int cpus = 4;
	for (int step = 0; step < 6000; step++) {
		unsigned int cpu = rng() % cpus;
		host_set_cpu((int)cpu);
		bool alloc = live.size() < 50 || (rng() % 100) < (step < 3000 ? 60u : 40u);
		if (alloc) {
			auto *p = (unsigned char *)kmem_cache_alloc(s, GFP_KERNEL);
			ASSERT_NE(p, nullptr);
			ASSERT_FALSE(live.count(p)) << "handed out twice";
			struct slab *slab = virt_to_slab(p);
			ASSERT_NE(slab, nullptr);
			ASSERT_EQ(slab->slab_cache, s);
			size_t off = p - (unsigned char *)page_address(slab_page(slab));
			ASSERT_EQ(off % s->size, 0u);
			ASSERT_LT(off / s->size, slab_objects(slab->counters));
			memset(p, (int)cpu, 64);
			live[p] = cpu;
			order.push_back(p);
		} else {
			size_t i = rng() % order.size();
			void *p = order[i];
			order[i] = order.back();
			order.pop_back();
			ASSERT_EQ(*(unsigned char *)p, live[p]) << "object changed while owned";
			live.erase(p);
			kmem_cache_free(s, p);
		}
	}
	host_set_cpu(0);
	flush_all(s);
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		EXPECT_EQ(per_cpu_ptr(s->cpu_slab, cpu)->slab, nullptr);
		EXPECT_EQ(per_cpu_ptr(s->cpu_slab, cpu)->partial, nullptr);
	}
	std::map<struct slab *, unsigned int> used;
	for (auto &[p, cpu] : live)
		used[virt_to_slab(p)]++;
	std::set<struct slab *> slabs;
	for (struct slab *slab : partial_list()) {
		EXPECT_FALSE(slab_frozen(slab->counters));
		EXPECT_EQ(slab_inuse(slab->counters), used[slab]);
		slabs.insert(slab);
	}
	for (auto &[slab, n] : used) {
		if (!slabs.count(slab)) {
			// Off every list: full.
			EXPECT_EQ(n, slab_objects(slab->counters));
			EXPECT_EQ(slab_inuse(slab->counters), n);
		}
		slabs.insert(slab);
	}
	long objects = 0;
	for (struct slab *slab : slabs)
		objects += slab_objects(slab->counters);
	EXPECT_EQ(atomic_long_read(&node_of(s)->nr_slabs), (long)slabs.size());
	EXPECT_EQ(atomic_long_read(&node_of(s)->total_objects), objects);

	// Every object comes back: once all are freed, shrinking leaves no slab.
	for (auto &[p, cpu] : live) {
		host_set_cpu((int)((cpu + 1) % cpus));
		kmem_cache_free(s, p);
	}
	host_set_cpu(0);
	EXPECT_EQ(kmem_cache_shrink(s), 0);
	EXPECT_EQ(atomic_long_read(&node_of(s)->nr_slabs), 0);
	EXPECT_TRUE(__kmem_cache_empty(s));
}

// Frees from another CPU reach the owner's slab; a full slab that gets one
// back goes frozen onto the freeing CPU's chain.
TEST_F(SlabCache, RemoteFrees)
{
	std::vector<void *> objs;
	for (int i = 0; i < 64; i++)
		objs.push_back(kmem_cache_alloc(s, GFP_KERNEL));
	struct slab *slab = virt_to_slab(objs[0]);
	for (void *p : objs)
		ASSERT_EQ(virt_to_slab(p), slab);
	// The CPU freelist is empty but the slab is still CPU 0's.
	EXPECT_EQ(per_cpu_ptr(s->cpu_slab, 0)->slab, slab);
	// Another allocation finds the slab exhausted and takes a new one.
	void *extra = kmem_cache_alloc(s, GFP_KERNEL);
	EXPECT_NE(virt_to_slab(extra), slab);
	EXPECT_FALSE(slab_frozen(slab->counters));

	host_set_cpu(1);
	kmem_cache_free(s, objs[5]);
	EXPECT_TRUE(slab_frozen(slab->counters));
	EXPECT_EQ(per_cpu_ptr(s->cpu_slab, 1)->partial, slab);
	EXPECT_EQ(slab_inuse(slab->counters), 63u);
	// CPU 1 then allocates that object again from its chain.
	EXPECT_EQ(kmem_cache_alloc(s, GFP_KERNEL), objs[5]);
	EXPECT_EQ(per_cpu_ptr(s->cpu_slab, 1)->slab, slab);

	// Frees into CPU 1's current slab from CPU 2 land on the slab's own
	// freelist, and CPU 1 takes them over in one exchange.
	host_set_cpu(2);
	kmem_cache_free(s, objs[7]);
	kmem_cache_free(s, objs[9]);
	EXPECT_TRUE(slab_frozen(slab->counters));
	EXPECT_NE(slab->freelist, nullptr);
	host_set_cpu(1);
	std::set<void *> back = { kmem_cache_alloc(s, GFP_KERNEL), kmem_cache_alloc(s, GFP_KERNEL) };
	EXPECT_EQ(back, (std::set<void *>{ objs[7], objs[9] }));
	EXPECT_EQ(per_cpu_ptr(s->cpu_slab, 1)->slab, slab);

	host_set_cpu(0);
	for (void *p : objs)
		kmem_cache_free(s, p);
	kmem_cache_free(s, extra);
	EXPECT_EQ(kmem_cache_shrink(s), 0);
}

// A CPU slab from the reserves does not serve a request without reserve
// rights: it goes back to the node and another slab serves.
TEST_F(SlabCache, ReserveSlabMismatch)
{
	void *a = kmem_cache_alloc(s, GFP_KERNEL);
	struct slab *reserve = virt_to_slab(a);
	SetPageActive(slab_page(reserve));
	void *b = kmem_cache_alloc(s, GFP_KERNEL | __GFP_MEMALLOC);
	EXPECT_EQ(virt_to_slab(b), reserve);
	void *c = kmem_cache_alloc(s, GFP_KERNEL);
	EXPECT_NE(virt_to_slab(c), reserve);
	EXPECT_FALSE(slab_frozen(reserve->counters));
	EXPECT_EQ(partial_list(), std::vector<struct slab *>{ reserve });
	ClearPageActive(slab_page(reserve));
	kmem_cache_free(s, a);
	kmem_cache_free(s, b);
	kmem_cache_free(s, c);
	EXPECT_EQ(kmem_cache_shrink(s), 0);
}

// Shrinking sorts the node's partial slabs by free objects, fewest first.
TEST_F(SlabCache, ShrinkOrder)
{
	std::map<struct slab *, std::vector<void *>> by_slab;
	std::vector<struct slab *> slabs;
	for (int i = 0; i < 3 * 64; i++) {
		void *p = kmem_cache_alloc(s, GFP_KERNEL);
		struct slab *slab = virt_to_slab(p);
		if (!by_slab.count(slab))
			slabs.push_back(slab);
		by_slab[slab].push_back(p);
	}
	ASSERT_EQ(slabs.size(), 3u);
	// 40 free in the first, 5 in the second, 1 in the third.
	unsigned int frees[] = { 40, 5, 1 };
	for (int i = 0; i < 3; i++)
		for (unsigned int k = 0; k < frees[i]; k++)
			kmem_cache_free(s, by_slab[slabs[i]][k]);
	EXPECT_EQ(kmem_cache_shrink(s), 1);
	std::vector<struct slab *> want = { slabs[2], slabs[1], slabs[0] };
	EXPECT_EQ(partial_list(), want);
	std::vector<unsigned int> free_counts;
	for (struct slab *slab : partial_list())
		free_counts.push_back(free_in(slab));
	EXPECT_EQ(free_counts, (std::vector<unsigned int>{ 1, 5, 40 }));
	for (int i = 0; i < 3; i++)
		for (unsigned int k = frees[i]; k < 64; k++)
			kmem_cache_free(s, by_slab[slabs[i]][k]);
	EXPECT_EQ(kmem_cache_shrink(s), 0);
}

// Destroying a cache that still has an object warns and keeps it usable.
TEST_F(SlabCache, DestroyWithLiveObject)
{
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_destroy(s);
	std::string log = host_log_take();
	EXPECT_NE(log.find("kmem_cache_destroy model: Slab cache still has objects"), std::string::npos) << log;
	EXPECT_EQ(s->refcount, 0);
	void *q = kmem_cache_alloc(s, GFP_KERNEL);
	ASSERT_NE(q, nullptr);
	memset(p, 1, 64);
	kmem_cache_free(s, q);
	kmem_cache_free(s, p);
	s->refcount = 1;
}

// Empty slabs stay on the node while it has fewer than min_partial of them.
TEST_F(SlabCache, EmptySlabsKeptUpToMinPartial)
{
	std::vector<void *> objs;
	for (int i = 0; i < 8 * 64; i++)
		objs.push_back(kmem_cache_alloc(s, GFP_KERNEL));
	long slabs = atomic_long_read(&node_of(s)->nr_slabs);
	EXPECT_EQ(slabs, 8);
	host_set_cpu(1);
	for (void *p : objs)
		kmem_cache_free(s, p);
	host_set_cpu(0);
	flush_all(s);
	host_set_cpu(1);
	flush_all(s);
	EXPECT_EQ(atomic_long_read(&node_of(s)->nr_slabs), (long)s->min_partial);
	EXPECT_EQ(node_of(s)->nr_partial, s->min_partial);
	EXPECT_EQ(kmem_cache_shrink(s), 0);
}

using SlabCacheDeathTest = SlabCache;

TEST_F(SlabCacheDeathTest, DoubleFreeIsABug)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_free(s, p);
	EXPECT_DEATH(kmem_cache_free(s, p), "");
}

// A failed slab allocation is reported, at most ten times per five seconds,
// and never with __GFP_NOWARN.
TEST_F(SlabCache, OutOfMemoryReport)
{
	// Take every free page, then ask for a new slab.
	std::vector<struct page *> pages;
	host_log_take();
	while (struct page *page = alloc_pages(GFP_KERNEL | __GFP_NOWARN, 0))
		pages.push_back(page);
	host_log_take();
	ratelimit_state_init(&slub_oom_rs, 1250, 10);
	EXPECT_EQ(kmem_cache_alloc(s, GFP_KERNEL | __GFP_NOWARN), nullptr);
	EXPECT_EQ(host_log_take().find("SLUB: Unable to allocate"), std::string::npos);
	EXPECT_EQ(kmem_cache_alloc(s, GFP_NOWAIT), nullptr);
	std::string log = host_log_take();
	EXPECT_NE(log.find("SLUB: Unable to allocate memory on node 0"), std::string::npos) << log;
	EXPECT_NE(log.find("cache: model, object size: 64, buffer size: 64, default order: 0, min order: 0"),
		  std::string::npos)
		<< log;
	for (int i = 0; i < 20; i++)
		EXPECT_EQ(kmem_cache_alloc(s, GFP_NOWAIT), nullptr);
	log = host_log_take();
	size_t reports = 0;
	for (size_t at = log.find("SLUB: Unable"); at != std::string::npos; at = log.find("SLUB: Unable", at + 1))
		reports++;
	EXPECT_EQ(reports, 9u);
	for (struct page *page : pages)
		__free_pages(page, 0);
}

// init_on_free clears a freed object and its metadata; init_on_alloc zeroes
// on allocation, except with a constructor.
// An empty cache of 64 objects per slab: objects 0 and 64 come from the
// slow path, each with a new slab whose rest refills the CPU freelist.
TEST_F(SlabCache, BulkAllocationRefillsFromOneSlabAtATime)
{
	void *p[100];
	ASSERT_EQ(kmem_cache_alloc_bulk(s, GFP_KERNEL, 100, p), 100);
	struct slab *first = virt_to_slab(p[0]), *second = virt_to_slab(p[64]);
	EXPECT_NE(first, second);
	std::set<void *> distinct(p, p + 100);
	EXPECT_EQ(distinct.size(), 100u);
	for (int i = 0; i < 100; i++)
		EXPECT_EQ(virt_to_slab(p[i]), i < 64 ? first : second) << i;
	EXPECT_EQ(kmem_cache_alloc_bulk(s, GFP_KERNEL, 0, p), 0);
	kmem_cache_free_bulk(s, 100, p);
	EXPECT_EQ(host_log_take().find("Objects remaining"), std::string::npos);
}

// A1 B1 A2 C1 D1 A3: A3 and A2 form the first group (D1, C1 and B1 are the
// three misses); the others follow one by one. The groups end up at the
// tail of the array.
TEST_F(SlabCache, BulkFreeGroupsObjectsOfOneSlab)
{
	std::vector<void *> objs;
	for (int i = 0; i < 4 * 64; i++)
		objs.push_back(kmem_cache_alloc(s, GFP_KERNEL));
	std::map<struct slab *, std::vector<void *>> by_slab;
	for (void *o : objs)
		by_slab[virt_to_slab(o)].push_back(o);
	ASSERT_GE(by_slab.size(), 4u);
	auto it = by_slab.begin();
	std::vector<void *> &a = (it++)->second, &b = (it++)->second, &c = (it++)->second, &d = (it++)->second;
	ASSERT_GE(a.size(), 3u);
	void *p[6] = { a[0], b[0], a[1], c[0], d[0], a[2] };
	std::set<void *> picked(p, p + 6);
	kmem_cache_free_bulk(s, 6, p);
	void *want[6] = { a[0], b[0], d[0], c[0], a[1], a[2] };
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(p[i], want[i]) << i;
	for (void *o : objs)
		if (!picked.count(o))
			kmem_cache_free(s, o);
	kmem_cache_destroy(s);
	s = nullptr;
	EXPECT_EQ(host_log_take().find("Objects remaining"), std::string::npos);
}

// Without a cache each object finds its own; a large kmalloc block goes
// back to the page allocator, an object of another cache to its own.
TEST_F(SlabCache, BulkFreeFindsEachObjectsCache)
{
	void *big = kmalloc(3 * PAGE_SIZE, GFP_KERNEL);
	void *small = kmalloc(32, GFP_KERNEL);
	void *mine = kmem_cache_alloc(s, GFP_KERNEL);
	ASSERT_TRUE(big && small && mine);
	long before = slab_bytes();
	void *p[3] = { mine, big, small };
	kmem_cache_free_bulk(nullptr, 3, p);
	EXPECT_LE(slab_bytes(), before - 4 * (long)PAGE_SIZE);

	void *other = kmalloc(64, GFP_KERNEL);
	void *q[1] = { other };
	host_log_take();
	kmem_cache_free_bulk(s, 1, q);
	std::string log = host_log_take();
	EXPECT_NE(log.find("cache_from_obj: Wrong slab cache. model but object is from kmalloc-64"), std::string::npos)
		<< log;
}

TEST_F(SlabCache, InitOnAllocAndFree)
{
	int saved_alloc = init_on_alloc, saved_free = init_on_free;
	init_on_alloc = 0;
	init_on_free = 0;
	auto *x = (unsigned char *)kmem_cache_alloc(s, GFP_KERNEL);
	memset(x, 0xee, 64);
	kmem_cache_free(s, x);
	init_on_alloc = 1;
	auto *p = (unsigned char *)kmem_cache_alloc(s, GFP_KERNEL);
	EXPECT_EQ(p, x);
	for (int i = 0; i < 64; i++)
		ASSERT_EQ(p[i], 0) << i;
	memset(p, 0xee, 64);
	kmem_cache_free(s, p);
	init_on_alloc = 0;
	init_on_free = 1;
	auto *q = (unsigned char *)kmem_cache_alloc(s, GFP_KERNEL);
	EXPECT_EQ(q, p);
	// The free pointer is wiped on allocation, the object left as it was.
	for (int i = 0; i < 64; i++)
		ASSERT_EQ(q[i], i >= 32 && i < 32 + (int)sizeof(void *) ? 0 : 0xee) << i;
	memset(q, 0xee, 64);
	kmem_cache_free(s, q);
	auto *r = (unsigned char *)kmem_cache_alloc(s, GFP_KERNEL);
	EXPECT_EQ(r, q);
	for (int i = 0; i < 64; i++)
		ASSERT_EQ(r[i], 0) << i;
	kmem_cache_free(s, r);
	init_on_alloc = saved_alloc;
	init_on_free = saved_free;
}

TEST(SlabUtil, Duplication)
{
	EXPECT_EQ(kstrdup(nullptr, GFP_KERNEL), nullptr);
	EXPECT_EQ(kmemdup_nul(nullptr, 4, GFP_KERNEL), nullptr);
	EXPECT_EQ(kstrndup(nullptr, 4, GFP_KERNEL), nullptr);
	char *s = kstrndup("abcdef", 3, GFP_KERNEL);
	EXPECT_STREQ(s, "abc");
	EXPECT_STREQ(cache_name(s), "kmalloc-64");
	kfree(s);
	s = kstrdup("hello", GFP_KERNEL);
	EXPECT_STREQ(s, "hello");
	kfree(s);
	s = kmemdup_nul("xyz", 2, GFP_KERNEL);
	EXPECT_STREQ(s, "xy");
	kfree(s);
	void *m = kmemdup("0123456789", 10, GFP_KERNEL);
	EXPECT_EQ(memcmp(m, "0123456789", 10), 0);
	kfree(m);
}

struct UserWindow : ::testing::Test {
	alignas(64) char user[256];
	void SetUp() override
	{
		for (int i = 0; i < 256; i++)
			user[i] = (char)('a' + i % 26);
		host_user_window(user, sizeof(user));
	}
	void TearDown() override { host_user_reset(); }
};

TEST_F(UserWindow, MemdupUser)
{
	void *p = memdup_user(user, 100);
	ASSERT_FALSE(IS_ERR(p));
	EXPECT_EQ(memcmp(p, user, 100), 0);
	EXPECT_STREQ(cache_name(p), "kmalloc-128");
	kfree(p);
	// Zero bytes give the zero-size pointer, not an error.
	EXPECT_EQ(memdup_user(user, 0), ZERO_SIZE_PTR);
	// A range passing the end of user memory copies nothing.
	EXPECT_EQ(memdup_user(user + 200, 100), ERR_PTR(-EFAULT));
	// A negative length is refused with a warning.
	host_log_take();
	EXPECT_EQ(memdup_user(user, (size_t)-1 >> (sizeof(size_t) * 8 - 32)), ERR_PTR(-EFAULT));
	char *n = (char *)memdup_user_nul(user, 10);
	ASSERT_FALSE(IS_ERR(n));
	EXPECT_EQ(strlen(n), 10u);
	kfree(n);
	void *v = vmemdup_user(user, 200);
	ASSERT_FALSE(IS_ERR(v));
	EXPECT_EQ(memcmp(v, user, 200), 0);
	kvfree(v);
}

TEST_F(UserWindow, StrndupUser)
{
	user[20] = '\0';
	char *s = strndup_user(user, 64);
	ASSERT_FALSE(IS_ERR(s));
	EXPECT_EQ(strlen(s), 20u);
	kfree(s);
	// Longer than allowed.
	EXPECT_EQ(strndup_user(user, 10), ERR_PTR(-EINVAL));
	// Outside user memory.
	EXPECT_EQ(strndup_user(user + 300, 10), ERR_PTR(-EFAULT));
}

TEST(SlabUtil, Kvmalloc)
{
	void *p = kvmalloc(4096, GFP_ATOMIC);
	ASSERT_NE(p, nullptr);
	EXPECT_STREQ(cache_name(p), "kmalloc-4k");
	kvfree(p);
	p = kvzalloc(65536, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(((char *)p)[65535], 0);
	EXPECT_EQ(kvrealloc(p, 65536, 100, GFP_KERNEL), p);
	kvfree_sensitive(p, 65536);
	EXPECT_EQ(vcalloc((size_t)1 << 31, 4), nullptr);
	EXPECT_EQ(kvmalloc_array((size_t)-1 / 2, 4, GFP_KERNEL), nullptr);
	EXPECT_EQ(kvmalloc((size_t)0x80000000UL + 4096, GFP_KERNEL | __GFP_NOWARN), nullptr);
}

} // namespace

namespace {

// Mapping queries on a compound block of four pages and on a single page.
TEST(SlabUtil, FolioMappingQueries)
{
	struct page *head = alloc_pages(GFP_KERNEL | __GFP_COMP | __GFP_ZERO, 2);
	struct page *single = alloc_pages(GFP_KERNEL | __GFP_ZERO, 0);
	ASSERT_TRUE(head && single);
	struct folio *large = page_folio(head), *small = page_folio(single);
	ASSERT_TRUE(folio_test_large(large));
	static struct anon_vma *const anon = (struct anon_vma *)0x1000;

	EXPECT_FALSE(folio_mapped(small));
	EXPECT_EQ(folio_mapcount(small), 0);
	atomic_set(&small->_mapcount, 2);
	EXPECT_TRUE(folio_mapped(small));
	EXPECT_EQ(folio_mapcount(small), 3);
	EXPECT_EQ(__page_mapcount(single), 3);
	atomic_set(&small->_mapcount, -1);

	// A file folio mapped whole once: each page counts that mapping too.
	auto *file = (struct address_space *)0x2000;
	large->mapping = file;
	EXPECT_FALSE(folio_mapped(large));
	atomic_set(&large->_total_mapcount, 0);
	for (int i = 0; i < 4; i++)
		atomic_set(&folio_page(large, i)->_mapcount, 0);
	EXPECT_TRUE(folio_mapped(large));
	EXPECT_EQ(folio_mapcount(large), 1);
	EXPECT_EQ(folio_mapping(large), file);
	EXPECT_EQ(folio_anon_vma(large), nullptr);

	// Anonymous: mapped whole once and page 1 once more on its own.
	large->mapping = (struct address_space *)((unsigned long)anon | 1);
	for (int i = 0; i < 4; i++)
		atomic_set(&folio_page(large, i)->_mapcount, i == 1 ? 0 : -1);
	EXPECT_EQ(folio_mapcount(large), 2);
	EXPECT_EQ(__page_mapcount(folio_page(large, 1)), 2);
	EXPECT_EQ(__page_mapcount(folio_page(large, 2)), 1);
	EXPECT_EQ(folio_mapping(large), nullptr);
	EXPECT_EQ(folio_anon_vma(large), anon);
	EXPECT_EQ(page_rmapping(folio_page(large, 3)), (void *)anon);
	// Movable: no address space, no anon_vma.
	large->mapping = (struct address_space *)((unsigned long)file | 2);
	EXPECT_EQ(folio_mapping(large), nullptr);
	EXPECT_EQ(folio_anon_vma(large), nullptr);

	for (int i = 0; i < 4; i++)
		atomic_set(&folio_page(large, i)->_mapcount, -1);
	atomic_set(&large->_total_mapcount, -1);
	large->mapping = nullptr;

	// A slab folio has no mapping.
	void *obj = kmalloc(64, GFP_KERNEL);
	EXPECT_EQ(folio_mapping(page_folio(virt_to_page(obj))), nullptr);
	kfree(obj);

	// Copies and comparisons of whole pages.
	struct page *other = alloc_pages(GFP_KERNEL | __GFP_COMP, 2);
	memset(page_address(head), 0x3c, 4 * PAGE_SIZE);
	folio_copy(page_folio(other), large);
	EXPECT_EQ(memcmp(page_address(other), page_address(head), 4 * PAGE_SIZE), 0);
	EXPECT_EQ(memcmp_pages(head, other), 0);
	((char *)page_address(other))[100] = 0x3d;
	EXPECT_LT(memcmp_pages(head, other), 0);
	__free_pages(other, 2);
	__free_pages(head, 2);
	__free_pages(single, 0);
}

} // namespace
