/*
 * Process ids: allocation in every namespace level (cyclic, wrapping to
 * RESERVED_PIDS), the tasks attached to a pid, and the lookups.
 */
#include <telvo/pid.h>
#include <telvo/pid_namespace.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/sched/signal.h>
#include <telvo/capability.h>
#include <telvo/user_namespace.h>
#include <telvo/slab.h>
#include <telvo/printk.h>
#include <telvo/errno.h>
#include <telvo/err.h>
#include <telvo/guard.h>
#include <telvo/cpumask.h>
#include <telvo/percpu.h>
#include <telvo/file.h>
#include <telvo/fdtable.h>
#include <telvo/ptrace.h>
#include <telvo/rwsem.h>
#include <telvo/syscalls.h>

extern "C" {
struct pid init_struct_pid = {
	.count = REFCOUNT_INIT(1),
	.level = 0,
	.lock = __SPIN_LOCK_UNLOCKED(init_struct_pid.lock),
	.tasks = { { &init_task.pid_links[0] }, { &init_task.pid_links[1] }, { &init_task.pid_links[2] },
		   { &init_task.pid_links[3] } },
	.inodes = {},
	.wait_pidfd = __WAIT_QUEUE_HEAD_INITIALIZER(init_struct_pid.wait_pidfd),
	.rcu = {},
	.numbers = { { .nr = 0, .ns = &init_pid_ns } },
};

int pid_max = PID_MAX_DEFAULT;
int pid_max_min = RESERVED_PIDS + 1;
int pid_max_max = PID_MAX_LIMIT;

struct pid_namespace init_pid_ns = {
	.idr = IDR_INIT(init_pid_ns.idr),
	.pid_allocated = PIDNS_ADDING,
	.child_reaper = &init_task,
	.pid_cachep = nullptr,
	.level = 0,
	.parent = nullptr,
	.user_ns = &init_user_ns,
	.ns = { .stashed = nullptr, .ops = &pidns_operations, .inum = 0, .count = REFCOUNT_INIT(2) },
};
}

// Guards every namespace's IDR and pid_allocated; nests inside tasklist_lock.
static DEFINE_SPINLOCK(pidmap_lock);

extern "C" void put_pid(struct pid *pid)
{
	if (!pid)
		return;
	struct pid_namespace *ns = pid->numbers[pid->level].ns;
	if (refcount_dec_and_test(&pid->count)) {
		kmem_cache_free(ns->pid_cachep, pid);
		put_pid_ns(ns);
	}
}

static void delayed_put_pid(struct callback_head *rhp) { put_pid(container_of(rhp, struct pid, rcu)); }

extern "C" void free_pid(struct pid *pid)
{
	{
		Guard<spinlock_t> guard(&pidmap_lock);
		for (unsigned int i = 0; i <= pid->level; i++) {
			struct upid *upid = pid->numbers + i;
			struct pid_namespace *ns = upid->ns;

			switch (--ns->pid_allocated) {
			case 2:
			case 1:
				// Only the reaper is left: it may be waiting for the others.
				wake_up_process(ns->child_reaper);
				break;
			case PIDNS_ADDING:
				// The namespace's first fork failed.
				WARN_ON(ns->child_reaper);
				ns->pid_allocated = 0;
				break;
			}
			idr_remove(&ns->idr, upid->nr);
		}
	}
	call_rcu(&pid->rcu, delayed_put_pid);
}

extern "C" struct pid *alloc_pid(struct pid_namespace *ns, pid_t *set_tid, size_t set_tid_size)
{
	struct pid *pid;
	struct pid_namespace *tmp;
	struct upid *upid;
	int retval = -ENOMEM;
	int i;

	// One requested number per level at most.
	if (set_tid_size > ns->level + 1)
		return (struct pid *)ERR_PTR(-EINVAL);
	pid = (struct pid *)kmem_cache_alloc(ns->pid_cachep, GFP_KERNEL);
	if (!pid)
		return (struct pid *)ERR_PTR(retval);
	tmp = ns;
	pid->level = ns->level;

	for (i = (int)ns->level; i >= 0; i--) {
		int tid = 0;

		if (set_tid_size) {
			tid = set_tid[ns->level - i];
			retval = -EINVAL;
			if (tid < 1 || tid >= pid_max)
				goto out_free;
			// Without an init only 1 may be asked for.
			if (tid != 1 && !tmp->child_reaper)
				goto out_free;
			retval = -EPERM;
			if (!ns_capable(tmp->user_ns, CAP_CHECKPOINT_RESTORE) && !ns_capable(tmp->user_ns, CAP_SYS_ADMIN))
				goto out_free;
			set_tid_size--;
		}

		idr_preload(GFP_KERNEL);
		spin_lock(&pidmap_lock);
		if (tid) {
			int nr = idr_alloc(&tmp->idr, nullptr, tid, tid + 1, GFP_ATOMIC);
			// The number asked for is taken.
			retval = nr == -ENOSPC ? -EEXIST : nr;
		} else {
			int pid_min = 1;

			// Below the cursor only after the first wrap.
			if (idr_get_cursor(&tmp->idr) > RESERVED_PIDS)
				pid_min = RESERVED_PIDS;
			retval = idr_alloc_cyclic(&tmp->idr, nullptr, pid_min, pid_max, GFP_ATOMIC);
		}
		spin_unlock(&pidmap_lock);
		idr_preload_end();

		if (retval < 0) {
			if (retval == -ENOSPC)
				retval = -EAGAIN;
			goto out_free;
		}
		pid->numbers[i].nr = retval;
		pid->numbers[i].ns = tmp;
		tmp = tmp->parent;
	}

	get_pid_ns(ns);
	refcount_set(&pid->count, 1);
	spin_lock_init(&pid->lock);
	for (auto &head : pid->tasks)
		INIT_HLIST_HEAD(&head);
	init_waitqueue_head(&pid->wait_pidfd);
	INIT_HLIST_HEAD(&pid->inodes);

	upid = pid->numbers + ns->level;
	spin_lock(&pidmap_lock);
	if (!(ns->pid_allocated & PIDNS_ADDING)) {
		spin_unlock(&pidmap_lock);
		put_pid_ns(ns);
		retval = -ENOMEM;
		// Every level holds a reserved number.
		i = -1;
		goto out_free;
	}
	for (; upid >= pid->numbers; --upid) {
		// Lookups see the pid only now that it is complete.
		idr_replace(&upid->ns->idr, pid, upid->nr);
		upid->ns->pid_allocated++;
	}
	spin_unlock(&pidmap_lock);
	return pid;

out_free:
	spin_lock(&pidmap_lock);
	while (++i <= (int)ns->level) {
		upid = pid->numbers + i;
		idr_remove(&upid->ns->idr, upid->nr);
	}
	// The first allocation failed: the next attempt starts at 1 again.
	if (ns->pid_allocated == PIDNS_ADDING)
		idr_set_cursor(&ns->idr, 0);
	spin_unlock(&pidmap_lock);
	kmem_cache_free(ns->pid_cachep, pid);
	return (struct pid *)ERR_PTR(retval);
}

extern "C" void disable_pid_allocation(struct pid_namespace *ns)
{
	Guard<spinlock_t> guard(&pidmap_lock);
	ns->pid_allocated &= ~PIDNS_ADDING;
}

extern "C" struct pid *find_pid_ns(int nr, struct pid_namespace *ns)
{
	return (struct pid *)idr_find(&ns->idr, nr);
}

extern "C" struct pid *find_vpid(int nr) { return find_pid_ns(nr, task_active_pid_ns(current)); }

static struct pid **task_pid_ptr(struct task_struct *task, enum pid_type type)
{
	return type == PIDTYPE_PID ? &task->thread_pid : &task->signal->pids[type];
}

extern "C" void attach_pid(struct task_struct *task, enum pid_type type)
{
	struct pid *pid = *task_pid_ptr(task, type);

	hlist_add_head_rcu(&task->pid_links[type], &pid->tasks[type]);
}

static void __change_pid(struct task_struct *task, enum pid_type type, struct pid *fresh)
{
	struct pid **pid_ptr = task_pid_ptr(task, type);
	struct pid *pid = *pid_ptr;

	hlist_del_rcu(&task->pid_links[type]);
	*pid_ptr = fresh;
	for (int tmp = PIDTYPE_MAX; --tmp >= 0;)
		if (pid_has_task(pid, (enum pid_type)tmp))
			return;
	free_pid(pid);
}

extern "C" void detach_pid(struct task_struct *task, enum pid_type type) { __change_pid(task, type, nullptr); }

extern "C" void change_pid(struct task_struct *task, enum pid_type type, struct pid *pid)
{
	__change_pid(task, type, pid);
	attach_pid(task, type);
}

extern "C" void exchange_tids(struct task_struct *left, struct task_struct *right)
{
	struct pid *pid1 = left->thread_pid;
	struct pid *pid2 = right->thread_pid;
	struct hlist_head *head1 = &pid1->tasks[PIDTYPE_PID];
	struct hlist_head *head2 = &pid2->tasks[PIDTYPE_PID];

	// Each pid now lists the other task.
	hlists_swap_heads_rcu(head1, head2);
	rcu_assign_pointer(left->thread_pid, pid2);
	rcu_assign_pointer(right->thread_pid, pid1);
	WRITE_ONCE(left->pid, pid_nr(pid2));
	WRITE_ONCE(right->pid, pid_nr(pid1));
}

extern "C" void transfer_pid(struct task_struct *old, struct task_struct *fresh, enum pid_type type)
{
	if (type == PIDTYPE_PID)
		fresh->thread_pid = old->thread_pid;
	hlist_replace_rcu(&old->pid_links[type], &fresh->pid_links[type]);
}

extern "C" struct task_struct *pid_task(struct pid *pid, enum pid_type type)
{
	if (!pid)
		return nullptr;
	struct hlist_node *first = rcu_dereference(hlist_first_rcu(&pid->tasks[type]));
	if (!first)
		return nullptr;
	// The node is the task's pid_links[type].
	return (struct task_struct *)((char *)(first - type) - offsetof(struct task_struct, pid_links));
}

extern "C" struct task_struct *find_task_by_pid_ns(pid_t nr, struct pid_namespace *ns)
{
	return pid_task(find_pid_ns(nr, ns), PIDTYPE_PID);
}

extern "C" struct task_struct *find_task_by_vpid(pid_t vnr)
{
	return find_task_by_pid_ns(vnr, task_active_pid_ns(current));
}

extern "C" struct task_struct *find_get_task_by_vpid(pid_t nr)
{
	rcu_read_lock();
	struct task_struct *task = find_task_by_vpid(nr);
	if (task)
		get_task_struct(task);
	rcu_read_unlock();
	return task;
}

extern "C" struct pid *get_task_pid(struct task_struct *task, enum pid_type type)
{
	rcu_read_lock();
	struct pid *pid = get_pid(rcu_dereference(*task_pid_ptr(task, type)));
	rcu_read_unlock();
	return pid;
}

extern "C" struct task_struct *get_pid_task(struct pid *pid, enum pid_type type)
{
	rcu_read_lock();
	struct task_struct *result = pid_task(pid, type);
	if (result)
		get_task_struct(result);
	rcu_read_unlock();
	return result;
}

extern "C" struct pid *find_get_pid(pid_t nr)
{
	rcu_read_lock();
	struct pid *pid = get_pid(find_vpid(nr));
	rcu_read_unlock();
	return pid;
}

extern "C" pid_t pid_nr_ns(struct pid *pid, struct pid_namespace *ns)
{
	if (pid && ns->level <= pid->level) {
		struct upid *upid = &pid->numbers[ns->level];

		if (upid->ns == ns)
			return upid->nr;
	}
	return 0;
}

extern "C" pid_t pid_vnr(struct pid *pid) { return pid_nr_ns(pid, task_active_pid_ns(current)); }

extern "C" pid_t __task_pid_nr_ns(struct task_struct *task, enum pid_type type, struct pid_namespace *ns)
{
	pid_t nr = 0;

	rcu_read_lock();
	if (!ns)
		ns = task_active_pid_ns(current);
	nr = pid_nr_ns(rcu_dereference(*task_pid_ptr(task, type)), ns);
	rcu_read_unlock();
	return nr;
}

extern "C" struct pid_namespace *task_active_pid_ns(struct task_struct *tsk) { return ns_of_pid(task_pid(tsk)); }

extern "C" struct pid *find_ge_pid(int nr, struct pid_namespace *ns)
{
	return (struct pid *)idr_get_next(&ns->idr, &nr);
}

extern "C" void pid_idr_init(void)
{
	int cpus = (int)nr_cpu_ids;

	pid_max = min(pid_max_max, max(pid_max, 1024 * cpus));
	pid_max_min = max(pid_max_min, 8 * cpus);
	pr_info("pid_max: default: %u minimum: %u\n", pid_max, pid_max_min);
	idr_init(&init_pid_ns.idr);
	init_pid_ns.pid_cachep = kmem_cache_create("pid", sizeof(struct pid), 0,
						   SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}

// The pid behind a pidfd (a reference), with the file's status flags in *flags.
extern "C" struct pid *pidfd_get_pid(unsigned int fd, unsigned int *flags)
{
	struct fd f = fdget(fd);

	if (!f.file)
		return (struct pid *)ERR_PTR(-EBADF);
	struct pid *pid = pidfd_pid(f.file);
	if (!IS_ERR(pid)) {
		get_pid(pid);
		*flags = f.file->f_flags;
	}
	fdput(f);
	return pid;
}

// The thread-group leader a pidfd names, with a task reference.
extern "C" struct task_struct *pidfd_get_task(int pidfd, unsigned int *flags)
{
	unsigned int f_flags;
	struct pid *pid = pidfd_get_pid((unsigned int)pidfd, &f_flags);

	if (IS_ERR(pid))
		return (struct task_struct *)pid;
	struct task_struct *task = get_pid_task(pid, PIDTYPE_TGID);
	put_pid(pid);
	if (!task)
		return (struct task_struct *)ERR_PTR(-ESRCH);
	*flags = f_flags;
	return task;
}

extern "C" int pidfd_create(struct pid *pid, unsigned int flags)
{
	struct file *file;
	int pidfd = pidfd_prepare(pid, flags, &file);

	if (pidfd < 0)
		return pidfd;
	fd_install((unsigned int)pidfd, file);
	return pidfd;
}

extern "C" long sys_pidfd_open(pid_t upid, unsigned int flags)
{
	if (flags & ~OF_NONBLOCK)
		return -EINVAL;
	if (upid <= 0)
		return -EINVAL;
	struct pid *p = find_get_pid(upid);
	if (!p)
		return -ESRCH;
	int fd = pidfd_create(p, flags);
	put_pid(p);
	return fd;
}

namespace {
// A reference to the target's file at fd, if the caller may attach to it.
struct file *__pidfd_fget(struct task_struct *task, int fd)
{
	int ret = down_read_killable(&task->signal->exec_update_lock);
	if (ret)
		return (struct file *)ERR_PTR(ret);
	struct file *file;
	if (ptrace_may_access(task, PTRACE_MODE_ATTACH | PTRACE_MODE_REALCREDS))
		file = fget_task(task, (unsigned int)fd);
	else
		file = (struct file *)ERR_PTR(-EPERM);
	up_read(&task->signal->exec_update_lock);
	return file ? file : (struct file *)ERR_PTR(-EBADF);
}
} // namespace

extern "C" long sys_pidfd_getfd(int pidfd, int fd, unsigned int flags)
{
	if (flags)
		return -EINVAL;
	struct fd f = fdget((unsigned int)pidfd);
	if (!f.file)
		return -EBADF;
	struct pid *pid = pidfd_pid(f.file);
	if (IS_ERR(pid)) {
		fdput(f);
		return PTR_ERR(pid);
	}
	struct task_struct *task = get_pid_task(pid, PIDTYPE_PID);
	fdput(f);
	if (!task)
		return -ESRCH;
	struct file *file = __pidfd_fget(task, fd);
	put_task_struct(task);
	if (IS_ERR(file))
		return PTR_ERR(file);
	int ret = receive_fd(file, OF_CLOEXEC);
	fput(file);
	return ret;
}
