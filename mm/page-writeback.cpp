/*
 * Dirty and writeback state of page-cache folios and the counters that
 * follow it: folio flags, index marks, node and zone statistics, the
 * per-wb statistics and the writing task's I/O bytes.
 *
 * TODO: the dirty limits and throttling (balance_dirty_pages_ratelimited
 * returns at once), writeback gathering (do_writepages writes nothing),
 * the per-task dirtied count and per-CPU ratelimit, the memory-cgroup
 * folio locks and foreign-dirty records, and the completion domains.
 */
#include <telvo/writeback.h>
#include <telvo/pagemap.h>
#include <telvo/backing-dev.h>
#include <telvo/fs.h>
#include <telvo/mm.h>
#include <telvo/rmap.h>
#include <telvo/vmstat.h>
#include <telvo/sched.h>
#include <telvo/signal.h>
#include <telvo/workqueue.h>
#include <telvo/xarray.h>
#include <telvo/bug.h>

namespace {

// The inode's writeback context; cgroup contexts do not exist yet.
struct bdi_writeback *inode_wb(struct inode *inode) { return &inode_to_bdi(inode)->wb; }

bool mapping_accounts_dirty(struct address_space *mapping)
{
	return mapping && mapping->host && mapping_can_writeback(mapping);
}

bool wb_accounts_writeback(struct backing_dev_info *bdi) { return bdi->capabilities & BDI_CAP_WRITEBACK_ACCT; }

bool mapping_use_writeback_tags(struct address_space *mapping)
{
	return !test_bit(AS_NO_WRITEBACK_TAGS, &mapping->flags);
}

void node_stat(struct folio *folio, enum node_stat_item item, long nr)
{
	__mod_node_page_state(page_pgdat(&folio->page), item, nr);
}

void zone_stat(struct folio *folio, long nr)
{
	__mod_zone_page_state(folio_zone(folio), NR_ZONE_WRITE_PENDING, nr);
}

void wb_stat_mod(struct bdi_writeback *wb, enum wb_stat_item item, long nr)
{
	percpu_counter_add(&wb->stat[item], nr);
}

} // namespace

extern "C" {

// TODO: the writeback sysctls set this; 5 s until then.
unsigned int dirty_writeback_interval = 5 * 100;

void page_writeback_init(void) {}

// TODO: the bandwidth estimate of dirty throttling; the initial one stays.
void wb_update_bandwidth(struct bdi_writeback *wb) {}

// TODO: laptop mode; the timer is never armed until then.
void laptop_mode_timer_fn(struct timer_list *t) {}

// TODO: dirty throttling; nothing is limited yet.
void balance_dirty_pages_ratelimited(struct address_space *mapping) {}

// TODO: writeback gathering; no filesystem on this path writes back yet.
int do_writepages(struct address_space *mapping, struct writeback_control *wbc) { return 0; }

bool noop_dirty_folio(struct address_space *mapping, struct folio *folio)
{
	return !__page_flag_test_and_set(&folio->flags, PG_dirty);
}

void __folio_mark_dirty(struct folio *folio, struct address_space *mapping, int warn)
{
	Guard<spinlock_t> guard(&mapping->i_pages.xa_lock);
	// Truncated meanwhile: it no longer belongs to the index.
	if (!folio->mapping)
		return;
	WARN_ON_ONCE(warn && !folio_test_uptodate(folio));
	if (mapping_accounts_dirty(mapping)) {
		long nr = (long)folio_nr_pages(folio);
		struct bdi_writeback *wb = inode_wb(mapping->host);

		node_stat(folio, NR_FILE_DIRTY, nr);
		zone_stat(folio, nr);
		node_stat(folio, NR_DIRTIED, nr);
		wb_stat_mod(wb, WB_RECLAIMABLE, nr);
		wb_stat_mod(wb, WB_DIRTIED, nr);
		current->ioac.write_bytes += (u64)nr * PAGE_SIZE;
	}
	__xa_set_mark(&mapping->i_pages, folio->index, PAGECACHE_MARK_DIRTY);
}

bool filemap_dirty_folio(struct address_space *mapping, struct folio *folio)
{
	if (__page_flag_test_and_set(&folio->flags, PG_dirty))
		return false;
	__folio_mark_dirty(folio, mapping, !folio_test_private(folio));
	if (mapping->host)
		__mark_inode_dirty(mapping->host, I_DIRTY_PAGES);
	return true;
}

bool folio_mark_dirty(struct folio *folio)
{
	struct address_space *mapping = folio_mapping(folio);

	if (!mapping)
		return noop_dirty_folio(nullptr, folio);
	// A folio dirtied again must not be rotated as if its write had just ended.
	if (folio_test_reclaim(folio))
		folio_clear_reclaim(folio);
	return mapping->a_ops->dirty_folio(mapping, folio);
}

int set_page_dirty_lock(struct page *page)
{
	struct folio *folio = page_folio(page);

	folio_lock(folio);
	int ret = set_page_dirty(page);
	folio_unlock(folio);
	return ret;
}

void folio_account_cleaned(struct folio *folio, struct bdi_writeback *wb)
{
	long nr = (long)folio_nr_pages(folio);

	node_stat(folio, NR_FILE_DIRTY, -nr);
	zone_stat(folio, -nr);
	wb_stat_mod(wb, WB_RECLAIMABLE, -nr);
	current->ioac.cancelled_write_bytes += (u64)nr * PAGE_SIZE;
}

void __folio_cancel_dirty(struct folio *folio)
{
	struct address_space *mapping = folio_mapping(folio);

	if (mapping_accounts_dirty(mapping)) {
		if (__page_flag_test_and_clear(&folio->flags, PG_dirty))
			folio_account_cleaned(folio, inode_wb(mapping->host));
	} else {
		folio_clear_dirty(folio);
	}
}

void folio_account_redirty(struct folio *folio)
{
	struct address_space *mapping = folio->mapping;

	if (mapping_accounts_dirty(mapping)) {
		long nr = (long)folio_nr_pages(folio);

		node_stat(folio, NR_DIRTIED, -nr);
		wb_stat_mod(inode_wb(mapping->host), WB_DIRTIED, -nr);
	}
}

bool folio_redirty_for_writepage(struct writeback_control *wbc, struct folio *folio)
{
	wbc->pages_skipped += (long)folio_nr_pages(folio);
	bool ret = filemap_dirty_folio(folio_mapping(folio), folio);
	folio_account_redirty(folio);
	return ret;
}

bool folio_clear_dirty_for_io(struct folio *folio)
{
	struct address_space *mapping = folio_mapping(folio);

	BUG_ON(!folio_test_locked(folio));
	if (!mapping_accounts_dirty(mapping))
		return __page_flag_test_and_clear(&folio->flags, PG_dirty);

	// Dirtiness seen only in page tables moves into the flag before it is cleared.
	if (folio_mkclean(folio))
		folio_mark_dirty(folio);
	if (__page_flag_test_and_clear(&folio->flags, PG_dirty)) {
		long nr = (long)folio_nr_pages(folio);

		node_stat(folio, NR_FILE_DIRTY, -nr);
		zone_stat(folio, -nr);
		wb_stat_mod(inode_wb(mapping->host), WB_RECLAIMABLE, -nr);
		// The dirty mark stays until writeback starts.
		return true;
	}
	return false;
}

bool __folio_start_writeback(struct folio *folio, bool keep_write)
{
	struct address_space *mapping = folio_mapping(folio);
	bool ret;

	if (mapping && mapping_use_writeback_tags(mapping)) {
		struct inode *inode = mapping->host;
		struct backing_dev_info *bdi = inode_to_bdi(inode);
		Guard<spinlock_t> guard(&mapping->i_pages.xa_lock);

		ret = __page_flag_test_and_set(&folio->flags, PG_writeback);
		if (!ret) {
			bool on_wblist = xa_marked(&mapping->i_pages, PAGECACHE_MARK_WRITEBACK);

			__xa_set_mark(&mapping->i_pages, folio->index, PAGECACHE_MARK_WRITEBACK);
			if (wb_accounts_writeback(bdi)) {
				struct bdi_writeback *wb = inode_wb(inode);

				wb_stat_mod(wb, WB_WRITEBACK, (long)folio_nr_pages(folio));
				if (!on_wblist)
					atomic_inc(&wb->writeback_inodes);
			}
			// TODO: the superblock's list of inodes under writeback.
		}
		if (!folio_test_dirty(folio))
			__xa_clear_mark(&mapping->i_pages, folio->index, PAGECACHE_MARK_DIRTY);
		if (!keep_write)
			__xa_clear_mark(&mapping->i_pages, folio->index, PAGECACHE_MARK_TO_WRITE);
	} else {
		ret = __page_flag_test_and_set(&folio->flags, PG_writeback);
	}
	if (!ret) {
		long nr = (long)folio_nr_pages(folio);

		node_stat(folio, NR_WRITEBACK, nr);
		zone_stat(folio, nr);
	}
	return ret;
}

bool __folio_end_writeback(struct folio *folio)
{
	struct address_space *mapping = folio_mapping(folio);
	long nr = (long)folio_nr_pages(folio);
	bool ret;

	if (mapping && mapping_use_writeback_tags(mapping)) {
		struct inode *inode = mapping->host;
		struct backing_dev_info *bdi = inode_to_bdi(inode);
		Guard<spinlock_t> guard(&mapping->i_pages.xa_lock);

		ret = __page_flag_test_and_clear(&folio->flags, PG_writeback);
		if (ret) {
			__xa_clear_mark(&mapping->i_pages, folio->index, PAGECACHE_MARK_WRITEBACK);
			if (wb_accounts_writeback(bdi)) {
				struct bdi_writeback *wb = inode_wb(inode);

				wb_stat_mod(wb, WB_WRITEBACK, -nr);
				wb_stat_mod(wb, WB_WRITTEN, nr);
				if (!xa_marked(&mapping->i_pages, PAGECACHE_MARK_WRITEBACK)) {
					atomic_dec(&wb->writeback_inodes);
					// Inodes finishing together share one bandwidth update.
					Guard<spinlock_t> wguard(&wb->work_lock);
					if (test_bit(WB_registered, &wb->state))
						queue_delayed_work(bdi_wq, &wb->bw_dwork, 50);
				}
			}
		}
		// TODO: leave the superblock's list of inodes under writeback.
	} else {
		ret = __page_flag_test_and_clear(&folio->flags, PG_writeback);
	}
	if (ret) {
		node_stat(folio, NR_WRITEBACK, -nr);
		zone_stat(folio, -nr);
		node_stat(folio, NR_WRITTEN, nr);
	}
	return ret;
}

void wb_writeout_inc(struct bdi_writeback *wb)
{
	wb_stat_mod(wb, WB_WRITTEN, 1);
}

void folio_wait_writeback(struct folio *folio)
{
	// A new writeback may start while we sleep.
	while (folio_test_writeback(folio))
		folio_wait_bit(folio, PG_writeback);
}

int folio_wait_writeback_killable(struct folio *folio)
{
	while (folio_test_writeback(folio)) {
		if (folio_wait_bit_killable(folio, PG_writeback))
			return -EINTR;
	}
	return 0;
}

void folio_wait_stable(struct folio *folio)
{
	struct address_space *mapping = folio_mapping(folio);

	if (mapping && test_bit(AS_STABLE_WRITES, &mapping->flags))
		folio_wait_writeback(folio);
}

void tag_pages_for_writeback(struct address_space *mapping, unsigned long start, unsigned long end)
{
	XA_STATE(xas, &mapping->i_pages, start);
	unsigned int tagged = 0;
	void *page;

	xas_lock(&xas);
	xas_for_each_marked(&xas, page, end, PAGECACHE_MARK_DIRTY) {
		xas_set_mark(&xas, PAGECACHE_MARK_TO_WRITE);
		if (++tagged % 4096)
			continue;
		// Let others at the index between long runs.
		xas_pause(&xas);
		xas_unlock(&xas);
		xas_lock(&xas);
	}
	xas_unlock(&xas);
}

// Page-based wrappers over the folio operations.
bool set_page_dirty(struct page *page) { return folio_mark_dirty(page_folio(page)); }

bool clear_page_dirty_for_io(struct page *page) { return folio_clear_dirty_for_io(page_folio(page)); }

bool set_page_writeback(struct page *page) { return __folio_start_writeback(page_folio(page), false); }

int __set_page_dirty_nobuffers(struct page *page)
{
	struct folio *folio = page_folio(page);
	return filemap_dirty_folio(folio_mapping(folio), folio);
}

bool redirty_page_for_writepage(struct writeback_control *wbc, struct page *page)
{
	return folio_redirty_for_writepage(wbc, page_folio(page));
}

void wait_on_page_writeback(struct page *page) { folio_wait_writeback(page_folio(page)); }

void wait_for_stable_page(struct page *page) { folio_wait_stable(page_folio(page)); }

} // extern "C"
