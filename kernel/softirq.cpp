/*
 * Softirqs and tasklets. Handlers never run on the way out of a hardware
 * interrupt: they run in task context, serialised per CPU by the softirq
 * local lock, either where bottom halves are re-enabled at the outermost
 * level or in the per-CPU threads ksoftirqd (normal policy) and ktimers
 * (FIFO 1, woken only for the timer softirqs). Interrupt entry and exit
 * keep the hard-interrupt count and decide which thread to wake.
 */
#include <telvo/interrupt.h>
#include <telvo/preempt.h>
#include <telvo/bottom_half.h>
#include <telvo/irq_regs.h>
#include <telvo/context_tracking.h>
#include <telvo/sched.h>
#include <telvo/kthread.h>
#include <telvo/smpboot.h>
#include <telvo/local_lock.h>
#include <telvo/cpuhotplug.h>
#include <telvo/kernel_stat.h>
#include <telvo/debug_locks.h>
#include <telvo/jiffies.h>
#include <telvo/sections.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/init.h>
#include <telvo/irqflags.h>
#include <telvo/rcupdate.h>
#include <telvo/wait_bit.h>

static_assert(NR_SOFTIRQS == 10);
static_assert(sizeof(((struct kernel_stat *)nullptr)->softirqs) / sizeof(unsigned int) == NR_SOFTIRQS);

// Handling stops after this long, this many passes, or a wanted reschedule.
#define MAX_SOFTIRQ_TIME 1
#define MAX_SOFTIRQ_RESTART 10

// Bottom halves off: this CPU's lock is held, cnt is the nesting count.
struct softirq_ctrl {
	local_lock_t lock;
	int cnt;
};


extern "C" {
const char *const softirq_to_name[NR_SOFTIRQS] = { "HI",      "TIMER",   "NET_TX", "NET_RX",  "BLOCK",
						   "IRQ_POLL", "TASKLET", "SCHED",  "HRTIMER", "RCU" };

DEFINE_PER_CPU(struct irq_cpustat_t, irq_stat);
DEFINE_PER_CPU(struct task_struct *, ksoftirqd);
DEFINE_PER_CPU(struct task_struct *, timersd);
// Timer vectors raised for ktimers; they join the pending mask when it runs.
DEFINE_PER_CPU(unsigned long, pending_timer_softirq);

DEFINE_PER_CPU(struct softirq_ctrl, softirq_ctrl) = PER_CPU_INIT({ INIT_LOCAL_LOCK(softirq_ctrl.lock), 0 });

DEFINE_PER_CPU(struct tasklet_head, tasklet_vec);
DEFINE_PER_CPU(struct tasklet_head, tasklet_hi_vec);
}

namespace {
struct softirq_action softirq_vec[NR_SOFTIRQS];

void set_softirq_pending(unsigned int pending) { this_cpu_ptr(&irq_stat)->__softirq_pending = pending; }

void or_softirq_pending(unsigned int bits) { this_cpu_ptr(&irq_stat)->__softirq_pending |= bits; }

void wakeup_softirqd(void)
{
	struct task_struct *tsk = this_cpu_read(ksoftirqd);

	if (tsk)
		wake_up_process(tsk);
}

void wake_timersd(void)
{
	struct task_struct *tsk = this_cpu_read(timersd);

	if (tsk)
		wake_up_process(tsk);
}

// Forces the preemption count back after a handler broke it.
void preempt_count_restore(unsigned long val)
{
	preempt_count_sub((int)preempt_count());
	preempt_count_add((int)val);
}

void lock_debug_warn(bool cond, const char *expr)
{
	if (unlikely(cond) && debug_locks_off() && !debug_locks_silent)
		WARN(1, "DEBUG_LOCKS_WARN_ON(%s)", expr);
}

// Lowers this CPU's count; the last level releases the lock.
void __local_bh_enable_on(struct softirq_ctrl *ctrl, unsigned int cnt, bool unlock)
{
	struct task_struct *curr = current;

	lock_debug_warn((int)curr->softirq_disable_cnt != ctrl->cnt,
			"current->softirq_disable_cnt != this_cpu_read(softirq_ctrl.cnt)");
	ctrl->cnt -= (int)cnt;
	curr->softirq_disable_cnt = (unsigned int)ctrl->cnt;
	if (ctrl->cnt)
		return;
	/*
	 * Released by what the outermost disable did, not by the context now:
	 * a section entered preemptibly and left with interrupts off would
	 * otherwise keep the lock for good.
	 */
	if (curr->softirq_lock_held) {
		WARN_ONCE(!unlock, "softirq: bottom halves left non-preemptibly after a preemptible disable\n");
		curr->softirq_lock_held = false;
		rcu_read_unlock();
		local_unlock(&ctrl->lock);
	}
}

void __local_bh_enable(unsigned int cnt, bool unlock)
{
	__local_bh_enable_on(this_cpu_ptr(&softirq_ctrl), cnt, unlock);
}
} // namespace

// The loop of every softirq run; interrupts off on entry and exit. The only
// function of the softirq-entry text, so that stack walkers know it.
extern "C" __softirq_entry void __do_softirq(void)
{
	unsigned long end = jiffies + MAX_SOFTIRQ_TIME;
	unsigned int old_flags = current->flags;
	int max_restart = MAX_SOFTIRQ_RESTART;
	unsigned int pending;

	// Handlers borrow the task: they must not inherit its reserves.
	current->flags &= ~PF_MEMALLOC;
	pending = local_softirq_pending();
restart:
	set_softirq_pending(0);
	local_irq_enable();
	for (unsigned int vec_nr = 0; pending; vec_nr++, pending >>= 1) {
		if (!(pending & 1))
			continue;
		struct softirq_action *h = &softirq_vec[vec_nr];
		unsigned long prev_count = preempt_count();

		this_cpu_ptr(&kstat)->softirqs[vec_nr]++;
		// TODO: the softirq_entry and softirq_exit trace events.
		h->action(h);
		if (unlikely(prev_count != preempt_count())) {
			pr_err("softirq: huh, entered softirq %u %s %p with preempt_count %08x, exited with %08x?\n",
			       vec_nr, softirq_to_name[vec_nr], (void *)h->action, (unsigned int)prev_count,
			       (unsigned int)preempt_count());
			preempt_count_restore(prev_count);
		}
	}
	local_irq_disable();
	pending = local_softirq_pending();
	if (pending) {
		if (time_before(jiffies, end) && !need_resched() &&
		    !test_ti_thread_flag(&current->thread_info, TIF_NEED_RESCHED_LAZY) && --max_restart)
			goto restart;
		wakeup_softirqd();
	}
	current->flags = (current->flags & ~PF_MEMALLOC) | (old_flags & PF_MEMALLOC);
}

namespace {
int ksoftirqd_should_run(unsigned int cpu)
{
	(void)cpu;
	return local_softirq_pending() != 0;
}

void run_ksoftirqd(unsigned int cpu)
{
	(void)cpu;
	__local_bh_disable_ip(_THIS_IP_, SOFTIRQ_OFFSET);
	local_irq_disable();
	if (local_softirq_pending())
		__do_softirq();
	__local_bh_enable(SOFTIRQ_OFFSET, true);
	WARN_ON_ONCE(in_interrupt());
	local_irq_enable();
}

int timersd_should_run(unsigned int cpu)
{
	(void)cpu;
	return this_cpu_read(pending_timer_softirq) != 0;
}

void timersd_setup(unsigned int cpu)
{
	(void)cpu;
	// Above normal load, so timers are not starved by it.
	sched_set_fifo_low(current);
}

void run_timersd(unsigned int cpu)
{
	(void)cpu;
	__local_bh_disable_ip(_THIS_IP_, SOFTIRQ_OFFSET);
	local_irq_disable();
	unsigned long timers = this_cpu_read(pending_timer_softirq);
	this_cpu_write(pending_timer_softirq, 0);
	or_softirq_pending((unsigned int)timers);
	__do_softirq();
	__local_bh_enable(SOFTIRQ_OFFSET, true);
	WARN_ON_ONCE(in_interrupt());
	local_irq_enable();
}

struct smp_hotplug_thread softirq_threads = {
	.store = &ksoftirqd,
	.list = {},
	.thread_should_run = ksoftirqd_should_run,
	.thread_fn = run_ksoftirqd,
	.create = nullptr,
	.setup = nullptr,
	.cleanup = nullptr,
	.park = nullptr,
	.unpark = nullptr,
	.selfparking = false,
	.thread_comm = "ksoftirqd/%u",
};

struct smp_hotplug_thread timer_threads = {
	.store = &timersd,
	.list = {},
	.thread_should_run = timersd_should_run,
	.thread_fn = run_timersd,
	.create = nullptr,
	.setup = timersd_setup,
	.cleanup = nullptr,
	.park = nullptr,
	.unpark = nullptr,
	.selfparking = false,
	.thread_comm = "ktimers/%u",
};

/* Tasklets. */

// Sleeps on the state word's variable wait queue until the bit clears.
void wait_state_bit_clear(struct tasklet_struct *t, int bit)
{
	wait_var_event(&t->state, !test_bit(bit, &t->state));
}

bool tasklet_clear_sched(struct tasklet_struct *t)
{
	if (test_and_clear_bit(TASKLET_STATE_SCHED, &t->state)) {
		wake_up_var(&t->state);
		return true;
	}
	WARN_ONCE(1, "tasklet SCHED state not set: %s %pS\n", t->use_callback ? "callback" : "func",
		  t->use_callback ? (void *)t->callback : (void *)t->func);
	return false;
}

void tasklet_requeue(struct tasklet_head *tl_head, struct tasklet_struct *t, unsigned int softirq_nr)
{
	local_irq_disable();
	t->next = nullptr;
	*tl_head->tail = t;
	tl_head->tail = &t->next;
	__raise_softirq_irqoff(softirq_nr);
	local_irq_enable();
}

void __tasklet_schedule_common(struct tasklet_struct *t, percpu<struct tasklet_head> *headp, unsigned int softirq_nr)
{
	unsigned long flags;

	local_irq_save(flags);
	struct tasklet_head *head = this_cpu_ptr(headp);
	t->next = nullptr;
	*head->tail = t;
	head->tail = &t->next;
	raise_softirq_irqoff(softirq_nr);
	local_irq_restore(flags);
}

void tasklet_action_common(struct tasklet_head *tl_head, unsigned int softirq_nr)
{
	struct tasklet_struct *list;

	local_irq_disable();
	list = tl_head->head;
	tl_head->head = nullptr;
	tl_head->tail = &tl_head->head;
	local_irq_enable();

	while (list) {
		struct tasklet_struct *t = list;

		list = list->next;
		if (tasklet_trylock(t)) {
			if (!atomic_read(&t->count)) {
				// Cleared first, so the function may schedule it again.
				if (tasklet_clear_sched(t)) {
					if (t->use_callback)
						t->callback(t);
					else
						t->func(t->data);
				}
				tasklet_unlock(t);
				continue;
			}
			tasklet_unlock(t);
		}
		// Disabled, or running on another CPU: again later.
		tasklet_requeue(tl_head, t, softirq_nr);
	}
}

void tasklet_action(struct softirq_action *a)
{
	(void)a;
	tasklet_action_common(this_cpu_ptr(&tasklet_vec), TASKLET_SOFTIRQ);
}

void tasklet_hi_action(struct softirq_action *a)
{
	(void)a;
	tasklet_action_common(this_cpu_ptr(&tasklet_hi_vec), HI_SOFTIRQ);
}

// Moves the dead CPU's tasklets of one list to this CPU's.
void takeover_list(percpu<struct tasklet_head> *headp, unsigned int cpu, unsigned int softirq_nr)
{
	struct tasklet_head *dead = per_cpu_ptr(headp, cpu);
	struct tasklet_head *mine = this_cpu_ptr(headp);

	if (&dead->head != dead->tail) {
		*mine->tail = dead->head;
		mine->tail = dead->tail;
		dead->head = nullptr;
		dead->tail = &dead->head;
	}
	raise_softirq_irqoff(softirq_nr);
}
} // namespace

/* Bottom halves. */

extern "C" void __local_bh_disable_ip(unsigned long ip, unsigned int cnt)
{
	(void)ip;
	struct task_struct *curr = current;

	WARN_ON_ONCE(in_hardirq());
	if (!curr->softirq_disable_cnt) {
		if (preemptible()) {
			// Pinned first, so the lock taken is this CPU's for good.
			migrate_disable();
			spin_lock(&this_cpu_ptr(&softirq_ctrl)->lock.lock);
			// Code with bottom halves off is an RCU reader.
			rcu_read_lock();
			curr->softirq_lock_held = true;
		} else {
			lock_debug_warn(this_cpu_read(softirq_ctrl).cnt != 0, "this_cpu_read(softirq_ctrl.cnt)");
		}
	}
	struct softirq_ctrl *ctrl = this_cpu_ptr(&softirq_ctrl);
	ctrl->cnt += (int)cnt;
	curr->softirq_disable_cnt = (unsigned int)ctrl->cnt;
}

extern "C" void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	(void)ip;
	bool preempt_on = preemptible();
	unsigned long flags;

	WARN_ON_ONCE(in_hardirq());
	local_irq_save(flags);
	unsigned int cpu = smp_processor_id();
	struct softirq_ctrl *ctrl = per_cpu_ptr(&softirq_ctrl, cpu);
	if (unlikely(ctrl->cnt == (int)cnt && per_cpu(irq_stat, cpu).__softirq_pending)) {
		if (!preempt_on) {
			wakeup_softirqd();
		} else {
			// The outermost level becomes the serving count; the lock stays.
			__local_bh_enable_on(ctrl, cnt - SOFTIRQ_OFFSET, false);
			__do_softirq();
			cnt = SOFTIRQ_OFFSET;
		}
	}
	__local_bh_enable_on(ctrl, cnt, preempt_on);
	local_irq_restore(flags);
}

extern "C" unsigned long softirq_count(void) { return current->softirq_disable_cnt & SOFTIRQ_MASK; }

extern "C" bool local_bh_blocked(void) { return this_cpu_read(softirq_ctrl).cnt != 0; }

/* Raising. */

extern "C" void open_softirq(int nr, void (*action)(struct softirq_action *)) { softirq_vec[nr].action = action; }

// TODO: the softirq_raise trace event.
extern "C" void __raise_softirq_irqoff(unsigned int nr) { or_softirq_pending(1u << nr); }

extern "C" void raise_softirq_irqoff(unsigned int nr)
{
	__raise_softirq_irqoff(nr);
	// A section with bottom halves off runs them when it ends.
	if (!in_interrupt() && !this_cpu_read(softirq_ctrl).cnt)
		wakeup_softirqd();
}

extern "C" void raise_softirq(unsigned int nr)
{
	unsigned long flags;

	local_irq_save(flags);
	raise_softirq_irqoff(nr);
	local_irq_restore(flags);
}

extern "C" void raise_timer_softirq(void)
{
	unsigned long flags;

	local_irq_save(flags);
	this_cpu_write(pending_timer_softirq, this_cpu_read(pending_timer_softirq) | (1UL << TIMER_SOFTIRQ));
	wake_timersd();
	local_irq_restore(flags);
}

// Interrupt exit wakes ktimers.
extern "C" void raise_hrtimer_softirq(void)
{
	this_cpu_write(pending_timer_softirq, this_cpu_read(pending_timer_softirq) | (1UL << HRTIMER_SOFTIRQ));
}

extern "C" void do_softirq_post_smp_call_flush(unsigned int was_pending)
{
	unsigned int now = local_softirq_pending();

	if (now != was_pending) {
		// The scheduler may raise its vector from a cross-CPU call.
		WARN_ON_ONCE((now & ~was_pending) != (1u << SCHED_SOFTIRQ));
		if (!this_cpu_read(softirq_ctrl).cnt)
			wakeup_softirqd();
	}
}

/* Interrupt entry and exit. */

// TODO: tick_irq_enter for an idle CPU's outermost interrupt, with the tick.
extern "C" void irq_enter_rcu(void) { preempt_count_add(HARDIRQ_OFFSET); }

extern "C" void irq_enter(void)
{
	ct_irq_enter();
	irq_enter_rcu();
}

// TODO: tick_nohz_irq_exit for an idle CPU, with the idle tick.
extern "C" void irq_exit_rcu(void)
{
	preempt_count_sub(HARDIRQ_OFFSET);
	// A task on this CPU with bottom halves off runs them when it re-enables.
	if (!in_interrupt() && local_softirq_pending() && !this_cpu_read(softirq_ctrl).cnt)
		wakeup_softirqd();
	if (this_cpu_read(pending_timer_softirq) && !(preempt_count() & (HARDIRQ_MASK | NMI_MASK)))
		wake_timersd();
}

extern "C" void irq_exit(void)
{
	irq_exit_rcu();
	// Last: nothing after it may rely on RCU watching.
	ct_irq_exit();
}

/* Tasklets. */

extern "C" void tasklet_setup(struct tasklet_struct *t, void (*callback)(struct tasklet_struct *))
{
	t->next = nullptr;
	t->state = 0;
	atomic_set(&t->count, 0);
	t->use_callback = true;
	t->callback = callback;
	t->data = 0;
}

extern "C" void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long), unsigned long data)
{
	t->next = nullptr;
	t->state = 0;
	atomic_set(&t->count, 0);
	t->use_callback = false;
	t->func = func;
	t->data = data;
}

extern "C" void __tasklet_schedule(struct tasklet_struct *t)
{
	__tasklet_schedule_common(t, &tasklet_vec, TASKLET_SOFTIRQ);
}

extern "C" void __tasklet_hi_schedule(struct tasklet_struct *t)
{
	__tasklet_schedule_common(t, &tasklet_hi_vec, HI_SOFTIRQ);
}

extern "C" void tasklet_unlock(struct tasklet_struct *t)
{
	smp_mb__before_atomic();
	clear_bit(TASKLET_STATE_RUN, &t->state);
	smp_mb__after_atomic();
	wake_up_var(&t->state);
}

extern "C" void tasklet_unlock_wait(struct tasklet_struct *t) { wait_state_bit_clear(t, TASKLET_STATE_RUN); }

extern "C" void tasklet_unlock_spin_wait(struct tasklet_struct *t)
{
	while (test_bit(TASKLET_STATE_RUN, &t->state)) {
		// Lets a tasklet preempted on this CPU, or one ksoftirqd must run, go on.
		local_bh_disable();
		local_bh_enable();
		cpu_relax();
	}
}

extern "C" void tasklet_kill(struct tasklet_struct *t)
{
	if (in_interrupt()) {
		pr_notice("softirq: Attempt to kill tasklet from interrupt\n");
		// Waiting here could sleep, or spin on work that cannot run.
		WARN_ONCE(1, "tasklet_kill from interrupt context\n");
		return;
	}
	while (test_and_set_bit(TASKLET_STATE_SCHED, &t->state))
		wait_state_bit_clear(t, TASKLET_STATE_SCHED);
	tasklet_unlock_wait(t);
	(void)tasklet_clear_sched(t);
}

/* Start-up and hotplug. */

extern "C" void softirq_init(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		per_cpu(tasklet_vec, cpu).tail = &per_cpu(tasklet_vec, cpu).head;
		per_cpu(tasklet_hi_vec, cpu).tail = &per_cpu(tasklet_hi_vec, cpu).head;
	}
	open_softirq(TASKLET_SOFTIRQ, tasklet_action);
	open_softirq(HI_SOFTIRQ, tasklet_hi_action);
}

extern "C" int takeover_tasklets(unsigned int cpu)
{
	local_irq_disable();
	takeover_list(&tasklet_vec, cpu, TASKLET_SOFTIRQ);
	takeover_list(&tasklet_hi_vec, cpu, HI_SOFTIRQ);
	local_irq_enable();
	return 0;
}

static int __init spawn_ksoftirqd(void)
{
	(void)cpuhp_setup_state_nocalls(CPUHP_SOFTIRQ_DEAD, "softirq:dead", nullptr, takeover_tasklets);
	BUG_ON(smpboot_register_percpu_thread(&softirq_threads));
	BUG_ON(smpboot_register_percpu_thread(&timer_threads));
	return 0;
}
early_initcall(spawn_ksoftirqd);

extern "C" unsigned int arch_dynirq_lower_bound(unsigned int from) { return from; }

extern "C" int arch_early_irq_init(void) { return 0; }
