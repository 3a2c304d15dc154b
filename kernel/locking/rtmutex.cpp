/*
 * The rt_mutex core: waiter trees, taking and handing over the lock, and
 * the priority-inheritance chain walk with deadlock detection.
 *
 * Lock order: a lock's wait_lock (interrupts off) before any task's
 * pi_lock; two pi_locks are never nested. The chain walk goes the other
 * way round and therefore only try-locks a wait_lock.
 */
#include "rtmutex_common.h"
#include <telvo/kthread.h>
#include <telvo/signal.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
#include <telvo/kstrtox.h>
#include <telvo/rcupdate.h>
#include <telvo/init.h>

extern "C" {
int max_lock_depth = 1024;
}

namespace {

// The owner word.

void rt_mutex_set_owner(struct rt_mutex_base *lock, struct task_struct *owner)
{
	unsigned long val = (unsigned long)owner;

	if (rt_mutex_has_waiters(lock))
		val |= RT_MUTEX_HAS_WAITERS;
	(void)__atomic_exchange_n(&lock->owner, (struct task_struct *)val, __ATOMIC_ACQUIRE);
}

unsigned long owner_word(const struct rt_mutex_base *lock)
{
	return (unsigned long)__atomic_load_n(&lock->owner, __ATOMIC_RELAXED);
}

void clear_rt_mutex_waiters(struct rt_mutex_base *lock)
{
	__atomic_store_n(&lock->owner, (struct task_struct *)(owner_word(lock) & ~RT_MUTEX_HAS_WAITERS),
			 __ATOMIC_RELAXED);
}

// From here on the owner's unlock fast path fails.
void mark_rt_mutex_waiters(struct rt_mutex_base *lock)
{
	struct task_struct *owner = __atomic_load_n(&lock->owner, __ATOMIC_RELAXED);

	while (!__atomic_compare_exchange_n(&lock->owner, &owner,
					    (struct task_struct *)((unsigned long)owner | RT_MUTEX_HAS_WAITERS), false,
					    __ATOMIC_RELAXED, __ATOMIC_RELAXED))
		;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

// Waiter keys and trees.

int __waiter_prio(const struct task_struct *task)
{
	int prio = task->prio;

	return prio < MAX_RT_PRIO ? prio : DEFAULT_PRIO;
}

struct rt_waiter_node task_to_waiter_node(const struct task_struct *task)
{
	struct rt_waiter_node node = {};

	node.prio = __waiter_prio(task);
	node.deadline = task->dl.deadline;
	return node;
}

// Only under the lock's wait_lock and the task's pi_lock.
void waiter_update_prio(struct rt_mutex_waiter *waiter, const struct task_struct *task)
{
	waiter->tree.prio = __waiter_prio(task);
	waiter->tree.deadline = task->dl.deadline;
}

// Only under the owner's pi_lock (and the lock's wait_lock).
void waiter_clone_prio(struct rt_mutex_waiter *waiter)
{
	waiter->pi_tree.prio = waiter->tree.prio;
	waiter->pi_tree.deadline = waiter->tree.deadline;
}

bool rt_waiter_node_less(const struct rt_waiter_node *a, const struct rt_waiter_node *b)
{
	if (a->prio < b->prio)
		return true;
	// Both are deadline waiters: the earlier deadline first.
	if (dl_prio(a->prio))
		return (s64)(a->deadline - b->deadline) < 0;
	return false;
}

bool rt_waiter_node_equal(const struct rt_waiter_node *a, const struct rt_waiter_node *b)
{
	if (a->prio != b->prio)
		return false;
	if (dl_prio(a->prio))
		return a->deadline == b->deadline;
	return true;
}

/*
 * Whether waiter may take the lock ahead of top: by ranking strictly
 * before it, or in the sleeping-spinlock flavour as a normal task of equal
 * rank. Real-time and deadline waiters never overtake laterally.
 */
bool rt_mutex_steal(const struct rt_waiter_node *waiter, const struct rt_waiter_node *top, bool lateral)
{
	if (rt_waiter_node_less(waiter, top))
		return true;
	if (!lateral || rt_prio(waiter->prio) || dl_prio(waiter->prio))
		return false;
	return rt_waiter_node_equal(waiter, top);
}

bool tree_less(struct rb_node *a, const struct rb_node *b)
{
	return rt_waiter_node_less(&rb_entry(a, struct rt_mutex_waiter, tree.entry)->tree,
				   &rb_entry(b, struct rt_mutex_waiter, tree.entry)->tree);
}

bool pi_tree_less(struct rb_node *a, const struct rb_node *b)
{
	return rt_waiter_node_less(&rb_entry(a, struct rt_mutex_waiter, pi_tree.entry)->pi_tree,
				   &rb_entry(b, struct rt_mutex_waiter, pi_tree.entry)->pi_tree);
}

void rt_mutex_enqueue(struct rt_mutex_base *lock, struct rt_mutex_waiter *waiter)
{
	rb_add_cached(&waiter->tree.entry, &lock->waiters, tree_less);
}

void rt_mutex_dequeue(struct rt_mutex_base *lock, struct rt_mutex_waiter *waiter)
{
	if (RB_EMPTY_NODE(&waiter->tree.entry))
		return;
	rb_erase_cached(&waiter->tree.entry, &lock->waiters);
	RB_CLEAR_NODE(&waiter->tree.entry);
}

void rt_mutex_enqueue_pi(struct task_struct *task, struct rt_mutex_waiter *waiter)
{
	rb_add_cached(&waiter->pi_tree.entry, &task->pi_waiters, pi_tree_less);
}

void rt_mutex_dequeue_pi(struct task_struct *task, struct rt_mutex_waiter *waiter)
{
	if (RB_EMPTY_NODE(&waiter->pi_tree.entry))
		return;
	rb_erase_cached(&waiter->pi_tree.entry, &task->pi_waiters);
	RB_CLEAR_NODE(&waiter->pi_tree.entry);
}

// The leftmost waiter; one queued on another lock is a broken tree.
struct rt_mutex_waiter *rt_mutex_top_waiter(struct rt_mutex_base *lock)
{
	struct rb_node *leftmost = rb_first_cached(&lock->waiters);
	struct rt_mutex_waiter *w;

	if (!leftmost)
		return nullptr;
	w = rb_entry(leftmost, struct rt_mutex_waiter, tree.entry);
	BUG_ON(w->lock != lock);
	return w;
}

bool task_has_pi_waiters(const struct task_struct *p) { return !RB_EMPTY_ROOT(&p->pi_waiters.rb_root); }

struct rt_mutex_waiter *task_top_pi_waiter(struct task_struct *p)
{
	return rb_entry(p->pi_waiters.rb_leftmost, struct rt_mutex_waiter, pi_tree.entry);
}

// Under p's pi_lock.
struct rt_mutex_base *task_blocked_on_lock(struct task_struct *p)
{
	return p->pi_blocked_on ? p->pi_blocked_on->lock : nullptr;
}

int __try_to_take_rt_mutex(struct rt_mutex_base *lock, struct task_struct *task, struct rt_mutex_waiter *waiter,
			   bool lateral)
{
	// Even if this fails, the owner must now come to the slow unlock.
	mark_rt_mutex_waiters(lock);
	if (rt_mutex_owner(lock))
		return 0;

	if (waiter) {
		struct rt_mutex_waiter *top = rt_mutex_top_waiter(lock);

		if (waiter != top && !rt_mutex_steal(&waiter->tree, &top->tree, lateral))
			return 0;
		rt_mutex_dequeue(lock, waiter);
	} else if (rt_mutex_has_waiters(lock)) {
		struct rt_waiter_node key = task_to_waiter_node(task);

		// The top waiter stays queued; a newcomer only overtakes it
		// under the steal rule.
		if (!rt_mutex_steal(&key, &rt_mutex_top_waiter(lock)->tree, lateral))
			return 0;
	} else {
		rt_mutex_set_owner(lock, task);
		return 1;
	}

	raw_spin_lock(&task->pi_lock);
	task->pi_blocked_on = nullptr;
	// The new owner inherits the remaining waiters.
	if (rt_mutex_has_waiters(lock))
		rt_mutex_enqueue_pi(task, rt_mutex_top_waiter(lock));
	raw_spin_unlock(&task->pi_lock);
	rt_mutex_set_owner(lock, task);
	return 1;
}

// Hands the woken waiter's task to the wake list.
void rt_mutex_wake_q_add(struct rt_wake_q_head *wqh, struct rt_mutex_waiter *w)
{
	if (w->wake_state == TASK_RTLOCK_WAIT) {
		WARN_ON_ONCE(wqh->rtlock_task);
		wqh->rtlock_task = get_task_struct(w->task);
	} else {
		wake_q_add(&wqh->head, w->task);
	}
}

/*
 * The top waiter spins instead of sleeping while the owner runs on another
 * CPU: true when the owner changed (try again at once), false to sleep.
 */
bool rtmutex_spin_on_owner(struct rt_mutex_base *lock, struct rt_mutex_waiter *waiter, struct task_struct *owner)
{
	bool res = true;

	rcu_read_lock();
	for (;;) {
		if (owner != rt_mutex_owner(lock))
			break;
		barrier();
		// The owner is still ours under rcu_read_lock; the top-waiter
		// test reads the tree without wait_lock and is only a hint.
		if (!READ_ONCE(owner->on_cpu) || need_resched() ||
		    READ_ONCE(lock->waiters.rb_leftmost) != &waiter->tree.entry) {
			res = false;
			break;
		}
		cpu_relax();
	}
	rcu_read_unlock();
	return res;
}

/*
 * A slow lock without wound/wait context found a deadlock: nothing can
 * resolve it, so the task says so and sleeps for ever.
 */
[[noreturn]] void rt_mutex_handle_deadlock(struct rt_mutex_base *lock) __releases(&lock->wait_lock)
{
	raw_spin_unlock_irq(&lock->wait_lock);
	WARN(1, "rtmutex deadlock detected\n");
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		schedule();
	}
}

} // namespace

extern "C" int __rt_mutex_slowlock_locked(struct rt_mutex_base *lock, struct ww_acquire_ctx *ww_ctx, unsigned int state)
	__must_hold(&lock->wait_lock)
{
	struct rt_mutex_waiter waiter;
	int ret;

	rt_mutex_init_waiter(&waiter);
	waiter.ww_ctx = ww_ctx;
	if (try_to_take_rt_mutex(lock, current, nullptr))
		return 0;

	set_current_state(state);
	ret = task_blocks_on_rt_mutex(lock, &waiter, current, ww_ctx, RT_MUTEX_MIN_CHAINWALK);
	if (likely(!ret))
		ret = rt_mutex_slowlock_block(lock, ww_ctx, state, nullptr, &waiter);
	if (unlikely(ret)) {
		__set_current_state(TASK_RUNNING);
		remove_waiter(lock, &waiter);
		if (ret == -EDEADLK && !ww_ctx)
			rt_mutex_handle_deadlock(lock);
	}
	fixup_rt_mutex_waiters(lock, true);
	return ret;
}

// A task waiting on a sleeping spinlock keeps the state it had before in
// saved_state, where a regular wake-up finds it.
extern "C" void current_save_and_set_rtlock_wait_state(void)
{
	struct task_struct *p = current;

	raw_spin_lock(&p->pi_lock);
	p->saved_state = (unsigned int)READ_ONCE(p->__state);
	WRITE_ONCE(p->__state, TASK_RTLOCK_WAIT);
	raw_spin_unlock(&p->pi_lock);
}

extern "C" void current_restore_rtlock_saved_state(void)
{
	struct task_struct *p = current;

	raw_spin_lock(&p->pi_lock);
	WRITE_ONCE(p->__state, (long)p->saved_state);
	p->saved_state = TASK_RUNNING;
	raw_spin_unlock(&p->pi_lock);
}

extern "C" void rtlock_slowlock_locked(struct rt_mutex_base *lock) __must_hold(&lock->wait_lock)
{
	struct rt_mutex_waiter waiter;
	struct task_struct *owner;

	if (__try_to_take_rt_mutex(lock, current, nullptr, true))
		return;

	rt_mutex_init_waiter(&waiter);
	waiter.wake_state = TASK_RTLOCK_WAIT;
	current_save_and_set_rtlock_wait_state();
	trace_contention_begin(lock, LCB_F_RT);
	/*
	 * A sleeping spinlock cannot fail: re-taking a held one or a deadlock
	 * the chain walk found leaves this task waiting for ever. Say so once
	 * rather than hang without a word.
	 */
	WARN_ONCE(task_blocks_on_rt_mutex(lock, &waiter, current, nullptr, RT_MUTEX_MIN_CHAINWALK),
		  "%s/%d waits for ever on sleeping lock %s\n", current->comm, task_pid_nr(current),
		  lock_name(&lock->wait_lock));
	for (;;) {
		if (__try_to_take_rt_mutex(lock, current, &waiter, true))
			break;
		owner = &waiter == rt_mutex_top_waiter(lock) ? rt_mutex_owner(lock) : nullptr;
		raw_spin_unlock_irq(&lock->wait_lock);
		if (!owner || !rtmutex_spin_on_owner(lock, &waiter, owner))
			schedule_rtlock();
		raw_spin_lock_irq(&lock->wait_lock);
		set_current_state(TASK_RTLOCK_WAIT);
	}
	current_restore_rtlock_saved_state();
	fixup_rt_mutex_waiters(lock, true);
	trace_contention_end(lock, 0);
}

extern "C" bool signal_pending_state(unsigned int state, struct task_struct *p)
{
	if (!(state & (TASK_INTERRUPTIBLE | TASK_STATE_WAKEKILL)))
		return false;
	if (!signal_pending(p))
		return false;
	return (state & TASK_INTERRUPTIBLE) || fatal_signal_pending(p);
}

extern "C" int try_to_take_rt_mutex(struct rt_mutex_base *lock, struct task_struct *task,
				    struct rt_mutex_waiter *waiter)
{
	return __try_to_take_rt_mutex(lock, task, waiter, waiter && waiter->wake_state == TASK_RTLOCK_WAIT);
}

extern "C" void fixup_rt_mutex_waiters(struct rt_mutex_base *lock, bool acquire_lock)
{
	unsigned long owner = owner_word(lock);

	if (rt_mutex_has_waiters(lock) || !(owner & RT_MUTEX_HAS_WAITERS))
		return;
	owner &= ~RT_MUTEX_HAS_WAITERS;
	if (acquire_lock)
		(void)__atomic_exchange_n(&lock->owner, (struct task_struct *)owner, __ATOMIC_ACQUIRE);
	else
		__atomic_store_n(&lock->owner, (struct task_struct *)owner, __ATOMIC_RELAXED);
}

// Held: lock->wait_lock and p->pi_lock.
extern "C" void rt_mutex_adjust_prio(struct rt_mutex_base *lock, struct task_struct *p)
{
	(void)lock;
	rt_mutex_setprio(p, task_has_pi_waiters(p) ? task_top_pi_waiter(p)->task : nullptr);
}

extern "C" int task_blocks_on_rt_mutex(struct rt_mutex_base *lock, struct rt_mutex_waiter *waiter,
				       struct task_struct *task, struct ww_acquire_ctx *ww_ctx,
				       enum rtmutex_chainwalk chwalk)
{
	struct task_struct *owner = rt_mutex_owner(lock);
	struct rt_mutex_waiter *top_waiter = waiter;
	struct rt_mutex_base *next_lock;
	bool chain_walk = false;
	int res;

	(void)ww_ctx;
	// A task locking what it holds.
	if (owner == task)
		return -EDEADLK;

	raw_spin_lock(&task->pi_lock);
	waiter->task = task;
	waiter->lock = lock;
	waiter_update_prio(waiter, task);
	waiter_clone_prio(waiter);
	if (rt_mutex_has_waiters(lock))
		top_waiter = rt_mutex_top_waiter(lock);
	rt_mutex_enqueue(lock, waiter);
	task->pi_blocked_on = waiter;
	raw_spin_unlock(&task->pi_lock);

	// TODO: the wound/wait step comes with ww_mutex.
	if (!owner)
		return 0;

	raw_spin_lock(&owner->pi_lock);
	if (waiter == rt_mutex_top_waiter(lock)) {
		rt_mutex_dequeue_pi(owner, top_waiter);
		rt_mutex_enqueue_pi(owner, waiter);
		rt_mutex_adjust_prio(lock, owner);
		if (owner->pi_blocked_on)
			chain_walk = true;
	} else if (chwalk == RT_MUTEX_FULL_CHAINWALK) {
		chain_walk = true;
	}
	next_lock = task_blocked_on_lock(owner);
	raw_spin_unlock(&owner->pi_lock);

	if (!chain_walk || !next_lock)
		return 0;

	// The owner may exit once wait_lock is dropped: the walk holds a
	// reference and drops it.
	get_task_struct(owner);
	raw_spin_unlock_irq(&lock->wait_lock);
	res = rt_mutex_adjust_prio_chain(owner, chwalk, lock, next_lock, waiter, task);
	raw_spin_lock_irq(&lock->wait_lock);
	return res;
}

/*
 * Takes the waiter off the lock. A waiter that was never queued (its
 * task's block failed before queueing) needs nothing. The waiter's own
 * task is unblocked, which is the caller for every lock but a proxy start
 * on behalf of another task.
 */
extern "C" void remove_waiter(struct rt_mutex_base *lock, struct rt_mutex_waiter *waiter)
{
	struct task_struct *task = waiter->task;
	struct task_struct *owner = rt_mutex_owner(lock);
	struct rt_mutex_base *next_lock;
	bool is_top;

	if (RB_EMPTY_NODE(&waiter->tree.entry))
		return;
	is_top = waiter == rt_mutex_top_waiter(lock);

	raw_spin_lock(&task->pi_lock);
	rt_mutex_dequeue(lock, waiter);
	task->pi_blocked_on = nullptr;
	raw_spin_unlock(&task->pi_lock);

	if (!owner || !is_top)
		return;

	raw_spin_lock(&owner->pi_lock);
	rt_mutex_dequeue_pi(owner, waiter);
	if (rt_mutex_has_waiters(lock))
		rt_mutex_enqueue_pi(owner, rt_mutex_top_waiter(lock));
	rt_mutex_adjust_prio(lock, owner);
	next_lock = task_blocked_on_lock(owner);
	raw_spin_unlock(&owner->pi_lock);

	if (!next_lock)
		return;

	get_task_struct(owner);
	raw_spin_unlock_irq(&lock->wait_lock);
	rt_mutex_adjust_prio_chain(owner, RT_MUTEX_MIN_CHAINWALK, lock, next_lock, nullptr, current);
	raw_spin_lock_irq(&lock->wait_lock);
}

/*
 * Hands the lock to the top waiter (called by the owner): the owner is
 * deboosted first, the lock left free with waiters, and preemption stays
 * off until rt_mutex_wake_up_q has woken the waiter.
 */
extern "C" void mark_wakeup_next_waiter(struct rt_wake_q_head *wqh, struct rt_mutex_base *lock)
{
	struct task_struct *self = current;
	struct rt_mutex_waiter *waiter;

	raw_spin_lock(&self->pi_lock);
	waiter = rt_mutex_top_waiter(lock);
	rt_mutex_dequeue_pi(self, waiter);
	rt_mutex_adjust_prio(lock, self);
	__atomic_store_n(&lock->owner, (struct task_struct *)RT_MUTEX_HAS_WAITERS, __ATOMIC_RELAXED);
	preempt_disable();
	rt_mutex_wake_q_add(wqh, waiter);
	raw_spin_unlock(&self->pi_lock);
}

extern "C" void rt_mutex_wake_up_q(struct rt_wake_q_head *wqh)
{
	if (wqh->rtlock_task) {
		wake_up_state(wqh->rtlock_task, TASK_RTLOCK_WAIT);
		put_task_struct(wqh->rtlock_task);
		wqh->rtlock_task = nullptr;
	}
	if (!wake_q_empty(&wqh->head))
		wake_up_q(&wqh->head);
	preempt_enable();
}

extern "C" void rt_mutex_slowunlock(struct rt_mutex_base *lock)
{
	DEFINE_RT_WAKE_Q(wqh);
	unsigned long flags;

	raw_spin_lock_irqsave(&lock->wait_lock, flags);
	while (!rt_mutex_has_waiters(lock)) {
		/*
		 * Release with the waiters bit cleared; a locker that sets it
		 * again after wait_lock is dropped makes the exchange fail, and
		 * then it is queued by the time wait_lock is ours again.
		 */
		clear_rt_mutex_waiters(lock);
		raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
		if (rt_mutex_cmpxchg_release(lock, current, nullptr))
			return;
		raw_spin_lock_irqsave(&lock->wait_lock, flags);
	}
	mark_wakeup_next_waiter(&wqh, lock);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
	rt_mutex_wake_up_q(&wqh);
}

extern "C" int rt_mutex_slowlock_block(struct rt_mutex_base *lock, struct ww_acquire_ctx *ww_ctx, unsigned int state,
				       struct hrtimer_sleeper *timeout, struct rt_mutex_waiter *waiter)
{
	struct task_struct *owner;
	int ret = 0;

	(void)ww_ctx;
	for (;;) {
		if (try_to_take_rt_mutex(lock, current, waiter))
			break;
		if (timeout && !READ_ONCE(timeout->task)) {
			ret = -ETIMEDOUT;
			break;
		}
		if (signal_pending_state(state, current)) {
			ret = -EINTR;
			break;
		}
		// TODO: the wound/wait kill check comes with ww_mutex.
		owner = waiter == rt_mutex_top_waiter(lock) ? rt_mutex_owner(lock) : nullptr;
		raw_spin_unlock_irq(&lock->wait_lock);
		if (!owner || !rtmutex_spin_on_owner(lock, waiter, owner))
			schedule();
		raw_spin_lock_irq(&lock->wait_lock);
		set_current_state(state);
	}
	__set_current_state(TASK_RUNNING);
	return ret;
}

extern "C" int rt_mutex_slowlock(struct rt_mutex_base *lock, struct ww_acquire_ctx *ww_ctx, unsigned int state)
{
	unsigned long flags;
	int ret;

	raw_spin_lock_irqsave(&lock->wait_lock, flags);
	ret = __rt_mutex_slowlock_locked(lock, ww_ctx, state);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
	return ret;
}

extern "C" int __rt_mutex_slowtrylock(struct rt_mutex_base *lock)
{
	int ret = try_to_take_rt_mutex(lock, current, nullptr);

	fixup_rt_mutex_waiters(lock, true);
	return ret;
}

extern "C" int rt_mutex_slowtrylock(struct rt_mutex_base *lock)
{
	unsigned long flags;
	int ret;

	// An owned lock stays owned: no reason to touch wait_lock.
	if (rt_mutex_owner(lock))
		return 0;
	raw_spin_lock_irqsave(&lock->wait_lock, flags);
	ret = __rt_mutex_slowtrylock(lock);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
	return ret;
}

extern "C" void rtlock_slowlock(struct rt_mutex_base *lock)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&lock->wait_lock, flags);
	rtlock_slowlock_locked(lock);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
}

extern "C" int rtlock_slowtrylock(struct rt_mutex_base *lock)
{
	unsigned long flags;
	int ret;

	if (rt_mutex_owner(lock))
		return 0;
	raw_spin_lock_irqsave(&lock->wait_lock, flags);
	ret = __try_to_take_rt_mutex(lock, current, nullptr, true);
	fixup_rt_mutex_waiters(lock, true);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
	return ret;
}

/*
 * The chain walk: task is blocked on next_lock (as the caller saw it);
 * requeue its waiter there by its current priority, adjust the owner's
 * inheritance and go on with the owner while something changes (or, for a
 * full walk, to the end of the chain). Nothing is held between steps, so
 * every fact is read again under the locks. Holds a reference on task and
 * drops it.
 */
extern "C" int rt_mutex_adjust_prio_chain(struct task_struct *task, enum rtmutex_chainwalk chwalk,
					  struct rt_mutex_base *orig_lock, struct rt_mutex_base *next_lock,
					  struct rt_mutex_waiter *orig_waiter, struct task_struct *top_task)
{
	struct rt_mutex_waiter *waiter, *top_waiter = orig_waiter;
	struct rt_mutex_waiter *prerequeue_top_waiter;
	bool detect_deadlock = chwalk == RT_MUTEX_FULL_CHAINWALK;
	struct rt_mutex_base *lock;
	bool requeue = true;
	int ret = 0, depth = 0;

again:
	if (++depth > max_lock_depth) {
		static int prev_max;

		// Once per limit value; a new limit prints again.
		if (prev_max != max_lock_depth) {
			prev_max = max_lock_depth;
			printk(KERN_WARNING "Maximum lock depth %d reached task: %s (%d)\n", max_lock_depth,
			       top_task->comm, task_pid_nr(top_task));
		}
		put_task_struct(task);
		return -EDEADLK;
	}

retry:
	raw_spin_lock_irq(&task->pi_lock);
	waiter = task->pi_blocked_on;
	// The end of the chain, a lock released meanwhile, or a task that
	// moved on to another lock.
	if (!waiter)
		goto out_unlock_pi;
	if (orig_waiter && !rt_mutex_owner(orig_lock))
		goto out_unlock_pi;
	if (next_lock != waiter->lock)
		goto out_unlock_pi;
	// Wound/wait cycles are resolved by backing off, not reported here.
	if (waiter->ww_ctx)
		detect_deadlock = false;

	if (top_waiter) {
		if (!task_has_pi_waiters(task))
			goto out_unlock_pi;
		if (top_waiter != task_top_pi_waiter(task)) {
			if (!detect_deadlock)
				goto out_unlock_pi;
			requeue = false;
		}
	}

	{
		struct rt_waiter_node key = task_to_waiter_node(task);

		if (rt_waiter_node_equal(&waiter->tree, &key)) {
			if (!detect_deadlock)
				goto out_unlock_pi;
			requeue = false;
		}
	}

	lock = waiter->lock;
	// The reverse of the lock order: only a trylock, and back off.
	if (!raw_spin_trylock(&lock->wait_lock)) {
		raw_spin_unlock_irq(&task->pi_lock);
		cpu_relax();
		goto retry;
	}

	if (lock == orig_lock || rt_mutex_owner(lock) == top_task) {
		ret = -EDEADLK;
		if (orig_waiter && orig_waiter->ww_ctx)
			ret = 0;
		raw_spin_unlock(&lock->wait_lock);
		goto out_unlock_pi;
	}

	if (!requeue) {
		// Deadlock detection only: follow the chain, change nothing.
		raw_spin_unlock(&task->pi_lock);
		put_task_struct(task);
		if (!rt_mutex_owner(lock)) {
			raw_spin_unlock_irq(&lock->wait_lock);
			return 0;
		}
		task = get_task_struct(rt_mutex_owner(lock));
		raw_spin_lock(&task->pi_lock);
		next_lock = task_blocked_on_lock(task);
		top_waiter = rt_mutex_top_waiter(lock);
		raw_spin_unlock(&task->pi_lock);
		raw_spin_unlock_irq(&lock->wait_lock);
		if (!next_lock)
			goto out_put_task;
		goto again;
	}

	prerequeue_top_waiter = rt_mutex_top_waiter(lock);
	rt_mutex_dequeue(lock, waiter);
	// The task's priority or deadline may have changed meanwhile.
	waiter_update_prio(waiter, task);
	rt_mutex_enqueue(lock, waiter);

	// wait_lock keeps the waiter's task blocked.
	raw_spin_unlock(&task->pi_lock);
	put_task_struct(task);

	if (!rt_mutex_owner(lock)) {
		struct rt_mutex_waiter *top = rt_mutex_top_waiter(lock);

		// A new top waiter of a free lock retries.
		if (prerequeue_top_waiter != top)
			wake_up_state(top->task, top->wake_state);
		raw_spin_unlock_irq(&lock->wait_lock);
		return 0;
	}

	task = get_task_struct(rt_mutex_owner(lock));
	raw_spin_lock(&task->pi_lock);
	if (waiter == rt_mutex_top_waiter(lock)) {
		// Boost.
		rt_mutex_dequeue_pi(task, prerequeue_top_waiter);
		waiter_clone_prio(waiter);
		rt_mutex_enqueue_pi(task, waiter);
		rt_mutex_adjust_prio(lock, task);
	} else if (prerequeue_top_waiter == waiter) {
		// Deboost: the new top waiter is carried forward.
		rt_mutex_dequeue_pi(task, waiter);
		waiter = rt_mutex_top_waiter(lock);
		waiter_clone_prio(waiter);
		rt_mutex_enqueue_pi(task, waiter);
		rt_mutex_adjust_prio(lock, task);
	}
	next_lock = task_blocked_on_lock(task);
	top_waiter = rt_mutex_top_waiter(lock);
	raw_spin_unlock(&task->pi_lock);
	raw_spin_unlock_irq(&lock->wait_lock);

	if (!next_lock)
		goto out_put_task;
	// The change stops here unless it reaches the next owner.
	if (!detect_deadlock && waiter != top_waiter)
		goto out_put_task;
	goto again;

out_unlock_pi:
	raw_spin_unlock_irq(&task->pi_lock);
out_put_task:
	put_task_struct(task);
	return ret;
}

extern "C" void rt_mutex_adjust_pi(struct task_struct *task)
{
	struct rt_mutex_waiter *waiter;
	struct rt_mutex_base *next_lock;
	unsigned long flags;

	raw_spin_lock_irqsave(&task->pi_lock, flags);
	waiter = task->pi_blocked_on;
	if (!waiter) {
		raw_spin_unlock_irqrestore(&task->pi_lock, flags);
		return;
	}
	{
		struct rt_waiter_node key = task_to_waiter_node(task);

		if (rt_waiter_node_equal(&waiter->tree, &key)) {
			raw_spin_unlock_irqrestore(&task->pi_lock, flags);
			return;
		}
	}
	next_lock = waiter->lock;
	raw_spin_unlock_irqrestore(&task->pi_lock, flags);
	get_task_struct(task);
	rt_mutex_adjust_prio_chain(task, RT_MUTEX_MIN_CHAINWALK, nullptr, next_lock, nullptr, task);
}

/*
 * kernel.max_lock_depth. A limit below 1 would make every block on a
 * blocked owner a deadlock that sleeps for ever, so it is refused.
 */
extern "C" int max_lock_depth_write(const char *buf)
{
	int val;

	if (kstrtoint(buf, 10, &val) || val < 1)
		return -EINVAL;
	WRITE_ONCE(max_lock_depth, val);
	return 0;
}

// TODO: register kernel.max_lock_depth (mode 0644) once the sysctl tables
// exist; until then the tunable is set through max_lock_depth_write.
static int __init rtmutex_sysctl_init(void)
{
	return 0;
}
late_initcall(rtmutex_sysctl_init);
