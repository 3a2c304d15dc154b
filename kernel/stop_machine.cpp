/*
 * CPU stoppers: one "migration/%u" thread per CPU in the stop class, so a
 * function queued to it preempts everything on that CPU. stop_machine holds
 * every online CPU in lock-step with interrupts off while a function runs.
 */
#include <telvo/stop_machine.h>
#include <telvo/smpboot.h>
#include <telvo/kthread.h>
#include <telvo/cpumask.h>
#include <telvo/cpuhotplug.h>
#include <telvo/spinlock.h>
#include <telvo/mutex.h>
#include <telvo/wake_q.h>
#include <telvo/sched.h>
#include <telvo/preempt.h>
#include <telvo/irqflags.h>
#include <telvo/rcupdate.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
#include <telvo/init.h>
#include <telvo/guard.h>

struct cpu_stopper {
	struct task_struct *thread;
	raw_spinlock_t lock;
	bool enabled;
	struct list_head works;
	struct cpu_stop_work stop_work;
	unsigned long caller;
	cpu_stop_fn_t fn;
};

static constinit DEFINE_PER_CPU(struct cpu_stopper, cpu_stopper) = {};
static constinit DEFINE_PER_CPU(struct task_struct *, cpu_stopper_task) = {};
static constinit DEFINE_MUTEX(stop_cpus_mutex);
static constinit bool stop_cpus_in_progress = false;
static constinit bool stop_machine_initialized = false;

extern "C" void print_stop_info(const char *log_lvl, struct task_struct *task)
{
	struct cpu_stopper *stopper = per_cpu_ptr(&cpu_stopper, READ_ONCE(task->thread_info.cpu));

	if (task != stopper->thread)
		return;
	printk("%sStopper: %pS <- %pS\n", log_lvl, (void *)stopper->fn, (void *)stopper->caller);
}

static void cpu_stop_init_done(struct cpu_stop_done *done, unsigned int nr_todo)
{
	*done = {};
	atomic_set(&done->nr_todo, (int)nr_todo);
	init_completion(&done->completion);
}

static void cpu_stop_signal_done(struct cpu_stop_done *done)
{
	if (atomic_dec_and_test(&done->nr_todo))
		complete(&done->completion);
}

// Under the stopper's lock.
static void __cpu_stop_queue_work(struct cpu_stopper *stopper, struct cpu_stop_work *work,
				  struct wake_q_head *wakeq)
{
	list_add_tail(&work->list, &stopper->works);
	wake_q_add(wakeq, stopper->thread);
}

static bool cpu_stop_queue_work(unsigned int cpu, struct cpu_stop_work *work)
{
	struct cpu_stopper *stopper = per_cpu_ptr(&cpu_stopper, cpu);
	DEFINE_WAKE_Q(wakeq);
	unsigned long flags;
	bool enabled;

	// The wake-up stays in the section that queued, so the stopper runs
	// before anything else here.
	preempt_disable();
	raw_spin_lock_irqsave(&stopper->lock, flags);
	enabled = stopper->enabled;
	if (enabled)
		__cpu_stop_queue_work(stopper, work, &wakeq);
	else if (work->done)
		cpu_stop_signal_done(work->done);
	raw_spin_unlock_irqrestore(&stopper->lock, flags);
	wake_up_q(&wakeq);
	preempt_enable();
	return enabled;
}

extern "C" int stop_one_cpu(unsigned int cpu, cpu_stop_fn_t fn, void *arg)
{
	struct cpu_stop_done done;
	struct cpu_stop_work work = { .list = {}, .fn = fn, .caller = _RET_IP_, .arg = arg, .done = &done };

	cpu_stop_init_done(&done, 1);
	if (!cpu_stop_queue_work(cpu, &work))
		return -ENOENT;
	wait_for_completion(&done.completion);
	return done.ret;
}

extern "C" bool stop_one_cpu_nowait(unsigned int cpu, cpu_stop_fn_t fn, void *arg, struct cpu_stop_work *work_buf)
{
	*work_buf = { .list = {}, .fn = fn, .caller = _RET_IP_, .arg = arg, .done = nullptr };
	return cpu_stop_queue_work(cpu, work_buf);
}

static void stop_machine_yield(const struct cpumask *cpumask)
{
	(void)cpumask;
	cpu_relax();
}

extern "C" void set_state(struct multi_stop_data *msdata, enum multi_stop_state newstate)
{
	// Every CPU acknowledges the new state before the next one is set.
	atomic_set(&msdata->thread_ack, (int)msdata->num_threads);
	smp_wmb();
	WRITE_ONCE(msdata->state, newstate);
}

static void ack_state(struct multi_stop_data *msdata)
{
	if (atomic_dec_and_test(&msdata->thread_ack))
		set_state(msdata, (enum multi_stop_state)(msdata->state + 1));
}

extern "C" int multi_cpu_stop(void *data)
{
	struct multi_stop_data *msdata = (struct multi_stop_data *)data;
	enum multi_stop_state newstate, curstate = MULTI_STOP_NONE;
	unsigned int cpu = smp_processor_id();
	const struct cpumask *cpumask;
	bool irqs_were_off = irqs_disabled();
	bool is_active;
	int err = 0;

	if (!msdata->active_cpus) {
		cpumask = cpu_online_mask;
		is_active = cpu == cpumask_first(cpumask);
	} else {
		cpumask = msdata->active_cpus;
		is_active = cpumask_test_cpu(cpu, cpumask);
	}

	do {
		stop_machine_yield(cpumask);
		newstate = READ_ONCE(msdata->state);
		if (newstate != curstate) {
			curstate = newstate;
			switch (curstate) {
			case MULTI_STOP_DISABLE_IRQ:
				local_irq_disable();
				break;
			case MULTI_STOP_RUN:
				if (is_active)
					err = msdata->fn(msdata->data);
				break;
			default:
				break;
			}
			ack_state(msdata);
		}
		// TODO: touch the soft-lockup watchdog past PREPARE, once it
		// exists: a long stop is not a lockup.
		rcu_momentary_dyntick_idle();
	} while (curstate != MULTI_STOP_EXIT);

	if (!irqs_were_off)
		local_irq_enable();
	return err;
}

static int cpu_stop_queue_two_works(unsigned int cpu1, struct cpu_stop_work *work1, unsigned int cpu2,
				    struct cpu_stop_work *work2)
{
	struct cpu_stopper *stopper1 = per_cpu_ptr(&cpu_stopper, cpu1);
	struct cpu_stopper *stopper2 = per_cpu_ptr(&cpu_stopper, cpu2);
	DEFINE_WAKE_Q(wakeq);
	int err;

retry:
	preempt_disable();
	raw_spin_lock_irq(&stopper1->lock);
	raw_spin_lock(&stopper2->lock);

	if (!stopper1->enabled || !stopper2->enabled) {
		err = -ENOENT;
		goto unlock;
	}
	// A stop_machine queueing now would order its works the other way.
	if (unlikely(READ_ONCE(stop_cpus_in_progress))) {
		err = -EDEADLK;
		goto unlock;
	}
	err = 0;
	__cpu_stop_queue_work(stopper1, work1, &wakeq);
	__cpu_stop_queue_work(stopper2, work2, &wakeq);
unlock:
	raw_spin_unlock(&stopper2->lock);
	raw_spin_unlock_irq(&stopper1->lock);

	if (unlikely(err == -EDEADLK)) {
		preempt_enable();
		while (READ_ONCE(stop_cpus_in_progress))
			cpu_relax();
		goto retry;
	}
	wake_up_q(&wakeq);
	preempt_enable();
	return err;
}

extern "C" int stop_two_cpus(unsigned int cpu1, unsigned int cpu2, cpu_stop_fn_t fn, void *arg)
{
	struct cpu_stop_done done;
	struct cpu_stop_work work1, work2;
	struct multi_stop_data msdata = {
		.fn = fn,
		.data = arg,
		.num_threads = 2,
		.active_cpus = cpumask_of(cpu1),
		.state = MULTI_STOP_NONE,
		.thread_ack = ATOMIC_INIT(0),
	};

	work1 = work2 = { .list = {}, .fn = multi_cpu_stop, .caller = _RET_IP_, .arg = &msdata, .done = &done };
	cpu_stop_init_done(&done, 2);
	set_state(&msdata, MULTI_STOP_PREPARE);

	if (cpu1 > cpu2) {
		unsigned int t = cpu1;

		cpu1 = cpu2;
		cpu2 = t;
	}
	if (cpu_stop_queue_two_works(cpu1, &work1, cpu2, &work2))
		return -ENOENT;
	wait_for_completion(&done.completion);
	return done.ret;
}

static bool queue_stop_cpus_work(const struct cpumask *cpumask, cpu_stop_fn_t fn, void *arg,
				 struct cpu_stop_done *done)
{
	struct cpu_stop_work *work;
	unsigned int cpu;
	bool queued = false;

	// Two-CPU stops wait while this queues, so works keep one order.
	preempt_disable();
	stop_cpus_in_progress = true;
	barrier();
	for_each_cpu(cpu, cpumask) {
		work = &per_cpu(cpu_stopper, cpu).stop_work;
		*work = { .list = {}, .fn = fn, .caller = _RET_IP_, .arg = arg, .done = done };
		if (cpu_stop_queue_work(cpu, work))
			queued = true;
	}
	barrier();
	stop_cpus_in_progress = false;
	preempt_enable();
	return queued;
}

extern "C" int stop_machine_cpuslocked(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus)
{
	struct multi_stop_data msdata = {
		.fn = fn,
		.data = data,
		.num_threads = num_online_cpus(),
		.active_cpus = cpus,
		.state = MULTI_STOP_NONE,
		.thread_ack = ATOMIC_INIT(0),
	};
	struct cpu_stop_done done;
	int ret;

	if (!stop_machine_initialized) {
		unsigned long flags;

		/*
		 * Too early for stoppers. With other CPUs online the function
		 * would run beside them unstopped: refuse it.
		 */
		if (WARN_ON_ONCE(msdata.num_threads != 1))
			return -EBUSY;
		local_irq_save(flags);
		ret = fn(data);
		local_irq_restore(flags);
		return ret;
	}

	set_state(&msdata, MULTI_STOP_PREPARE);
	mutex_lock(&stop_cpus_mutex);
	cpu_stop_init_done(&done, num_online_cpus());
	if (!queue_stop_cpus_work(cpu_online_mask, multi_cpu_stop, &msdata, &done)) {
		ret = -ENOENT;
	} else {
		wait_for_completion(&done.completion);
		ret = done.ret;
	}
	mutex_unlock(&stop_cpus_mutex);
	return ret;
}

extern "C" int stop_machine(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus)
{
	int ret;

	cpus_read_lock();
	ret = stop_machine_cpuslocked(fn, data, cpus);
	cpus_read_unlock();
	return ret;
}

/*
 * TODO: the active mask comes with the hotplug state machine; until then
 * the online CPUs stand for the active ones.
 */
extern "C" int stop_machine_from_inactive_cpu(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus)
{
	const struct cpumask *active = cpu_online_mask;
	struct multi_stop_data msdata = {
		.fn = fn,
		.data = data,
		.num_threads = 0,
		.active_cpus = cpus,
		.state = MULTI_STOP_NONE,
		.thread_ack = ATOMIC_INIT(0),
	};
	struct cpu_stop_done done;
	int ret;

	BUG_ON(cpumask_test_cpu(smp_processor_id(), active));
	msdata.num_threads = cpumask_weight(active) + 1;

	while (!mutex_trylock(&stop_cpus_mutex))
		cpu_relax();

	set_state(&msdata, MULTI_STOP_PREPARE);
	cpu_stop_init_done(&done, cpumask_weight(active));
	(void)queue_stop_cpus_work(active, multi_cpu_stop, &msdata, &done);
	ret = multi_cpu_stop(&msdata);

	// It cannot sleep: spin for the others.
	while (!completion_done(&done.completion))
		cpu_relax();
	mutex_unlock(&stop_cpus_mutex);
	return ret ?: done.ret;
}

static int cpu_stop_should_run(unsigned int cpu)
{
	struct cpu_stopper *stopper = per_cpu_ptr(&cpu_stopper, cpu);
	unsigned long flags;
	int run;

	raw_spin_lock_irqsave(&stopper->lock, flags);
	run = !list_empty(&stopper->works);
	raw_spin_unlock_irqrestore(&stopper->lock, flags);
	return run;
}

static void cpu_stopper_thread(unsigned int cpu)
{
	struct cpu_stopper *stopper = per_cpu_ptr(&cpu_stopper, cpu);
	struct cpu_stop_work *work;

repeat:
	work = nullptr;
	raw_spin_lock_irq(&stopper->lock);
	if (!list_empty(&stopper->works)) {
		work = list_first_entry(&stopper->works, struct cpu_stop_work, list);
		list_del_init(&work->list);
	}
	raw_spin_unlock_irq(&stopper->lock);

	if (work) {
		cpu_stop_fn_t fn = work->fn;
		void *arg = work->arg;
		struct cpu_stop_done *done = work->done;
		int ret;

		stopper->caller = work->caller;
		stopper->fn = fn;
		// Stop functions must not sleep.
		preempt_count_add(1);
		ret = fn(arg);
		if (done) {
			if (ret)
				done->ret = ret;
			cpu_stop_signal_done(done);
		}
		preempt_count_sub(1);
		stopper->fn = nullptr;
		stopper->caller = 0;
		WARN_ONCE(preempt_count(), "cpu_stop: %ps(%p) leaked preempt count\n", (void *)fn, arg);
		goto repeat;
	}
}

extern "C" void stop_machine_park(int cpu)
{
	struct cpu_stopper *stopper = per_cpu_ptr(&cpu_stopper, cpu);

	stopper->enabled = false;
	kthread_park(stopper->thread);
}

extern "C" void stop_machine_unpark(int cpu)
{
	struct cpu_stopper *stopper = per_cpu_ptr(&cpu_stopper, cpu);

	stopper->enabled = true;
	kthread_unpark(stopper->thread);
}

static void cpu_stop_create(unsigned int cpu)
{
	struct task_struct *tsk = per_cpu(cpu_stopper_task, cpu);

	per_cpu(cpu_stopper, cpu).thread = tsk;
	sched_set_stop_task((int)cpu, tsk);
}

static void cpu_stop_park(unsigned int cpu)
{
	struct cpu_stopper *stopper = per_cpu_ptr(&cpu_stopper, cpu);

	WARN_ON(!list_empty(&stopper->works));
}

static struct smp_hotplug_thread cpu_stop_threads = {
	.store = &cpu_stopper_task,
	.list = {},
	.thread_should_run = cpu_stop_should_run,
	.thread_fn = cpu_stopper_thread,
	.create = cpu_stop_create,
	.setup = nullptr,
	.cleanup = nullptr,
	.park = cpu_stop_park,
	.unpark = nullptr,
	.selfparking = true,
	.thread_comm = "migration/%u",
};

static int __init cpu_stop_init(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		struct cpu_stopper *stopper = per_cpu_ptr(&cpu_stopper, cpu);

		raw_spin_lock_init(&stopper->lock);
		INIT_LIST_HEAD(&stopper->works);
	}
	BUG_ON(smpboot_register_percpu_thread(&cpu_stop_threads));
	stop_machine_unpark((int)smp_processor_id());
	stop_machine_initialized = true;
	return 0;
}
early_initcall(cpu_stop_init);
