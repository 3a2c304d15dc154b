// Mount contexts from creation to release, the legacy adapter, trees built
// through each instance policy, reconfiguration, freezing and the pseudo
// and table-built filesystems.
#include <map>
#include <string>
#include "vfs_fixture.h"
#include "host_support.h"
#include <telvo/pseudo_fs.h>
#include <telvo/stat.h>
#include <telvo/slab.h>
#include <telvo/err.h>

namespace {

// A filesystem whose instances carry one number, set by "val=N" and
// changed by reconfiguration; 13 is refused by reconfigure.
struct TreeParams {
	int val = 0;
};
std::map<struct super_block *, int> tree_val;
enum vfs_get_super_keying tree_policy = vfs_get_independent_super;
int tree_fills;
int reconf_saw_readonly_remount;
int freeze_fs_result;

int tree_fill(struct super_block *sb, struct fs_context *fc)
{
	tree_fills++;
	struct inode *root = new_inode(sb);
	if (!root)
		return -ENOMEM;
	root->i_ino = 1;
	root->i_mode = S_IFDIR | 0755;
	sb->s_root = d_make_root(root);
	if (!sb->s_root)
		return -ENOMEM;
	tree_val[sb] = ((struct TreeParams *)fc->fs_private)->val;
	return 0;
}

int tree_parse(struct fs_context *fc, struct fs_parameter *param)
{
	if (strcmp(param->key, "val"))
		return -ENOPARAM;
	if (param->type != fs_value_is_string)
		return invalfc(fc, "val needs a value");
	((struct TreeParams *)fc->fs_private)->val = atoi(param->string);
	return 0;
}

void *tree_key;
int tree_get_tree(struct fs_context *fc)
{
	if (tree_policy == vfs_get_keyed_super)
		return get_tree_keyed(fc, tree_fill, tree_key);
	return vfs_get_super(fc, tree_policy, tree_fill);
}

int tree_reconfigure(struct fs_context *fc)
{
	struct super_block *sb = fc->root->d_sb;
	reconf_saw_readonly_remount = sb->s_readonly_remount;
	int val = ((struct TreeParams *)fc->fs_private)->val;
	if (val == 13)
		return -EINVAL;
	tree_val[sb] = val;
	return 0;
}

int tree_dup(struct fs_context *fc, struct fs_context *src)
{
	fc->fs_private = new TreeParams(*(struct TreeParams *)src->fs_private);
	return 0;
}

void tree_free(struct fs_context *fc)
{
	delete (struct TreeParams *)fc->fs_private;
}

const struct fs_context_operations tree_ops = {
	.free = tree_free,
	.dup = tree_dup,
	.parse_param = tree_parse,
	.get_tree = tree_get_tree,
	.reconfigure = tree_reconfigure,
};

int tree_init(struct fs_context *fc)
{
	fc->fs_private = new TreeParams;
	fc->ops = &tree_ops;
	return 0;
}

int tree_freeze_fs(struct super_block *sb)
{
	return freeze_fs_result;
}

const struct super_operations tree_sops = {
	.freeze_fs = tree_freeze_fs,
};

class Trees : public ::testing::Test {
protected:
	TestFsType type{ "treefs" };
	void SetUp() override
	{
		type.type.init_fs_context = tree_init;
		tree_policy = vfs_get_independent_super;
		tree_fills = 0;
		freeze_fs_result = 0;
		host_log_take();
	}
	void TearDown() override { vfs_settle(); }

	// A mount with the text's parameters: the context holding the tree
	// (s_umount released), or null with *err set.
	struct fs_context *mount(const char *text, int *err = nullptr)
	{
		struct fs_context *fc = fs_context_for_mount(&type.type, 0);
		EXPECT_FALSE(IS_ERR(fc));
		std::string copy = text;
		int ret = generic_parse_monolithic(fc, copy.data());
		if (!ret)
			ret = vfs_get_tree(fc);
		if (err)
			*err = ret;
		if (ret) {
			put_fs_context(fc);
			return nullptr;
		}
		fc->root->d_sb->s_op = &tree_sops;
		up_write(&fc->root->d_sb->s_umount);
		return fc;
	}
	int reconf(struct super_block *sb, unsigned int flags, unsigned int mask, const char *text = nullptr)
	{
		struct fs_context *fc = fs_context_for_reconfigure(sb->s_root, flags, mask);
		EXPECT_FALSE(IS_ERR(fc));
		std::string copy = text ? text : "";
		int ret = text ? generic_parse_monolithic(fc, copy.data()) : 0;
		down_write(&sb->s_umount);
		if (!ret)
			ret = reconfigure_super(fc);
		up_write(&sb->s_umount);
		put_fs_context(fc);
		return ret;
	}
};

TEST_F(Trees, InstancePolicies)
{
	// Independent: a new instance each time.
	struct fs_context *a = mount("val=1");
	struct fs_context *b = mount("val=2");
	ASSERT_TRUE(a && b);
	EXPECT_NE(a->root->d_sb, b->root->d_sb);
	EXPECT_TRUE(a->root->d_sb->s_flags & SBF_BORN);
	EXPECT_TRUE(a->root->d_sb->s_flags & SBF_ACTIVE);
	EXPECT_EQ(tree_val[a->root->d_sb], 1);
	EXPECT_EQ(tree_val[b->root->d_sb], 2);
	// A context that already has a tree builds no second one.
	EXPECT_EQ(vfs_get_tree(a), -EBUSY);
	put_fs_context(a);
	put_fs_context(b);

	// Single: the same root twice, filled once, the second mount's
	// parameters ignored.
	tree_policy = vfs_get_single_super;
	tree_fills = 0;
	a = mount("val=1");
	b = mount("val=2");
	ASSERT_TRUE(a && b);
	EXPECT_EQ(a->root, b->root);
	EXPECT_EQ(tree_fills, 1);
	EXPECT_EQ(tree_val[a->root->d_sb], 1);
	EXPECT_EQ(atomic_read(&a->root->d_sb->s_active), 2);
	put_fs_context(b);
	put_fs_context(a);

	// Single with reconfiguration: the second mount applies its value; a
	// refused value fails the mount and keeps the old one.
	tree_policy = vfs_get_single_reconf_super;
	a = mount("val=1");
	ASSERT_TRUE(a);
	struct super_block *sb = a->root->d_sb;
	b = mount("val=5");
	ASSERT_TRUE(b);
	EXPECT_EQ(tree_val[sb], 5);
	put_fs_context(b);
	int err = 0;
	EXPECT_EQ(mount("val=13", &err), nullptr);
	EXPECT_EQ(err, -EINVAL);
	EXPECT_EQ(tree_val[sb], 5);
	EXPECT_EQ(atomic_read(&sb->s_active), 1);
	put_fs_context(a);
}

TEST_F(Trees, KeyedInstancesAndFailedFills)
{
	int k1, k2;
	tree_policy = vfs_get_keyed_super;
	auto keyed = [&](void *key) {
		tree_key = key;
		return mount("");
	};
	struct fs_context *a = keyed(&k1), *b = keyed(&k2), *c = keyed(&k1);
	EXPECT_EQ(a->root, c->root);
	EXPECT_NE(a->root, b->root);
	EXPECT_EQ(a->root->d_sb->s_fs_info, &k1);
	put_fs_context(a);
	put_fs_context(b);
	put_fs_context(c);

	// A fill that fails drops the half-built instance.
	size_t before = super_blocks_length();
	struct fs_context *fc = fs_context_for_mount(&type.type, 0);
	EXPECT_EQ(get_tree_nodev(fc, [](struct super_block *, struct fs_context *) { return -EIO; }), -EIO);
	EXPECT_EQ(fc->root, nullptr);
	put_fs_context(fc);
	vfs_settle();
	EXPECT_EQ(super_blocks_length(), before);

	// Device filesystems need a source, and no device opens yet.
	fc = fs_context_for_mount(&type.type, 0);
	fc->log.log = (struct fc_log *)kzalloc(sizeof(struct fc_log), GFP_KERNEL);
	refcount_set(&fc->log.log->usage, 1);
	EXPECT_EQ(get_tree_bdev(fc, tree_fill), -EINVAL);
	EXPECT_STREQ(fc->log.log->buffer[0], "e No source specified\n");
	EXPECT_EQ(vfs_parse_fs_string(fc, "source", "/dev/vda", 8), 0);
	EXPECT_EQ(get_tree_bdev(fc, tree_fill), -ENOTBLK);
	EXPECT_STREQ(fc->log.log->buffer[1], "e /dev/vda: Can't open blockdev\n");
	put_fs_context(fc);
}

TEST_F(Trees, ReconfigureSuper)
{
	struct fs_context *m = mount("val=1");
	ASSERT_TRUE(m);
	struct super_block *sb = m->root->d_sb;

	EXPECT_EQ(reconf(sb, 0, SBF_NOEXEC), -EINVAL);
	// A flags-only change of lazy time never marks a read-only transition.
	reconf_saw_readonly_remount = -1;
	EXPECT_EQ(reconf(sb, SBF_LAZYTIME, SBF_LAZYTIME), 0);
	EXPECT_EQ(reconf_saw_readonly_remount, 0);
	EXPECT_TRUE(sb->s_flags & SBF_LAZYTIME);
	// Going read-only: marked during the filesystem's step, clear after.
	EXPECT_EQ(reconf(sb, SBF_READONLY, SBF_READONLY), 0);
	EXPECT_EQ(reconf_saw_readonly_remount, 1);
	EXPECT_EQ(sb->s_readonly_remount, 0);
	EXPECT_TRUE(sb->s_flags & SBF_READONLY);
	EXPECT_TRUE(sb->s_flags & SBF_LAZYTIME);
	// A refused reconfiguration changes nothing; forced, the flags apply
	// with a warning.
	EXPECT_EQ(reconf(sb, 0, SBF_READONLY, "val=13"), -EINVAL);
	EXPECT_TRUE(sb->s_flags & SBF_READONLY);
	EXPECT_EQ(sb->s_readonly_remount, 0);
	host_log_take();
	EXPECT_EQ(reconf(sb, SBF_FORCE, SBF_READONLY, "val=13"), 0);
	EXPECT_FALSE(sb->s_flags & SBF_READONLY);
	EXPECT_NE(host_log_take().find("forced remount of a treefs fs returned -22"), std::string::npos);

	// Frozen: refused.
	ASSERT_EQ(freeze_super(sb), 0);
	EXPECT_EQ(reconf(sb, SBF_SYNCWRITE, SBF_SYNCWRITE), -EBUSY);
	EXPECT_EQ(thaw_super(sb), 0);
	EXPECT_EQ(reconf(sb, SBF_SYNCWRITE, SBF_SYNCWRITE), 0);
	put_fs_context(m);
}

TEST_F(Trees, FreezeAndThaw)
{
	struct fs_context *m = mount("");
	ASSERT_TRUE(m);
	struct super_block *sb = m->root->d_sb;
	int active = atomic_read(&sb->s_active);

	EXPECT_EQ(thaw_super(sb), -EINVAL);
	ASSERT_EQ(freeze_super(sb), 0);
	EXPECT_EQ(sb->s_writers.frozen, SB_FREEZE_COMPLETE);
	EXPECT_EQ(atomic_read(&sb->s_active), active + 1);
	EXPECT_EQ(freeze_super(sb), -EBUSY);
	EXPECT_EQ(atomic_read(&sb->s_active), active + 1);
	// Writers at every level wait for the thaw.
	for (int level = SB_FREEZE_WRITE; level <= SB_FREEZE_FS; level++)
		EXPECT_FALSE(__sb_start_write_trylock(sb, level)) << level;
	EXPECT_EQ(thaw_super(sb), 0);
	EXPECT_EQ(sb->s_writers.frozen, SB_UNFROZEN);
	EXPECT_EQ(atomic_read(&sb->s_active), active);
	for (int level = SB_FREEZE_WRITE; level <= SB_FREEZE_FS; level++) {
		EXPECT_TRUE(__sb_start_write_trylock(sb, level)) << level;
		__sb_end_write(sb, level);
	}

	// The filesystem refusing: back to unfrozen, reference dropped.
	freeze_fs_result = -EIO;
	host_log_take();
	EXPECT_EQ(freeze_super(sb), -EIO);
	EXPECT_EQ(host_log_take(), "\0013VFS:Filesystem freeze failed\n");
	EXPECT_EQ(sb->s_writers.frozen, SB_UNFROZEN);
	EXPECT_EQ(atomic_read(&sb->s_active), active);
	EXPECT_TRUE(__sb_start_write_trylock(sb, SB_FREEZE_WRITE));
	__sb_end_write(sb, SB_FREEZE_WRITE);
	freeze_fs_result = 0;

	// Read-only: frozen without the semaphores.
	sb->s_flags |= SBF_READONLY;
	ASSERT_EQ(freeze_super(sb), 0);
	EXPECT_EQ(sb->s_writers.frozen, SB_FREEZE_COMPLETE);
	EXPECT_TRUE(__sb_start_write_trylock(sb, SB_FREEZE_WRITE));
	__sb_end_write(sb, SB_FREEZE_WRITE);
	EXPECT_EQ(thaw_super(sb), 0);
	EXPECT_EQ(sb->s_writers.frozen, SB_UNFROZEN);
	EXPECT_EQ(atomic_read(&sb->s_active), active);

	// Unborn: nothing frozen and no reference kept.
	sb->s_flags &= ~SBF_BORN;
	EXPECT_EQ(freeze_super(sb), 0);
	EXPECT_EQ(sb->s_writers.frozen, SB_UNFROZEN);
	EXPECT_EQ(atomic_read(&sb->s_active), active);
	sb->s_flags |= SBF_BORN;
	put_fs_context(m);
}

TEST_F(Trees, EmergencyThawAndRemount)
{
	struct fs_context *m = mount("");
	ASSERT_TRUE(m);
	struct super_block *sb = m->root->d_sb;
	int active = atomic_read(&sb->s_active);

	// A request without memory is reported, not lost silently.
	host_log_take();
	host_alloc_fail(0, 1);
	emergency_thaw_all();
	host_alloc_fail(-1, 0);
	EXPECT_EQ(host_log_take(), "\0014Emergency Thaw dropped: out of memory\n");

	ASSERT_EQ(freeze_super(sb), 0);
	emergency_thaw_all();
	flush_workqueue(system_wq);
	EXPECT_EQ(sb->s_writers.frozen, SB_UNFROZEN);
	EXPECT_EQ(atomic_read(&sb->s_active), active);
	EXPECT_NE(host_log_take().find("\0014Emergency Thaw complete\n"), std::string::npos);

	// Without a block device a superblock stays writable.
	emergency_remount();
	flush_workqueue(system_wq);
	EXPECT_FALSE(sb->s_flags & SBF_READONLY);
	EXPECT_NE(host_log_take().find("Emergency Remount complete\n"), std::string::npos);
	put_fs_context(m);
}

TEST_F(Trees, ContextsDuplicateAndReleaseTheirReferences)
{
	struct fs_context *fc = fs_context_for_mount(&type.type, SBF_READONLY);
	ASSERT_FALSE(IS_ERR(fc));
	EXPECT_EQ(fc->purpose, FS_CONTEXT_FOR_MOUNT);
	EXPECT_EQ(fc->sb_flags, (unsigned)SBF_READONLY);
	EXPECT_EQ(fc->sb_flags_mask, 0u);
	EXPECT_STREQ(fc->log.prefix, "treefs");
	EXPECT_TRUE(fc->need_free);
	EXPECT_EQ(vfs_parse_fs_string(fc, "val", "7", 1), 0);
	EXPECT_EQ(vfs_parse_fs_string(fc, "source", "none", 4), 0);

	struct fs_context *dup = vfs_dup_fs_context(fc);
	ASSERT_FALSE(IS_ERR(dup));
	EXPECT_EQ(((struct TreeParams *)dup->fs_private)->val, 7);
	EXPECT_NE(dup->fs_private, fc->fs_private);
	EXPECT_EQ(dup->source, nullptr);
	// A context with a tree is not duplicated: the copy would hold none
	// of the tree's references.
	ASSERT_EQ(vfs_get_tree(fc), 0);
	up_write(&fc->root->d_sb->s_umount);
	EXPECT_EQ(vfs_dup_fs_context(fc), ERR_PTR(-EBUSY));

	// A reconfiguration context keeps its superblock active.
	struct super_block *sb = fc->root->d_sb;
	int active = atomic_read(&sb->s_active);
	struct fs_context *rc = fs_context_for_reconfigure(fc->root, 0, SBF_READONLY);
	ASSERT_FALSE(IS_ERR(rc));
	EXPECT_EQ(rc->purpose, FS_CONTEXT_FOR_RECONFIGURE);
	EXPECT_EQ(rc->root, fc->root);
	EXPECT_EQ(atomic_read(&sb->s_active), active + 1);
	put_fs_context(rc);
	EXPECT_EQ(atomic_read(&sb->s_active), active);

	put_fs_context(dup);
	put_fs_context(fc);

	// A type whose init fails gives its error, released.
	type.type.init_fs_context = [](struct fs_context *) { return -EPERM; };
	EXPECT_EQ(fs_context_for_mount(&type.type, 0), ERR_PTR(-EPERM));
}

// A type without contexts: the parameters come back as option text.
std::string legacy_seen;
struct dentry *legacy_mount(struct file_system_type *type, int flags, const char *dev, void *data)
{
	legacy_seen = data ? (const char *)data : "(null)";
	return (struct dentry *)ERR_PTR(-ENODEV);
}

TEST(LegacyAdapter, GathersOptionText)
{
	TestFsType t("legacyfs");
	t.type.mount = legacy_mount;
	struct fs_context *fc = fs_context_for_mount(&t.type, 0);
	ASSERT_FALSE(IS_ERR(fc));
	EXPECT_EQ(fc->ops, &legacy_fs_context_ops);
	struct fc_log *log = (struct fc_log *)kzalloc(sizeof(*log), GFP_KERNEL);
	refcount_set(&log->usage, 1);
	fc->log.log = log;
	auto last = [&] { return std::string(log->buffer[(u8)(log->head - 1) % 8]); };

	EXPECT_EQ(vfs_parse_fs_string(fc, "a", nullptr, 0), 0);
	EXPECT_EQ(vfs_parse_fs_string(fc, "b", "c", 1), 0);
	EXPECT_EQ(vfs_parse_fs_string(fc, "source", "dev", 3), 0);
	// Shared flags never reach the text.
	EXPECT_EQ(vfs_parse_fs_string(fc, "ro", nullptr, 0), 0);
	struct legacy_fs_context *ctx = (struct legacy_fs_context *)fc->fs_private;
	EXPECT_STREQ(ctx->legacy_data, "a,b=c");
	EXPECT_EQ(ctx->data_size, 5u);

	EXPECT_EQ(vfs_parse_fs_string(fc, "d", "x,y", 3), -EINVAL);
	EXPECT_EQ(last(), "e VFS: Legacy: Option 'd' contained comma\n");
	struct fs_parameter blob = {};
	blob.key = "bin";
	blob.type = fs_value_is_blob;
	EXPECT_EQ(vfs_parse_fs_param(fc, &blob), -EINVAL);
	EXPECT_EQ(last(), "e VFS: Legacy: Parameter type for 'bin' not supported\n");

	// Fill to the page's edge: size + 2 + length may reach 4096, not pass it.
	std::string v(4096 - 2 - 5 - 2, 'v');
	EXPECT_EQ(vfs_parse_fs_string(fc, "e", v.data(), v.size() + 1), -EINVAL);
	EXPECT_EQ(last(), "e VFS: Legacy: Cumulative options too large\n");
	EXPECT_STREQ(ctx->legacy_data, "a,b=c");
	EXPECT_EQ(vfs_parse_fs_string(fc, "e", v.data(), v.size()), 0);
	EXPECT_EQ(ctx->data_size, 4095u);
	EXPECT_EQ(strlen(ctx->legacy_data), 4095u);

	// The copy has its own page with the same text.
	struct fs_context *dup = vfs_dup_fs_context(fc);
	ASSERT_FALSE(IS_ERR(dup));
	struct legacy_fs_context *dctx = (struct legacy_fs_context *)dup->fs_private;
	EXPECT_NE(dctx->legacy_data, ctx->legacy_data);
	EXPECT_STREQ(dctx->legacy_data, ctx->legacy_data);
	put_fs_context(dup);

	// No monolithic data after individual parameters.
	host_log_take();
	char text[] = "x=1";
	EXPECT_EQ(parse_monolithic_mount_data(fc, text), -EINVAL);
	EXPECT_EQ(host_log_take(), "\0014fs_context: VFS: Can't mix monolithic and individual options\n");
	EXPECT_EQ(vfs_get_tree(fc), -ENODEV);
	EXPECT_EQ(legacy_seen.size(), 4095u);
	put_fs_context(fc);

	// Monolithic data is passed on as it is, and then refuses parameters.
	fc = fs_context_for_mount(&t.type, 0);
	ASSERT_FALSE(IS_ERR(fc));
	char opts[] = "p=q,r";
	EXPECT_EQ(parse_monolithic_mount_data(fc, opts), 0);
	EXPECT_EQ(vfs_parse_fs_string(fc, "s", nullptr, 0), -EINVAL);
	EXPECT_EQ(vfs_get_tree(fc), -ENODEV);
	EXPECT_EQ(legacy_seen, "p=q,r");
	put_fs_context(fc);
}

struct PseudoType {
	struct file_system_type type = {};
	PseudoType()
	{
		type.name = "pseudotest";
		type.kill_sb = kill_anon_super;
		type.init_fs_context = [](struct fs_context *fc) {
			return init_pseudo(fc, 0x1234) ? 0 : -ENOMEM;
		};
	}
};

TEST(Pseudo, OneGlobalHiddenInstanceWithARootDirectory)
{
	PseudoType t;
	struct fs_context *fc = fs_context_for_mount(&t.type, 0);
	ASSERT_FALSE(IS_ERR(fc));
	EXPECT_TRUE(fc->global);
	ASSERT_EQ(vfs_get_tree(fc), 0);
	struct super_block *sb = fc->root->d_sb;
	up_write(&sb->s_umount);
	EXPECT_TRUE(sb->s_flags & SBF_NOUSER);
	EXPECT_EQ(sb->s_magic, 0x1234u);
	EXPECT_EQ(sb->s_maxbytes, 0xffffffff000LL);
	EXPECT_EQ(sb->s_op, &simple_super_operations);
	EXPECT_EQ(sb->s_time_gran, 1u);
	EXPECT_EQ(sb->s_root->d_inode->i_ino, 1u);
	EXPECT_EQ(sb->s_root->d_inode->i_mode, (umode_t)(S_IFDIR | 0600));
	put_fs_context(fc);
	vfs_settle();
}

const struct file_operations table_fops = {};
const struct tree_descr files[] = {
	{ nullptr, nullptr, 0 },
	{ "one", &table_fops, 0444 },
	{ "two", &table_fops, 0600 },
	{ nullptr, nullptr, 0 },
	{ "four", &table_fops, 0644 },
	{ "", nullptr, 0 },
};

TEST(SimpleFillSuper, RowIndexIsTheInodeNumber)
{
	TestFsType t("tablefs");
	// The table's entries are pinned: they go with the tree.
	t.type.kill_sb = kill_litter_super;
	struct fs_context *fc = fs_context_for_mount(&t.type, 0);
	ASSERT_FALSE(IS_ERR(fc));
	host_log_take();
	ASSERT_EQ(get_tree_nodev(fc, [](struct super_block *sb, struct fs_context *) {
			  return simple_fill_super(sb, 0x5678, files);
		  }),
		  0);
	up_write(&fc->root->d_sb->s_umount);
	EXPECT_EQ(host_log_take(), "\0014simple_fill_super: tablefs passed in a files arraywith an index of 1!\n");
	struct dentry *root = fc->root;
	EXPECT_EQ(root->d_inode->i_mode, (umode_t)(S_IFDIR | 0755));
	EXPECT_EQ(root->d_inode->i_nlink, 2u);
	std::map<std::string, std::pair<unsigned long, umode_t>> seen;
	struct dentry *child;
	list_for_each_entry(child, &root->d_subdirs, d_child)
		seen[(const char *)child->d_name.name] = { child->d_inode->i_ino, child->d_inode->i_mode };
	EXPECT_EQ(seen.size(), 3u);
	EXPECT_EQ(seen["one"], std::make_pair(1ul, (umode_t)(S_IFREG | 0444)));
	EXPECT_EQ(seen["two"], std::make_pair(2ul, (umode_t)(S_IFREG | 0600)));
	EXPECT_EQ(seen["four"], std::make_pair(4ul, (umode_t)(S_IFREG | 0644)));
	EXPECT_EQ(root->d_sb->s_magic, 0x5678u);
	// Unmount takes the table's entries with it.
	put_fs_context(fc);
	vfs_settle();
}

} // namespace
