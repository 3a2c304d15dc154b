// Per-task roots and working directories: sharing, unsharing, pivoting.
#include "mount_fixture.h"
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/sched/signal.h>

namespace {

class FsStruct : public MountTree {
protected:
	struct fs_struct *saved = nullptr;
	void SetUp() override
	{
		MountTree::SetUp();
		saved = current->fs;
	}
	void TearDown() override
	{
		current->fs = saved;
		MountTree::TearDown();
	}
	struct path at(struct dentry *d) { return { &root->mnt, d }; }
};

TEST_F(FsStruct, SharersSeeEachOthersDirectoryUntilOneUnshares)
{
	struct dentry *a = subdir(root->mnt.mnt_root, "a");
	struct dentry *b = subdir(root->mnt.mnt_root, "b");
	struct fs_struct *fs = copy_fs_struct(&init_fs);
	ASSERT_NE(fs, nullptr);
	EXPECT_EQ(fs->umask, 0022);
	// This task and another share the record.
	fs->users = 2;
	current->fs = fs;
	struct fs_struct *other = fs;

	struct path pa = at(a), pb = at(b);
	set_fs_pwd(current->fs, &pa);
	EXPECT_EQ(other->pwd.dentry, a);
	int before = mnt_get_count(root);

	ASSERT_EQ(unshare_fs_struct(), 0);
	EXPECT_NE(current->fs, other);
	EXPECT_EQ(other->users, 1);
	EXPECT_EQ(current->fs->pwd.dentry, a);
	EXPECT_EQ(mnt_get_count(root), before + 1);
	set_fs_pwd(current->fs, &pb);
	EXPECT_EQ(other->pwd.dentry, a);
	struct path got;
	get_fs_pwd(current->fs, &got);
	EXPECT_TRUE(path_equal(&got, &pb));
	path_put(&got);

	exit_fs(current);
	EXPECT_EQ(current->fs, nullptr);
	free_fs_struct(other);
	EXPECT_EQ(mnt_get_count(root), before - 1);
	dput(a);
	dput(b);
}

// Tasks on the initial process's thread list, each with a record of its own.
TEST_F(FsStruct, ChrootFsRefsChangesExactlyTheOldRoot)
{
	struct dentry *oldd = subdir(root->mnt.mnt_root, "old");
	struct dentry *newd = subdir(root->mnt.mnt_root, "new");
	struct dentry *else_d = subdir(root->mnt.mnt_root, "else");
	struct path oldp = at(oldd), newp = at(newd), elsep = at(else_d);
	struct {
		struct path root, pwd;
	} setups[] = { { oldp, oldp }, { oldp, elsep }, { elsep, oldp }, { elsep, elsep } };
	constexpr int N = std::size(setups);
	struct task_struct *ts[N];
	for (int i = 0; i < N; i++) {
		ts[i] = new struct task_struct(init_task);
		spin_lock_init(&ts[i]->alloc_lock);
		ts[i]->fs = copy_fs_struct(&init_fs);
		set_fs_root(ts[i]->fs, &setups[i].root);
		set_fs_pwd(ts[i]->fs, &setups[i].pwd);
		spin_lock(&tasklist_lock);
		list_add_tail(&ts[i]->thread_node, &init_task.signal->thread_head);
		spin_unlock(&tasklist_lock);
	}
	chroot_fs_refs(&oldp, &newp);
	for (int i = 0; i < N; i++) {
		SCOPED_TRACE(i);
		struct fs_struct *fs = ts[i]->fs;
		EXPECT_TRUE(path_equal(&fs->root, path_equal(&setups[i].root, &oldp) ? &newp : &setups[i].root));
		EXPECT_TRUE(path_equal(&fs->pwd, path_equal(&setups[i].pwd, &oldp) ? &newp : &setups[i].pwd));
	}
	for (int i = 0; i < N; i++) {
		spin_lock(&tasklist_lock);
		list_del(&ts[i]->thread_node);
		spin_unlock(&tasklist_lock);
		exit_fs(ts[i]);
		delete ts[i];
	}
	// Every reference moved or dropped: only the test's own remain.
	EXPECT_EQ(d_count(oldd), 1);
	EXPECT_EQ(d_count(newd), 1);
	EXPECT_EQ(d_count(else_d), 1);
	dput(oldd);
	dput(newd);
	dput(else_d);
}

} // namespace
