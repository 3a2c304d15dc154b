/*
 * posix_fadvise: advice on how a range of an open file will be used,
 * changing its readahead or starting readahead of the range.
 */
#include <telvo/fadvise.h>
#include <telvo/fs.h>
#include <telvo/pagemap.h>
#include <telvo/backing-dev.h>
#include <telvo/stat.h>
#include <telvo/errno.h>
#include <telvo/writeback.h>
#include <telvo/swap.h>
#include <telvo/fdtable.h>

extern "C" {

int generic_fadvise(struct file *file, loff_t offset, loff_t len, int advice)
{
	struct inode *inode = file_inode(file);
	struct address_space *mapping = file->f_mapping;

	if (S_ISFIFO(inode->i_mode))
		return -ESPIPE;
	if (!mapping || len < 0)
		return -EINVAL;

	struct backing_dev_info *bdi = inode_to_bdi(mapping->host);
	// Nothing stored behind it: every known advice is fine and does nothing.
	if (bdi == &noop_backing_dev_info) {
		if (advice < POSIX_FADV_NORMAL || advice > POSIX_FADV_NOREUSE)
			return -EINVAL;
		return 0;
	}

	// Inclusive end; a length of 0 or one running past the top means to the end.
	u64 endbyte = (u64)offset + (u64)len;
	if (!len || (s64)endbyte < len)
		endbyte = (u64)-1;
	else
		endbyte--;

	switch (advice) {
	case POSIX_FADV_NORMAL:
		// TODO: the mode changes under the file's f_lock once files have one.
		file->f_ra.ra_pages = (unsigned int)bdi->ra_pages;
		file->f_mode &= ~FMODE_RANDOM_HINT;
		break;
	case POSIX_FADV_RANDOM:
		file->f_mode |= FMODE_RANDOM_HINT;
		break;
	case POSIX_FADV_SEQUENTIAL:
		file->f_ra.ra_pages = (unsigned int)(bdi->ra_pages * 2);
		file->f_mode &= ~FMODE_RANDOM_HINT;
		break;
	case POSIX_FADV_WILLNEED: {
		// The partial pages at both ends are read too.
		unsigned long start_index = (unsigned long)((u64)offset >> PAGE_SHIFT);
		unsigned long end_index = (unsigned long)(endbyte >> PAGE_SHIFT);
		unsigned long nrpages = end_index - start_index + 1;

		if (!nrpages)
			nrpages = ~0UL;
		DEFINE_READAHEAD(ractl, file, &file->f_ra, mapping, start_index);
		force_page_cache_ra(&ractl, nrpages);
		break;
	}
	case POSIX_FADV_NOREUSE:
		break;
	case POSIX_FADV_DONTNEED: {
		__filemap_fdatawrite_range(mapping, offset, (loff_t)endbyte, WB_SYNC_NONE);

		// Only pages wholly inside the range are dropped.
		unsigned long start_index = (unsigned long)(((u64)offset + PAGE_SIZE - 1) >> PAGE_SHIFT);
		unsigned long end_index = (unsigned long)(endbyte >> PAGE_SHIFT);
		if ((endbyte & (PAGE_SIZE - 1)) != PAGE_SIZE - 1 && endbyte != (u64)(i_size_read(inode) - 1)) {
			if (end_index == 0)
				break;
			end_index--;
		}
		if (end_index >= start_index) {
			unsigned long nr_pagevec = 0;

			lru_add_drain();
			invalidate_mapping_pagevec(mapping, start_index, end_index, &nr_pagevec);
			// Others' LRU batches may still hold what could not go.
			if (nr_pagevec) {
				lru_add_drain_all();
				invalidate_mapping_pages(mapping, start_index, end_index);
			}
		}
		break;
	}
	default:
		return -EINVAL;
	}
	return 0;
}

int vfs_fadvise(struct file *file, loff_t offset, loff_t len, int advice)
{
	if (file->f_op && file->f_op->fadvise)
		return file->f_op->fadvise(file, offset, len, advice);
	return generic_fadvise(file, offset, len, advice);
}

long ksys_fadvise64_64(int fd, long long offset, long long len, int advice)
{
	struct fd f = fdget(fd);
	int ret;

	if (!f.file)
		return -EBADF;
	ret = vfs_fadvise(f.file, offset, len, advice);
	fdput(f);
	return ret;
}

long sys_fadvise64_64(int fd, long long offset, long long len, int advice)
{
	return ksys_fadvise64_64(fd, offset, len, advice);
}

} // extern "C"
