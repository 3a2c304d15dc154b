// The write side of the page cache: dirty and writeback accounting,
// truncation and invalidation, writeback errors and the buffered write loop.
#include "filemap_fixture.h"
#include "uaccess_host.h"
#include <string>
#include <telvo/writeback.h>
#include <telvo/backing-dev.h>
#include <telvo/vmstat.h>
#include <telvo/uio.h>
#include <telvo/highmem.h>
#include <telvo/fadvise.h>

namespace {

struct Counters {
	long file_dirty, writeback, dirtied, written, pending;
	s64 reclaimable, wb_dirtied, wb_writeback, wb_written;
};

Counters snap(struct bdi_writeback *wb)
{
	(void)refresh_cpu_vm_stats();
	return {(long)global_node_page_state(NR_FILE_DIRTY),
		(long)global_node_page_state(NR_WRITEBACK),
		(long)global_node_page_state(NR_DIRTIED),
		(long)global_node_page_state(NR_WRITTEN),
		(long)global_zone_page_state(NR_ZONE_WRITE_PENDING),
		percpu_counter_sum(&wb->stat[WB_RECLAIMABLE]),
		percpu_counter_sum(&wb->stat[WB_DIRTIED]),
		percpu_counter_sum(&wb->stat[WB_WRITEBACK]),
		percpu_counter_sum(&wb->stat[WB_WRITTEN])};
}

void fill(struct folio *f, int c)
{
	void *p = kmap_local_page(&f->page);
	memset(p, c, PAGE_SIZE);
	kunmap_local(p);
}

// Bytes [from, to) of the folio all equal c.
bool all(struct folio *f, size_t from, size_t to, int c)
{
	auto *p = static_cast<unsigned char *>(kmap_local_page(&f->page));
	bool ok = true;
	for (size_t k = from; k < to; k++)
		ok = ok && p[k] == (unsigned char)c;
	kunmap_local(p);
	return ok;
}

int launder_calls;
int launder(struct folio *folio)
{
	launder_calls++;
	folio_clear_dirty(folio);
	return 0;
}

const struct address_space_operations plain_aops = {.dirty_folio = filemap_dirty_folio};
const struct address_space_operations launder_aops = {.dirty_folio = filemap_dirty_folio, .launder_folio = launder};

struct WriteSide : Filemap {
	struct backing_dev_info *bdi = nullptr;

	void SetUp() override { mapping->a_ops = &plain_aops; }
	// A device that accounts dirty pages and writeback.
	struct bdi_writeback *with_device()
	{
		bdi = bdi_alloc(0);
		fm.sb->s_bdi = bdi;
		return &bdi->wb;
	}
	void TearDown() override
	{
		Filemap::TearDown();
		if (bdi) {
			fm.sb->s_bdi = nullptr;
			bdi_put(bdi);
		}
	}
};

TEST_F(WriteSide, DirtyWriteAndCompleteLeaveOnlyTheDirtiedAndWrittenCounts)
{
	struct bdi_writeback *wb = with_device();
	struct folio *f = add(8, 2);
	Counters c0 = snap(wb);

	EXPECT_TRUE(folio_mark_dirty(f));
	EXPECT_FALSE(folio_mark_dirty(f));
	EXPECT_TRUE(xa_get_mark(&mapping->i_pages, 8, PAGECACHE_MARK_DIRTY));
	EXPECT_TRUE(fm.inode->i_state & I_DIRTY_PAGES);
	Counters c1 = snap(wb);
	EXPECT_EQ(c1.file_dirty - c0.file_dirty, 4);
	EXPECT_EQ(c1.pending - c0.pending, 4);
	EXPECT_EQ(c1.reclaimable - c0.reclaimable, 4);
	EXPECT_EQ(c1.wb_dirtied - c0.wb_dirtied, 4);

	folio_lock(f);
	EXPECT_TRUE(folio_clear_dirty_for_io(f));
	// The mark stays until writeback starts.
	EXPECT_TRUE(xa_get_mark(&mapping->i_pages, 8, PAGECACHE_MARK_DIRTY));
	EXPECT_FALSE(__folio_start_writeback(f, false));
	folio_unlock(f);
	EXPECT_FALSE(xa_get_mark(&mapping->i_pages, 8, PAGECACHE_MARK_DIRTY));
	EXPECT_TRUE(xa_get_mark(&mapping->i_pages, 8, PAGECACHE_MARK_WRITEBACK));
	EXPECT_EQ(atomic_read(&wb->writeback_inodes), 1);
	Counters c2 = snap(wb);
	EXPECT_EQ(c2.writeback - c0.writeback, 4);
	EXPECT_EQ(c2.wb_writeback - c0.wb_writeback, 4);
	EXPECT_EQ(c2.file_dirty, c0.file_dirty);

	folio_end_writeback(f);
	EXPECT_FALSE(folio_test_writeback(f));
	EXPECT_FALSE(xa_marked(&mapping->i_pages, PAGECACHE_MARK_WRITEBACK));
	EXPECT_EQ(atomic_read(&wb->writeback_inodes), 0);
	Counters c3 = snap(wb);
	EXPECT_EQ(c3.file_dirty, c0.file_dirty);
	EXPECT_EQ(c3.writeback, c0.writeback);
	EXPECT_EQ(c3.pending, c0.pending);
	EXPECT_EQ(c3.reclaimable, c0.reclaimable);
	EXPECT_EQ(c3.wb_writeback, c0.wb_writeback);
	EXPECT_EQ(c3.dirtied - c0.dirtied, 4);
	EXPECT_EQ(c3.written - c0.written, 4);
	EXPECT_EQ(c3.wb_written - c0.wb_written, 4);
}

TEST_F(WriteSide, RedirtyDoesNotCountTheDataTwice)
{
	struct bdi_writeback *wb = with_device();
	struct folio *f = add(0);
	Counters c0 = snap(wb);
	struct writeback_control wbc = {};

	folio_mark_dirty(f);
	folio_lock(f);
	ASSERT_TRUE(folio_clear_dirty_for_io(f));
	EXPECT_TRUE(folio_redirty_for_writepage(&wbc, f));
	folio_unlock(f);
	EXPECT_EQ(wbc.pages_skipped, 1);
	Counters c1 = snap(wb);
	EXPECT_EQ(c1.dirtied - c0.dirtied, 1);
	EXPECT_EQ(c1.wb_dirtied - c0.wb_dirtied, 1);
	EXPECT_EQ(c1.file_dirty - c0.file_dirty, 1);
	// Cancelling gives the dirty page back.
	__folio_cancel_dirty(f);
	EXPECT_EQ(snap(wb).file_dirty, c0.file_dirty);
}

TEST_F(WriteSide, WithoutAccountingOrMappingOnlyTheFlagChanges)
{
	// A device without writeback: the mark is set but no counter moves.
	struct bdi_writeback *wb = with_device();
	bdi->capabilities = 0;
	struct folio *f = add(3);
	Counters c0 = snap(wb);
	EXPECT_TRUE(folio_mark_dirty(f));
	EXPECT_TRUE(xa_get_mark(&mapping->i_pages, 3, PAGECACHE_MARK_DIRTY));
	Counters c1 = snap(wb);
	EXPECT_EQ(c1.file_dirty, c0.file_dirty);
	EXPECT_EQ(c1.dirtied, c0.dirtied);
	EXPECT_EQ(c1.reclaimable, c0.reclaimable);
	folio_lock(f);
	EXPECT_TRUE(folio_clear_dirty_for_io(f));
	folio_unlock(f);

	// A folio truncated meanwhile gets the flag but no mark.
	bdi->capabilities = BDI_CAP_WRITEBACK | BDI_CAP_WRITEBACK_ACCT;
	struct folio *g = make();
	EXPECT_TRUE(filemap_dirty_folio(mapping, g));
	EXPECT_TRUE(folio_test_dirty(g));
	EXPECT_FALSE(xa_get_mark(&mapping->i_pages, 0, PAGECACHE_MARK_DIRTY));
	EXPECT_EQ(snap(wb).file_dirty, c0.file_dirty);
	folio_clear_dirty(g);
}

struct TruncCase {
	const char *name;
	loff_t lstart, lend;
	// Per page 0..2: kept, and the zeroed byte range [z0, z1) of it.
	bool kept[3];
	size_t z0[3], z1[3];
};

TEST_F(WriteSide, TruncationZeroesEdgesAndRemovesWholePages)
{
	const TruncCase cases[] = {
		{"shrink 10000 to 5000", 5000, -1, {true, true, false}, {0, 904, 0}, {0, 4096, 0}},
		{"page-aligned 8192", 8192, -1, {true, true, false}, {0, 0, 0}, {0, 0, 0}},
		{"hole [100, 200]", 100, 200, {true, true, true}, {100, 0, 0}, {201, 0, 0}},
		{"hole over page 1", 4000, 8191, {true, false, true}, {4000, 0, 0}, {4096, 0, 0}},
	};
	for (const TruncCase &c : cases) {
		SCOPED_TRACE(c.name);
		struct folio *f[3];
		for (int p = 0; p < 3; p++) {
			f[p] = add(p);
			fill(f[p], 0xAA);
		}
		truncate_inode_pages_range(mapping, c.lstart, c.lend);
		for (int p = 0; p < 3; p++) {
			EXPECT_EQ(f[p]->mapping == mapping, c.kept[p]) << "page " << p;
			if (!c.kept[p])
				continue;
			EXPECT_TRUE(all(f[p], 0, c.z0[p], 0xAA)) << "page " << p;
			EXPECT_TRUE(all(f[p], c.z0[p], c.z1[p], 0)) << "page " << p;
			EXPECT_TRUE(all(f[p], c.z1[p] ? c.z1[p] : PAGE_SIZE, PAGE_SIZE, 0xAA)) << "page " << p;
		}
		truncate_inode_pages(mapping, 0);
		EXPECT_TRUE(mapping_empty(mapping));
	}
}

TEST_F(WriteSide, TruncationRemovesShadowsAndCancelsDirtyState)
{
	struct bdi_writeback *wb = with_device();
	Counters c0 = snap(wb);
	remove(add(3), xa_mk_value(7));
	remove(add(4), xa_mk_value(8));
	struct folio *d = add(9);
	folio_mark_dirty(d);
	truncate_inode_pages(mapping, 0);
	EXPECT_TRUE(mapping_empty(mapping));
	EXPECT_EQ(mapping->nrpages, 0UL);
	EXPECT_FALSE(folio_test_dirty(d));
	EXPECT_EQ(snap(wb).file_dirty, c0.file_dirty);
}

TEST_F(WriteSide, LightInvalidationLeavesDirtyAndMappedPages)
{
	// Only the cache holds the clean page (the gatherer adds its own).
	add(0);
	folio_put(owned.back());
	owned.pop_back();
	struct folio *dirty = add(1);
	struct folio *mapped = add(2);
	folio_mark_dirty(dirty);
	atomic_set(&mapped->_mapcount, 0);
	folio_ref_add(mapped, 1);
	remove(add(5), xa_mk_value(1));

	unsigned long busy = 0;
	// The dropped clean page plus the value entry met.
	EXPECT_EQ(invalidate_mapping_pagevec(mapping, 0, 10, &busy), 2UL);
	EXPECT_EQ(busy, 2UL);
	EXPECT_EQ(entry_at(0), nullptr);
	EXPECT_EQ(dirty->mapping, mapping);
	EXPECT_EQ(mapped->mapping, mapping);
	EXPECT_EQ(entry_at(5), nullptr);

	atomic_set(&mapped->_mapcount, -1);
	folio_put(mapped);
	folio_clear_dirty(dirty);
}

TEST_F(WriteSide, ForcedInvalidationOfADirtyPageNeedsLaundering)
{
	struct folio *dirty = add(1);
	folio_mark_dirty(dirty);
	EXPECT_EQ(invalidate_inode_pages2(mapping), -EBUSY);
	EXPECT_EQ(dirty->mapping, mapping);

	mapping->a_ops = &launder_aops;
	launder_calls = 0;
	EXPECT_EQ(invalidate_inode_pages2(mapping), 0);
	EXPECT_EQ(launder_calls, 1);
	EXPECT_EQ(dirty->mapping, nullptr);
}

struct file *open_on(struct address_space *mapping)
{
	auto *file = static_cast<struct file *>(kzalloc(sizeof(struct file), GFP_KERNEL));
	file->f_mapping = mapping;
	file->f_inode = mapping->host;
	spin_lock_init(&file->f_lock);
	file->f_wb_err = errseq_sample(&mapping->wb_err);
	return file;
}

TEST_F(WriteSide, EachOpenerSeesEachErrorOnce)
{
	struct file *a = open_on(mapping), *b = open_on(mapping);
	mapping_set_error(mapping, -EIO);
	EXPECT_TRUE(test_bit(AS_EIO, &mapping->flags));
	EXPECT_EQ(file_check_and_advance_wb_err(a), -EIO);
	EXPECT_EQ(file_check_and_advance_wb_err(a), 0);
	EXPECT_FALSE(test_bit(AS_EIO, &mapping->flags));
	EXPECT_EQ(file_check_and_advance_wb_err(b), -EIO);
	EXPECT_EQ(file_check_and_advance_wb_err(b), 0);
	EXPECT_EQ(errseq_check(&fm.sb->s_wb_err, 0), -EIO);

	// Legacy bits: -EIO wins; keeping leaves both set.
	set_bit(AS_EIO, &mapping->flags);
	set_bit(AS_ENOSPC, &mapping->flags);
	EXPECT_EQ(filemap_check_and_keep_errors(mapping), -EIO);
	EXPECT_EQ(filemap_check_errors(mapping), -EIO);
	EXPECT_EQ(filemap_check_errors(mapping), 0);
	// No pages: write-and-wait only checks the legacy bits.
	set_bit(AS_ENOSPC, &mapping->flags);
	EXPECT_EQ(filemap_write_and_wait_range(mapping, 0, LLONG_MAX), -ENOSPC);
	kfree(a);
	kfree(b);
}

TEST_F(WriteSide, InvalidateLocksTwoInAddressOrderOnce)
{
	FakeMapping other;
	struct address_space *lo = mapping < other.mapping ? mapping : other.mapping;
	struct address_space *hi = lo == mapping ? other.mapping : mapping;
	init_rwsem(&lo->invalidate_lock);
	init_rwsem(&hi->invalidate_lock);
	filemap_invalidate_lock_two(hi, lo);
	EXPECT_FALSE(down_read_trylock(&lo->invalidate_lock));
	EXPECT_FALSE(down_read_trylock(&hi->invalidate_lock));
	filemap_invalidate_unlock_two(hi, lo);
	// Same mapping twice, and one missing: taken once.
	filemap_invalidate_lock_two(lo, lo);
	filemap_invalidate_unlock_two(lo, lo);
	filemap_invalidate_lock_two(nullptr, hi);
	filemap_invalidate_unlock_two(nullptr, hi);
	EXPECT_TRUE(down_write_trylock(&lo->invalidate_lock));
	EXPECT_TRUE(down_write_trylock(&hi->invalidate_lock));
	up_write(&lo->invalidate_lock);
	up_write(&hi->invalidate_lock);
}

// A filesystem that refuses short copies into pages that are not up to date.
struct WriteLog {
	std::vector<std::pair<unsigned, unsigned>> ends;
	bool refuse_short;
} wlog;

int test_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, struct page **pagep,
		     void **fsdata)
{
	struct page *page = grab_cache_page_write_begin(mapping, (unsigned long)(pos >> PAGE_SHIFT));
	if (!page)
		return -ENOMEM;
	*pagep = page;
	return 0;
}

int test_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		   struct page *page, void *fsdata)
{
	struct folio *folio = page_folio(page);
	wlog.ends.push_back({len, copied});
	if (copied < len && wlog.refuse_short && !folio_test_uptodate(folio))
		copied = 0;
	else if (copied == PAGE_SIZE)
		folio_set_uptodate(folio);
	if (copied) {
		folio_mark_dirty(folio);
		if (pos + copied > mapping->host->i_size)
			mapping->host->i_size = pos + copied;
	}
	folio_unlock(folio);
	folio_put(folio);
	return (int)copied;
}

const struct address_space_operations write_aops = {
	.dirty_folio = filemap_dirty_folio, .write_begin = test_write_begin, .write_end = test_write_end};

TEST_F(WriteSide, BufferedWriteStopsAtTheFaultAndRetriesRefusedShortCopies)
{
	struct Case {
		bool refuse_short;
		size_t fault_at;
		ssize_t want;
		std::vector<std::pair<unsigned, unsigned>> ends;
	} cases[] = {
		{false, 4096 + 100, 4196, {{4096, 4096}, {4096, 100}}},
		{true, 4096 + 100, 4196, {{4096, 4096}, {4096, 100}, {100, 100}}},
		{false, 0, -EFAULT, {}},
	};
	mapping->a_ops = &write_aops;
	std::vector<unsigned char> src(3 * 4096, 0x5A);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.fault_at);
		wlog = {{}, c.refuse_short};
		struct file *file = open_on(mapping);
		struct kiocb kiocb;
		init_sync_kiocb(&kiocb, file);
		struct iovec iov = {src.data(), src.size()};
		struct iov_iter it;
		iov_iter_init(&it, WRITE, &iov, 1, src.size());
		host_user_fault_at(src.data() + c.fault_at);
		ssize_t n = generic_perform_write(&kiocb, &it);
		host_user_reset();
		EXPECT_EQ(n, c.want);
		EXPECT_EQ(wlog.ends, c.ends);
		if (n > 0) {
			// The iterator consumed exactly what was written.
			EXPECT_EQ(iov_iter_count(&it), src.size() - (size_t)n);
			EXPECT_EQ(fm.inode->i_size, n);
		}
		truncate_inode_pages(mapping, 0);
		fm.inode->i_size = 0;
		kfree(file);
	}
}

TEST_F(WriteSide, PageWrappersFindThePageOfTheFolio)
{
	struct folio *f = add(8, 3);
	struct page *p = pagecache_get_page(mapping, 11, 0, 0);
	EXPECT_EQ(p, folio_page(f, 3));
	folio_put(f);
	p = pagecache_get_page(mapping, 11, FGP_FIRST_PAGE, 0);
	EXPECT_EQ(p, &f->page);
	folio_put(f);

	// Created, locked and in the cache.
	struct page *n = grab_cache_page_write_begin(mapping, 40);
	ASSERT_NE(n, nullptr);
	struct folio *nf = page_folio(n);
	EXPECT_TRUE(folio_test_locked(nf));
	EXPECT_EQ(nf->mapping, mapping);
	EXPECT_EQ(nf->index, 40UL);
	owned.push_back(nf);
}

} // namespace

namespace {

TEST_F(WriteSide, DontNeedDropsOnlyWholePagesOfTheRange)
{
	struct Case {
		const char *name;
		loff_t offset, len, size;
		bool dropped[3];
	} cases[] = {
		{"one whole page", 0, 4096, 3 * 4096, {true, false, false}},
		{"part of page 0", 0, 100, 3 * 4096, {false, false, false}},
		{"part, but the file's last byte", 0, 100, 100, {true, false, false}},
		{"page 0 partly outside", 1, 8191, 3 * 4096, {false, true, false}},
		{"len 0 is to the end", 4096, 0, 3 * 4096, {false, true, true}},
	};
	with_device();
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		for (unsigned long p = 0; p < 3; p++) {
			add(p);
			// Only the cache holds them, so a drop is possible.
			folio_put(owned.back());
			owned.pop_back();
		}
		fm.inode->i_size = c.size;
		struct file file = {};
		file.f_mapping = mapping;
		file.f_inode = fm.inode;
		EXPECT_EQ(vfs_fadvise(&file, c.offset, c.len, POSIX_FADV_DONTNEED), 0);
		for (unsigned long p = 0; p < 3; p++)
			EXPECT_EQ(entry_at(p) == nullptr, c.dropped[p]) << "page " << p;
		truncate_inode_pages(mapping, 0);
	}
}

} // namespace
