/*
 * The status, stat, statm and children files of process and thread
 * directories: what process listers read.
 */
#include "internal.h"
#include <telvo/pid.h>
#include <telvo/pid_namespace.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/sched/signal.h>
#include <telvo/sched/mm.h>
#include <telvo/sched/cputime.h>
#include <telvo/mm_types.h>
#include <telvo/mm.h>
#include <telvo/cred.h>
#include <telvo/user_namespace.h>
#include <telvo/ptrace.h>
#include <telvo/seq_file.h>
#include <telvo/string_helpers.h>
#include <telvo/kthread.h>
#include <telvo/fs_struct.h>
#include <telvo/fdtable.h>
#include <telvo/resource.h>
#include <telvo/jiffies.h>
#include <telvo/signal.h>
#include <telvo/capability.h>
#include <telvo/cpumask.h>
#include <telvo/string.h>
#include <telvo/errno.h>

extern "C" {
void wq_worker_comm(char *buf, size_t size, struct task_struct *task);
void render_sigset_t(struct seq_file *m, const char *header, const sigset_t *set);
void render_cap_t(struct seq_file *m, const char *header, const kernel_cap_t *a);
void collect_sigign_sigcatch(struct task_struct *p, sigset_t *sigign, sigset_t *sigcatch);
void proc_task_name(struct seq_file *m, struct task_struct *p, bool escape);
int proc_pid_status(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_tgid_stat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_tid_stat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_pid_statm(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
}

namespace {

constexpr const char *task_state_array[] = {
	"R (running)", "S (sleeping)", "D (disk sleep)", "T (stopped)", "t (tracing stop)",
	"X (dead)", "Z (zombie)", "P (parked)", "I (idle)",
};
static_assert(ARRAY_SIZE(task_state_array) == 9);

const char *get_task_state(struct task_struct *tsk)
{
	return task_state_array[proc_task_state_index(READ_ONCE(tsk->__state), (unsigned int)READ_ONCE(tsk->exit_state))];
}

bool task_alive(struct task_struct *p) { return READ_ONCE(p->thread_pid) != nullptr; }

pid_t pid_in(struct pid *pid, struct pid_namespace *ns) { return pid ? pid_nr_ns(pid, ns) : 0; }

// A CPU set as comma-separated 32-bit hex groups, highest first.
void seq_cpumask(struct seq_file *m, const struct cpumask *mask)
{
	unsigned int nbits = nr_cpu_ids;
	int groups = (int)((nbits + 31) / 32);
	for (int g = groups - 1; g >= 0; g--) {
		u32 word = 0;
		for (unsigned int b = 0; b < 32 && g * 32 + b < nbits; b++)
			if (cpumask_test_cpu(g * 32 + b, mask))
				word |= 1U << b;
		unsigned int digits = (g == groups - 1 && nbits % 32) ? ((nbits % 32) + 3) / 4 : 8;
		seq_printf(m, "%0*x%s", (int)digits, word, g ? "," : "");
	}
}

// A CPU set as a range list: 0-3,5.
void seq_cpumask_list(struct seq_file *m, const struct cpumask *mask)
{
	bool first = true;
	unsigned int n = nr_cpu_ids;
	for (unsigned int i = 0; i < n;) {
		if (!cpumask_test_cpu(i, mask)) {
			i++;
			continue;
		}
		unsigned int j = i;
		while (j + 1 < n && cpumask_test_cpu(j + 1, mask))
			j++;
		if (j == i)
			seq_printf(m, "%s%u", first ? "" : ",", i);
		else
			seq_printf(m, "%s%u-%u", first ? "" : ",", i, j);
		first = false;
		i = j + 1;
	}
}

void task_state(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *p)
{
	struct user_namespace *user_ns = m->file->f_cred->user_ns;
	const struct cred *cred;
	pid_t ppid, tpid = 0, tgid, ngid = 0;
	unsigned int max_fds = 0;
	int umask = -1;

	{
		Guard<RcuRead> rcu;
		ppid = task_alive(p) ? task_tgid_nr_ns(rcu_dereference(p->real_parent), ns) : 0;
		if (p->ptrace && p->parent)
			tpid = task_pid_nr_ns(p->parent, ns);
		tgid = task_tgid_nr_ns(p, ns);
	}
	cred = get_task_cred(p);

	spin_lock(&p->alloc_lock);
	if (p->fs)
		umask = p->fs->umask;
	if (p->files) {
		Guard<RcuRead> rcu;
		max_fds = rcu_dereference(p->files->fdt)->max_fds;
	}
	spin_unlock(&p->alloc_lock);

	if (umask >= 0)
		seq_printf(m, "Umask:\t%#04o\n", umask);
	seq_puts(m, "State:\t");
	seq_puts(m, get_task_state(p));

	seq_put_decimal_ull(m, "\nTgid:\t", (unsigned long long)tgid);
	seq_put_decimal_ull(m, "\nNgid:\t", (unsigned long long)ngid);
	seq_put_decimal_ull(m, "\nPid:\t", (unsigned long long)pid_nr_ns(pid, ns));
	seq_put_decimal_ull(m, "\nPPid:\t", (unsigned long long)ppid);
	seq_put_decimal_ull(m, "\nTracerPid:\t", (unsigned long long)tpid);
	seq_put_decimal_ull(m, "\nUid:\t", from_kuid_munged(user_ns, cred->uid));
	seq_put_decimal_ull(m, "\t", from_kuid_munged(user_ns, cred->euid));
	seq_put_decimal_ull(m, "\t", from_kuid_munged(user_ns, cred->suid));
	seq_put_decimal_ull(m, "\t", from_kuid_munged(user_ns, cred->fsuid));
	seq_put_decimal_ull(m, "\nGid:\t", from_kgid_munged(user_ns, cred->gid));
	seq_put_decimal_ull(m, "\t", from_kgid_munged(user_ns, cred->egid));
	seq_put_decimal_ull(m, "\t", from_kgid_munged(user_ns, cred->sgid));
	seq_put_decimal_ull(m, "\t", from_kgid_munged(user_ns, cred->fsgid));
	seq_put_decimal_ull(m, "\nFDSize:\t", max_fds);

	seq_puts(m, "\nGroups:\t");
	const struct group_info *group_info = cred->group_info;
	for (int g = 0; group_info && g < group_info->ngroups; g++)
		seq_put_decimal_ull(m, g ? " " : "", from_kgid_munged(user_ns, group_info->gid[g]));
	put_cred(cred);
	// A trailing space even without groups.
	seq_putc(m, ' ');

	struct pid *pgrp, *sid;
	{
		Guard<RcuRead> rcu;
		pgrp = task_alive(p) ? p->signal->pids[PIDTYPE_PGID] : nullptr;
		sid = task_alive(p) ? p->signal->pids[PIDTYPE_SID] : nullptr;
		struct pid *tgid_pid = task_alive(p) ? p->signal->pids[PIDTYPE_TGID] : nullptr;
		seq_puts(m, "\nNStgid:");
		for (unsigned int g = ns->level; g <= pid->level; g++)
			seq_put_decimal_ull(m, "\t", (unsigned long long)pid_in(tgid_pid, pid->numbers[g].ns));
		seq_puts(m, "\nNSpid:");
		for (unsigned int g = ns->level; g <= pid->level; g++)
			seq_put_decimal_ull(m, "\t", (unsigned long long)pid_in(pid, pid->numbers[g].ns));
		seq_puts(m, "\nNSpgid:");
		for (unsigned int g = ns->level; g <= pid->level; g++)
			seq_put_decimal_ull(m, "\t", (unsigned long long)pid_in(pgrp, pid->numbers[g].ns));
		seq_puts(m, "\nNSsid:");
		for (unsigned int g = ns->level; g <= pid->level; g++)
			seq_put_decimal_ull(m, "\t", (unsigned long long)pid_in(sid, pid->numbers[g].ns));
	}
	seq_putc(m, '\n');
}

void task_sig(struct seq_file *m, struct task_struct *p)
{
	unsigned long flags;
	sigset_t pending, shpending, blocked, ignored, caught;
	int num_threads = 0;
	unsigned long qsize = 0, qlim = 0;

	sigemptyset(&pending);
	sigemptyset(&shpending);
	sigemptyset(&blocked);
	sigemptyset(&ignored);
	sigemptyset(&caught);

	if (lock_task_sighand(p, &flags)) {
		pending = p->pending.signal;
		shpending = p->signal->shared_pending.signal;
		blocked = p->blocked;
		collect_sigign_sigcatch(p, &ignored, &caught);
		num_threads = p->signal->nr_threads;
		{
			Guard<RcuRead> rcu;
			struct ucounts *uc = __task_cred(p)->ucounts;
			qsize = uc ? (unsigned long)get_rlimit_value(uc, UCOUNT_RLIMIT_SIGPENDING) : 0;
		}
		unlock_task_sighand(p, &flags);
		qlim = task_rlimit(p, RLIMIT_SIGPENDING);
	}

	seq_put_decimal_ull(m, "Threads:\t", (unsigned long long)num_threads);
	seq_put_decimal_ull(m, "\nSigQ:\t", qsize);
	seq_put_decimal_ull(m, "/", qlim);
	render_sigset_t(m, "\nSigPnd:\t", &pending);
	render_sigset_t(m, "ShdPnd:\t", &shpending);
	render_sigset_t(m, "SigBlk:\t", &blocked);
	render_sigset_t(m, "SigIgn:\t", &ignored);
	render_sigset_t(m, "SigCgt:\t", &caught);
}

void task_cap(struct seq_file *m, struct task_struct *p)
{
	kernel_cap_t cap_inheritable, cap_permitted, cap_effective, cap_bset, cap_ambient;
	{
		Guard<RcuRead> rcu;
		const struct cred *cred = __task_cred(p);
		cap_inheritable = cred->cap_inheritable;
		cap_permitted = cred->cap_permitted;
		cap_effective = cred->cap_effective;
		cap_bset = cred->cap_bset;
		cap_ambient = cred->cap_ambient;
	}
	render_cap_t(m, "CapInh:\t", &cap_inheritable);
	render_cap_t(m, "CapPrm:\t", &cap_permitted);
	render_cap_t(m, "CapEff:\t", &cap_effective);
	render_cap_t(m, "CapBnd:\t", &cap_bset);
	render_cap_t(m, "CapAmb:\t", &cap_ambient);
}

void task_seccomp(struct seq_file *m, struct task_struct *p)
{
	seq_put_decimal_ull(m, "NoNewPrivs:\t", (p->atomic_flags >> TASK_ATOMIC_NO_NEW_PRIVS) & 1);
	seq_put_decimal_ull(m, "\nSeccomp:\t", (unsigned long long)p->seccomp.mode);
	seq_put_decimal_ull(m, "\nSeccomp_filters:\t", (unsigned long long)atomic_read(&p->seccomp.filter_count));
	// This architecture has no speculation controls to report.
	seq_puts(m, "\nSpeculation_Store_Bypass:\tunknown");
	seq_puts(m, "\nSpeculationIndirectBranch:\tunsupported");
	seq_putc(m, '\n');
}

int do_task_stat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task, int whole)
{
	unsigned long vsize = 0, eip = 0, esp = 0, wchan = 0, rsslim = 0;
	unsigned long min_flt = 0, maj_flt = 0, cmin_flt = 0, cmaj_flt = 0;
	int priority, nice, tty_pgrp = -1, tty_nr = 0, num_threads = 0;
	pid_t ppid = 0, pgid = -1, sid = -1;
	sigset_t sigign, sigcatch;
	u64 cutime = 0, cstime = 0, cgtime = 0, utime, stime, gtime = 0;
	unsigned long long start_time;
	unsigned long flags;
	int exit_code = task->exit_code;
	struct signal_struct *sig = task->signal;
	char state = *get_task_state(task);
	bool permitted = ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS | PTRACE_MODE_NOAUDIT);
	struct mm_struct *mm = get_task_mm(task);

	if (mm)
		vsize = task_vsize(mm);
	// TODO: eip and esp of an exiting or dumping task from its saved registers,
	// once its kernel stack can be pinned.

	sigemptyset(&sigign);
	sigemptyset(&sigcatch);
	if (lock_task_sighand(task, &flags)) {
		// TODO: tty_pgrp and tty_nr of the controlling terminal with the terminal layer.
		num_threads = sig->nr_threads;
		collect_sigign_sigcatch(task, &sigign, &sigcatch);
		rsslim = READ_ONCE(sig->rlim[RLIMIT_RSS].rlim_cur);
		if (whole && (sig->flags & (SIGNAL_GROUP_EXIT | SIGNAL_STOP_STOPPED)))
			exit_code = sig->group_exit_code;
		sid = pid_in(sig->pids[PIDTYPE_SID], ns);
		pgid = pid_in(sig->pids[PIDTYPE_PGID], ns);
		{
			Guard<RcuRead> rcu;
			ppid = task_tgid_nr_ns(rcu_dereference(task->real_parent), ns);
		}
		unlock_task_sighand(task, &flags);
	}

	if (permitted && (!whole || num_threads < 2) && READ_ONCE(task->__state) != TASK_STATE_RUNNING)
		wchan = 1;

	unsigned int seq = 1;
	do {
		seq++;
		read_seqbegin_or_lock(&sig->stats_lock, &seq);
		cmin_flt = sig->cmin_flt;
		cmaj_flt = sig->cmaj_flt;
		cutime = sig->cutime;
		cstime = sig->cstime;
		cgtime = sig->cgtime;
		if (whole) {
			min_flt = sig->min_flt;
			maj_flt = sig->maj_flt;
			gtime = sig->gtime;
			Guard<RcuRead> rcu;
			struct task_struct *t;
			__for_each_thread(sig, t) {
				min_flt += t->min_flt;
				maj_flt += t->maj_flt;
				gtime += task_gtime(t);
			}
		}
	} while (need_seqretry(&sig->stats_lock, seq));
	done_seqretry(&sig->stats_lock, seq);

	if (whole) {
		thread_group_cputime_adjusted(task, &utime, &stime);
	} else {
		task_cputime_adjusted(task, &utime, &stime);
		min_flt = task->min_flt;
		maj_flt = task->maj_flt;
		gtime = task_gtime(task);
	}
	priority = task_prio(task);
	nice = task->static_prio - 120;
	start_time = nsec_to_clock_t(task->start_boottime);

	seq_put_decimal_ull(m, "", (unsigned long long)pid_nr_ns(pid, ns));
	seq_puts(m, " (");
	proc_task_name(m, task, false);
	seq_puts(m, ") ");
	seq_putc(m, state);
	seq_put_decimal_ll(m, " ", ppid);
	seq_put_decimal_ll(m, " ", pgid);
	seq_put_decimal_ll(m, " ", sid);
	seq_put_decimal_ll(m, " ", tty_nr);
	seq_put_decimal_ll(m, " ", tty_pgrp);
	seq_put_decimal_ull(m, " ", task->flags);
	seq_put_decimal_ull(m, " ", min_flt);
	seq_put_decimal_ull(m, " ", cmin_flt);
	seq_put_decimal_ull(m, " ", maj_flt);
	seq_put_decimal_ull(m, " ", cmaj_flt);
	seq_put_decimal_ull(m, " ", nsec_to_clock_t(utime));
	seq_put_decimal_ull(m, " ", nsec_to_clock_t(stime));
	seq_put_decimal_ll(m, " ", (long long)nsec_to_clock_t(cutime));
	seq_put_decimal_ll(m, " ", (long long)nsec_to_clock_t(cstime));
	seq_put_decimal_ll(m, " ", priority);
	seq_put_decimal_ll(m, " ", nice);
	seq_put_decimal_ll(m, " ", num_threads);
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ull(m, " ", start_time);
	seq_put_decimal_ull(m, " ", vsize);
	seq_put_decimal_ull(m, " ", mm ? get_mm_rss(mm) : 0);
	seq_put_decimal_ull(m, " ", rsslim);
	seq_put_decimal_ull(m, " ", mm ? (permitted ? mm->start_code : 1) : 0);
	seq_put_decimal_ull(m, " ", mm ? (permitted ? mm->end_code : 1) : 0);
	seq_put_decimal_ull(m, " ", (permitted && mm) ? mm->start_stack : 0);
	seq_put_decimal_ull(m, " ", esp);
	seq_put_decimal_ull(m, " ", eip);
	seq_put_decimal_ull(m, " ", task->pending.signal.sig[0] & 0x7fffffffUL);
	seq_put_decimal_ull(m, " ", task->blocked.sig[0] & 0x7fffffffUL);
	seq_put_decimal_ull(m, " ", sigign.sig[0] & 0x7fffffffUL);
	seq_put_decimal_ull(m, " ", sigcatch.sig[0] & 0x7fffffffUL);
	seq_put_decimal_ull(m, " ", wchan);
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ll(m, " ", task->exit_signal);
	seq_put_decimal_ll(m, " ", task->thread_info.cpu);
	seq_put_decimal_ull(m, " ", task->rt_priority);
	seq_put_decimal_ull(m, " ", task->policy);
	// TODO: the block-I/O delay with delay accounting.
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ull(m, " ", nsec_to_clock_t(gtime));
	seq_put_decimal_ll(m, " ", (long long)nsec_to_clock_t(cgtime));

	if (mm && permitted) {
		seq_put_decimal_ull(m, " ", mm->start_data);
		seq_put_decimal_ull(m, " ", mm->end_data);
		seq_put_decimal_ull(m, " ", mm->start_brk);
		seq_put_decimal_ull(m, " ", mm->arg_start);
		seq_put_decimal_ull(m, " ", mm->arg_end);
		seq_put_decimal_ull(m, " ", mm->env_start);
		seq_put_decimal_ull(m, " ", mm->env_end);
	} else {
		seq_puts(m, " 0 0 0 0 0 0 0");
	}
	if (permitted)
		seq_put_decimal_ll(m, " ", exit_code);
	else
		seq_puts(m, " 0");
	seq_putc(m, '\n');
	if (mm)
		mmput(mm);
	return 0;
}

// The children file: the children of one thread, by position.
struct pid *get_children_pid(struct inode *inode, struct pid *pid_prev, loff_t pos)
{
	struct task_struct *start, *task;
	struct pid *pid = nullptr;

	Guard<spinlock_t> g(&tasklist_lock);
	start = pid_task(PROC_I(inode)->pid, PIDTYPE_PID);
	if (!start)
		return nullptr;
	if (pid_prev) {
		task = pid_task(pid_prev, PIDTYPE_PID);
		if (task && task->real_parent == start && !list_empty(&task->sibling)) {
			if (list_is_last(&task->sibling, &start->children))
				return nullptr;
			task = list_first_entry(&task->sibling, struct task_struct, sibling);
			return get_pid(task_pid(task));
		}
	}
	list_for_each_entry(task, &start->children, sibling) {
		if (pos-- == 0) {
			pid = get_pid(task_pid(task));
			break;
		}
	}
	return pid;
}

int children_seq_show(struct seq_file *seq, void *v)
{
	struct inode *inode = file_inode(seq->file);
	seq_printf(seq, "%d ", pid_nr_ns((struct pid *)v, proc_sb_info(inode->i_sb)->pid_ns));
	return 0;
}

void *children_seq_start(struct seq_file *seq, loff_t *pos)
{
	return get_children_pid(file_inode(seq->file), nullptr, *pos);
}

void *children_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	struct pid *pid = get_children_pid(file_inode(seq->file), (struct pid *)v, *pos + 1);
	put_pid((struct pid *)v);
	++*pos;
	return pid;
}

void children_seq_stop(struct seq_file *seq, void *v) { put_pid((struct pid *)v); }

constinit const struct seq_operations children_seq_ops = {
	.start = children_seq_start,
	.stop = children_seq_stop,
	.next = children_seq_next,
	.show = children_seq_show,
};

int children_seq_open(struct inode *inode, struct file *file)
{
	return seq_open(file, &children_seq_ops);
}

} // namespace

extern "C" {

void render_sigset_t(struct seq_file *m, const char *header, const sigset_t *set)
{
	char buf[17];
	proc_sigset_hex(set->sig, buf);
	seq_puts(m, header);
	seq_write(m, buf, 16);
	seq_putc(m, '\n');
}

void render_cap_t(struct seq_file *m, const char *header, const kernel_cap_t *a)
{
	seq_puts(m, header);
	seq_put_hex_ll(m, nullptr, a->cap[1], 8);
	seq_put_hex_ll(m, nullptr, a->cap[0], 8);
	seq_putc(m, '\n');
}

void collect_sigign_sigcatch(struct task_struct *p, sigset_t *sigign, sigset_t *sigcatch)
{
	struct k_sigaction *k = p->sighand->action;
	for (int i = 1; i <= _NSIG; ++i, ++k) {
		if (k->sa.sa_handler == SIG_IGN)
			sigaddset(sigign, i);
		else if (k->sa.sa_handler != SIG_DFL)
			sigaddset(sigcatch, i);
	}
}

void proc_task_name(struct seq_file *m, struct task_struct *p, bool escape)
{
	char tcomm[64];

	if (p->flags & TASKF_WQ_WORKER)
		wq_worker_comm(tcomm, sizeof(tcomm), p);
	else if (p->flags & TASKF_KTHREAD)
		get_kthread_comm(tcomm, sizeof(tcomm), p);
	else
		__get_task_comm(tcomm, sizeof(tcomm), p);

	if (escape)
		seq_escape_mem(m, tcomm, strnlen(tcomm, sizeof(tcomm)), ESC_SPECIAL | ESC_WHITESPACE, "\n\\");
	else
		seq_printf(m, "%.64s", tcomm);
}

int proc_pid_status(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task)
{
	struct mm_struct *mm = get_task_mm(task);

	seq_puts(m, "Name:\t");
	proc_task_name(m, task, true);
	seq_putc(m, '\n');
	task_state(m, ns, pid, task);
	if (mm) {
		task_mem(m, mm);
		seq_put_decimal_ull(m, "CoreDumping:\t", task->signal->core_state ? 1 : 0);
		seq_putc(m, '\n');
		seq_printf(m, "THP_enabled:\t%d\n", 0);
		mmput(mm);
	}
	task_sig(m, task);
	task_cap(m, task);
	task_seccomp(m, task);
	seq_puts(m, "Cpus_allowed:\t");
	seq_cpumask(m, &task->cpus_mask);
	seq_puts(m, "\nCpus_allowed_list:\t");
	seq_cpumask_list(m, &task->cpus_mask);
	seq_putc(m, '\n');
	// TODO: the memory-node lines come with cpusets.
	seq_put_decimal_ull(m, "voluntary_ctxt_switches:\t", task->nvcsw);
	seq_put_decimal_ull(m, "\nnonvoluntary_ctxt_switches:\t", task->nivcsw);
	seq_putc(m, '\n');
	return 0;
}

int proc_tid_stat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task)
{
	return do_task_stat(m, ns, pid, task, 0);
}

int proc_tgid_stat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task)
{
	return do_task_stat(m, ns, pid, task, 1);
}

int proc_pid_statm(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task)
{
	struct mm_struct *mm = get_task_mm(task);

	if (mm) {
		unsigned long size, resident = 0, shared = 0, text = 0, data = 0;
		size = task_statm(mm, &shared, &text, &data, &resident);
		mmput(mm);
		seq_put_decimal_ull(m, "", size);
		seq_put_decimal_ull(m, " ", resident);
		seq_put_decimal_ull(m, " ", shared);
		seq_put_decimal_ull(m, " ", text);
		seq_put_decimal_ull(m, " ", 0);
		seq_put_decimal_ull(m, " ", data);
		seq_put_decimal_ull(m, " ", 0);
		seq_putc(m, '\n');
	} else {
		seq_write(m, "0 0 0 0 0 0 0\n", 14);
	}
	return 0;
}

constinit const struct file_operations proc_tid_children_operations = {
	.llseek = seq_lseek,
	.read_iter = seq_read_iter,
	.open = children_seq_open,
	.release = seq_release,
};

} // extern "C"
