// Exception tables: sorting, exact-match search and trimming a module's
// init entries.
#include "kernel_test.h"
#include <algorithm>
#include <random>
#include <telvo/extable.h>
#include <telvo/module.h>

namespace {

using Table = std::vector<exception_table_entry>;

TEST(Extable, SortThenSearchFindsEveryEntryExactly)
{
	std::mt19937 rng(15);
	for (size_t n : { 0, 1, 2, 3, 17, 216, 1000 }) {
		SCOPED_TRACE(n);
		Table t;
		// Even addresses only, spread over the whole word (beyond LONG_MAX).
		std::vector<unsigned long> insns;
		while (insns.size() < n) {
			unsigned long v = (rng() | ((unsigned long)rng() << 31)) & ~1UL;
			if (std::find(insns.begin(), insns.end(), v) == insns.end())
				insns.push_back(v);
		}
		for (unsigned long v : insns)
			t.push_back({ v, v + 0x100 });

		sort_extable(t.data(), t.data() + t.size());
		EXPECT_TRUE(std::is_sorted(t.begin(), t.end(), [](auto &a, auto &b) { return a.insn < b.insn; }));
		for (unsigned long v : insns) {
			const exception_table_entry *e = search_extable(t.data(), t.size(), v);
			ASSERT_NE(e, nullptr);
			EXPECT_EQ(e->insn, v);
			EXPECT_EQ(e->fixup, v + 0x100);
			// Between two entries: no match (exact only).
			EXPECT_EQ(search_extable(t.data(), t.size(), v + 1), nullptr);
		}
		EXPECT_EQ(search_extable(t.data(), t.size(), 1), nullptr);
	}
}

TEST(Extable, SearchAtTheEnds)
{
	Table t = { { 0x10, 1 }, { 0x20, 2 }, { ~0UL - 1, 3 } };
	EXPECT_EQ(search_extable(t.data(), t.size(), 0x10)->fixup, 1u);
	EXPECT_EQ(search_extable(t.data(), t.size(), ~0UL - 1)->fixup, 3u);
	EXPECT_EQ(search_extable(t.data(), t.size(), 0x0), nullptr);
	EXPECT_EQ(search_extable(t.data(), t.size(), ~0UL), nullptr);
	EXPECT_EQ(search_extable(t.data(), 0, 0x10), nullptr);
}

TEST(Extable, TrimDropsInitEntriesAtBothEndsOnly)
{
	// Init code at [0x1000, 0x2000).
	Table t = { { 0x1000, 0 }, { 0x1ff0, 0 }, { 0x3000, 0 }, { 0x1800, 0 }, { 0x4000, 0 }, { 0x1004, 0 } };
	struct module m = {};
	m.init_layout.base = (void *)0x1000;
	m.init_layout.size = 0x1000;
	m.extable = t.data();
	m.num_exentries = (unsigned)t.size();

	trim_init_extable(&m);
	// Two from the start, one from the end; the one in the middle stays.
	EXPECT_EQ(m.extable, t.data() + 2);
	EXPECT_EQ(m.num_exentries, 3u);
	EXPECT_EQ(m.extable[1].insn, 0x1800u);

	// All in init: nothing remains.
	Table all = { { 0x1000, 0 }, { 0x1fff, 0 } };
	m.extable = all.data();
	m.num_exentries = 2;
	trim_init_extable(&m);
	EXPECT_EQ(m.num_exentries, 0u);

	// The end of the area is outside it.
	Table edge = { { 0x2000, 0 } };
	m.extable = edge.data();
	m.num_exentries = 1;
	trim_init_extable(&m);
	EXPECT_EQ(m.num_exentries, 1u);
}

} // namespace
