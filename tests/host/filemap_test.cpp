// The page-cache index and its lookups on a mapping of real folios, against
// an ordered map of what each index should hold.
#include "kernel_test.h"
#include "mm_host.h"
#include <map>
#include <random>
#include <vector>
#include <telvo/pagemap.h>
#include <telvo/swap.h>
#include <telvo/gfp.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/panic.h>

#include "filemap_fixture.h"

namespace {

TEST_F(Filemap, RandomSequencesMatchTheOracle)
{
	std::mt19937 rng(63);
	// First index of each entry -> folio or shadow value.
	std::map<unsigned long, void *> oracle;
	const unsigned long span = 64;

	auto covering = [&](unsigned long index) -> std::map<unsigned long, void *>::iterator {
		auto it = oracle.upper_bound(index);
		if (it == oracle.begin())
			return oracle.end();
		--it;
		unsigned long n = xa_is_value(it->second) ? 1 : folio_nr_pages(static_cast<struct folio *>(it->second));
		return index < it->first + n ? it : oracle.end();
	};

	for (int step = 0; step < 3000; step++) {
		unsigned int order = rng() % 4 == 0 ? 2 : 0;
		unsigned long index = (rng() % span) & ~((1UL << order) - 1);
		auto it = covering(index);
		bool occupied = false;
		for (unsigned long i = index; i < index + (1UL << order); i++) {
			auto c = covering(i);
			if (c != oracle.end() && !xa_is_value(c->second))
				occupied = true;
		}

		switch (rng() % 3) {
		case 0: { // insert
			struct folio *f = make(order);
			void *shadow = nullptr;
			__folio_set_locked(f);
			int ret = __filemap_add_folio(mapping, f, index, GFP_KERNEL, &shadow);
			if (occupied) {
				ASSERT_EQ(ret, -EEXIST);
				EXPECT_EQ(folio_ref_count(f), 1);
				EXPECT_EQ(f->mapping, nullptr);
				EXPECT_EQ(f->index, index);
				__folio_clear_locked(f);
				break;
			}
			ASSERT_EQ(ret, 0);
			__folio_clear_locked(f);
			if (order == 0 && it != oracle.end()) {
				EXPECT_EQ(shadow, it->second);
			}
			for (unsigned long i = index; i < index + (1UL << order); i++) {
				auto c = covering(i);
				if (c != oracle.end())
					oracle.erase(c);
			}
			oracle[index] = f;
			EXPECT_EQ(folio_ref_count(f), 1 + (1 << order));
			break;
		}
		case 1: // remove, leaving nothing or a shadow
		case 2:
			if (it == oracle.end() || xa_is_value(it->second))
				break;
			{
				auto *f = static_cast<struct folio *>(it->second);
				unsigned long first = it->first;
				bool shadow = rng() % 2 && !folio_test_large(f);
				xa_set_mark(&mapping->i_pages, first, PAGECACHE_MARK_DIRTY);
				remove(f, shadow ? xa_mk_value(step) : nullptr);
				EXPECT_EQ(f->mapping, nullptr);
				EXPECT_EQ(f->index, first);
				EXPECT_EQ(folio_ref_count(f), 1);
				EXPECT_FALSE(xa_get_mark(&mapping->i_pages, first, PAGECACHE_MARK_DIRTY));
				oracle.erase(it);
				if (shadow)
					oracle[first] = xa_mk_value(step);
			}
			break;
		}

		unsigned long pages = 0;
		for (auto &[first, e] : oracle)
			if (!xa_is_value(e))
				pages += folio_nr_pages(static_cast<struct folio *>(e));
		ASSERT_EQ(mapping->nrpages, pages) << "step " << step;
		if (step % 50 == 0) {
			for (unsigned long i = 0; i < span; i++) {
				auto c = covering(i);
				ASSERT_EQ(entry_at(i), c == oracle.end() ? nullptr : c->second) << "index " << i;
			}
		}
	}
}

TEST_F(Filemap, ExistingFolioLeavesTheNewOneAsItWas)
{
	add(8, 2);
	struct folio *f = make();
	EXPECT_EQ(filemap_add_folio(mapping, f, 10, GFP_KERNEL), -EEXIST);
	EXPECT_FALSE(folio_test_locked(f));
	EXPECT_EQ(folio_ref_count(f), 1);
	EXPECT_EQ(f->mapping, nullptr);
	EXPECT_EQ(f->index, 10UL);
	EXPECT_EQ(mapping->nrpages, 4UL);
}

TEST_F(Filemap, BatchRemovalSkipsFoliosNotInTheBatch)
{
	struct folio *f[5];
	for (int i = 0; i < 5; i++)
		f[i] = add(i);
	struct folio *large = add(8, 2);
	struct folio *after = add(12);

	struct folio_batch fbatch;
	folio_batch_init(&fbatch);
	folio_batch_add(&fbatch, f[0]);
	folio_batch_add(&fbatch, f[3]);
	folio_batch_add(&fbatch, large);
	for (unsigned int i = 0; i < fbatch.nr; i++)
		folio_lock(fbatch.folios[i]);
	delete_from_page_cache_batch(mapping, &fbatch);
	for (unsigned int i = 0; i < fbatch.nr; i++)
		folio_unlock(fbatch.folios[i]);

	EXPECT_EQ(mapping->nrpages, 4UL);
	for (unsigned long i = 8; i < 12; i++)
		EXPECT_EQ(entry_at(i), nullptr) << i;
	EXPECT_EQ(entry_at(12), after);
	EXPECT_EQ(folio_ref_count(large), 1);
	EXPECT_EQ(entry_at(0), nullptr);
	EXPECT_EQ(entry_at(1), f[1]);
	EXPECT_EQ(entry_at(2), f[2]);
	EXPECT_EQ(entry_at(3), nullptr);
	EXPECT_EQ(entry_at(4), f[4]);
	EXPECT_EQ(f[0]->mapping, nullptr);
	EXPECT_EQ(f[1]->mapping, mapping);
	EXPECT_EQ(folio_ref_count(f[0]), 1);
	EXPECT_EQ(folio_ref_count(f[3]), 1);
	EXPECT_EQ(folio_ref_count(f[1]), 2);
}

TEST_F(Filemap, ReplacementKeepsCountsAndMarks)
{
	struct folio *old_folio = add(6);
	xa_set_mark(&mapping->i_pages, 6, PAGECACHE_MARK_DIRTY);
	struct folio *new_folio = make();
	folio_lock(old_folio);
	folio_lock(new_folio);
	replace_page_cache_page(&old_folio->page, &new_folio->page);
	folio_unlock(old_folio);
	folio_unlock(new_folio);
	lru_add_drain();

	EXPECT_EQ(entry_at(6), new_folio);
	EXPECT_EQ(mapping->nrpages, 1UL);
	EXPECT_TRUE(xa_get_mark(&mapping->i_pages, 6, PAGECACHE_MARK_DIRTY));
	EXPECT_EQ(old_folio->mapping, nullptr);
	EXPECT_EQ(folio_ref_count(old_folio), 1);
	EXPECT_EQ(new_folio->mapping, mapping);
	EXPECT_EQ(new_folio->index, 6UL);
	EXPECT_EQ(folio_ref_count(new_folio), 2);
}

TEST_F(Filemap, StillMappedFolioIsReportedAndNotLeakedOnFinalTruncation)
{
	struct folio *f = add(4);
	// Mapped twice, each mapping holding a reference.
	atomic_set(&f->_mapcount, 1);
	folio_ref_add(f, 2);
	mapping_set_exiting(mapping);
	unsigned long saved_taint = tainted_mask;
	host_log_take();
	remove(f);
	std::string log = host_log_take();
	EXPECT_NE(log.find("BUG: Bad page cache in process "), std::string::npos) << log;
	EXPECT_NE(log.find("  pfn:"), std::string::npos) << log;
	EXPECT_TRUE(test_taint(TAINT_BAD_PAGE));
	tainted_mask = saved_taint;
	// Removed anyway; the map count and its references are gone.
	EXPECT_EQ(entry_at(4), nullptr);
	EXPECT_EQ(atomic_read(&f->_mapcount), -1);
	EXPECT_EQ(folio_ref_count(f), 1);
}

struct MissCase {
	const char *name;
	std::vector<unsigned long> cached, shadows;
	bool next;
	unsigned long index, max_scan, want;
};

TEST_F(Filemap, GapFindersTable)
{
	const unsigned long top = ULONG_MAX;
	const MissCase cases[] = {
		{ "next over a full range", { 10, 11, 12, 13 }, {}, true, 10, 4, 13 },
		{ "next first slot empty", { 11, 12 }, {}, true, 10, 4, 10 },
		{ "next stops at a hole", { 10, 11, 13 }, {}, true, 10, 8, 12 },
		{ "next stops at a shadow", { 10, 12 }, { 11 }, true, 10, 8, 11 },
		{ "next from the top wraps to 0", { top }, {}, true, top, 2, 0 },
		{ "next from the top with 0 cached", { top, 0, 1 }, {}, true, top, 4, 0 },
		{ "next from 0 over a cached page", { 0, 1, 2 }, {}, true, 0, 4, 0 },
		{ "next max_scan 0", { 10 }, {}, true, 10, 0, 10 },
		{ "prev over a full range", { 10, 11, 12, 13 }, {}, false, 13, 4, 10 },
		{ "prev first slot empty", { 10 }, {}, false, 11, 4, 11 },
		{ "prev stops at a hole", { 10, 12, 13 }, {}, false, 13, 8, 11 },
		{ "prev stops at a shadow", { 10, 13 }, { 12 }, false, 13, 8, 12 },
		{ "prev from 0 wraps to the top", { 0 }, {}, false, 0, 2, top },
		{ "prev max_scan 0", { 10 }, {}, false, 10, 0, 10 },
	};
	for (const MissCase &c : cases) {
		FakeMapping m;
		std::vector<struct folio *> mine;
		for (unsigned long i : c.shadows)
			xa_store(&m.mapping->i_pages, i, xa_mk_value(1), GFP_KERNEL);
		for (unsigned long i : c.cached) {
			struct folio *f = make();
			ASSERT_EQ(filemap_add_folio(m.mapping, f, i, GFP_KERNEL), 0);
			mine.push_back(f);
		}
		rcu_read_lock();
		unsigned long got = c.next ? page_cache_next_miss(m.mapping, c.index, c.max_scan)
					   : page_cache_prev_miss(m.mapping, c.index, c.max_scan);
		rcu_read_unlock();
		EXPECT_EQ(got, c.want) << c.name;
		for (struct folio *f : mine)
			filemap_remove_folio(f);
		for (struct folio *f : mine)
			folio_unlock(f);
	}
}

TEST_F(Filemap, GatherersStopAtTheTopAndSkipWhatTheyMust)
{
	struct folio *low = add(3);
	struct folio *high = add(ULONG_MAX);
	xa_store(&mapping->i_pages, 5, xa_mk_value(9), GFP_KERNEL);

	struct folio_batch fbatch;
	folio_batch_init(&fbatch);
	unsigned long start = 0;
	EXPECT_EQ(filemap_get_folios(mapping, &start, ULONG_MAX, &fbatch), 2U);
	EXPECT_EQ(fbatch.folios[0], low);
	EXPECT_EQ(fbatch.folios[1], high);
	// No wrap to 0 at the top.
	EXPECT_EQ(start, ULONG_MAX);
	folio_put(low);
	folio_put(high);

	// Bounded range: the next call starts after it.
	folio_batch_init(&fbatch);
	start = 0;
	EXPECT_EQ(filemap_get_folios(mapping, &start, 10, &fbatch), 1U);
	EXPECT_EQ(start, 11UL);
	folio_put(fbatch.folios[0]);
	xa_erase(&mapping->i_pages, 5);
}

TEST_F(Filemap, FindLockEntriesExclusions)
{
	struct folio *plain = add(0);
	struct folio *locked = add(1);
	struct folio *wb = add(2);
	struct folio *large = add(4, 2); // 4..7, straddles an end of 5
	xa_store(&mapping->i_pages, 3, xa_mk_value(7), GFP_KERNEL);
	folio_lock(locked);
	folio_set_writeback(wb);

	struct folio_batch fbatch;
	unsigned long indices[FOLIO_BATCH_SIZE];
	folio_batch_init(&fbatch);
	ASSERT_EQ(find_lock_entries(mapping, 0, 5, &fbatch, indices), 2U);
	EXPECT_EQ(fbatch.folios[0], plain);
	EXPECT_EQ(indices[0], 0UL);
	EXPECT_TRUE(folio_test_locked(plain));
	EXPECT_EQ((void *)fbatch.folios[1], xa_mk_value(7));
	EXPECT_EQ(indices[1], 3UL);
	folio_unlock(plain);
	folio_put(plain);
	// Nothing left pinned or locked by the walk.
	EXPECT_EQ(folio_ref_count(wb), 2);
	EXPECT_FALSE(folio_test_locked(wb));
	EXPECT_EQ(folio_ref_count(large), 1 + 4);
	EXPECT_FALSE(folio_test_locked(large));

	// find_get_entries keeps all of them.
	folio_batch_init(&fbatch);
	ASSERT_EQ(find_get_entries(mapping, 0, 5, &fbatch, indices), 5U);
	EXPECT_EQ(indices[4], 4UL);
	for (unsigned int i = 0; i < 5; i++)
		if (!xa_is_value(fbatch.folios[i]))
			folio_put(fbatch.folios[i]);

	folio_clear_writeback(wb);
	folio_unlock(locked);
	xa_erase(&mapping->i_pages, 3);
}

TEST_F(Filemap, SeekHoleDataTable)
{
	// Page 2 uptodate, page 4 not, page 6 a shadow.
	struct folio *up = add(2);
	folio_set_uptodate(up);
	add(4);
	xa_store(&mapping->i_pages, 6, xa_mk_value(3), GFP_KERNEL);
	const loff_t P = 4096;

	struct {
		const char *name;
		loff_t start, end;
		int whence;
		loff_t want;
	} cases[] = {
		{ "end at start", 100, 100, 3, -ENXIO },
		{ "end below start", 100, 50, 4, -ENXIO },
		{ "hole on an empty range", 8 * P, 10 * P, 4, 8 * P },
		{ "data on an empty range", 8 * P, 10 * P, 3, -ENXIO },
		{ "data from the start", 0, 10 * P, 3, 2 * P },
		{ "data inside an uptodate page", 2 * P + 5, 10 * P, 3, 2 * P + 5 },
		{ "hole after an uptodate page", 2 * P + 5, 10 * P, 4, 3 * P },
		{ "not uptodate is a hole", 4 * P, 10 * P, 4, 4 * P },
		{ "shadow-only range is data", 5 * P, 7 * P, 3, 6 * P },
		{ "answer beyond end is end", 2 * P, 2 * P + 10, 4, 2 * P + 10 },
	};
	for (auto &c : cases)
		EXPECT_EQ(mapping_seek_hole_data(mapping, c.start, c.end, c.whence), c.want) << c.name;
	xa_erase(&mapping->i_pages, 6);
}

TEST_F(Filemap, RangeQueries)
{
	struct folio *f = add(3);
	xa_store(&mapping->i_pages, 1, xa_mk_value(1), GFP_KERNEL);
	const loff_t P = 4096;

	EXPECT_FALSE(filemap_range_has_page(mapping, P, 2 * P + 1)); // a shadow only
	EXPECT_TRUE(filemap_range_has_page(mapping, P, 3 * P));
	EXPECT_FALSE(filemap_range_has_page(mapping, 3 * P, P));
	EXPECT_FALSE(filemap_range_has_writeback(mapping, 0, 10 * P));
	folio_set_dirty(f);
	EXPECT_TRUE(filemap_range_has_writeback(mapping, 0, 10 * P));
	EXPECT_FALSE(filemap_range_needs_writeback(mapping, 0, 10 * P)); // no mark
	folio_clear_dirty(f);
	xa_erase(&mapping->i_pages, 1);
}

} // namespace
