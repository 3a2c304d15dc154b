/*
 * Per-CPU reference counts. While per-CPU counting is active the shared
 * count carries a bias of 2^(bits of long - 1), so it cannot reach 0 however
 * the per-CPU counters are spread; the switch to atomic adds the per-CPU sum
 * and removes the bias in one atomic addition.
 */
#include <telvo/percpu-refcount.h>
#include <telvo/slab.h>
#include <telvo/spinlock.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/errno.h>

#define PERCPU_COUNT_BIAS (1LU << (BITS_PER_LONG - 1))

static DEFINE_SPINLOCK(percpu_ref_switch_lock);
// TODO: percpu_ref_switch_waitq, once waiting on a queue sleeps (with the
// scheduler). Until then a waiter runs the pending RCU callbacks itself
// (rcu_barrier): one of them ends the switch.

static percpu_ref_counters *percpu_count_ptr(struct percpu_ref *ref)
{
	return (percpu_ref_counters *)(ref->percpu_count_ptr & ~(unsigned long)__PERCPU_REF_ATOMIC_DEAD);
}

extern "C" int percpu_ref_init(struct percpu_ref *ref, percpu_ref_func_t *release, unsigned int flags, gfp_t gfp)
{
	struct percpu_ref_data *data;
	unsigned long start_count = 0;

	static_assert(alignof(percpu_ref_counters) >= 1 << __PERCPU_REF_FLAG_BITS, "flag bits need the low bits free");
	ref->percpu_count_ptr = (unsigned long)alloc_percpu_gfp(unsigned long, gfp);
	if (!ref->percpu_count_ptr)
		return -ENOMEM;

	data = (struct percpu_ref_data *)kzalloc(sizeof(*ref->data), gfp);
	if (!data) {
		free_percpu(percpu_count_ptr(ref));
		ref->percpu_count_ptr = 0;
		return -ENOMEM;
	}

	data->force_atomic = flags & PERCPU_REF_INIT_ATOMIC;
	data->allow_reinit = flags & PERCPU_REF_ALLOW_REINIT;

	if (flags & (PERCPU_REF_INIT_ATOMIC | PERCPU_REF_INIT_DEAD)) {
		ref->percpu_count_ptr |= __PERCPU_REF_ATOMIC;
		data->allow_reinit = true;
	} else {
		start_count += PERCPU_COUNT_BIAS;
	}

	if (flags & PERCPU_REF_INIT_DEAD)
		ref->percpu_count_ptr |= __PERCPU_REF_DEAD;
	else
		start_count++;

	atomic_long_set(&data->count, (long)start_count);

	data->release = release;
	data->confirm_switch = nullptr;
	data->ref = ref;
	ref->data = data;
	return 0;
}

static void __percpu_ref_exit(struct percpu_ref *ref)
{
	percpu_ref_counters *percpu_count = percpu_count_ptr(ref);

	if (percpu_count) {
		// A switch in progress would still read the counters.
		WARN_ON_ONCE(ref->data && ref->data->confirm_switch);
		free_percpu(percpu_count);
		ref->percpu_count_ptr = __PERCPU_REF_ATOMIC_DEAD;
	}
}

extern "C" void percpu_ref_exit(struct percpu_ref *ref)
{
	struct percpu_ref_data *data = ref->data;

	__percpu_ref_exit(ref);

	if (!data)
		return;

	// Keep the final count in the word for percpu_ref_is_zero.
	{
		Guard<spinlock_t, IrqSave> guard(&percpu_ref_switch_lock);
		ref->percpu_count_ptr |= (unsigned long)atomic_long_read(&ref->data->count)
					 << __PERCPU_REF_FLAG_BITS;
		ref->data = nullptr;
	}

	kfree(data);
}

static void percpu_ref_call_confirm_rcu(struct rcu_head *rcu)
{
	struct percpu_ref_data *data = container_of(rcu, struct percpu_ref_data, rcu);
	struct percpu_ref *ref = data->ref;

	data->confirm_switch(ref);
	data->confirm_switch = nullptr;
	// TODO: wake_up_all(&percpu_ref_switch_waitq) once waiters sleep on it.

	if (!data->allow_reinit)
		__percpu_ref_exit(ref);

	// Drop the reference taken when the switch began.
	percpu_ref_put(ref);
}

static void percpu_ref_switch_to_atomic_rcu(struct rcu_head *rcu)
{
	struct percpu_ref_data *data = container_of(rcu, struct percpu_ref_data, rcu);
	struct percpu_ref *ref = data->ref;
	percpu_ref_counters *percpu_count = percpu_count_ptr(ref);
	static atomic_t underflows;
	unsigned long count = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		count += *per_cpu_ptr(percpu_count, cpu);

	pr_debug("%s: global %lu percpu %lu\n", __func__, (unsigned long)atomic_long_read(&data->count), count);

	// Add the per-CPU sum and remove the bias at once: the shared count
	// never passes through 0 on the way.
	atomic_long_add((long)(count - PERCPU_COUNT_BIAS), &data->count);

	if (WARN_ONCE(atomic_long_read(&data->count) <= 0, "percpu ref (%ps) <= 0 (%ld) after switching to atomic",
		      (void *)data->release, atomic_long_read(&data->count)) &&
	    atomic_inc_return(&underflows) < 4) {
		pr_err("%s: %s(): percpu_ref underflow", __func__, __func__);
		// TODO: dump what the allocator knows about data once it can tell.
	}

	percpu_ref_call_confirm_rcu(rcu);
}

static void percpu_ref_noop_confirm_switch(struct percpu_ref *ref) {}

static void __percpu_ref_switch_to_atomic(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch)
{
	if (ref->percpu_count_ptr & __PERCPU_REF_ATOMIC) {
		if (confirm_switch)
			confirm_switch(ref);
		return;
	}

	ref->percpu_count_ptr |= __PERCPU_REF_ATOMIC;

	// A non-NULL confirm_switch marks the switch as in progress.
	ref->data->confirm_switch = confirm_switch ?: percpu_ref_noop_confirm_switch;

	percpu_ref_get(ref); // put after confirmation
	call_rcu(&ref->data->rcu, percpu_ref_switch_to_atomic_rcu);
}

static void __percpu_ref_switch_to_percpu(struct percpu_ref *ref)
{
	percpu_ref_counters *percpu_count = percpu_count_ptr(ref);
	unsigned int cpu;

	BUG_ON(!percpu_count);

	if (!(ref->percpu_count_ptr & __PERCPU_REF_ATOMIC))
		return;

	if (WARN_ON_ONCE(!ref->data->allow_reinit))
		return;

	atomic_long_add((long)PERCPU_COUNT_BIAS, &ref->data->count);

	// The counters are zero before a reader can see the flag clear.
	for_each_possible_cpu(cpu)
		*per_cpu_ptr(percpu_count, cpu) = 0;

	smp_store_release(&ref->percpu_count_ptr, ref->percpu_count_ptr & ~(unsigned long)__PERCPU_REF_ATOMIC);
}

using SwitchGuard = Guard<spinlock_t, IrqSave>;

// Called with the switch lock held; drops it while waiting.
static void wait_for_switch(struct percpu_ref *ref, SwitchGuard &guard) __must_hold(&percpu_ref_switch_lock)
	__no_thread_safety_analysis
{
	while (ref->data->confirm_switch) {
		guard.unlock();
		rcu_barrier();
		guard.lock();
	}
}

static void __percpu_ref_switch_mode(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch,
				     SwitchGuard &guard) __must_hold(&percpu_ref_switch_lock)
{
	struct percpu_ref_data *data = ref->data;

	// Only one switch at a time: wait for the one in progress.
	wait_for_switch(ref, guard);

	if (data->force_atomic || percpu_ref_is_dying(ref))
		__percpu_ref_switch_to_atomic(ref, confirm_switch);
	else
		__percpu_ref_switch_to_percpu(ref);
}

extern "C" void percpu_ref_switch_to_atomic(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch)
{
	SwitchGuard guard(&percpu_ref_switch_lock);

	ref->data->force_atomic = true;
	__percpu_ref_switch_mode(ref, confirm_switch, guard);
}

extern "C" void percpu_ref_switch_to_atomic_sync(struct percpu_ref *ref)
{
	percpu_ref_switch_to_atomic(ref, nullptr);
	while (READ_ONCE(ref->data->confirm_switch))
		rcu_barrier();
}

extern "C" void percpu_ref_switch_to_percpu(struct percpu_ref *ref)
{
	SwitchGuard guard(&percpu_ref_switch_lock);

	ref->data->force_atomic = false;
	__percpu_ref_switch_mode(ref, nullptr, guard);
}

extern "C" void percpu_ref_kill_and_confirm(struct percpu_ref *ref, percpu_ref_func_t *confirm_kill)
{
	SwitchGuard guard(&percpu_ref_switch_lock);

	WARN_ONCE(percpu_ref_is_dying(ref), "%s called more than once on %ps!", __func__, (void *)ref->data->release);

	ref->percpu_count_ptr |= __PERCPU_REF_DEAD;
	__percpu_ref_switch_mode(ref, confirm_kill, guard);
	percpu_ref_put(ref); // the initial reference
}

extern "C" bool percpu_ref_is_zero(struct percpu_ref *ref)
{
	percpu_ref_counters *pc;

	if (__ref_is_percpu(ref, &pc))
		return false;

	// After exit the count lives in the pointer word.
	SwitchGuard guard(&percpu_ref_switch_lock);
	if (ref->data)
		return atomic_long_read(&ref->data->count) == 0;
	return (ref->percpu_count_ptr >> __PERCPU_REF_FLAG_BITS) == 0;
}

extern "C" void percpu_ref_resurrect(struct percpu_ref *ref)
{
	percpu_ref_counters *pc;
	SwitchGuard guard(&percpu_ref_switch_lock);

	WARN_ON_ONCE(!percpu_ref_is_dying(ref));
	WARN_ON_ONCE(__ref_is_percpu(ref, &pc));

	ref->percpu_count_ptr &= ~(unsigned long)__PERCPU_REF_DEAD;
	percpu_ref_get(ref);
	__percpu_ref_switch_mode(ref, nullptr, guard);
}


extern "C" void percpu_ref_reinit(struct percpu_ref *ref)
{
	WARN_ON_ONCE(!percpu_ref_is_zero(ref));

	percpu_ref_resurrect(ref);
}
