// Mount namespaces: copies for a new task, release, and the listing
// iterator that resumes across reads while the tree changes.
#include "mount_fixture.h"
#include <vector>
#include <telvo/seq_file.h>
#include <telvo/sched/task.h>

namespace {

class MntNs : public MountTree {
protected:
	struct dentry *a = nullptr, *b = nullptr;
	struct mount *ma = nullptr, *mb = nullptr;

	void SetUp() override
	{
		MountTree::SetUp();
		// Start-up sets the namespace limits; host programs skip it.
		if (!init_user_ns.ucount_max[UCOUNT_MNT_NAMESPACES])
			init_user_ns.ucount_max[UCOUNT_MNT_NAMESPACES] = 1000;
		a = subdir(root->mnt.mnt_root, "a");
		b = subdir(root->mnt.mnt_root, "b");
		ma = new_mount();
		mb = new_mount();
		ASSERT_EQ(attach(ma, root, a), 0);
		ASSERT_EQ(attach(mb, root, b), 0);
	}
	void TearDown() override
	{
		dput(a);
		dput(b);
		MountTree::TearDown();
	}
};

TEST_F(MntNs, AllocationNumbersNamedNamespacesOnly)
{
	struct mnt_namespace *n1 = alloc_mnt_ns(&init_user_ns, false);
	struct mnt_namespace *anon = alloc_mnt_ns(&init_user_ns, true);
	struct mnt_namespace *n2 = alloc_mnt_ns(&init_user_ns, false);
	ASSERT_FALSE(IS_ERR(n1));
	ASSERT_FALSE(IS_ERR(anon));
	ASSERT_FALSE(IS_ERR(n2));
	EXPECT_EQ(n2->seq, n1->seq + 1);
	EXPECT_TRUE(is_anon_ns(anon));
	EXPECT_EQ(anon->ns.inum, 0u);
	EXPECT_GT(n1->ns.inum, 0xF0000000u);
	EXPECT_EQ(n1->ns.ops, &mntns_operations);
	EXPECT_STREQ(mntns_operations.name, "mnt");
	EXPECT_EQ(mntns_operations.type, 0x20000);
	free_mnt_ns(n1);
	free_mnt_ns(anon);
	free_mnt_ns(n2);
}

TEST_F(MntNs, CopyRepointsTheNewTasksRootAndDirectory)
{
	refcount_set(&ns.ns.count, 1);
	struct mnt_namespace *same = copy_mnt_ns(0, &ns, &init_user_ns, nullptr);
	EXPECT_EQ(same, &ns);
	EXPECT_EQ(refcount_read(&ns.ns.count), 2u);

	struct fs_struct fs = {};
	spin_lock_init(&fs.lock);
	seqcount_init(&fs.seq);
	fs.users = 1;
	fs.root = { mntget(&root->mnt), dget(root->mnt.mnt_root) };
	fs.pwd = { mntget(&mb->mnt), dget(mb->mnt.mnt_root) };
	int root_before = mnt_get_count(root), mb_before = mnt_get_count(mb);

	struct mnt_namespace *n = copy_mnt_ns(CLONE_NEW_MOUNT_NS, &ns, &init_user_ns, &fs);
	ASSERT_FALSE(IS_ERR(n));
	EXPECT_NE(n, &ns);
	EXPECT_EQ(n->mounts, 3u);
	EXPECT_NE(n->root, root);
	EXPECT_EQ(fs.root.mnt, &n->root->mnt);
	EXPECT_EQ(fs.pwd.dentry, mb->mnt.mnt_root);
	EXPECT_NE(fs.pwd.mnt, &mb->mnt);
	EXPECT_EQ(real_mount(fs.pwd.mnt)->mnt_ns, n);
	// The old mounts lost the references the new task's record had.
	EXPECT_EQ(mnt_get_count(root), root_before - 1);
	EXPECT_EQ(mnt_get_count(mb), mb_before - 1);
	// Same owner: nothing is locked.
	struct mount *p;
	int listed = 0;
	list_for_each_entry(p, &n->list, mnt_list) {
		EXPECT_EQ(p->mnt_ns, n);
		EXPECT_FALSE(p->mnt.mnt_flags & MNTF_LOCKED);
		listed++;
	}
	EXPECT_EQ(listed, 3);

	path_put(&fs.root);
	path_put(&fs.pwd);
	put_mnt_ns(n);
	mnt_settle();
}

int record_show(struct seq_file *m, struct vfsmount *mnt)
{
	seq_printf(m, "%d ", real_mount(mnt)->mnt_id);
	return 0;
}

TEST_F(MntNs, ListingResumesAfterTheLastMountShown)
{
	struct proc_mounts *p = (struct proc_mounts *)calloc(1, sizeof(struct proc_mounts));
	p->ns = &ns;
	p->show = record_show;
	INIT_LIST_HEAD(&p->cursor.mnt_list);
	p->cursor.mnt.mnt_flags = MNTF_CURSOR;
	char mem[256];
	struct seq_file m = {};
	m.buf = mem;
	m.size = sizeof(mem);
	m.private_data = p;

	// First read: two records, stopping before the third.
	loff_t pos = 0;
	void *v = mounts_op.start(&m, &pos);
	ASSERT_EQ(v, root);
	v = mounts_op.next(&m, v, &pos);
	ASSERT_EQ(v, ma);
	v = mounts_op.next(&m, v, &pos);
	ASSERT_EQ(v, mb);
	mounts_op.stop(&m, v);

	// Mounts added between reads come after the cursor.
	struct dentry *c = subdir(root->mnt.mnt_root, "c");
	struct mount *mc = new_mount();
	ASSERT_EQ(attach(mc, root, c), 0);

	std::vector<void *> second;
	for (v = mounts_op.start(&m, &pos); v; v = mounts_op.next(&m, v, &pos)) {
		EXPECT_EQ(mounts_op.show(&m, v), 0);
		second.push_back(v);
	}
	mounts_op.stop(&m, v);
	EXPECT_EQ(second, (std::vector<void *>{ mb, mc }));
	EXPECT_EQ(std::string(mem, m.count), std::to_string(mb->mnt_id) + " " + std::to_string(mc->mnt_id) + " ");
	// The walk ended: the cursor left the list and a later read finds nothing.
	EXPECT_TRUE(list_empty(&p->cursor.mnt_list));
	EXPECT_EQ(mounts_op.start(&m, &pos), nullptr);
	mounts_op.stop(&m, nullptr);
	mnt_cursor_del(&ns, &p->cursor);
	free(p);
	dput(c);
}

TEST_F(MntNs, EventsMoveOncePerChange)
{
	u64 before = ns.event;
	struct dentry *c = subdir(root->mnt.mnt_root, "c");
	struct mount *mc = new_mount();
	ASSERT_EQ(attach(mc, root, c), 0);
	EXPECT_GT(ns.event, before);
	u64 now = ns.event;
	__touch_mnt_namespace(&ns);
	EXPECT_EQ(ns.event, now);
	dput(c);
}

} // namespace
