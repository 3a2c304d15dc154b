/*
 * Readahead: reading file pages before they are asked for, in windows that
 * grow while a reader stays sequential. Each window places a marker
 * (PG_readahead) on one folio; reaching it starts the next window.
 *
 * TODO: block plugging and the block cgroup's congestion (subsystems 28,
 * 46), pressure-stall accounting of refaults (subsystem 48) and the
 * readahead system call with its descriptor lookup (subsystem 14).
 */
#include <telvo/pagemap.h>
#include <telvo/backing-dev.h>
#include <telvo/rcupdate.h>
#include <telvo/guard.h>
#include <telvo/rwsem.h>
#include <telvo/bug.h>
#include <telvo/kernel.h>
#include <telvo/fadvise.h>
#include <telvo/fdtable.h>
#include <telvo/fs.h>
#include <telvo/stat.h>
#include <telvo/errno.h>

extern "C" {

void file_ra_state_init(struct file_ra_state *ra, struct address_space *mapping)
{
	ra->ra_pages = (unsigned int)inode_to_bdi(mapping->host)->ra_pages;
	ra->prev_pos = -1;
}

unsigned long get_init_ra_size(unsigned long size, unsigned long max)
{
	unsigned long newsize = size <= 1 ? 1 : 1UL << (BITS_PER_LONG - __builtin_clzl(size - 1));

	if (newsize <= max / 32)
		newsize = newsize * 4;
	else if (newsize <= max / 4)
		newsize = newsize * 2;
	else
		newsize = max;
	return newsize;
}

unsigned long get_next_ra_size(struct file_ra_state *ra, unsigned long max)
{
	unsigned long cur = ra->size;

	if (cur < max / 16)
		return 4 * cur;
	if (cur <= max / 2)
		return 2 * cur;
	return max;
}

struct folio *__readahead_folio(struct readahead_control *ractl)
{
	BUG_ON(ractl->_batch_count > ractl->_nr_pages);
	ractl->_nr_pages -= ractl->_batch_count;
	ractl->_index += ractl->_batch_count;

	if (!ractl->_nr_pages) {
		ractl->_batch_count = 0;
		return nullptr;
	}

	struct folio *folio = (struct folio *)xa_load(&ractl->mapping->i_pages, ractl->_index);
	BUG_ON(!folio || xa_is_value(folio) || !folio_test_locked(folio));
	ractl->_batch_count = (unsigned int)folio_nr_pages(folio);
	return folio;
}

} // extern "C"

// Hands the collected folios to the filesystem.
static void read_pages(struct readahead_control *rac)
{
	const struct address_space_operations *aops = rac->mapping->a_ops;
	struct folio *folio;

	if (!readahead_count(rac))
		return;

	if (aops->readahead) {
		aops->readahead(rac);
		// What the filesystem left: the asynchronous part goes again,
		// the rest stays for readers to read on demand.
		while ((folio = readahead_folio(rac)) != nullptr) {
			unsigned long nr = folio_nr_pages(folio);

			folio_get(folio);
			rac->ra->size -= (unsigned int)nr;
			if (rac->ra->async_size >= nr) {
				rac->ra->async_size -= (unsigned int)nr;
				filemap_remove_folio(folio);
			}
			folio_unlock(folio);
			folio_put(folio);
		}
	} else {
		while ((folio = readahead_folio(rac)) != nullptr)
			(void)aops->read_folio(rac->file, folio);
	}

	BUG_ON(readahead_count(rac));
	rac->_workingset = false;
}

extern "C" {

void page_cache_ra_unbounded(struct readahead_control *ractl, unsigned long nr_to_read,
			     unsigned long lookahead_size)
{
	struct address_space *mapping = ractl->mapping;
	unsigned long index = readahead_index(ractl);
	// Locked folios not yet submitted sit in the cache: reclaim from these
	// allocations must not call back into the filesystem.
	gfp_t gfp_mask = readahead_gfp_mask(mapping) & ~__GFP_FS;
	unsigned long i;

	down_read(&mapping->invalidate_lock);
	for (i = 0; i < nr_to_read; i++) {
		struct folio *folio = (struct folio *)xa_load(&mapping->i_pages, index + i);

		if (folio && !xa_is_value(folio)) {
			// Already cached: submit the run so far and step past it.
			read_pages(ractl);
			ractl->_index++;
			i = ractl->_index + ractl->_nr_pages - index - 1;
			continue;
		}

		struct page *page = alloc_pages(gfp_mask, 0);
		if (!page)
			break;
		folio = page_folio(page);
		if (filemap_add_folio(mapping, folio, index + i, gfp_mask) < 0) {
			folio_put(folio);
			read_pages(ractl);
			ractl->_index++;
			i = ractl->_index + ractl->_nr_pages - index - 1;
			continue;
		}
		if (i == nr_to_read - lookahead_size)
			folio_set_readahead(folio);
		ractl->_workingset |= folio_test_workingset(folio);
		ractl->_nr_pages++;
	}

	// I/O errors show when a reader finds the folio not uptodate.
	read_pages(ractl);
	up_read(&mapping->invalidate_lock);
}

void do_page_cache_ra(struct readahead_control *ractl, unsigned long nr_to_read, unsigned long lookahead_size)
{
	struct inode *inode = ractl->mapping->host;
	unsigned long index = readahead_index(ractl);
	loff_t isize = i_size_read(inode);

	if (isize == 0)
		return;
	unsigned long end_index = (unsigned long)((isize - 1) >> PAGE_SHIFT);
	if (index > end_index)
		return;
	// Not beyond the last page of the file.
	if (nr_to_read > end_index - index)
		nr_to_read = end_index - index + 1;
	page_cache_ra_unbounded(ractl, nr_to_read, lookahead_size);
}

void force_page_cache_ra(struct readahead_control *ractl, unsigned long nr_to_read)
{
	struct address_space *mapping = ractl->mapping;
	struct file_ra_state *ra = ractl->ra;
	struct backing_dev_info *bdi = inode_to_bdi(mapping->host);

	if (!mapping->a_ops || (!mapping->a_ops->read_folio && !mapping->a_ops->readahead))
		return;

	unsigned long max_pages = max(bdi->io_pages, (unsigned long)ra->ra_pages);
	nr_to_read = min(nr_to_read, max_pages);
	unsigned long index = readahead_index(ractl);
	while (nr_to_read) {
		unsigned long this_chunk = min(nr_to_read, (unsigned long)FORCED_RA_CHUNK_PAGES);

		ractl->_index = index;
		do_page_cache_ra(ractl, this_chunk, 0);
		index += this_chunk;
		nr_to_read -= this_chunk;
	}
}

void page_cache_ra_order(struct readahead_control *ractl, struct file_ra_state *ra, unsigned int new_order)
{
	// Only single pages are cached in this build.
	do_page_cache_ra(ractl, ra->size, ra->async_size);
}

} // extern "C"

/*
 * A miss with a run of cached pages just before it: a long run suggests a
 * stream that lost its state, a short one a random read.
 */
static bool try_context_readahead(struct readahead_control *ractl, struct file_ra_state *ra,
				  unsigned long index, unsigned long req_size, unsigned long max)
{
	unsigned long size;

	rcu_read_lock();
	size = index - 1 - page_cache_prev_miss(ractl->mapping, index - 1, max);
	rcu_read_unlock();

	if (size <= req_size)
		return false;
	// Cached from the start of the file: likely a long sequential stream.
	if (size >= index)
		size *= 2;

	ra->start = index;
	ra->size = (unsigned int)min(size + req_size, max);
	ra->async_size = 1;
	return true;
}

static void ondemand_readahead(struct readahead_control *ractl, struct folio *folio, unsigned long req_size)
{
	struct backing_dev_info *bdi = inode_to_bdi(ractl->mapping->host);
	struct file_ra_state *ra = ractl->ra;
	unsigned long max_pages = ra->ra_pages;
	unsigned long index = readahead_index(ractl);
	unsigned int order = folio ? folio_order(folio) : 0;

	// A large request on a device that takes large I/O widens the window.
	if (req_size > max_pages && bdi->io_pages > max_pages)
		max_pages = min(req_size, bdi->io_pages);

	if (!index)
		goto initial_readahead;

	// Reached the marker or the end of the current window: ramp up.
	{
		unsigned long expected = (ra->start + ra->size - ra->async_size) & ~((1UL << order) - 1);
		if (index == expected || index == ra->start + ra->size) {
			ra->start += ra->size;
			ra->size = (unsigned int)max((unsigned long)ra->size, get_next_ra_size(ra, max_pages));
			ra->async_size = ra->size;
			goto readit;
		}
	}

	// A marker without matching state: interleaved streams or a reset.
	if (folio) {
		unsigned long start;

		rcu_read_lock();
		start = page_cache_next_miss(ractl->mapping, index + 1, max_pages);
		rcu_read_unlock();

		if (!start || start - index > max_pages)
			return;

		ra->start = start;
		// Sized from the distance to the gap plus the request.
		ra->size = (unsigned int)(start - index + req_size);
		ra->size = (unsigned int)get_next_ra_size(ra, max_pages);
		ra->async_size = ra->size;
		goto readit;
	}

	if (req_size > max_pages)
		goto initial_readahead;

	// The same page as last time, or the next one: sequential.
	{
		unsigned long prev_index = (unsigned long)((unsigned long long)ra->prev_pos >> PAGE_SHIFT);
		if (index - prev_index <= 1UL)
			goto initial_readahead;
	}

	if (try_context_readahead(ractl, ra, index, req_size, max_pages))
		goto readit;

	// Looks random: read what was asked and leave the state alone.
	do_page_cache_ra(ractl, req_size, 0);
	return;

initial_readahead:
	ra->start = index;
	ra->size = (unsigned int)get_init_ra_size(req_size, max_pages);
	ra->async_size = ra->size > req_size ? (unsigned int)(ra->size - req_size) : ra->size;

readit:
	// This read would hit the marker it is about to place: take the next
	// window now.
	if (index == ra->start && ra->size == ra->async_size) {
		unsigned long add_pages = get_next_ra_size(ra, max_pages);

		if (ra->size + add_pages <= max_pages) {
			ra->async_size = (unsigned int)add_pages;
			ra->size += (unsigned int)add_pages;
		} else {
			ra->size = (unsigned int)max_pages;
			ra->async_size = (unsigned int)(max_pages >> 1);
		}
	}

	ractl->_index = ra->start;
	page_cache_ra_order(ractl, ra, order);
}

extern "C" {

void page_cache_sync_ra(struct readahead_control *ractl, unsigned long req_count)
{
	bool do_forced_ra = ractl->file && (ractl->file->f_mode & FMODE_RANDOM_HINT);

	// Even without readahead a miss reads its one page here.
	// TODO: also when the task's block cgroup is congested.
	if (!ractl->ra->ra_pages) {
		if (!ractl->file)
			return;
		req_count = 1;
		do_forced_ra = true;
	}

	if (do_forced_ra) {
		force_page_cache_ra(ractl, req_count);
		return;
	}
	ondemand_readahead(ractl, nullptr, req_count);
}

void page_cache_async_ra(struct readahead_control *ractl, struct folio *folio, unsigned long req_count)
{
	if (!ractl->ra->ra_pages)
		return;
	// Under writeback the shared bit means PG_reclaim, not a marker.
	if (folio_test_writeback(folio))
		return;
	folio_clear_readahead(folio);
	ondemand_readahead(ractl, folio, req_count);
}

} // extern "C"

// A new locked folio at index for an expanded request; NULL where a folio
// is cached already or none can be added.
static struct folio *ra_expand_add(struct address_space *mapping, unsigned long index, gfp_t gfp)
{
	struct folio *folio = (struct folio *)xa_load(&mapping->i_pages, index);

	if (folio && !xa_is_value(folio))
		return nullptr;
	struct page *page = alloc_pages(gfp, 0);
	if (!page)
		return nullptr;
	folio = page_folio(page);
	if (filemap_add_folio(mapping, folio, index, gfp) < 0) {
		folio_put(folio);
		return nullptr;
	}
	return folio;
}

extern "C" {

void readahead_expand(struct readahead_control *ractl, loff_t new_start, size_t new_len)
{
	struct address_space *mapping = ractl->mapping;
	struct file_ra_state *ra = ractl->ra;
	gfp_t gfp_mask = readahead_gfp_mask(mapping);
	unsigned long new_index = (unsigned long)(new_start / PAGE_SIZE);

	// Downwards, one page at a time, until a cached page is met.
	while (ractl->_index > new_index) {
		struct folio *folio = ra_expand_add(mapping, ractl->_index - 1, gfp_mask);

		if (!folio)
			return;
		ractl->_nr_pages++;
		ractl->_index = folio->index;
	}

	new_len += (size_t)(new_start - readahead_pos(ractl));
	unsigned long new_nr_pages = (new_len + PAGE_SIZE - 1) / PAGE_SIZE;

	// Upwards, while the page after the request is free.
	while (ractl->_nr_pages < new_nr_pages) {
		struct folio *folio = ra_expand_add(mapping, ractl->_index + ractl->_nr_pages, gfp_mask);

		if (!folio)
			return;
		if (unlikely(folio_test_workingset(folio)) && !ractl->_workingset)
			ractl->_workingset = true;
		ractl->_nr_pages++;
		if (ra) {
			ra->size++;
			ra->async_size++;
		}
	}
}

} // extern "C"

extern "C" {

long ksys_readahead(int fd, loff_t offset, size_t count)
{
	struct fd f = fdget(fd);
	long ret;

	if (!f.file)
		return -EBADF;
	ret = -EBADF;
	if (!(f.file->f_mode & FMODE_READ))
		goto out;
	// Only files whose data sits in the page cache can be read ahead.
	ret = -EINVAL;
	if (!f.file->f_mapping || !f.file->f_mapping->a_ops ||
	    (!S_ISREG(file_inode(f.file)->i_mode) && !S_ISBLK(file_inode(f.file)->i_mode)))
		goto out;
	ret = vfs_fadvise(f.file, offset, (loff_t)count, POSIX_FADV_WILLNEED);
out:
	fdput(f);
	return ret;
}

long sys_readahead(int fd, loff_t offset, size_t count)
{
	return ksys_readahead(fd, offset, count);
}

} // extern "C"
