// ramfs in the image: mount options, name operations and page-cache files
// written through the buffered write loop, shrunk, and truncated while a
// folio is held locked by someone else.
#include "ktest.h"
#include <telvo/ramfs.h>
#include <telvo/fs.h>
#include <telvo/fs_context.h>
#include <telvo/dcache.h>
#include <telvo/pagemap.h>
#include <telvo/highmem.h>
#include <telvo/seq_file.h>
#include <telvo/kthread.h>
#include <telvo/completion.h>
#include <telvo/sched.h>
#include <telvo/stat.h>
#include <telvo/uio.h>
#include <telvo/slab.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/string.h>
#include <telvo/user_namespace.h>
#include <telvo/backing-dev.h>

namespace {

// A ramfs instance built from the given options; nullptr if any step failed.
struct fs_context *mount_ramfs(const char *const *opts, int *err)
{
	struct fs_context *fc = fs_context_for_mount(&ramfs_fs_type, 0);
	*err = 0;
	if (IS_ERR(fc)) {
		*err = (int)PTR_ERR(fc);
		return nullptr;
	}
	for (; *opts; opts += 2) {
		*err = vfs_parse_fs_string(fc, opts[0], opts[1], opts[1] ? strlen(opts[1]) : 0);
		if (*err)
			break;
	}
	if (!*err)
		*err = vfs_get_tree(fc);
	if (*err) {
		put_fs_context(fc);
		return nullptr;
	}
	up_write(&fc->root->d_sb->s_umount);
	return fc;
}

struct file_on {
	struct file file;
	struct kiocb kiocb;
};

// Writes len bytes of c at pos through the buffered write loop.
ssize_t write_at(struct inode *inode, loff_t pos, size_t len, int c)
{
	static char buf[3 * 4096];
	struct file_on *f = (struct file_on *)kzalloc(sizeof(*f), GFP_KERNEL);
	f->file.f_mapping = inode->i_mapping;
	f->file.f_inode = inode;
	init_sync_kiocb(&f->kiocb, &f->file);
	f->kiocb.ki_pos = pos;
	memset(buf, c, len);
	struct kvec kv = {buf, len};
	struct iov_iter it;
	iov_iter_kvec(&it, WRITE, &kv, 1, len);
	ssize_t n = generic_perform_write(&f->kiocb, &it);
	kfree(f);
	return n;
}

// Bytes [from, to) of the cached page all equal c.
bool page_is(struct inode *inode, unsigned long index, size_t from, size_t to, int c)
{
	struct folio *folio = filemap_get_folio(inode->i_mapping, index);
	if (!folio)
		return false;
	auto *p = (unsigned char *)kmap_local_page(&folio->page);
	bool ok = true;
	for (size_t k = from; k < to; k++)
		ok = ok && p[k] == (unsigned char)c;
	kunmap_local(p);
	folio_put(folio);
	return ok;
}

struct dentry *new_child(struct dentry *parent, const char *name, umode_t mode)
{
	struct dentry *d = d_alloc_name(parent, name);
	if (!d)
		return nullptr;
	struct inode *dir = parent->d_inode;
	// As a path walk would: a miss hashes the negative dentry.
	dir->i_op->lookup(dir, d, 0);
	int err = S_ISDIR(mode) ? dir->i_op->mkdir(&init_user_ns, dir, d, mode)
				: dir->i_op->create(&init_user_ns, dir, d, mode, false);
	// The filesystem pins what it created; this reference is ours.
	dput(d);
	return err ? nullptr : d;
}

struct truncator {
	struct inode *inode;
	struct completion done;
};

int truncator_fn(void *arg)
{
	struct truncator *t = (struct truncator *)arg;
	truncate_inode_pages(t->inode->i_mapping, 0);
	complete(&t->done);
	return 0;
}

bool wait_for_waiters(struct folio *folio)
{
	for (int i = 0; i < 10000 && !folio_test_waiters(folio); i++)
		schedule();
	// Queued is not yet asleep: let it get there.
	for (int i = 0; i < 8; i++)
		schedule();
	return folio_test_waiters(folio);
}

} // namespace

KTEST(ramfs, mount_options)
{
	struct {
		const char *opts[5];
		int err;
		umode_t mode;
		const char *shown;
	} cases[] = {
		{{nullptr}, 0, 0755, ""},
		{{"mode", "1777", nullptr}, 0, 01777, ",mode=1777"},
		{{"size", "10m", "mode", "700", nullptr}, 0, 0700, ",mode=700"},
		{{"mode", "999", nullptr}, -EINVAL, 0, nullptr},
	};
	for (auto &c : cases) {
		int err;
		struct fs_context *fc = mount_ramfs(c.opts, &err);
		KEXPECT_EQ(err, c.err);
		if (!fc)
			continue;
		struct super_block *sb = fc->root->d_sb;
		KEXPECT_EQ(sb->s_magic, 0x858458F6ul);
		KEXPECT_EQ(sb->s_maxbytes, (loff_t)0xFFFFFFFF << 12);
		KEXPECT_EQ(sb->s_root->d_inode->i_mode, (umode_t)(S_IFDIR | c.mode));
		char buf[32] = {};
		struct seq_file m = {};
		m.buf = buf;
		m.size = sizeof(buf) - 1;
		KEXPECT_EQ(sb->s_op->show_options(&m, sb->s_root), 0);
		KEXPECT_EQ(strcmp(buf, c.shown), 0);
		put_fs_context(fc);
	}
}

KTEST(ramfs, directories_and_files_through_the_page_cache)
{
	const char *none[] = {nullptr};
	int err;
	struct fs_context *fc = mount_ramfs(none, &err);
	KASSERT_TRUE(fc);
	struct dentry *root = fc->root;

	struct dentry *dir = new_child(root, "d", S_IFDIR | 0755);
	KASSERT_TRUE(dir);
	KEXPECT_EQ(dir->d_inode->i_nlink, 2u);
	KEXPECT_EQ(root->d_inode->i_nlink, 3u);

	struct dentry *file = new_child(dir, "f", S_IFREG | 0644);
	KASSERT_TRUE(file);
	struct inode *inode = file->d_inode;
	KEXPECT_TRUE(test_bit(AS_UNEVICTABLE, &inode->i_mapping->flags));

	// 10000 bytes, shrunk to 5000: the tail of page 1 reads zero, page 2 is gone.
	KEXPECT_EQ(write_at(inode, 0, 10000, 0xAB), 10000);
	KEXPECT_EQ(inode->i_size, 10000);
	KEXPECT_EQ(inode->i_mapping->nrpages, 3ul);
	truncate_setsize(inode, 5000);
	KEXPECT_EQ(inode->i_size, 5000);
	KEXPECT_TRUE(page_is(inode, 1, 0, 904, 0xAB));
	KEXPECT_TRUE(page_is(inode, 1, 904, 4096, 0));
	KEXPECT_FALSE(filemap_get_folio(inode->i_mapping, 2));
	// A write into the middle of a new page leaves its other bytes zero.
	KEXPECT_EQ(write_at(inode, 8192 + 100, 10, 0xCD), 10);
	KEXPECT_TRUE(page_is(inode, 2, 0, 100, 0));
	KEXPECT_TRUE(page_is(inode, 2, 100, 110, 0xCD));
	KEXPECT_TRUE(page_is(inode, 2, 110, 4096, 0));
	// ramfs dirties without accounting and never writes back.
	KEXPECT_FALSE(mapping_can_writeback(inode->i_mapping));
	KEXPECT_EQ(filemap_write_and_wait_range(inode->i_mapping, 0, LLONG_MAX), 0);
	put_fs_context(fc);
}

KTEST(ramfs, truncation_waits_for_a_locked_folio)
{
	static struct truncator t;
	const char *none[] = {nullptr};
	int err;
	struct fs_context *fc = mount_ramfs(none, &err);
	KASSERT_TRUE(fc);
	struct dentry *file = new_child(fc->root, "f", S_IFREG | 0644);
	KASSERT_TRUE(file);
	struct inode *inode = file->d_inode;
	KASSERT_EQ(write_at(inode, 0, 3 * 4096, 0x11), 3 * 4096);

	struct folio *held = filemap_lock_folio(inode->i_mapping, 1);
	KASSERT_TRUE(held);
	t.inode = inode;
	init_completion(&t.done);
	KASSERT_TRUE(!IS_ERR(kthread_run(truncator_fn, &t, "ktest-truncate")));
	// The first pass skipped the held folio; the second sleeps on it.
	KEXPECT_TRUE(wait_for_waiters(held));
	KEXPECT_FALSE(try_wait_for_completion(&t.done));
	KEXPECT_EQ(held->mapping, inode->i_mapping);
	folio_unlock(held);
	wait_for_completion(&t.done);
	KEXPECT_EQ(held->mapping, nullptr);
	KEXPECT_TRUE(mapping_empty(inode->i_mapping));
	folio_put(held);
	put_fs_context(fc);
}
