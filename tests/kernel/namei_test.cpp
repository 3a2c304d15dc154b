// The path walk in the image: walks under a thread with its own root
// while another thread moves a directory back and forth; every answer is
// the old location, the new one, or "not there", never a freed object.
#include "ktest.h"
#include "ktest_fs.h"
#include <telvo/dcache.h>
#include <telvo/fs.h>
#include <telvo/namei.h>
#include <telvo/stat.h>
#include <telvo/fs_context.h>
#include <telvo/fs_struct.h>
#include <telvo/mount.h>
#include <telvo/kthread.h>
#include <telvo/sched.h>
#include <telvo/rcupdate.h>
#include <telvo/workqueue.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>
#include <telvo/printk.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include "fs/mount.h"

namespace {

constinit const struct inode_operations link_iops = {
	.get_link = [](struct dentry *, struct inode *inode, struct delayed_call *) -> const char * {
		return (const char *)inode->i_private;
	},
};

constinit struct file_system_type walk_fs_type = {
	.name = "ktestwalkfs",
	.init_fs_context = ktest_fs<ktest_fs_root>::init_fs_context,
	.kill_sb = kill_anon_super,
};

struct dentry *child(struct dentry *parent, const char *name, umode_t mode, const char *body = nullptr)
{
	struct qstr q = QSTR_INIT(name, (u32)strlen(name));
	q.hash = full_name_hash(parent, name, q.len);
	struct dentry *d = d_alloc(parent, &q);
	if (!d)
		return nullptr;
	struct inode *i = ktest_fs_inode(parent->d_sb, mode);
	if (body) {
		i->i_op = &link_iops;
		i->i_private = (void *)body;
	}
	d_add(d, i);
	return d;
}

struct Mover {
	struct dentry *moving, *dirs[2];
	volatile bool stop;
	int moves;
};

// Moves the directory between the two parents under their locks, as a
// rename would.
int mover(void *arg)
{
	Mover *m = (Mover *)arg;
	int side = 0;
	while (!READ_ONCE(m->stop) && !kthread_should_stop()) {
		struct dentry *to = m->dirs[side ^ 1];
		down_write(&m->dirs[0]->d_inode->i_rwsem);
		down_write(&m->dirs[1]->d_inode->i_rwsem);
		struct qstr q = QSTR_INIT("d", 1);
		q.hash = full_name_hash(to, "d", 1);
		struct dentry *target = d_lookup(to, &q);
		if (!target) {
			target = d_alloc(to, &q);
			if (target)
				d_add(target, nullptr);
		}
		if (target && !target->d_inode) {
			d_move(m->moving, target);
			side ^= 1;
			m->moves++;
		}
		up_write(&m->dirs[1]->d_inode->i_rwsem);
		up_write(&m->dirs[0]->d_inode->i_rwsem);
		if (target)
			dput(target);
		// Sleep between moves so the walker runs whatever the priorities.
		schedule_timeout_interruptible(1);
	}
	while (!kthread_should_stop())
		schedule_timeout_interruptible(1);
	return 0;
}

} // namespace

KTEST(namei, walks_race_with_moves)
{
	KASSERT_EQ(register_filesystem(&walk_fs_type), 0);
	struct vfsmount *k = kern_mount(&walk_fs_type);
	KASSERT_TRUE(!IS_ERR(k));

	struct fs_struct *saved = current->fs;
	struct fs_struct *fs = copy_fs_struct(&init_fs);
	KASSERT_TRUE(fs != nullptr);
	struct path top = { k, k->mnt_root };
	set_fs_root(fs, &top);
	set_fs_pwd(fs, &top);
	current->fs = fs;

	struct dentry *x = child(k->mnt_root, "x", S_IFDIR | 0755);
	struct dentry *y = child(k->mnt_root, "y", S_IFDIR | 0755);
	struct dentry *d = child(x, "d", S_IFDIR | 0755);
	struct dentry *f = child(d, "f", S_IFREG | 0644);
	struct dentry *l = child(k->mnt_root, "l", S_IFLNK | 0777, "x/d");
	KASSERT_TRUE(x && y && d && f && l);

	// Quiet first: the plain answers.
	struct path p;
	KASSERT_EQ(kern_path("/x/d/f", 0, &p), 0);
	KEXPECT_TRUE(p.dentry == f && p.mnt == k);
	path_put(&p);
	KEXPECT_EQ(kern_path("/x/d/f/", 0, &p), -ENOTDIR);
	KEXPECT_EQ(kern_path("/y/d", 0, &p), -ENOENT);
	KASSERT_EQ(kern_path("l/f", 0, &p), 0);
	KEXPECT_TRUE(p.dentry == f);
	path_put(&p);
	KASSERT_EQ(kern_path("/x/../../x/d/..", 0, &p), 0);
	KEXPECT_TRUE(p.dentry == x);
	path_put(&p);

	Mover m = { d, { x, y }, false, 0 };
	struct task_struct *t = kthread_run(mover, &m, "namei-mover");
	KASSERT_TRUE(!IS_ERR(t));
	const char *names[] = { "/x/d/f", "/y/d/f", "x/d/../d/f", "l/f", "/y/d/.." };
	int found = 0, missing = 0, wrong = 0, other = 0;
	for (int i = 0; i < 400000 && READ_ONCE(m.moves) < 40; i++) {
		const char *n = names[i % 5];
		int err = kern_path(n, LKUP_FOLLOW, &p);
		if (!err) {
			bool ok = (i % 5 == 4) ? (p.dentry == y || p.dentry == x) : p.dentry == f;
			if (!ok || p.mnt != k)
				wrong++;
			else
				found++;
			path_put(&p);
		} else if (err == -ENOENT) {
			missing++;
		} else {
			other++;
		}
		if (i % 64 == 0)
			schedule_timeout_interruptible(1);
	}
	WRITE_ONCE(m.stop, true);
	kthread_stop(t);
	KEXPECT_EQ(wrong, 0);
	KEXPECT_EQ(other, 0);
	KEXPECT_GT(found, 0);
	KEXPECT_GT(m.moves, 0);
	pr_info("namei: walks %d found, %d missing, %d moves\n", found, missing, m.moves);

	// The walk left nothing behind: the file holds only its own reference.
	KEXPECT_EQ(d_count(f), 1);

	dput(l);
	dput(f);
	dput(d);
	dput(y);
	dput(x);
	current->fs = saved;
	free_fs_struct(fs);
	kern_unmount(k);
	rcu_barrier();
	flush_workqueue(system_wq);
	KEXPECT_EQ(unregister_filesystem(&walk_fs_type), 0);
}

// A chain of links: 40 resolve, the 41st fails; a link to itself loops.
KTEST(namei, link_limits)
{
	KASSERT_EQ(register_filesystem(&walk_fs_type), 0);
	struct vfsmount *k = kern_mount(&walk_fs_type);
	KASSERT_TRUE(!IS_ERR(k));
	struct fs_struct *saved = current->fs;
	struct fs_struct *fs = copy_fs_struct(&init_fs);
	KASSERT_TRUE(fs != nullptr);
	struct path top = { k, k->mnt_root };
	set_fs_root(fs, &top);
	set_fs_pwd(fs, &top);
	current->fs = fs;

	static char names[42][8], bodies[42][8];
	struct dentry *ds[42];
	struct dentry *target = child(k->mnt_root, "t", S_IFDIR | 0755);
	for (int i = 0; i <= 40; i++) {
		snprintf(names[i], sizeof(names[i]), "c%d", i);
		if (i == 40)
			snprintf(bodies[i], sizeof(bodies[i]), "t");
		else
			snprintf(bodies[i], sizeof(bodies[i]), "c%d", i + 1);
		ds[i] = child(k->mnt_root, names[i], S_IFLNK | 0777, bodies[i]);
	}
	struct dentry *self = child(k->mnt_root, "self", S_IFLNK | 0777, "self");
	struct path p;
	KEXPECT_EQ(kern_path("c0", LKUP_FOLLOW, &p), -ELOOP);
	KASSERT_EQ(kern_path("c1", LKUP_FOLLOW, &p), 0);
	KEXPECT_TRUE(p.dentry == target);
	path_put(&p);
	KEXPECT_EQ(kern_path("self", LKUP_FOLLOW, &p), -ELOOP);
	KASSERT_EQ(kern_path("self", 0, &p), 0);
	KEXPECT_TRUE(p.dentry == self);
	path_put(&p);

	dput(self);
	for (int i = 0; i <= 40; i++)
		dput(ds[i]);
	dput(target);
	current->fs = saved;
	free_fs_struct(fs);
	kern_unmount(k);
	rcu_barrier();
	flush_workqueue(system_wq);
	KEXPECT_EQ(unregister_filesystem(&walk_fs_type), 0);
}
