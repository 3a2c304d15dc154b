/*
 * synchronize_rcu on an otherwise idle system: per call, the time until a
 * whole grace period has passed, with the default grace-period settings
 * (the jiffies per call are printed too). Freeing 64-byte objects after a
 * grace period: batched kfree_rcu beside one call_rcu callback per object.
 */
#include "kbench.h"
#include <telvo/rcupdate.h>
#include <telvo/jiffies.h>
#include <telvo/printk.h>
#include <telvo/slab.h>
#include <telvo/vmalloc.h>
#include <telvo/workqueue.h>
#include <telvo/percpu.h>
#include <telvo/cpumask.h>
#include "kernel/rcu/kvfree.h"

KBENCH(synchronize_rcu_latency, empty_loop, 0, 20)
{
	// Grace periods are vacuous until the first tick has been seen.
	synchronize_rcu();
	unsigned long j0 = jiffies;

	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++)
		synchronize_rcu();
	kbench_stop(b);
	unsigned long hundredths = (jiffies - j0) * 100 / (b->ops ? b->ops : 1);
	pr_info("kbench: # synchronize_rcu_latency jiffies/op %lu.%02lu\n", hundredths / 100, hundredths % 100);
}

namespace {

struct obj64 {
	struct callback_head rh;
	char payload[64 - sizeof(struct callback_head)];
};

void free_obj64(struct callback_head *head)
{
	kfree(container_of(head, struct obj64, rh));
}

// Objects allocated before the measured part; null when memory is short.
struct obj64 **alloc_objs(unsigned long n)
{
	auto **v = static_cast<struct obj64 **>(vmalloc(n * sizeof(struct obj64 *)));

	if (!v)
		return nullptr;
	for (unsigned long i = 0; i < n; i++) {
		v[i] = static_cast<struct obj64 *>(kmalloc(sizeof(struct obj64), GFP_KERNEL));
		if (!v[i]) {
			while (i--)
				kfree(v[i]);
			vfree(v);
			return nullptr;
		}
	}
	return v;
}

} // namespace

// Per object: one callback each, freed after the grace period.
KBENCH_FLOOR(call_rcu_kfree_64, 0, 100000)
{
	struct obj64 **v = alloc_objs(b->ops);

	if (!v)
		return;
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++)
		call_rcu(&v[i]->rh, free_obj64);
	rcu_barrier();
	kbench_stop(b);
	vfree(v);
}

// Per object: batched into blocks, bulk freed after the grace period.
KBENCH(kvfree_rcu_64, call_rcu_kfree_64, 0, 100000)
{
	struct obj64 **v = alloc_objs(b->ops);
	unsigned int cpu;

	if (!v)
		return;
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++)
		kfree_rcu(v[i], rh);
	// Hand over what is still queued and wait until all of it is freed.
	for (int round = 0; round < 4; round++) {
		for_each_possible_cpu(cpu)
			kfree_rcu_monitor(&per_cpu_ptr(&krc, cpu)->monitor_work.work);
		rcu_barrier();
		for_each_possible_cpu(cpu) {
			for (auto &krw : per_cpu_ptr(&krc, cpu)->krw_arr)
				(void)flush_rcu_work(&krw.rcu_work);
		}
	}
	kbench_stop(b);
	vfree(v);
}
