/*
 * Dropping a mapping's pages when its inode goes away.
 *
 * TODO: truncation and hole punching of ranges with partial folios,
 * invalidation of clean pages and the shadow entries of evicted pages
 * (page-cache truncation); eviction needs only the whole-file form.
 */
#include <telvo/pagemap.h>
#include <telvo/fs.h>

extern "C" void truncate_inode_pages_final(struct address_space *mapping)
{
	// From here on removals keep no shadow entries and mapped folios are reported.
	mapping_set_exiting(mapping);
	if (mapping_empty(mapping))
		return;

	unsigned long index = 0;
	struct folio_batch fbatch;
	for (;;) {
		folio_batch_init(&fbatch);
		if (!filemap_get_folios(mapping, &index, (unsigned long)-1, &fbatch))
			break;
		for (unsigned int i = 0; i < folio_batch_count(&fbatch); i++) {
			struct folio *folio = fbatch.folios[i];

			folio_lock(folio);
			folio_wait_writeback(folio);
			// Someone else may have removed it while we waited.
			if (folio->mapping == mapping)
				filemap_remove_folio(folio);
			folio_unlock(folio);
			folio_put(folio);
		}
	}
}
