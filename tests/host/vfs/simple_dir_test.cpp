// A filesystem built from the simple directory library: listing, seeking,
// link counts of link/unlink/rmdir/rename and recursive removal.
#include <vector>
#include "dentry_fixture.h"
#include <telvo/statfs.h>

namespace {

class SimpleDirTest : public DentryTree {
protected:
	void SetUp() override
	{
		dir_ops = &simple_dir_inode_operations;
		DentryTree::SetUp();
	}
	void TearDown() override
	{
		// The pins go with the tree, as a litter filesystem drops them.
		d_genocide(root);
		DentryTree::TearDown();
	}

	// Looks a missing name up and creates it, pinned, as mknod would.
	struct dentry *make(struct dentry *parent, const std::string &s, umode_t mode)
	{
		struct qstr q = name(s, parent);
		struct dentry *d = d_alloc(parent, &q);
		EXPECT_EQ(simple_lookup(parent->d_inode, d, 0), nullptr);
		struct inode *i = inode(mode);
		d_instantiate(d, i);
		if (S_ISDIR(mode))
			inc_nlink(parent->d_inode);
		// The lookup's reference becomes the pin.
		return d;
	}
	struct Listing {
		struct dir_context ctx;
		std::vector<std::string> names;
		int budget = 1000;
	};
	static bool collect(struct dir_context *ctx, const char *n, int len, loff_t pos, u64 ino, unsigned type)
	{
		Listing *l = container_of(ctx, Listing, ctx);
		if (l->budget-- <= 0)
			return false;
		l->names.emplace_back(n, len);
		return true;
	}
	struct file open_dir(struct dentry *d)
	{
		struct file f = {};
		f.f_path.dentry = d;
		f.f_inode = d->d_inode;
		EXPECT_EQ(dcache_dir_open(d->d_inode, &f), 0);
		return f;
	}
	std::vector<std::string> list(struct file *f, int per_call = 1000)
	{
		Listing l;
		l.ctx.actor = collect;
		l.ctx.pos = f->f_pos;
		for (;;) {
			size_t before = l.names.size();
			l.budget = per_call;
			EXPECT_EQ(dcache_readdir(f, &l.ctx), 0);
			if (l.names.size() == before)
				break;
		}
		f->f_pos = l.ctx.pos;
		return l.names;
	}
};

using Names = std::vector<std::string>;

TEST_F(SimpleDirTest, ListingSeeksAndBadInput)
{
	struct dentry *d = make(root, "d", S_IFDIR | 0755);
	struct file f = open_dir(d);
	EXPECT_EQ(list(&f), (Names{ ".", ".." }));
	dcache_dir_close(d->d_inode, &f);

	make(d, "a", S_IFREG | 0644);
	make(d, "b", S_IFREG | 0644);
	make(d, "c", S_IFDIR | 0755);
	// A negative entry is not listed.
	struct qstr q = name("neg", d);
	struct dentry *neg = d_alloc(d, &q);
	EXPECT_EQ(simple_lookup(d->d_inode, neg, 0), nullptr);

	f = open_dir(d);
	// Newest first, each once, with one entry per call.
	EXPECT_EQ(list(&f, 1), (Names{ ".", "..", "c", "b", "a" }));
	EXPECT_EQ(list(&f), Names{});
	struct Seek {
		loff_t to;
		Names rest;
	} seeks[] = { { 2, { "c", "b", "a" } }, { 3, { "b", "a" } }, { 1, { "..", "c", "b", "a" } }, { 9, {} } };
	for (const auto &s : seeks) {
		EXPECT_EQ(dcache_dir_lseek(&f, s.to, 0), s.to);
		EXPECT_EQ(list(&f), s.rest) << s.to;
	}
	EXPECT_EQ(dcache_dir_lseek(&f, 0, 2), -EINVAL);
	EXPECT_EQ(dcache_dir_lseek(&f, -1, 0), -EINVAL);
	EXPECT_EQ(dcache_dir_lseek(&f, -100, 1), -EINVAL);
	dcache_dir_close(d->d_inode, &f);
	dput(neg);

	std::string longname(256, 'x');
	struct qstr lq = name(longname, d);
	struct dentry *ld = d_alloc(d, &lq);
	EXPECT_EQ(PTR_ERR(simple_lookup(d->d_inode, ld, 0)), -ENAMETOOLONG);
	dput(ld);

	struct kstatfs st = {};
	EXPECT_EQ(simple_statfs(d, &st), 0);
	EXPECT_EQ(st.f_bsize, 4096);
	EXPECT_EQ(st.f_namelen, 255);
	EXPECT_EQ(st.f_blocks, 0u);
}

TEST_F(SimpleDirTest, LinkCounts)
{
	struct inode *r = root->d_inode;
	// rmdir of a directory that holds only a negative entry.
	struct dentry *d = make(root, "d", S_IFDIR | 0755);
	struct qstr q = name("neg", d);
	struct dentry *neg = d_alloc(d, &q);
	EXPECT_EQ(simple_lookup(d->d_inode, neg, 0), nullptr);
	unsigned root_links = r->i_nlink;
	struct inode *di = d->d_inode;
	ihold(di);
	dget(d);
	EXPECT_EQ(simple_rmdir(r, d), 0);
	EXPECT_EQ(di->i_nlink, 0u);
	EXPECT_EQ(r->i_nlink, root_links - 1);
	dput(neg);
	d_delete(d);
	dput(d);
	iput(di);

	// A full directory refuses.
	struct dentry *full = make(root, "full", S_IFDIR | 0755);
	make(full, "x", S_IFREG | 0644);
	EXPECT_EQ(simple_rmdir(r, full), -ENOTEMPTY);

	// A directory renamed onto an empty one in another parent.
	struct dentry *p1 = make(root, "p1", S_IFDIR | 0755);
	struct dentry *p2 = make(root, "p2", S_IFDIR | 0755);
	struct dentry *a = make(p1, "a", S_IFDIR | 0755);
	struct dentry *b = make(p2, "b", S_IFDIR | 0755);
	unsigned l1 = p1->d_inode->i_nlink, l2 = p2->d_inode->i_nlink;
	struct inode *bi = b->d_inode;
	ihold(bi);
	dget(b);
	EXPECT_EQ(simple_rename(nullptr, p1->d_inode, a, p2->d_inode, b, 0), 0);
	EXPECT_EQ(p1->d_inode->i_nlink, l1 - 1);
	EXPECT_EQ(p2->d_inode->i_nlink, l2);
	EXPECT_EQ(bi->i_nlink, 0u);
	d_move(a, b);
	dput(b);
	iput(bi);
	EXPECT_EQ(simple_rename(nullptr, p1->d_inode, a, p2->d_inode, b, 4), -EINVAL);

	// Exchange of a directory and a file across parents.
	struct dentry *file = make(p1, "file", S_IFREG | 0644);
	l1 = p1->d_inode->i_nlink;
	l2 = p2->d_inode->i_nlink;
	EXPECT_EQ(simple_rename(nullptr, p2->d_inode, a, p1->d_inode, file, RENAME_EXCHANGE), 0);
	EXPECT_EQ(p2->d_inode->i_nlink, l2 - 1);
	EXPECT_EQ(p1->d_inode->i_nlink, l1 + 1);

	// link and unlink.
	struct dentry *f2 = make(p1, "f2", S_IFREG | 0644);
	struct qstr lq = name("hard", p1);
	struct dentry *hard = d_alloc(p1, &lq);
	EXPECT_EQ(simple_lookup(p1->d_inode, hard, 0), nullptr);
	EXPECT_EQ(simple_link(f2, p1->d_inode, hard), 0);
	EXPECT_EQ(f2->d_inode->i_nlink, 2u);
	dput(hard);
	EXPECT_EQ(simple_unlink(p1->d_inode, hard), 0);
	EXPECT_EQ(f2->d_inode->i_nlink, 1u);
}

std::vector<std::string> removed;

TEST_F(SimpleDirTest, RecursiveRemovalCallsChildrenFirst)
{
	struct dentry *top = make(root, "top", S_IFDIR | 0755);
	struct dentry *mid = make(top, "mid", S_IFDIR | 0755);
	make(mid, "leaf1", S_IFREG | 0644);
	make(mid, "leaf2", S_IFREG | 0644);
	make(top, "side", S_IFREG | 0644);
	unsigned root_links = root->d_inode->i_nlink;
	removed.clear();
	simple_recursive_removal(top, [](struct dentry *d) { removed.emplace_back((const char *)d->d_name.name); });
	EXPECT_EQ(removed, (Names{ "side", "leaf2", "leaf1", "mid", "top" }));
	EXPECT_EQ(root->d_inode->i_nlink, root_links - 1);
	struct qstr q = name("top", root);
	EXPECT_EQ(d_lookup(root, &q), nullptr);
}

TEST_F(SimpleDirTest, PermanentlyEmptyDirectory)
{
	struct dentry *d = make(root, "empty", S_IFDIR | 0700);
	struct inode *i = d->d_inode;
	i->i_size = 99;
	i->i_opflags |= IOPF_HAS_XATTR;
	make_empty_dir_inode(i);
	EXPECT_TRUE(is_empty_dir_inode(i));
	EXPECT_FALSE(is_empty_dir_inode(root->d_inode));
	EXPECT_EQ(i->i_mode, (umode_t)(S_IFDIR | 0555));
	EXPECT_EQ(i->i_nlink, 2u);
	EXPECT_EQ(i->i_size, 0);
	EXPECT_EQ(i->i_blkbits, 12);
	EXPECT_FALSE(i->i_opflags & IOPF_HAS_XATTR);

	struct qstr q = name("x", d);
	struct dentry *x = d_alloc(d, &q);
	EXPECT_EQ(PTR_ERR(i->i_op->lookup(i, x, 0)), -ENOENT);
	dput(x);
	EXPECT_EQ(i->i_op->setattr(nullptr, d, nullptr), -EPERM);
	EXPECT_EQ(i->i_op->listxattr(d, nullptr, 0), -EOPNOTSUPP);

	// Only the dots are listed; positions stop at 2.
	struct file f = {};
	f.f_path.dentry = d;
	f.f_inode = i;
	Listing l;
	l.ctx.actor = collect;
	l.ctx.pos = 0;
	EXPECT_EQ(i->i_fop->iterate_shared(&f, &l.ctx), 0);
	EXPECT_EQ(l.names, (Names{ ".", ".." }));
	EXPECT_EQ(l.ctx.pos, 2);
	struct Seek {
		loff_t offset;
		int whence;
		loff_t result;
	} seeks[] = { { 1, 0, 1 }, { 1, 1, 2 }, { 0, 1, 2 }, { 1, 1, -EINVAL }, { 0, 2, 2 },
		      { -3, 2, -EINVAL }, { 3, 0, -EINVAL }, { 0, 0, 0 }, { 0, 3, 0 }, { 2, 3, -ENXIO } };
	for (const auto &s : seeks)
		EXPECT_EQ(i->i_fop->llseek(&f, s.offset, s.whence), s.result) << s.offset << " " << s.whence;
}

// The block count comes from the cached pages: nothing else backs the file.
TEST_F(SimpleDirTest, GetattrCountsCachedPages)
{
	struct dentry *d = make(root, "file", S_IFREG | 0640);
	struct inode *i = d->d_inode;
	i->i_size = 9000;
	i->i_uid = kuid_t{ 7 };
	struct path p = { nullptr, d };
	for (unsigned long pages : { 0ul, 1ul, 3ul }) {
		i->i_mapping->nrpages = pages;
		struct kstat st = {};
		EXPECT_EQ(simple_getattr(&init_user_ns, &p, &st, 0x7ff, 0), 0);
		EXPECT_EQ(st.blocks, pages * 8) << pages;
		EXPECT_EQ(st.size, 9000);
		EXPECT_EQ(st.mode, (umode_t)(S_IFREG | 0640));
		EXPECT_EQ(st.uid.val, 7u);
	}
	i->i_mapping->nrpages = 0;
}

} // namespace
