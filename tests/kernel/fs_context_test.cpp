// Mount contexts in the image: a pseudo filesystem built through a context
// and the generic tree frame, frozen and thawed, and the legacy adapter's
// gathered text, on 32 bits.
#include "ktest.h"
#include <telvo/fs.h>
#include <telvo/fs_context.h>
#include <telvo/fs_parser.h>
#include <telvo/fs_struct.h>
#include <telvo/path.h>
#include <telvo/sched.h>
#include <telvo/pseudo_fs.h>
#include <telvo/dcache.h>
#include <telvo/stat.h>
#include <telvo/rcupdate.h>
#include <telvo/workqueue.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/string.h>

namespace {

int ktest_pseudo_init(struct fs_context *fc)
{
	return init_pseudo(fc, 0x6b707366) ? 0 : -ENOMEM;
}

constinit struct file_system_type ktest_pseudo_type = {
	.name = "ktestpseudo",
	.init_fs_context = ktest_pseudo_init,
	.kill_sb = kill_anon_super,
};

struct dentry *ktest_legacy_mount(struct file_system_type *type, int flags, const char *dev, void *data)
{
	return (struct dentry *)ERR_PTR(strcmp((const char *)data, "a,b=c") ? -EINVAL : -ENODEV);
}

constinit struct file_system_type ktest_legacy_type = {
	.name = "ktestlegacy",
	.mount = ktest_legacy_mount,
	.kill_sb = kill_anon_super,
};

KTEST(fs_context, pseudo_filesystem_is_built_frozen_and_thawed)
{
	struct fs_context *fc = fs_context_for_mount(&ktest_pseudo_type, 0);
	KASSERT_TRUE(!IS_ERR(fc));
	KASSERT_EQ(vfs_get_tree(fc), 0);
	struct super_block *sb = fc->root->d_sb;
	up_write(&sb->s_umount);
	KEXPECT_EQ(sb->s_magic, 0x6b707366ul);
	KEXPECT_EQ(sb->s_maxbytes, 0xffffffff000LL);
	KEXPECT_TRUE(sb->s_flags & SBF_NOUSER);
	KEXPECT_TRUE(sb->s_flags & SBF_BORN);
	KEXPECT_EQ(sb->s_root->d_inode->i_ino, 1ul);
	KEXPECT_EQ(sb->s_root->d_inode->i_mode, (umode_t)(S_IFDIR | 0600));
	KEXPECT_EQ(vfs_get_tree(fc), -EBUSY);

	KEXPECT_EQ(freeze_super(sb), 0);
	KEXPECT_EQ(freeze_super(sb), -EBUSY);
	KEXPECT_FALSE(sb_start_write_trylock(sb));
	KEXPECT_EQ(thaw_super(sb), 0);
	KEXPECT_EQ(thaw_super(sb), -EINVAL);
	KEXPECT_TRUE(sb_start_write_trylock(sb));
	sb_end_write(sb);
	put_fs_context(fc);
	rcu_barrier();
	flush_workqueue(system_wq);
}

KTEST(fs_context, legacy_adapter_passes_gathered_text)
{
	struct fs_context *fc = fs_context_for_mount(&ktest_legacy_type, 0);
	KASSERT_TRUE(!IS_ERR(fc));
	KEXPECT_EQ(vfs_parse_fs_string(fc, "a", nullptr, 0), 0);
	KEXPECT_EQ(vfs_parse_fs_string(fc, "b", "c", 1), 0);
	KEXPECT_EQ(vfs_parse_fs_string(fc, "ro", nullptr, 0), 0);
	KEXPECT_EQ(vfs_parse_fs_string(fc, "d", "x,y", 3), -EINVAL);
	// The type's mount sees exactly "a,b=c".
	KEXPECT_EQ(vfs_get_tree(fc), -ENODEV);
	KEXPECT_EQ(fc->sb_flags, (unsigned)SBF_READONLY);
	put_fs_context(fc);
}

// Path-valued parameters: a string is a path from the working directory,
// whatever the (unset) descriptor field holds.
KTEST(fs_context, path_parameters_resolve_from_the_working_directory)
{
	struct fs_context *fc = fs_context_for_mount(&ktest_pseudo_type, 0);
	KASSERT_TRUE(!IS_ERR(fc));
	struct path pwd, got;
	get_fs_pwd(current->fs, &pwd);

	char dot[] = ".", missing[] = "no/such/name";
	struct fs_parameter param = {};
	param.key = "source";
	param.type = fs_value_is_string;
	param.string = dot;
	param.dirfd = 0;
	KEXPECT_EQ(fs_lookup_param(fc, &param, false, 0, &got), 0);
	KEXPECT_TRUE(got.dentry == pwd.dentry && got.mnt == pwd.mnt);
	path_put(&got);

	got = {};
	KEXPECT_EQ(fs_lookup_param(fc, &param, true, 0, &got), -ENOTBLK);
	KEXPECT_TRUE(got.dentry == nullptr && got.mnt == nullptr);

	param.string = missing;
	KEXPECT_EQ(fs_lookup_param(fc, &param, false, 0, &got), -ENOENT);

	param.type = fs_value_is_flag;
	KEXPECT_EQ(fs_lookup_param(fc, &param, false, 0, &got), -EINVAL);

	path_put(&pwd);
	put_fs_context(fc);
}

} // namespace
