/*
 * Taking pages out of a mapping: truncation (everything in a range goes,
 * edge pages are zeroed) and invalidation (only what can go without loss).
 *
 * TODO: the working-set update hook on shadow removal and the tmpfs
 * exception (shared memory keeps swap entries in the index).
 */
#include <telvo/pagemap.h>
#include <telvo/pagevec.h>
#include <telvo/writeback.h>
#include <telvo/highmem.h>
#include <telvo/swap.h>
#include <telvo/mm.h>
#include <telvo/rmap.h>
#include <telvo/fs.h>
#include <telvo/stat.h>
#include <telvo/guard.h>
#include <telvo/bug.h>
#include <telvo/string.h>

namespace {

bool folio_needs_release(struct folio *folio)
{
	struct address_space *mapping = folio_mapping(folio);
	return folio_test_private(folio) || folio_test_private_2(folio) ||
	       (mapping && mapping_release_always(mapping));
}

void zero_folio_range(struct folio *folio, size_t offset, size_t length)
{
	// Single-page folios only in this configuration.
	char *addr = (char *)kmap_local_page(&folio->page);
	memset(addr + offset, 0, length);
	kunmap_local(addr);
	flush_dcache_page(&folio->page);
}

void clear_shadow_entry(struct address_space *mapping, unsigned long index, void *entry)
{
	XA_STATE(xas, &mapping->i_pages, index);

	Guard<spinlock_t> ilock(&mapping->host->i_lock);
	{
		Guard<spinlock_t> guard(&mapping->i_pages.xa_lock);
		if (xas_load(&xas) == entry)
			xas_store(&xas, nullptr);
	}
	inode_add_lru(mapping->host);
}

// Removes the value entries of a batch and keeps only its folios.
void truncate_folio_batch_exceptionals(struct address_space *mapping, struct folio_batch *fbatch,
				       unsigned long *indices)
{
	unsigned int j = 0;

	for (unsigned int i = 0; i < folio_batch_count(fbatch); i++) {
		struct folio *folio = fbatch->folios[i];

		if (!xa_is_value(folio)) {
			fbatch->folios[j++] = folio;
			continue;
		}
		clear_shadow_entry(mapping, indices[i], folio);
	}
	fbatch->nr = (unsigned char)j;
}

void truncate_cleanup_folio(struct folio *folio)
{
	if (folio_mapped(folio))
		unmap_mapping_folio(folio);
	if (folio_needs_release(folio))
		folio_invalidate(folio, 0, folio_size(folio));
	// After the invalidation: some filesystems dirty the folio during it.
	if (folio_test_dirty(folio))
		__folio_cancel_dirty(folio);
	folio_clear_mappedtodisk(folio);
}

bool invalidate_complete_folio2(struct address_space *mapping, struct folio *folio)
{
	if (folio->mapping != mapping)
		return false;
	if (folio_needs_release(folio) && !filemap_release_folio(folio, GFP_KERNEL))
		return false;
	{
		Guard<spinlock_t> ilock(&mapping->host->i_lock);
		{
			Guard<spinlock_t> guard(&mapping->i_pages.xa_lock);
			if (folio_test_dirty(folio))
				return false;
			BUG_ON(folio_test_private(folio));
			__filemap_remove_folio(folio, nullptr);
		}
		inode_add_lru(mapping->host);
	}
	filemap_free_folio(mapping, folio);
	return true;
}

} // namespace

extern "C" {

void folio_invalidate(struct folio *folio, size_t offset, size_t length)
{
	const struct address_space_operations *aops = folio->mapping->a_ops;

	if (aops->invalidate_folio)
		aops->invalidate_folio(folio, offset, length);
}

int truncate_inode_folio(struct address_space *mapping, struct folio *folio)
{
	if (folio->mapping != mapping)
		return -EIO;
	truncate_cleanup_folio(folio);
	filemap_remove_folio(folio);
	return 0;
}

bool truncate_inode_partial_folio(struct folio *folio, loff_t start, loff_t end)
{
	loff_t pos = folio_pos(folio);
	size_t size = folio_size(folio);
	size_t offset = pos < start ? (size_t)(start - pos) : 0;
	size_t length;

	if ((u64)pos + size <= (u64)end)
		length = size - offset;
	else
		length = (size_t)(end + 1 - pos) - offset;

	folio_wait_writeback(folio);
	if (length == size) {
		truncate_inode_folio(folio->mapping, folio);
		return true;
	}
	zero_folio_range(folio, offset, length);
	if (folio_needs_release(folio))
		folio_invalidate(folio, offset, length);
	return true;
}

void truncate_inode_pages_range(struct address_space *mapping, loff_t lstart, loff_t lend)
{
	unsigned long indices[PAGEVEC_SIZE];
	struct folio_batch fbatch;
	struct folio *folio;
	bool same;

	if (mapping_empty(mapping))
		return;

	// start: first page wholly inside; end: first page not wholly inside.
	unsigned long start = (unsigned long)((lstart + PAGE_SIZE - 1) >> PAGE_SHIFT);
	unsigned long end = lend == -1 ? (unsigned long)-1 : (unsigned long)((lend + 1) >> PAGE_SHIFT);

	// First pass: what can be locked at once.
	folio_batch_init(&fbatch);
	unsigned long index = start;
	while (index < end && find_lock_entries(mapping, index, end - 1, &fbatch, indices)) {
		index = indices[folio_batch_count(&fbatch) - 1] + 1;
		truncate_folio_batch_exceptionals(mapping, &fbatch, indices);
		for (unsigned int i = 0; i < folio_batch_count(&fbatch); i++)
			truncate_cleanup_folio(fbatch.folios[i]);
		delete_from_page_cache_batch(mapping, &fbatch);
		for (unsigned int i = 0; i < folio_batch_count(&fbatch); i++)
			folio_unlock(fbatch.folios[i]);
		folio_batch_release(&fbatch);
	}

	// The edges are zeroed, not removed.
	same = (lstart >> PAGE_SHIFT) == (lend >> PAGE_SHIFT);
	folio = (struct folio *)__filemap_get_folio(mapping, (unsigned long)(lstart >> PAGE_SHIFT), FGP_LOCKED, 0);
	if (folio) {
		same = lend < (s64)(folio_pos(folio) + (loff_t)folio_size(folio));
		if (!truncate_inode_partial_folio(folio, lstart, lend)) {
			start = folio->index + folio_nr_pages(folio);
			if (same)
				end = folio->index;
		}
		folio_unlock(folio);
		folio_put(folio);
		folio = nullptr;
	}
	if (!same)
		folio = (struct folio *)__filemap_get_folio(mapping, (unsigned long)(lend >> PAGE_SHIFT), FGP_LOCKED, 0);
	if (folio) {
		if (!truncate_inode_partial_folio(folio, lstart, lend))
			end = folio->index;
		folio_unlock(folio);
		folio_put(folio);
	}

	// Second pass: wait for whatever was busy.
	index = start;
	while (index < end) {
		if (!find_get_entries(mapping, index, end - 1, &fbatch, indices)) {
			if (index == start)
				break;
			// Go round once more to be sure everything is gone.
			index = start;
			continue;
		}
		for (unsigned int i = 0; i < folio_batch_count(&fbatch); i++) {
			folio = fbatch.folios[i];
			index = indices[i];
			if (xa_is_value(folio))
				continue;
			folio_lock(folio);
			folio_wait_writeback(folio);
			truncate_inode_folio(mapping, folio);
			folio_unlock(folio);
			index = folio->index + folio_nr_pages(folio) - 1;
		}
		truncate_folio_batch_exceptionals(mapping, &fbatch, indices);
		folio_batch_release(&fbatch);
		index++;
	}
}

void truncate_inode_pages(struct address_space *mapping, loff_t lstart)
{
	truncate_inode_pages_range(mapping, lstart, -1);
}

void truncate_inode_pages_final(struct address_space *mapping)
{
	// From here on removals keep no shadow entries and mapped folios are reported.
	mapping_set_exiting(mapping);
	if (!mapping_empty(mapping)) {
		// Wait for any reclaim that entered before it could see the flag.
		xa_lock(&mapping->i_pages);
		xa_unlock(&mapping->i_pages);
	}
	truncate_inode_pages(mapping, 0);
}

void truncate_pagecache(struct inode *inode, loff_t newsize)
{
	struct address_space *mapping = inode->i_mapping;
	loff_t holebegin = (newsize + PAGE_SIZE - 1) & ~(loff_t)(PAGE_SIZE - 1);

	unmap_mapping_range(mapping, holebegin, 0, 1);
	truncate_inode_pages(mapping, newsize);
	// Private copies may have been made of pages truncated meanwhile.
	unmap_mapping_range(mapping, holebegin, 0, 1);
}

void truncate_setsize(struct inode *inode, loff_t newsize)
{
	loff_t oldsize = inode->i_size;

	write_seqcount_begin(&inode->i_size_seqcount);
	inode->i_size = newsize;
	write_seqcount_end(&inode->i_size_seqcount);
	if (newsize > oldsize)
		pagecache_isize_extended(inode, oldsize, newsize);
	truncate_pagecache(inode, newsize);
}

void pagecache_isize_extended(struct inode *inode, loff_t from, loff_t to)
{
	int bsize = 1 << inode->i_blkbits;

	WARN_ON(to > i_size_read(inode));
	if (from >= to || bsize == PAGE_SIZE)
		return;
	loff_t rounded = (from + bsize - 1) & ~(loff_t)(bsize - 1);
	// No new block inside the page that straddles from.
	if (to <= rounded || !(rounded & (PAGE_SIZE - 1)))
		return;

	struct folio *folio =
		(struct folio *)__filemap_get_folio(inode->i_mapping, (unsigned long)(from >> PAGE_SHIFT), FGP_LOCKED, 0);
	if (!folio)
		return;
	// A later write through a mapping faults, so the filesystem can fill the blocks.
	if (folio_mkclean(folio))
		folio_mark_dirty(folio);
	folio_unlock(folio);
	folio_put(folio);
}

void truncate_pagecache_range(struct inode *inode, loff_t lstart, loff_t lend)
{
	struct address_space *mapping = inode->i_mapping;
	loff_t unmap_start = (lstart + PAGE_SIZE - 1) & ~(loff_t)(PAGE_SIZE - 1);
	loff_t unmap_end = ((lend + 1) & ~(loff_t)(PAGE_SIZE - 1)) - 1;

	if ((u64)unmap_end > (u64)unmap_start)
		unmap_mapping_range(mapping, unmap_start, 1 + unmap_end - unmap_start, 0);
	truncate_inode_pages_range(mapping, lstart, lend);
}

long mapping_evict_folio(struct address_space *mapping, struct folio *folio)
{
	if (folio_test_dirty(folio) || folio_test_writeback(folio))
		return 0;
	// The cache, the caller and private data may hold references; more means in use.
	long refs = (long)folio_nr_pages(folio) + 1 + (folio_test_private(folio) ? 1 : 0);
	if (folio_ref_count(folio) > refs)
		return 0;
	if (folio_needs_release(folio) && !filemap_release_folio(folio, 0))
		return 0;

	// TODO: reclaim's remove_mapping; the same steps without the shadow entry.
	{
		Guard<spinlock_t> ilock(&mapping->host->i_lock);
		Guard<spinlock_t> guard(&mapping->i_pages.xa_lock);
		if (folio_ref_count(folio) != (int)folio_nr_pages(folio) + 1 || folio_test_dirty(folio))
			return 0;
		__filemap_remove_folio(folio, nullptr);
	}
	long nr = (long)folio_nr_pages(folio);
	filemap_free_folio(mapping, folio);
	return nr;
}

long invalidate_inode_page(struct page *page)
{
	struct folio *folio = page_folio(page);
	struct address_space *mapping = folio_mapping(folio);

	if (!mapping)
		return 0;
	return mapping_evict_folio(mapping, folio);
}

unsigned long invalidate_mapping_pagevec(struct address_space *mapping, unsigned long start, unsigned long end,
					 unsigned long *nr_pagevec)
{
	unsigned long indices[PAGEVEC_SIZE];
	struct folio_batch fbatch;
	unsigned long index = start;
	unsigned long count = 0;

	folio_batch_init(&fbatch);
	while (find_lock_entries(mapping, index, end, &fbatch, indices)) {
		for (unsigned int i = 0; i < folio_batch_count(&fbatch); i++) {
			struct folio *folio = fbatch.folios[i];

			index = indices[i];
			if (xa_is_value(folio)) {
				count++;
				clear_shadow_entry(mapping, index, folio);
				continue;
			}
			index += folio_nr_pages(folio) - 1;
			long ret = mapping_evict_folio(mapping, folio);
			folio_unlock(folio);
			if (!ret) {
				// A hint that the data is no longer wanted.
				deactivate_file_folio(folio);
				if (nr_pagevec)
					(*nr_pagevec)++;
			}
			count += (unsigned long)ret;
		}
		folio_batch_remove_exceptionals(&fbatch);
		folio_batch_release(&fbatch);
		if (index == (unsigned long)-1)
			break;
		index++;
	}
	return count;
}

unsigned long invalidate_mapping_pages(struct address_space *mapping, unsigned long start, unsigned long end)
{
	return invalidate_mapping_pagevec(mapping, start, end, nullptr);
}

int invalidate_inode_pages2_range(struct address_space *mapping, unsigned long start, unsigned long end)
{
	unsigned long indices[PAGEVEC_SIZE];
	struct folio_batch fbatch;
	unsigned long index = start;
	bool did_range_unmap = false;
	int ret = 0;

	if (mapping_empty(mapping))
		return 0;

	folio_batch_init(&fbatch);
	while (find_get_entries(mapping, index, end, &fbatch, indices)) {
		for (unsigned int i = 0; i < folio_batch_count(&fbatch); i++) {
			struct folio *folio = fbatch.folios[i];
			int ret2 = 0;

			index = indices[i];
			if (xa_is_value(folio)) {
				clear_shadow_entry(mapping, index, folio);
				continue;
			}
			if (!did_range_unmap && folio_mapped(folio)) {
				// One range call instead of one per folio.
				unmap_mapping_pages(mapping, index, 1 + end - index, false);
				did_range_unmap = true;
			}
			folio_lock(folio);
			if (folio->mapping != mapping) {
				folio_unlock(folio);
				continue;
			}
			folio_wait_writeback(folio);
			if (folio_mapped(folio))
				unmap_mapping_folio(folio);
			BUG_ON(folio_mapped(folio));
			if (folio_test_dirty(folio) && folio->mapping == mapping && mapping->a_ops->launder_folio)
				ret2 = mapping->a_ops->launder_folio(folio);
			if (ret2 == 0 && !invalidate_complete_folio2(mapping, folio))
				ret2 = -EBUSY;
			if (ret2 < 0)
				ret = ret2;
			folio_unlock(folio);
		}
		folio_batch_remove_exceptionals(&fbatch);
		folio_batch_release(&fbatch);
		if (index >= end)
			break;
		index++;
	}
	return ret;
}

int invalidate_inode_pages2(struct address_space *mapping)
{
	return invalidate_inode_pages2_range(mapping, 0, 0xFFFFFFFFUL);
}

int generic_error_remove_page(struct address_space *mapping, struct page *page)
{
	if (!mapping)
		return -EINVAL;
	if (!S_ISREG(mapping->host->i_mode))
		return -EIO;
	return truncate_inode_folio(mapping, page_folio(page));
}

} // extern "C"
