/*
 * Kernel-internal pseudo filesystems (one global, not user-mountable
 * instance per mount context) and small filesystems built from a static
 * table of files.
 */
#include <telvo/pseudo_fs.h>
#include <telvo/dcache.h>
#include <telvo/stat.h>
#include <telvo/slab.h>
#include <telvo/printk.h>
#include <telvo/errno.h>

namespace {
int pseudo_fs_fill_super(struct super_block *s, struct fs_context *fc)
{
	struct pseudo_fs_context *ctx = (struct pseudo_fs_context *)fc->fs_private;
	struct inode *root;

	// The largest size the page cache can index.
	s->s_maxbytes = 0xffffffff000LL;
	s->s_blocksize = 4096;
	s->s_blocksize_bits = 12;
	s->s_magic = ctx->magic;
	s->s_op = ctx->ops ? ctx->ops : &simple_super_operations;
	s->s_xattr = ctx->xattr;
	s->s_time_gran = 1;
	root = new_inode(s);
	if (!root)
		return -ENOMEM;
	root->i_ino = 1;
	root->i_mode = S_IFDIR | 0600;
	root->i_atime = root->i_mtime = root->i_ctime = current_time(root);
	s->s_root = d_make_root(root);
	if (!s->s_root)
		return -ENOMEM;
	s->s_d_op = ctx->dops;
	return 0;
}

int pseudo_fs_get_tree(struct fs_context *fc)
{
	return get_tree_nodev(fc, pseudo_fs_fill_super);
}

void pseudo_fs_free(struct fs_context *fc)
{
	kfree(fc->fs_private);
}

constinit const struct fs_context_operations pseudo_fs_context_ops = {
	.free = pseudo_fs_free,
	.get_tree = pseudo_fs_get_tree,
};
} // namespace

extern "C" struct pseudo_fs_context *init_pseudo(struct fs_context *fc, unsigned long magic)
{
	struct pseudo_fs_context *ctx = (struct pseudo_fs_context *)kzalloc(sizeof(*ctx), GFP_KERNEL);

	if (likely(ctx)) {
		ctx->magic = magic;
		fc->fs_private = ctx;
		fc->ops = &pseudo_fs_context_ops;
		fc->sb_flags |= SBF_NOUSER;
		fc->global = true;
	}
	return ctx;
}

extern "C" int simple_fill_super(struct super_block *s, unsigned long magic, const struct tree_descr *files)
{
	struct inode *inode;
	struct dentry *root;
	struct dentry *dentry;
	int i;

	s->s_blocksize = 4096;
	s->s_blocksize_bits = 12;
	s->s_magic = magic;
	s->s_op = &simple_super_operations;
	s->s_time_gran = 1;

	inode = new_inode(s);
	if (!inode)
		return -ENOMEM;
	// The root is inode 1: the table's rows start at 2.
	inode->i_ino = 1;
	inode->i_mode = S_IFDIR | 0755;
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
	inode->i_op = &simple_dir_inode_operations;
	inode->i_fop = &simple_dir_operations;
	set_nlink(inode, 2);
	root = d_make_root(inode);
	if (!root)
		return -ENOMEM;
	for (i = 0; !files->name || files->name[0]; i++, files++) {
		if (!files->name)
			continue;
		if (unlikely(i == 1))
			printk(KERN_WARNING "%s: %s passed in a files arraywith an index of 1!\n", "simple_fill_super",
			       s->s_type->name);
		dentry = d_alloc_name(root, files->name);
		if (!dentry)
			goto out;
		inode = new_inode(s);
		if (!inode) {
			dput(dentry);
			goto out;
		}
		inode->i_mode = S_IFREG | files->mode;
		inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
		inode->i_fop = files->ops;
		inode->i_ino = i;
		d_add(dentry, inode);
	}
	s->s_root = root;
	return 0;
out:
	d_genocide(root);
	shrink_dcache_parent(root);
	dput(root);
	return -ENOMEM;
}
