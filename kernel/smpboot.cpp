/*
 * Per-CPU hotplug threads: one thread per CPU for each registered
 * descriptor, parked while its CPU is away; the idle tasks kept for CPU
 * bring-up, and the handshake between a dying CPU and the survivor.
 */
#include <telvo/smpboot.h>
#include <telvo/kthread.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/cpuhotplug.h>
#include <telvo/mutex.h>
#include <telvo/slab.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
#include <telvo/printk.h>
#include <telvo/delay.h>
#include <telvo/jiffies.h>
#include <telvo/preempt.h>
#include <telvo/smp.h>

extern "C" {
DEFINE_PER_CPU(struct task_struct *, idle_threads);
// Every CPU starts as dead and collected.
DEFINE_PER_CPU(int, cpu_hotplug_state) = PER_CPU_INIT(CPU_POST_DEAD);
}

namespace {
LIST_HEAD(hotplug_threads);
DEFINE_MUTEX(smpboot_threads_lock);

int *hotplug_state(int cpu) { return &per_cpu(cpu_hotplug_state, cpu); }

int smpboot_thread_fn(void *data)
{
	struct smpboot_thread_data *td = static_cast<struct smpboot_thread_data *>(data);
	struct smp_hotplug_thread *ht = td->ht;

	for (;;) {
		set_current_state(TASK_STATE_INTERRUPTIBLE);
		preempt_disable();
		if (kthread_should_stop()) {
			__set_current_state(TASK_STATE_RUNNING);
			preempt_enable();
			if (ht->cleanup && td->status != HP_THREAD_NONE)
				ht->cleanup(td->cpu, cpu_online(td->cpu));
			kfree(td);
			return 0;
		}
		if (kthread_should_park()) {
			__set_current_state(TASK_STATE_RUNNING);
			preempt_enable();
			if (ht->park && td->status == HP_THREAD_ACTIVE) {
				BUG_ON(td->cpu != smp_processor_id());
				ht->park(td->cpu);
				td->status = HP_THREAD_PARKED;
			}
			kthread_parkme();
			// A parked thread may have been woken to stop.
			continue;
		}
		BUG_ON(td->cpu != smp_processor_id());

		switch (td->status) {
		case HP_THREAD_NONE:
			__set_current_state(TASK_STATE_RUNNING);
			preempt_enable();
			if (ht->setup)
				ht->setup(td->cpu);
			td->status = HP_THREAD_ACTIVE;
			continue;
		case HP_THREAD_PARKED:
			__set_current_state(TASK_STATE_RUNNING);
			preempt_enable();
			if (ht->unpark)
				ht->unpark(td->cpu);
			td->status = HP_THREAD_ACTIVE;
			continue;
		}

		// Tested with the task already asleep: a wake-up cannot slip in.
		if (!ht->thread_should_run(td->cpu)) {
			preempt_enable_no_resched();
			schedule();
		} else {
			__set_current_state(TASK_STATE_RUNNING);
			preempt_enable();
			ht->thread_fn(td->cpu);
		}
	}
}

int __smpboot_create_thread(struct smp_hotplug_thread *ht, unsigned int cpu)
{
	struct task_struct *tsk = *per_cpu_ptr(ht->store, cpu);

	if (tsk)
		return 0;
	struct smpboot_thread_data *td =
		static_cast<struct smpboot_thread_data *>(kzalloc(sizeof(*td), GFP_KERNEL));
	if (!td)
		return -ENOMEM;
	td->cpu = cpu;
	td->ht = ht;

	tsk = kthread_create_on_cpu(smpboot_thread_fn, td, cpu, ht->thread_comm);
	if (IS_ERR(tsk)) {
		kfree(td);
		return (int)PTR_ERR(tsk);
	}
	kthread_set_per_cpu(tsk, (int)cpu);
	// It waits parked until its CPU runs.
	(void)kthread_park(tsk);
	get_task_struct(tsk);
	*per_cpu_ptr(ht->store, cpu) = tsk;
	if (ht->create) {
		if (!wait_task_inactive(tsk, TASK_STATE_PARKED))
			WARN_ON(1);
		else
			ht->create(cpu);
	}
	return 0;
}

void smpboot_unpark_thread(struct smp_hotplug_thread *ht, unsigned int cpu)
{
	struct task_struct *tsk = *per_cpu_ptr(ht->store, cpu);

	if (!ht->selfparking)
		kthread_unpark(tsk);
}

void smpboot_park_thread(struct smp_hotplug_thread *ht, unsigned int cpu)
{
	struct task_struct *tsk = *per_cpu_ptr(ht->store, cpu);

	if (tsk && !ht->selfparking)
		(void)kthread_park(tsk);
}

void smpboot_destroy_threads(struct smp_hotplug_thread *ht)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		struct task_struct *tsk = *per_cpu_ptr(ht->store, cpu);

		if (tsk) {
			(void)kthread_stop(tsk);
			put_task_struct(tsk);
			*per_cpu_ptr(ht->store, cpu) = nullptr;
		}
	}
}
} // namespace

extern "C" int smpboot_create_threads(unsigned int cpu)
{
	struct smp_hotplug_thread *cur;
	int ret = 0;

	Guard<mutex> guard(&smpboot_threads_lock);
	list_for_each_entry(cur, &hotplug_threads, list) {
		ret = __smpboot_create_thread(cur, cpu);
		if (ret)
			break;
	}
	return ret;
}

extern "C" int smpboot_unpark_threads(unsigned int cpu)
{
	struct smp_hotplug_thread *cur;

	Guard<mutex> guard(&smpboot_threads_lock);
	list_for_each_entry(cur, &hotplug_threads, list)
		smpboot_unpark_thread(cur, cpu);
	return 0;
}

extern "C" int smpboot_park_threads(unsigned int cpu)
{
	struct smp_hotplug_thread *cur;

	Guard<mutex> guard(&smpboot_threads_lock);
	list_for_each_entry_reverse(cur, &hotplug_threads, list)
		smpboot_park_thread(cur, cpu);
	return 0;
}

extern "C" int smpboot_register_percpu_thread(struct smp_hotplug_thread *plug_thread)
{
	unsigned int cpu;
	int ret = 0;

	cpus_read_lock();
	mutex_lock(&smpboot_threads_lock);
	for_each_online_cpu(cpu) {
		ret = __smpboot_create_thread(plug_thread, cpu);
		if (ret) {
			smpboot_destroy_threads(plug_thread);
			goto out;
		}
		smpboot_unpark_thread(plug_thread, cpu);
	}
	list_add(&plug_thread->list, &hotplug_threads);
out:
	mutex_unlock(&smpboot_threads_lock);
	cpus_read_unlock();
	return ret;
}

extern "C" void smpboot_unregister_percpu_thread(struct smp_hotplug_thread *plug_thread)
{
	cpus_read_lock();
	mutex_lock(&smpboot_threads_lock);
	list_del(&plug_thread->list);
	smpboot_destroy_threads(plug_thread);
	mutex_unlock(&smpboot_threads_lock);
	cpus_read_unlock();
}

/* Idle tasks. */

extern "C" struct task_struct *idle_thread_get(unsigned int cpu)
{
	struct task_struct *tsk = per_cpu(idle_threads, cpu);

	if (!tsk)
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	return tsk;
}

extern "C" void idle_thread_set_boot_cpu(void) { per_cpu(idle_threads, smp_processor_id()) = current; }

extern "C" void idle_threads_init(void)
{
	unsigned int cpu, boot_cpu = smp_processor_id();

	for_each_possible_cpu(cpu) {
		if (cpu == boot_cpu || per_cpu(idle_threads, cpu))
			continue;
		struct task_struct *tsk = fork_idle((int)cpu);
		if (IS_ERR(tsk)) {
			pr_err("SMP: fork_idle() failed for CPU %u\n", cpu);
		} else {
			// Its idle loop runs with preemption off once, not with the fork's count.
			tsk->thread_info.preempt_count = 1;
			per_cpu(idle_threads, cpu) = tsk;
		}
	}
}

/* The death handshake. */

extern "C" int cpu_report_state(int cpu) { return __atomic_load_n(hotplug_state(cpu), __ATOMIC_RELAXED); }

extern "C" int cpu_check_up_prepare(int cpu)
{
	int *state = hotplug_state(cpu);

	switch (__atomic_load_n(state, __ATOMIC_RELAXED)) {
	case CPU_POST_DEAD:
		// Died properly earlier: start again.
		__atomic_store_n(state, CPU_UP_PREPARE, __ATOMIC_RELAXED);
		return 0;
	case CPU_UP_PREPARE:
		// An earlier bring-up timed out: try again.
		return 0;
	case CPU_DEAD_FROZEN:
		// Dead only after the survivor gave up; cpu_set_state_online resets it.
		return -EBUSY;
	case CPU_BROKEN:
		// It never finished dying.
		return -EAGAIN;
	default:
		return -EIO;
	}
}

extern "C" void cpu_set_state_online(int cpu)
{
	(void)__atomic_exchange_n(hotplug_state(cpu), CPU_ONLINE, __ATOMIC_SEQ_CST);
}

extern "C" bool cpu_wait_death(unsigned int cpu, int seconds)
{
	long jf_left = (long)seconds * HZ;
	long sleep_jf = 1;
	int *state = hotplug_state((int)cpu);
	int oldstate, newstate;

	if (__atomic_load_n(state, __ATOMIC_ACQUIRE) != CPU_DEAD) {
		udelay(5);
		while (__atomic_load_n(state, __ATOMIC_ACQUIRE) != CPU_DEAD) {
			__set_current_state(TASK_STATE_UNINTERRUPTIBLE);
			(void)schedule_timeout(sleep_jf);
			jf_left -= sleep_jf;
			if (jf_left <= 0)
				break;
			sleep_jf = (sleep_jf * 11 + 9) / 10;
		}
	}
	oldstate = __atomic_load_n(state, __ATOMIC_ACQUIRE);
	do {
		if (oldstate == CPU_DEAD) {
			smp_mb();
			__atomic_store_n(state, CPU_POST_DEAD, __ATOMIC_RELAXED);
			return true;
		}
		newstate = CPU_BROKEN;
	} while (!__atomic_compare_exchange_n(state, &oldstate, newstate, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_SEQ_CST));
	return false;
}

extern "C" bool cpu_report_death(void)
{
	int *state = hotplug_state((int)smp_processor_id());
	int oldstate = __atomic_load_n(state, __ATOMIC_RELAXED), newstate;

	do {
		newstate = oldstate != CPU_BROKEN ? CPU_DEAD : CPU_DEAD_FROZEN;
	} while (!__atomic_compare_exchange_n(state, &oldstate, newstate, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_SEQ_CST));
	return newstate == CPU_DEAD;
}
