/*
 * Priorities and policies: the nice-to-weight tables, the policy change
 * behind every system call and kernel caller, the priority-inheritance
 * boost, nice, and the scheduling system calls.
 */
#include "sched.h"
#include <telvo/bug.h>
#include <telvo/capability.h>
#include <telvo/cred.h>
#include <telvo/errno.h>
#include <telvo/jiffies.h>
#include <telvo/math64.h>
#include <telvo/rcupdate.h>
#include <telvo/rtmutex.h>
#include <telvo/security.h>
#include <telvo/sched/signal.h>
#include <telvo/sched/syscalls.h>
#include <telvo/sched/task.h>
#include <telvo/time64.h>
#include <telvo/uaccess.h>


static inline bool fair_policy(int policy) { return policy == SCHED_NORMAL || policy == SCHED_BATCH; }
static inline bool idle_policy(int policy) { return policy == SCHED_IDLE; }
static inline bool rt_policy(int policy) { return policy == SCHED_FIFO || policy == SCHED_RR; }
static inline bool dl_policy(int policy) { return policy == SCHED_DEADLINE; }
static inline bool valid_policy(int policy)
{
	return fair_policy(policy) || idle_policy(policy) || rt_policy(policy) || dl_policy(policy);
}
static inline bool task_has_rt_policy(const struct task_struct *p) { return rt_policy((int)p->policy); }
static inline bool task_has_dl_policy(const struct task_struct *p) { return dl_policy((int)p->policy); }
static inline bool task_has_idle_policy(const struct task_struct *p) { return idle_policy((int)p->policy); }

extern "C" int task_nice(const struct task_struct *p) { return p->static_prio - DEFAULT_PRIO; }

extern "C" unsigned long to_ratio(u64 period, u64 runtime)
{
	if (runtime == RUNTIME_INF)
		return 1UL << BW_SHIFT;
	if (period == 0)
		return 0;
	return (unsigned long)div64_u64(runtime << BW_SHIFT, period);
}

static int __normal_prio(int policy, int rt_prio, int nice)
{
	if (dl_policy(policy))
		return -1;
	if (rt_policy(policy))
		return MAX_RT_PRIO - 1 - rt_prio;
	return DEFAULT_PRIO + nice;
}

static int normal_prio(const struct task_struct *p)
{
	return __normal_prio((int)p->policy, (int)p->rt_priority, task_nice(p));
}

/* Requeueing around a change. */

static void put_prev_task(struct rq *rq, struct task_struct *prev)
{
	WARN_ON_ONCE(rq->curr != prev);
	prev->sched_class->put_prev_task(rq, prev);
}

static void set_next_task(struct rq *rq, struct task_struct *next)
{
	next->sched_class->set_next_task(rq, next, false);
}

static void check_class_changed(struct rq *rq, struct task_struct *p, const struct sched_class *prev_class,
				int oldprio)
{
	if (prev_class != p->sched_class) {
		if (prev_class->switched_from)
			prev_class->switched_from(rq, p);
		if (p->sched_class->switched_to)
			p->sched_class->switched_to(rq, p);
	} else if (oldprio != p->prio || dl_prio(p->prio)) {
		if (p->sched_class->prio_changed)
			p->sched_class->prio_changed(rq, p, oldprio);
	}
}

static void __setscheduler_prio(struct task_struct *p, int prio)
{
	if (dl_prio(prio))
		p->sched_class = &dl_sched_class;
	else if (rt_prio(prio))
		p->sched_class = &rt_sched_class;
	else
		p->sched_class = &fair_sched_class;
	p->prio = prio;
}

// TODO: the deadline class stores runtime, deadline, period and flags.
static void __setparam_dl(struct task_struct *p, const struct sched_attr *attr)
{
	(void)p;
	(void)attr;
}

static void __setscheduler_params(struct task_struct *p, const struct sched_attr *attr)
{
	int policy = (int)attr->sched_policy;

	if (policy == SETPARAM_POLICY)
		policy = (int)p->policy;
	p->policy = (unsigned int)policy;
	if (dl_policy(policy))
		__setparam_dl(p, attr);
	else if (fair_policy(policy))
		p->static_prio = DEFAULT_PRIO + attr->sched_nice;
	// Real-time tasks get no timer slack.
	if (rt_policy(policy) || dl_policy(policy))
		p->timer_slack_ns = 0;
	else if (!p->timer_slack_ns)
		p->timer_slack_ns = p->default_timer_slack_ns;
	p->rt_priority = attr->sched_priority;
	p->normal_prio = normal_prio(p);
	set_load_weight(p, true);
}

/* Deadline stand-ins. */

// TODO: the deadline class's parameter check.
static bool __checkparam_dl(const struct sched_attr *attr)
{
	(void)attr;
	return true;
}

// TODO: deadline admission control; until the class exists every deadline
// request is refused as overflowing.
static bool sched_dl_overflow(struct task_struct *p, int policy)
{
	return dl_policy(policy) || task_has_dl_policy(p);
}

/* Permission. */

// 20 - nice within the nice resource limit.
static bool is_nice_reduction(const struct task_struct *p, int nice)
{
	unsigned long nice_rlim = (unsigned long)(20 - nice);

	return nice_rlim <= task_rlimit(p, RLIMIT_NICE);
}

extern "C" int can_nice(const struct task_struct *p, int nice)
{
	return is_nice_reduction(p, nice) || capable(CAP_SYS_NICE);
}

static bool check_same_owner(struct task_struct *p)
{
	const struct cred *cred = current_cred(), *pcred;
	bool match;

	rcu_read_lock();
	pcred = __task_cred(p);
	match = uid_eq(cred->euid, pcred->euid) || uid_eq(cred->euid, pcred->uid);
	rcu_read_unlock();
	return match;
}

// Whether the request needs CAP_SYS_NICE.
static bool sched_needs_cap(struct task_struct *p, const struct sched_attr *attr, int policy, bool reset_on_fork)
{
	if (fair_policy(policy) && attr->sched_nice < task_nice(p) && !is_nice_reduction(p, attr->sched_nice))
		return true;
	if (rt_policy(policy)) {
		unsigned long rlim_rtprio = task_rlimit(p, RLIMIT_RTPRIO);

		if (policy != (int)p->policy && !rlim_rtprio)
			return true;
		if (attr->sched_priority > p->rt_priority && attr->sched_priority > rlim_rtprio)
			return true;
	}
	if (dl_policy(policy))
		return true;
	if (task_has_idle_policy(p) && !idle_policy(policy) && !is_nice_reduction(p, task_nice(p)))
		return true;
	if (!check_same_owner(p))
		return true;
	return p->sched_reset_on_fork && !reset_on_fork;
}

static int user_check_sched_setscheduler(struct task_struct *p, const struct sched_attr *attr, int policy,
					 bool reset_on_fork)
{
	if (sched_needs_cap(p, attr, policy, reset_on_fork) && !capable(CAP_SYS_NICE))
		return -EPERM;
	if (attr->sched_flags & ATTR_F_SUGOV)
		return -EINVAL;
	return security_task_setscheduler(p);
}

/* The change itself. */

static int __sched_setscheduler(struct task_struct *p, const struct sched_attr *attr, bool user, bool pi)
	__no_thread_safety_analysis
{
	int oldpolicy = -1, policy = (int)attr->sched_policy;
	int retval, oldprio, newprio, queued, running;
	const struct sched_class *prev_class;
	struct balance_callback *head;
	struct rq_flags rf;
	bool reset_on_fork;
	int queue_flags = DQ_SAVE | DQ_MOVE | DQ_NOCLOCK;
	struct rq *rq;

	// Boosting walks sleeping locks.
	BUG_ON(pi && (preempt_count() & (HARDIRQ_MASK | NMI_MASK | SOFTIRQ_OFFSET)));
recheck:
	if (policy < 0) {
		reset_on_fork = p->sched_reset_on_fork;
		policy = oldpolicy = (int)p->policy;
	} else {
		reset_on_fork = !!(attr->sched_flags & ATTR_F_RESET_ON_FORK);
		if (!valid_policy(policy))
			return -EINVAL;
	}
	if (attr->sched_flags & ~(ATTR_F_ALL | ATTR_F_SUGOV))
		return -EINVAL;
	if (attr->sched_priority > MAX_RT_PRIO - 1)
		return -EINVAL;
	if (dl_policy(policy) && !__checkparam_dl(attr))
		return -EINVAL;
	if (rt_policy(policy) != (attr->sched_priority != 0))
		return -EINVAL;
	if (user) {
		retval = user_check_sched_setscheduler(p, attr, policy, reset_on_fork);
		if (retval)
			return retval;
	}
	if (attr->sched_flags & ATTR_F_UTIL_CLAMP)
		return -EOPNOTSUPP;
	// TODO: the cpuset lock around deadline changes comes with cpusets.

	rq = task_rq_lock(p, &rf);
	update_rq_clock(rq);
	if (p == rq->stop) {
		retval = -EINVAL;
		goto unlock;
	}
	if (unlikely(policy == (int)p->policy)) {
		if (fair_policy(policy) && attr->sched_nice != task_nice(p))
			goto change;
		if (rt_policy(policy) && attr->sched_priority != p->rt_priority)
			goto change;
		if (dl_policy(policy))
			goto change;
		p->sched_reset_on_fork = reset_on_fork;
		retval = 0;
		goto unlock;
	}
change:
	// TODO: the root-domain span and bandwidth check of a user's
	// deadline request comes with the deadline class.
	if (unlikely(oldpolicy != -1 && oldpolicy != (int)p->policy)) {
		policy = oldpolicy = -1;
		task_rq_unlock(rq, p, &rf);
		goto recheck;
	}
	if ((dl_policy(policy) || dl_prio(p->prio)) && sched_dl_overflow(p, policy)) {
		retval = -EBUSY;
		goto unlock;
	}

	p->sched_reset_on_fork = reset_on_fork;
	oldprio = p->prio;
	newprio = __normal_prio(policy, (int)attr->sched_priority, attr->sched_nice);
	if (pi) {
		// The top waiter's boost stays in force.
		if (p->pi_top_task && p->pi_top_task->prio < newprio)
			newprio = p->pi_top_task->prio;
		if (newprio == oldprio)
			queue_flags &= ~DQ_MOVE;
	}

	queued = task_on_rq_queued(p);
	running = task_current(rq, p);
	if (queued)
		dequeue_task(rq, p, queue_flags);
	if (running)
		put_prev_task(rq, p);

	prev_class = p->sched_class;
	if (!(attr->sched_flags & ATTR_F_KEEP_PARAMS)) {
		__setscheduler_params(p, attr);
		__setscheduler_prio(p, newprio);
	}
	if (queued) {
		// A task whose priority falls runs first among its new peers.
		if (oldprio < p->prio)
			queue_flags |= EQ_HEAD;
		enqueue_task(rq, p, queue_flags);
	}
	if (running)
		set_next_task(rq, p);
	check_class_changed(rq, p, prev_class, oldprio);

	preempt_disable();
	head = splice_balance_callbacks(rq);
	task_rq_unlock(rq, p, &rf);
	if (pi)
		rt_mutex_adjust_pi(p);
	balance_callbacks(rq, head);
	preempt_enable();
	return 0;

unlock:
	task_rq_unlock(rq, p, &rf);
	return retval;
}

static int _sched_setscheduler(struct task_struct *p, int policy, const struct sched_param *param, bool check)
{
	struct sched_attr attr = {};

	attr.sched_policy = (u32)policy;
	attr.sched_priority = (u32)param->sched_priority;
	attr.sched_nice = task_nice(p);
	// The legacy flag or-ed into the policy.
	if (policy >= 0 && (policy & SCHED_RESET_ON_FORK)) {
		attr.sched_flags |= ATTR_F_RESET_ON_FORK;
		attr.sched_policy = (u32)(policy & ~SCHED_RESET_ON_FORK);
	}
	return __sched_setscheduler(p, &attr, check, true);
}

extern "C" int sched_setscheduler(struct task_struct *p, int policy, const struct sched_param *param)
{
	return _sched_setscheduler(p, policy, param, true);
}

extern "C" int sched_setscheduler_nocheck(struct task_struct *p, int policy, const struct sched_param *param)
{
	return _sched_setscheduler(p, policy, param, false);
}

extern "C" int sched_setattr(struct task_struct *p, const struct sched_attr *attr)
{
	return __sched_setscheduler(p, attr, true, true);
}

extern "C" int sched_setattr_nocheck(struct task_struct *p, const struct sched_attr *attr)
{
	return __sched_setscheduler(p, attr, false, true);
}

extern "C" void sched_set_fifo(struct task_struct *p)
{
	struct sched_param sp = { MAX_RT_PRIO / 2 };

	WARN_ON_ONCE(sched_setscheduler_nocheck(p, SCHED_FIFO, &sp) != 0);
}

extern "C" void sched_set_fifo_low(struct task_struct *p)
{
	struct sched_param sp = { 1 };

	WARN_ON_ONCE(sched_setscheduler_nocheck(p, SCHED_FIFO, &sp) != 0);
}

extern "C" void sched_set_normal(struct task_struct *p, int nice)
{
	struct sched_attr attr = {};

	attr.sched_policy = SCHED_NORMAL;
	attr.sched_nice = nice;
	WARN_ON_ONCE(sched_setattr_nocheck(p, &attr) != 0);
}

/* Nice. */

extern "C" void set_user_nice(struct task_struct *p, long nice) __no_thread_safety_analysis
{
	bool queued, running;
	struct rq_flags rf;
	int old_prio;

	if (task_nice(p) == nice || nice < MIN_NICE || nice > MAX_NICE)
		return;
	struct rq *rq = task_rq_lock(p, &rf);
	update_rq_clock(rq);
	// Kept for when the task's policy becomes fair again.
	if (task_has_dl_policy(p) || task_has_rt_policy(p)) {
		p->static_prio = DEFAULT_PRIO + (int)nice;
		goto out_unlock;
	}
	queued = task_on_rq_queued(p);
	running = task_current(rq, p);
	if (queued)
		dequeue_task(rq, p, DQ_SAVE | DQ_NOCLOCK);
	if (running)
		put_prev_task(rq, p);
	p->static_prio = DEFAULT_PRIO + (int)nice;
	set_load_weight(p, true);
	old_prio = p->prio;
	p->normal_prio = normal_prio(p);
	// A boosted task keeps its boost.
	if (!rt_prio(p->prio))
		p->prio = p->normal_prio;
	if (queued)
		enqueue_task(rq, p, EQ_RESTORE | EQ_NOCLOCK);
	if (running)
		set_next_task(rq, p);
	if (p->sched_class->prio_changed)
		p->sched_class->prio_changed(rq, p, old_prio);
out_unlock:
	task_rq_unlock(rq, p, &rf);
}

/* The priority-inheritance boost. */

extern "C" void rt_mutex_setprio(struct task_struct *p, struct task_struct *pi_task) __no_thread_safety_analysis
{
	int prio, oldprio, queued, running, queue_flag = DQ_SAVE | DQ_MOVE | DQ_NOCLOCK;
	const struct sched_class *prev_class;
	struct rq_flags rf;
	struct rq *rq;

	prio = rt_effective_prio(p, pi_task);
	// Repeated boosts by the same waiter change nothing.
	if (p->pi_top_task == pi_task && prio == p->prio && !dl_prio(prio))
		return;

	rq = __task_rq_lock(p, &rf);
	update_rq_clock(rq);
	// Set under both locks: either suffices to read it.
	p->pi_top_task = pi_task;
	if (prio == p->prio && !dl_prio(prio))
		goto out_unlock;

	// An idle task holding a sleeping lock is never boosted.
	if (unlikely(p == rq->idle)) {
		WARN_ON(p != rq->curr);
		WARN_ON(p->pi_blocked_on);
		goto out_unlock;
	}

	oldprio = p->prio;
	if (oldprio == prio)
		queue_flag &= ~DQ_MOVE;
	prev_class = p->sched_class;
	queued = task_on_rq_queued(p);
	running = task_current(rq, p);
	if (queued)
		dequeue_task(rq, p, queue_flag);
	if (running)
		put_prev_task(rq, p);

	// TODO: a deadline priority (the donor's deadline parameters) comes
	// with the deadline class; no task has one before it exists.
	if (dl_prio(prio)) {
		p->sched_class = &dl_sched_class;
	} else if (rt_prio(prio)) {
		if (oldprio < prio)
			queue_flag |= EQ_HEAD;
		p->sched_class = &rt_sched_class;
	} else {
		if (rt_prio(oldprio))
			p->rt.timeout = 0;
		p->sched_class = &fair_sched_class;
	}
	p->prio = prio;
	if (queued)
		enqueue_task(rq, p, queue_flag);
	if (running)
		set_next_task(rq, p);
	check_class_changed(rq, p, prev_class, oldprio);
out_unlock:
	preempt_disable();
	rq_unpin_lock(rq, &rf);
	// The queued callbacks run with the lock still held.
	for (struct balance_callback *head = splice_balance_callbacks(rq); head;) {
		struct balance_callback *next = head->next;
		void (*func)(struct rq *rq) = head->func;

		head->next = nullptr;
		func(rq);
		head = next;
	}
	raw_spin_rq_unlock(rq);
	preempt_enable();
}

/* System calls. */

static struct task_struct *find_process_by_pid(int pid)
{
	return pid ? find_task_by_vpid(pid) : current;
}

static struct task_struct *find_get_task(int pid)
{
	struct task_struct *p;

	rcu_read_lock();
	p = find_process_by_pid(pid);
	if (likely(p))
		get_task_struct(p);
	rcu_read_unlock();
	return p;
}

/* CPU affinity. */

/*
 * TODO: CAP_SYS_NICE in the target's user namespace, once namespaces
 * exist; until then there is one.
 */
extern "C" long sched_setaffinity(int pid, const struct cpumask *in_mask)
{
	struct task_struct *p = find_get_task(pid);
	long retval;

	if (!p)
		return -ESRCH;
	if (p->flags & TASKF_NO_SETAFFINITY) {
		retval = -EINVAL;
		goto out_put_task;
	}
	if (!check_same_owner(p) && !capable(CAP_SYS_NICE)) {
		retval = -EPERM;
		goto out_put_task;
	}
	retval = security_task_setscheduler(p);
	if (retval)
		goto out_put_task;
	retval = __sched_setaffinity(p, in_mask);
out_put_task:
	put_task_struct(p);
	return retval;
}

extern "C" long sched_getaffinity(int pid, struct cpumask *mask)
{
	struct task_struct *p;
	unsigned long flags;
	long retval;

	rcu_read_lock();
	p = find_process_by_pid(pid);
	retval = p ? security_task_getscheduler(p) : -ESRCH;
	if (!retval) {
		raw_spin_lock_irqsave(&p->pi_lock, flags);
		cpumask_and(mask, &p->cpus_mask, cpu_online_mask);
		raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	}
	rcu_read_unlock();
	return retval;
}

// The kernel's mask: one 32-bit word per 32 CPU ids.
static unsigned int affinity_mask_bytes(void) { return 4 * ((nr_cpu_ids + 31) / 32); }

extern "C" long sys_sched_setaffinity(int pid, unsigned int len, unsigned long __user *user_mask_ptr)
{
	unsigned int size = affinity_mask_bytes();
	cpumask_t new_mask;

	// A short user mask leaves the rest of the CPUs out.
	cpumask_clear(&new_mask);
	if (len > size)
		len = size;
	if (copy_from_user(cpumask_bits(&new_mask), user_mask_ptr, len))
		return -EFAULT;
	return sched_setaffinity(pid, &new_mask);
}

extern "C" long sys_sched_getaffinity(int pid, unsigned int len, unsigned long __user *user_mask_ptr)
{
	unsigned int size = affinity_mask_bytes();
	cpumask_t mask;
	long ret;

	if ((len * BITS_PER_BYTE) < nr_cpu_ids || (len & 3))
		return -EINVAL;
	cpumask_clear(&mask);
	ret = sched_getaffinity(pid, &mask);
	if (ret)
		return ret;
	if (len > size)
		len = size;
	if (copy_to_user(user_mask_ptr, cpumask_bits(&mask), len))
		return -EFAULT;
	return len;
}

extern "C" long sys_nice(int increment)
{
	long nice;
	int retval;

	// Clamped first so that the sum cannot overflow.
	if (increment < -40)
		increment = -40;
	if (increment > 40)
		increment = 40;
	nice = task_nice(current) + increment;
	if (nice < MIN_NICE)
		nice = MIN_NICE;
	if (nice > MAX_NICE)
		nice = MAX_NICE;
	if (increment < 0 && !can_nice(current, (int)nice))
		return -EPERM;
	retval = security_task_setnice(current, (int)nice);
	if (retval)
		return retval;
	set_user_nice(current, nice);
	return 0;
}

static long do_sched_setscheduler(int pid, int policy, const struct sched_param __user *param)
{
	struct sched_param lparam;
	struct task_struct *p;

	if (!param || pid < 0)
		return -EINVAL;
	if (copy_from_user(&lparam, param, sizeof(lparam)))
		return -EFAULT;
	p = find_get_task(pid);
	if (!p)
		return -ESRCH;
	int retval = sched_setscheduler(p, policy, &lparam);
	put_task_struct(p);
	return retval;
}

extern "C" long sys_sched_setscheduler(int pid, int policy, struct sched_param __user *param)
{
	if (policy < 0)
		return -EINVAL;
	return do_sched_setscheduler(pid, policy, param);
}

extern "C" long sys_sched_setparam(int pid, struct sched_param __user *param)
{
	return do_sched_setscheduler(pid, SETPARAM_POLICY, param);
}

extern "C" long sys_sched_getscheduler(int pid)
{
	struct task_struct *p;
	long retval;

	if (pid < 0)
		return -EINVAL;
	rcu_read_lock();
	p = find_process_by_pid(pid);
	retval = -ESRCH;
	if (p) {
		retval = security_task_getscheduler(p);
		if (!retval)
			retval = (long)(p->policy | (p->sched_reset_on_fork ? SCHED_RESET_ON_FORK : 0));
	}
	rcu_read_unlock();
	return retval;
}

extern "C" long sys_sched_getparam(int pid, struct sched_param __user *param)
{
	struct sched_param lp = { 0 };
	struct task_struct *p;
	int retval;

	if (!param || pid < 0)
		return -EINVAL;
	rcu_read_lock();
	p = find_process_by_pid(pid);
	if (!p) {
		rcu_read_unlock();
		return -ESRCH;
	}
	retval = security_task_getscheduler(p);
	if (!retval && task_has_rt_policy(p))
		lp.sched_priority = (int)p->rt_priority;
	rcu_read_unlock();
	if (retval)
		return retval;
	return copy_to_user(param, &lp, sizeof(lp)) ? -EFAULT : 0;
}

extern "C" int sched_copy_attr(struct sched_attr __user *uattr, struct sched_attr *attr)
{
	u32 size;
	int ret;

	*attr = {};
	if (copy_from_user(&size, &uattr->size, sizeof(size)))
		return -EFAULT;
	if (!size)
		size = SCHED_ATTR_SIZE_VER0;
	if (size < SCHED_ATTR_SIZE_VER0 || size > 4096)
		goto err_size;
	if (size > sizeof(*attr)) {
		// Fields this kernel does not know must be zero.
		ret = check_zeroed_user((const char __user *)uattr + sizeof(*attr), size - sizeof(*attr));
		if (ret < 0)
			return ret;
		if (!ret)
			goto err_size;
		size = sizeof(*attr);
	}
	if (copy_from_user(attr, uattr, size))
		return -EFAULT;
	attr->size = size;
	if ((attr->sched_flags & ATTR_F_UTIL_CLAMP) && size < SCHED_ATTR_SIZE_VER1)
		return -EINVAL;
	// Out-of-range nice values are clamped, not refused.
	if (attr->sched_nice < MIN_NICE)
		attr->sched_nice = MIN_NICE;
	if (attr->sched_nice > MAX_NICE)
		attr->sched_nice = MAX_NICE;
	return 0;

err_size: {
	u32 ours = sizeof(*attr);

	if (copy_to_user(&uattr->size, &ours, sizeof(ours)))
		return -EFAULT;
	return -E2BIG;
}
}

static void get_params(struct task_struct *p, struct sched_attr *attr)
{
	// TODO: the deadline parameters come with the deadline class.
	if (task_has_dl_policy(p))
		return;
	if (task_has_rt_policy(p))
		attr->sched_priority = p->rt_priority;
	else
		attr->sched_nice = task_nice(p);
}

extern "C" long sys_sched_setattr(int pid, struct sched_attr __user *uattr, unsigned int flags)
{
	struct sched_attr attr;
	struct task_struct *p;
	int retval;

	if (!uattr || pid < 0 || flags)
		return -EINVAL;
	retval = sched_copy_attr(uattr, &attr);
	if (retval)
		return retval;
	if ((int)attr.sched_policy < 0)
		return -EINVAL;
	if (attr.sched_flags & ATTR_F_KEEP_POLICY)
		attr.sched_policy = (u32)SETPARAM_POLICY;
	p = find_get_task(pid);
	if (!p)
		return -ESRCH;
	if (attr.sched_flags & ATTR_F_KEEP_PARAMS)
		get_params(p, &attr);
	retval = sched_setattr(p, &attr);
	put_task_struct(p);
	return retval;
}

extern "C" long sys_sched_getattr(int pid, struct sched_attr __user *uattr, unsigned int usize, unsigned int flags)
{
	struct sched_attr kattr = {};
	struct task_struct *p;
	int retval;

	if (!uattr || pid < 0 || usize > 4096 || usize < SCHED_ATTR_SIZE_VER0 || flags)
		return -EINVAL;
	rcu_read_lock();
	p = find_process_by_pid(pid);
	retval = -ESRCH;
	if (!p)
		goto out_unlock;
	retval = security_task_getscheduler(p);
	if (retval)
		goto out_unlock;
	kattr.sched_policy = p->policy;
	if (p->sched_reset_on_fork)
		kattr.sched_flags |= ATTR_F_RESET_ON_FORK;
	get_params(p, &kattr);
	kattr.sched_flags &= ATTR_F_ALL;
	rcu_read_unlock();

	kattr.size = usize < sizeof(kattr) ? usize : (u32)sizeof(kattr);
	return copy_to_user(uattr, &kattr, kattr.size) ? -EFAULT : 0;

out_unlock:
	rcu_read_unlock();
	return retval;
}

extern "C" long sys_sched_yield(void)
{
	return sched_yield();
}

extern "C" long sys_sched_get_priority_max(int policy)
{
	if (rt_policy(policy))
		return MAX_RT_PRIO - 1;
	if (fair_policy(policy) || idle_policy(policy) || dl_policy(policy))
		return 0;
	return -EINVAL;
}

extern "C" long sys_sched_get_priority_min(int policy)
{
	if (rt_policy(policy))
		return 1;
	if (fair_policy(policy) || idle_policy(policy) || dl_policy(policy))
		return 0;
	return -EINVAL;
}

static int sched_rr_get_interval(int pid, struct timespec64 *t)
{
	unsigned int time_slice = 0;
	struct task_struct *p;
	struct rq_flags rf;
	int retval;

	if (pid < 0)
		return -EINVAL;
	rcu_read_lock();
	p = find_process_by_pid(pid);
	if (!p) {
		rcu_read_unlock();
		return -ESRCH;
	}
	retval = security_task_getscheduler(p);
	if (retval) {
		rcu_read_unlock();
		return retval;
	}
	struct rq *rq = task_rq_lock(p, &rf);
	if (p->sched_class->get_rr_interval)
		time_slice = p->sched_class->get_rr_interval(rq, p);
	task_rq_unlock(rq, p, &rf);
	rcu_read_unlock();
	*t = ns_to_timespec64((s64)time_slice * TICK_NSEC);
	return 0;
}

extern "C" long sys_sched_rr_get_interval(int pid, struct __kernel_timespec __user *interval)
{
	struct timespec64 t;
	int retval = sched_rr_get_interval(pid, &t);

	if (retval)
		return retval;
	struct __kernel_timespec ut = { t.tv_sec, t.tv_nsec };
	return copy_to_user(interval, &ut, sizeof(ut)) ? -EFAULT : 0;
}

extern "C" long sys_sched_rr_get_interval_time32(int pid, struct old_timespec32 __user *interval)
{
	struct timespec64 t;
	int retval = sched_rr_get_interval(pid, &t);

	if (retval)
		return retval;
	struct old_timespec32 ut = { (s32)t.tv_sec, (s32)t.tv_nsec };
	return copy_to_user(interval, &ut, sizeof(ut)) ? -EFAULT : 0;
}
