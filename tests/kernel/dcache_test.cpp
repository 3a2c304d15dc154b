// The dentry cache in the image: a tree of the simple directory library,
// names printed from real dentries, lookups, listing and removal, and the
// hash sized by the boot option.
#include "ktest.h"
#include <telvo/dcache.h>
#include <telvo/fs.h>
#include <telvo/stat.h>
#include <telvo/fs_context.h>
#include <telvo/user_namespace.h>
#include <telvo/rcupdate.h>
#include <telvo/workqueue.h>
#include <telvo/sprintf.h>
#include <telvo/string.h>
#include <telvo/init.h>
#include <telvo/err.h>

namespace {

void kill_tree(struct super_block *sb)
{
	if (sb->s_root)
		d_genocide(sb->s_root);
	kill_anon_super(sb);
}

constinit struct file_system_type kdcache_fs_type = {
	.name = "kdcachefs",
	.kill_sb = kill_tree,
};

struct inode *make_inode(struct super_block *sb, umode_t mode)
{
	struct inode *inode = new_inode(sb);
	if (!inode)
		return nullptr;
	inode->i_ino = get_next_ino();
	inode->i_mode = mode;
	if (S_ISDIR(mode)) {
		inode->i_op = &simple_dir_inode_operations;
		set_nlink(inode, 2);
	}
	return inode;
}

// Creates a pinned entry as mknod on a simple filesystem does.
struct dentry *make(struct dentry *parent, const char *name, umode_t mode)
{
	struct dentry *d = d_alloc_name(parent, name);
	if (!d)
		return nullptr;
	(void)simple_lookup(parent->d_inode, d, 0);
	d_instantiate(d, make_inode(parent->d_sb, mode));
	if (S_ISDIR(mode))
		inc_nlink(parent->d_inode);
	return d;
}

struct Names {
	struct dir_context ctx;
	char text[128];
	size_t len;
};

bool collect(struct dir_context *ctx, const char *name, int namelen, loff_t pos, u64 ino, unsigned type)
{
	Names *n = container_of(ctx, Names, ctx);
	n->len += scnprintf(n->text + n->len, sizeof(n->text) - n->len, "%.*s ", namelen, name);
	return true;
}

KTEST(dcache, a_simple_tree_is_named_listed_and_removed)
{
	KASSERT_EQ(register_filesystem(&kdcache_fs_type), 0);
	struct fs_context fc = {};
	fc.fs_type = &kdcache_fs_type;
	fc.user_ns = &init_user_ns;
	struct super_block *sb = sget_fc(&fc, nullptr, set_anon_super_fc);
	KASSERT_TRUE(!IS_ERR(sb));
	sb->s_root = d_make_root(make_inode(sb, S_IFDIR | 0755));
	KASSERT_TRUE(sb->s_root != nullptr);
	sb->s_flags |= SBF_ACTIVE | SBF_BORN;
	up_write(&sb->s_umount);
	long dentries = nr_dentry_total();

	struct dentry *etc = make(sb->s_root, "etc", S_IFDIR | 0755);
	KASSERT_TRUE(etc != nullptr);
	struct dentry *passwd = make(etc, "passwd", S_IFREG | 0644);
	KASSERT_TRUE(passwd != nullptr);
	char buf[64];
	snprintf(buf, sizeof(buf), "%pd|%pd2|%pd3", passwd, passwd, passwd);
	KEXPECT_STREQ(buf, "passwd|etc/passwd|/etc/passwd");

	struct qstr q = QSTR_INIT("passwd", 6);
	struct dentry *found = d_hash_and_lookup(etc, &q);
	KEXPECT_EQ(found, passwd);
	dput(found);

	struct file f = {};
	f.f_path.dentry = etc;
	f.f_inode = etc->d_inode;
	KASSERT_EQ(dcache_dir_open(etc->d_inode, &f), 0);
	Names n = {};
	n.ctx.actor = collect;
	KEXPECT_EQ(dcache_readdir(&f, &n.ctx), 0);
	KEXPECT_STREQ(n.text, ". .. passwd ");
	dcache_dir_close(etc->d_inode, &f);

	simple_recursive_removal(etc, nullptr);
	KEXPECT_EQ(d_hash_and_lookup(sb->s_root, &q), nullptr);
	rcu_barrier();
	KEXPECT_EQ(nr_dentry_total(), dentries);

	deactivate_super(sb);
	rcu_barrier();
	flush_workqueue(system_wq);
	KEXPECT_EQ(unregister_filesystem(&kdcache_fs_type), 0);
}

KTEST(dcache, the_hash_follows_the_boot_option)
{
	KEXPECT_LT(d_hash_shift, 32u);
	KEXPECT_GT(d_hash_shift, 0u);
	if (strstr(saved_command_line, "dhash_entries=1000"))
		KEXPECT_EQ(d_hash_shift, 22u);
}

} // namespace
