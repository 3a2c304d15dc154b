// Mounts in the image: a test filesystem mounted, stacked on one directory
// and released; the delayed release of a kernel thread's last put; the
// mount-hash size; the layouts of the records.
#include "ktest.h"
#include "ktest_fs.h"
#include <telvo/dcache.h>
#include <telvo/fs.h>
#include <telvo/stat.h>
#include <telvo/fs_context.h>
#include <telvo/fs_struct.h>
#include <telvo/mount.h>
#include <telvo/user_namespace.h>
#include <telvo/rcupdate.h>
#include <telvo/workqueue.h>
#include <telvo/sched.h>
#include <telvo/delay.h>
#include <telvo/jiffies.h>
#include <telvo/string.h>
#include <telvo/kstrtox.h>
#include <telvo/init.h>
#include <telvo/printk.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include "fs/mount.h"

namespace {

// The 32-bit layouts user copies and the names cache rely on.
static_assert(sizeof(struct filename) == 16);
static_assert(EMBEDDED_NAME_MAX == 4080);
static_assert(sizeof(struct vfsmount) == 16);
static_assert(__builtin_offsetof(struct fs_struct, users) == 0);

constinit struct file_system_type mnt_fs_type = {
	.name = "ktestmntfs",
	.init_fs_context = ktest_fs<ktest_fs_root>::init_fs_context,
	.kill_sb = kill_anon_super,
};

void settle()
{
	rcu_barrier();
	flush_workqueue(system_wq);
}

struct dentry *subdir(struct dentry *parent, const char *name)
{
	struct qstr q = QSTR_INIT(name, (u32)strlen(name));
	q.hash = full_name_hash(parent, name, q.len);
	struct dentry *d = d_alloc(parent, &q);
	if (d)
		d_add(d, ktest_fs_inode(parent->d_sb, S_IFDIR | 0755));
	return d;
}

// Attaches child on (parent, where) as a mount call would.
int attach(struct mount *child, struct mount *parent, struct dentry *where)
{
	struct path p = { &parent->mnt, where };
	path_get(&p);
	struct mountpoint *mp = lock_mount(&p);
	if (IS_ERR(mp)) {
		path_put(&p);
		return PTR_ERR(mp);
	}
	int err = graft_tree(child, real_mount(p.mnt), mp);
	unlock_mount(mp);
	path_put(&p);
	return err;
}

} // namespace

// A kernel thread's own root and working directory at a kernel mount,
// three mounts stacked on one directory, then everything taken down with
// every count back where it was.
KTEST(mount, stacked_mounts_land_on_the_topmost)
{
	KASSERT_EQ(register_filesystem(&mnt_fs_type), 0);
	struct vfsmount *k = kern_mount(&mnt_fs_type);
	KASSERT_TRUE(!IS_ERR(k));
	struct mount *root = real_mount(k);

	// TODO: the initial mount tree; until it exists the test thread gets a
	// private record rooted at its kernel mount.
	struct fs_struct *saved = current->fs;
	struct fs_struct *fs = copy_fs_struct(&init_fs);
	KASSERT_TRUE(fs != nullptr);
	struct path top = { k, k->mnt_root };
	set_fs_root(fs, &top);
	set_fs_pwd(fs, &top);
	current->fs = fs;
	KEXPECT_EQ(current_umask(), 0022);

	struct mnt_namespace ns = {};
	INIT_LIST_HEAD(&ns.list);
	init_waitqueue_head(&ns.poll);
	spin_lock_init(&ns.ns_lock);
	ns.user_ns = &init_user_ns;
	ns.root = root;
	ns.mounts = 1;
	root->mnt_ns = &ns;
	list_add_tail(&root->mnt_list, &ns.list);

	struct dentry *d = subdir(k->mnt_root, "stack");
	KASSERT_TRUE(d != nullptr);
	struct mount *m[3];
	for (int i = 0; i < 3; i++) {
		struct vfsmount *v = vfs_kern_mount(&mnt_fs_type, 0, "stacked", nullptr);
		KASSERT_TRUE(!IS_ERR(v));
		m[i] = real_mount(v);
		KEXPECT_STREQ(m[i]->mnt_devname, "stacked");
		KEXPECT_EQ(attach(m[i], root, d), 0);
	}
	KEXPECT_TRUE(m[0]->mnt_parent == root);
	KEXPECT_TRUE(m[1]->mnt_parent == m[0]);
	KEXPECT_TRUE(m[2]->mnt_parent == m[1]);
	KEXPECT_TRUE(m[2]->mnt_mountpoint == m[1]->mnt.mnt_root);
	KEXPECT_EQ(ns.mounts, 4u);
	struct path at = { k, d };
	struct vfsmount *first = lookup_mnt(&at);
	KEXPECT_TRUE(first == &m[0]->mnt);
	mntput(first);

	// Write access through the top mount, then a read-only switch.
	KEXPECT_EQ(mnt_want_write(&m[2]->mnt), 0);
	lock_mount_hash();
	KEXPECT_EQ(mnt_make_readonly(m[2]), -EBUSY);
	unlock_mount_hash();
	mnt_drop_write(&m[2]->mnt);
	lock_mount_hash();
	KEXPECT_EQ(mnt_make_readonly(m[2]), 0);
	unlock_mount_hash();
	KEXPECT_EQ(mnt_want_write(&m[2]->mnt), -EROFS);
	KEXPECT_EQ(mnt_get_writers(m[2]), 0);

	// Take the stack down; the kernel mount's own count is back to the
	// owner's and the test thread's.
	namespace_lock();
	lock_mount_hash();
	umount_tree(m[0], UMOUNT_SYNC);
	unlock_mount_hash();
	namespace_unlock();
	dput(d);
	root->mnt_ns = MNT_NS_INTERNAL;
	list_del_init(&root->mnt_list);
	KEXPECT_EQ(mnt_get_count(root), 3); // owner, root and pwd
	KEXPECT_FALSE(d_mountpoint(d));

	current->fs = saved;
	free_fs_struct(fs);
	KEXPECT_EQ(mnt_get_count(root), 1);
	// Internal: released at once. The stacked mounts go a tick later.
	kern_unmount(k);
	settle();
	KEXPECT_EQ(unregister_filesystem(&mnt_fs_type), 0);
}

namespace {
// Whether jiffies advance: machines without a timer driver have no tick.
bool tick_runs()
{
	unsigned long start = jiffies;
	for (long i = 0; i < 5000000 && jiffies == start; i++)
		cpu_relax();
	return jiffies != start;
}
} // namespace

// A kernel thread's last mntput leaves the release to a worker a tick
// later; the superblock is still held right after the put.
KTEST(mount, last_put_from_a_kernel_thread_releases_a_tick_later)
{
	if (!(current->flags & TASKF_KTHREAD) || !tick_runs()) {
		printk(KERN_INFO "ktest: no tick or not a kernel thread, skipped\n");
		return;
	}
	KASSERT_EQ(register_filesystem(&mnt_fs_type), 0);
	struct vfsmount *v = vfs_kern_mount(&mnt_fs_type, 0, nullptr, nullptr);
	KASSERT_TRUE(!IS_ERR(v));
	struct super_block *sb = v->mnt_sb;
	atomic_inc(&sb->s_active);
	unsigned long start = jiffies;
	mntput(v);
	bool held = atomic_read(&sb->s_active) == 2 || jiffies != start;
	KEXPECT_TRUE(held);
	for (int i = 0; i < 500 && atomic_read(&sb->s_active) != 1; i++)
		msleep(4);
	KEXPECT_EQ(atomic_read(&sb->s_active), 1);
	KEXPECT_TRUE(time_after(jiffies, start));
	deactivate_super(sb);
	settle();
	KEXPECT_EQ(unregister_filesystem(&mnt_fs_type), 0);
}

// "mhash_entries=" rounds up to a power of two; without it the table is
// sized from memory, with shift and mask to match.
KTEST(mount, mount_hash_size_follows_the_option)
{
	KEXPECT_EQ(m_hash_mask + 1, 1u << m_hash_shift);
	KEXPECT_EQ(mp_hash_mask + 1, 1u << mp_hash_shift);
	const char *opt = saved_command_line ? strstr(saved_command_line, "mhash_entries=") : nullptr;
	if (!opt)
		return;
	unsigned long n = simple_strtoul(opt + strlen("mhash_entries="), nullptr, 0);
	unsigned long want = 1;
	while (want < n)
		want <<= 1;
	KEXPECT_EQ((unsigned long)m_hash_mask + 1, want);
}

#include "ktest_user.h"

// Names from real user pages: an unterminated page-long name, NULL, a
// kernel address and the empty name; a name that runs into an unmapped
// page faults.
KTEST(mount, getname_from_user_pages)
{
	user_pages up;
	KASSERT_TRUE(up.map(0x7));
	const unsigned long u = user_pages::base;

	memset(up.alias(u), 'a', PAGE_SIZE);
	memset(up.alias(u + PAGE_SIZE), 0, PAGE_SIZE);
	KEXPECT_EQ(PTR_ERR(getname((const char __user *)u)), -ENAMETOOLONG);
	KEXPECT_EQ(PTR_ERR(getname(nullptr)), -EFAULT);
	KEXPECT_EQ(PTR_ERR(getname((const char __user *)0xc0000000)), -EFAULT);
	KEXPECT_EQ(PTR_ERR(getname((const char __user *)(u + PAGE_SIZE))), -ENOENT);

	// 4079 characters stay embedded, 4080 do not.
	up.alias(u)[4079] = '\0';
	struct filename *f = getname((const char __user *)u);
	KASSERT_TRUE(!IS_ERR(f));
	KEXPECT_TRUE(f->name == f->iname);
	putname(f);
	up.alias(u)[4079] = 'a';
	up.alias(u)[4080] = '\0';
	f = getname((const char __user *)u);
	KASSERT_TRUE(!IS_ERR(f));
	KEXPECT_TRUE(f->name != f->iname);
	KEXPECT_EQ(strlen(f->name), 4080u);
	putname(f);

	// Page 3 is unmapped: a name running into it faults.
	memset(up.alias(u + 2 * PAGE_SIZE), 'b', PAGE_SIZE);
	KEXPECT_EQ(PTR_ERR(getname((const char __user *)(u + 3 * PAGE_SIZE - 100))), -EFAULT);
}
