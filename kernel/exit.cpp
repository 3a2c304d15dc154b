// Ending tasks, handing their children on, and waiting for children.
#include <telvo/proc_fs.h>
#include <telvo/sched.h>
#include <telvo/bug.h>
#include <telvo/preempt.h>
#include <telvo/compiler.h>
#include <telvo/test_hooks.h>
#include <telvo/sched/task.h>
#include <telvo/sched/mm.h>
#include <telvo/sched/cputime.h>
#include <telvo/completion.h>
#include <telvo/irqflags.h>
#include <telvo/cred.h>
#include <telvo/task_work.h>
#include <telvo/pid.h>
#include <telvo/pid_namespace.h>
#include <telvo/nsproxy.h>
#include <telvo/user_namespace.h>
#include <telvo/sched/signal.h>
#include <telvo/signal.h>
#include <telvo/fs_struct.h>
#include <telvo/fdtable.h>
#include <telvo/mm.h>
#include <telvo/mm_types.h>
#include <telvo/hrtimer.h>
#include <telvo/printk.h>
#include <telvo/panic.h>
#include <telvo/resource.h>
#include <telvo/waitflags.h>
#include <telvo/errno.h>
#include <telvo/tty.h>
#include <telvo/uaccess.h>
#include <asm/uaccess.h>
#include <telvo/fcntl.h>
#include <telvo/syscalls.h>
#include <telvo/sysctl.h>
#include <telvo/init.h>
#include <telvo/percpu.h>
#include <telvo/rcuwait.h>
#include <asm/thread_notify.h>
#include <asm/mmu_context.h>
#include "fork_internal.h"

extern "C" {
constinit atomic_t oops_count = ATOMIC_INIT(0);
constinit unsigned int oops_limit = 10000;
DECLARE_PER_CPU(unsigned long, process_counts);
}

namespace {
inline bool thread_group_leader(struct task_struct *p) { return p->exit_signal >= 0; }
inline bool same_thread_group(struct task_struct *a, struct task_struct *b) { return a->signal == b->signal; }
inline bool is_global_init(struct task_struct *t) { return t->tgid == 1; }
inline struct pid *task_pgrp(struct task_struct *t) { return t->signal->pids[PIDTYPE_PGID]; }
inline bool task_is_traced(struct task_struct *t) { return READ_ONCE(t->jobctl) & JOBCTL_TRACED; }

void __unhash_process(struct task_struct *p, bool group_dead)
{
	nr_threads--;
	detach_pid(p, PIDTYPE_PID);
	if (group_dead) {
		detach_pid(p, PIDTYPE_TGID);
		detach_pid(p, PIDTYPE_PGID);
		detach_pid(p, PIDTYPE_SID);
		list_del_rcu(&p->tasks);
		list_del_init(&p->sibling);
		this_cpu_dec(process_counts);
	}
	list_del_rcu(&p->thread_group);
	list_del_rcu(&p->thread_node);
}

// The task's share of its process's records; tasklist_lock held.
void __exit_signal(struct task_struct *tsk)
{
	struct signal_struct *sig = tsk->signal;
	bool group_dead = thread_group_leader(tsk);
	struct sighand_struct *sighand = rcu_dereference_check(tsk->sighand, true);
	u64 utime, stime;

	spin_lock(&sighand->siglock);
	// TODO: posix_cpu_timers_exit(_group) with POSIX CPU timers.
	struct tty_struct *tty = nullptr;
	if (group_dead) {
		tty = sig->tty;
		sig->tty = nullptr;
	} else {
		if (sig->notify_count > 0 && !--sig->notify_count)
			wake_up_process(sig->group_exec_task);
		if (tsk == sig->curr_target) {
			struct list_head *next = tsk->thread_node.next;
			if (next == &sig->thread_head)
				next = next->next;
			sig->curr_target = list_entry(next, struct task_struct, thread_node);
		}
	}
	// TODO: add_device_randomness with the entropy pool.
	(void)task_cputime(tsk, &utime, &stime);
	write_seqlock(&sig->stats_lock);
	sig->utime += utime;
	sig->stime += stime;
	sig->gtime += tsk->gtime;
	sig->min_flt += tsk->min_flt;
	sig->maj_flt += tsk->maj_flt;
	sig->nvcsw += tsk->nvcsw;
	sig->nivcsw += tsk->nivcsw;
	sig->inblock += (unsigned long)(tsk->ioac.read_bytes / 512);
	sig->oublock += (unsigned long)(tsk->ioac.write_bytes / 512);
	sig->ioac.rchar += tsk->ioac.rchar;
	sig->ioac.wchar += tsk->ioac.wchar;
	sig->ioac.syscr += tsk->ioac.syscr;
	sig->ioac.syscw += tsk->ioac.syscw;
	sig->ioac.read_bytes += tsk->ioac.read_bytes;
	sig->ioac.write_bytes += tsk->ioac.write_bytes;
	sig->ioac.cancelled_write_bytes += tsk->ioac.cancelled_write_bytes;
	sig->sum_sched_runtime += tsk->se.sum_exec_runtime;
	sig->nr_threads--;
	__unhash_process(tsk, group_dead);
	write_sequnlock(&sig->stats_lock);

	flush_sigqueue(&tsk->pending);
	rcu_assign_pointer(tsk->sighand, nullptr);
	spin_unlock(&sighand->siglock);
	__cleanup_sighand(sighand);
	clear_tsk_thread_flag(tsk, TIF_SIGPENDING);
	if (group_dead) {
		flush_sigqueue(&sig->shared_pending);
		tty_kref_put(tty);
	}
}

/*
 * Whether the group would be orphaned: no member (but ignored_task) has a
 * parent in another group of the same session.
 */
int will_become_orphaned_pgrp(struct pid *pgrp, struct task_struct *ignored_task)
{
	struct task_struct *p;

	for_each_pid_task(pgrp, PIDTYPE_PGID, p) {
		if (p == ignored_task || (p->exit_state && thread_group_empty(p)) || is_global_init(p->real_parent))
			continue;
		if (task_pgrp(p->real_parent) != pgrp && task_session(p->real_parent) == task_session(p))
			return 0;
	}
	return 1;
}

bool has_stopped_jobs(struct pid *pgrp)
{
	struct task_struct *p;

	for_each_pid_task(pgrp, PIDTYPE_PGID, p) {
		if (p->signal->flags & SIGNAL_STOP_STOPPED)
			return true;
	}
	return false;
}

// A group that became orphaned with a stopped member is told to hang up
// and go on.
void kill_orphaned_pgrp(struct task_struct *tsk, struct task_struct *parent)
{
	struct pid *pgrp = task_pgrp(tsk);
	struct task_struct *ignored_task = tsk;

	if (!parent)
		parent = tsk->real_parent;
	else
		ignored_task = nullptr;
	if (task_pgrp(parent) != pgrp && task_session(parent) == task_session(tsk) &&
	    will_become_orphaned_pgrp(pgrp, ignored_task) && has_stopped_jobs(pgrp)) {
		(void)__kill_pgrp_info(SIGHUP, SEND_SIG_PRIV, pgrp);
		(void)__kill_pgrp_info(SIGCONT, SEND_SIG_PRIV, pgrp);
	}
}

struct task_struct *find_alive_thread(struct task_struct *p)
{
	struct task_struct *t;

	for_each_thread(p, t) {
		if (!(t->flags & TASKF_EXITING))
			return t;
	}
	return nullptr;
}

void release_dead_list(struct list_head *dead);

struct task_struct *find_child_reaper(struct task_struct *father, struct list_head *dead)
{
	struct pid_namespace *pid_ns = task_active_pid_ns(father);
	struct task_struct *reaper = pid_ns->child_reaper;

	if (reaper != father)
		return reaper;
	reaper = find_alive_thread(father);
	if (reaper) {
		pid_ns->child_reaper = reaper;
		return reaper;
	}
	// The namespace's init is gone: the rest of it dies with it.
	spin_unlock(&tasklist_lock);
	release_dead_list(dead);
	zap_pid_ns_processes(pid_ns);
	spin_lock(&tasklist_lock);
	return father;
}

struct task_struct *find_new_reaper(struct task_struct *father, struct task_struct *child_reaper)
{
	struct task_struct *thread = find_alive_thread(father);

	if (thread)
		return thread;
	if (father->signal->has_child_subreaper) {
		unsigned int ns_level = task_pid(father)->level;
		for (struct task_struct *reaper = father->real_parent; task_pid(reaper)->level == ns_level;
		     reaper = reaper->real_parent) {
			if (reaper == &init_task)
				break;
			if (!reaper->signal->is_child_subreaper)
				continue;
			thread = find_alive_thread(reaper);
			if (thread)
				return thread;
		}
	}
	return child_reaper;
}

void reparent_leader(struct task_struct *father, struct task_struct *p, struct list_head *dead)
{
	if (p->exit_state == EXIT_STATE_DEAD)
		return;
	p->exit_signal = SIGCHLD;
	if (!p->ptrace && p->exit_state == EXIT_STATE_ZOMBIE && thread_group_empty(p)) {
		if (do_notify_parent(p, p->exit_signal)) {
			p->exit_state = EXIT_STATE_DEAD;
			list_add(&p->ptrace_entry, dead);
		}
	}
	kill_orphaned_pgrp(p, father);
}

void forget_original_parent(struct task_struct *father, struct list_head *dead)
{
	struct task_struct *p, *t;

	// TODO: exit_ptrace once tasks can be traced.
	struct task_struct *reaper = find_child_reaper(father, dead);
	if (list_empty(&father->children))
		return;
	reaper = find_new_reaper(father, reaper);
	list_for_each_entry(p, &father->children, sibling) {
		for_each_thread(p, t) {
			RCU_INIT_POINTER(t->real_parent, reaper);
			BUG_ON((!t->ptrace) != (rcu_access_pointer(t->parent) == father));
			if (likely(!t->ptrace))
				t->parent = t->real_parent;
			if (t->pdeath_signal)
				(void)group_send_sig_info(t->pdeath_signal, SEND_SIG_NOINFO, t, PIDTYPE_TGID);
		}
		if (!same_thread_group(reaper, father))
			reparent_leader(father, p, dead);
	}
	list_splice_tail_init(&father->children, &reaper->children);
}

void release_dead_list(struct list_head *dead)
{
	struct task_struct *p, *n;

	list_for_each_entry_safe(p, n, dead, ptrace_entry) {
		list_del_init(&p->ptrace_entry);
		release_task(p);
	}
}

// Children go to their new parent; the parent hears of the exit.
void exit_notify(struct task_struct *tsk, bool group_dead)
{
	bool autoreap;
	LIST_HEAD(dead);

	spin_lock(&tasklist_lock);
	forget_original_parent(tsk, &dead);
	if (group_dead)
		kill_orphaned_pgrp(tsk->group_leader, nullptr);
	tsk->exit_state = EXIT_STATE_ZOMBIE;
	if (unlikely(tsk->ptrace)) {
		int sig = thread_group_leader(tsk) && thread_group_empty(tsk) &&
					  same_thread_group(rcu_access_pointer(tsk->parent), tsk->real_parent) ?
				  tsk->exit_signal :
				  SIGCHLD;
		autoreap = do_notify_parent(tsk, sig);
	} else if (thread_group_leader(tsk)) {
		autoreap = thread_group_empty(tsk) && do_notify_parent(tsk, tsk->exit_signal);
	} else {
		autoreap = true;
	}
	if (autoreap) {
		tsk->exit_state = EXIT_STATE_DEAD;
		list_add(&tsk->ptrace_entry, &dead);
	}
	if (unlikely(tsk->signal->notify_count < 0))
		wake_up_process(tsk->signal->group_exec_task);
	spin_unlock(&tasklist_lock);
	release_dead_list(&dead);
}

void exit_mm(void)
{
	struct task_struct *tsk = current;
	struct mm_struct *mm = tsk->mm;

	exit_mm_release(tsk, mm);
	if (!mm)
		return;
	sync_mm_rss(mm);
	down_read(&mm->mmap_lock);
	BUG_ON(mm != tsk->active_mm);
	spin_lock(&tsk->alloc_lock);
	local_irq_disable();
	tsk->mm = nullptr;
	/*
	 * TODO: keep mm as the lazy active address space (with an mm_count
	 * reference) once the scheduler counts lazy references. Until then
	 * the CPU goes back to the kernel's own tables, so that the tables
	 * freed below are never walked and nothing is leaked.
	 */
	switch_mm_irqs_off(mm, &init_mm, tsk);
	tsk->active_mm = &init_mm;
	local_irq_enable();
	spin_unlock(&tsk->alloc_lock);
	up_read(&mm->mmap_lock);
	mm_update_next_owner(mm);
	mmput(mm);
}

// Core dumps are not written yet: nobody waits at the rendezvous.
void coredump_task_exit(struct task_struct *tsk)
{
	spin_lock_irq(&tsk->sighand->siglock);
	tsk->flags |= TASKF_POSTCOREDUMP;
	// TODO: the dumper's rendezvous (core_state) with core dumps.
	spin_unlock_irq(&tsk->sighand->siglock);
}

void synchronize_group_exit(struct task_struct *tsk, long code)
{
	struct sighand_struct *sighand = tsk->sighand;
	struct signal_struct *signal = tsk->signal;

	spin_lock_irq(&sighand->siglock);
	signal->quick_threads--;
	if (signal->quick_threads == 0 && !(signal->flags & SIGNAL_GROUP_EXIT)) {
		signal->flags = SIGNAL_GROUP_EXIT;
		signal->group_exit_code = (int)code;
		signal->group_exec_task = nullptr;
	}
	spin_unlock_irq(&sighand->siglock);
}

unsigned long mm_hiwater(struct mm_struct *mm) { return max(mm->hiwater_rss, get_mm_rss(mm)); }
} // namespace

/*
 * The exit path after a kernel oops.
 */
extern "C" __noreturn void make_task_dead(int signr)
{
	struct task_struct *tsk = current;

	if (ktest_task_dead)
		ktest_task_dead(signr);
	if (preempt_count() & (HARDIRQ_MASK | NMI_MASK) || tsk->softirq_disable_cnt)
		panic("Aiee, killing interrupt handler!");
	if (task_pid_nr(tsk) == 0)
		panic("Attempted to kill the idle task!");
	if (irqs_disabled()) {
		pr_info("note: %s[%d] exited with irqs disabled\n", tsk->comm, task_pid_nr(tsk));
		local_irq_enable();
	}
	if (preempt_count()) {
		pr_info("note: %s[%d] exited with preempt_count %d\n", tsk->comm, task_pid_nr(tsk),
			(int)preempt_count());
		preempt_count_sub((int)preempt_count());
	}
	unsigned int limit = READ_ONCE(oops_limit);
	if ((unsigned int)atomic_inc_return(&oops_count) >= limit && limit)
		panic("Oopsed too often (kernel.oops_limit is %d)", limit);
	if (unlikely(tsk->flags & TASKF_EXITING)) {
		pr_alert("Fixing recursive fault but reboot is needed!\n");
		// TODO: futex_exit_recursive with futexes.
		tsk->exit_state = EXIT_STATE_DEAD;
		refcount_inc(&tsk->rcu_users);
		do_task_dead();
	}
	do_exit(signr);
}

extern "C" __noreturn void do_exit(long code)
{
	struct task_struct *tsk = current;

	WARN_ON(irqs_disabled());
	synchronize_group_exit(tsk, code);
	// TODO: the block plug check, with block-I/O plugging.
	coredump_task_exit(tsk);
	// TODO: ptrace_notify of the exit event, io_uring cancelling.
	exit_signals(tsk);
	if (tsk->mm)
		sync_mm_rss(tsk->mm);
	bool group_dead = atomic_dec_and_test(&tsk->signal->live);
	if (group_dead) {
		if (unlikely(is_global_init(tsk)))
			panic("Attempted to kill init! exitcode=0x%08x\n",
			      tsk->signal->group_exit_code ?: (int)code);
		hrtimer_cancel(&tsk->signal->real_timer);
		// TODO: exit_itimers with POSIX timers.
		if (tsk->mm) {
			unsigned long hiwater = mm_hiwater(tsk->mm);
			if (tsk->signal->maxrss < hiwater)
				tsk->signal->maxrss = hiwater;
		}
	}
	// TODO: process accounting, audit, taskstats and perf at exit.
	tsk->exit_code = (int)code;
	exit_mm();
	exit_files(tsk);
	exit_fs(tsk);
	// TODO: exit_sem/exit_shm with System V IPC.
	if (group_dead)
		disassociate_ctty(1);
	exit_task_namespaces(tsk);
	task_work_run();
	exit_thread(tsk);
	// TODO: autogroups, cgroups, hardware breakpoints, tasks RCU.
	exit_notify(tsk, group_dead);
	// TODO: the PI-state cache with PI futexes, I/O contexts, splice pipes.
	if (tsk->task_frag.page)
		put_page(tsk->task_frag.page);
	exit_task_stack_account(tsk);
	// TODO: dirty_throttle_leaks with dirty throttling; exit_rcu. The
	// preemption-off step is do_task_dead's own.
	do_task_dead();
}

extern "C" __noreturn void do_group_exit(int exit_code)
{
	struct signal_struct *sig = current->signal;

	if (sig->flags & SIGNAL_GROUP_EXIT) {
		exit_code = sig->group_exit_code;
	} else if (sig->group_exec_task) {
		exit_code = 0;
	} else {
		struct sighand_struct *const sighand = current->sighand;

		spin_lock_irq(&sighand->siglock);
		if (sig->flags & SIGNAL_GROUP_EXIT) {
			exit_code = sig->group_exit_code;
		} else if (sig->group_exec_task) {
			exit_code = 0;
		} else {
			sig->group_exit_code = exit_code;
			sig->flags = SIGNAL_GROUP_EXIT;
			(void)zap_other_threads(current);
		}
		spin_unlock_irq(&sighand->siglock);
	}
	do_exit(exit_code);
}

extern "C" long sys_exit(int error_code) { do_exit((error_code & 0xff) << 8); }

extern "C" long sys_exit_group(int error_code) { do_group_exit((error_code & 0xff) << 8); }

extern "C" void release_task(struct task_struct *p)
{
	struct task_struct *leader;
	struct pid *thread_pid;
	bool repeat;

	do {
		repeat = false;
		rcu_read_lock();
		(void)dec_rlimit_ucounts(task_ucounts(p), UCOUNT_RLIMIT_NPROC, 1);
		rcu_read_unlock();
		spin_lock(&tasklist_lock);
		// TODO: __ptrace_unlink once tasks can be traced.
		BUG_ON(!list_empty(&p->ptraced));
		BUG_ON(!list_empty(&p->ptrace_entry));
		thread_pid = get_pid(p->thread_pid);
		__exit_signal(p);
		// The last thread gone: the zombie leader's parent hears of it now.
		leader = p->group_leader;
		if (leader != p && thread_group_empty(leader) && leader->exit_state == EXIT_STATE_ZOMBIE) {
			if (do_notify_parent(leader, leader->exit_signal)) {
				leader->exit_state = EXIT_STATE_DEAD;
				repeat = true;
			}
		}
		spin_unlock(&tasklist_lock);
		// TODO: seccomp filters, with seccomp.
		proc_flush_pid(thread_pid);
		put_pid(thread_pid);
		put_task_struct_rcu_user(p);
		p = leader;
	} while (repeat);
}

extern "C" int is_current_pgrp_orphaned(void)
{
	Guard<spinlock_t> guard(&tasklist_lock);
	return will_become_orphaned_pgrp(task_pgrp(current), nullptr);
}

extern "C" bool thread_group_exited(struct pid *pid)
{
	struct task_struct *task;
	bool exited;

	rcu_read_lock();
	task = pid_task(pid, PIDTYPE_PID);
	exited = !task || (READ_ONCE(task->exit_state) && thread_group_empty(task));
	rcu_read_unlock();
	return exited;
}

extern "C" void mm_update_next_owner(struct mm_struct *mm)
{
	struct task_struct *c, *g;

retry:
	if (mm->owner != current)
		return;
	if (atomic_read(&mm->mm_users) <= 1) {
		WRITE_ONCE(mm->owner, nullptr);
		return;
	}
	spin_lock(&tasklist_lock);
	list_for_each_entry(c, &current->children, sibling) {
		if (c->mm == mm)
			goto assign;
	}
	list_for_each_entry(c, &current->real_parent->children, sibling) {
		if (c->mm == mm)
			goto assign;
	}
	list_for_each_entry(g, &init_task.tasks, tasks) {
		if (atomic_read(&mm->mm_users) <= 1)
			break;
		if (g->flags & TASKF_KTHREAD)
			continue;
		for_each_thread(g, c) {
			if (c->mm == mm)
				goto assign;
			if (c->mm)
				break;
		}
	}
	spin_unlock(&tasklist_lock);
	WRITE_ONCE(mm->owner, nullptr);
	return;

assign:
	BUG_ON(c == current);
	get_task_struct(c);
	spin_lock(&c->alloc_lock);
	spin_unlock(&tasklist_lock);
	if (c->mm != mm) {
		spin_unlock(&c->alloc_lock);
		put_task_struct(c);
		goto retry;
	}
	WRITE_ONCE(mm->owner, c);
	spin_unlock(&c->alloc_lock);
	put_task_struct(c);
}

namespace {
constinit struct ctl_table kern_exit_table[] = {
	{ "oops_limit", &oops_limit, sizeof(oops_limit), 0644, proc_douintvec, nullptr, nullptr },
	{},
};

int __init kernel_exit_sysctls_init(void)
{
	register_sysctl_init("kernel", kern_exit_table);
	return 0;
}
late_initcall(kernel_exit_sysctls_init);
// TODO: /sys/kernel/oops_count once that directory exists.

/* Waiting for children. */

struct wait_opts {
	enum pid_type wo_type;
	int wo_flags;
	struct pid *wo_pid;
	struct waitid_info *wo_info;
	int wo_stat;
	struct rusage *wo_rusage;
	wait_queue_entry_t child_wait;
	int notask_error;
};

int eligible_pid(struct wait_opts *wo, struct task_struct *p)
{
	return wo->wo_type == PIDTYPE_MAX || (wo->wo_type == PIDTYPE_PID ? task_pid(p) : p->signal->pids[wo->wo_type]) == wo->wo_pid;
}

int eligible_child(struct wait_opts *wo, bool ptrace, struct task_struct *p)
{
	if (!eligible_pid(wo, p))
		return 0;
	// Clone children (another exit signal) only when asked for, unless all.
	if (ptrace || (wo->wo_flags & __WALL))
		return 1;
	if ((p->exit_signal != SIGCHLD) ^ !!(wo->wo_flags & __WCLONE))
		return 0;
	return 1;
}

uid_t child_uid(struct task_struct *p)
{
	return from_kuid(current_user_ns(), task_uid(p));
}

void fill_rusage(struct wait_opts *wo, struct task_struct *p)
{
	if (wo->wo_rusage)
		getrusage(p, RUSAGE_BOTH, wo->wo_rusage);
}

// The child's usage folds into the waiter's process.
void fold_usage(struct task_struct *p)
{
	struct signal_struct *psig = current->signal;
	struct signal_struct *sig = p->signal;
	u64 tgutime, tgstime;

	thread_group_cputime_adjusted(p, &tgutime, &tgstime);
	spin_lock_irq(&current->sighand->siglock);
	write_seqlock(&psig->stats_lock);
	psig->cutime += tgutime + sig->cutime;
	psig->cstime += tgstime + sig->cstime;
	psig->cgtime += p->gtime + sig->gtime + sig->cgtime;
	psig->cmin_flt += p->min_flt + sig->min_flt + sig->cmin_flt;
	psig->cmaj_flt += p->maj_flt + sig->maj_flt + sig->cmaj_flt;
	psig->cnvcsw += p->nvcsw + sig->nvcsw + sig->cnvcsw;
	psig->cnivcsw += p->nivcsw + sig->nivcsw + sig->cnivcsw;
	psig->cinblock += (unsigned long)(p->ioac.read_bytes / 512) + sig->inblock + sig->cinblock;
	psig->coublock += (unsigned long)(p->ioac.write_bytes / 512) + sig->oublock + sig->coublock;
	psig->cmaxrss = max(psig->cmaxrss, max(sig->maxrss, sig->cmaxrss));
	const struct task_io_accounting *const from[2] = { &p->ioac, &sig->ioac };
	for (const struct task_io_accounting *io : from) {
		psig->ioac.rchar += io->rchar;
		psig->ioac.wchar += io->wchar;
		psig->ioac.syscr += io->syscr;
		psig->ioac.syscw += io->syscw;
		psig->ioac.read_bytes += io->read_bytes;
		psig->ioac.write_bytes += io->write_bytes;
		psig->ioac.cancelled_write_bytes += io->cancelled_write_bytes;
	}
	write_sequnlock(&psig->stats_lock);
	spin_unlock_irq(&current->sighand->siglock);
}

// Called with tasklist_lock held; returns with it released when non-zero.
int wait_task_zombie(struct wait_opts *wo, struct task_struct *p)
{
	int state, status;
	pid_t pid = task_pid_vnr(p);
	uid_t uid = child_uid(p);
	struct waitid_info *infop;

	if (!(wo->wo_flags & WEXITED))
		return 0;
	if (unlikely(wo->wo_flags & WNOWAIT)) {
		status = (p->signal->flags & SIGNAL_GROUP_EXIT) ? p->signal->group_exit_code : p->exit_code;
		get_task_struct(p);
		spin_unlock(&tasklist_lock);
		fill_rusage(wo, p);
		put_task_struct(p);
		goto out_info;
	}
	state = (thread_group_leader(p) && !same_thread_group(rcu_access_pointer(p->parent), p->real_parent)) ?
			EXIT_STATE_TRACE :
			EXIT_STATE_DEAD;
	if (cmpxchg(&p->exit_state, EXIT_STATE_ZOMBIE, state) != EXIT_STATE_ZOMBIE)
		return 0;
	spin_unlock(&tasklist_lock);
	if (state == EXIT_STATE_DEAD && thread_group_leader(p))
		fold_usage(p);
	fill_rusage(wo, p);
	status = (p->signal->flags & SIGNAL_GROUP_EXIT) ? p->signal->group_exit_code : p->exit_code;
	wo->wo_stat = status;
	if (state == EXIT_STATE_TRACE) {
		spin_lock(&tasklist_lock);
		// TODO: __ptrace_unlink once tasks can be traced.
		state = do_notify_parent(p, p->exit_signal) ? EXIT_STATE_DEAD : EXIT_STATE_ZOMBIE;
		p->exit_state = state;
		spin_unlock(&tasklist_lock);
	}
	if (state == EXIT_STATE_DEAD)
		release_task(p);

out_info:
	infop = wo->wo_info;
	if (infop) {
		if ((status & 0x7f) == 0) {
			infop->cause = CLD_EXITED;
			infop->status = status >> 8;
		} else {
			infop->cause = (status & 0x80) ? CLD_DUMPED : CLD_KILLED;
			infop->status = status & 0x7f;
		}
		infop->pid = pid;
		infop->uid = uid;
	}
	return pid;
}

int *task_stopped_code(struct task_struct *p, bool ptrace)
{
	if (ptrace) {
		if (task_is_traced(p) && !(p->jobctl & JOBCTL_LISTENING))
			return &p->exit_code;
	} else if (p->signal->flags & SIGNAL_STOP_STOPPED) {
		return &p->signal->group_exit_code;
	}
	return nullptr;
}

int wait_task_stopped(struct wait_opts *wo, bool ptrace, struct task_struct *p)
{
	struct waitid_info *infop;
	int exit_code, *p_code, why;
	uid_t uid = 0;
	pid_t pid;

	if (!ptrace && !(wo->wo_flags & WUNTRACED))
		return 0;
	if (!task_stopped_code(p, ptrace))
		return 0;
	exit_code = 0;
	spin_lock_irq(&p->sighand->siglock);
	p_code = task_stopped_code(p, ptrace);
	if (unlikely(!p_code))
		goto unlock_sig;
	exit_code = *p_code;
	if (!exit_code)
		goto unlock_sig;
	if (!(wo->wo_flags & WNOWAIT))
		*p_code = 0;
	uid = child_uid(p);
unlock_sig:
	spin_unlock_irq(&p->sighand->siglock);
	if (!exit_code)
		return 0;
	get_task_struct(p);
	pid = task_pid_vnr(p);
	why = ptrace ? CLD_TRAPPED : CLD_STOPPED;
	spin_unlock(&tasklist_lock);
	fill_rusage(wo, p);
	put_task_struct(p);
	if (likely(!(wo->wo_flags & WNOWAIT)))
		wo->wo_stat = (exit_code << 8) | 0x7f;
	infop = wo->wo_info;
	if (infop) {
		infop->cause = why;
		infop->status = exit_code;
		infop->pid = pid;
		infop->uid = uid;
	}
	return pid;
}

int wait_task_continued(struct wait_opts *wo, struct task_struct *p)
{
	struct waitid_info *infop;
	pid_t pid;
	uid_t uid;

	if (!(wo->wo_flags & WCONTINUED))
		return 0;
	if (!(p->signal->flags & SIGNAL_STOP_CONTINUED))
		return 0;
	spin_lock_irq(&p->sighand->siglock);
	if (!(p->signal->flags & SIGNAL_STOP_CONTINUED)) {
		spin_unlock_irq(&p->sighand->siglock);
		return 0;
	}
	if (!(wo->wo_flags & WNOWAIT))
		p->signal->flags &= ~SIGNAL_STOP_CONTINUED;
	uid = child_uid(p);
	spin_unlock_irq(&p->sighand->siglock);
	pid = task_pid_vnr(p);
	get_task_struct(p);
	spin_unlock(&tasklist_lock);
	fill_rusage(wo, p);
	put_task_struct(p);
	infop = wo->wo_info;
	if (!infop) {
		wo->wo_stat = 0xffff;
	} else {
		infop->cause = CLD_CONTINUED;
		infop->pid = pid;
		infop->uid = uid;
		infop->status = SIGCONT;
	}
	return pid;
}

// Under tasklist_lock; a non-zero result has released it.
int wait_consider_task(struct wait_opts *wo, bool ptrace, struct task_struct *p)
{
	int exit_state = READ_ONCE(p->exit_state);

	if (unlikely(exit_state == EXIT_STATE_DEAD))
		return 0;
	if (!eligible_child(wo, ptrace, p))
		return 0;
	if (unlikely(exit_state == EXIT_STATE_TRACE)) {
		if (likely(!ptrace))
			wo->notask_error = 0;
		return 0;
	}
	// Traced by its own parent's process: the parent sees it as tracer.
	if (likely(!ptrace) && unlikely(p->ptrace) &&
	    same_thread_group(rcu_access_pointer(p->parent), p->real_parent))
		ptrace = true;
	if (exit_state == EXIT_STATE_ZOMBIE) {
		if (!(thread_group_leader(p) && !thread_group_empty(p)) && (ptrace || !p->ptrace))
			return wait_task_zombie(wo, p);
		if (likely(!ptrace) || (wo->wo_flags & (WCONTINUED | WEXITED)))
			wo->notask_error = 0;
	} else {
		wo->notask_error = 0;
	}
	int ret = wait_task_stopped(wo, ptrace, p);
	if (ret)
		return ret;
	return wait_task_continued(wo, p);
}

int do_wait_thread(struct wait_opts *wo, struct task_struct *tsk)
{
	struct task_struct *p;

	list_for_each_entry(p, &tsk->children, sibling) {
		int ret = wait_consider_task(wo, false, p);
		if (ret)
			return ret;
	}
	return 0;
}

int ptrace_do_wait(struct wait_opts *wo, struct task_struct *tsk)
{
	struct task_struct *p;

	list_for_each_entry(p, &tsk->ptraced, ptrace_entry) {
		int ret = wait_consider_task(wo, true, p);
		if (ret)
			return ret;
	}
	return 0;
}

bool is_effectively_child(struct wait_opts *wo, bool ptrace, struct task_struct *target)
{
	struct task_struct *parent = !ptrace ? target->real_parent : rcu_access_pointer(target->parent);

	return current == parent || (!(wo->wo_flags & __WNOTHREAD) && same_thread_group(current, parent));
}

int do_wait_pid(struct wait_opts *wo)
{
	struct task_struct *target;
	int retval;

	target = pid_task(wo->wo_pid, PIDTYPE_TGID);
	if (target && is_effectively_child(wo, false, target)) {
		retval = wait_consider_task(wo, false, target);
		if (retval)
			return retval;
	}
	target = pid_task(wo->wo_pid, PIDTYPE_PID);
	if (target && target->ptrace && is_effectively_child(wo, true, target)) {
		retval = wait_consider_task(wo, true, target);
		if (retval)
			return retval;
	}
	return 0;
}

int child_wait_callback(wait_queue_entry_t *wait, unsigned int mode, int sync, void *key)
{
	struct wait_opts *wo = container_of(wait, struct wait_opts, child_wait);
	struct task_struct *p = (struct task_struct *)key;

	if (!eligible_pid(wo, p))
		return 0;
	if ((wo->wo_flags & __WNOTHREAD) && wait->private_ != rcu_access_pointer(p->parent))
		return 0;
	return default_wake_function(wait, mode, sync, key);
}

long do_wait(struct wait_opts *wo)
{
	long retval;

	init_wait(&wo->child_wait);
	wo->child_wait.func = child_wait_callback;
	wo->child_wait.private_ = current;
	add_wait_queue(&current->signal->wait_chldexit, &wo->child_wait);
	for (;;) {
		wo->notask_error = -ECHILD;
		if (wo->wo_type < PIDTYPE_MAX && (!wo->wo_pid || !pid_has_task(wo->wo_pid, wo->wo_type)))
			goto notask;
		set_current_state(TASK_STATE_INTERRUPTIBLE);
		spin_lock(&tasklist_lock);
		if (wo->wo_type == PIDTYPE_PID) {
			retval = do_wait_pid(wo);
			if (retval)
				goto end;
		} else {
			struct task_struct *tsk = current;
			do {
				retval = do_wait_thread(wo, tsk);
				if (retval)
					goto end;
				retval = ptrace_do_wait(wo, tsk);
				if (retval)
					goto end;
				if (wo->wo_flags & __WNOTHREAD)
					break;
				tsk = list_entry(tsk->thread_node.next == &tsk->signal->thread_head ?
							 tsk->thread_node.next->next :
							 tsk->thread_node.next,
						 struct task_struct, thread_node);
			} while (tsk != current);
		}
		spin_unlock(&tasklist_lock);
notask:
		retval = wo->notask_error;
		if (!retval && !(wo->wo_flags & WNOHANG)) {
			if (signal_pending(current)) {
				retval = -ERESTARTSYS;
				break;
			}
			schedule();
			continue;
		}
		break;
	}
end:
	__set_current_state(TASK_STATE_RUNNING);
	remove_wait_queue(&current->signal->wait_chldexit, &wo->child_wait);
	return retval;
}

} // namespace

extern "C" long kernel_waitid(int which, pid_t upid, struct waitid_info *infop, int options, struct rusage *ru)
{
	struct wait_opts wo = {};
	struct pid *pid = nullptr;
	enum pid_type type;
	long ret;
	unsigned int f_flags = 0;

	if (options & ~(WNOHANG | WNOWAIT | WEXITED | WSTOPPED | WCONTINUED | __WNOTHREAD | __WCLONE | __WALL))
		return -EINVAL;
	if (!(options & (WEXITED | WSTOPPED | WCONTINUED)))
		return -EINVAL;
	switch (which) {
	case P_ALL:
		type = (enum pid_type)PIDTYPE_MAX;
		break;
	case P_PID:
		type = PIDTYPE_PID;
		if (upid <= 0)
			return -EINVAL;
		pid = find_get_pid(upid);
		break;
	case P_PGID:
		type = PIDTYPE_PGID;
		if (upid < 0)
			return -EINVAL;
		if (upid)
			pid = find_get_pid(upid);
		else
			pid = get_task_pid(current, PIDTYPE_PGID);
		break;
	case P_PIDFD:
		type = PIDTYPE_PID;
		if (upid < 0)
			return -EINVAL;
		pid = pidfd_get_pid((unsigned int)upid, &f_flags);
		if (IS_ERR(pid))
			return PTR_ERR(pid);
		break;
	default:
		return -EINVAL;
	}
	wo.wo_type = type;
	wo.wo_pid = pid;
	wo.wo_flags = options;
	wo.wo_info = infop;
	wo.wo_rusage = ru;
	if (f_flags & O_NONBLOCK)
		wo.wo_flags |= WNOHANG;
	ret = do_wait(&wo);
	if (!ret && !(options & WNOHANG) && (f_flags & O_NONBLOCK))
		ret = -EAGAIN;
	put_pid(pid);
	return ret;
}

extern "C" void __wake_up_parent(struct task_struct *p, struct task_struct *parent)
{
	__wake_up_sync_key(&parent->signal->wait_chldexit, TASK_INTERRUPTIBLE, p);
}

extern "C" long sys_waitid(int which, pid_t upid, struct siginfo __user *infop, int options,
			   struct rusage __user *ru)
{
	struct rusage r = {};
	struct waitid_info info = {};
	const s32 zeros[6] = {};
	int signo = 0;

	// A reaped child's status must not be lost to a bad pointer: the
	// places are proven writable before anything is reaped.
	if (infop && (!access_ok(infop, 128) || copy_to_user(infop, zeros, sizeof(zeros))))
		return -EFAULT;
	if (ru && copy_to_user(ru, &r, sizeof(r)))
		return -EFAULT;
	long err = kernel_waitid(which, upid, &info, options, ru ? &r : nullptr);

	if (err > 0) {
		signo = SIGCHLD;
		err = 0;
		if (ru && copy_to_user(ru, &r, sizeof(struct rusage)))
			return -EFAULT;
	}
	if (!infop)
		return err;
	const s32 words[6] = { signo, 0, info.cause, info.pid, (s32)info.uid, info.status };
	if (copy_to_user(infop, words, sizeof(words)))
		return -EFAULT;
	return err;
}

extern "C" long kernel_wait4(pid_t upid, int __user *stat_addr, int options, struct rusage *ru)
{
	struct wait_opts wo = {};
	struct pid *pid = nullptr;
	enum pid_type type;
	long ret;

	if (options & ~(WNOHANG | WUNTRACED | WCONTINUED | __WNOTHREAD | __WCLONE | __WALL))
		return -EINVAL;
	// INT_MIN has no positive counterpart.
	if (upid == INT_MIN)
		return -ESRCH;
	if (upid == -1) {
		type = (enum pid_type)PIDTYPE_MAX;
	} else if (upid < 0) {
		type = PIDTYPE_PGID;
		pid = find_get_pid(-upid);
	} else if (upid == 0) {
		type = PIDTYPE_PGID;
		pid = get_task_pid(current, PIDTYPE_PGID);
	} else {
		type = PIDTYPE_PID;
		pid = find_get_pid(upid);
	}
	wo.wo_type = type;
	wo.wo_pid = pid;
	wo.wo_flags = options | WEXITED;
	wo.wo_rusage = ru;
	ret = do_wait(&wo);
	put_pid(pid);
	if (ret > 0 && stat_addr && copy_to_user(stat_addr, &wo.wo_stat, sizeof(int)))
		ret = -EFAULT;
	return ret;
}

extern "C" long sys_wait4(pid_t upid, int __user *stat_addr, int options, struct rusage __user *ru)
{
	struct rusage r = {};
	const int zero = 0;

	// Proven writable before a child is reaped (its status would be lost).
	if (stat_addr && copy_to_user(stat_addr, &zero, sizeof(zero)))
		return -EFAULT;
	if (ru && copy_to_user(ru, &r, sizeof(r)))
		return -EFAULT;
	long err = kernel_wait4(upid, stat_addr, options, ru ? &r : nullptr);

	if (err > 0 && ru && copy_to_user(ru, &r, sizeof(struct rusage)))
		return -EFAULT;
	return err;
}

extern "C" long kernel_wait(pid_t pid, int *stat)
{
	struct wait_opts wo = {};
	long ret;

	wo.wo_type = PIDTYPE_PID;
	wo.wo_pid = find_get_pid(pid);
	wo.wo_flags = WEXITED;
	ret = do_wait(&wo);
	put_pid(wo.wo_pid);
	if (ret > 0 && wo.wo_stat)
		*stat = wo.wo_stat;
	return ret;
}
