// Readahead windows and buffered reads over the real page-cache index, with
// a filesystem that records what it is asked to read.
#include "kernel_test.h"
#include "mm_host.h"
#include <utility>
#include <vector>
#include <telvo/pagemap.h>
#include <telvo/backing-dev.h>
#include <telvo/gfp.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/uio.h>
#include <telvo/err.h>
#include <telvo/fadvise.h>
#include <telvo/swap.h>
#include <telvo/fs.h>

namespace {

// Runs of pages handed to the filesystem, one per submission.
std::vector<std::pair<unsigned long, unsigned long>> submissions;
bool consume_nothing;
// A page whose reads complete without making it uptodate.
unsigned long failing_index = ULONG_MAX;

// Byte i of the file holds i * 7 + 3.
unsigned char pattern(loff_t pos) { return (unsigned char)(pos * 7 + 3); }

int record_read_folio(struct file *file, struct folio *folio)
{
	if (submissions.empty() || submissions.back().first + submissions.back().second != folio->index)
		submissions.push_back({ folio->index, 0 });
	submissions.back().second++;
	if (folio->index != failing_index) {
		auto *data = static_cast<unsigned char *>(lowmem_page_address(&folio->page));
		for (size_t i = 0; i < PAGE_SIZE; i++)
			data[i] = pattern(folio_pos(folio) + (loff_t)i);
		folio_set_uptodate(folio);
	}
	folio_unlock(folio);
	return 0;
}

void record_readahead(struct readahead_control *rac)
{
	if (consume_nothing)
		return;
	submissions.push_back({ readahead_index(rac), readahead_count(rac) });
	struct folio *folio;
	while ((folio = readahead_folio(rac)) != nullptr) {
		folio_set_uptodate(folio);
		folio_unlock(folio);
	}
}

const struct address_space_operations read_folio_aops = { .read_folio = record_read_folio };
const struct address_space_operations readahead_aops = { .read_folio = record_read_folio,
							 .readahead = record_readahead };

struct Readahead : ::testing::Test {
	struct inode *inode = nullptr;
	struct address_space *mapping = nullptr;
	struct file file = {};
	struct file_ra_state *ra = &file.f_ra;

	static void SetUpTestSuite()
	{
		host_mm_boot();
		if (!radix_tree_node_cachep)
			radix_tree_init();
	}
	void SetUp() override
	{
		submissions.clear();
		consume_nothing = false;
		failing_index = ULONG_MAX;
		file = {};
		inode = static_cast<struct inode *>(kzalloc(sizeof(struct inode), GFP_KERNEL));
		spin_lock_init(&inode->i_lock);
		atomic_set(&inode->i_count, 1);
		init_rwsem(&inode->i_data.invalidate_lock);
		mapping = &inode->i_data;
		xa_init(&mapping->i_pages);
		mapping->host = inode;
		mapping->gfp_mask = GFP_KERNEL;
		mapping->a_ops = &read_folio_aops;
		inode->i_mapping = mapping;
		set_size(1000);
		file.f_mapping = mapping;
		file.f_inode = inode;
		file.f_mode = FMODE_READ;
		file_ra_state_init(ra, mapping);
		ra->ra_pages = 32;
	}
	void TearDown() override
	{
		struct folio_batch fbatch;
		unsigned long start = 0;
		for (;;) {
			folio_batch_init(&fbatch);
			if (!filemap_get_folios(mapping, &start, ULONG_MAX, &fbatch))
				break;
			for (unsigned int i = 0; i < fbatch.nr; i++) {
				struct folio *f = fbatch.folios[i];
				folio_lock(f);
				if (f->mapping == mapping)
					filemap_remove_folio(f);
				folio_unlock(f);
				folio_put(f);
			}
			if (start == ULONG_MAX)
				break;
		}
		xa_destroy(&mapping->i_pages);
		kfree(inode);
	}
	void set_size(unsigned long pages) { inode->i_size = (loff_t)pages * PAGE_SIZE; }
	struct folio *cache(unsigned long index)
	{
		struct folio *f = page_folio(alloc_pages(GFP_KERNEL, 0));
		EXPECT_EQ(filemap_add_folio(mapping, f, index, GFP_KERNEL), 0);
		folio_set_uptodate(f);
		folio_unlock(f);
		folio_put(f);
		return f;
	}
	bool cached(unsigned long index)
	{
		struct folio *f = filemap_get_folio(mapping, index);
		if (f)
			folio_put(f);
		return f != nullptr;
	}
	// One page read by a reader at index, as the read path drives readahead.
	void read_page(unsigned long index)
	{
		DEFINE_READAHEAD(ractl, &file, ra, mapping, index);
		struct folio *f = filemap_get_folio(mapping, index);
		if (!f) {
			page_cache_sync_ra(&ractl, 1);
			f = filemap_get_folio(mapping, index);
		} else if (folio_test_readahead(f)) {
			page_cache_async_ra(&ractl, f, 1);
		}
		ASSERT_NE(f, nullptr);
		folio_put(f);
		ra->prev_pos = (loff_t)index * PAGE_SIZE;
	}
	// A read(2) of count bytes at pos into buf.
	ssize_t read_at(loff_t pos, size_t count, unsigned char *buf, int flags = 0)
	{
		struct kiocb iocb;
		struct kvec kv = { buf, count };
		struct iov_iter iter;

		init_sync_kiocb(&iocb, &file);
		iocb.ki_pos = pos;
		iocb.ki_flags = flags;
		iov_iter_kvec(&iter, READ, &kv, 1, count);
		return generic_file_read_iter(&iocb, &iter);
	}
	unsigned long marker()
	{
		for (unsigned long i = 0; i < 1000; i++) {
			struct folio *f = filemap_get_folio(mapping, i);
			if (!f)
				continue;
			bool m = folio_test_readahead(f);
			folio_put(f);
			if (m)
				return i;
		}
		return ULONG_MAX;
	}
};

TEST(ReadaheadSizes, Table)
{
	const struct {
		unsigned long req, max, init;
	} init_cases[] = {
		{ 1, 32, 4 }, { 2, 32, 4 }, { 3, 32, 8 }, { 4, 32, 8 }, { 8, 32, 16 },
		{ 9, 32, 32 }, { 32, 32, 32 }, { 100, 32, 32 }, { 1, 128, 4 }, { 4, 128, 16 },
		{ 5, 128, 16 }, { 32, 128, 64 }, { 33, 128, 128 }, { 1, 0, 0 },
	};
	for (auto &c : init_cases)
		EXPECT_EQ(get_init_ra_size(c.req, c.max), c.init) << c.req << "/" << c.max;

	const struct {
		unsigned int cur;
		unsigned long max, next;
	} next_cases[] = {
		{ 1, 32, 4 }, { 2, 32, 4 }, { 4, 32, 8 }, { 8, 32, 16 }, { 16, 32, 32 },
		{ 17, 32, 32 }, { 32, 32, 32 }, { 7, 128, 28 }, { 8, 128, 16 }, { 64, 128, 128 },
	};
	for (auto &c : next_cases) {
		struct file_ra_state ra = {};
		ra.size = c.cur;
		EXPECT_EQ(get_next_ra_size(&ra, c.max), c.next) << c.cur << "/" << c.max;
	}
}

TEST_F(Readahead, WorkedExampleWindowByWindow)
{
	struct window {
		unsigned long at, start;
		unsigned int size, async;
		unsigned long marker;
	} expect[] = {
		{ 0, 0, 4, 3, 1 }, { 1, 4, 8, 8, 4 }, { 4, 12, 16, 16, 12 },
		{ 12, 28, 32, 32, 28 }, { 28, 60, 32, 32, 60 }, { 60, 92, 32, 32, 92 },
	};
	unsigned long next = 0;
	for (auto &w : expect) {
		for (; next <= w.at; next++)
			read_page(next);
		EXPECT_EQ(ra->start, w.start) << "at " << w.at;
		EXPECT_EQ(ra->size, w.size) << "at " << w.at;
		EXPECT_EQ(ra->async_size, w.async) << "at " << w.at;
		EXPECT_EQ(marker(), w.marker) << "at " << w.at;
		EXPECT_TRUE(cached(w.start + w.size - 1));
		EXPECT_FALSE(cached(w.start + w.size));
	}
}

TEST_F(Readahead, DisabledReadsOnePageOnAMiss)
{
	// A device that takes larger I/O, with readahead turned off.
	struct backing_dev_info *bdi = bdi_alloc(0);
	auto *sb = static_cast<struct super_block *>(kzalloc(sizeof(struct super_block), GFP_KERNEL));
	sb->s_bdi = bdi;
	inode->i_sb = sb;
	ra->ra_pages = 0;
	read_page(10);
	ASSERT_EQ(submissions.size(), 1U);
	EXPECT_EQ(submissions[0], std::make_pair(10UL, 1UL));
	EXPECT_EQ(mapping->nrpages, 1UL);

	// A marker hit does nothing.
	struct folio *f = filemap_get_folio(mapping, 10);
	folio_set_readahead(f);
	DEFINE_READAHEAD(ractl, &file, ra, mapping, 10);
	page_cache_async_ra(&ractl, f, 1);
	EXPECT_TRUE(folio_test_readahead(f));
	EXPECT_EQ(mapping->nrpages, 1UL);
	folio_clear_readahead(f);
	folio_put(f);
	inode->i_sb = nullptr;
	kfree(sb);
	bdi_put(bdi);
}

TEST_F(Readahead, ClippedAtTheEndOfFile)
{
	set_size(3);
	read_page(0);
	ASSERT_EQ(submissions.size(), 1U);
	EXPECT_EQ(submissions[0], std::make_pair(0UL, 3UL));
	EXPECT_EQ(mapping->nrpages, 3UL);

	// Nothing at all past the last page.
	submissions.clear();
	DEFINE_READAHEAD(ractl, &file, ra, mapping, 5);
	do_page_cache_ra(&ractl, 4, 0);
	EXPECT_TRUE(submissions.empty());
	set_size(0);
	DEFINE_READAHEAD(ractl0, &file, ra, mapping, 0);
	do_page_cache_ra(&ractl0, 4, 0);
	EXPECT_TRUE(submissions.empty());
}

TEST_F(Readahead, CachedPageSplitsTheWindow)
{
	mapping->a_ops = &readahead_aops;
	struct folio *mid = cache(2);
	DEFINE_READAHEAD(ractl, &file, ra, mapping, 0);
	page_cache_ra_unbounded(&ractl, 6, 4);
	ASSERT_EQ(submissions.size(), 2U);
	EXPECT_EQ(submissions[0], std::make_pair(0UL, 2UL));
	EXPECT_EQ(submissions[1], std::make_pair(3UL, 3UL));
	// Untouched, though the marker would have gone on it.
	EXPECT_FALSE(folio_test_readahead(mid));
	EXPECT_EQ(marker(), ULONG_MAX);
	EXPECT_EQ(mapping->nrpages, 6UL);
}

TEST_F(Readahead, MarkerUnderWritebackIsNoMarker)
{
	struct folio *f = cache(5);
	folio_set_readahead(f);
	folio_set_writeback(f);
	DEFINE_READAHEAD(ractl, &file, ra, mapping, 5);
	page_cache_async_ra(&ractl, f, 1);
	EXPECT_TRUE(submissions.empty());
	EXPECT_TRUE(folio_test_readahead(f));
	folio_clear_writeback(f);
	folio_clear_readahead(f);
}

TEST_F(Readahead, InterleavedMarkerStartsAtTheFirstGap)
{
	for (unsigned long i = 10; i < 14; i++)
		cache(i);
	struct folio *f = filemap_get_folio(mapping, 10);
	folio_set_readahead(f);
	// State of another stream.
	ra->start = 500;
	ra->size = 8;
	ra->async_size = 8;
	DEFINE_READAHEAD(ractl, &file, ra, mapping, 10);
	page_cache_async_ra(&ractl, f, 1);
	folio_put(f);
	EXPECT_EQ(ra->start, 14UL);
	EXPECT_EQ(ra->size, 10U);
	EXPECT_EQ(ra->async_size, 10U);
	ASSERT_EQ(submissions.size(), 1U);
	EXPECT_EQ(submissions[0], std::make_pair(14UL, 10UL));
	EXPECT_EQ(marker(), 14UL);
}

TEST_F(Readahead, RandomReadWithShortHistoryReadsOnlyTheRequest)
{
	cache(49);
	ra->start = 0;
	ra->size = 4;
	ra->async_size = 3;
	ra->prev_pos = 0;
	DEFINE_READAHEAD(ractl, &file, ra, mapping, 50);
	page_cache_sync_ra(&ractl, 2);
	ASSERT_EQ(submissions.size(), 1U);
	EXPECT_EQ(submissions[0], std::make_pair(50UL, 2UL));
	// The state is left alone.
	EXPECT_EQ(ra->start, 0UL);
	EXPECT_EQ(ra->size, 4U);
}

TEST_F(Readahead, FilesystemConsumingNothingShrinksTheState)
{
	mapping->a_ops = &readahead_aops;
	consume_nothing = true;
	DEFINE_READAHEAD(ractl, &file, ra, mapping, 0);
	page_cache_sync_ra(&ractl, 1);
	// Window 0..3 with 3 pages ahead: those go again, in index order.
	EXPECT_EQ(ra->size, 0U);
	EXPECT_EQ(ra->async_size, 0U);
	EXPECT_EQ(mapping->nrpages, 1UL);
	struct folio *f = filemap_get_folio(mapping, 3);
	ASSERT_NE(f, nullptr);
	EXPECT_FALSE(folio_test_locked(f));
	EXPECT_FALSE(folio_test_uptodate(f));
	folio_put(f);
}

TEST_F(Readahead, ForcedReadaheadIsBoundedByTheDevice)
{
	// No superblock: the shared device, which reads nothing ahead.
	EXPECT_EQ(inode_to_bdi(inode), &noop_backing_dev_info);
	ra->ra_pages = 8;
	DEFINE_READAHEAD(ractl, &file, ra, mapping, 100);
	force_page_cache_ra(&ractl, 50);
	ASSERT_EQ(submissions.size(), 1U);
	EXPECT_EQ(submissions[0], std::make_pair(100UL, 8UL));
}

TEST_F(Readahead, AdviceTable)
{
	// Pseudo filesystems take any known advice and do nothing.
	EXPECT_EQ(vfs_fadvise(&file, 0, 0, POSIX_FADV_WILLNEED), 0);
	EXPECT_EQ(vfs_fadvise(&file, 0, 0, POSIX_FADV_DONTNEED), 0);
	EXPECT_EQ(vfs_fadvise(&file, 0, 0, 6), -EINVAL);
	EXPECT_TRUE(submissions.empty());

	// A device of its own: 32 pages of readahead and I/O.
	struct backing_dev_info *bdi = bdi_alloc(0);
	ASSERT_NE(bdi, nullptr);
	auto *sb = static_cast<struct super_block *>(kzalloc(sizeof(struct super_block), GFP_KERNEL));
	sb->s_bdi = bdi;
	inode->i_sb = sb;

	const struct {
		const char *name;
		loff_t offset, len;
		int advice, want;
		unsigned int ra_pages;
		bool random;
		std::vector<std::pair<unsigned long, unsigned long>> reads;
	} cases[] = {
		{ "sequential doubles the window", 0, 0, POSIX_FADV_SEQUENTIAL, 0, 64, false, {} },
		{ "normal restores it", 0, 0, POSIX_FADV_NORMAL, 0, 32, false, {} },
		{ "random sets the hint", 0, 0, POSIX_FADV_RANDOM, 0, 32, true, {} },
		{ "sequential clears the hint", 0, 0, POSIX_FADV_SEQUENTIAL, 0, 64, false, {} },
		{ "willneed of 2 bytes over a page boundary", 4095, 2, POSIX_FADV_WILLNEED, 0, 64, false, { { 0, 2 } } },
		{ "willneed to the end is bounded", 8192, 0, POSIX_FADV_WILLNEED, 0, 64, false, { { 2, 64 } } },
		{ "willneed running past the top", 200 * 4096, LLONG_MAX, POSIX_FADV_WILLNEED, 0, 64, false, { { 200, 64 } } },
		{ "noreuse does nothing", 0, 0, POSIX_FADV_NOREUSE, 0, 64, false, {} },
		{ "negative length", 0, -1, POSIX_FADV_NORMAL, -EINVAL, 64, false, {} },
		{ "unknown advice", 0, 0, 6, -EINVAL, 64, false, {} },
	};
	for (auto &c : cases) {
		submissions.clear();
		EXPECT_EQ(vfs_fadvise(&file, c.offset, c.len, c.advice), c.want) << c.name;
		EXPECT_EQ(ra->ra_pages, c.ra_pages) << c.name;
		EXPECT_EQ(!!(file.f_mode & FMODE_RANDOM_HINT), c.random) << c.name;
		EXPECT_EQ(submissions, c.reads) << c.name;
	}

	// A pipe takes no advice at all.
	inode->i_mode = S_IFIFO;
	EXPECT_EQ(vfs_fadvise(&file, 0, 0, POSIX_FADV_NORMAL), -ESPIPE);
	inode->i_mode = 0;

	inode->i_sb = nullptr;
	kfree(sb);
	bdi_put(bdi);
}

// Tagged pages come back in vectors of at most 15, the index moving past
// the last one found, or past the end once the range is exhausted.
TEST_F(Readahead, TaggedPagesComeInVectorsOfFifteen)
{
	for (unsigned long i = 0; i < 40; i++) {
		cache(i);
		if (i & 1)
			xa_set_mark(&mapping->i_pages, i, PAGECACHE_MARK_WRITEBACK);
	}
	struct pagevec pvec;
	unsigned long index = 0;
	pagevec_init(&pvec);
	ASSERT_EQ(pagevec_lookup_range_tag(&pvec, mapping, &index, 35, PAGECACHE_MARK_WRITEBACK), 15U);
	EXPECT_EQ(pvec.pages[0]->index, 1UL);
	EXPECT_EQ(pvec.pages[14]->index, 29UL);
	EXPECT_EQ(index, 30UL);
	EXPECT_EQ(folio_ref_count(page_folio(pvec.pages[0])), 2);
	pagevec_release(&pvec);
	EXPECT_EQ(pagevec_count(&pvec), 0U);

	ASSERT_EQ(pagevec_lookup_range_tag(&pvec, mapping, &index, 35, PAGECACHE_MARK_WRITEBACK), 3U);
	EXPECT_EQ(pvec.pages[2]->index, 35UL);
	EXPECT_EQ(index, 36UL);
	pagevec_release(&pvec);
	EXPECT_EQ(pagevec_lookup_range_tag(&pvec, mapping, &index, 35, PAGECACHE_MARK_WRITEBACK), 0U);
}

// An evicted inode's pages leave the cache (and their references go) rather
// than only the count being cleared.
TEST_F(Readahead, FinalTruncationRemovesEveryFolio)
{
	struct folio *held = cache(5);
	folio_get(held);
	cache(0);
	cache(100);
	truncate_inode_pages_final(mapping);
	// The reference the LRU add batch held goes with its drain.
	lru_add_drain();
	EXPECT_EQ(mapping->nrpages, 0UL);
	EXPECT_TRUE(mapping_empty(mapping));
	EXPECT_EQ(held->mapping, nullptr);
	EXPECT_EQ(folio_ref_count(held), 1);
	folio_put(held);
}

TEST_F(Readahead, ReadStopsAtTheEndOfFile)
{
	inode->i_size = 3 * PAGE_SIZE + 100;
	unsigned char buf[10];
	const loff_t pos = inode->i_size - 3;
	EXPECT_EQ(read_at(pos, sizeof(buf), buf), 3);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(buf[i], pattern(pos + i));
	EXPECT_EQ(read_at(inode->i_size, sizeof(buf), buf), 0);
	EXPECT_EQ(read_at(inode->i_size + 5000, sizeof(buf), buf), 0);
}

TEST_F(Readahead, ReadAcrossPagesMatchesTheFile)
{
	std::vector<unsigned char> buf(3 * PAGE_SIZE);
	EXPECT_EQ(read_at(1000, buf.size(), buf.data()), (ssize_t)buf.size());
	for (size_t i = 0; i < buf.size(); i++)
		ASSERT_EQ(buf[i], pattern(1000 + (loff_t)i)) << i;
	EXPECT_EQ(ra->prev_pos, 1000 + (loff_t)buf.size());
}

TEST_F(Readahead, FailingFolioAfterGoodOnesReturnsTheGoodBytesFirst)
{
	set_size(8);
	failing_index = 2;
	std::vector<unsigned char> buf(4 * PAGE_SIZE);
	EXPECT_EQ(read_at(0, buf.size(), buf.data()), (ssize_t)(2 * PAGE_SIZE));
	// Read again twice, each failure quartering the window.
	EXPECT_EQ(ra->ra_pages, 32U / 4 / 4);
	EXPECT_EQ(read_at(2 * PAGE_SIZE, PAGE_SIZE, buf.data()), -EIO);
	EXPECT_EQ(ra->ra_pages, 0U);
}

TEST_F(Readahead, RequestFlagsTable)
{
	unsigned char buf[16];
	struct folio *locked = nullptr;

	const struct {
		const char *name;
		int setup; // 0 nothing cached, 1 not uptodate, 2 locked, 3 uptodate
		int flags;
		unsigned int ra_pages;
		ssize_t want;
		unsigned long pages_after;
	} cases[] = {
		{ "no I/O, nothing cached", 0, KI_NO_IO, 32, -EAGAIN, 0 },
		{ "no block, still missing after readahead", 0, KI_NO_BLOCK, 0, -EAGAIN, 0 },
		{ "wait queue, still missing after readahead", 0, KI_WAIT_QUEUE, 0, -EAGAIN, 0 },
		{ "no block, readahead brings it", 0, KI_NO_BLOCK, 32, 16, 4 },
		{ "no I/O, not uptodate", 1, KI_NO_IO, 32, -EAGAIN, 1 },
		{ "no block, not uptodate", 1, KI_NO_BLOCK, 32, -EAGAIN, 1 },
		{ "no block, locked", 2, KI_NO_BLOCK, 32, -EAGAIN, 1 },
		{ "no I/O, uptodate", 3, KI_NO_IO, 32, 16, 1 },
		{ "plain, not uptodate", 1, 0, 32, 16, 1 },
	};
	for (auto &c : cases) {
		TearDown();
		SetUp();
		ra->ra_pages = c.ra_pages;
		if (c.setup) {
			struct folio *f = page_folio(alloc_pages(GFP_KERNEL, 0));
			ASSERT_EQ(filemap_add_folio(mapping, f, 0, GFP_KERNEL), 0);
			if (c.setup == 3)
				record_read_folio(nullptr, f);
			else if (c.setup == 1)
				folio_unlock(f);
			else
				locked = f;
			folio_put(f);
		}
		EXPECT_EQ(read_at(0, sizeof(buf), buf, c.flags), c.want) << c.name;
		EXPECT_EQ(mapping->nrpages, c.pages_after) << c.name;
		if (locked) {
			folio_unlock(locked);
			locked = nullptr;
		}
	}
}

TEST_F(Readahead, AccessedOnlyOnEnteringAFolio)
{
	unsigned char buf[100];
	ASSERT_EQ(read_at(0, sizeof(buf), buf), 100);
	struct folio *f0 = filemap_get_folio(mapping, 0);
	struct folio *f1 = filemap_get_folio(mapping, 1);
	EXPECT_TRUE(folio_test_referenced(f0));
	folio_clear_referenced(f0);
	// Continuing in the same folio.
	ASSERT_EQ(read_at(100, sizeof(buf), buf), 100);
	EXPECT_FALSE(folio_test_referenced(f0));
	EXPECT_FALSE(folio_test_referenced(f1));
	ASSERT_EQ(read_at(PAGE_SIZE, sizeof(buf), buf), 100);
	EXPECT_TRUE(folio_test_referenced(f1));
	folio_put(f0);
	folio_put(f1);
}

TEST_F(Readahead, ReadCachePageInsertsAndReads)
{
	struct page *page = read_cache_page(mapping, 7, nullptr, nullptr);
	ASSERT_FALSE(IS_ERR(page));
	struct folio *folio = page_folio(page);
	EXPECT_TRUE(folio_test_uptodate(folio));
	EXPECT_FALSE(folio_test_locked(folio));
	EXPECT_EQ(folio->index, 7UL);
	EXPECT_EQ(static_cast<unsigned char *>(lowmem_page_address(page))[5], pattern(7 * PAGE_SIZE + 5));
	// Cached now: the same page, no second read.
	submissions.clear();
	EXPECT_EQ(read_cache_page(mapping, 7, nullptr, nullptr), page);
	EXPECT_TRUE(submissions.empty());
	put_page(page);
	put_page(page);

	failing_index = 9;
	EXPECT_EQ(PTR_ERR(read_cache_page(mapping, 9, nullptr, nullptr)), -EIO);
}

} // namespace

namespace {

// Faults on a mapping of the whole file, as the generic fault code calls
// the file's fault handler.
struct FaultReadahead : Readahead {
	struct vm_area_struct vma = {};

	void SetUp() override
	{
		Readahead::SetUp();
		set_size(100);
		vma.vm_file = &file;
		vma.vm_flags = VM_READ;
	}
	vm_fault_t fault(unsigned long pgoff, unsigned int flags = 0)
	{
		struct vm_fault vmf = {};
		vmf.vma = &vma;
		vmf.pgoff = pgoff;
		vmf.gfp_mask = GFP_KERNEL;
		vmf.flags = flags;
		vm_fault_t ret = filemap_fault(&vmf);
		if (ret & VM_FAULT_LOCKED) {
			struct folio *f = page_folio(vmf.page);
			EXPECT_EQ(f->index, pgoff);
			EXPECT_TRUE(folio_test_uptodate(f));
			folio_unlock(f);
			folio_put(f);
		}
		return ret;
	}
};

TEST_F(FaultReadahead, MissReadsAroundAndHitsContinueAtTheMarker)
{
	// Half the window before the fault, a quarter of it read ahead.
	EXPECT_EQ(fault(20), VM_FAULT_MAJOR | VM_FAULT_LOCKED);
	EXPECT_EQ(ra->start, 4UL);
	EXPECT_EQ(ra->size, 32U);
	EXPECT_EQ(ra->async_size, 8U);
	EXPECT_EQ(ra->mmap_miss, 1U);
	EXPECT_TRUE(cached(4) && cached(35));
	EXPECT_FALSE(cached(3) || cached(36));
	EXPECT_EQ(marker(), 28UL);

	// A hit pays back a miss; the marker's hit reads the next window.
	EXPECT_EQ(fault(21), VM_FAULT_LOCKED);
	EXPECT_EQ(ra->mmap_miss, 0U);
	EXPECT_EQ(fault(28), VM_FAULT_LOCKED);
	EXPECT_TRUE(cached(36));
	EXPECT_EQ(ra->mmap_miss, 0U);

	// Beyond the end of file.
	EXPECT_EQ(fault(100), VM_FAULT_SIGBUS);
}

TEST_F(FaultReadahead, ReadAroundPolicyTable)
{
	const struct {
		const char *what;
		unsigned long vm_flags;
		unsigned int ra_pages, miss_before, miss_after;
		unsigned long first, last;
	} cases[] = {
		{ "near the start the window starts at 0", VM_READ, 32, 0, 1, 0, 31 },
		{ "random hint: only the page", VM_READ | VM_RANDREAD, 32, 0, 0, 10, 10 },
		{ "no readahead: only the page", VM_READ, 0, 0, 0, 10, 10 },
		{ "many misses: no read-around", VM_READ, 32, 100, 101, 10, 10 },
		{ "the miss count stops at 1000", VM_READ, 32, 1000, 1000, 10, 10 },
		{ "sequential hint: the whole window forward", VM_READ | VM_SEQREAD, 32, 0, 0, 10, 41 },
	};
	for (auto &c : cases) {
		TearDown();
		SetUp();
		vma.vm_flags = c.vm_flags;
		ra->ra_pages = c.ra_pages;
		ra->mmap_miss = c.miss_before;
		EXPECT_EQ(fault(10), VM_FAULT_MAJOR | VM_FAULT_LOCKED) << c.what;
		EXPECT_EQ(ra->mmap_miss, c.miss_after) << c.what;
		EXPECT_TRUE(cached(c.first) && cached(c.last)) << c.what;
		EXPECT_FALSE(c.first && cached(c.first - 1)) << c.what;
		EXPECT_FALSE(cached(c.last + 1)) << c.what;
	}
}

} // namespace
