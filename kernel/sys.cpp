/*
 * Priorities, process groups and sessions, resource limits and usage,
 * the system's identity (uname and the host and domain names) and the
 * small process calls beside them.
 *
 * TODO: the security hooks of setpgid, getpgid, getsid, setrlimit and
 * prlimit come with the security modules; until then they allow all.
 */
#include <telvo/sched.h>
#include <telvo/sched/signal.h>
#include <telvo/sched/task.h>
#include <telvo/sched/syscalls.h>
#include <telvo/sched/user.h>
#include <telvo/sched/mm.h>
#include <telvo/sched/cputime.h>
#include <telvo/sched/loadavg.h>
#include <telvo/resource.h>
#include <telvo/cred.h>
#include <telvo/user_namespace.h>
#include <telvo/capability.h>
#include <telvo/security.h>
#include <telvo/pid.h>
#include <telvo/pid_namespace.h>
#include <telvo/fdtable.h>
#include <telvo/fs_struct.h>
#include <telvo/mm.h>
#include <telvo/jiffies.h>
#include <telvo/timekeeping.h>
#include <telvo/uaccess.h>
#include <telvo/string.h>
#include <telvo/smp.h>
#include <telvo/errno.h>
#include <telvo/tty.h>
#include <telvo/syscalls.h>
#include <telvo/utsname.h>
#include <telvo/nsproxy.h>
#include <telvo/rwsem.h>
#include <telvo/ctype.h>
#include <telvo/sprintf.h>
#include "fork_internal.h"

#define PRIO_PROCESS 0
#define PRIO_PGRP 1
#define PRIO_USER 2

namespace {

// Members of a process group, under tasklist_lock.
template <typename Fn> void for_each_pgrp_task(struct pid *pgrp, Fn fn)
{
	for (struct hlist_node *node = pgrp->tasks[PIDTYPE_PGID].first; node; node = node->next)
		fn((struct task_struct *)((char *)(node - PIDTYPE_PGID) - offsetof(struct task_struct, pid_links)));
}

inline struct pid *task_pgrp(struct task_struct *t) { return t->signal->pids[PIDTYPE_PGID]; }

bool set_one_prio_perm(struct task_struct *p)
{
	const struct cred *cred = current_cred(), *pcred = __task_cred(p);

	if (uid_eq(pcred->uid, cred->euid) || uid_eq(pcred->euid, cred->euid))
		return true;
	return ns_capable(pcred->user_ns, CAP_SYS_NICE);
}

// Each target gets the result so far and gives the new one: the last error wins.
int set_one_prio(struct task_struct *p, int niceval, int error)
{
	int no_nice;

	if (!set_one_prio_perm(p))
		return -EPERM;
	if (niceval < task_nice(p) && !can_nice(p, niceval))
		return -EACCES;
	no_nice = security_task_setnice(p, niceval);
	if (no_nice)
		return no_nice;
	if (error == -ESRCH)
		error = 0;
	set_user_nice(p, niceval);
	return error;
}

// The threads of one user visible in the caller's namespace, under RCU.
template <typename Fn> void for_each_user_thread(kuid_t uid, Fn fn)
{
	struct task_struct *g, *p;
	struct pid_namespace *ns = task_active_pid_ns(current);

	list_for_each_entry(g, &init_task.tasks, tasks) {
		for_each_thread(g, p) {
			if (uid_eq(task_uid(p), uid) && task_pid_nr_ns(p, ns))
				fn(p);
		}
	}
}

int check_prlimit_permission(struct task_struct *task)
{
	const struct cred *cred = current_cred(), *tcred;

	if (current == task)
		return 0;
	tcred = __task_cred(task);
	if (uid_eq(cred->uid, tcred->euid) && uid_eq(cred->uid, tcred->suid) && uid_eq(cred->uid, tcred->uid) &&
	    gid_eq(cred->gid, tcred->egid) && gid_eq(cred->gid, tcred->sgid) && gid_eq(cred->gid, tcred->gid))
		return 0;
	return ns_capable(tcred->user_ns, CAP_SYS_RESOURCE) ? 0 : -EPERM;
}

void accumulate_thread_rusage(struct task_struct *t, struct rusage *r)
{
	r->ru_nvcsw += (s32)t->nvcsw;
	r->ru_nivcsw += (s32)t->nivcsw;
	r->ru_minflt += (s32)t->min_flt;
	r->ru_majflt += (s32)t->maj_flt;
	r->ru_inblock += (s32)(t->ioac.read_bytes / 512);
	r->ru_oublock += (s32)(t->ioac.write_bytes / 512);
}

void ns_to_timeval(u64 ns, s32 tv[2])
{
	tv[0] = (s32)(ns / NSEC_PER_SEC);
	tv[1] = (s32)((ns % NSEC_PER_SEC) / NSEC_PER_USEC);
}

/*
 * Calls fn on every thread the priority calls aim at; under RCU, with
 * tasklist_lock for a group. A user without a record has no process.
 */
template <typename Fn> void for_each_prio_target(int which, int who, Fn fn)
{
	switch (which) {
	case PRIO_PROCESS: {
		struct task_struct *p = who ? find_task_by_vpid(who) : current;
		if (p)
			fn(p);
		break;
	}
	case PRIO_PGRP: {
		struct pid *pgrp = who ? find_vpid(who) : task_pgrp(current);
		if (!pgrp)
			break;
		Guard<spinlock_t> guard(&tasklist_lock);
		for_each_pgrp_task(pgrp, [&](struct task_struct *g) {
			struct task_struct *t;
			for_each_thread(g, t)
				fn(t);
		});
		break;
	}
	case PRIO_USER: {
		kuid_t uid = who ? kuid_t{ (u32)who } : current_uid();
		struct user_struct *user = nullptr;

		if (!uid_eq(uid, current_uid())) {
			user = find_user(uid);
			if (!user)
				break;
		}
		for_each_user_thread(uid, fn);
		if (user)
			free_uid(user);
		break;
	}
	}
}
} // namespace

extern "C" {

long sys_setpriority(int which, int who, int niceval)
{
	int error = -ESRCH;

	if (which > PRIO_USER || which < PRIO_PROCESS)
		return -EINVAL;
	// Values beyond the range are not an error.
	if (niceval < MIN_NICE)
		niceval = MIN_NICE;
	if (niceval > MAX_NICE)
		niceval = MAX_NICE;
	rcu_read_lock();
	for_each_prio_target(which, who, [&](struct task_struct *t) { error = set_one_prio(t, niceval, error); });
	rcu_read_unlock();
	return error;
}

long sys_getpriority(int which, int who)
{
	long retval = -ESRCH;

	if (which > PRIO_USER || which < PRIO_PROCESS)
		return -EINVAL;
	rcu_read_lock();
	for_each_prio_target(which, who, [&](struct task_struct *t) {
		long niceval = 20 - task_nice(t);
		if (niceval > retval)
			retval = niceval;
	});
	rcu_read_unlock();
	return retval;
}

long sys_setpgid(pid_t pid, pid_t pgid)
{
	struct task_struct *p, *group_leader = current->group_leader;
	struct pid *pgrp;
	int err;

	if (!pid)
		pid = task_pid_vnr(group_leader);
	if (!pgid)
		pgid = pid;
	if (pgid < 0)
		return -EINVAL;

	rcu_read_lock();
	spin_lock(&tasklist_lock);
	err = -ESRCH;
	p = find_task_by_vpid(pid);
	if (!p)
		goto out;
	err = -EINVAL;
	if (p->exit_signal < 0)
		goto out;
	if (p->real_parent->tgid == group_leader->tgid) {
		// One of the caller's children: same session, no exec yet.
		err = -EPERM;
		if (task_session(p) != task_session(group_leader))
			goto out;
		err = -EACCES;
		if (!(p->flags & TASKF_FORKNOEXEC))
			goto out;
	} else {
		err = -ESRCH;
		if (p != group_leader)
			goto out;
	}
	err = -EPERM;
	if (p->signal->leader)
		goto out;
	pgrp = task_pid(p);
	if (pgid != pid) {
		pgrp = find_vpid(pgid);
		struct task_struct *g = pgrp ? pid_task(pgrp, PIDTYPE_PGID) : nullptr;

		if (!g || task_session(g) != task_session(group_leader))
			goto out;
	}
	if (task_pgrp(p) != pgrp)
		change_pid(p, PIDTYPE_PGID, pgrp);
	err = 0;
out:
	spin_unlock(&tasklist_lock);
	rcu_read_unlock();
	return err;
}

namespace {
long do_getpgid_or_sid(pid_t pid, enum pid_type type)
{
	struct task_struct *p;
	struct pid *grp;
	long retval;

	rcu_read_lock();
	if (!pid) {
		grp = current->signal->pids[type];
	} else {
		retval = -ESRCH;
		p = find_task_by_vpid(pid);
		if (!p)
			goto out;
		grp = p->signal->pids[type];
		if (!grp)
			goto out;
	}
	retval = pid_vnr(grp);
out:
	rcu_read_unlock();
	return retval;
}
} // namespace

long sys_getpgid(pid_t pid) { return do_getpgid_or_sid(pid, PIDTYPE_PGID); }

long sys_getpgrp(void) { return do_getpgid_or_sid(0, PIDTYPE_PGID); }

long sys_getsid(pid_t pid) { return do_getpgid_or_sid(pid, PIDTYPE_SID); }

/*
 * TODO: the process-event connector told and a new autogroup made once
 * those exist.
 */
int ksys_setsid(void)
{
	struct task_struct *group_leader = current->group_leader;
	struct pid *sid = task_pid(group_leader);
	pid_t session = pid_vnr(sid);
	int err = -EPERM;

	Guard<spinlock_t> guard(&tasklist_lock);
	if (group_leader->signal->leader)
		return err;
	// A group named by the caller's id would end up in two sessions.
	if (pid_task(sid, PIDTYPE_PGID))
		return err;
	group_leader->signal->leader = 1;
	if (task_session(group_leader) != sid)
		change_pid(group_leader, PIDTYPE_SID, sid);
	if (task_pgrp(group_leader) != sid)
		change_pid(group_leader, PIDTYPE_PGID, sid);
	proc_clear_tty(group_leader);
	return session;
}

long sys_setsid(void) { return ksys_setsid(); }

/*
 * TODO: the CPU-time limit timer (update_rlimit_cpu) comes with the
 * process CPU timers: the limit is recorded, not enforced.
 */
int do_prlimit(struct task_struct *tsk, unsigned int resource, struct rlimit *new_rlim, struct rlimit *old_rlim)
{
	struct rlimit *rlim;
	int retval = 0;

	if (resource >= RLIM_NLIMITS)
		return -EINVAL;
	resource = resource < RLIM_NLIMITS ? resource : 0;
	if (new_rlim) {
		if (new_rlim->rlim_cur > new_rlim->rlim_max)
			return -EINVAL;
		if (resource == RLIMIT_NOFILE && new_rlim->rlim_max > (unsigned long)sysctl_nr_open)
			return -EPERM;
	}
	rlim = tsk->signal->rlim + resource;
	Guard<spinlock_t> guard(&tsk->group_leader->alloc_lock);
	if (new_rlim && new_rlim->rlim_max > rlim->rlim_max && !capable(CAP_SYS_RESOURCE))
		retval = -EPERM;
	if (!retval) {
		if (old_rlim)
			*old_rlim = *rlim;
		if (new_rlim)
			*rlim = *new_rlim;
	}
	return retval;
}

long sys_getrlimit(unsigned int resource, struct rlimit __user *rlim)
{
	struct rlimit value;
	int ret = do_prlimit(current, resource, nullptr, &value);

	if (!ret && copy_to_user(rlim, &value, sizeof(value)))
		ret = -EFAULT;
	return ret;
}

long sys_setrlimit(unsigned int resource, struct rlimit __user *rlim)
{
	struct rlimit new_rlim;

	if (copy_from_user(&new_rlim, rlim, sizeof(new_rlim)))
		return -EFAULT;
	return do_prlimit(current, resource, &new_rlim, nullptr);
}

long sys_prlimit64(pid_t pid, unsigned int resource, const struct rlimit64 __user *new_rlim,
		   struct rlimit64 __user *old_rlim)
{
	struct rlimit64 old64, new64;
	struct rlimit old, nw;
	struct task_struct *tsk;
	int ret;

	if (new_rlim) {
		if (copy_from_user(&new64, new_rlim, sizeof(new64)))
			return -EFAULT;
		nw.rlim_cur = rlim64_to_rlim(new64.rlim_cur);
		nw.rlim_max = rlim64_to_rlim(new64.rlim_max);
	}
	rcu_read_lock();
	tsk = pid ? find_task_by_vpid(pid) : current;
	if (!tsk) {
		rcu_read_unlock();
		return -ESRCH;
	}
	ret = check_prlimit_permission(tsk);
	if (ret) {
		rcu_read_unlock();
		return ret;
	}
	get_task_struct(tsk);
	rcu_read_unlock();

	ret = do_prlimit(tsk, resource, new_rlim ? &nw : nullptr, old_rlim ? &old : nullptr);
	if (!ret && old_rlim) {
		old64.rlim_cur = rlim_to_rlim64(old.rlim_cur);
		old64.rlim_max = rlim_to_rlim64(old.rlim_max);
		if (copy_to_user(old_rlim, &old64, sizeof(old64)))
			ret = -EFAULT;
	}
	put_task_struct(tsk);
	return ret;
}

void getrusage(struct task_struct *p, int who, struct rusage *r)
{
	struct signal_struct *sig = p->signal;
	u64 tgutime, tgstime, utime = 0, stime = 0;
	unsigned long maxrss = 0;
	unsigned int seq = 0;
	struct mm_struct *mm;

	memset(r, 0, sizeof(*r));
	if (who == RUSAGE_THREAD) {
		task_cputime_adjusted(current, &utime, &stime);
		accumulate_thread_rusage(p, r);
		maxrss = sig->maxrss;
		goto out_thread;
	}
retry:
	read_seqbegin_or_lock(&sig->stats_lock, &seq);
	memset(r, 0, sizeof(*r));
	utime = stime = 0;
	maxrss = 0;
	switch (who) {
	case RUSAGE_BOTH:
	case RUSAGE_CHILDREN:
		utime = sig->cutime;
		stime = sig->cstime;
		r->ru_nvcsw = (s32)sig->cnvcsw;
		r->ru_nivcsw = (s32)sig->cnivcsw;
		r->ru_minflt = (s32)sig->cmin_flt;
		r->ru_majflt = (s32)sig->cmaj_flt;
		r->ru_inblock = (s32)sig->cinblock;
		r->ru_oublock = (s32)sig->coublock;
		maxrss = sig->cmaxrss;
		if (who == RUSAGE_CHILDREN)
			break;
		[[fallthrough]];
	case RUSAGE_SELF:
		r->ru_nvcsw += (s32)sig->nvcsw;
		r->ru_nivcsw += (s32)sig->nivcsw;
		r->ru_minflt += (s32)sig->min_flt;
		r->ru_majflt += (s32)sig->maj_flt;
		r->ru_inblock += (s32)sig->inblock;
		r->ru_oublock += (s32)sig->oublock;
		if (maxrss < sig->maxrss)
			maxrss = sig->maxrss;
		rcu_read_lock();
		{
			struct task_struct *t;
			__for_each_thread(sig, t)
				accumulate_thread_rusage(t, r);
		}
		rcu_read_unlock();
		break;
	default:
		BUG();
	}
	if (need_seqretry(&sig->stats_lock, seq)) {
		seq = 1;
		goto retry;
	}
	done_seqretry(&sig->stats_lock, seq);

	if (who == RUSAGE_CHILDREN)
		goto out_children;
	thread_group_cputime_adjusted(p, &tgutime, &tgstime);
	utime += tgutime;
	stime += tgstime;
out_thread:
	mm = get_task_mm(p);
	if (mm) {
		unsigned long rss = get_mm_rss(mm);
		unsigned long hiwater = mm->hiwater_rss > rss ? mm->hiwater_rss : rss;

		if (maxrss < hiwater)
			maxrss = hiwater;
		mmput(mm);
	}
out_children:
	// Pages of 4096 bytes to KiB.
	r->ru_maxrss = (s32)(maxrss * (PAGE_SIZE / 1024));
	ns_to_timeval(utime, r->ru_utime);
	ns_to_timeval(stime, r->ru_stime);
}

long sys_getrusage(int who, struct rusage __user *ru)
{
	struct rusage r;

	if (who != RUSAGE_SELF && who != RUSAGE_CHILDREN && who != RUSAGE_THREAD)
		return -EINVAL;
	getrusage(current, who, &r);
	return copy_to_user(ru, &r, sizeof(r)) ? -EFAULT : 0;
}

long sys_times(struct tms __user *tbuf)
{
	if (tbuf) {
		struct tms tmp;
		u64 tgutime, tgstime, cutime, cstime;

		thread_group_cputime_adjusted(current, &tgutime, &tgstime);
		cutime = current->signal->cutime;
		cstime = current->signal->cstime;
		tmp.tms_utime = (s32)nsec_to_clock_t(tgutime);
		tmp.tms_stime = (s32)nsec_to_clock_t(tgstime);
		tmp.tms_cutime = (s32)nsec_to_clock_t(cutime);
		tmp.tms_cstime = (s32)nsec_to_clock_t(cstime);
		if (copy_to_user(tbuf, &tmp, sizeof(tmp)))
			return -EFAULT;
	}
	// Never an error, even when it looks negative.
	return (long)(u32)jiffies_64_to_clock_t(get_jiffies_64());
}

void do_sysinfo(struct sysinfo *info)
{
	u64 mem_total, sav_total;
	unsigned int mem_unit, bitcount;
	unsigned long loads[3];
	struct timespec64 tp;

	memset(info, 0, sizeof(*info));
	ktime_get_boottime_ts64(&tp);
	info->uptime = (u32)(tp.tv_sec + (tp.tv_nsec ? 1 : 0));
	// From 11 to 16 fraction bits.
	get_avenrun(loads, 0, 16 - FSHIFT);
	for (int i = 0; i < 3; i++)
		info->loads[i] = (u32)loads[i];
	info->procs = (u16)nr_threads;
	si_meminfo(info);
	si_swapinfo(info);

	// Bytes when the figures fit 32 bits, else pages.
	mem_total = (u64)info->totalram + info->totalswap;
	if (mem_total > 0xffffffffULL)
		return;
	bitcount = 0;
	mem_unit = info->mem_unit;
	while (mem_unit > 1) {
		bitcount++;
		mem_unit >>= 1;
		sav_total = mem_total;
		mem_total <<= 1;
		if (mem_total < sav_total || mem_total > 0xffffffffULL)
			return;
	}
	info->mem_unit = 1;
	info->totalram <<= bitcount;
	info->freeram <<= bitcount;
	info->sharedram <<= bitcount;
	info->bufferram <<= bitcount;
	info->totalswap <<= bitcount;
	info->freeswap <<= bitcount;
	info->totalhigh <<= bitcount;
	info->freehigh <<= bitcount;
}

long sys_sysinfo(struct sysinfo __user *info)
{
	struct sysinfo val;

	do_sysinfo(&val);
	return copy_to_user(info, &val, sizeof(val)) ? -EFAULT : 0;
}

long sys_getcpu(unsigned __user *cpup, unsigned __user *nodep, void __user *unused)
{
	unsigned int cpu = raw_smp_processor_id(), node = 0;
	int err = 0;

	if (cpup && copy_to_user(cpup, &cpu, sizeof(cpu)))
		err = -EFAULT;
	if (nodep && copy_to_user(nodep, &node, sizeof(node)))
		err = -EFAULT;
	return err;
}

long sys_umask(int mask)
{
	return __atomic_exchange_n(&current->fs->umask, mask & 0777, __ATOMIC_SEQ_CST);
}

// Any value but the query one becomes the personality as it is.
long sys_personality(unsigned int personality)
{
	unsigned int old = current->personality;

	if (personality != 0xffffffff)
		current->personality = personality;
	return (long)old;
}

// TODO: the process control options; until they exist every option is refused.
long sys_prctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4, unsigned long arg5)
{
	return -EINVAL;
}

/*
 * TODO: restartable sequences; until they exist no area can be registered
 * (the task's fields stay zero).
 */
long sys_rseq(void __user *rseq, u32 rseq_len, int flags, u32 sig)
{
	return -ENOSYS;
}
}

/* The caller's own ids. */

extern "C" long sys_getpid(void) { return task_tgid_vnr(current); }

extern "C" long sys_gettid(void) { return task_pid_vnr(current); }

extern "C" long sys_getppid(void)
{
	rcu_read_lock();
	long pid = task_tgid_vnr(rcu_dereference(current->real_parent));
	rcu_read_unlock();
	return pid;
}

/*
 * The system's identity: the strings of the caller's UTS namespace.
 */
namespace {
/*
 * Old programs that test the release number see 2.6.x: the leading digits
 * and dots (up to the third dot) give way to "2.6.61", the rest stays.
 */
int override_release(char __user *release, size_t len)
{
	int ret = 0;

	if (current->personality & UNAME26) {
		const char *rest = UTS_RELEASE;
		char buf[__NEW_UTS_LEN + 1] = {};
		int ndots = 0;
		unsigned int v;
		size_t copy;

		while (*rest) {
			if (*rest == '.' && ++ndots >= 3)
				break;
			if (!isdigit(*rest) && *rest != '.')
				break;
			rest++;
		}
		// The minor version, 1, plus 60.
		v = 1 + 60;
		copy = (size_t)scnprintf(buf, min(sizeof(buf), len), "2.6.%u%s", v, rest);
		ret = copy_to_user(release, buf, copy + 1) ? -EFAULT : 0;
	}
	return ret;
}

// Host and domain name share everything but the field and the file woken.
long set_uts_field(char __user *name, int len, size_t field, enum uts_proc proc)
{
	char tmp[__NEW_UTS_LEN];

	if (!ns_capable(current->nsproxy->uts_ns->user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	if ((unsigned int)len > __NEW_UTS_LEN)
		return -EINVAL;
	// The copy comes first: a fault changes nothing.
	if (copy_from_user(tmp, name, (unsigned int)len))
		return -EFAULT;
	// TODO: add_device_randomness with the entropy pool's device input.
	down_write(&uts_sem);
	char *dst = (char *)&current->nsproxy->uts_ns->name + field;
	memcpy(dst, tmp, (unsigned int)len);
	memset(dst + len, 0, __NEW_UTS_LEN + 1 - (unsigned int)len);
	uts_proc_notify(proc);
	up_write(&uts_sem);
	return 0;
}
} // namespace

extern "C" {
long sys_newuname(struct new_utsname __user *name)
{
	struct new_utsname tmp;

	down_read(&uts_sem);
	memcpy(&tmp, &current->nsproxy->uts_ns->name, sizeof(tmp));
	up_read(&uts_sem);
	if (copy_to_user(name, &tmp, sizeof(tmp)))
		return -EFAULT;
	if (override_release(name->release, sizeof(tmp.release)))
		return -EFAULT;
	return 0;
}

long sys_sethostname(char __user *name, int len)
{
	return set_uts_field(name, len, offsetof(struct new_utsname, nodename), UTS_PROC_HOSTNAME);
}

long sys_setdomainname(char __user *name, int len)
{
	return set_uts_field(name, len, offsetof(struct new_utsname, domainname), UTS_PROC_DOMAINNAME);
}
}
