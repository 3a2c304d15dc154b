/*
 * Dirty and writeback state of page-cache folios.
 *
 * TODO: dirty accounting, writeback marks on the index, stable-page waits
 * and the dirty limits (subsystem 15 writeback); until then ending
 * writeback only clears the bit.
 */
#include <telvo/pagemap.h>
#include <telvo/backing-dev.h>

extern "C" {
void folio_account_cleaned(struct folio *folio, struct bdi_writeback *wb) {}

bool __folio_end_writeback(struct folio *folio)
{
	return __page_flag_test_and_clear(&folio->flags, PG_writeback);
}

void folio_wait_stable(struct folio *folio) {}

void page_writeback_init(void) {}

// TODO: the writeback sysctls set this; 5 s until then.
unsigned int dirty_writeback_interval = 5 * 100;

// TODO: the bandwidth estimate of dirty throttling; the initial one stays.
void wb_update_bandwidth(struct bdi_writeback *wb) {}

// TODO: laptop mode; the timer is never armed until then.
void laptop_mode_timer_fn(struct timer_list *t) {}
// TODO: the dirty accounting of folio_mark_dirty; until it exists the
// mapping's own hook decides, or the flag alone is set.
bool set_page_dirty(struct page *page)
{
	struct folio *folio = page_folio(page);
	struct address_space *mapping = folio_mapping(folio);

	if (mapping && mapping->a_ops && mapping->a_ops->dirty_folio)
		return mapping->a_ops->dirty_folio(mapping, folio);
	return !__page_flag_test_and_set(&folio->flags, PG_dirty);
}
}
