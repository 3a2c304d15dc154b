// Boot-time memory regions: memblock against an interval-set model.
#include "kernel_test.h"
#include <algorithm>
#include <random>
#include <telvo/memblock.h>
#include <telvo/mm.h>
#include <telvo/errno.h>
#include <telvo/string.h>
#include <telvo/seq_file.h>
#include <asm/memory.h>
#include "mm_host.h"

namespace {

// Physical space the tests use, backed by a buffer so that memblock can
// write the arrays it allocates for itself through the linear map.
constexpr phys_addr_t BASE = 0x10000000;
constexpr phys_addr_t SPAN = 16 << 20;

struct Range {
	u64 start, end;
	int flags;
	bool operator==(const Range &o) const = default;
};
using Ranges = std::vector<Range>;

// A set of disjoint, sorted ranges with flags, merged like memblock merges.
struct Model {
	Ranges r;

	void canon()
	{
		Ranges out;
		for (const Range &x : r) {
			if (x.start == x.end)
				continue;
			if (!out.empty() && out.back().end == x.start && out.back().flags == x.flags)
				out.back().end = x.end;
			else
				out.push_back(x);
		}
		r = out;
	}
	// Gaps of [s, e) no range covers.
	Ranges gaps(u64 s, u64 e) const
	{
		Ranges g;
		u64 cur = s;
		for (const Range &x : r) {
			if (x.end <= cur || x.start >= e)
				continue;
			if (x.start > cur)
				g.push_back({ cur, x.start, 0 });
			cur = std::max(cur, x.end);
		}
		if (cur < e)
			g.push_back({ cur, e, 0 });
		return g;
	}
	void add(u64 s, u64 e, int flags)
	{
		for (Range g : gaps(s, e)) {
			g.flags = flags;
			r.push_back(g);
		}
		std::sort(r.begin(), r.end(), [](const Range &a, const Range &b) { return a.start < b.start; });
		canon();
	}
	// Applies f to the parts of the ranges inside [s, e); f returns -1 to drop.
	template <typename F> void edit(u64 s, u64 e, F f)
	{
		Ranges out;
		for (const Range &x : r) {
			if (x.end <= s || x.start >= e) {
				out.push_back(x);
				continue;
			}
			if (x.start < s)
				out.push_back({ x.start, s, x.flags });
			Range mid{ std::max(x.start, s), std::min(x.end, e), x.flags };
			mid.flags = f(mid.flags);
			if (mid.flags >= 0)
				out.push_back(mid);
			if (x.end > e)
				out.push_back({ e, x.end, x.flags });
		}
		r = out;
		canon();
	}
	void remove(u64 s, u64 e)
	{
		edit(s, e, [](int) { return -1; });
	}
	size_t cnt() const { return r.empty() ? 1 : r.size(); }
};

Ranges table(const struct memblock_type *t)
{
	Ranges v;
	for (unsigned long i = 0; i < t->cnt; i++)
		if (t->regions[i].size)
			v.push_back({ t->regions[i].base, (u64)t->regions[i].base + t->regions[i].size,
				      (int)t->regions[i].flags });
	return v;
}

// Invariants of a type: sorted, disjoint, merged, a correct total; an empty
// type is exactly the placeholder.
void check_type(const struct memblock_type *t)
{
	ASSERT_GE(t->cnt, 1u);
	ASSERT_LE(t->cnt, t->max);
	u64 total = 0;
	for (unsigned long i = 0; i < t->cnt; i++) {
		const struct memblock_region *r = &t->regions[i];
		total += r->size;
		if (t->cnt == 1 && r->size == 0) {
			EXPECT_EQ(r->base, 0u);
			EXPECT_EQ(r->flags, MEMBLOCK_NONE);
			continue;
		}
		ASSERT_NE(r->size, 0u) << t->name << " entry " << i;
		if (i + 1 < t->cnt) {
			const struct memblock_region *n = r + 1;
			u64 end = (u64)r->base + r->size;
			ASSERT_LE(end, n->base) << t->name << " entries overlap at " << i;
			ASSERT_FALSE(end == n->base && r->flags == n->flags) << t->name << " unmerged at " << i;
		}
	}
	EXPECT_EQ(total, t->total_size) << t->name;
}

struct MemblockTest : ::testing::Test {
	static unsigned char *backing;
	phys_addr_t saved_offset = host_phys_offset;
	unsigned long saved_map = host_linear_map;

	static void SetUpTestSuite() { backing = new unsigned char[SPAN + PAGE_SIZE]; }
	static void TearDownTestSuite() { delete[] backing; }
	void SetUp() override
	{
		host_mm_shutdown();
		host_phys_offset = BASE;
		host_linear_map = ALIGN((unsigned long)backing, PAGE_SIZE);
		host_log_take();
	}
	void TearDown() override
	{
		host_phys_offset = saved_offset;
		host_linear_map = saved_map;
		host_mm_boot();
		host_log_take();
	}
};

unsigned char *MemblockTest::backing;

// The allocator's answer from the model: free pieces of each usable memory
// range (reserved ranges cut out), clamped, top-down or bottom-up.
u64 model_find(const Model &mem, const Model &res, u64 size, u64 align, u64 start, u64 end, bool bottom_up)
{
	if (end == 0 || end == 1)
		end = memblock.current_limit;
	start = std::max<u64>(start, PAGE_SIZE);
	end = std::max(start, end);
	Ranges pieces;
	for (const Range &m : mem.r) {
		if (m.flags & (MEMBLOCK_NOMAP | MEMBLOCK_DRIVER_MANAGED))
			continue;
		for (const Range &g : res.gaps(m.start, m.end))
			pieces.push_back(g);
	}
	if (!bottom_up)
		std::reverse(pieces.begin(), pieces.end());
	for (const Range &p : pieces) {
		u64 s = std::clamp(p.start, start, end), e = std::clamp(p.end, start, end);
		if (bottom_up) {
			u64 cand = ALIGN(s, align);
			if (cand < e && e - cand >= size)
				return cand;
		} else {
			if (e < size)
				continue;
			u64 cand = ALIGN_DOWN(e - size, align);
			if (cand >= s)
				return cand;
		}
	}
	return 0;
}

bool is_static(const struct memblock_region *a)
{
	return a == memblock_memory_init_regions || a == memblock_reserved_init_regions;
}

struct Stats {
	int grew, refused, allocated, failed_allocs, capped, trimmed;
};

// Random add/remove/reserve/free/flag/alloc sequences against the model;
// reshaping ones also cap memory to one range and trim it to an alignment.
void run_sequence(Stats &stats, unsigned seed, bool resize, bool bottom_up, bool reshape)
{
	std::mt19937 rng(seed);
	Model mem, res;
	auto rnd = [&](u64 n) { return (u64)(rng() % n); };
	auto addr = [&] {
		u64 a = BASE + rnd(SPAN / PAGE_SIZE) * PAGE_SIZE;
		return rnd(8) ? a : a + rnd(PAGE_SIZE);
	};
	// Sizes from a few bytes to megabytes, mostly small: tables get long.
	auto length = [&]() -> u64 {
		switch (rnd(4)) {
		case 0: return 1 + rnd(PAGE_SIZE);
		case 1: return PAGE_SIZE * (1 + rnd(4));
		case 2: return PAGE_SIZE * (1 + rnd(64));
		default: return PAGE_SIZE * (1 + rnd(1024));
		}
	};
	const int flag_choices[] = { MEMBLOCK_NONE, MEMBLOCK_NONE, MEMBLOCK_HOTPLUG, MEMBLOCK_NOMAP, MEMBLOCK_MIRROR,
				     MEMBLOCK_DRIVER_MANAGED };

	if (resize)
		memblock_allow_resize();
	memblock.bottom_up = bottom_up;
	mem.add(BASE, BASE + SPAN / 2, MEMBLOCK_NONE);
	ASSERT_EQ(memblock_add(BASE, SPAN / 2), 0);

	int grew = 0, refused = 0, allocated = 0, failed_allocs = 0;
	// Half of the sequences cut memory into many small pieces.
	bool fragment = seed % 4 < 2;
	for (int step = 0; step < 600; step++) {
		struct memblock_region *mem_arr = memblock.memory.regions, *res_arr = memblock.reserved.regions;
		unsigned long mem_max = memblock.memory.max, res_max = memblock.reserved.max;
		size_t mem_cnt = mem.cnt(), res_cnt = res.cnt();
		u64 base = addr(), size = fragment && rnd(4) ? 1 + rnd(2 * PAGE_SIZE) : length();
		u64 end = std::min<u64>(base + size, BASE + SPAN);
		size = end - base;
		int op = (int)rnd(100), ret = 0;
		// What memblock must refuse when its array cannot grow.
		auto add_refused = [&](const Model &m, size_t cnt, unsigned long max, u64 s, u64 e) {
			if (m.r.empty() || 2 * cnt + 1 < max)
				return false;
			return cnt + m.gaps(s, e).size() > max;
		};
		bool may_refuse = false;
		std::string what;

		if (op < 20) {
			int flags = flag_choices[rnd(6)];
			what = "add";
			may_refuse = add_refused(mem, mem_cnt, mem_max, base, end);
			ret = memblock_add_node(base, size, 0, (enum memblock_flags)flags);
			if (!ret)
				mem.add(base, end, flags);
		} else if (op < 30) {
			what = "remove";
			may_refuse = mem_cnt + 2 > mem_max;
			ret = memblock_remove(base, size);
			if (!ret)
				mem.remove(base, end);
		} else if (op < 60) {
			if (rnd(2))
				size = 1 + rnd(PAGE_SIZE * 2), end = std::min<u64>(base + size, BASE + SPAN), size = end - base;
			what = "reserve";
			may_refuse = add_refused(res, res_cnt, res_max, base, end);
			ret = memblock_reserve(base, size);
			if (!ret)
				res.add(base, end, MEMBLOCK_NONE);
		} else if (op < 72) {
			what = "free";
			may_refuse = res_cnt + 2 > res_max;
			ret = memblock_phys_free(base, size);
			if (!ret)
				res.remove(base, end);
		} else if (op < (reshape ? 78 : 80)) {
			static const int flags[] = { MEMBLOCK_HOTPLUG, MEMBLOCK_NOMAP };
			int f = flags[rnd(2)];
			bool set = rnd(2);
			what = "flag";
			may_refuse = mem_cnt + 2 > mem_max;
			ret = set ? (f == MEMBLOCK_HOTPLUG ? memblock_mark_hotplug(base, size) : memblock_mark_nomap(base, size))
				  : (f == MEMBLOCK_HOTPLUG ? memblock_clear_hotplug(base, size)
							   : memblock_clear_nomap(base, size));
			if (!ret)
				mem.edit(base, end, [&](int fl) { return set ? fl | f : fl & ~f; });
		} else if (op < 80 && !resize && !mem.r.empty() && mem_cnt + 2 <= mem_max && res_cnt + 3 <= res_max) {
			// Cut to one range (with room to split, as the arrays cannot grow here).
			what = "cap";
			end = std::min<u64>(base + rnd(SPAN / 2), BASE + SPAN);
			memblock_cap_memory_range(base, end - base);
			stats.capped++;
			if (end > base) {
				auto keep_nomap = [](int fl) { return fl & MEMBLOCK_NOMAP ? fl : -1; };
				mem.edit(0, base, keep_nomap);
				mem.edit(end, 1ull << 32, keep_nomap);
				res.remove(0, base);
				res.remove(end, 1ull << 32);
			}
		} else if (op < 80) {
			what = "trim";
			u64 align = 1ull << rnd(14);
			memblock_trim_memory(align);
			stats.trimmed++;
			for (Range &x : mem.r) {
				x.start = ALIGN(x.start, align);
				x.end = std::max(x.start, ALIGN_DOWN(x.end, align));
			}
			mem.canon();
		} else {
			u64 align = 1ull << rnd(16);
			u64 want = rnd(3) ? 1 + rnd(PAGE_SIZE * 4) : PAGE_SIZE * (1 + rnd(2048));
			u64 lo = rnd(3) ? 0 : addr(), hi = rnd(3) ? (rnd(2) ? 0 : MEMBLOCK_ALLOC_ANYWHERE) : addr();
			what = "alloc";
			u64 expect = model_find(mem, res, want, align, lo, hi, bottom_up);
			phys_addr_t got = memblock_phys_alloc_range(want, align, lo, hi);
			if (expect && !got) {
				// Only a reserved table that cannot take one more entry refuses.
				EXPECT_TRUE(add_refused(res, res_cnt, res_max, expect, expect + want) ||
					    (resize && host_log_take().find("Failed to double") != std::string::npos))
					<< "seed " << seed << " step " << step;
				refused++;
			} else {
				ASSERT_EQ(got, expect) << "seed " << seed << " step " << step << " size " << want
						       << " align " << align;
			}
			if (got) {
				res.add(got, got + want, MEMBLOCK_NONE);
				allocated++;
			} else {
				failed_allocs++;
			}
		}

		if (what != "alloc") {
			if (ret) {
				ASSERT_EQ(ret, -ENOMEM) << what;
				// Refused only when the array was full and could not grow.
				if (resize)
					EXPECT_NE(host_log_take().find("Failed to double"), std::string::npos);
				refused++;
			}
			if (!resize)
				EXPECT_EQ(ret != 0, may_refuse) << what << " seed " << seed << " step " << step;
		}

		// A grown array is reserved, the one it replaced (unless static) is not.
		struct memblock_type *types[] = { &memblock.memory, &memblock.reserved };
		struct memblock_region *olds[] = { mem_arr, res_arr };
		unsigned long old_max[] = { mem_max, res_max };
		for (int t = 0; t < 2; t++) {
			if (types[t]->regions == olds[t])
				continue;
			ASSERT_TRUE(resize);
			grew++;
			u64 pa = __pa(types[t]->regions);
			res.add(pa, pa + PAGE_ALIGN(types[t]->max * sizeof(struct memblock_region)), MEMBLOCK_NONE);
			if (!is_static(olds[t])) {
				u64 old_pa = __pa(olds[t]);
				res.remove(old_pa, old_pa + PAGE_ALIGN(old_max[t] * sizeof(struct memblock_region)));
			}
		}

		check_type(&memblock.memory);
		check_type(&memblock.reserved);
		ASSERT_EQ(table(&memblock.memory), mem.r) << what << " seed " << seed << " step " << step;
		ASSERT_EQ(table(&memblock.reserved), res.r) << what << " seed " << seed << " step " << step;
		if (::testing::Test::HasFatalFailure())
			return;
	}

	// The free-range walks see the model's free pieces, both ways.
	Ranges fwd, rev, want;
	phys_addr_t s, e;
	u64 i;
	for_each_free_mem_range(i, NUMA_NO_NODE, MEMBLOCK_NONE, &s, &e, nullptr)
		fwd.push_back({ s, (u64)e, 0 });
	for_each_free_mem_range_reverse(i, NUMA_NO_NODE, MEMBLOCK_NONE, &s, &e, nullptr)
		rev.push_back({ s, (u64)e, 0 });
	std::reverse(rev.begin(), rev.end());
	for (const Range &m : mem.r)
		if (!(m.flags & (MEMBLOCK_NOMAP | MEMBLOCK_DRIVER_MANAGED)))
			for (const Range &g : res.gaps(m.start, m.end))
				want.push_back(g);
	EXPECT_EQ(fwd, want) << "seed " << seed;
	EXPECT_EQ(rev, want) << "seed " << seed;
	// The sequences must reach the interesting cases.
	stats.grew += grew;
	stats.refused += refused;
	stats.allocated += allocated;
	stats.failed_allocs += failed_allocs;
}

TEST_F(MemblockTest, RandomSequencesMatchTheModel)
{
	Stats stats = {};
	for (unsigned seed = 1; seed <= 60; seed++) {
		host_memblock_reset();
		run_sequence(stats, seed, seed % 2 == 0, seed % 5 == 0, seed % 3 == 0);
		if (::testing::Test::HasFatalFailure())
			return;
	}
	EXPECT_GT(stats.grew, 10);
	EXPECT_GT(stats.refused, 10);
	EXPECT_GT(stats.allocated, 100);
	EXPECT_GT(stats.failed_allocs, 10);
	EXPECT_GT(stats.capped, 10);
	EXPECT_GT(stats.trimmed, 10);
}

TEST_F(MemblockTest, AddingCoveredOrBridgingRanges)
{
	ASSERT_EQ(memblock_add(0x10000000, 0x1000), 0);
	ASSERT_EQ(memblock_add(0x10002000, 0x1000), 0);
	EXPECT_EQ(memblock.memory.cnt, 2u);
	// Covered: nothing changes.
	ASSERT_EQ(memblock_add(0x10000800, 0x100), 0);
	EXPECT_EQ(memblock.memory.cnt, 2u);
	// Bridging the gap with equal flags: one entry.
	ASSERT_EQ(memblock_add(0x10000800, 0x2000), 0);
	ASSERT_EQ(memblock.memory.cnt, 1u);
	EXPECT_EQ(memblock.memory.regions[0].base, 0x10000000u);
	EXPECT_EQ(memblock.memory.regions[0].size, 0x3000u);
	EXPECT_EQ(memblock.memory.total_size, 0x3000u);
	EXPECT_EQ(host_log_take().find("WARNING"), std::string::npos);
}

TEST_F(MemblockTest, AddingNextToARangeWithOtherFlagsWarnsAndKeepsBoth)
{
	ASSERT_EQ(memblock_add_node(0x2000, 0x2000, 0, MEMBLOCK_HOTPLUG), 0);
	host_log_take();
	ASSERT_EQ(memblock_add(0x1000, 0x2000), 0);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
	ASSERT_EQ(memblock.memory.cnt, 2u);
	EXPECT_EQ(memblock.memory.regions[0].base, 0x1000u);
	EXPECT_EQ(memblock.memory.regions[0].size, 0x1000u);
	EXPECT_EQ(memblock.memory.regions[0].flags, MEMBLOCK_NONE);
	EXPECT_EQ(memblock.memory.regions[1].base, 0x2000u);
	EXPECT_EQ(memblock.memory.regions[1].flags, MEMBLOCK_HOTPLUG);
}

TEST_F(MemblockTest, RangesStopAtTheTopOfTheAddressSpace)
{
	ASSERT_EQ(memblock_add(0xfffff000, 0x2000), 0);
	EXPECT_EQ(memblock.memory.regions[0].size, 0xfffu);
	EXPECT_EQ(memblock_end_of_DRAM(), 0xffffffffu);
	EXPECT_TRUE(memblock_is_region_memory(0xfffff000, 0x10000));
	EXPECT_TRUE(memblock_overlaps_region(&memblock.memory, 0xfffff800, 0xffffffff));
}

TEST_F(MemblockTest, RemovingTheOnlyEntryLeavesThePlaceholder)
{
	ASSERT_EQ(memblock_add(0x40000000, 0x100000), 0);
	ASSERT_EQ(memblock_remove(0x40000000, 0x100000), 0);
	EXPECT_EQ(memblock.memory.cnt, 1u);
	EXPECT_EQ(memblock.memory.regions[0].size, 0u);
	EXPECT_EQ(memblock.memory.total_size, 0u);
	EXPECT_EQ(memblock_start_of_DRAM(), 0u);
	EXPECT_EQ(host_log_take().find("WARNING"), std::string::npos);
	// And the type works as empty again.
	ASSERT_EQ(memblock_add(0x50000000, 0x1000), 0);
	EXPECT_EQ(memblock.memory.cnt, 1u);
	EXPECT_EQ(memblock.memory.regions[0].base, 0x50000000u);
}

// 128 separate entries fill the static array: the 129th needs it to grow.
TEST_F(MemblockTest, ArraysGrowOnlyOnceAllowed)
{
	ASSERT_EQ(memblock_add(BASE, SPAN), 0);
	for (int i = 0; i < 128; i++)
		ASSERT_EQ(memblock_reserve(BASE + i * 2 * PAGE_SIZE, PAGE_SIZE), 0);
	EXPECT_EQ(memblock.reserved.cnt, 128u);
	EXPECT_EQ(memblock_reserve(BASE + 256 * PAGE_SIZE, PAGE_SIZE), -ENOMEM);
	// Isolation needs room for two more entries, even without splitting.
	EXPECT_EQ(memblock_phys_free(BASE, PAGE_SIZE), -ENOMEM);
	EXPECT_EQ(memblock.reserved.cnt, 128u);

	memblock_allow_resize();
	ASSERT_EQ(memblock_reserve(BASE + 256 * PAGE_SIZE, PAGE_SIZE), 0);
	EXPECT_EQ(memblock.reserved.max, 256u);
	EXPECT_NE(memblock.reserved.regions, memblock_reserved_init_regions);
	// The new array holds its own entry and lies in free memory, top-down.
	phys_addr_t pa = __pa(memblock.reserved.regions);
	EXPECT_TRUE(memblock_is_reserved(pa));
	EXPECT_EQ(pa, BASE + SPAN - PAGE_SIZE);
	EXPECT_EQ(memblock.reserved.cnt, 130u);
	ASSERT_EQ(memblock_phys_free(BASE, PAGE_SIZE), 0);
	EXPECT_EQ(memblock.reserved.cnt, 129u);
}

TEST_F(MemblockTest, AFullReservedArrayNeverLandsOnTheRangeBeingReserved)
{
	// The top page is the highest free one: reserving it must put the grown
	// array elsewhere (the highest free page below it).
	ASSERT_EQ(memblock_add(BASE, SPAN), 0);
	for (int i = 0; i < 127; i++)
		ASSERT_EQ(memblock_reserve(BASE + i * 2 * PAGE_SIZE, PAGE_SIZE), 0);
	ASSERT_EQ(memblock_reserve(BASE + 256 * PAGE_SIZE, SPAN - 257 * PAGE_SIZE), 0);
	ASSERT_EQ(memblock.reserved.cnt, 128u);
	memblock_allow_resize();
	ASSERT_EQ(memblock_reserve(BASE + SPAN - PAGE_SIZE, PAGE_SIZE), 0);
	EXPECT_EQ(memblock.reserved.max, 256u);
	phys_addr_t pa = __pa(memblock.reserved.regions);
	EXPECT_EQ(pa, BASE + 255 * PAGE_SIZE);
	EXPECT_TRUE(memblock_is_reserved(pa));
	EXPECT_TRUE(memblock_is_reserved(BASE + SPAN - 1));
	check_type(&memblock.reserved);
}

TEST_F(MemblockTest, GrowingFailsWithoutRoom)
{
	ASSERT_EQ(memblock_add(BASE, SPAN), 0);
	for (int i = 0; i < 128; i++)
		ASSERT_EQ(memblock_reserve(BASE + i * 2 * PAGE_SIZE, PAGE_SIZE), 0);
	memblock_allow_resize();
	// No free page below the limit for the new array.
	memblock_set_current_limit(BASE + PAGE_SIZE);
	EXPECT_EQ(memblock_reserve(BASE + 257 * PAGE_SIZE, PAGE_SIZE), -ENOMEM);
	EXPECT_EQ(memblock.reserved.cnt, 128u);
	EXPECT_NE(host_log_take().find("memblock: Failed to double reserved array from 128 to 256 entries !"),
		  std::string::npos);
}

TEST_F(MemblockTest, SearchesNeverHandOutThePageAtZeroAndFailWithZero)
{
	ASSERT_EQ(memblock_add(0, 0x3000), 0);
	EXPECT_EQ(memblock_phys_alloc_range(0x2000, 0x1000, 0, 0), 0x1000u);
	EXPECT_EQ(memblock_phys_alloc_range(0x1000, 0x1000, 0, 0), 0u);
	memblock.bottom_up = true;
	EXPECT_EQ(memblock_phys_alloc_range(0x10, 0x10, 0, 0), 0u);
	ASSERT_EQ(memblock_phys_free(0x1000, 0x2000), 0);
	EXPECT_EQ(memblock_phys_alloc_range(0x10, 0x10, 0, 0), 0x1000u);
}

TEST_F(MemblockTest, ZeroAlignmentUsesACacheLine)
{
	ASSERT_EQ(memblock_add(BASE, SPAN), 0);
	phys_addr_t a = memblock_phys_alloc_range(100, 0, 0, 0);
	EXPECT_EQ(a, ALIGN_DOWN(BASE + SPAN - 100, 64));
}

TEST_F(MemblockTest, VirtualAllocationsAreZeroedReservedAndBelowTheLimit)
{
	ASSERT_EQ(memblock_add(BASE, SPAN), 0);
	memblock_set_current_limit(BASE + SPAN / 2);
	memset((void *)host_linear_map, 0xa5, SPAN);
	void *p = memblock_alloc(3000, 8);
	ASSERT_NE(p, nullptr);
	phys_addr_t pa = __pa(p);
	EXPECT_LT(pa, BASE + SPAN / 2);
	EXPECT_EQ(pa, ALIGN_DOWN(BASE + SPAN / 2 - 3000, 8));
	EXPECT_EQ(memchr_inv(p, 0, 3000), nullptr);
	EXPECT_TRUE(memblock_is_region_reserved(pa, 3000));
	// The raw form leaves the memory as it was.
	unsigned char *raw = (unsigned char *)memblock_alloc_raw(100, 4);
	ASSERT_NE(raw, nullptr);
	EXPECT_EQ(raw[0], 0xa5);
	// A lower bound that cannot be met is given up.
	void *q = memblock_alloc_from(PAGE_SIZE, PAGE_SIZE, BASE + SPAN - PAGE_SIZE);
	ASSERT_NE(q, nullptr);
	EXPECT_LT(__pa(q), BASE + SPAN / 2);
	memblock_free(q, PAGE_SIZE);
	memblock_free(nullptr, PAGE_SIZE);
	EXPECT_FALSE(memblock_is_region_reserved(__pa(q), PAGE_SIZE));
	EXPECT_EQ(memblock_alloc(SPAN, PAGE_SIZE), nullptr);
}

TEST_F(MemblockTest, NodesOtherThanZeroFindNothing)
{
	ASSERT_EQ(memblock_add(BASE, SPAN), 0);
	EXPECT_EQ(memblock_find_in_range_node(PAGE_SIZE, PAGE_SIZE, 0, 0, 1, MEMBLOCK_NONE), 0u);
	EXPECT_NE(memblock_find_in_range_node(PAGE_SIZE, PAGE_SIZE, 0, 0, 0, MEMBLOCK_NONE), 0u);
	// MAX_NUMNODES warns once and means any node.
	EXPECT_NE(memblock_alloc_range_nid(PAGE_SIZE, PAGE_SIZE, 0, 0, MAX_NUMNODES, false), 0u);
	EXPECT_NE(host_log_take().find("Usage of MAX_NUMNODES is deprecated"), std::string::npos);
	// Node 2 has nothing: the exact form fails, the other falls back.
	EXPECT_EQ(memblock_alloc_exact_nid_raw(PAGE_SIZE, PAGE_SIZE, 0, 0, 2), nullptr);
	EXPECT_NE(memblock_alloc_try_nid(PAGE_SIZE, PAGE_SIZE, 0, 0, 2), nullptr);
	int idx = -1;
	unsigned long s, e;
	__next_mem_pfn_range(&idx, NUMA_NO_NODE, &s, &e, nullptr);
	EXPECT_EQ(idx, -1);
}

TEST_F(MemblockTest, CappingKeepsNoMapMemoryAndDropsOutsideReservations)
{
	ASSERT_EQ(memblock_add(0x40000000, 0x1000000), 0);
	ASSERT_EQ(memblock_mark_nomap(0x40000000, 0x100000), 0);
	ASSERT_EQ(memblock_add(0x50000000, 0x1000000), 0);
	ASSERT_EQ(memblock_reserve(0x40000000, 0x1000), 0);
	ASSERT_EQ(memblock_reserve(0x40800000, 0x1000), 0);
	ASSERT_EQ(memblock_reserve(0x50000000, 0x1000), 0);
	memblock_cap_memory_range(0x40400000, 0x800000);
	Ranges want_mem = { { 0x40000000, 0x40100000, MEMBLOCK_NOMAP }, { 0x40400000, 0x40c00000, 0 } };
	EXPECT_EQ(table(&memblock.memory), want_mem);
	Ranges want_res = { { 0x40800000, 0x40801000, 0 } };
	EXPECT_EQ(table(&memblock.reserved), want_res);
	check_type(&memblock.memory);
	check_type(&memblock.reserved);
}

// The cap's ends fall inside no-map entries: each is split, both halves
// stay, and they must be one entry again.
TEST_F(MemblockTest, CappingInsideNoMapEntriesLeavesThemWhole)
{
	ASSERT_EQ(memblock_add(0x40000000, 0x1000000), 0);
	ASSERT_EQ(memblock_mark_nomap(0x40000000, 0x200000), 0);
	ASSERT_EQ(memblock_mark_nomap(0x40800000, 0x400000), 0);
	memblock_cap_memory_range(0x40100000, 0x800000);
	Ranges want = { { 0x40000000, 0x40200000, MEMBLOCK_NOMAP },
			{ 0x40200000, 0x40800000, 0 },
			{ 0x40800000, 0x40c00000, MEMBLOCK_NOMAP } };
	EXPECT_EQ(table(&memblock.memory), want);
	check_type(&memblock.memory);
	EXPECT_TRUE(memblock_is_region_memory(0x40000000, 0x200000));
	EXPECT_TRUE(memblock_is_region_memory(0x40800000, 0x400000));
	EXPECT_FALSE(memblock_is_map_memory(0x40900000));
}

TEST_F(MemblockTest, CappingToTheTopKeepsReservationsAboveTheBase)
{
	ASSERT_EQ(memblock_add(0x40000000, 0x20000000), 0);
	ASSERT_EQ(memblock_reserve(0x30000000, 0x1000), 0);
	ASSERT_EQ(memblock_reserve(0x48000000, 0x1000), 0);
	// base + size would wrap: it means "up to the top".
	memblock_cap_memory_range(0x40000000, 0xffffffff);
	Ranges want_res = { { 0x48000000, 0x48001000, 0 } };
	EXPECT_EQ(table(&memblock.reserved), want_res);
	EXPECT_EQ(memblock_phys_mem_size(), 0x20000000u);
}

TEST_F(MemblockTest, CappingWithoutMemoryWarns)
{
	memblock_cap_memory_range(0, 0x1000);
	EXPECT_NE(host_log_take().find("memblock_cap_memory_range: No memory registered yet"), std::string::npos);
	memblock_cap_memory_range(0, 0);
	EXPECT_EQ(host_log_take(), "");
}

TEST_F(MemblockTest, MemoryLimits)
{
	ASSERT_EQ(memblock_add(0x40000000, 0x100000), 0);
	ASSERT_EQ(memblock_add(0x50000000, 0x100000), 0);
	ASSERT_EQ(memblock_reserve(0x50080000, 0x1000), 0);
	// More than there is: nothing changes.
	memblock_enforce_memory_limit(0x300000);
	EXPECT_EQ(memblock_phys_mem_size(), 0x200000u);
	memblock_enforce_memory_limit(0x180000);
	Ranges want = { { 0x40000000, 0x40100000, 0 }, { 0x50000000, 0x50080000, 0 } };
	EXPECT_EQ(table(&memblock.memory), want);
	EXPECT_EQ(memblock_reserved_size(), 0u);
	memblock_mem_limit_remove_map(0x80000);
	Ranges want2 = { { 0x40000000, 0x40080000, 0 } };
	EXPECT_EQ(table(&memblock.memory), want2);
}

// Entries are rounded inward to the alignment, the total following; one
// without a whole aligned block vanishes, also near the top of the 32-bit
// space, where rounding up must not wrap to 0 (the last entry there ends at
// the all-ones address, which is never memory).
TEST_F(MemblockTest, TrimmingRoundsEntriesInward)
{
	const struct {
		std::vector<std::pair<phys_addr_t, phys_addr_t>> add;
		Ranges want;
	} cases[] = {
		{ { { 0x40000800, 0x3000 }, { 0x40010800, 0x400 }, { 0x40020000, 0x2000 } },
		  { { 0x40001000, 0x40003000, 0 }, { 0x40020000, 0x40022000, 0 } } },
		{ { { 0x40000000, 0x1800 }, { 0x50000100, 0xe00 }, { 0xffffc800, 0x1800 }, { 0xfffff800, 0x800 } },
		  { { 0x40000000, 0x40001000, 0 }, { 0xffffd000, 0xffffe000, 0 } } },
	};
	for (const auto &c : cases) {
		host_memblock_reset();
		for (auto [base, size] : c.add)
			ASSERT_EQ(memblock_add(base, size), 0);
		memblock_trim_memory(PAGE_SIZE);
		EXPECT_EQ(table(&memblock.memory), c.want);
		check_type(&memblock.memory);
	}
	EXPECT_FALSE(memblock_is_memory(0));
}

TEST_F(MemblockTest, PointQueries)
{
	ASSERT_EQ(memblock_add(0x40000000, 0x100000), 0);
	ASSERT_EQ(memblock_add(0x40200000, 0x100000), 0);
	ASSERT_EQ(memblock_mark_nomap(0x40200000, 0x1000), 0);
	ASSERT_EQ(memblock_reserve(0x40001000, 0x1000), 0);
	EXPECT_TRUE(memblock_is_memory(0x40000000));
	EXPECT_FALSE(memblock_is_memory(0x40100000));
	EXPECT_TRUE(memblock_is_memory(0x402fffff));
	EXPECT_FALSE(memblock_is_map_memory(0x40200000));
	EXPECT_TRUE(memblock_is_map_memory(0x40201000));
	EXPECT_TRUE(memblock_is_reserved(0x40001fff));
	EXPECT_FALSE(memblock_is_reserved(0x40002000));
	EXPECT_FALSE(memblock_is_region_memory(0x400ff000, 0x2000));
	EXPECT_TRUE(memblock_is_region_reserved(0x40000000, 0x1001));
	EXPECT_FALSE(memblock_is_region_reserved(0x40000000, 0x1000));
	unsigned long s, e;
	EXPECT_EQ(memblock_search_pfn_nid(0x400ff, &s, &e), 0);
	EXPECT_EQ(s, 0x40000u);
	EXPECT_EQ(e, 0x40100u);
	EXPECT_EQ(memblock_search_pfn_nid(0x40100, &s, &e), -1);
}

TEST_F(MemblockTest, WalksOfOneTypeReachTheLowestEntry)
{
	ASSERT_EQ(memblock_add(0x1000, 0x1000), 0);
	ASSERT_EQ(memblock_add(0x3000, 0x1000), 0);
	ASSERT_EQ(memblock_add(0x5000, 0x1000), 0);
	std::vector<u64> fwd, rev;
	phys_addr_t s, e;
	u64 i;
	__for_each_mem_range(i, &memblock.memory, nullptr, NUMA_NO_NODE, MEMBLOCK_NONE, &s, &e, nullptr)
		fwd.push_back(s);
	__for_each_mem_range_rev(i, &memblock.memory, nullptr, NUMA_NO_NODE, MEMBLOCK_NONE, &s, &e, nullptr)
		rev.push_back(s);
	EXPECT_EQ(fwd, (std::vector<u64>{ 0x1000, 0x3000, 0x5000 }));
	EXPECT_EQ(rev, (std::vector<u64>{ 0x5000, 0x3000, 0x1000 }));
}

TEST_F(MemblockTest, PageRangesSkipEntriesWithoutAWholePage)
{
	ASSERT_EQ(memblock_add(0x1800, 0x1000), 0);
	ASSERT_EQ(memblock_add(0x4800, 0x2000), 0);
	std::vector<std::pair<unsigned long, unsigned long>> v;
	unsigned long s, e;
	int i, nid = -5;
	for_each_mem_pfn_range(i, MAX_NUMNODES, &s, &e, &nid)
		v.emplace_back(s, e);
	EXPECT_EQ(v, (std::vector<std::pair<unsigned long, unsigned long>>{ { 5, 6 } }));
	EXPECT_EQ(nid, 0);
}

TEST_F(MemblockTest, MirrorMarksOnlyWhenMirroredKernelMemoryWasAsked)
{
	ASSERT_EQ(memblock_add(BASE, SPAN), 0);
	EXPECT_EQ(memblock_mark_mirror(BASE, PAGE_SIZE), 0);
	EXPECT_EQ(memblock.memory.regions[0].flags, MEMBLOCK_NONE);
	EXPECT_FALSE(system_has_some_mirror);

	mirrored_kernelcore = true;
	EXPECT_EQ(memblock_mark_mirror(BASE, 2 * PAGE_SIZE), 0);
	mirrored_kernelcore = false;
	EXPECT_TRUE(system_has_some_mirror);
	// Mirrored memory first; when it runs out, anything, with a warning.
	EXPECT_EQ(memblock_phys_alloc(PAGE_SIZE, PAGE_SIZE), BASE + PAGE_SIZE);
	EXPECT_EQ(memblock_phys_alloc(PAGE_SIZE, PAGE_SIZE), BASE);
	EXPECT_EQ(host_log_take().find("mirrored memory"), std::string::npos);
	EXPECT_EQ(memblock_phys_alloc(PAGE_SIZE, PAGE_SIZE), BASE + SPAN - PAGE_SIZE);
	EXPECT_NE(host_log_take().find("Could not allocate 0x00001000 bytes of mirrored memory"), std::string::npos);
}

TEST_F(MemblockTest, DebugOptionAndDump)
{
	EXPECT_EQ(early_memblock(nullptr), 0);
	EXPECT_EQ(memblock_debug, 0);
	EXPECT_EQ(early_memblock((char *)"nodebug"), 0);
	EXPECT_EQ(memblock_debug, 1);
	ASSERT_EQ(memblock_add(0x40000000, 0x1000), 0);
	ASSERT_EQ(memblock_reserve(0x40000000, 0x800), 0);
	std::string log = host_log_take();
	EXPECT_NE(log.find("memblock_add: [0x40000000-0x40000fff]"), std::string::npos) << log;
	EXPECT_NE(log.find("memblock_reserve: [0x40000000-0x400007ff]"), std::string::npos) << log;
	memblock_dump_all();
	log = host_log_take();
	EXPECT_NE(log.find("MEMBLOCK configuration:"), std::string::npos);
	EXPECT_NE(log.find(" memory size = 0x00001000 reserved size = 0x00000800"), std::string::npos) << log;
	EXPECT_NE(log.find(" memory.cnt  = 0x1"), std::string::npos);
	EXPECT_NE(log.find(" reserved[0x0]\t[0x40000000-0x400007ff], 0x00000800 bytes flags: 0x0"), std::string::npos)
		<< log;
}

// The debugfs files: one line per entry, first and last byte.
TEST_F(MemblockTest, DebugfsListsEveryEntry)
{
	ASSERT_EQ(memblock_add(0x40000000, 0x1000), 0);
	ASSERT_EQ(memblock_add(0x40100000, 0x200000), 0);
	char buf[256];
	struct seq_file m = {};
	m.buf = buf;
	m.size = sizeof(buf);
	m.private_data = &memblock.memory;
	EXPECT_EQ(memblock_debug_show(&m, nullptr), 0);
	EXPECT_EQ(std::string(buf, m.count), "   0: 0x40000000..0x40000fff\n   1: 0x40100000..0x402fffff\n");
}

} // namespace
