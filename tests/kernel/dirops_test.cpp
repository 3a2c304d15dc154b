// The directory-changing calls on the root filesystem: their error table
// through the system-call entry points with names in real user pages,
// renames of hard links and of two directories into each other from two
// threads, a busy mount point, a temporary file linked once, a delegation
// that makes an unlink wait, symbolic-link bodies in the page cache, and
// the seek calls on a file of our own.
#include "ktest.h"
#include <telvo/dcache.h>
#include <telvo/fs.h>
#include <telvo/file.h>
#include <telvo/fdtable.h>
#include <telvo/namei.h>
#include <telvo/stat.h>
#include <telvo/mount.h>
#include <telvo/ramfs.h>
#include <telvo/pagemap.h>
#include <telvo/highmem.h>
#include <telvo/writeback.h>
#include <telvo/kdev_t.h>
#include <telvo/kthread.h>
#include <telvo/init_syscalls.h>
#include <telvo/sched.h>
#include <telvo/delay.h>
#include <telvo/completion.h>
#include <telvo/jiffies.h>
#include <telvo/sched/task.h>
#include <telvo/printk.h>
#include <telvo/fcntl.h>
#include <telvo/string.h>
#include <telvo/time32.h>
#include <telvo/workqueue.h>
#include <telvo/rcupdate.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include "fs/mount.h"
#include "ktest_user.h"

namespace {

constexpr unsigned int RENAME_WHITEOUT_V = 0x4;

// Names copied into a user page, one slot each.
struct user_names {
	user_pages up;
	unsigned int next = 0;

	bool map() { return up.map(0x7); }
	const char __user *operator()(const char *s)
	{
		unsigned long u = user_pages::base + (next++ % 16) * 256;
		(void)strscpy((char *)up.alias(u), s, 256);
		return (const char __user *)u;
	}
};

int removal(const char *name)
{
	struct path p;
	int err = kern_path(name, 0, &p);
	if (err)
		return err;
	bool dir = d_is_dir(p.dentry);
	path_put(&p);
	return dir ? init_rmdir(name) : init_unlink(name);
}

struct inode *inode_of(const char *name)
{
	struct path p;
	if (kern_path(name, 0, &p))
		return nullptr;
	struct inode *i = d_inode(p.dentry);
	path_put(&p);
	return i;
}

} // namespace

// The calls' error table, from the names alone.
KTEST(dirops, error_table_through_the_calls)
{
	user_names n;
	KASSERT_TRUE(n.map());
	KASSERT_EQ(sys_mkdir(n("/ktest-dirops"), 0755), 0);

	// A trailing slash is a directory: mkdir takes it, mknod does not.
	KEXPECT_EQ(sys_mkdir(n("/ktest-dirops/a/"), 0755), 0);
	KEXPECT_EQ(sys_mknod(n("/ktest-dirops/b/"), S_IFIFO | 0644, 0), -ENOENT);
	KEXPECT_EQ(sys_mknod(n("/ktest-dirops/b"), S_IFDIR | 0755, 0), -EPERM);
	KEXPECT_EQ(sys_mknod(n("/ktest-dirops/b"), 0170000, 0), -EINVAL);
	KEXPECT_EQ(sys_mkdir(n("/ktest-dirops/a"), 0755), -EEXIST);
	KEXPECT_EQ(sys_mkdir(n("/ktest-dirops/a/."), 0755), -EEXIST);
	KEXPECT_EQ(sys_mknod(n("/ktest-dirops/f"), S_IFREG | 0644, 0), 0);
	KEXPECT_EQ(sys_mkdir(n("/ktest-dirops/f/x"), 0755), -ENOTDIR);

	// Device numbers in the user encoding: major 0x123, minor 0x45678.
	KEXPECT_EQ(sys_mknod(n("/ktest-dirops/dev"), S_IFCHR | 0600, 0x45612378), 0);
	struct inode *dev = inode_of("/ktest-dirops/dev");
	KASSERT_TRUE(dev != nullptr);
	KEXPECT_EQ(MAJOR(dev->i_rdev), 0x123u);
	KEXPECT_EQ(MINOR(dev->i_rdev), 0x45678u);
	KEXPECT_EQ(sys_unlink(n("/ktest-dirops/dev")), 0);

	KEXPECT_EQ(sys_rmdir(n("/ktest-dirops/a/.")), -EINVAL);
	KEXPECT_EQ(sys_rmdir(n("/ktest-dirops/a/..")), -ENOTEMPTY);
	KEXPECT_EQ(sys_rmdir(n("/")), -EBUSY);
	KEXPECT_EQ(sys_rmdir(n("/ktest-dirops/f")), -ENOTDIR);
	KEXPECT_EQ(sys_rmdir(n("/ktest-dirops/none")), -ENOENT);
	KEXPECT_EQ(sys_rmdir(n("/ktest-dirops")), -ENOTEMPTY);

	KEXPECT_EQ(sys_unlink(n("/ktest-dirops/a")), -EISDIR);
	KEXPECT_EQ(sys_unlink(n("/ktest-dirops/a/")), -EISDIR);
	KEXPECT_EQ(sys_unlink(n("/ktest-dirops/f/")), -ENOTDIR);
	KEXPECT_EQ(sys_unlink(n("/ktest-dirops/none/")), -ENOENT);
	KEXPECT_EQ(sys_unlink(n("/ktest-dirops/a/..")), -EISDIR);
	KEXPECT_EQ(sys_unlinkat(AT_FDCWD, n("/ktest-dirops/f"), 0x100), -EINVAL);
	KEXPECT_EQ(sys_unlinkat(AT_FDCWD, n("/ktest-dirops/f"), 0x200), -ENOTDIR);

	KEXPECT_EQ(sys_mkdir(n("/ktest-dirops/a/b"), 0755), 0);
	KEXPECT_EQ(sys_rename(n("/ktest-dirops/a"), n("/ktest-dirops/a/b")), -EINVAL);
	KEXPECT_EQ(sys_rename(n("/ktest-dirops/a/b"), n("/ktest-dirops/a")), -ENOTEMPTY);
	KEXPECT_EQ(sys_renameat2(AT_FDCWD, n("/ktest-dirops/f"), AT_FDCWD, n("/ktest-dirops/none"), RENAME_EXCHANGE),
		   -ENOENT);
	KEXPECT_EQ(sys_renameat2(AT_FDCWD, n("/ktest-dirops/f"), AT_FDCWD, n("/ktest-dirops/a"), RENAME_NOREPLACE),
		   -EEXIST);
	KEXPECT_EQ(sys_renameat2(AT_FDCWD, n("/ktest-dirops/f"), AT_FDCWD, n("/ktest-dirops/g"), 0x8), -EINVAL);
	KEXPECT_EQ(sys_renameat2(AT_FDCWD, n("/ktest-dirops/f"), AT_FDCWD, n("/ktest-dirops/g"),
				 RENAME_EXCHANGE | RENAME_WHITEOUT_V),
		   -EINVAL);
	KEXPECT_EQ(sys_rename(n("/ktest-dirops/f/"), n("/ktest-dirops/g")), -ENOTDIR);
	KEXPECT_EQ(sys_rename(n("/ktest-dirops/f"), n("/ktest-dirops/g/")), -ENOTDIR);
	KEXPECT_EQ(sys_rename(n("/ktest-dirops/none"), n("/ktest-dirops/g")), -ENOENT);
	KEXPECT_EQ(sys_rename(n("/ktest-dirops/a/."), n("/ktest-dirops/g")), -EBUSY);
	KEXPECT_EQ(sys_renameat2(AT_FDCWD, n("/ktest-dirops/f"), AT_FDCWD, n("/ktest-dirops/a/.."), RENAME_NOREPLACE),
		   -EEXIST);
	// A directory named with a trailing slash may move.
	KEXPECT_EQ(sys_rename(n("/ktest-dirops/a/b/"), n("/ktest-dirops/c")), 0);

	KEXPECT_EQ(sys_linkat(AT_FDCWD, n("/ktest-dirops/f"), AT_FDCWD, n("/ktest-dirops/h"), 0x1), -EINVAL);
	KEXPECT_EQ(sys_link(n("/ktest-dirops/a"), n("/ktest-dirops/h")), -EPERM);
	KEXPECT_EQ(sys_link(n("/ktest-dirops/f"), n("/ktest-dirops/a")), -EEXIST);
	KEXPECT_EQ(sys_symlink(n(""), n("/ktest-dirops/l")), -ENOENT);

	// Creation lookups: an existing name, a new one with a trailing slash, "/".
	struct path p;
	KEXPECT_EQ(PTR_ERR(kern_path_create(AT_FDCWD, "/ktest-dirops/f", &p, 0)), -EEXIST);
	KEXPECT_EQ(PTR_ERR(kern_path_create(AT_FDCWD, "/ktest-dirops/new/", &p, 0)), -ENOENT);
	struct dentry *d = kern_path_create(AT_FDCWD, "/ktest-dirops/new/", &p, LKUP_DIRECTORY);
	KEXPECT_TRUE(!IS_ERR(d) && d_is_negative(d));
	if (!IS_ERR(d))
		done_path_create(&p, d);
	KEXPECT_EQ(PTR_ERR(kern_path_locked("/", &p)), -EINVAL);

	for (const char *name : { "/ktest-dirops/f", "/ktest-dirops/c", "/ktest-dirops/a", "/ktest-dirops" })
		KEXPECT_EQ(removal(name), 0);
	KEXPECT_EQ(inode_of("/ktest-dirops"), nullptr);
}

// Two names of one inode: the rename succeeds and both stay.
KTEST(dirops, rename_onto_a_hard_link_of_the_same_inode)
{
	KASSERT_EQ(init_mkdir("/ktest-dirops", 0755), 0);
	KEXPECT_EQ(init_mknod("/ktest-dirops/f", S_IFIFO | 0644, 0), 0);
	KEXPECT_EQ(init_link("/ktest-dirops/f", "/ktest-dirops/h"), 0);
	struct inode *i = inode_of("/ktest-dirops/f");
	KASSERT_TRUE(i != nullptr);
	KEXPECT_EQ(i->i_nlink, 2u);
	KEXPECT_EQ(do_renameat2(AT_FDCWD, getname_kernel("/ktest-dirops/h"), AT_FDCWD,
				getname_kernel("/ktest-dirops/f"), 0),
		   0);
	KEXPECT_EQ(inode_of("/ktest-dirops/h"), i);
	KEXPECT_EQ(inode_of("/ktest-dirops/f"), i);
	KEXPECT_EQ(i->i_nlink, 2u);
	KEXPECT_EQ(init_unlink("/ktest-dirops/h"), 0);
	KEXPECT_EQ(i->i_nlink, 1u);
	KEXPECT_EQ(init_unlink("/ktest-dirops/f"), 0);
	KEXPECT_EQ(init_rmdir("/ktest-dirops"), 0);
}

namespace {
struct cross_run {
	const char *from, *to;
	struct completion *go;
	unsigned int delay_us;
	int result;
	struct completion done;
};

int cross_rename(void *data)
{
	auto *r = static_cast<cross_run *>(data);
	wait_for_completion(r->go);
	// Varying head starts: each side wins some rounds.
	udelay(r->delay_us);
	r->result = do_renameat2(AT_FDCWD, getname_kernel(r->from), AT_FDCWD, getname_kernel(r->to), 0);
	complete(&r->done);
	while (!kthread_should_stop())
		schedule_timeout_interruptible(1);
	return 0;
}
struct churn_run {
	const char *from, *to;
	struct completion *go;
	int moves, refused, bad;
	struct completion done;
};

// Moves its directory into the other one and back, over and over.
int churn(void *data)
{
	auto *r = static_cast<churn_run *>(data);
	wait_for_completion(r->go);
	for (int i = 0; i < 300; i++) {
		int err = do_renameat2(AT_FDCWD, getname_kernel(r->from), AT_FDCWD, getname_kernel(r->to), 0);
		if (err == 0) {
			r->moves++;
			// Only its owner moves a directory out again: this cannot fail.
			if (do_renameat2(AT_FDCWD, getname_kernel(r->to), AT_FDCWD, getname_kernel(r->from), 0))
				r->bad++;
		} else if (err == -ENOENT || err == -EINVAL) {
			r->refused++;
		} else {
			r->bad++;
		}
	}
	complete(&r->done);
	while (!kthread_should_stop())
		schedule_timeout_interruptible(1);
	return 0;
}

// On its own CPU where there is one, so that both really run at once.
struct task_struct *start_on(int (*fn)(void *), void *data, unsigned int cpu)
{
	struct task_struct *t = kthread_create(fn, data, "ktest-rename-%u", cpu);
	if (IS_ERR(t))
		return t;
	if (cpu < num_online_cpus())
		kthread_bind(t, cpu);
	get_task_struct(t);
	wake_up_process(t);
	return t;
}

// Starts both sides, lets them go together and waits until both are done:
// stopping a thread that has not run yet would skip its work.
template <typename Run> bool run_pair(int (*fn)(void *), Run &a, Run &b, struct completion &go, unsigned long timeout)
{
	init_completion(&go);
	init_completion(&a.done);
	init_completion(&b.done);
	struct task_struct *ta = start_on(fn, &a, 0);
	if (IS_ERR(ta))
		return false;
	struct task_struct *tb = start_on(fn, &b, 1);
	complete_all(&go);
	bool ok = !IS_ERR(tb) && wait_for_completion_timeout(&a.done, timeout) &&
		  wait_for_completion_timeout(&b.done, timeout);
	kthread_stop(ta);
	put_task_struct(ta);
	if (!IS_ERR(tb)) {
		kthread_stop(tb);
		put_task_struct(tb);
	}
	return ok;
}
} // namespace

// x into y and y into x at once: one wins, the other finds its source
// gone or is the trap; nobody deadlocks.
KTEST(dirops, cross_renames_of_two_directories)
{
	KASSERT_EQ(init_mkdir("/ktest-dirops", 0755), 0);
	int wins = 0, traps = 0;
	for (int round = 0; round < 50; round++) {
		KASSERT_EQ(init_mkdir("/ktest-dirops/x", 0755), 0);
		KASSERT_EQ(init_mkdir("/ktest-dirops/y", 0755), 0);
		struct completion go;
		cross_run a = { "/ktest-dirops/x", "/ktest-dirops/y/x", &go, (unsigned)(round % 7) * 5, 1, {} };
		cross_run b = { "/ktest-dirops/y", "/ktest-dirops/x/y", &go, (unsigned)(round % 5) * 25, 1, {} };
		KASSERT_TRUE(run_pair(cross_rename, a, b, go, 30 * HZ));
		KEXPECT_EQ((a.result == 0) + (b.result == 0), 1);
		KEXPECT_TRUE(a.result == 0 || a.result == -ENOENT || a.result == -EINVAL);
		KEXPECT_TRUE(b.result == 0 || b.result == -ENOENT || b.result == -EINVAL);
		wins += a.result == 0;
		traps += a.result == -EINVAL || b.result == -EINVAL;
		if (a.result == 0) {
			KEXPECT_EQ(init_rmdir("/ktest-dirops/y/x"), 0);
			KEXPECT_EQ(init_rmdir("/ktest-dirops/y"), 0);
		} else {
			KEXPECT_EQ(init_rmdir("/ktest-dirops/x/y"), 0);
			KEXPECT_EQ(init_rmdir("/ktest-dirops/x"), 0);
		}
	}
	pr_info("dirops: the first thread won %d of 50 cross renames, %d losers met the trap\n", wins, traps);

	// Both at it for a while: no deadlock, nothing lost.
	KASSERT_EQ(init_mkdir("/ktest-dirops/x", 0755), 0);
	KASSERT_EQ(init_mkdir("/ktest-dirops/y", 0755), 0);
	struct completion go;
	churn_run a = { "/ktest-dirops/x", "/ktest-dirops/y/x", &go, 0, 0, 0, {} };
	churn_run b = { "/ktest-dirops/y", "/ktest-dirops/x/y", &go, 0, 0, 0, {} };
	KASSERT_TRUE(run_pair(churn, a, b, go, 120 * HZ));
	KEXPECT_EQ(a.bad + b.bad, 0);
	KEXPECT_EQ(a.moves + a.refused, 300);
	KEXPECT_EQ(b.moves + b.refused, 300);
	pr_info("dirops: churn moved %d and %d times\n", a.moves, b.moves);
	KEXPECT_EQ(init_rmdir("/ktest-dirops/x"), 0);
	KEXPECT_EQ(init_rmdir("/ktest-dirops/y"), 0);
	KEXPECT_EQ(init_rmdir("/ktest-dirops"), 0);
}

// Something mounted here in the caller's namespace: busy until unmounted.
KTEST(dirops, rmdir_of_a_mount_point_is_busy)
{
	KASSERT_EQ(init_mkdir("/ktest-dirops", 0755), 0);
	KASSERT_EQ(init_mkdir("/ktest-dirops/m", 0755), 0);
	KASSERT_EQ(init_mount("none", "/ktest-dirops/m", "ramfs", 0, nullptr), 0);
	KEXPECT_EQ(init_rmdir("/ktest-dirops/m"), -EBUSY);
	KEXPECT_EQ(do_renameat2(AT_FDCWD, getname_kernel("/ktest-dirops/m"), AT_FDCWD,
				getname_kernel("/ktest-dirops/n"), 0),
		   -EBUSY);
	// The unmount call is not there yet: take the tree down by hand.
	struct path p;
	KASSERT_EQ(kern_path("/ktest-dirops/m", LKUP_FOLLOW, &p), 0);
	KEXPECT_TRUE(p.dentry == p.mnt->mnt_root);
	namespace_lock();
	lock_mount_hash();
	umount_tree(real_mount(p.mnt), UMOUNT_SYNC);
	unlock_mount_hash();
	namespace_unlock();
	path_put(&p);
	KEXPECT_EQ(init_rmdir("/ktest-dirops/m"), 0);
	KEXPECT_EQ(init_rmdir("/ktest-dirops"), 0);
}

// An unlinked inode that may be linked takes one name, then no more.
KTEST(dirops, temporary_file_is_linked_once)
{
	KASSERT_EQ(init_mkdir("/ktest-dirops", 0755), 0);
	KASSERT_EQ(init_mknod("/ktest-dirops/t", S_IFIFO | 0600, 0), 0);
	struct path old;
	KASSERT_EQ(kern_path("/ktest-dirops/t", 0, &old), 0);
	struct inode *inode = d_inode(old.dentry);
	KEXPECT_EQ(init_unlink("/ktest-dirops/t"), 0);
	KEXPECT_EQ(inode->i_nlink, 0u);

	auto link_to = [&](const char *name) {
		struct path p;
		struct dentry *d = kern_path_create(AT_FDCWD, name, &p, 0);
		if (IS_ERR(d))
			return (int)PTR_ERR(d);
		int err = vfs_link(old.dentry, p.mnt->mnt_userns, d_inode(p.dentry), d, nullptr);
		done_path_create(&p, d);
		return err;
	};
	// Unlinked and not marked: no name for it.
	KEXPECT_EQ(link_to("/ktest-dirops/u"), -ENOENT);
	spin_lock(&inode->i_lock);
	inode->i_state |= I_MAY_LINK;
	spin_unlock(&inode->i_lock);
	KEXPECT_EQ(link_to("/ktest-dirops/u"), 0);
	KEXPECT_FALSE(inode->i_state & I_MAY_LINK);
	KEXPECT_EQ(inode_of("/ktest-dirops/u"), inode);
	KEXPECT_EQ(init_unlink("/ktest-dirops/u"), 0);
	KEXPECT_EQ(link_to("/ktest-dirops/v"), -ENOENT);
	path_put(&old);
	KEXPECT_EQ(init_rmdir("/ktest-dirops"), 0);
}

namespace {
struct inode *deleg_inode;
int deleg_breaks, deleg_waits;
} // namespace

// Stands for a delegation held elsewhere on deleg_inode, returned once waited for.
extern "C" int ktest_break_lease(struct inode *inode, unsigned int mode, unsigned int type)
{
	if (inode != READ_ONCE(deleg_inode) || type != 4)
		return 0;
	if (mode & 0x800) {
		deleg_breaks++;
		return -EWOULDBLOCK;
	}
	deleg_waits++;
	WRITE_ONCE(deleg_inode, nullptr);
	return 0;
}

// The unlink meets a delegation, waits with no lock held and repeats.
KTEST(dirops, delegation_makes_the_unlink_wait_and_repeat)
{
	KASSERT_EQ(init_mkdir("/ktest-dirops", 0755), 0);
	KASSERT_EQ(init_mknod("/ktest-dirops/d", S_IFIFO | 0600, 0), 0);
	struct inode *inode = inode_of("/ktest-dirops/d");
	KASSERT_TRUE(inode != nullptr);
	deleg_breaks = deleg_waits = 0;
	WRITE_ONCE(deleg_inode, inode);
	KEXPECT_EQ(init_unlink("/ktest-dirops/d"), 0);
	KEXPECT_EQ(deleg_breaks, 1);
	KEXPECT_EQ(deleg_waits, 1);
	KEXPECT_EQ(inode_of("/ktest-dirops/d"), nullptr);

	// Touching waits the same way and succeeds.
	KASSERT_EQ(init_mknod("/ktest-dirops/e", S_IFIFO | 0600, 0), 0);
	WRITE_ONCE(deleg_inode, inode_of("/ktest-dirops/e"));
	KEXPECT_EQ(init_utimes("/ktest-dirops/e", nullptr), 0);
	KEXPECT_EQ(deleg_breaks, 2);
	KEXPECT_EQ(deleg_waits, 2);
	WRITE_ONCE(deleg_inode, nullptr);
	KEXPECT_EQ(init_unlink("/ktest-dirops/e"), 0);
	KEXPECT_EQ(init_rmdir("/ktest-dirops"), 0);
}

// Bodies in page 0: read with and without the dentry, cut at 4095, copied
// out truncated and without a terminator.
KTEST(dirops, symlink_bodies_in_the_page_cache)
{
	user_names n;
	KASSERT_TRUE(n.map());
	KASSERT_EQ(init_mkdir("/ktest-dirops", 0755), 0);
	KASSERT_EQ(init_symlink("abcdef", "/ktest-dirops/l"), 0);
	struct path p;
	KASSERT_EQ(kern_path("/ktest-dirops/l", 0, &p), 0);
	struct inode *inode = d_inode(p.dentry);
	KEXPECT_TRUE(d_is_symlink(p.dentry));
	KEXPECT_EQ(inode->i_size, 6);

	DEFINE_DELAYED_CALL(done);
	const char *body = vfs_get_link(p.dentry, &done);
	KASSERT_TRUE(!IS_ERR(body));
	KEXPECT_EQ(strcmp(body, "abcdef"), 0);
	do_delayed_call(&done);
	clear_delayed_call(&done);
	body = page_get_link(nullptr, inode, &done);
	KASSERT_TRUE(!IS_ERR(body));
	KEXPECT_EQ(strcmp(body, "abcdef"), 0);
	do_delayed_call(&done);

	// Into 3 bytes: "abc" and nothing after it.
	char __user *buf = (char __user *)n("zzzzzzzz");
	KEXPECT_EQ(vfs_readlink(p.dentry, buf, 3), 3);
	KEXPECT_EQ(memcmp(n.up.alias((unsigned long)buf), "abczzzzz", 8), 0);
	KEXPECT_EQ(vfs_readlink(p.dentry, buf, 100), 6);
	KEXPECT_TRUE(inode->i_opflags & IOPF_LINK_READLINK);
	KEXPECT_EQ(vfs_readlink(p.dentry, (char __user *)0xc0000000, 100), -EFAULT);

	// A size beyond the page: the body ends at 4095.
	struct page *page = read_cache_page(inode->i_mapping, 0, nullptr, nullptr);
	KASSERT_TRUE(!IS_ERR(page));
	memset(page_address(page), 'x', PAGE_SIZE);
	put_page(page);
	loff_t size = inode->i_size;
	inode->i_size = 5000;
	clear_delayed_call(&done);
	body = page_get_link(p.dentry, inode, &done);
	KASSERT_TRUE(!IS_ERR(body));
	KEXPECT_EQ(strlen(body), 4095u);
	do_delayed_call(&done);
	inode->i_size = size;

	// The walk's lockless pass gives up on a body that is not cached.
	truncate_inode_pages(inode->i_mapping, 0);
	clear_delayed_call(&done);
	KEXPECT_EQ(PTR_ERR(page_get_link(nullptr, inode, &done)), -ECHILD);

	// Not a link: no body.
	struct path dir;
	KASSERT_EQ(kern_path("/ktest-dirops", 0, &dir), 0);
	KEXPECT_EQ(vfs_readlink(dir.dentry, buf, 10), -EINVAL);
	KEXPECT_EQ(PTR_ERR(vfs_get_link(dir.dentry, &done)), -EINVAL);
	path_put(&dir);
	path_put(&p);

	// The walk follows a ramfs link; the initramfs one resolves too.
	KASSERT_EQ(init_mkdir("/ktest-dirops/abcdef", 0755), 0);
	struct path t;
	KASSERT_EQ(kern_path("/ktest-dirops/l", LKUP_FOLLOW, &t), 0);
	KEXPECT_TRUE(d_is_dir(t.dentry));
	path_put(&t);
	KEXPECT_EQ(init_rmdir("/ktest-dirops/abcdef"), 0);
	KEXPECT_EQ(init_unlink("/ktest-dirops/l"), 0);
	KEXPECT_EQ(init_rmdir("/ktest-dirops"), 0);
}

// Attribute changes on the root filesystem: modes of links, touching and
// explicit times, bad nanoseconds.
KTEST(dirops, attribute_changes_and_times)
{
	KASSERT_EQ(init_mkdir("/ktest-dirops", 0755), 0);
	KASSERT_EQ(init_symlink("x", "/ktest-dirops/l"), 0);
	KASSERT_EQ(init_mknod("/ktest-dirops/f", S_IFIFO | 0644, 0), 0);
	struct path p;
	KASSERT_EQ(kern_path("/ktest-dirops/l", 0, &p), 0);
	struct iattr ia = {};
	ia.ia_valid = IA_MODE;
	ia.ia_mode = S_IFLNK | 0700;
	down_write(&p.dentry->d_inode->i_rwsem);
	KEXPECT_EQ(notify_change(p.mnt->mnt_userns, p.dentry, &ia, nullptr), -EOPNOTSUPP);
	up_write(&p.dentry->d_inode->i_rwsem);
	path_put(&p);

	KEXPECT_EQ(init_chmod("/ktest-dirops/f", 0600), 0);
	KEXPECT_EQ(inode_of("/ktest-dirops/f")->i_mode, (umode_t)(S_IFIFO | 0600));

	KASSERT_EQ(kern_path("/ktest-dirops/f", 0, &p), 0);
	struct timespec64 ts[2] = { { 1000, 5 }, { 2000, 0x3ffffffe } };
	struct timespec64 mtime = p.dentry->d_inode->i_mtime;
	KEXPECT_EQ(vfs_utimes(&p, ts), 0);
	KEXPECT_EQ(p.dentry->d_inode->i_atime.tv_sec, 1000);
	KEXPECT_EQ(p.dentry->d_inode->i_atime.tv_nsec, 5);
	KEXPECT_EQ(p.dentry->d_inode->i_mtime.tv_sec, mtime.tv_sec);
	ts[1].tv_nsec = 1000000000;
	KEXPECT_EQ(vfs_utimes(&p, ts), -EINVAL);
	ts[1].tv_nsec = -1;
	KEXPECT_EQ(vfs_utimes(&p, ts), -EINVAL);
	path_put(&p);
	KEXPECT_EQ(init_unlink("/ktest-dirops/f"), 0);
	KEXPECT_EQ(init_unlink("/ktest-dirops/l"), 0);
	KEXPECT_EQ(init_rmdir("/ktest-dirops"), 0);
}

// Both times omitted: 0 without looking the (missing) name up; microseconds
// past a second: -EINVAL.
KTEST(dirops, utimes_calls_from_user_memory)
{
	user_names n;
	KASSERT_TRUE(n.map());
	const char __user *missing = n("/ktest-dirops-missing");
	unsigned long u = user_pages::base + 2 * PAGE_SIZE;
	auto *ts = (struct __kernel_timespec *)n.up.alias(u);
	ts[0] = { 1, 0x3ffffffe };
	ts[1] = { 2, 0x3ffffffe };
	KEXPECT_EQ(sys_utimensat(AT_FDCWD, missing, (struct __kernel_timespec __user *)u, 0), 0);
	// Times are checked once the name is found.
	ts[1].tv_nsec = 1000000000;
	KEXPECT_EQ(sys_utimensat(AT_FDCWD, n("/"), (struct __kernel_timespec __user *)u, 0), -EINVAL);
	ts[1].tv_nsec = -1;
	KEXPECT_EQ(sys_utimensat(AT_FDCWD, n("/"), (struct __kernel_timespec __user *)u, 0), -EINVAL);
	KEXPECT_EQ(sys_utimensat(AT_FDCWD, missing, (struct __kernel_timespec __user *)u, 0), -ENOENT);
	ts[1].tv_nsec = 0;
	KEXPECT_EQ(sys_utimensat(AT_FDCWD, missing, (struct __kernel_timespec __user *)u, 0), -ENOENT);
	KEXPECT_EQ(sys_utimensat(AT_FDCWD, missing, (struct __kernel_timespec __user *)u, 0x4), -EINVAL);
	auto *tv = (struct old_timeval32 *)n.up.alias(u);
	tv[0] = { 1, 0 };
	tv[1] = { 2, 1000000 };
	KEXPECT_EQ(sys_futimesat_time32(AT_FDCWD, n("/"), (struct old_timeval32 __user *)u), -EINVAL);
	tv[1].tv_usec = 999999;
	KEXPECT_EQ(sys_utimes_time32(missing, (struct old_timeval32 __user *)u), -ENOENT);
}

namespace {
constinit const struct file_operations seek_fops = {
	.llseek = generic_file_llseek,
};

// A file of the test's own on an internal ramfs mount, installed in a
// private descriptor table.
struct seek_file {
	struct vfsmount *mnt = nullptr;
	struct files_struct *mine = nullptr, *files = nullptr;
	struct file *file = nullptr;
	int fd = -1;

	bool open(loff_t size)
	{
		mnt = kern_mount(&ramfs_fs_type);
		if (IS_ERR(mnt))
			return false;
		struct inode *inode = ramfs_get_inode(mnt->mnt_sb, nullptr, S_IFREG | 0644, 0);
		if (!inode)
			return false;
		inode->i_size = size;
		file = alloc_file_pseudo(inode, mnt, "seek", O_RDWR, &seek_fops);
		if (IS_ERR(file)) {
			iput(inode);
			file = nullptr;
			return false;
		}
		files = dup_fd(&init_files, nullptr);
		if (IS_ERR(files))
			return false;
		mine = current->files;
		current->files = files;
		fd = get_unused_fd_flags(0);
		if (fd < 0)
			return false;
		fd_install((unsigned)fd, get_file(file));
		return true;
	}
	~seek_file()
	{
		if (mine) {
			current->files = mine;
			put_files_struct(files);
		}
		if (file)
			fput(file);
		flush_delayed_fput();
		if (!IS_ERR_OR_NULL(mnt))
			kern_unmount(mnt);
	}
};
} // namespace

// lseek to 3 GiB overflows and leaves the position; _llseek stores it.
KTEST(dirops, seek_calls_past_32_bits)
{
	user_names n;
	KASSERT_TRUE(n.map());
	seek_file s;
	KASSERT_TRUE(s.open(4LL << 30));
	const unsigned fd = (unsigned)s.fd;

	KEXPECT_EQ(sys_lseek(fd, 100, 0), 100);
	KEXPECT_EQ(sys_lseek(fd, 0, 5), -EINVAL);
	KEXPECT_EQ(sys_lseek(fd, -200, 1), -EINVAL);
	KEXPECT_EQ(s.file->f_pos, 100);
	KEXPECT_EQ(sys_lseek(fd, 0, 1), 100);
	KEXPECT_EQ(sys_lseek(fd, 0x7fffffff, 1), -EOVERFLOW);
	KEXPECT_EQ(s.file->f_pos, 100);

	unsigned long u = user_pages::base + 2 * PAGE_SIZE;
	loff_t __user *res = (loff_t __user *)u;
	KEXPECT_EQ(sys_llseek(fd, 0, 0xc0000000UL, res, 0), 0);
	KEXPECT_EQ(*(loff_t *)n.up.alias(u), 0xc0000000LL);
	KEXPECT_EQ(s.file->f_pos, 0xc0000000LL);
	KEXPECT_EQ(sys_lseek(fd, 0, 1), -EOVERFLOW);
	KEXPECT_EQ(sys_llseek(fd, 0, 0, res, 5), -EINVAL);
	// An unwritable result: nothing moved.
	KEXPECT_EQ(sys_llseek(fd, 0, 4, (loff_t __user *)0xbefffff9UL, 0), -EFAULT);
	KEXPECT_EQ(sys_llseek(fd, 0, 4, (loff_t __user *)(user_pages::base + 3 * PAGE_SIZE), 0), -EFAULT);
	KEXPECT_EQ(s.file->f_pos, 0xc0000000LL);
	KEXPECT_EQ(sys_llseek(fd, 0, 0, res, 4), 0);
	KEXPECT_EQ(*(loff_t *)n.up.alias(u), 4LL << 30);
	KEXPECT_EQ(sys_llseek(fd, 1, 0, res, 3), -ENXIO);
	KEXPECT_EQ(sys_lseek(12345, 0, 0), -EBADF);
}

namespace {
int short_rounds, short_limit;

// Copies nothing for the first short_limit rounds, then everything.
int stingy_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		     struct page *page, void *fsdata)
{
	if (short_rounds++ < short_limit)
		copied = short_limit > 100 ? 0 : 1;
	return simple_write_end(file, mapping, pos, len, copied, page, fsdata);
}

constinit const struct address_space_operations stingy_aops = {
	.read_folio = simple_read_folio,
	.dirty_folio = noop_dirty_folio,
	.write_begin = simple_write_begin,
	.write_end = stingy_write_end,
};
} // namespace

// A body whose write makes no progress fails instead of looping; a short
// round is repeated.
KTEST(dirops, page_symlink_gives_up_when_nothing_is_copied)
{
	struct vfsmount *mnt = kern_mount(&ramfs_fs_type);
	KASSERT_TRUE(!IS_ERR(mnt));
	struct inode *inode = ramfs_get_inode(mnt->mnt_sb, nullptr, S_IFLNK | 0777, 0);
	KASSERT_TRUE(inode != nullptr);
	inode->i_mapping->a_ops = &stingy_aops;

	short_rounds = 0;
	short_limit = 1000;
	KEXPECT_EQ(page_symlink(inode, "target", 7), -EIO);
	KEXPECT_EQ(short_rounds, 1);

	// One round of a single byte, then the whole body.
	truncate_inode_pages(inode->i_mapping, 0);
	inode->i_size = 0;
	short_rounds = 0;
	short_limit = 1;
	KEXPECT_EQ(page_symlink(inode, "target", 7), 0);
	KEXPECT_EQ(short_rounds, 2);
	KEXPECT_EQ(inode->i_size, 6);
	DEFINE_DELAYED_CALL(done);
	const char *body = page_get_link(nullptr, inode, &done);
	KASSERT_TRUE(!IS_ERR(body));
	KEXPECT_EQ(strcmp(body, "target"), 0);
	do_delayed_call(&done);
	iput(inode);
	kern_unmount(mnt);
}
