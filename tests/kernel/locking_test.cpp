// The rules the stand-in locks enforce, on the processor: a sleeping lock
// taken where its holder could not sleep is reported once, with a trace;
// raw spinlocks count preemption; lock assertions check; RCU readers
// count their depth.
#include "ktest.h"
#include "ktest_oops.h"
#include <telvo/spinlock.h>
#include <telvo/mutex.h>
#include <telvo/semaphore.h>
#include <telvo/debug_locks.h>
#include <telvo/preempt.h>
#include <telvo/printk.h>
#include <telvo/string.h>
#include <telvo/sections.h>
#include <telvo/osq_lock.h>
#include <telvo/smp.h>
#include <asm/thread_info.h>
#include <telvo/rtmutex.h>
#include <telvo/rwsem.h>
#include <telvo/percpu-rwsem.h>
#include <telvo/errno.h>
#include <telvo/rwlock.h>
#include <telvo/rcupdate.h>
#include <telvo/sched.h>
#include "kernel/locking/rtmutex_common.h"
#include "kernel/rcu/tree.h"

namespace {

DEFINE_SPINLOCK(ktest_sleeping_lock);
DEFINE_MUTEX(ktest_mutex);
DEFINE_SEMAPHORE(ktest_sem);
DEFINE_RAW_SPINLOCK(ktest_raw_lock);

// Runs fn with lock debugging on and a fresh count; gives the number of
// broken rules and how many reports (warnings) the log got, then puts the
// debugging state back, so the harness sees no broken rule.
struct lock_report {
	unsigned int breaks;
	int warnings;
	u64 log_start;
};

lock_report provoke(void (*fn)(void))
{
	int saved_debug_locks = debug_locks;
	int saved_printk[4];
	unsigned int breaks = READ_ONCE(lock_rule_breaks);
	lock_report r = { 0, 0, log_next_seq() };

	// A report makes the console verbose.
	memcpy(saved_printk, console_printk, sizeof(saved_printk));
	debug_locks = 1;
	fn();
	r.breaks = READ_ONCE(lock_rule_breaks) - breaks;
	r.warnings = log_count_from(r.log_start, "WARNING:");
	WRITE_ONCE(lock_rule_breaks, breaks);
	debug_locks = saved_debug_locks;
	memcpy(console_printk, saved_printk, sizeof(saved_printk));
	return r;
}

void spin_lock_twice_irqs_off(void)
{
	unsigned long flags;

	local_irq_save(flags);
	for (int i = 0; i < 2; i++) {
		spin_lock(&ktest_sleeping_lock);
		spin_unlock(&ktest_sleeping_lock);
	}
	local_irq_restore(flags);
}

} // namespace

KTEST(locking, sleeping_lock_with_irqs_off_warns_once)
{
	lock_report r = provoke(spin_lock_twice_irqs_off);

	// Both are counted; only the first is reported, with its trace.
	KEXPECT_EQ(r.breaks, 2u);
	KEXPECT_EQ(r.warnings, 1);
	KEXPECT_EQ(log_count_from(r.log_start, "sleeping lock ktest_sleeping_lock taken with interrupts off"), 1);
	// The stack trace follows.
	KEXPECT_TRUE(log_has_from(r.log_start, " from 0x"));
}

KTEST(locking, allowed_contexts_are_quiet)
{
	lock_report r = provoke([] {
		// Start-up's own interrupt mask does not count, nor does a
		// trylock, which never sleeps.
		spin_lock(&ktest_sleeping_lock);
		mutex_lock(&ktest_mutex);
		down(&ktest_sem);
		up(&ktest_sem);
		mutex_unlock(&ktest_mutex);
		spin_unlock(&ktest_sleeping_lock);
		unsigned long flags;
		raw_spin_lock_irqsave(&ktest_raw_lock, flags);
		if (spin_trylock(&ktest_sleeping_lock))
			spin_unlock(&ktest_sleeping_lock);
		raw_spin_unlock_irqrestore(&ktest_raw_lock, flags);
	});

	KEXPECT_EQ(r.breaks, 0u);
	KEXPECT_EQ(r.warnings, 0);
}

// Each sleeping lock type in each forbidden context: counted every time,
// the message names the lock and the context.
KTEST(locking, forbidden_contexts_name_lock_and_context)
{
	static const struct {
		void (*fn)(void);
		const char *message;
	} cases[] = {
		{ [] {
			  raw_spin_lock(&ktest_raw_lock);
			  mutex_lock(&ktest_mutex);
			  mutex_unlock(&ktest_mutex);
			  raw_spin_unlock(&ktest_raw_lock);
		  },
		  "sleeping lock ktest_mutex taken under a raw spinlock" },
		{ [] {
			  preempt_count_add(HARDIRQ_OFFSET);
			  down(&ktest_sem);
			  up(&ktest_sem);
			  preempt_count_sub(HARDIRQ_OFFSET);
		  },
		  "sleeping lock ktest_sem taken in interrupt" },
		{ [] {
			  unsigned long flags, sflags;
			  raw_spin_lock_irqsave(&ktest_raw_lock, flags);
			  spin_lock_irqsave(&ktest_sleeping_lock, sflags);
			  spin_unlock_irqrestore(&ktest_sleeping_lock, sflags);
			  raw_spin_unlock_irqrestore(&ktest_raw_lock, flags);
		  },
		  "sleeping lock ktest_sleeping_lock taken under a raw spinlock" },
		{ [] {
			  unsigned long flags;
			  local_irq_save(flags);
			  mutex_lock(&ktest_mutex);
			  mutex_unlock(&ktest_mutex);
			  local_irq_restore(flags);
		  },
		  "sleeping lock ktest_mutex taken with interrupts off" },
	};

	for (const auto &c : cases) {
		lock_report r = provoke(c.fn);
		KEXPECT_EQ(r.breaks, 1u);
		KEXPECT_EQ(r.warnings, 1);
		if (!log_has_from(r.log_start, c.message))
			ktest_fail(test, __FILE__, __LINE__, "no \"%s\"", c.message);
	}
}

KTEST(locking, raw_spinlocks_count_preemption)
{
	unsigned long base = preempt_count();

	raw_spin_lock(&ktest_raw_lock);
	KEXPECT_EQ(preempt_count(), base + 1);
	// A failed trylock leaves the count as it was.
	KEXPECT_FALSE(raw_spin_trylock(&ktest_raw_lock));
	KEXPECT_EQ(preempt_count(), base + 1);
	raw_spin_unlock(&ktest_raw_lock);
	KEXPECT_EQ(preempt_count(), base);

	// Sleeping locks leave it alone: their holders stay preemptible.
	{
		Guard<spinlock_t> guard(&ktest_sleeping_lock);
		Guard<mutex> mguard(&ktest_mutex);
		KEXPECT_EQ(preempt_count(), base);
	}
	{
		Guard<raw_spinlock_t, IrqSave> guard(&ktest_raw_lock);
		KEXPECT_EQ(preempt_count(), base + 1);
		KEXPECT_TRUE(irqs_disabled());
	}
	KEXPECT_EQ(preempt_count(), base);
}

KTEST(locking, assert_held_reports_an_unheld_lock)
{
	lock_report r = provoke([] {
		spin_lock(&ktest_sleeping_lock);
		lockdep_assert_held(&ktest_sleeping_lock);
		spin_unlock(&ktest_sleeping_lock);
		lockdep_assert_held(&ktest_sleeping_lock);
	});

	KEXPECT_EQ(r.breaks, 1u);
	KEXPECT_EQ(r.warnings, 1);
	KEXPECT_TRUE(log_has_from(r.log_start, "lock &ktest_sleeping_lock not held"));
}

// The ARM ticket code: the lock word after each step, next in the high half
// and owner in the low one, each wrapping without carrying into the other.
KTEST(locking, ticket_word_after_each_step)
{
	static const struct {
		u32 before, locked, unlocked, trylocked, tryunlocked;
	} cases[] = {
		{ 0x00000000, 0x00010000, 0x00010001, 0x00020001, 0x00020002 },
		{ 0x12341234, 0x12351234, 0x12351235, 0x12361235, 0x12361236 },
		{ 0xffffffff, 0x0000ffff, 0x00000000, 0x00010000, 0x00010001 },
		{ 0xfffefffe, 0xfffffffe, 0xffffffff, 0x0000ffff, 0x00000000 },
	};
	raw_spinlock_t lock;

	raw_spin_lock_init(&lock);
	for (const auto &c : cases) {
		lock.raw_lock.slock = c.before;
		KEXPECT_FALSE(raw_spin_is_locked(&lock));
		raw_spin_lock(&lock);
		KEXPECT_EQ(lock.raw_lock.slock, c.locked);
		KEXPECT_TRUE(raw_spin_is_locked(&lock));
		KEXPECT_FALSE(raw_spin_trylock(&lock));
		KEXPECT_EQ(lock.raw_lock.slock, c.locked);
		raw_spin_unlock(&lock);
		KEXPECT_EQ(lock.raw_lock.slock, c.unlocked);
		KEXPECT_TRUE(raw_spin_trylock(&lock));
		KEXPECT_EQ(lock.raw_lock.slock, c.trylocked);
		raw_spin_unlock(&lock);
		KEXPECT_EQ(lock.raw_lock.slock, c.tryunlocked);
	}
}

// Every form on an uncontended lock: what it changes while held, and all
// back afterwards; the interrupt-saving form also from masked interrupts.
KTEST(locking, raw_lock_forms_uncontended)
{
	static const unsigned long BH = SOFTIRQ_DISABLE_OFFSET;
	unsigned long preempt = preempt_count(), bh = softirq_count();

	for (bool masked : { false, true }) {
		unsigned long outer, flags;
		local_irq_save(outer);
		if (!masked)
			local_irq_enable();
		raw_spin_lock_irqsave(&ktest_raw_lock, flags);
		KEXPECT_TRUE(irqs_disabled());
		KEXPECT_EQ(preempt_count(), preempt + 1);
		raw_spin_unlock_irqrestore(&ktest_raw_lock, flags);
		KEXPECT_EQ(irqs_disabled(), masked);
		KEXPECT_EQ(preempt_count(), preempt);
		local_irq_restore(outer);
	}

	raw_spin_lock_irq(&ktest_raw_lock);
	KEXPECT_TRUE(irqs_disabled());
	KEXPECT_EQ(preempt_count(), preempt + 1);
	raw_spin_unlock_irq(&ktest_raw_lock);
	KEXPECT_FALSE(irqs_disabled());

	raw_spin_lock_bh(&ktest_raw_lock);
	KEXPECT_EQ(preempt_count(), preempt);
	KEXPECT_EQ(softirq_count(), bh + BH);
	KEXPECT_FALSE(raw_spin_trylock_bh(&ktest_raw_lock));
	KEXPECT_EQ(softirq_count(), bh + BH);
	raw_spin_unlock_bh(&ktest_raw_lock);
	KEXPECT_EQ(softirq_count(), bh);
	KEXPECT_TRUE(raw_spin_trylock_bh(&ktest_raw_lock));
	KEXPECT_EQ(softirq_count(), bh + BH);
	raw_spin_unlock_bh(&ktest_raw_lock);
	KEXPECT_FALSE(raw_spin_is_locked(&ktest_raw_lock));
}

KTEST(locking, lock_functions_lie_in_the_lock_text)
{
	static const struct {
		const void *addr;
		int in;
	} cases[] = {
		{ (const void *)_raw_spin_lock, 1 },
		{ (const void *)_raw_spin_lock_irqsave, 1 },
		{ (const void *)_raw_spin_lock_irq, 1 },
		{ (const void *)_raw_spin_lock_bh, 1 },
		{ (const void *)_raw_spin_trylock, 1 },
		{ (const void *)_raw_spin_trylock_bh, 1 },
		{ (const void *)_raw_spin_unlock_irqrestore, 1 },
		{ (const void *)_raw_spin_unlock_irq, 1 },
		{ (const void *)_raw_spin_unlock_bh, 1 },
		{ __lock_text_start, 1 },
		{ __lock_text_end, 0 },
		{ __lock_text_start - 1, 0 },
		{ (const void *)in_lock_functions, 0 },
	};

	for (const auto &c : cases)
		if (in_lock_functions((unsigned long)c.addr) != c.in)
			ktest_fail(test, __FILE__, __LINE__, "in_lock_functions(%p) is not %d", c.addr, c.in);
}

/*
 * preempt_enable reschedules (the lone task consumes the request) only when
 * the count drops to 0, with interrupts on; a lazy request also waits for
 * the lazy count.
 */
KTEST(locking, preempt_enable_reschedules_at_zero)
{
	static const struct {
		int flag;
		int depth;
		bool irqs_off;
		int lazy_count;
		bool consumed;
	} cases[] = {
		{ TIF_NEED_RESCHED, 1, false, 0, true },       { TIF_NEED_RESCHED, 2, false, 0, true },
		{ TIF_NEED_RESCHED, 1, true, 0, false },       { TIF_NEED_RESCHED, 1, false, 1, true },
		{ TIF_NEED_RESCHED_LAZY, 1, false, 0, true },  { TIF_NEED_RESCHED_LAZY, 1, false, 1, false },
		{ TIF_NEED_RESCHED_LAZY, 3, false, 0, true },
	};
	struct thread_info *ti = current_thread_info();
	unsigned long base = preempt_count();

	KEXPECT_EQ(base, 0UL);
	for (const auto &c : cases) {
		unsigned long flags;
		local_irq_save(flags);
		if (!c.irqs_off)
			local_irq_enable();
		ti->preempt_lazy_count = c.lazy_count;
		// Raised only once preemption is off, so that no interrupt
		// return acts on it first.
		preempt_disable();
		set_thread_flag(c.flag);
		for (int i = 1; i < c.depth; i++)
			preempt_disable();
		KEXPECT_EQ(preempt_count(), base + c.depth);
		for (int i = 1; i < c.depth; i++) {
			preempt_enable();
			// Not while the count is above 0.
			KEXPECT_TRUE(test_thread_flag(c.flag));
		}
		preempt_enable();
		KEXPECT_EQ(preempt_count(), base);
		bool pending = test_thread_flag(c.flag);
		ti->preempt_lazy_count = 0;
		preempt_disable();
		clear_thread_flag(c.flag);
		local_irq_restore(flags);
		preempt_enable_no_resched();
		if (pending == c.consumed)
			ktest_fail(test, __FILE__, __LINE__, "flag %d, depth %d, irqs %s, lazy %d: %s", c.flag, c.depth,
				   c.irqs_off ? "off" : "on", c.lazy_count, pending ? "still pending" : "consumed");
	}
}

KTEST(locking, spin_queue_single_member)
{
	static struct optimistic_spin_queue q = OSQ_LOCK_UNLOCKED;

	preempt_disable();
	KEXPECT_TRUE(osq_lock(&q));
	KEXPECT_EQ(atomic_read(&q.tail), (int)raw_smp_processor_id() + 1);
	osq_unlock(&q);
	KEXPECT_FALSE(osq_is_locked(&q));
	preempt_enable();
}

/*
 * A waiter asked to reschedule leaves the queue: with another CPU's node
 * as the only member, this CPU queues behind it, gives up, and the queue
 * ends at that node again, unlinked from this one.
 */
KTEST(locking, spin_queue_waiter_gives_up_on_reschedule)
{
	static struct optimistic_spin_queue q = OSQ_LOCK_UNLOCKED;

	preempt_disable();
	unsigned int other = (raw_smp_processor_id() + 1) % NR_CPUS;
	struct optimistic_spin_node *prev = per_cpu_ptr(&osq_node, other);
	struct optimistic_spin_node saved = *prev;

	prev->next = nullptr;
	prev->locked = 0;
	prev->cpu = (int)other + 1;
	atomic_set(&q.tail, (int)other + 1);
	set_thread_flag(TIF_NEED_RESCHED);
	KEXPECT_FALSE(osq_lock(&q));
	clear_thread_flag(TIF_NEED_RESCHED);
	KEXPECT_EQ(atomic_read(&q.tail), (int)other + 1);
	KEXPECT_TRUE(prev->next == nullptr);
	*prev = saved;
	atomic_set(&q.tail, OSQ_UNLOCKED_VAL);
	preempt_enable();
}

namespace {
DEFINE_RT_MUTEX(ktest_rt_mutex);

unsigned long owner_word(struct rt_mutex_base *lock)
{
	return (unsigned long)__atomic_load_n(&lock->owner, __ATOMIC_RELAXED);
}
} // namespace

// The uncontended paths on the processor's exclusive access instructions:
// the owner word goes from 0 to the task and back, a held lock refuses a
// trylock, nothing boosts the owner.
KTEST(locking, rt_mutex_uncontended_paths)
{
	struct rt_mutex_base *rtb = &ktest_rt_mutex.rtmutex;
	struct rt_mutex_base *mb = &ktest_mutex.rtmutex;
	int prio = current->prio;

	rt_mutex_lock(&ktest_rt_mutex);
	KEXPECT_EQ(owner_word(rtb), (unsigned long)current);
	KEXPECT_EQ(rt_mutex_trylock(&ktest_rt_mutex), 0);
	rt_mutex_unlock(&ktest_rt_mutex);
	KEXPECT_EQ(owner_word(rtb), 0UL);
	KEXPECT_EQ(rt_mutex_lock_interruptible(&ktest_rt_mutex), 0);
	rt_mutex_unlock(&ktest_rt_mutex);
	KEXPECT_EQ(rt_mutex_lock_killable(&ktest_rt_mutex), 0);
	rt_mutex_unlock(&ktest_rt_mutex);
	KEXPECT_EQ(rt_mutex_trylock(&ktest_rt_mutex), 1);
	rt_mutex_unlock(&ktest_rt_mutex);

	mutex_lock(&ktest_mutex);
	KEXPECT_TRUE(mutex_is_locked(&ktest_mutex));
	KEXPECT_EQ(owner_word(mb), (unsigned long)current);
	KEXPECT_EQ(mutex_trylock(&ktest_mutex), 0);
	mutex_unlock(&ktest_mutex);
	KEXPECT_FALSE(mutex_is_locked(&ktest_mutex));
	KEXPECT_EQ(mutex_lock_interruptible(&ktest_mutex), 0);
	mutex_unlock(&ktest_mutex);
	KEXPECT_EQ(mutex_lock_killable(&ktest_mutex), 0);
	mutex_unlock(&ktest_mutex);
	unsigned int iowait = current->in_iowait;
	mutex_lock_io(&ktest_mutex);
	KEXPECT_EQ(current->in_iowait, iowait);
	mutex_unlock(&ktest_mutex);
	KEXPECT_EQ(mutex_trylock(&ktest_mutex), 1);
	mutex_unlock(&ktest_mutex);
	KEXPECT_EQ(owner_word(mb), 0UL);

	atomic_t cnt = ATOMIC_INIT(2);
	KEXPECT_EQ(atomic_dec_and_mutex_lock(&cnt, &ktest_mutex), 0);
	KEXPECT_FALSE(mutex_is_locked(&ktest_mutex));
	KEXPECT_EQ(atomic_dec_and_mutex_lock(&cnt, &ktest_mutex), 1);
	KEXPECT_EQ(owner_word(mb), (unsigned long)current);
	mutex_unlock(&ktest_mutex);
	KEXPECT_EQ(current->prio, prio);
}

// The proxy operations on a free lock and on one owned by proxy.
KTEST(locking, rt_mutex_proxy_uncontended)
{
	struct rt_mutex_base lock;
	struct rt_mutex_waiter w;

	rt_mutex_base_init(&lock);
	rt_mutex_init_waiter(&w);
	KEXPECT_EQ(rt_mutex_start_proxy_lock(&lock, &w, current), 1);
	KEXPECT_EQ(rt_mutex_owner(&lock), current);
	rt_mutex_futex_unlock(&lock);
	KEXPECT_EQ(owner_word(&lock), 0UL);
	KEXPECT_EQ(rt_mutex_futex_trylock(&lock), 1);
	rt_mutex_futex_unlock(&lock);

	rt_mutex_init_proxy_locked(&lock, &init_task);
	KEXPECT_EQ(rt_mutex_futex_trylock(&lock), 0);
	unsigned long flags;
	raw_spin_lock_irqsave(&lock.wait_lock, flags);
	rt_mutex_proxy_unlock(&lock);
	raw_spin_unlock_irqrestore(&lock.wait_lock, flags);
	KEXPECT_EQ(owner_word(&lock), 0UL);
}

namespace {
DECLARE_RWSEM(ktest_rwsem);
DEFINE_RWLOCK(ktest_rwlock);

unsigned int readers_of(const struct rwbase_rt *rwb)
{
	return (unsigned int)__atomic_load_n(&rwb->readers.counter, __ATOMIC_RELAXED);
}
} // namespace

// spinlock_t and rwlock_t uncontended: the owner word or the reader count
// moves, the holder is inside an RCU read-side section, and the interrupt
// forms leave interrupts as they were with flags 0.
KTEST(locking, sleeping_spinlock_uncontended)
{
	struct rt_mutex_base *sl = &ktest_sleeping_lock.lock;
	unsigned long flags = 1;
	bool irqs_off = irqs_disabled();

	spin_lock_irqsave(&ktest_sleeping_lock, flags);
	KEXPECT_EQ(flags, 0UL);
	KEXPECT_EQ(irqs_disabled(), irqs_off);
	KEXPECT_EQ(owner_word(sl), (unsigned long)current);
	KEXPECT_TRUE(rcu_read_lock_held());
	KEXPECT_FALSE(spin_trylock(&ktest_sleeping_lock));
	spin_unlock_irqrestore(&ktest_sleeping_lock, flags);
	KEXPECT_EQ(owner_word(sl), 0UL);
	KEXPECT_FALSE(rcu_read_lock_held());
	KEXPECT_TRUE(spin_trylock(&ktest_sleeping_lock));
	spin_unlock(&ktest_sleeping_lock);

	read_lock(&ktest_rwlock);
	KEXPECT_TRUE(read_trylock(&ktest_rwlock));
	KEXPECT_EQ(readers_of(&ktest_rwlock.rwbase), READER_BIAS + 2);
	KEXPECT_FALSE(write_trylock(&ktest_rwlock));
	read_unlock(&ktest_rwlock);
	read_unlock(&ktest_rwlock);
	write_lock_irq(&ktest_rwlock);
	KEXPECT_EQ(readers_of(&ktest_rwlock.rwbase), WRITER_BIAS);
	KEXPECT_EQ(irqs_disabled(), irqs_off);
	KEXPECT_FALSE(read_trylock(&ktest_rwlock));
	write_unlock_irq(&ktest_rwlock);
	KEXPECT_EQ(readers_of(&ktest_rwlock.rwbase), READER_BIAS);
	KEXPECT_FALSE(rcu_read_lock_held());
}

KTEST(locking, rwsem_uncontended)
{
	down_read(&ktest_rwsem);
	KEXPECT_EQ(down_read_trylock(&ktest_rwsem), 1);
	KEXPECT_EQ(readers_of(&ktest_rwsem.rwbase), READER_BIAS + 2);
	KEXPECT_EQ(down_write_trylock(&ktest_rwsem), 0);
	KEXPECT_EQ(readers_of(&ktest_rwsem.rwbase), READER_BIAS + 2);
	up_read(&ktest_rwsem);
	up_read(&ktest_rwsem);
	KEXPECT_FALSE(rwsem_is_locked(&ktest_rwsem));

	down_write(&ktest_rwsem);
	KEXPECT_EQ(readers_of(&ktest_rwsem.rwbase), WRITER_BIAS);
	KEXPECT_EQ(owner_word(&ktest_rwsem.rwbase.rtmutex), (unsigned long)current);
	KEXPECT_EQ(down_read_trylock(&ktest_rwsem), 0);
	downgrade_write(&ktest_rwsem);
	KEXPECT_EQ(readers_of(&ktest_rwsem.rwbase), READER_BIAS + 1);
	KEXPECT_EQ(owner_word(&ktest_rwsem.rwbase.rtmutex), 0UL);
	up_read(&ktest_rwsem);
	KEXPECT_EQ(down_write_killable(&ktest_rwsem), 0);
	up_write(&ktest_rwsem);
	KEXPECT_EQ(down_read_killable(&ktest_rwsem), 0);
	up_read(&ktest_rwsem);
	KEXPECT_FALSE(rwsem_is_locked(&ktest_rwsem));
}

// Units come and go without waiting; the forms that cannot have one say
// so without sleeping.
KTEST(locking, semaphore_uncontended)
{
	struct semaphore sem;

	sema_init(&sem, 2);
	down(&sem);
	KEXPECT_EQ(down_interruptible(&sem), 0);
	KEXPECT_EQ(sem.count, 0u);
	KEXPECT_EQ(down_trylock(&sem), 1);
	KEXPECT_EQ(down_timeout(&sem, 0), -ETIME);
	KEXPECT_TRUE(list_empty(&sem.wait_list));
	up(&sem);
	KEXPECT_EQ(down_killable(&sem), 0);
	up(&sem);
	up(&sem);
	KEXPECT_EQ(sem.count, 2u);
	KEXPECT_EQ(down_trylock(&sem), 0);
	KEXPECT_EQ(down_timeout(&sem, 1), 0);
	KEXPECT_EQ(sem.count, 0u);
}

// A reader alone counts itself on its CPU; a writer alone switches readers
// to the slow path, and they are back on the fast path after the grace
// period of its exit (which a kworker may end at once).
KTEST(locking, percpu_rwsem_uncontended)
{
	struct percpu_rw_semaphore sem;

	KASSERT_EQ(percpu_init_rwsem(&sem), 0);
	percpu_down_read(&sem);
	KEXPECT_TRUE(percpu_is_read_locked(&sem));
	KEXPECT_TRUE(rcu_sync_is_idle(&sem.rss));
	percpu_up_read(&sem);
	KEXPECT_FALSE(percpu_is_read_locked(&sem));

	percpu_down_write(&sem);
	KEXPECT_EQ(atomic_read(&sem.block), 1);
	KEXPECT_EQ(sem.rss.gp_state, GP_PASSED);
	preempt_disable();
	KEXPECT_FALSE(__percpu_down_read(&sem, true));
	preempt_enable();
	percpu_up_write(&sem);
	// A kworker may already have run the exit's grace-period callback.
	int gp_state = READ_ONCE(sem.rss.gp_state);
	KEXPECT_TRUE(gp_state == GP_EXIT || gp_state == GP_IDLE);
	// Readers get in on either path.
	percpu_down_read(&sem);
	KEXPECT_TRUE(percpu_is_read_locked(&sem));
	percpu_up_read(&sem);
	rcu_barrier();
	KEXPECT_TRUE(rcu_sync_is_idle(&sem.rss));
	percpu_free_rwsem(&sem);
	KEXPECT_EQ(sem.read_count, nullptr);
}

/*
 * A reader only counts its depth in its task. The outermost unlock of a
 * task that owes a quiescent state reports it at once when preemptible,
 * and otherwise leaves it to the next context switch through a reschedule
 * request. A reader switched out in its section is queued on the leaf and
 * dequeued by its unlock (readers only get preempted once the scheduler
 * runs; here the switch is made by hand). A synchronous grace period
 * covers one that begins after the call.
 */
KTEST(locking, rcu_reader_depth_and_unlock_path)
{
	struct task_struct *t = current;
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	struct rcu_node *rnp = rdp->mynode;
	unsigned long base = preempt_count();
	unsigned long flags;

	KASSERT_EQ(t->rcu_read_lock_nesting, 0);
	rcu_read_lock();
	rcu_read_lock();
	KEXPECT_EQ(t->rcu_read_lock_nesting, 2);
	KEXPECT_EQ(preempt_count(), base);
	KEXPECT_TRUE(rcu_read_lock_held());
	rcu_read_unlock();
	rcu_read_unlock();
	KEXPECT_FALSE(rcu_read_lock_held());

	// Preemptible: reported by the unlock itself. The CPU's need is set
	// inside the reader, where the tick cannot report it.
	rcu_read_lock();
	rdp->cpu_no_qs.b.norm = true;
	WRITE_ONCE(t->rcu_read_unlock_special.b.need_qs, true);
	rcu_read_unlock();
	KEXPECT_EQ(t->rcu_read_unlock_special.s, 0U);
	KEXPECT_FALSE(rdp->cpu_no_qs.b.norm);

	// Preemption off: deferred to the context switch.
	rcu_read_lock();
	rdp->cpu_no_qs.b.norm = true;
	WRITE_ONCE(t->rcu_read_unlock_special.b.need_qs, true);
	preempt_disable();
	rcu_read_unlock();
	KEXPECT_TRUE(test_thread_flag(TIF_NEED_RESCHED));
	KEXPECT_TRUE(t->rcu_read_unlock_special.b.need_qs);
	KEXPECT_TRUE(rdp->cpu_no_qs.b.norm);
	preempt_enable();
	local_irq_save(flags);
	rcu_note_context_switch(true);
	local_irq_restore(flags);
	KEXPECT_EQ(t->rcu_read_unlock_special.s, 0U);
	KEXPECT_FALSE(rdp->cpu_no_qs.b.norm);

	// Switched out inside a reader: queued on the leaf until the unlock.
	rcu_read_lock();
	local_irq_save(flags);
	rcu_note_context_switch(true);
	local_irq_restore(flags);
	KEXPECT_TRUE(t->rcu_read_unlock_special.b.blocked);
	KEXPECT_EQ(t->rcu_blocked_node, rnp);
	KEXPECT_EQ(rnp->blkd_tasks.next, &t->rcu_node_entry);
	rcu_read_unlock();
	KEXPECT_TRUE(list_empty(&rnp->blkd_tasks));
	KEXPECT_EQ(t->rcu_blocked_node, (struct rcu_node *)nullptr);
	KEXPECT_EQ(t->rcu_read_unlock_special.s, 0U);

	// A full grace period after the call, whether vacuous (early boot)
	// or driven by the tick.
	unsigned long gp = rcu_gp_machinery_runs() ? rcu_seq_snap(&rcu_state.gp_seq)
						   : rcu_state.gp_seq + (1 << RCU_SEQ_CTR_SHIFT);
	synchronize_rcu();
	KEXPECT_TRUE(ULONG_CMP_GE(rcu_state.gp_seq, gp));
	KEXPECT_TRUE(ULONG_CMP_GE(rnp->gp_seq, gp));
}
