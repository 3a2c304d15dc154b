/*
 * PID namespaces: creation for clone and unshare, release, the killing of
 * a namespace when its init exits, reboot requests made inside one, the
 * "ns_last_pid" tunable and the namespace-file operations.
 */
#include <telvo/pid_namespace.h>
#include <telvo/pid.h>
#include <telvo/nsproxy.h>
#include <telvo/user_namespace.h>
#include <telvo/cred.h>
#include <telvo/capability.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/sched/signal.h>
#include <telvo/signal.h>
#include <telvo/sysctl.h>
#include <telvo/slab.h>
#include <telvo/mutex.h>
#include <telvo/guard.h>
#include <telvo/sprintf.h>
#include <telvo/wait.h>
#include <telvo/waitflags.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/init.h>

namespace {
struct kmem_cache *pid_ns_cachep;
// One cache of pid records per depth, made on first use and kept.
DEFINE_MUTEX(pid_caches_mutex);
struct kmem_cache *pid_cache[MAX_PID_NS_LEVEL];
char pid_cache_name[MAX_PID_NS_LEVEL][8];

constexpr int REBOOT_CMD_RESTART = 0x01234567;
constexpr int REBOOT_CMD_RESTART2 = (int)0xa1b2c3d4;
constexpr int REBOOT_CMD_HALT = (int)0xcdef0123;
constexpr int REBOOT_CMD_POWER_OFF = 0x4321fedc;

struct kmem_cache *create_pid_cachep(unsigned int level)
{
	struct kmem_cache **pkc = &pid_cache[level - 1];
	struct kmem_cache *kc = READ_ONCE(*pkc);

	if (kc)
		return kc;
	Guard<mutex> guard(&pid_caches_mutex);
	if (*pkc)
		return *pkc;
	snprintf(pid_cache_name[level - 1], sizeof(pid_cache_name[0]), "pid_%u", level + 1);
	unsigned int len = sizeof(struct pid) + level * sizeof(struct upid);
	kc = kmem_cache_create(pid_cache_name[level - 1], len, 0, SLAB_HWCACHE_ALIGN | SLAB_ACCOUNT, nullptr);
	// Published once, whole.
	smp_store_release(pkc, kc);
	return kc;
}

void dec_pid_namespaces(struct ucounts *ucounts) { dec_ucount(ucounts, UCOUNT_PID_NAMESPACES); }

struct pid_namespace *create_pid_namespace(struct user_namespace *user_ns, struct pid_namespace *parent_pid_ns)
{
	struct pid_namespace *ns;
	unsigned int level = parent_pid_ns->level + 1;
	struct ucounts *ucounts;
	int err;

	err = -EINVAL;
	if (!in_userns(parent_pid_ns->user_ns, user_ns))
		goto out;
	err = -ENOSPC;
	if (level > MAX_PID_NS_LEVEL)
		goto out;
	ucounts = inc_ucount(user_ns, current_euid(), UCOUNT_PID_NAMESPACES);
	if (!ucounts)
		goto out;
	err = -ENOMEM;
	ns = (struct pid_namespace *)kmem_cache_zalloc(pid_ns_cachep, GFP_KERNEL);
	if (!ns)
		goto out_dec;
	idr_init(&ns->idr);
	ns->pid_cachep = create_pid_cachep(level);
	if (!ns->pid_cachep)
		goto out_free_idr;
	err = ns_alloc_inum(&ns->ns);
	if (err)
		goto out_free_idr;
	ns->ns.ops = &pidns_operations;
	refcount_set(&ns->ns.count, 1);
	ns->level = level;
	ns->parent = get_pid_ns(parent_pid_ns);
	ns->user_ns = get_user_ns(user_ns);
	ns->ucounts = ucounts;
	ns->pid_allocated = PIDNS_ADDING;
	return ns;

out_free_idr:
	idr_destroy(&ns->idr);
	kmem_cache_free(pid_ns_cachep, ns);
out_dec:
	dec_pid_namespaces(ucounts);
out:
	return (struct pid_namespace *)ERR_PTR(err);
}

void delayed_free_pidns(struct callback_head *p)
{
	struct pid_namespace *ns = container_of(p, struct pid_namespace, rcu);

	dec_pid_namespaces(ns->ucounts);
	put_user_ns(ns->user_ns);
	kmem_cache_free(pid_ns_cachep, ns);
}

void destroy_pid_namespace(struct pid_namespace *ns)
{
	ns_free_inum(&ns->ns);
	idr_destroy(&ns->idr);
	call_rcu(&ns->rcu, delayed_free_pidns);
}

inline struct pid_namespace *to_pid_ns(struct ns_common *ns) { return container_of(ns, struct pid_namespace, ns); }

struct ns_common *pidns_get(struct task_struct *task)
{
	struct pid_namespace *ns;

	rcu_read_lock();
	ns = task_active_pid_ns(task);
	if (ns)
		get_pid_ns(ns);
	rcu_read_unlock();
	return ns ? &ns->ns : nullptr;
}

struct ns_common *pidns_for_children_get(struct task_struct *task)
{
	struct pid_namespace *ns = nullptr;

	{
		Guard<spinlock_t> guard(&task->alloc_lock);
		if (task->nsproxy) {
			ns = task->nsproxy->pid_ns_for_children;
			get_pid_ns(ns);
		}
	}
	if (ns) {
		// Not before a task lives in it.
		Guard<spinlock_t> guard(&tasklist_lock);
		if (!ns->child_reaper) {
			put_pid_ns(ns);
			ns = nullptr;
		}
	}
	return ns ? &ns->ns : nullptr;
}

void pidns_put(struct ns_common *ns) { put_pid_ns(to_pid_ns(ns)); }

int pidns_install(struct nsset *nsset, struct ns_common *ns)
{
	struct nsproxy *nsproxy = nsset->nsproxy;
	struct pid_namespace *active = task_active_pid_ns(current);
	struct pid_namespace *ancestor, *new_ns = to_pid_ns(ns);

	if (!ns_capable(new_ns->user_ns, CAP_SYS_ADMIN) || !ns_capable(nsset->cred->user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	// Only the active namespace or one below it: children never leave it.
	if (new_ns->level < active->level)
		return -EINVAL;
	ancestor = new_ns;
	while (ancestor->level > active->level)
		ancestor = ancestor->parent;
	if (ancestor != active)
		return -EINVAL;
	put_pid_ns(nsproxy->pid_ns_for_children);
	nsproxy->pid_ns_for_children = get_pid_ns(new_ns);
	return 0;
}

struct ns_common *pidns_get_parent(struct ns_common *ns)
{
	struct pid_namespace *active = task_active_pid_ns(current);
	struct pid_namespace *pid_ns, *p;

	// Never a namespace above the caller's own.
	pid_ns = p = to_pid_ns(ns)->parent;
	for (;;) {
		if (!p)
			return (struct ns_common *)ERR_PTR(-EPERM);
		if (p == active)
			break;
		p = p->parent;
	}
	return &get_pid_ns(pid_ns)->ns;
}

struct user_namespace *pidns_owner(struct ns_common *ns) { return to_pid_ns(ns)->user_ns; }

constinit int pid_max_zero = 0;

struct ctl_table pid_ns_ctl_table[] = {
	{ .procname = "ns_last_pid", .data = nullptr, .maxlen = sizeof(int), .mode = 0666,
	  .proc_handler = pid_ns_ctl_handler, .extra1 = &pid_max_zero, .extra2 = &pid_max },
	{},
};
} // namespace

extern "C" {
const struct proc_ns_operations pidns_operations = {
	.name = "pid",
	.real_ns_name = nullptr,
	.type = CLONE_NEW_PID_NS,
	.get = pidns_get,
	.put = pidns_put,
	.install = pidns_install,
	.owner = pidns_owner,
	.get_parent = pidns_get_parent,
};

const struct proc_ns_operations pidns_for_children_operations = {
	.name = "pid_for_children",
	.real_ns_name = "pid",
	.type = CLONE_NEW_PID_NS,
	.get = pidns_for_children_get,
	.put = pidns_put,
	.install = pidns_install,
	.owner = pidns_owner,
	.get_parent = pidns_get_parent,
};

struct pid_namespace *copy_pid_ns(unsigned long flags, struct user_namespace *user_ns,
				  struct pid_namespace *old_ns)
{
	if (!(flags & CLONE_NEW_PID_NS))
		return get_pid_ns(old_ns);
	// A caller whose children already go elsewhere cannot nest again.
	if (task_active_pid_ns(current) != old_ns)
		return (struct pid_namespace *)ERR_PTR(-EINVAL);
	return create_pid_namespace(user_ns, old_ns);
}

void put_pid_ns(struct pid_namespace *ns)
{
	while (ns != &init_pid_ns) {
		struct pid_namespace *parent = ns->parent;
		if (!refcount_dec_and_test(&ns->ns.count))
			break;
		destroy_pid_namespace(ns);
		ns = parent;
	}
}

void zap_pid_ns_processes(struct pid_namespace *pid_ns)
{
	int nr, rc;
	struct task_struct *task, *me = current;
	// A leader's pid stays allocated while another thread runs this.
	unsigned int init_pids = me->group_leader == me ? 1 : 2;

	disable_pid_allocation(pid_ns);
	{
		// Children that die from now on are reaped at once.
		Guard<spinlock_t> guard(&me->sighand->siglock);
		me->sighand->action[SIGCHLD - 1].sa.sa_handler = SIG_IGN;
	}
	rcu_read_lock();
	{
		Guard<spinlock_t> guard(&tasklist_lock);
		nr = 2;
		for (struct pid *pid = find_ge_pid(nr, pid_ns); pid; pid = find_ge_pid(nr + 1, pid_ns)) {
			nr = pid_nr_ns(pid, pid_ns);
			task = pid_task(pid, PIDTYPE_PID);
			if (task && !sigismember(&task->pending.signal, SIGKILL))
				(void)group_send_sig_info(SIGKILL, SEND_SIG_PRIV, task, PIDTYPE_TGID);
		}
	}
	rcu_read_unlock();

	do {
		clear_tsk_thread_flag(me, TIF_SIGPENDING);
		clear_tsk_thread_flag(me, TIF_NOTIFY_SIGNAL);
		rc = (int)kernel_wait4(-1, nullptr, __WALL, nullptr);
	} while (rc != -ECHILD);

	// The last free_pid in the namespace wakes the reaper.
	// TODO: leave the Tasks RCU exit section around the sleep with Tasks RCU.
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (READ_ONCE(pid_ns->pid_allocated) == init_pids)
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);

	if (pid_ns->reboot)
		current->signal->group_exit_code = pid_ns->reboot;
	// TODO: acct_exit_ns with process accounting.
}

int reboot_pid_ns(struct pid_namespace *pid_ns, int cmd)
{
	if (pid_ns == &init_pid_ns)
		return 0;
	switch (cmd) {
	case REBOOT_CMD_RESTART2:
	case REBOOT_CMD_RESTART:
		pid_ns->reboot = SIGHUP;
		break;
	case REBOOT_CMD_POWER_OFF:
	case REBOOT_CMD_HALT:
		pid_ns->reboot = SIGINT;
		break;
	default:
		return -EINVAL;
	}
	{
		Guard<spinlock_t> guard(&tasklist_lock);
		(void)group_send_sig_info(SIGKILL, SEND_SIG_PRIV, pid_ns->child_reaper, PIDTYPE_TGID);
	}
	do_exit(0);
	// not reached
}

int pid_ns_ctl_handler(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct pid_namespace *pid_ns = task_active_pid_ns(current);
	struct ctl_table tmp = *table;
	int ret, next;

	if (write && !(ns_capable(pid_ns->user_ns, CAP_CHECKPOINT_RESTORE) || ns_capable(pid_ns->user_ns, CAP_SYS_ADMIN)))
		return -EPERM;
	next = (int)idr_get_cursor(&pid_ns->idr) - 1;
	tmp.data = &next;
	ret = proc_dointvec_minmax(&tmp, write, buffer, lenp, ppos);
	if (!ret && write)
		idr_set_cursor(&pid_ns->idr, (unsigned int)next + 1);
	return ret;
}
}

namespace {
int __init pid_namespaces_init(void)
{
	pid_ns_cachep = kmem_cache_create("pid_namespace", sizeof(struct pid_namespace), 0, SLAB_PANIC | SLAB_ACCOUNT,
					  nullptr);
	register_sysctl_init("kernel", pid_ns_ctl_table);
	return 0;
}
} // namespace
subsys_initcall(pid_namespaces_init);
