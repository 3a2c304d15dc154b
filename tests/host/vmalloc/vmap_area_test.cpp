// Kernel virtual ranges against a brute-force model of busy, lazily freed
// and free space: every reservation must be the lowest aligned fit.
#include "kernel_test.h"
#include <algorithm>
#include <map>
#include <random>

#include <telvo/vmalloc.h>
#include <telvo/mm.h>
#include <telvo/err.h>
#include <telvo/notifier.h>
#include <telvo/cpumask.h>
#include <telvo/bitops.h>
#include "pgtable_host.h"

namespace {

constexpr unsigned long PG = 4096;

// Busy and lazily freed ranges by start; the free space is the rest.
struct model {
	std::map<unsigned long, unsigned long> busy, lazy;

	bool taken(unsigned long s, unsigned long e) const
	{
		for (auto *m : { &busy, &lazy }) {
			auto it = m->upper_bound(s);
			if (it != m->begin() && std::prev(it)->second > s)
				return true;
			if (it != m->end() && it->first < e)
				return true;
		}
		return false;
	}

	/*
	 * The lowest aligned start in [vstart, vend) with size free bytes, or
	 * 0; only free ranges of at least min_range bytes count.
	 */
	unsigned long lowest_fit(unsigned long size, unsigned long align, unsigned long vstart, unsigned long vend,
				 unsigned long min_range = 0) const
	{
		std::vector<std::pair<unsigned long, unsigned long>> used;
		for (auto *m : { &busy, &lazy })
			used.insert(used.end(), m->begin(), m->end());
		std::sort(used.begin(), used.end());
		unsigned long cursor = 1;
		used.push_back({ 0xffffffffUL, 0xffffffffUL });
		for (auto [s, e] : used) {
			if (s < cursor || s - cursor < min_range) {
				cursor = std::max(cursor, e);
				continue;
			}
			uint64_t start = std::max<uint64_t>(cursor, vstart);
			start = (start + align - 1) / align * align;
			if (start + size <= std::min<uint64_t>(s, vend))
				return (unsigned long)start;
			cursor = std::max(cursor, e);
		}
		return 0;
	}
};

class VmapArea : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		static bool once;
		if (!once) {
			high_memory = (void *)0xc8000000UL;
			vmalloc_init();
			once = true;
		}
	}
	void SetUp() override { purge_vmap_area_lazy(); }
	void TearDown() override
	{
		for (auto *va : live)
			free_vmap_area(va);
		purge_vmap_area_lazy();
	}

	struct vmap_area *reserve(unsigned long size, unsigned long align, unsigned long vstart, unsigned long vend)
	{
		struct vmap_area *va = alloc_vmap_area(size, align, vstart, vend, -1, GFP_KERNEL | __GFP_NOWARN);
		if (!IS_ERR(va))
			live.push_back(va);
		return va;
	}
	void release_lazily(struct vmap_area *va)
	{
		live.erase(std::find(live.begin(), live.end(), va));
		free_vmap_area_noflush(va);
	}

	std::vector<struct vmap_area *> live;
};

TEST_F(VmapArea, RandomReservesAreLowestAlignedFits)
{
	const unsigned long lo = 0x40000000UL, hi = 0x48000000UL;
	std::mt19937 rng(42);
	model m;

	for (int step = 0; step < 3000; step++) {
		unsigned int op = rng() % 10;
		if (op < 6 || live.empty()) {
			unsigned long size = (1 + rng() % 64) * PG;
			unsigned long align = PG << (rng() % 9);
			unsigned long vstart = lo + (rng() % 64) * PG * 16;
			unsigned long vend = rng() % 4 ? hi : vstart + size + (rng() % 4) * align;
			unsigned long flushes = host_tlb_flushes;
			unsigned long before = m.lowest_fit(size, align, vstart, vend);
			struct vmap_area *va = reserve(size, align, vstart, vend);
			// A failed first search purges: that flushes the TLB.
			if (host_tlb_flushes != flushes)
				m.lazy.clear();
			unsigned long lowest = m.lowest_fit(size, align, vstart, vend);
			if (align <= PG || vend - vstart == size) {
				// No alignment waste is counted: exactly the lowest fit.
				if (before)
					EXPECT_EQ(host_tlb_flushes, flushes) << "step " << step;
				if (!lowest) {
					ASSERT_TRUE(IS_ERR(va)) << "step " << step;
					EXPECT_EQ(PTR_ERR(va), -EBUSY);
					continue;
				}
				ASSERT_FALSE(IS_ERR(va)) << "step " << step;
				ASSERT_EQ(va->va_start, lowest) << "step " << step;
			} else {
				// Free ranges that hold the worst-case waste are never passed over.
				unsigned long big = m.lowest_fit(size, align, vstart, vend, size + align - 1);
				if (IS_ERR(va)) {
					ASSERT_EQ(big, 0u) << "step " << step;
					continue;
				}
				ASSERT_GE(va->va_start, lowest) << "step " << step;
				if (big)
					ASSERT_LE(va->va_start, big) << "step " << step;
				ASSERT_EQ(va->va_start % align, 0u);
				ASSERT_GE(va->va_start, vstart);
				ASSERT_LE(va->va_start + size, vend);
				ASSERT_FALSE(m.taken(va->va_start, va->va_start + size)) << "step " << step;
			}
			ASSERT_EQ(va->va_end, va->va_start + size);
			m.busy[va->va_start] = va->va_end;
		} else if (op < 9) {
			struct vmap_area *va = live[rng() % live.size()];
			m.busy.erase(va->va_start);
			m.lazy[va->va_start] = va->va_end;
			release_lazily(va);
		} else {
			unsigned long flushes = host_tlb_flushes;
			purge_vmap_area_lazy();
			if (!m.lazy.empty()) {
				// One flush over the span of everything purged.
				EXPECT_EQ(host_tlb_flushes, flushes + 1);
				EXPECT_EQ(host_kernel_flush_start, m.lazy.begin()->first);
				EXPECT_EQ(host_kernel_flush_end, m.lazy.rbegin()->second);
			}
			m.lazy.clear();
		}

		// The busy list is sorted and equals the model.
		auto it = m.busy.begin();
		struct vmap_area *va;
		unsigned long prev_end = 0;
		list_for_each_entry(va, &vmap_area_list, list) {
			if (va->va_start < lo || va->va_end > hi)
				continue;
			ASSERT_NE(it, m.busy.end());
			ASSERT_EQ(va->va_start, it->first);
			ASSERT_GE(va->va_start, prev_end);
			prev_end = va->va_end;
			++it;
		}
		ASSERT_EQ(it, m.busy.end());
	}
}

TEST_F(VmapArea, ExactWindowKeepsItsLength)
{
	const unsigned long base = 0x50000000UL, size = 3 * 0x10000;
	struct vmap_area *va = reserve(size, 0x10000, base, base + size);
	ASSERT_FALSE(IS_ERR(va));
	EXPECT_EQ(va->va_start, base);
	// Misaligned by one page the same window cannot hold it.
	EXPECT_TRUE(IS_ERR(reserve(size - PG, 0x10000, base + size + PG, base + 2 * size)));
}

TEST_F(VmapArea, IoAreasAlignToTheirSize)
{
	struct {
		unsigned long size, align, length;
	} cases[] = {
		{ 5000, 8192, 3 * PG },
		{ 3UL << 20, 512 * 1024, (3UL << 20) + PG },
		{ 100, PG, 2 * PG },
	};
	for (auto &c : cases) {
		struct vm_struct *area = get_vm_area(c.size, VM_IOREMAP);
		ASSERT_NE(area, nullptr);
		EXPECT_EQ((unsigned long)area->addr % c.align, 0u) << c.size;
		EXPECT_EQ(area->size, c.length);
		// The guard page is part of the area.
		EXPECT_EQ(find_vm_area((char *)area->addr + area->size - 1), area);
		free_vm_area(area);
	}
}

TEST_F(VmapArea, LazyMaxPagesFollowsOnlineCpus)
{
	EXPECT_EQ(lazy_max_pages(), (unsigned long)fls(num_online_cpus()) * 8192);
}

TEST_F(VmapArea, PercpuAreasKeepOffsetsFromTheHighestBase)
{
	const unsigned long offsets[] = { 0, 0x40000, 0x10000 };
	const size_t sizes[] = { 0x8000, 0x8000, 0x10000 };
	struct vm_struct **vms = pcpu_get_vm_areas(offsets, sizes, 3, 0x8000);

	ASSERT_NE(vms, nullptr);
	unsigned long base = (unsigned long)vms[0]->addr;
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ((unsigned long)vms[i]->addr - base, offsets[i]);
		EXPECT_EQ(vms[i]->size, sizes[i]);
		EXPECT_EQ(vms[i]->flags, VM_ALLOC);
	}
	// Nothing else lives at the top of the vmalloc space.
	EXPECT_EQ(base + 0x48000, VMALLOC_END);
	pcpu_free_vm_areas(vms, 3);
}

struct notifier_state {
	struct notifier_block nb;
	int calls;
	struct vmap_area *to_free;
};

int purge_notifier(struct notifier_block *nb, unsigned long action, void *data)
{
	auto *st = reinterpret_cast<notifier_state *>(nb);
	st->calls++;
	if (st->to_free) {
		free_vmap_area(st->to_free);
		st->to_free = nullptr;
		*(unsigned long *)data += 1;
	}
	return NOTIFY_OK;
}

TEST_F(VmapArea, ExhaustionPurgesThenAsksTheNotifiers)
{
	const unsigned long base = 0x60000000UL, end = base + 16 * PG;
	notifier_state st = { { purge_notifier, nullptr, 0 }, 0, nullptr };
	ASSERT_EQ(register_vmap_purge_notifier(&st.nb), 0);

	struct vmap_area *a = reserve(8 * PG, PG, base, end);
	struct vmap_area *b = reserve(8 * PG, PG, base, end);
	ASSERT_FALSE(IS_ERR(a));
	ASSERT_FALSE(IS_ERR(b));

	// Lazily freed space comes back through the purge alone.
	release_lazily(a);
	struct vmap_area *c = reserve(8 * PG, PG, base, end);
	ASSERT_FALSE(IS_ERR(c));
	EXPECT_EQ(c->va_start, base);
	EXPECT_EQ(st.calls, 0);

	// A notifier that frees something gives another round.
	live.erase(std::find(live.begin(), live.end(), b));
	st.to_free = b;
	struct vmap_area *d = reserve(8 * PG, PG, base, end);
	ASSERT_FALSE(IS_ERR(d));
	EXPECT_EQ(d->va_start, base + 8 * PG);
	EXPECT_EQ(st.calls, 1);

	// Nothing to free: busy.
	EXPECT_EQ(PTR_ERR(reserve(PG, PG, base, end)), -EBUSY);
	EXPECT_EQ(st.calls, 2);
	EXPECT_EQ(unregister_vmap_purge_notifier(&st.nb), 0);
}

} // namespace
