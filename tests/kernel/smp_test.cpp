/*
 * Cross-CPU calls, irq_work, the stoppers, migrate-disable sections and bit
 * waits, seen from the boot CPU. The suite runs on the boot task, the CPU's idle task:
 * every thread it wakes runs before it gets the CPU back.
 */
#include "ktest.h"
#include <telvo/smp.h>
#include <telvo/cpumask.h>
#include <telvo/irq_work.h>
#include <telvo/stop_machine.h>
#include <telvo/wait_bit.h>
#include <telvo/kthread.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/preempt.h>
#include <telvo/irqflags.h>
#include <telvo/jiffies.h>
#include <telvo/interrupt.h>
#include <telvo/string.h>
#include <telvo/errno.h>
#include <telvo/err.h>
#include "kernel/sched/sched.h"

namespace {

void run_others(void) { schedule(); }

volatile int calls;
volatile bool irqs_were_off;

void count_call(void *info)
{
	(void)info;
	calls++;
	irqs_were_off = irqs_disabled();
}

bool never(int cpu, void *info)
{
	(void)cpu;
	(void)info;
	return false;
}

// A CPU number that is not online: a possible one not brought up, else
// one past the last.
int offline_cpu(void)
{
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		if (!cpu_online(cpu))
			return (int)cpu;
	return (int)nr_cpu_ids;
}

} // namespace

KTEST(smp, calls_on_this_cpu_and_refused_ones)
{
	calls = 0;
	KEXPECT_EQ(smp_call_function_single(0, count_call, nullptr, 1), 0);
	KEXPECT_EQ(smp_call_function_single(0, count_call, nullptr, 0), 0);
	KEXPECT_EQ(calls, 2);
	KEXPECT_TRUE(irqs_were_off);

	// Not online: refused, and the per-CPU record is free again.
	for (int i = 0; i < 3; i++)
		KEXPECT_EQ(smp_call_function_single(offline_cpu(), count_call, nullptr, 0), -ENXIO);
	KEXPECT_EQ(smp_call_function_single(0, count_call, nullptr, 0), 0);
	KEXPECT_EQ(calls, 3);

	const int online = (int)num_online_cpus();
	on_each_cpu_cond_mask(never, count_call, nullptr, true, cpu_online_mask);
	KEXPECT_EQ(calls, 3);
	on_each_cpu_cond_mask(nullptr, count_call, nullptr, true, cpu_online_mask);
	KEXPECT_EQ(calls, 3 + online);
	// Every other CPU; with one CPU nothing runs.
	smp_call_function(count_call, nullptr, 1);
	KEXPECT_EQ(calls, 3 + 2 * online - 1);
}

namespace {

struct ctx_work {
	struct irq_work work;
	volatile bool ran;
	volatile bool hardirq;
	char comm[16];
};

void note_context(struct irq_work *w)
{
	struct ctx_work *c = container_of(w, struct ctx_work, work);

	c->hardirq = in_hardirq();
	memcpy(c->comm, current->comm, sizeof(c->comm));
	c->ran = true;
}

// What the tick does for irq_work, in hard-interrupt context: the
// Cortex-A9 tile has no timer driver yet, so the suite ticks itself.
void tick_irq_work(void)
{
	local_irq_disable();
	irq_enter();
	irq_work_tick();
	irq_exit();
	local_irq_enable();
}

} // namespace

KTEST(smp, irq_work_hard_in_interrupt_others_in_thread)
{
	static struct ctx_work hard, plain;

	hard = {};
	plain = {};
	hard.work = (struct irq_work)IRQ_WORK_INIT_HARD(note_context);
	init_irq_work(&plain.work, note_context);

	// A multiprocessor raises its own IPI for hard work: held off meanwhile.
	local_irq_disable();
	KEXPECT_TRUE(irq_work_queue(&hard.work));
	KEXPECT_FALSE(irq_work_queue(&hard.work));
	KEXPECT_TRUE(irq_work_queue(&plain.work));
	local_irq_enable();
	tick_irq_work();
	run_others();
	KEXPECT_TRUE(hard.ran);
	KEXPECT_TRUE(plain.ran);
	KEXPECT_TRUE(hard.hardirq);
	KEXPECT_FALSE(plain.hardirq);
	KEXPECT_EQ(strcmp(plain.comm, "irq_work/0"), 0);
	irq_work_sync(&plain.work);
	irq_work_sync(&hard.work);
	KEXPECT_FALSE(irq_work_is_busy(&plain.work));
}

namespace {

struct stop_probe {
	volatile bool ran;
	volatile bool released;
	int preempt;
	char comm[16];
};

int probe_stop(void *arg)
{
	struct stop_probe *p = static_cast<struct stop_probe *>(arg);

	p->preempt = (int)(preempt_count() & PREEMPT_MASK);
	memcpy(p->comm, current->comm, sizeof(p->comm));
	p->ran = true;
	p->released = true;
	return 7;
}

// A FIFO 99 thread that spins until a stop function it queued has run:
// only a stopper preempting it lets it end.
int spinning_fifo99(void *arg)
{
	struct stop_probe *p = static_cast<struct stop_probe *>(arg);
	static struct cpu_stop_work work;

	if (stop_one_cpu_nowait(0, probe_stop, p, &work)) {
		while (!p->released)
			cpu_relax();
	}
	return 0;
}

int machine_fn(void *arg)
{
	int *n = static_cast<int *>(arg);

	(*n)++;
	return irqs_disabled() ? -EIO : 0;
}

} // namespace

KTEST(smp, stopper_runs_above_everything)
{
	static struct stop_probe p;
	struct task_struct *stopper = cpu_rq(0)->stop;

	KASSERT_TRUE(stopper != nullptr);
	KEXPECT_EQ(strcmp(stopper->comm, "migration/0"), 0);
	KEXPECT_EQ(stopper->sched_class, &stop_sched_class);
	KEXPECT_EQ(stopper->policy, (unsigned int)SCHED_FIFO);
	KEXPECT_EQ(stopper->rt_priority, 99U);

	p = {};
	KEXPECT_EQ(stop_one_cpu(0, probe_stop, &p), 7);
	KEXPECT_TRUE(p.ran);
	KEXPECT_EQ(p.preempt, 1);
	KEXPECT_EQ(strcmp(p.comm, "migration/0"), 0);
	if (offline_cpu() < (int)nr_cpu_ids)
		KEXPECT_EQ(stop_one_cpu((unsigned int)offline_cpu(), probe_stop, &p), -ENOENT);

	p = {};
	struct task_struct *t = kthread_create(spinning_fifo99, &p, "ktest-fifo99");
	KASSERT_TRUE(!IS_ERR(t));
	struct sched_param sp = { .sched_priority = 99 };
	KEXPECT_EQ(sched_setscheduler_nocheck(t, SCHED_FIFO, &sp), 0);
	get_task_struct(t);
	wake_up_process(t);
	run_others();
	KEXPECT_TRUE(p.ran);
	KEXPECT_EQ(t->exit_state, EXIT_STATE_DEAD);
	put_task_struct(t);

	// stop_machine: the function runs once, with interrupts off.
	int n = 0;
	KEXPECT_EQ(stop_machine(machine_fn, &n, nullptr), -EIO);
	KEXPECT_EQ(n, 1);
	KEXPECT_FALSE(irqs_disabled());
}

namespace {

struct pinned {
	volatile bool preempted;
	volatile int cpu_after;
	volatile bool pinned_while_out;
	int busy, same, nested;
};

// Inside a migrate-disabled section: a wake-up of a higher thread
// preempts it; meanwhile its CPUs are only this one.
int pinned_section(void *arg)
{
	struct pinned *p = static_cast<struct pinned *>(arg);

	migrate_disable();
	migrate_disable();
	p->nested = current->migration_disabled;
	migrate_enable();
	// Excluding its own CPU is refused; its own mask is nothing to do.
	struct cpumask other = {};
	cpumask_set_cpu(1, &other);
	p->busy = set_cpus_allowed_ptr(current, &other);
	p->same = set_cpus_allowed_ptr(current, &current->cpus_mask);
	// The idle boot task runs again only when this thread sleeps.
	set_current_state(TASK_STATE_INTERRUPTIBLE);
	schedule();
	p->cpu_after = (int)smp_processor_id();
	migrate_enable();
	return 0;
}

} // namespace

KTEST(smp, migrate_disabled_section_keeps_its_cpu)
{
	static struct pinned p;
	unsigned int pinned_before = cpu_rq(0)->nr_pinned;

	p = {};
	struct task_struct *t = kthread_create(pinned_section, &p, "ktest-pinned");
	KASSERT_TRUE(!IS_ERR(t));
	get_task_struct(t);
	wake_up_process(t);
	run_others();
	// Asleep inside its section: counted as pinned, its mask this CPU's.
	KEXPECT_EQ(cpu_rq(0)->nr_pinned, pinned_before + 1);
	KEXPECT_EQ(t->cpus_ptr, cpumask_of(0));
	KEXPECT_EQ(p.nested, 2);
	KEXPECT_EQ(p.busy, -EBUSY);
	KEXPECT_EQ(p.same, 0);
	wake_up_process(t);
	run_others();
	KEXPECT_EQ(p.cpu_after, 0);
	KEXPECT_EQ(t->exit_state, EXIT_STATE_DEAD);
	KEXPECT_EQ(cpu_rq(0)->nr_pinned, pinned_before);
	put_task_struct(t);
}

namespace {

unsigned long bit_word;
volatile int owners, max_owners, taken;

int take_bit_lock(void *arg)
{
	(void)arg;
	if (out_of_line_wait_on_bit_lock(&bit_word, 0, bit_wait, TASK_STATE_UNINTERRUPTIBLE))
		return 0;
	owners++;
	if (owners > max_owners)
		max_owners = owners;
	taken++;
	// Holds the bit until the suite releases it.
	set_current_state(TASK_STATE_INTERRUPTIBLE);
	schedule();
	owners--;
	clear_and_wake_up_bit(0, &bit_word);
	return 0;
}

} // namespace

KTEST(smp, bit_lock_goes_to_one_waiter_per_release)
{
	struct task_struct *t[2];

	bit_word = 1;
	owners = max_owners = taken = 0;
	for (auto &k : t) {
		k = kthread_create(take_bit_lock, nullptr, "ktest-bitlock");
		KASSERT_TRUE(!IS_ERR(k));
		get_task_struct(k);
		wake_up_process(k);
	}
	run_others();
	KEXPECT_EQ(taken, 0);

	clear_and_wake_up_bit(0, &bit_word);
	run_others();
	KEXPECT_EQ(taken, 1);
	KEXPECT_TRUE(test_bit(0, &bit_word));

	// The owner releases; the other waiter gets it.
	for (auto &k : t)
		if (READ_ONCE(k->__state) == TASK_STATE_INTERRUPTIBLE)
			wake_up_process(k);
	run_others();
	KEXPECT_EQ(taken, 2);
	KEXPECT_EQ(max_owners, 1);
	for (auto &k : t)
		if (READ_ONCE(k->__state) == TASK_STATE_INTERRUPTIBLE)
			wake_up_process(k);
	run_others();
	KEXPECT_FALSE(test_bit(0, &bit_word));
	for (auto &k : t) {
		KEXPECT_EQ(k->exit_state, EXIT_STATE_DEAD);
		put_task_struct(k);
	}

	struct wait_bit_key key = { &bit_word, 0, jiffies - 1 };
	KEXPECT_EQ(bit_wait_timeout(&key, TASK_STATE_UNINTERRUPTIBLE), -EAGAIN);
}
