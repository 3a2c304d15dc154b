// Approximate per-CPU counters.
#include <telvo/init.h>
#include <telvo/percpu_counter.h>
#include <telvo/cpuhotplug.h>
#include <telvo/preempt.h>
#include <telvo/smp.h>
#include <telvo/bug.h>
#include <telvo/errno.h>

static LIST_HEAD(percpu_counters);
static DEFINE_SPINLOCK(percpu_counters_lock);

extern "C" {
int percpu_counter_batch = 32;
}

extern "C" void percpu_counter_set(struct percpu_counter *fbc, s64 amount)
{
	unsigned int cpu;
	Guard<raw_spinlock_t, IrqSave> guard(&fbc->lock);

	for_each_possible_cpu(cpu)
		*per_cpu_ptr(fbc->counters, cpu) = 0;
	fbc->count = amount;
}

// Below the batch only this CPU's delta changes; at the batch the delta is
// folded into count.
extern "C" void percpu_counter_add_batch(struct percpu_counter *fbc, s64 amount, s32 batch)
{
	s64 count;

	preempt_disable();
	count = *this_cpu_ptr(fbc->counters) + amount;
	if (count >= batch || count <= -batch) {
		Guard<raw_spinlock_t, IrqSave> guard(&fbc->lock);
		fbc->count += count;
		*this_cpu_ptr(fbc->counters) -= (s32)(count - amount);
	} else {
		unsigned long flags;
		local_irq_save(flags);
		*this_cpu_ptr(fbc->counters) += (s32)amount;
		local_irq_restore(flags);
	}
	preempt_enable();
}

extern "C" void percpu_counter_sync(struct percpu_counter *fbc)
{
	s32 *pcount;
	Guard<raw_spinlock_t, IrqSave> guard(&fbc->lock);

	pcount = this_cpu_ptr(fbc->counters);
	fbc->count += *pcount;
	*pcount = 0;
}

extern "C" s64 __percpu_counter_sum(struct percpu_counter *fbc)
{
	s64 ret;
	unsigned int cpu;
	Guard<raw_spinlock_t, IrqSave> guard(&fbc->lock);

	ret = fbc->count;
	for_each_online_cpu(cpu)
		ret += *per_cpu_ptr(fbc->counters, cpu);
	return ret;
}

extern "C" int __percpu_counter_init(struct percpu_counter *fbc, s64 amount, gfp_t gfp, struct lock_class_key *key)
{
	raw_spin_lock_init(&fbc->lock);
	fbc->count = amount;
	fbc->counters = alloc_percpu_gfp(s32, gfp);
	if (!fbc->counters)
		return -ENOMEM;

	INIT_LIST_HEAD(&fbc->list);
	Guard<spinlock_t, IrqSave> guard(&percpu_counters_lock);
	list_add(&fbc->list, &percpu_counters);
	return 0;
}

extern "C" void percpu_counter_destroy(struct percpu_counter *fbc)
{
	if (!fbc->counters)
		return;

	{
		Guard<spinlock_t, IrqSave> guard(&percpu_counters_lock);
		list_del(&fbc->list);
	}

	free_percpu(fbc->counters);
	fbc->counters = nullptr;
}

static int compute_batch_value(unsigned int cpu)
{
	int nr = (int)num_online_cpus();

	percpu_counter_batch = max(32, nr * 2);
	return 0;
}

// A CPU went away: fold its delta of every counter into the total.
extern "C" int percpu_counter_cpu_dead(unsigned int cpu)
{
	struct percpu_counter *fbc;

	compute_batch_value(cpu);

	Guard<spinlock_t, Irq> guard(&percpu_counters_lock);
	list_for_each_entry(fbc, &percpu_counters, list) {
		Guard<raw_spinlock_t> fguard(&fbc->lock);
		s32 *pcount = per_cpu_ptr(fbc->counters, cpu);

		fbc->count += *pcount;
		*pcount = 0;
	}
	return 0;

}

// Compare with rhs, summing exactly only when the cheap read is too close to tell.
extern "C" int __percpu_counter_compare(struct percpu_counter *fbc, s64 rhs, s32 batch)
{
	s64 count;

	count = percpu_counter_read(fbc);
	if (count - rhs > (s64)batch * num_online_cpus() || rhs - count > (s64)batch * num_online_cpus())
		return count > rhs ? 1 : -1;

	count = percpu_counter_sum(fbc);
	if (count > rhs)
		return 1;
	else if (count < rhs)
		return -1;
	return 0;
}

extern "C" int percpu_counter_startup(void)
{
	int ret;

	ret = cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "lib/percpu_cnt:online", compute_batch_value, nullptr);
	WARN_ON(ret < 0);
	ret = cpuhp_setup_state_nocalls(CPUHP_PERCPU_CNT_DEAD, "lib/percpu_cnt:dead", nullptr, percpu_counter_cpu_dead);
	WARN_ON(ret < 0);
	return 0;
}
device_initcall(percpu_counter_startup);
