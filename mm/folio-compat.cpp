/*
 * Page-based entry points for callers that still hold a page: each finds
 * the page's folio and calls the folio operation.
 *
 * TODO: isolate_lru_page and putback_lru_page come with reclaim's folio
 * isolation.
 */
#include <telvo/pagemap.h>
#include <telvo/writeback.h>
#include <telvo/swap.h>
#include <telvo/mm.h>

extern "C" {

struct address_space *page_mapping(struct page *page) { return folio_mapping(page_folio(page)); }

void end_page_writeback(struct page *page) { folio_end_writeback(page_folio(page)); }

bool page_mapped(struct page *page) { return folio_mapped(page_folio(page)); }

void lru_cache_add(struct page *page) { folio_add_lru(page_folio(page)); }

void lru_cache_add_inactive_or_unevictable(struct page *page, struct vm_area_struct *vma)
{
	folio_add_lru_vma(page_folio(page), vma);
}

int add_to_page_cache_lru(struct page *page, struct address_space *mapping, unsigned long index, gfp_t gfp)
{
	return filemap_add_folio(mapping, page_folio(page), index, gfp);
}

void delete_from_page_cache(struct page *page) { filemap_remove_folio(page_folio(page)); }

int try_to_release_page(struct page *page, gfp_t gfp) { return filemap_release_folio(page_folio(page), gfp); }

struct page *pagecache_get_page(struct address_space *mapping, unsigned long index, int fgp_flags, gfp_t gfp)
{
	void *entry = __filemap_get_folio(mapping, index, fgp_flags, gfp);
	if (!entry || xa_is_value(entry))
		return (struct page *)entry;
	struct folio *folio = (struct folio *)entry;
	if (fgp_flags & FGP_FIRST_PAGE)
		return &folio->page;
	return folio_page(folio, index & (folio_nr_pages(folio) - 1));
}

struct page *grab_cache_page_write_begin(struct address_space *mapping, unsigned long index)
{
	static_assert((FGP_LOCKED | FGP_FOR_WRITE | FGP_CREATE | FGP_WAIT_STABLE) == 0x20e);
	return pagecache_get_page(mapping, index, FGP_LOCKED | FGP_FOR_WRITE | FGP_CREATE | FGP_WAIT_STABLE,
				  mapping_gfp_mask(mapping));
}

} // extern "C"
