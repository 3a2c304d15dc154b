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
		RcuReadGuard rcu;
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
	DEFINE_XARRAY_ALLOC(xa);
	std::map<u32, void *> used;
	std::mt19937 rng(7);
	for (int i = 0; i < 4000; i++) {
		if (!used.empty() && rng() % 3 == 0) {
			auto it = used.lower_bound(rng() % 3000);
			if (it == used.end())
				it = used.begin();
			EXPECT_EQ(xa_erase(&xa, it->first), it->second);
			used.erase(it);
			continue;
		}
		u32 min = rng() % 2500, max = min + rng() % 600;
		u32 want = min;
		while (want <= max && used.count(want))
			want++;
		u32 id = 0xdead;
		int ret = xa_alloc(&xa, &id, ptr(i), XA_LIMIT(min, max), GFP_KERNEL);
		if (want > max) {
			ASSERT_EQ(ret, -EBUSY);
			continue;
		}
		ASSERT_EQ(ret, 0);
		ASSERT_EQ(id, want);
		used[id] = ptr(i);
	}
	xa_destroy(&xa);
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
