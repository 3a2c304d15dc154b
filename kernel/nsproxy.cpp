/*
 * Namespace sets: building them at clone and unshare, switching and
 * releasing them, and setns. Namespace-file numbers are handed out here
 * until namespace files exist.
 */
#include <telvo/nsproxy.h>
#include <telvo/ns_common.h>
#include <telvo/utsname.h>
#include <telvo/pid_namespace.h>
#include <telvo/user_namespace.h>
#include <telvo/cred.h>
#include <telvo/capability.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/sched/signal.h>
#include <telvo/fs_struct.h>
#include <telvo/fdtable.h>
#include <telvo/file.h>
#include <telvo/pid.h>
#include <telvo/ptrace.h>
#include <telvo/slab.h>
#include <telvo/guard.h>
#include <telvo/atomic.h>
#include <telvo/syscalls.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include "../fs/mount.h"

extern "C" {
constinit struct nsproxy init_nsproxy = {
	.count = REFCOUNT_INIT(1),
	.uts_ns = &init_uts_ns,
	.ipc_ns = nullptr,
	.mnt_ns = nullptr,
	.pid_ns_for_children = &init_pid_ns,
};
}

namespace {
struct kmem_cache *nsproxy_cachep;

// Above every number the proc filesystem hands out.
constinit atomic_t ns_next_inum = ATOMIC_INIT(0);
constexpr unsigned int NS_INUM_BASE = 0xF0000000U;

constexpr unsigned long CLONE_NEW_ANY = CLONE_NEW_MOUNT_NS | CLONE_NEW_UTS_NS | CLONE_NEW_IPC_NS | CLONE_NEW_PID_NS |
					CLONE_NEW_NET_NS | CLONE_NEW_CGROUP_NS | CLONE_NEW_TIME_NS;
// The kinds a pidfd may name at once (time namespaces are not built).
constexpr unsigned long CLONE_NEW_SETNS = CLONE_NEW_MOUNT_NS | CLONE_NEW_CGROUP_NS | CLONE_NEW_UTS_NS |
					  CLONE_NEW_IPC_NS | CLONE_NEW_USER_NS | CLONE_NEW_PID_NS | CLONE_NEW_NET_NS;
// TODO: IPC, network and cgroup namespaces; a new one cannot be made yet.
constexpr unsigned long CLONE_NEW_UNBUILT = CLONE_NEW_IPC_NS | CLONE_NEW_NET_NS | CLONE_NEW_CGROUP_NS;

struct nsproxy *create_nsproxy(void)
{
	auto *nsproxy = (struct nsproxy *)kmem_cache_alloc(nsproxy_cachep, GFP_KERNEL);

	if (nsproxy)
		refcount_set(&nsproxy->count, 1);
	return nsproxy;
}

void put_nsset(struct nsset *nsset)
{
	unsigned int flags = nsset->flags;

	if (flags & CLONE_NEW_USER_NS)
		put_cred(nsset->cred);
	// Only a private copy of the context is ours to free.
	if (nsset->fs && (flags & CLONE_NEW_MOUNT_NS) && (flags & ~CLONE_NEW_MOUNT_NS))
		free_fs_struct(nsset->fs);
	if (nsset->nsproxy)
		free_nsproxy(nsset->nsproxy);
}

int prepare_nsset(unsigned int flags, struct nsset *nsset)
{
	struct task_struct *me = current;

	nsset->nsproxy = create_new_namespaces(0, me, current_user_ns(), me->fs);
	if (IS_ERR(nsset->nsproxy)) {
		int err = (int)PTR_ERR(nsset->nsproxy);
		nsset->nsproxy = nullptr;
		return err;
	}
	if (flags & CLONE_NEW_USER_NS)
		nsset->cred = prepare_creds();
	else
		nsset->cred = current_cred();
	if (!nsset->cred)
		goto out;
	if (flags == CLONE_NEW_MOUNT_NS)
		nsset->fs = me->fs;
	else if (flags & CLONE_NEW_MOUNT_NS) {
		nsset->fs = copy_fs_struct(me->fs);
		if (!nsset->fs)
			goto out;
	}
	return 0;
out:
	put_nsset(nsset);
	return -ENOMEM;
}

// Checks every kind the pidfd asks for against a snapshot of the target;
// nothing is committed here.
int validate_nsset(struct nsset *nsset, struct pid *pid)
{
	unsigned int flags = nsset->flags;
	struct user_namespace *user_ns = nullptr;
	struct pid_namespace *pid_ns = nullptr;
	struct nsproxy *nsp;
	struct task_struct *tsk;
	int ret = 0;

	tsk = get_pid_task(pid, PIDTYPE_PID);
	if (!tsk)
		return -ESRCH;
	if (!ptrace_may_access(tsk, PTRACE_MODE_READ | PTRACE_MODE_REALCREDS)) {
		put_task_struct(tsk);
		return -EPERM;
	}
	{
		Guard<spinlock_t> guard(&tsk->alloc_lock);
		nsp = tsk->nsproxy;
		if (nsp)
			get_nsproxy(nsp);
	}
	if (!nsp) {
		put_task_struct(tsk);
		return -ESRCH;
	}
	if (flags & CLONE_NEW_PID_NS) {
		pid_ns = task_active_pid_ns(tsk);
		if (unlikely(!pid_ns)) {
			put_task_struct(tsk);
			ret = -ESRCH;
			goto out;
		}
		get_pid_ns(pid_ns);
	}
	if (flags & CLONE_NEW_USER_NS)
		user_ns = get_user_ns(__task_cred(tsk)->user_ns);
	put_task_struct(tsk);

	if (flags & CLONE_NEW_USER_NS) {
		ret = userns_operations.install(nsset, &user_ns->ns);
		if (ret)
			goto out;
	}
	if ((flags & CLONE_NEW_MOUNT_NS) && nsp->mnt_ns) {
		ret = mntns_operations.install(nsset, &nsp->mnt_ns->ns);
		if (ret)
			goto out;
	}
	if (flags & CLONE_NEW_UTS_NS) {
		ret = utsns_operations.install(nsset, &nsp->uts_ns->ns);
		if (ret)
			goto out;
	}
	// TODO: the IPC kind's install with IPC namespaces.
	if (flags & CLONE_NEW_IPC_NS) {
		ret = -EINVAL;
		goto out;
	}
	if (flags & CLONE_NEW_PID_NS) {
		ret = pidns_operations.install(nsset, &pid_ns->ns);
		if (ret)
			goto out;
	}
	// TODO: the cgroup and network kinds' install with their namespaces.
	if (flags & (CLONE_NEW_CGROUP_NS | CLONE_NEW_NET_NS))
		ret = -EINVAL;
out:
	if (pid_ns)
		put_pid_ns(pid_ns);
	put_nsproxy(nsp);
	put_user_ns(user_ns);
	return ret;
}

// Everything was checked: the commit cannot fail.
void commit_nsset(struct nsset *nsset)
{
	unsigned int flags = nsset->flags;
	struct task_struct *me = current;

	if (flags & CLONE_NEW_USER_NS) {
		commit_creds((struct cred *)nsset->cred);
		nsset->cred = nullptr;
	}
	if ((flags & CLONE_NEW_MOUNT_NS) && (flags & ~CLONE_NEW_MOUNT_NS)) {
		set_fs_root(me->fs, &nsset->fs->root);
		set_fs_pwd(me->fs, &nsset->fs->pwd);
	}
	// TODO: exit_sem with System V semaphores, perf_event_namespaces with perf.
	switch_task_namespaces(me, nsset->nsproxy);
	nsset->nsproxy = nullptr;
}
} // namespace

extern "C" int ns_alloc_inum(struct ns_common *ns)
{
	unsigned int n = (unsigned int)atomic_inc_return(&ns_next_inum);
	if (n >= 0x0FFFFFFFU)
		return -ENOSPC;
	ns->inum = NS_INUM_BASE + n;
	return 0;
}

extern "C" void ns_free_inum(struct ns_common *ns) { (void)ns; }

extern "C" struct nsproxy *create_new_namespaces(unsigned long flags, struct task_struct *tsk,
						 struct user_namespace *user_ns, struct fs_struct *new_fs)
{
	struct nsproxy *new_nsp;
	struct nsproxy *old = tsk->nsproxy;
	int err;

	new_nsp = create_nsproxy();
	if (!new_nsp)
		return (struct nsproxy *)ERR_PTR(-ENOMEM);
	*new_nsp = {};
	refcount_set(&new_nsp->count, 1);

	if (old->mnt_ns) {
		new_nsp->mnt_ns = copy_mnt_ns(flags, old->mnt_ns, user_ns, new_fs);
		if (IS_ERR(new_nsp->mnt_ns)) {
			err = (int)PTR_ERR(new_nsp->mnt_ns);
			goto out_ns;
		}
	} else if (flags & CLONE_NEW_MOUNT_NS) {
		err = -EINVAL;
		goto out_ns;
	}
	new_nsp->uts_ns = copy_utsname(flags, user_ns, old->uts_ns);
	if (IS_ERR(new_nsp->uts_ns)) {
		err = (int)PTR_ERR(new_nsp->uts_ns);
		goto out_uts;
	}
	if (flags & CLONE_NEW_IPC_NS) {
		err = -EINVAL;
		goto out_ipc;
	}
	new_nsp->ipc_ns = old->ipc_ns;
	new_nsp->pid_ns_for_children = copy_pid_ns(flags, user_ns, old->pid_ns_for_children);
	if (IS_ERR(new_nsp->pid_ns_for_children)) {
		err = (int)PTR_ERR(new_nsp->pid_ns_for_children);
		goto out_pid;
	}
	if (flags & (CLONE_NEW_CGROUP_NS | CLONE_NEW_NET_NS)) {
		err = -EINVAL;
		goto out_net;
	}
	new_nsp->cgroup_ns = old->cgroup_ns;
	new_nsp->net_ns = old->net_ns;
	if (flags & CLONE_NEW_TIME_NS) {
		err = -EINVAL;
		goto out_net;
	}
	return new_nsp;

	// The members made so far go in reverse order.
out_net:
	put_pid_ns(new_nsp->pid_ns_for_children);
out_pid:
out_ipc:
	put_uts_ns(new_nsp->uts_ns);
out_uts:
	if (new_nsp->mnt_ns)
		put_mnt_ns(new_nsp->mnt_ns);
out_ns:
	kmem_cache_free(nsproxy_cachep, new_nsp);
	return (struct nsproxy *)ERR_PTR(err);
}

extern "C" int copy_namespaces(unsigned long flags, struct task_struct *tsk)
{
	struct nsproxy *old_ns = tsk->nsproxy;
	struct user_namespace *user_ns = task_cred_xxx(tsk, user_ns);
	struct nsproxy *new_ns;

	if (likely(!(flags & CLONE_NEW_ANY))) {
		get_nsproxy(old_ns);
		return 0;
	}
	if (!ns_capable(user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	// Semaphore undo state cannot be shared across IPC namespaces.
	if ((flags & CLONE_NEW_IPC_NS) && (flags & CLONE_SHARE_SEMUNDO))
		return -EINVAL;
	new_ns = create_new_namespaces(flags, tsk, user_ns, tsk->fs);
	if (IS_ERR(new_ns))
		return (int)PTR_ERR(new_ns);
	tsk->nsproxy = new_ns;
	return 0;
}

extern "C" void free_nsproxy(struct nsproxy *ns)
{
	if (ns->mnt_ns)
		put_mnt_ns(ns->mnt_ns);
	if (ns->uts_ns)
		put_uts_ns(ns->uts_ns);
	if (ns->pid_ns_for_children)
		put_pid_ns(ns->pid_ns_for_children);
	kmem_cache_free(nsproxy_cachep, ns);
}

extern "C" int unshare_nsproxy_namespaces(unsigned long unshare_flags, struct nsproxy **new_nsp,
					  struct cred *new_cred, struct fs_struct *new_fs)
{
	struct user_namespace *user_ns;
	int err = 0;

	if (!(unshare_flags & CLONE_NEW_ANY))
		return 0;
	user_ns = new_cred ? new_cred->user_ns : current_user_ns();
	if (!ns_capable(user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	*new_nsp = create_new_namespaces(unshare_flags, current, user_ns, new_fs ? new_fs : current->fs);
	if (IS_ERR(*new_nsp)) {
		err = (int)PTR_ERR(*new_nsp);
		*new_nsp = nullptr;
	}
	return err;
}

extern "C" void switch_task_namespaces(struct task_struct *p, struct nsproxy *new_ns)
{
	struct nsproxy *ns;

	{
		Guard<spinlock_t> guard(&p->alloc_lock);
		ns = p->nsproxy;
		p->nsproxy = new_ns;
	}
	if (ns)
		put_nsproxy(ns);
}

extern "C" void exit_task_namespaces(struct task_struct *p) { switch_task_namespaces(p, nullptr); }

extern "C" long sys_setns(int fd, int flags)
{
	struct fd f = fdget((unsigned int)fd);
	struct nsset nsset = {};
	struct pid *pid;
	int err;

	if (!f.file)
		return -EBADF;
	// TODO: namespace files; until they exist only a pidfd names namespaces.
	pid = pidfd_pid(f.file);
	if (IS_ERR(pid)) {
		err = -EINVAL;
		goto out;
	}
	if (!flags || ((unsigned int)flags & ~CLONE_NEW_SETNS)) {
		err = -EINVAL;
		goto out;
	}
	nsset.flags = (unsigned int)flags;
	err = prepare_nsset((unsigned int)flags, &nsset);
	if (err)
		goto out;
	err = validate_nsset(&nsset, pid);
	if (!err)
		commit_nsset(&nsset);
	put_nsset(&nsset);
out:
	fdput(f);
	return err;
}

extern "C" void nsproxy_cache_init(void)
{
	nsproxy_cachep = kmem_cache_create("nsproxy", sizeof(struct nsproxy), 0, SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}
