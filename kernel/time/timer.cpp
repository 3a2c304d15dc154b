/*
 * The timer wheel: nine levels of 64 buckets, each level eight times
 * coarser than the one below. A timer is placed once by its delay and never
 * cascaded; it fires at the end of its bucket's granule, never early.
 * Callbacks run from the timer softirq ("ktimers/%u" on this kernel).
 * Also the timed sleeps on the wheel: schedule_timeout and msleep.
 */
#include <telvo/irq_work.h>
#include <telvo/timer.h>
#include <telvo/jiffies.h>
#include <telvo/hrtimer.h>
#include <telvo/interrupt.h>
#include <telvo/sched.h>
#include <telvo/wait.h>
#include <telvo/spinlock.h>
#include <telvo/atomic.h>
#include <telvo/bitops.h>
#include <telvo/bug.h>
#include <telvo/printk.h>
#include <telvo/percpu.h>
#include <telvo/cpumask.h>
#include <telvo/sysctl.h>
#include <telvo/init.h>
#include <telvo/tick.h>
#include <telvo/dump_stack.h>
#include <telvo/mutex.h>
#include <telvo/workqueue.h>
#include <telvo/signal.h>
#include <telvo/kernel_stat.h>
#include <telvo/rcupdate.h>
#include "tick-internal.h"

// Wheel geometry: levels of 64 buckets, each 8 times coarser.
#define LVL_CLK_SHIFT 3
#define LVL_CLK_DIV (1UL << LVL_CLK_SHIFT)
#define LVL_CLK_MASK (LVL_CLK_DIV - 1)
#define LVL_SHIFT(n) ((n) * LVL_CLK_SHIFT)
#define LVL_GRAN(n) (1UL << LVL_SHIFT(n))
#define LVL_BITS 6
#define LVL_SIZE (1UL << LVL_BITS)
#define LVL_MASK (LVL_SIZE - 1)
#define LVL_OFFS(n) ((n) * LVL_SIZE)
#define LVL_DEPTH 9
#define WHEEL_SIZE (LVL_SIZE * LVL_DEPTH)
// First delta of level n (n >= 1).
#define LVL_START(n) ((LVL_SIZE - 1) << (((n) - 1) * LVL_CLK_SHIFT))

static_assert(WHEEL_TIMEOUT_CUTOFF == LVL_START(LVL_DEPTH));
static_assert(WHEEL_TIMEOUT_MAX == WHEEL_TIMEOUT_CUTOFF - LVL_GRAN(LVL_DEPTH - 1));
static_assert(WHEEL_SIZE <= (TIMER_ARRAYMASK >> TIMER_ARRAYSHIFT) + 1);

enum { BASE_STD = 0, BASE_DEF = 1, NR_BASES = 2 };

struct timer_base {
	raw_spinlock_t lock;
	struct timer_list *running_timer;
	spinlock_t expiry_lock;
	atomic_t timer_waiters;
	unsigned long clk;
	unsigned long next_expiry;
	unsigned int cpu;
	bool next_expiry_recalc;
	bool is_idle;
	bool timers_pending;
	unsigned long pending_map[BITS_TO_LONGS(WHEEL_SIZE)];
	struct hlist_head vectors[WHEEL_SIZE];
};

struct timer_bases_of_cpu {
	struct timer_base b[NR_BASES];
};
static DEFINE_PER_CPU(struct timer_bases_of_cpu, timer_bases);

extern "C" {
constinit int sysctl_timer_migration = 1;
}
// Migration needs the dynamic tick: an idle CPU's timers go elsewhere.
static constinit bool timers_nohz_active;
static constinit bool timers_migration_enabled;
static constinit DEFINE_MUTEX(timer_keys_mutex);

static struct timer_base *timer_base_of(unsigned int cpu, u32 tflags)
{
	return &per_cpu(timer_bases, cpu).b[(tflags & TIMER_DEFERRABLE) ? BASE_DEF : BASE_STD];
}

static unsigned int timer_get_idx(const struct timer_list *timer)
{
	return (timer->flags & TIMER_ARRAYMASK) >> TIMER_ARRAYSHIFT;
}

static void timer_set_idx(struct timer_list *timer, unsigned int idx)
{
	timer->flags = (timer->flags & ~TIMER_ARRAYMASK) | (idx << TIMER_ARRAYSHIFT);
}

/*
 * TODO: the scheduler's get_nohz_timer_target and wake_up_nohz_cpu, and the
 * housekeeping masks. Until they exist a timer stays on the arming CPU and
 * an idle CPU is not kicked (only the boot CPU runs).
 */
static unsigned int timer_target_cpu(void)
{
	return smp_processor_id();
}

static void timer_kick_cpu(unsigned int cpu) {}

// Bucket and bucket expiry for expires at level lvl: rounded up one granule.
static unsigned int calc_index(unsigned long expires, unsigned int lvl, unsigned long *bucket_expiry)
{
	expires = (expires >> LVL_SHIFT(lvl)) + 1;
	*bucket_expiry = expires << LVL_SHIFT(lvl);
	return LVL_OFFS(lvl) + (expires & LVL_MASK);
}

extern "C" unsigned int calc_wheel_index(unsigned long expires, unsigned long clk, unsigned long *bucket_expiry)
{
	unsigned long delta = expires - clk;
	unsigned int lvl;

	if (delta < LVL_START(1))
		lvl = 0;
	else if (delta < LVL_START(2))
		lvl = 1;
	else if (delta < LVL_START(3))
		lvl = 2;
	else if (delta < LVL_START(4))
		lvl = 3;
	else if (delta < LVL_START(5))
		lvl = 4;
	else if (delta < LVL_START(6))
		lvl = 5;
	else if (delta < LVL_START(7))
		lvl = 6;
	else if (delta < LVL_START(8))
		lvl = 7;
	else if ((long)delta < 0) {
		// Already past: the next run takes it.
		*bucket_expiry = clk;
		return clk & LVL_MASK;
	} else {
		// The wheel's range: later expiries are cut to it.
		if (delta >= WHEEL_TIMEOUT_CUTOFF)
			expires = clk + WHEEL_TIMEOUT_MAX;
		lvl = LVL_DEPTH - 1;
	}
	return calc_index(expires, lvl, bucket_expiry);
}

static void enqueue_timer(struct timer_base *base, struct timer_list *timer, unsigned int idx,
			  unsigned long bucket_expiry)
{
	hlist_add_head(&timer->entry, base->vectors + idx);
	__set_bit(idx, base->pending_map);
	timer_set_idx(timer, idx);

	if (time_before(bucket_expiry, base->next_expiry)) {
		base->next_expiry = bucket_expiry;
		base->timers_pending = true;
		base->next_expiry_recalc = false;
		// An idle CPU must look at its new first timer.
		if (timers_nohz_active) {
			// TODO: full dynticks CPUs for deferrable timers.
			if (!(timer->flags & TIMER_DEFERRABLE) && base->is_idle)
				timer_kick_cpu(base->cpu);
		}
	}
}

static void internal_add_timer(struct timer_base *base, struct timer_list *timer)
{
	unsigned long bucket_expiry;
	unsigned int idx = calc_wheel_index(timer->expires, base->clk, &bucket_expiry);

	enqueue_timer(base, timer, idx, bucket_expiry);
}

static int detach_if_pending(struct timer_list *timer, struct timer_base *base, bool clear_pending)
{
	unsigned int idx = timer_get_idx(timer);
	struct hlist_node *entry = &timer->entry;

	if (!timer_pending(timer))
		return 0;
	// The only timer of its bucket: the earliest expiry may have gone.
	if (timer->entry.pprev == &base->vectors[idx].first && !timer->entry.next) {
		__clear_bit(idx, base->pending_map);
		base->next_expiry_recalc = true;
	}
	__hlist_del(entry);
	if (clear_pending)
		entry->pprev = nullptr;
	entry->next = (struct hlist_node *)LIST_POISON2;
	return 1;
}

static void forward_timer_base(struct timer_base *base)
{
	unsigned long jnow = jiffies;

	if ((long)(jnow - base->clk) < 1)
		return;
	if (time_after(base->next_expiry, jnow)) {
		base->clk = jnow;
	} else {
		if (WARN_ON_ONCE(time_before(base->next_expiry, base->clk)))
			return;
		base->clk = base->next_expiry;
	}
}

// The base holding timer, locked; spins while the timer is being moved.
static struct timer_base *lock_timer_base(struct timer_list *timer, unsigned long *flags)
	__no_thread_safety_analysis
{
	for (;;) {
		u32 tf = READ_ONCE(timer->flags);

		if (!(tf & TIMER_MIGRATING)) {
			struct timer_base *base = timer_base_of(tf & TIMER_CPUMASK, tf);

			raw_spin_lock_irqsave(&base->lock, *flags);
			if (READ_ONCE(timer->flags) == tf)
				return base;
			raw_spin_unlock_irqrestore(&base->lock, *flags);
		}
		cpu_relax();
	}
}

#define MOD_TIMER_PENDING_ONLY 0x01
#define MOD_TIMER_REDUCE 0x02
#define MOD_TIMER_NOTPENDING 0x04

static int __mod_timer(struct timer_list *timer, unsigned long expires, unsigned int options)
	__no_thread_safety_analysis
{
	unsigned long clk = 0, flags, bucket_expiry;
	struct timer_base *base, *new_base;
	unsigned int idx = UINT_MAX;
	int ret = 0;

	BUG_ON(!timer->function);

	if (!(options & MOD_TIMER_NOTPENDING) && timer_pending(timer)) {
		// The common re-arm of a network time-out: no lock needed.
		if (timer->expires == expires)
			return 1;
		if ((options & MOD_TIMER_REDUCE) && (long)(expires - timer->expires) >= 0)
			return 1;

		base = lock_timer_base(timer, &flags);
		forward_timer_base(base);

		if (timer_pending(timer) && (options & MOD_TIMER_REDUCE) && !time_after(timer->expires, expires)) {
			ret = 1;
			goto out_unlock;
		}
		clk = base->clk;
		idx = calc_wheel_index(expires, clk, &bucket_expiry);
		// Same bucket: only the expiry changes.
		if (idx == timer_get_idx(timer)) {
			if (!(options & MOD_TIMER_REDUCE))
				timer->expires = expires;
			else if (time_after(timer->expires, expires))
				timer->expires = expires;
			ret = 1;
			goto out_unlock;
		}
	} else {
		base = lock_timer_base(timer, &flags);
		forward_timer_base(base);
	}

	ret = detach_if_pending(timer, base, false);
	if (!ret && (options & MOD_TIMER_PENDING_ONLY))
		goto out_unlock;

	new_base = timer_base_of((timers_migration_enabled && !(timer->flags & TIMER_PINNED)) ?
					 timer_target_cpu() :
					 smp_processor_id(),
				 timer->flags);
	if (base != new_base) {
		// A running callback keeps its timer so that a synchronous
		// cancel still finds it.
		if (likely(base->running_timer != timer)) {
			WRITE_ONCE(timer->flags, timer->flags | TIMER_MIGRATING);
			raw_spin_unlock(&base->lock);
			base = new_base;
			raw_spin_lock(&base->lock);
			WRITE_ONCE(timer->flags, (timer->flags & ~TIMER_BASEMASK) | base->cpu);
			forward_timer_base(base);
		}
	}

	timer->expires = expires;
	if (idx != UINT_MAX && clk == base->clk)
		enqueue_timer(base, timer, idx, bucket_expiry);
	else
		internal_add_timer(base, timer);

out_unlock:
	raw_spin_unlock_irqrestore(&base->lock, flags);
	return ret;
}

extern "C" void init_timer_key(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags,
			       const char *name, void *key)
{
	if (WARN_ON_ONCE(flags & ~TIMER_INIT_FLAGS))
		flags &= TIMER_INIT_FLAGS;
	timer->entry.pprev = nullptr;
	timer->entry.next = nullptr;
	timer->function = func;
	timer->flags = flags | raw_smp_processor_id();
}

extern "C" int mod_timer(struct timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, 0);
}

extern "C" int mod_timer_pending(struct timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, MOD_TIMER_PENDING_ONLY);
}

extern "C" int timer_reduce(struct timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, MOD_TIMER_REDUCE);
}

extern "C" void add_timer(struct timer_list *timer)
{
	BUG_ON(timer_pending(timer));
	(void)__mod_timer(timer, timer->expires, MOD_TIMER_NOTPENDING);
}

extern "C" void add_timer_on(struct timer_list *timer, int cpu) __no_thread_safety_analysis
{
	struct timer_base *new_base, *base;
	unsigned long flags;

	BUG_ON(timer_pending(timer) || !timer->function);

	new_base = timer_base_of((unsigned int)cpu, timer->flags);
	base = lock_timer_base(timer, &flags);
	if (base != new_base) {
		WRITE_ONCE(timer->flags, timer->flags | TIMER_MIGRATING);
		raw_spin_unlock(&base->lock);
		base = new_base;
		raw_spin_lock(&base->lock);
		WRITE_ONCE(timer->flags, (timer->flags & ~TIMER_BASEMASK) | (u32)cpu);
	}
	forward_timer_base(base);
	internal_add_timer(base, timer);
	raw_spin_unlock_irqrestore(&base->lock, flags);
}

extern "C" int timer_delete(struct timer_list *timer)
{
	struct timer_base *base;
	unsigned long flags;
	int ret = 0;

	if (timer_pending(timer)) {
		base = lock_timer_base(timer, &flags);
		ret = detach_if_pending(timer, base, true);
		raw_spin_unlock_irqrestore(&base->lock, flags);
	}
	return ret;
}

extern "C" int try_to_del_timer_sync(struct timer_list *timer)
{
	struct timer_base *base;
	unsigned long flags;
	int ret = -1;

	base = lock_timer_base(timer, &flags);
	if (base->running_timer != timer)
		ret = detach_if_pending(timer, base, true);
	raw_spin_unlock_irqrestore(&base->lock, flags);
	return ret;
}

// Blocks on the expiry lock until the running callback returned; the
// expiry thread inherits the waiter's priority meanwhile.
static void del_timer_wait_running(struct timer_list *timer)
{
	u32 tf = READ_ONCE(timer->flags);

	if (!(tf & (TIMER_MIGRATING | TIMER_IRQSAFE))) {
		struct timer_base *base = timer_base_of(tf & TIMER_CPUMASK, tf);

		atomic_inc(&base->timer_waiters);
		spin_lock_bh(&base->expiry_lock);
		spin_unlock_bh(&base->expiry_lock);
		atomic_dec(&base->timer_waiters);
	}
}

extern "C" int timer_delete_sync(struct timer_list *timer)
{
	int ret;

	WARN_ON_ONCE(in_hardirq() && !(timer->flags & TIMER_IRQSAFE));
	do {
		ret = try_to_del_timer_sync(timer);
		if (unlikely(ret < 0)) {
			del_timer_wait_running(timer);
			cpu_relax();
		}
	} while (ret < 0);
	return ret;
}

static void call_timer_fn(struct timer_list *timer, void (*fn)(struct timer_list *), unsigned long baseclk)
{
	unsigned long count = preempt_count();

	fn(timer);
	if (unlikely(count != preempt_count())) {
		WARN_ONCE(1, "timer: %pS preempt leak: %08x -> %08x\n", fn, (unsigned int)count,
			  (unsigned int)preempt_count());
		// Repaired so that the leak does not spread.
		preempt_count_sub((int)(preempt_count() - count));
	}
}

static void expire_timers(struct timer_base *base, struct hlist_head *head) __no_thread_safety_analysis
{
	unsigned long baseclk = base->clk - 1;

	while (!hlist_empty(head)) {
		struct timer_list *timer = hlist_entry(head->first, struct timer_list, entry);
		void (*fn)(struct timer_list *);

		base->running_timer = timer;
		detach_if_pending(timer, base, true);
		fn = timer->function;

		if (timer->flags & TIMER_IRQSAFE) {
			raw_spin_unlock(&base->lock);
			call_timer_fn(timer, fn, baseclk);
			raw_spin_lock(&base->lock);
			base->running_timer = nullptr;
		} else {
			raw_spin_unlock_irq(&base->lock);
			call_timer_fn(timer, fn, baseclk);
			raw_spin_lock_irq(&base->lock);
			base->running_timer = nullptr;
			// Let a waiting canceller in between callbacks.
			if (atomic_read(&base->timer_waiters)) {
				raw_spin_unlock_irq(&base->lock);
				spin_unlock(&base->expiry_lock);
				spin_lock(&base->expiry_lock);
				raw_spin_lock_irq(&base->lock);
			}
		}
	}
}

static int collect_expired_timers(struct timer_base *base, struct hlist_head *heads)
{
	unsigned long clk = base->next_expiry;
	unsigned int i, idx;
	int levels = 0;

	base->clk = clk;
	for (i = 0; i < LVL_DEPTH; i++) {
		idx = (unsigned int)((clk & LVL_MASK) + i * LVL_SIZE);
		if (__test_and_clear_bit(idx, base->pending_map)) {
			struct hlist_head *vec = base->vectors + idx;

			// Move the whole list: its first node's back link changes.
			heads[i].first = vec->first;
			if (vec->first)
				vec->first->pprev = &heads[i].first;
			vec->first = nullptr;
			levels = (int)i + 1;
		}
		if (clk & LVL_CLK_MASK)
			break;
		clk >>= LVL_CLK_SHIFT;
	}
	return levels;
}

// The nearest set bucket of a level at or after offs, wrapping; -1 if none.
static int next_pending_bucket(struct timer_base *base, unsigned int offset, unsigned int clk)
{
	unsigned int pos, start = offset + clk, end = offset + LVL_SIZE;

	pos = (unsigned int)find_next_bit(base->pending_map, end, start);
	if (pos < end)
		return (int)(pos - start);
	pos = (unsigned int)find_next_bit(base->pending_map, start, offset);
	return pos < start ? (int)(pos + LVL_SIZE - start) : -1;
}

static unsigned long __next_timer_interrupt(struct timer_base *base)
{
	unsigned long clk, next, adj;
	unsigned int lvl, offset = 0;

	next = base->clk + NEXT_TIMER_MAX_DELTA;
	clk = base->clk;
	for (lvl = 0; lvl < LVL_DEPTH; lvl++, offset += LVL_SIZE) {
		int pos = next_pending_bucket(base, offset, (unsigned int)(clk & LVL_MASK));
		unsigned long lvl_clk = clk & LVL_CLK_MASK;

		if (pos >= 0) {
			unsigned long tmp = clk + (unsigned long)pos;

			tmp <<= LVL_SHIFT(lvl);
			if (time_before(tmp, next))
				next = tmp;
			// Nothing in the levels above can come earlier.
			if ((unsigned long)pos <= ((LVL_CLK_DIV - lvl_clk) & LVL_CLK_MASK))
				break;
		}
		adj = lvl_clk ? 1 : 0;
		clk >>= LVL_CLK_SHIFT;
		clk += adj;
	}
	base->next_expiry_recalc = false;
	base->timers_pending = !(next == base->clk + NEXT_TIMER_MAX_DELTA);
	return next;
}

static void __run_timers(struct timer_base *base) __no_thread_safety_analysis
{
	struct hlist_head heads[LVL_DEPTH];
	int levels;

	if (time_before(jiffies, base->next_expiry))
		return;

	spin_lock(&base->expiry_lock);
	raw_spin_lock_irq(&base->lock);

	while (time_after_eq(jiffies, base->clk) && time_after_eq(jiffies, base->next_expiry)) {
		for (auto &h : heads)
			h.first = nullptr;
		levels = collect_expired_timers(base, heads);
		WARN_ON_ONCE(!levels && !base->next_expiry_recalc && base->timers_pending);
		base->clk++;
		base->next_expiry = __next_timer_interrupt(base);

		while (levels--)
			expire_timers(base, heads + levels);
	}
	raw_spin_unlock_irq(&base->lock);
	spin_unlock(&base->expiry_lock);
}

extern "C" void run_timer_softirq(struct softirq_action *h)
{
	struct timer_bases_of_cpu *bases = this_cpu_ptr(&timer_bases);

	__run_timers(&bases->b[BASE_STD]);
	__run_timers(&bases->b[BASE_DEF]);
}

static void run_local_timers(void)
{
	struct timer_bases_of_cpu *bases = this_cpu_ptr(&timer_bases);

	hrtimer_run_queues();
	// An awake CPU runs its deferrable timers as well.
	if (time_after_eq(jiffies, READ_ONCE(bases->b[BASE_STD].next_expiry)) ||
	    time_after_eq(jiffies, READ_ONCE(bases->b[BASE_DEF].next_expiry)))
		raise_timer_softirq();
}

// The per-tick work of this CPU, from its tick's hard interrupt.
extern "C" void update_process_times(int user_tick)
{
	struct task_struct *p = current;

	// The tick's own interrupt is charged too.
	account_process_tick(p, user_tick);
	run_local_timers();
	rcu_sched_clock_irq(user_tick);
	if (in_hardirq())
		irq_work_tick();
	scheduler_tick();
	// TODO: run_posix_cpu_timers, with the CPU-time timers.
}

extern "C" u64 get_next_timer_interrupt(unsigned long basej, u64 basem)
{
	struct timer_base *base = &this_cpu_ptr(&timer_bases)->b[BASE_STD];
	u64 expires = KTIME_MAX;
	unsigned long nextevt;
	u64 hrevt;

	if (!cpu_online(smp_processor_id()))
		return expires;

	raw_spin_lock(&base->lock);
	if (base->next_expiry_recalc)
		base->next_expiry = __next_timer_interrupt(base);
	nextevt = base->next_expiry;

	// Never move clk backwards: a timer may be queued relative to it.
	if (time_after(basej, base->clk)) {
		if (time_after(nextevt, basej))
			base->clk = basej;
		else if (time_after(nextevt, base->clk))
			base->clk = nextevt;
	}

	if (time_before_eq(nextevt, basej)) {
		expires = basem;
		base->is_idle = false;
	} else {
		if (base->timers_pending)
			expires = basem + (u64)(nextevt - basej) * TICK_NSEC;
		// Arming a timer here from now on kicks this CPU.
		if ((s64)(expires - basem) > TICK_NSEC)
			base->is_idle = true;
	}
	raw_spin_unlock(&base->lock);

	hrevt = hrtimer_get_next_event();
	if (expires <= hrevt)
		return expires;
	if (hrevt <= basem)
		return basem;
	// The tick that expires an hrtimer must come after it.
	return (hrevt + TICK_NSEC - 1) / TICK_NSEC * TICK_NSEC;
}

extern "C" void timer_clear_idle(void)
{
	this_cpu_ptr(&timer_bases)->b[BASE_STD].is_idle = false;
}

static void timer_update_keys(struct work_struct *work)
{
	mutex_lock(&timer_keys_mutex);
	timers_nohz_active = true;
	timers_migration_enabled = sysctl_timer_migration && timers_nohz_active;
	mutex_unlock(&timer_keys_mutex);
}

static constinit DECLARE_WORK(timer_update_work, timer_update_keys);

extern "C" void timers_update_nohz(void)
{
	schedule_work(&timer_update_work);
}

static int timer_migration_handler(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
				   loff_t *ppos)
{
	int ret;

	mutex_lock(&timer_keys_mutex);
	ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (!ret && write)
		timers_migration_enabled = sysctl_timer_migration && timers_nohz_active;
	mutex_unlock(&timer_keys_mutex);
	return ret;
}

static constinit int timer_sysctl_zero = 0, timer_sysctl_one = 1;

static constinit struct ctl_table timer_sysctl[] = {
	{
		.procname = "timer_migration",
		.data = &sysctl_timer_migration,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = timer_migration_handler,
		.extra1 = &timer_sysctl_zero,
		.extra2 = &timer_sysctl_one,
	},
	{},
};

extern "C" int timer_sysctl_init(void)
{
	register_sysctl_init("kernel", timer_sysctl);
	return 0;
}
device_initcall(timer_sysctl_init);

extern "C" int timers_prepare_cpu(unsigned int cpu)
{
	for (int b = 0; b < NR_BASES; b++) {
		struct timer_base *base = &per_cpu(timer_bases, cpu).b[b];

		base->clk = jiffies;
		base->next_expiry = base->clk + NEXT_TIMER_MAX_DELTA;
		base->next_expiry_recalc = false;
		base->timers_pending = false;
		base->is_idle = false;
	}
	return 0;
}

extern "C" int timers_dead_cpu(unsigned int cpu) __no_thread_safety_analysis
{
	BUG_ON(cpu_online(cpu));

	for (int b = 0; b < NR_BASES; b++) {
		struct timer_base *old_base = &per_cpu(timer_bases, cpu).b[b];
		struct timer_base *new_base = &this_cpu_ptr(&timer_bases)->b[b];

		raw_spin_lock_irq(&new_base->lock);
		raw_spin_lock(&old_base->lock);
		forward_timer_base(new_base);
		BUG_ON(old_base->running_timer);
		for (unsigned int i = 0; i < WHEEL_SIZE; i++) {
			struct hlist_head *head = old_base->vectors + i;

			while (!hlist_empty(head)) {
				struct timer_list *timer = hlist_entry(head->first, struct timer_list, entry);

				detach_if_pending(timer, old_base, false);
				timer->flags = (timer->flags & ~TIMER_BASEMASK) | new_base->cpu;
				internal_add_timer(new_base, timer);
			}
		}
		raw_spin_unlock(&old_base->lock);
		raw_spin_unlock_irq(&new_base->lock);
	}
	return 0;
}

extern "C" void __init init_timers(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		for (int b = 0; b < NR_BASES; b++) {
			struct timer_base *base = &per_cpu(timer_bases, cpu).b[b];

			base->cpu = cpu;
			raw_spin_lock_init(&base->lock);
			spin_lock_init(&base->expiry_lock);
			atomic_set(&base->timer_waiters, 0);
			base->running_timer = nullptr;
			base->clk = jiffies;
			base->next_expiry = base->clk + NEXT_TIMER_MAX_DELTA;
			base->next_expiry_recalc = false;
			base->timers_pending = false;
			base->is_idle = false;
			bitmap_zero(base->pending_map, WHEEL_SIZE);
			for (auto &v : base->vectors)
				v.first = nullptr;
		}
	}
	// TODO: the POSIX CPU-timer work, with the CPU timers.
	open_softirq(TIMER_SOFTIRQ, run_timer_softirq);
}

// Rounding of periodic work onto whole seconds, skewed per CPU.
static unsigned long round_jiffies_common(unsigned long j, int cpu, bool force_up)
{
	unsigned long original = j;
	int rem;

	j += (unsigned long)cpu * 3;
	rem = (int)(j % HZ);
	if (rem < HZ / 4 && !force_up)
		j = j - (unsigned long)rem;
	else
		j = j - (unsigned long)rem + HZ;
	j -= (unsigned long)cpu * 3;
	return time_is_after_jiffies(j) ? j : original;
}

extern "C" unsigned long __round_jiffies(unsigned long j, int cpu)
{
	return round_jiffies_common(j, cpu, false);
}

extern "C" unsigned long __round_jiffies_relative(unsigned long j, int cpu)
{
	unsigned long j0 = jiffies;

	return round_jiffies_common(j + j0, cpu, false) - j0;
}

extern "C" unsigned long round_jiffies(unsigned long j)
{
	return round_jiffies_common(j, (int)raw_smp_processor_id(), false);
}

extern "C" unsigned long round_jiffies_relative(unsigned long j)
{
	return __round_jiffies_relative(j, (int)raw_smp_processor_id());
}

extern "C" unsigned long __round_jiffies_up(unsigned long j, int cpu)
{
	return round_jiffies_common(j, cpu, true);
}

extern "C" unsigned long __round_jiffies_up_relative(unsigned long j, int cpu)
{
	unsigned long j0 = jiffies;

	return round_jiffies_common(j + j0, cpu, true) - j0;
}

extern "C" unsigned long round_jiffies_up(unsigned long j)
{
	return round_jiffies_common(j, (int)raw_smp_processor_id(), true);
}

extern "C" unsigned long round_jiffies_up_relative(unsigned long j)
{
	return __round_jiffies_up_relative(j, (int)raw_smp_processor_id());
}

// Timed sleeps on the wheel.

struct process_timer {
	struct timer_list timer;
	struct task_struct *task;
};

static void process_timeout(struct timer_list *t)
{
	struct process_timer *timeout = from_timer(timeout, t, timer);

	wake_up_process(timeout->task);
}

extern "C" long schedule_timeout(long timeout)
{
	struct process_timer timer;
	unsigned long expire;

	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		schedule();
		__set_current_state(TASK_RUNNING);
		return timeout;
	}
	if (timeout < 0) {
		printk(KERN_ERR "schedule_timeout: wrong timeout value %lx\n", (unsigned long)timeout);
		dump_stack();
		__set_current_state(TASK_RUNNING);
		return 0;
	}

	expire = (unsigned long)timeout + jiffies;
	timer.task = current;
	timer_setup(&timer.timer, process_timeout, 0);
	timer.timer.expires = expire;
	(void)__mod_timer(&timer.timer, expire, MOD_TIMER_NOTPENDING);
	schedule();
	(void)timer_delete_sync(&timer.timer);
	__set_current_state(TASK_RUNNING);

	timeout = (long)(expire - jiffies);
	return timeout < 0 ? 0 : timeout;
}

extern "C" long schedule_timeout_interruptible(long timeout)
{
	__set_current_state(TASK_INTERRUPTIBLE);
	return schedule_timeout(timeout);
}

extern "C" long schedule_timeout_killable(long timeout)
{
	__set_current_state(TASK_STATE_KILLABLE);
	return schedule_timeout(timeout);
}

extern "C" long schedule_timeout_uninterruptible(long timeout)
{
	__set_current_state(TASK_UNINTERRUPTIBLE);
	return schedule_timeout(timeout);
}

extern "C" long schedule_timeout_idle(long timeout)
{
	__set_current_state(TASK_STATE_IDLE);
	return schedule_timeout(timeout);
}

extern "C" void msleep(unsigned int msecs)
{
	// One more tick: a sleep begun just before a tick still lasts msecs.
	unsigned long timeout = __msecs_to_jiffies(msecs) + 1;

	while (timeout)
		timeout = (unsigned long)schedule_timeout_uninterruptible((long)timeout);
}

extern "C" unsigned long msleep_interruptible(unsigned int msecs)
{
	unsigned long timeout = __msecs_to_jiffies(msecs) + 1;

	while (timeout && !signal_pending(current))
		timeout = (unsigned long)schedule_timeout_interruptible((long)timeout);
	return jiffies_to_msecs(timeout);
}
