/* Writeback requests and the dirty state of page-cache folios. */
#pragma once
#include <telvo/types.h>

struct folio;
struct page;
struct address_space;
struct bdi_writeback;

enum writeback_sync_modes {
	WB_SYNC_NONE = 0, // best effort
	WB_SYNC_ALL = 1,  // data integrity: wait and write everything dirty
};

// One request to write back pages of a mapping.
// TODO: the gathering fields of do_writepages come with writeback gathering.
struct writeback_control {
	long nr_to_write;
	long pages_skipped;
	loff_t range_start;
	loff_t range_end; // inclusive
	enum writeback_sync_modes sync_mode;
};

extern "C" {
bool folio_mark_dirty(struct folio *folio);
int set_page_dirty_lock(struct page *page);
bool noop_dirty_folio(struct address_space *mapping, struct folio *folio);
bool filemap_dirty_folio(struct address_space *mapping, struct folio *folio);
void __folio_mark_dirty(struct folio *folio, struct address_space *mapping, int warn);
void __folio_cancel_dirty(struct folio *folio);
void folio_account_redirty(struct folio *folio);
bool folio_redirty_for_writepage(struct writeback_control *wbc, struct folio *folio);
bool folio_clear_dirty_for_io(struct folio *folio);
bool __folio_start_writeback(struct folio *folio, bool keep_write);
int folio_wait_writeback_killable(struct folio *folio);
void tag_pages_for_writeback(struct address_space *mapping, unsigned long start, unsigned long end);
void wb_writeout_inc(struct bdi_writeback *wb);
bool redirty_page_for_writepage(struct writeback_control *wbc, struct page *page);
int filemap_fdatawrite_wbc(struct address_space *mapping, struct writeback_control *wbc);
int do_writepages(struct address_space *mapping, struct writeback_control *wbc);
void balance_dirty_pages_ratelimited(struct address_space *mapping);
}

