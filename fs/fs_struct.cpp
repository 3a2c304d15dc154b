/*
 * Per-task root, working directory and umask. Writers hold the record's
 * lock and bump seq; references are taken before and dropped after the
 * locked section.
 */
#include <telvo/fs_struct.h>
#include <telvo/fs.h>
#include <telvo/dcache.h>
#include <telvo/mount.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/sched/signal.h>
#include <telvo/slab.h>
#include <telvo/guard.h>
#include <telvo/errno.h>

constinit struct fs_struct init_fs = {
	.users = 1,
	.lock = __SPIN_LOCK_UNLOCKED(init_fs.lock),
	.seq = SEQCNT_ZERO(init_fs.seq),
	.umask = 0022,
	.in_exec = 0,
	.root = {},
	.pwd = {},
};

constinit struct kmem_cache *fs_cachep;

namespace {
void replace_path(struct fs_struct *fs, struct path *slot, const struct path *path) __no_thread_safety_analysis
{
	struct path old;

	path_get(path);
	spin_lock(&fs->lock);
	write_seqcount_begin(&fs->seq);
	old = *slot;
	*slot = *path;
	write_seqcount_end(&fs->seq);
	spin_unlock(&fs->lock);
	if (old.dentry)
		path_put(&old);
}

bool replace_if(struct path *p, const struct path *old, const struct path *new_path)
{
	if (!path_equal(p, old))
		return false;
	*p = *new_path;
	return true;
}
} // namespace

extern "C" {
int current_umask(void) { return current->fs->umask; }

void get_fs_root(struct fs_struct *fs, struct path *root)
{
	Guard<spinlock_t> g(&fs->lock);
	*root = fs->root;
	path_get(root);
}

void get_fs_pwd(struct fs_struct *fs, struct path *pwd)
{
	Guard<spinlock_t> g(&fs->lock);
	*pwd = fs->pwd;
	path_get(pwd);
}

void set_fs_root(struct fs_struct *fs, const struct path *path) { replace_path(fs, &fs->root, path); }

void set_fs_pwd(struct fs_struct *fs, const struct path *path) { replace_path(fs, &fs->pwd, path); }

void chroot_fs_refs(const struct path *old_root, const struct path *new_root) __no_thread_safety_analysis
{
	struct task_struct *g, *p;
	int count = 0;

	spin_lock(&tasklist_lock);
	g = &init_task;
	do {
		for_each_thread(g, p) {
			spin_lock(&p->alloc_lock);
			struct fs_struct *fs = p->fs;
			if (fs) {
				int hits = 0;
				spin_lock(&fs->lock);
				write_seqcount_begin(&fs->seq);
				hits += replace_if(&fs->root, old_root, new_root);
				hits += replace_if(&fs->pwd, old_root, new_root);
				write_seqcount_end(&fs->seq);
				for (; hits; hits--, count++)
					path_get(new_root);
				spin_unlock(&fs->lock);
			}
			spin_unlock(&p->alloc_lock);
		}
		g = list_entry(g->tasks.next, struct task_struct, tasks);
	} while (g != &init_task);
	spin_unlock(&tasklist_lock);
	while (count--)
		path_put(old_root);
}

void free_fs_struct(struct fs_struct *fs)
{
	path_put(&fs->root);
	path_put(&fs->pwd);
	kmem_cache_free(fs_cachep, fs);
}

void exit_fs(struct task_struct *tsk) __no_thread_safety_analysis
{
	struct fs_struct *fs = tsk->fs;
	int kill;

	if (!fs)
		return;
	spin_lock(&tsk->alloc_lock);
	spin_lock(&fs->lock);
	tsk->fs = nullptr;
	kill = !--fs->users;
	spin_unlock(&fs->lock);
	spin_unlock(&tsk->alloc_lock);
	if (kill)
		free_fs_struct(fs);
}

struct fs_struct *copy_fs_struct(struct fs_struct *old)
{
	auto *fs = (struct fs_struct *)kmem_cache_alloc(fs_cachep, GFP_KERNEL);
	if (!fs)
		return nullptr;
	fs->users = 1;
	fs->in_exec = 0;
	spin_lock_init(&fs->lock);
	seqcount_init(&fs->seq);
	fs->umask = old->umask;

	Guard<spinlock_t> g(&old->lock);
	fs->root = old->root;
	path_get(&fs->root);
	fs->pwd = old->pwd;
	path_get(&fs->pwd);
	return fs;
}

int unshare_fs_struct(void) __no_thread_safety_analysis
{
	struct fs_struct *fs = current->fs;
	struct fs_struct *new_fs = copy_fs_struct(fs);
	int kill;

	if (!new_fs)
		return -ENOMEM;
	spin_lock(&current->alloc_lock);
	spin_lock(&fs->lock);
	kill = !--fs->users;
	current->fs = new_fs;
	spin_unlock(&fs->lock);
	spin_unlock(&current->alloc_lock);
	if (kill)
		free_fs_struct(fs);
	return 0;
}
}
