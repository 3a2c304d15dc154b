// Helpers shared by simple filesystems: copies with positions, transaction
// files and numeric attribute files.
#include <telvo/fs.h>
#include <telvo/string.h>
#include <telvo/errno.h>
#include <telvo/err.h>
#include <telvo/slab.h>
#include <telvo/mutex.h>
#include <telvo/spinlock.h>
#include <telvo/uaccess.h>
#include <telvo/kstrtox.h>
#include <telvo/sprintf.h>
#include <telvo/bug.h>
#include <telvo/pagemap.h>
#include <telvo/highmem.h>
#include <telvo/writeback.h>
#include <telvo/cred.h>
#include <telvo/stat.h>

namespace {
/*
 * A copy of up to count bytes at *ppos of a buffer of available bytes:
 * copy (offset, n) returns the bytes it could not copy. A fault part way
 * counts the copied prefix; -EFAULT only when nothing was copied.
 */
template <typename Copy> ssize_t copy_at(loff_t *ppos, size_t count, size_t available, Copy copy)
{
	loff_t pos = *ppos;

	if (pos < 0)
		return -EINVAL;
	if ((unsigned long long)pos >= available || !count)
		return 0;
	if (count > available - pos)
		count = available - pos;
	size_t left = copy(pos, count);
	if (left == count)
		return -EFAULT;
	count -= left;
	*ppos = pos + count;
	return count;
}
} // namespace

extern "C" ssize_t memory_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from, size_t available)
{
	return copy_at(ppos, count, available, [&](loff_t pos, size_t n) -> size_t {
		memcpy(to, (const char *)from + pos, n);
		return 0;
	});
}

extern "C" ssize_t simple_read_from_buffer(void __user *to, size_t count, loff_t *ppos, const void *from,
					   size_t available)
{
	return copy_at(ppos, count, available,
		       [&](loff_t pos, size_t n) -> size_t { return copy_to_user(to, (const char *)from + pos, n); });
}

// copy_from_user zeroes what a fault left uncopied.
extern "C" ssize_t simple_write_to_buffer(void *to, size_t available, loff_t *ppos, const void __user *from,
					  size_t count)
{
	return copy_at(ppos, count, available,
		       [&](loff_t pos, size_t n) -> size_t { return copy_from_user((char *)to + pos, from, n); });
}

/*
 * Transaction files: one write of a request, then reads of the answer,
 * both in one page attached to the open file.
 */
namespace {
constinit DEFINE_SPINLOCK(simple_transaction_lock);
}

extern "C" char *simple_transaction_get(struct file *file, const char __user *buf, size_t size)
{
	struct simple_transaction_argresp *ar;

	if (size > SIMPLE_TRANSACTION_LIMIT - 1)
		return (char *)ERR_PTR(-EFBIG);
	ar = (struct simple_transaction_argresp *)kzalloc(4096, GFP_KERNEL);
	if (!ar)
		return (char *)ERR_PTR(-ENOMEM);
	{
		Guard<spinlock_t> g(&simple_transaction_lock);
		// Only one transaction per open file.
		if (file->private_data) {
			kfree(ar);
			return (char *)ERR_PTR(-EBUSY);
		}
		file->private_data = ar;
	}
	if (copy_from_user(ar->data, buf, size))
		return (char *)ERR_PTR(-EFAULT);
	return ar->data;
}

extern "C" void simple_transaction_set(struct file *file, size_t n)
{
	struct simple_transaction_argresp *ar = (struct simple_transaction_argresp *)file->private_data;

	BUG_ON(n > SIMPLE_TRANSACTION_LIMIT);
	// The answer is complete before its length says so.
	smp_mb();
	ar->size = n;
}

extern "C" ssize_t simple_transaction_read(struct file *file, char __user *buf, size_t size, loff_t *pos)
{
	struct simple_transaction_argresp *ar = (struct simple_transaction_argresp *)file->private_data;

	if (!ar)
		return 0;
	return simple_read_from_buffer(buf, size, pos, ar->data, ar->size);
}

extern "C" int simple_transaction_release(struct inode *inode, struct file *file)
{
	kfree(file->private_data);
	return 0;
}

/*
 * Numeric attribute files: get formats into 24 bytes, set parses a text
 * of at most 23.
 */
struct simple_attr {
	int (*get)(void *, u64 *);
	int (*set)(void *, u64);
	char get_buf[24];
	char set_buf[24];
	void *data;
	const char *fmt;
	struct mutex mutex;
};

extern "C" int simple_attr_open(struct inode *inode, struct file *file, int (*get)(void *, u64 *),
				int (*set)(void *, u64), const char *fmt)
{
	struct simple_attr *attr = (struct simple_attr *)kzalloc(sizeof(*attr), GFP_KERNEL);

	if (!attr)
		return -ENOMEM;
	attr->get = get;
	attr->set = set;
	attr->data = inode->i_private;
	attr->fmt = fmt;
	mutex_init(&attr->mutex);
	file->private_data = attr;
	// TODO: nonseekable_open once open files carry their mode.
	return 0;
}

extern "C" int simple_attr_release(struct inode *inode, struct file *file)
{
	kfree(file->private_data);
	return 0;
}

extern "C" ssize_t simple_attr_read(struct file *file, char __user *buf, size_t len, loff_t *ppos)
{
	struct simple_attr *attr = (struct simple_attr *)file->private_data;
	size_t size;
	ssize_t ret;

	if (!attr->get)
		return -EACCES;
	ret = mutex_lock_interruptible(&attr->mutex);
	if (ret)
		return ret;
	// A continued read returns the rest of the same text.
	if (*ppos && attr->get_buf[0]) {
		size = strlen(attr->get_buf);
	} else {
		u64 val;
		ret = attr->get(attr->data, &val);
		if (ret)
			goto out;
		size = scnprintf(attr->get_buf, sizeof(attr->get_buf), attr->fmt, (unsigned long long)val);
	}
	ret = simple_read_from_buffer(buf, len, ppos, attr->get_buf, size);
out:
	mutex_unlock(&attr->mutex);
	return ret;
}

static ssize_t simple_attr_write_xsigned(struct file *file, const char __user *buf, size_t len, loff_t *ppos,
					 bool is_signed)
{
	struct simple_attr *attr = (struct simple_attr *)file->private_data;
	unsigned long long val;
	ssize_t ret;

	if (!attr->set)
		return -EACCES;
	// A longer text would be parsed cut short and reported whole.
	if (len > sizeof(attr->set_buf) - 1)
		return -EINVAL;
	ret = mutex_lock_interruptible(&attr->mutex);
	if (ret)
		return ret;
	ret = -EFAULT;
	if (copy_from_user(attr->set_buf, buf, len))
		goto out;
	attr->set_buf[len] = '\0';
	if (is_signed)
		ret = kstrtoll(attr->set_buf, 0, (long long *)&val);
	else
		ret = kstrtoull(attr->set_buf, 0, &val);
	if (ret)
		goto out;
	ret = attr->set(attr->data, val);
	if (ret == 0)
		ret = len;
out:
	mutex_unlock(&attr->mutex);
	return ret;
}

extern "C" ssize_t simple_attr_write(struct file *file, const char __user *buf, size_t len, loff_t *ppos)
{
	return simple_attr_write_xsigned(file, buf, len, ppos, false);
}

extern "C" ssize_t simple_attr_write_signed(struct file *file, const char __user *buf, size_t len, loff_t *ppos)
{
	return simple_attr_write_xsigned(file, buf, len, ppos, true);
}

extern "C" int generic_check_addressable(unsigned blocksize_bits, u64 num_blocks)
{
	if (unlikely(num_blocks == 0))
		return 0;
	if (blocksize_bits < 9 || blocksize_bits > 12)
		return -EINVAL;
	u64 last_fs_block = num_blocks - 1;
	// Sector counts are 64 bits; page-cache indexes 32.
	if (last_fs_block > (~0ULL >> (blocksize_bits - 9)) || (last_fs_block >> (12 - blocksize_bits)) > 0xffffffffULL)
		return -EFBIG;
	return 0;
}

// Page-cache files without backing store: reads of missing pages give zeros,
// writes go into the cached page.
extern "C" int simple_read_folio(struct file *file, struct folio *folio)
{
	void *addr = kmap_local_page(&folio->page);
	memset(addr, 0, folio_size(folio));
	kunmap_local(addr);
	flush_dcache_page(&folio->page);
	folio_set_uptodate(folio);
	folio_unlock(folio);
	return 0;
}

extern "C" int simple_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
				  struct page **pagep, void **fsdata)
{
	struct page *page = grab_cache_page_write_begin(mapping, (unsigned long)(pos >> PAGE_SHIFT));
	if (!page)
		return -ENOMEM;
	*pagep = page;
	if (!PageUptodate(page) && len != PAGE_SIZE) {
		// Whatever the write leaves untouched must read as zeros.
		unsigned from = (unsigned)(pos & (PAGE_SIZE - 1));
		char *addr = (char *)kmap_local_page(page);
		memset(addr, 0, from);
		memset(addr + from + len, 0, PAGE_SIZE - from - len);
		kunmap_local(addr);
		flush_dcache_page(page);
	}
	return 0;
}

extern "C" int simple_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
				unsigned copied, struct page *page, void *fsdata)
{
	struct folio *folio = page_folio(page);
	struct inode *inode = folio->mapping->host;
	loff_t last_pos = pos + copied;

	if (!folio_test_uptodate(folio)) {
		// A short copy into a page not yet valid: zero the rest or refuse it.
		if (copied < len) {
			unsigned from = (unsigned)(pos & (PAGE_SIZE - 1));
			char *addr = (char *)kmap_local_page(page);
			memset(addr + from + copied, 0, len - copied);
			kunmap_local(addr);
		}
		folio_set_uptodate(folio);
	}
	// The inode lock orders size changes.
	if (last_pos > inode->i_size) {
		write_seqcount_begin(&inode->i_size_seqcount);
		inode->i_size = last_pos;
		write_seqcount_end(&inode->i_size_seqcount);
	}
	folio_mark_dirty(folio);
	folio_unlock(folio);
	folio_put(folio);
	return (int)copied;
}

namespace {
// Anonymous inodes keep no data: their pages are never written back.
constinit const struct address_space_operations anon_aops = {
	.dirty_folio = noop_dirty_folio,
};
} // namespace

extern "C" struct inode *alloc_anon_inode(struct super_block *s)
{
	struct inode *inode = new_inode_pseudo(s);

	if (!inode)
		return (struct inode *)ERR_PTR(-ENOMEM);
	inode->i_ino = get_next_ino();
	inode->i_mapping->a_ops = &anon_aops;
	// Dirty from the start, so that it is never queued for write-back.
	inode->i_state = I_DIRTY;
	inode->i_mode = S_IRUSR | S_IWUSR;
	inode->i_uid = current_fsuid();
	inode->i_gid = current_fsgid();
	inode->i_flags |= IFL_PRIVATE;
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
	return inode;
}
