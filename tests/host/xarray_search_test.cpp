// XArray searches (present and marked, stepping, pausing) against a std::map
// oracle, and ID allocation in allocating arrays: ranges, the first-ID rule,
// exhaustion, cyclic wrap-around and allocation failure.
#include "kernel_test.h"
#include <map>
#include <random>
#include <vector>
#include <telvo/xarray.h>
#include <telvo/rcupdate.h>
#include <telvo/errno.h>

namespace {

class XaSearch : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (!radix_tree_node_cachep)
			radix_tree_init();
		host_log_take();
	}
	void TearDown() override
	{
		host_alloc_fail(-1, 0);
		rcu_barrier();
	}
};

void *ptr(unsigned long n) { return (void *)(n * 4 + 0x1000); }

TEST_F(XaSearch, FindAndFindAfterAgreeWithOracle)
{
	DEFINE_XARRAY(xa);
	std::map<unsigned long, void *> oracle;
	std::map<unsigned long, bool> marked;
	std::mt19937_64 rng(42);
	for (int i = 0; i < 3000; i++) {
		unsigned long idx = rng() % 4 == 0 ? rng() % 100000 : rng() % 600;
		if (rng() % 5 == 0) {
			xa_erase(&xa, idx);
			oracle.erase(idx);
			marked.erase(idx);
			continue;
		}
		ASSERT_EQ(xa_err(xa_store(&xa, idx, ptr(idx), GFP_KERNEL)), 0);
		oracle[idx] = ptr(idx);
		bool m = rng() % 3 == 0;
		if (m)
			xa_set_mark(&xa, idx, XA_MARK_1);
		else
			xa_clear_mark(&xa, idx, XA_MARK_1);
		marked[idx] = m;
	}
	// Every present entry in order, from several starts and limits.
	for (int round = 0; round < 200; round++) {
		unsigned long start = rng() % 110000, max = start + rng() % 20000;
		unsigned long index = start;
		void *e = xa_find(&xa, &index, max, XA_PRESENT);
		auto it = oracle.lower_bound(start);
		if (it == oracle.end() || it->first > max) {
			EXPECT_EQ(e, nullptr);
			EXPECT_EQ(index, start);
			continue;
		}
		ASSERT_EQ(e, it->second);
		ASSERT_EQ(index, it->first);
		e = xa_find_after(&xa, &index, max, XA_PRESENT);
		++it;
		if (it == oracle.end() || it->first > max)
			EXPECT_EQ(e, nullptr);
		else
			EXPECT_EQ(index, it->first);
	}
	// Walks: all entries, and marked ones.
	std::vector<unsigned long> got, want;
	unsigned long index;
	void *entry;
	xa_for_each(&xa, index, entry) got.push_back(index);
	for (auto &kv : oracle) want.push_back(kv.first);
	EXPECT_EQ(got, want);
	got.clear();
	want.clear();
	xa_for_each_marked(&xa, index, entry, XA_MARK_1) got.push_back(index);
	for (auto &kv : marked)
		if (kv.second)
			want.push_back(kv.first);
	EXPECT_EQ(got, want);
	// xa_extract copies in order and honours n.
	std::vector<void *> out(oracle.size() + 1);
	EXPECT_EQ(xa_extract(&xa, out.data(), 0, ULONG_MAX, out.size(), XA_PRESENT), oracle.size());
	EXPECT_EQ(out[0], oracle.begin()->second);
	EXPECT_EQ(xa_extract(&xa, out.data(), 0, ULONG_MAX, 3, XA_PRESENT), 3u);
	EXPECT_EQ(xa_extract(&xa, out.data(), 0, ULONG_MAX, 0, XA_PRESENT), 0u);
	xa_destroy(&xa);
}

TEST_F(XaSearch, StepPauseAndBounds)
{
	DEFINE_XARRAY(xa);
	for (unsigned long i : {3UL, 63UL, 64UL, 200UL})
		ASSERT_EQ(xa_store(&xa, i, ptr(i), GFP_KERNEL), nullptr);
	XA_STATE(xas, &xa, 62);
	{
		Guard<RcuRead> rcu;
		EXPECT_EQ(xas_load(&xas), nullptr);
		EXPECT_EQ(__xas_next(&xas), ptr(63));
		EXPECT_EQ(__xas_next(&xas), ptr(64));
		EXPECT_EQ(xas.xa_index, 64u);
		EXPECT_EQ(__xas_prev(&xas), ptr(63));
		EXPECT_EQ(__xas_prev(&xas), nullptr);
		EXPECT_EQ(xas.xa_index, 62u);
		// Pausing moves past the current entry.
		xas_set(&xas, 0);
		void *e = xas_find(&xas, ULONG_MAX);
		EXPECT_EQ(e, ptr(3));
		xas_pause(&xas);
		EXPECT_EQ(xas.xa_index, 4u);
		EXPECT_EQ(xas_find(&xas, ULONG_MAX), ptr(63));
	}
	// Index above max: xas_find leaves bounds, xas_find_marked restart.
	xas_set(&xas, 500);
	EXPECT_EQ(xas_find(&xas, 100), nullptr);
	EXPECT_EQ(xas.xa_node, XAS_BOUNDS);
	xas_set(&xas, 500);
	EXPECT_EQ(xas_find_marked(&xas, 100, XA_MARK_0), nullptr);
	EXPECT_EQ(xas.xa_node, XAS_RESTART);
	// The largest index: nothing after it.
	unsigned long index = ULONG_MAX;
	EXPECT_EQ(xa_find_after(&xa, &index, ULONG_MAX, XA_PRESENT), nullptr);
	xa_destroy(&xa);
}

TEST_F(XaSearch, MultiIndexOrderAndFindAfter)
{
	DEFINE_XARRAY(xa);
	{
		XA_STATE_ORDER(xas, &xa, 64, 6);
		xa_lock(&xa);
		xas_store(&xas, ptr(1));
		xa_unlock(&xa);
		ASSERT_EQ(xas_error(&xas), 0);
	}
	ASSERT_EQ(xa_store(&xa, 300, ptr(2), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa_get_order(&xa, 100), 6);
	EXPECT_EQ(xa_get_order(&xa, 300), 0);
	EXPECT_EQ(xa_get_order(&xa, 5), 0);
	unsigned long index = 63;
	EXPECT_EQ(xa_find_after(&xa, &index, ULONG_MAX, XA_PRESENT), ptr(1));
	EXPECT_EQ(index, 64u);
	for (unsigned long start = 64; start <= 126; start++) {
		index = start;
		ASSERT_EQ(xa_find_after(&xa, &index, ULONG_MAX, XA_PRESENT), ptr(2)) << start;
		ASSERT_EQ(index, 300u);
	}
	xa_destroy(&xa);
}

// Stores entry over the 2^order indices around index.
void store_order(struct xarray *xa, unsigned long index, unsigned int order, void *entry)
{
	XA_STATE(xas, xa, index);
	xas_set_order(&xas, index, order);
	do {
		xas_lock(&xas);
		xas_store(&xas, entry);
		xas_unlock(&xas);
	} while (xas_nomem(&xas, GFP_KERNEL));
	ASSERT_EQ(xas_error(&xas), 0);
}

// Indices a walk reports, bounded so that a walk that never ends fails.
constexpr size_t walk_limit = 64;

std::vector<unsigned long> walk_marked(struct xarray *xa, xa_mark_t mark)
{
	std::vector<unsigned long> got;
	unsigned long index;
	void *entry;
	xa_for_each_marked(xa, index, entry, mark) {
		got.push_back(index);
		if (got.size() == walk_limit)
			break;
	}
	return got;
}

// A cursor walk from start that pauses after every entry, as a caller
// dropping its lock would; filter as for xa_find.
std::vector<unsigned long> walk_paused(struct xarray *xa, unsigned long start, xa_mark_t filter)
{
	std::vector<unsigned long> got;
	XA_STATE(xas, xa, start);
	Guard<RcuRead> rcu;
	for (;;) {
		void *entry = filter <= XA_MARK_MAX ? xas_find_marked(&xas, ULONG_MAX, filter) : xas_find(&xas, ULONG_MAX);
		if (!entry)
			break;
		got.push_back(xas.xa_index);
		if (got.size() == walk_limit)
			break;
		xas_pause(&xas);
	}
	return got;
}

// A marked walk steps over the tails of a marked multi-index entry, at a
// leaf and at a level above.
TEST_F(XaSearch, MarkedWalkSkipsTheTailOfAnEntry)
{
	DEFINE_XARRAY(xa);
	store_order(&xa, 8, 2, ptr(1)); // [8, 11]
	store_order(&xa, 128, 7, ptr(2)); // [128, 255]: two slots of a level above the leaves
	ASSERT_EQ(xa_store(&xa, 12, ptr(3), GFP_KERNEL), nullptr);
	ASSERT_EQ(xa_store(&xa, 300, ptr(4), GFP_KERNEL), nullptr);
	for (unsigned long i : { 8UL, 12UL, 128UL, 300UL })
		xa_set_mark(&xa, i, XA_MARK_1);
	EXPECT_EQ(walk_marked(&xa, XA_MARK_1), (std::vector<unsigned long>{ 8, 12, 128, 300 }));
	// From every index of an entry the next one is the entry after it.
	for (unsigned long start = 8; start <= 11; start++) {
		unsigned long index = start;
		EXPECT_EQ(xa_find_after(&xa, &index, ULONG_MAX, XA_MARK_1), ptr(3)) << start;
		EXPECT_EQ(index, 12u);
	}
	for (unsigned long start = 128; start <= 255; start++) {
		unsigned long index = start;
		ASSERT_EQ(xa_find_after(&xa, &index, ULONG_MAX, XA_MARK_1), ptr(4)) << start;
		ASSERT_EQ(index, 300u);
	}
	xa_destroy(&xa);
}

// Pausing after an entry found from inside its tail resumes right after
// the entry, not a span past the index the search started at.
TEST_F(XaSearch, PauseInsideAnEntryResumesAfterIt)
{
	DEFINE_XARRAY(xa);
	store_order(&xa, 8, 2, ptr(1)); // [8, 11]
	ASSERT_EQ(xa_store(&xa, 12, ptr(2), GFP_KERNEL), nullptr);
	ASSERT_EQ(xa_store(&xa, 13, ptr(3), GFP_KERNEL), nullptr);
	store_order(&xa, 128, 7, ptr(4)); // [128, 255]
	ASSERT_EQ(xa_store(&xa, 256, ptr(5), GFP_KERNEL), nullptr);
	ASSERT_EQ(xa_store(&xa, 257, ptr(6), GFP_KERNEL), nullptr);
	for (unsigned long i : { 8UL, 12UL, 13UL, 128UL, 256UL, 257UL })
		xa_set_mark(&xa, i, XA_MARK_2);
	EXPECT_EQ(walk_paused(&xa, 10, XA_PRESENT), (std::vector<unsigned long>{ 10, 12, 13, 128, 256, 257 }));
	EXPECT_EQ(walk_paused(&xa, 200, XA_PRESENT), (std::vector<unsigned long>{ 200, 256, 257 }));
	std::vector<unsigned long> marked = walk_paused(&xa, 10, XA_MARK_2);
	ASSERT_EQ(marked.size(), 6u);
	EXPECT_EQ(std::vector<unsigned long>(marked.begin() + 1, marked.end()),
		  (std::vector<unsigned long>{ 12, 13, 128, 256, 257 }));
	xa_destroy(&xa);
}

// A pause after an entry at the largest index ends the walk: the index
// wrapped, and the next search finds nothing rather than starting over.
TEST_F(XaSearch, PauseAtTheLargestIndexEndsTheWalk)
{
	DEFINE_XARRAY(xa);
	ASSERT_EQ(xa_store(&xa, 5, ptr(1), GFP_KERNEL), nullptr);
	ASSERT_EQ(xa_store(&xa, ULONG_MAX, ptr(2), GFP_KERNEL), nullptr);
	xa_set_mark(&xa, 5, XA_MARK_0);
	xa_set_mark(&xa, ULONG_MAX, XA_MARK_0);
	EXPECT_EQ(walk_paused(&xa, 0, XA_MARK_0), (std::vector<unsigned long>{ 5, ULONG_MAX }));
	EXPECT_EQ(walk_paused(&xa, 0, XA_PRESENT), (std::vector<unsigned long>{ 5, ULONG_MAX }));
	// The same with the top-level entry that ends at the largest index.
	ASSERT_EQ(xa_store_range(&xa, 1UL << (BITS_PER_LONG - 1), ULONG_MAX, ptr(3), GFP_KERNEL), nullptr);
	xa_set_mark(&xa, ULONG_MAX, XA_MARK_0);
	EXPECT_EQ(walk_paused(&xa, 0, XA_MARK_0), (std::vector<unsigned long>{ 5, 1UL << (BITS_PER_LONG - 1) }));
	EXPECT_EQ(walk_paused(&xa, 0, XA_PRESENT), (std::vector<unsigned long>{ 5, 1UL << (BITS_PER_LONG - 1) }));
	xa_destroy(&xa);
}

// Stepping out of a multi-index entry found at a tail index: one index at
// a time, the entry until its edge, then what lies beyond.
TEST_F(XaSearch, StepsFromATailIndex)
{
	DEFINE_XARRAY(xa);
	ASSERT_EQ(xa_store(&xa, 7, ptr(1), GFP_KERNEL), nullptr);
	store_order(&xa, 8, 2, ptr(2)); // [8, 11]
	ASSERT_EQ(xa_store(&xa, 12, ptr(3), GFP_KERNEL), nullptr);
	store_order(&xa, 128, 7, ptr(4)); // [128, 255]
	ASSERT_EQ(xa_store(&xa, 127, ptr(5), GFP_KERNEL), nullptr);
	ASSERT_EQ(xa_store(&xa, 256, ptr(6), GFP_KERNEL), nullptr);
	auto expect = [&](unsigned long i) -> void * {
		if (i >= 8 && i <= 11)
			return ptr(2);
		if (i >= 128 && i <= 255)
			return ptr(4);
		switch (i) {
		case 7:
			return ptr(1);
		case 12:
			return ptr(3);
		case 127:
			return ptr(5);
		case 256:
			return ptr(6);
		}
		return nullptr;
	};
	rcu_read_lock();
	for (unsigned long start : { 9UL, 11UL, 200UL, 255UL, 130UL }) {
		XA_STATE(xas, &xa, start);
		EXPECT_EQ(xas_load(&xas), expect(start));
		for (unsigned long i = start; i-- > start - 8;) {
			EXPECT_EQ(__xas_prev(&xas), expect(i)) << start << " back to " << i;
			EXPECT_EQ(xas.xa_index, i);
		}
		xas_set(&xas, start);
		EXPECT_EQ(xas_load(&xas), expect(start));
		for (unsigned long i = start + 1; i < start + 8; i++) {
			EXPECT_EQ(__xas_next(&xas), expect(i)) << start << " on to " << i;
			EXPECT_EQ(xas.xa_index, i);
		}
	}
	rcu_read_unlock();
	xa_destroy(&xa);
}

// An array whose IDs start at 1 never hands out 0, also after index 0 was
// erased or released, with or without a node.
TEST_F(XaSearch, ZeroBusyArrayKeepsIndexZero)
{
	DEFINE_XARRAY_ALLOC1(xa);
	u32 id;
	EXPECT_EQ(xa_erase(&xa, 0), nullptr);
	ASSERT_EQ(xa_alloc(&xa, &id, ptr(1), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 1u);
	ASSERT_EQ(xa_alloc(&xa, &id, ptr(2), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 2u);
	EXPECT_EQ(xa_erase(&xa, 0), nullptr);
	EXPECT_FALSE(xa_get_mark(&xa, 0, XA_FREE_MARK));
	ASSERT_EQ(xa_alloc(&xa, &id, ptr(3), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 3u);
	xa_release(&xa, 0);
	ASSERT_EQ(xa_alloc(&xa, &id, ptr(4), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 4u);
	// Emptied again, node gone: still busy.
	for (unsigned long i = 1; i <= 4; i++)
		EXPECT_NE(xa_erase(&xa, i), nullptr);
	EXPECT_FALSE(xa_marked(&xa, XA_FREE_MARK));
	ASSERT_EQ(xa_alloc(&xa, &id, ptr(5), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 1u);
	// An entry stored at 0 itself: erasing it leaves 0 busy.
	ASSERT_EQ(xa_store(&xa, 0, ptr(6), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa_erase(&xa, 0), ptr(6));
	ASSERT_EQ(xa_alloc(&xa, &id, ptr(7), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 2u);
	xa_destroy(&xa);
	EXPECT_EQ(xa_erase(&xa, 0), nullptr);
	ASSERT_EQ(xa_alloc(&xa, &id, ptr(8), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 1u);
	xa_destroy(&xa);
}

TEST_F(XaSearch, AllocFirstIdAndRanges)
{
	DEFINE_XARRAY_ALLOC(xa0);
	DEFINE_XARRAY_ALLOC1(xa1);
	u32 id = 77;
	EXPECT_EQ(xa_alloc(&xa0, &id, ptr(1), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 0u);
	EXPECT_EQ(xa_alloc(&xa1, &id, ptr(1), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 1u);
	// Min above max, and a full range, leave id alone.
	id = 77;
	EXPECT_EQ(xa_alloc(&xa0, &id, ptr(1), XA_LIMIT(10, 5), GFP_KERNEL), -EBUSY);
	EXPECT_EQ(id, 77u);
	for (u32 want = 1; want <= 200; want++) {
		ASSERT_EQ(xa_alloc(&xa0, &id, nullptr, XA_LIMIT(1, 200), GFP_KERNEL), 0);
		ASSERT_EQ(id, want);
	}
	id = 77;
	EXPECT_EQ(xa_alloc(&xa0, &id, ptr(1), XA_LIMIT(1, 200), GFP_KERNEL), -EBUSY);
	EXPECT_EQ(id, 77u);
	// A reserved (NULL) allocation reads NULL but stays busy; freeing reopens it.
	EXPECT_EQ(xa_load(&xa0, 150), nullptr);
	xa_erase(&xa0, 150);
	EXPECT_EQ(xa_alloc(&xa0, &id, ptr(3), XA_LIMIT(1, 200), GFP_KERNEL), 0);
	EXPECT_EQ(id, 150u);
	// Contract violations.
	DEFINE_XARRAY(plain);
	EXPECT_EQ(xa_alloc(&plain, &id, ptr(1), xa_limit_32b, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(xa_alloc(&xa0, &id, xa_mk_internal(4), xa_limit_32b, GFP_KERNEL), -EINVAL);
	host_log_take();
	xa_destroy(&xa0);
	xa_destroy(&xa1);
}

TEST_F(XaSearch, AllocRandomAgainstOracle)
{
	for (gfp_t flags : { XA_FLAGS_ALLOC, XA_FLAGS_ALLOC1 }) {
		struct xarray xa;
		xa_init_flags(&xa, flags);
		bool zero_busy = flags & XA_FLAGS_ZERO_BUSY;
		std::map<u32, void *> used;
		std::mt19937 rng(7);
		for (int i = 0; i < 4000; i++) {
			if (zero_busy && rng() % 50 == 0) {
				// Index 0 of a zero-busy array: erased or released, never free.
				if (rng() % 2)
					EXPECT_EQ(xa_erase(&xa, 0), nullptr);
				else
					xa_release(&xa, 0);
				continue;
			}
			if (!used.empty() && rng() % 3 == 0) {
				auto it = used.lower_bound(rng() % 3000);
				if (it == used.end())
					it = used.begin();
				EXPECT_EQ(xa_erase(&xa, it->first), it->second);
				used.erase(it);
				continue;
			}
			u32 min = rng() % 2500, max = min + rng() % 600;
			if (rng() % 8 == 0)
				min = 0;
			u32 want = zero_busy && min == 0 ? 1 : min;
			while (want <= max && used.count(want))
				want++;
			u32 id = 0xdead;
			int ret = xa_alloc(&xa, &id, ptr(i), XA_LIMIT(min, max), GFP_KERNEL);
			if (want > max) {
				ASSERT_EQ(ret, -EBUSY);
				continue;
			}
			ASSERT_EQ(ret, 0);
			ASSERT_EQ(id, want) << "flags " << flags;
			used[id] = ptr(i);
		}
		xa_destroy(&xa);
	}
}

TEST_F(XaSearch, AllocCyclicWraps)
{
	DEFINE_XARRAY_ALLOC(xa);
	u32 id, next = 0;
	EXPECT_EQ(xa_alloc_cyclic(&xa, &id, ptr(1), XA_LIMIT(1, 3), &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, 1u);
	EXPECT_EQ(xa_alloc_cyclic(&xa, &id, ptr(1), XA_LIMIT(1, 3), &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, 2u);
	xa_erase(&xa, 1);
	EXPECT_EQ(xa_alloc_cyclic(&xa, &id, ptr(1), XA_LIMIT(1, 3), &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, 3u);
	// [4, 3] fails, [1, 3] gives 1: a wrap.
	EXPECT_EQ(xa_alloc_cyclic(&xa, &id, ptr(1), XA_LIMIT(1, 3), &next, GFP_KERNEL), 1);
	EXPECT_EQ(id, 1u);
	EXPECT_EQ(xa_alloc_cyclic(&xa, &id, ptr(1), XA_LIMIT(1, 3), &next, GFP_KERNEL), -EBUSY);
	xa_destroy(&xa);

	// next wrapping to 0 makes the following success report 1 once.
	DEFINE_XARRAY_ALLOC(big);
	next = 0xFFFFFFFFU;
	EXPECT_EQ(xa_alloc_cyclic(&big, &id, ptr(1), xa_limit_32b, &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, 0xFFFFFFFFU);
	EXPECT_EQ(next, 0u);
	EXPECT_EQ(xa_alloc_cyclic(&big, &id, ptr(1), xa_limit_32b, &next, GFP_KERNEL), 1);
	EXPECT_EQ(id, 0u);
	EXPECT_EQ(xa_alloc_cyclic(&big, &id, ptr(1), xa_limit_32b, &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, 1u);
	xa_destroy(&big);
}

// A cyclic allocation that runs out of memory in [next, max] reports it
// instead of wrapping to the lower IDs.
TEST_F(XaSearch, AllocCyclicReportsNoMemory)
{
	DEFINE_XARRAY_ALLOC(xa);
	u32 id, next = 1;
	for (u32 want = 1; want <= 3; want++) {
		ASSERT_EQ(xa_alloc_cyclic(&xa, &id, ptr(want), XA_LIMIT(1, 100000), &next, GFP_KERNEL), 0);
		ASSERT_EQ(id, want);
	}
	// [5000, 100000] needs a new leaf; [1, 100000] has room in the old one.
	next = 5000;
	host_alloc_fail(0, -1);
	EXPECT_EQ(xa_alloc_cyclic(&xa, &id, ptr(9), XA_LIMIT(1, 100000), &next, GFP_KERNEL), -ENOMEM);
	host_alloc_fail(-1, 0);
	EXPECT_EQ(next, 5000u);
	EXPECT_EQ(xa_load(&xa, 4), nullptr);
	EXPECT_EQ(xa_alloc_cyclic(&xa, &id, ptr(9), XA_LIMIT(1, 100000), &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, 5000u);
	xa_destroy(&xa);
}

TEST_F(XaSearch, AllocOutOfMemoryChangesNothing)
{
	DEFINE_XARRAY_ALLOC(xa);
	u32 id;
	ASSERT_EQ(xa_alloc(&xa, &id, ptr(1), xa_limit_32b, GFP_KERNEL), 0);
	host_alloc_fail(0, -1);
	EXPECT_EQ(xa_alloc(&xa, &id, ptr(2), xa_limit_32b, GFP_KERNEL), -ENOMEM);
	host_alloc_fail(-1, 0);
	EXPECT_EQ(xa_load(&xa, 1), nullptr);
	EXPECT_EQ(xa_alloc(&xa, &id, ptr(2), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 1u);
	xa_destroy(&xa);
}

} // namespace
