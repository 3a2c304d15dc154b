// RCU on the running kernel: callbacks, barriers, synchronous and polled
// grace periods and kfree_rcu, whichever way grace periods are driven.
#include "ktest.h"
#include <telvo/rcupdate.h>
#include <telvo/slab.h>
#include <telvo/kernel.h>
#include <telvo/rcutree.h>
#include <telvo/printk.h>
#include <telvo/vmalloc.h>
#include <telvo/workqueue.h>
#include <telvo/delay.h>
#include <telvo/shrinker.h>
#include <telvo/preempt.h>
#include "kernel/rcu/tree.h"
#include "kernel/rcu/kvfree.h"

namespace {

int invoked;

void note_cb(struct callback_head *head) { invoked++; }

struct with_head_first {
	struct callback_head rh;
	int payload[8];
};

struct with_head_later {
	int payload[8];
	struct callback_head rh;
};

} // namespace

KTEST(rcu, barrier_runs_every_queued_callback)
{
	struct callback_head heads[3] = {};
	invoked = 0;
	for (auto &h : heads)
		call_rcu(&h, note_cb);
	rcu_barrier();
	KEXPECT_EQ(invoked, 3);
	// Nothing queued: returns at once.
	rcu_barrier();
	KEXPECT_EQ(invoked, 3);
}

// Each wait covers a grace period that started after the call, also when
// one is in progress at the call. Before the first tick the wait is
// vacuous and counts one grace period.
KTEST(rcu, synchronize_waits_a_whole_grace_period)
{
	for (int i = 0; i < 20; i++) {
		unsigned long need = rcu_gp_machinery_runs() ? rcu_seq_snap(&rcu_state.gp_seq)
							      : rcu_state.gp_seq + (1 << RCU_SEQ_CTR_SHIFT);

		synchronize_rcu();
		KEXPECT_TRUE(ULONG_CMP_GE(READ_ONCE(rcu_state.gp_seq), need));
		KEXPECT_TRUE(ULONG_CMP_GE(READ_ONCE(rcu_get_root()->gp_seq), need));
	}
}

KTEST(rcu, synchronize_satisfies_polled_cookies)
{
	unsigned long cookie = get_state_synchronize_rcu();
	struct rcu_gp_oldstate full;

	get_state_synchronize_rcu_full(&full);
	KEXPECT_TRUE(poll_state_synchronize_rcu(get_completed_synchronize_rcu()));
	synchronize_rcu();
	KEXPECT_TRUE(poll_state_synchronize_rcu(cookie));
	KEXPECT_TRUE(poll_state_synchronize_rcu_full(&full));
	cookie = start_poll_synchronize_rcu();
	cond_synchronize_rcu(cookie);
	KEXPECT_TRUE(poll_state_synchronize_rcu(cookie));
}

KTEST(rcu, kfree_rcu_frees_with_the_head_anywhere)
{
	auto *a = (struct with_head_first *)kmalloc(sizeof(struct with_head_first), GFP_KERNEL);
	auto *b = (struct with_head_later *)kmalloc(sizeof(struct with_head_later), GFP_KERNEL);

	KASSERT_NE(a, nullptr);
	KASSERT_NE(b, nullptr);
	kfree_rcu(a, rh);
	kfree_rcu(b, rh);
	// A head at offset 0 is still a queued callback, not a null function.
	rcu_barrier();
}

// The boot CPU was started by rcu_init; hotplug's second call does nothing.
KTEST(rcu, cpu_starting_acts_once_for_the_boot_cpu)
{
	unsigned int cpu = raw_smp_processor_id();
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	unsigned long onl = rdp->rcu_onl_gp_seq;
	int ncpus = rcu_state.ncpus;

	KEXPECT_TRUE(rdp->cpu_started);
	KEXPECT_TRUE(rcu_cpu_beenfullyonline((int)cpu));
	KEXPECT_TRUE(rdp->mynode->qsmaskinitnext & rdp->grpmask);
	KEXPECT_TRUE(rdp->mynode->ffmask & rdp->grpmask);
	rcu_cpu_starting(cpu);
	KEXPECT_EQ(rdp->rcu_onl_gp_seq, onl);
	KEXPECT_EQ(rcu_state.ncpus, ncpus);
	KEXPECT_TRUE(rdp->cpu_started);
}

namespace {

struct vobj {
	struct callback_head rh;
	char payload[8192];
};

struct kobj {
	int payload[5];
	struct callback_head rh;
};

bool fail_kvfree_page;

// Detaches and frees everything queued for batched freeing, on every CPU.
void drain_kvfree_batches(void)
{
	unsigned int cpu;

	for (int round = 0; round < 4; round++) {
		for_each_possible_cpu(cpu) {
			struct kfree_rcu_cpu *krcp = per_cpu_ptr(&krc, cpu);
			kfree_rcu_monitor(&krcp->monitor_work.work);
		}
		rcu_barrier();
		for_each_possible_cpu(cpu) {
			struct kfree_rcu_cpu *krcp = per_cpu_ptr(&krc, cpu);
			for (auto &krw : krcp->krw_arr)
				(void)flush_rcu_work(&krw.rcu_work);
		}
	}
}

int vobjs_alive(struct vobj **v, int n)
{
	int alive = 0;

	for (int i = 0; i < n; i++)
		alive += find_vm_area(v[i]) != nullptr;
	return alive;
}

} // namespace

extern "C" bool ktest_fail_kvfree_page(void)
{
	return READ_ONCE(fail_kvfree_page);
}

/*
 * Mixed slab and vmalloc objects through kvfree_rcu: none is freed while a
 * reader that saw them runs, even with their batch detached, and all of
 * them are freed after the grace period (the vmalloc ones are counted).
 */
KTEST(rcu, kvfree_rcu_batches_wait_for_readers)
{
	constexpr int NV = 8, NK = 200;
	struct vobj *v[NV];
	struct kobj *k[NK];

	for (auto &p : v) {
		p = static_cast<struct vobj *>(vmalloc(sizeof(struct vobj)));
		KASSERT_NE(p, nullptr);
	}
	for (auto &p : k) {
		p = static_cast<struct kobj *>(kmalloc(sizeof(struct kobj), GFP_KERNEL));
		KASSERT_NE(p, nullptr);
	}
	rcu_read_lock();
	for (int i = 0; i < NK; i++) {
		kfree_rcu(k[i], rh);
		if (i < NV)
			kfree_rcu(v[i], rh);
	}
	// Hand the batch to a grace period now, and give it every chance.
	kfree_rcu_monitor(&this_cpu_ptr(&krc)->monitor_work.work);
	mdelay(40);
	// Without a tick grace periods are vacuous (the early mode).
	if (rcu_gp_machinery_runs())
		KEXPECT_EQ(vobjs_alive(v, NV), NV);
	rcu_read_unlock();
	drain_kvfree_batches();
	KEXPECT_EQ(vobjs_alive(v, NV), 0);
}

KTEST(rcu, kvfree_rcu_blocks_fill_at_1022_per_chain)
{
	constexpr int N = (int)KVFREE_BULK_MAX_ENTR + 1;
	struct kobj **k = static_cast<struct kobj **>(vmalloc(N * sizeof(*k)));
	struct vobj *v = static_cast<struct vobj *>(vmalloc(sizeof(struct vobj)));

	KASSERT_NE(k, nullptr);
	KASSERT_NE(v, nullptr);
	for (int i = 0; i < N; i++) {
		k[i] = static_cast<struct kobj *>(kmalloc(sizeof(struct kobj), GFP_KERNEL));
		KASSERT_NE(k[i], nullptr);
	}
	drain_kvfree_batches();
	// The blocks come from this CPU's page cache (three are needed), so
	// keep the CPU, fill its cache, and keep its workers off it.
	migrate_disable();
	struct kfree_rcu_cpu *krcp = this_cpu_ptr(&krc);
	atomic_set(&krcp->backoff_page_cache_fill, 0);
	fill_page_cache_func(&krcp->page_cache_work.work);
	preempt_disable();
	bool cached = krcp->nr_bkv_objs >= 3 && !krcp->bkvhead[0] && !krcp->bkvhead[1];
	for (int i = 0; i < N; i++)
		kfree_rcu(k[i], rh);
	kfree_rcu(v, rh);
	struct kvfree_rcu_bulk_data *b0 = krcp->bkvhead[0], *b1 = krcp->bkvhead[1];
	int count = krcp->count;
	preempt_enable();
	migrate_enable();
	if (cached) {
		KASSERT_NE(b0, nullptr);
		KEXPECT_EQ(b0->nr_records, 1UL);
		KASSERT_NE(b0->next, nullptr);
		KEXPECT_EQ(b0->next->nr_records, KVFREE_BULK_MAX_ENTR);
		KEXPECT_EQ(b0->next->next, nullptr);
		KASSERT_NE(b1, nullptr);
		KEXPECT_EQ(b1->nr_records, 1UL);
		KEXPECT_EQ(b1->records[0], (void *)v);
		KEXPECT_EQ(count, N + 1);
	} else {
		pr_info("ktest: page cache not refilled yet, layout not checked\n");
	}
	drain_kvfree_batches();
	KEXPECT_EQ(find_vm_area(v), nullptr);
	vfree(k);
}

// No block at hand: a head-less call waits for a whole grace period and
// frees the object itself.
KTEST(rcu, kvfree_rcu_headless_without_pages_waits_a_grace_period)
{
	void *p = vmalloc(4096);

	KASSERT_NE(p, nullptr);
	WRITE_ONCE(fail_kvfree_page, true);
	drain_kvfree_batches();
	struct shrink_control sc = { .gfp_mask = GFP_KERNEL, .nr_to_scan = ~0UL >> 1 };
	(void)kfree_rcu_shrink_scan(nullptr, &sc);
	drain_kvfree_batches();
	unsigned long cookie = get_state_synchronize_rcu();
	migrate_disable();
	struct kfree_rcu_cpu *krcp = this_cpu_ptr(&krc);
	bool no_block = !krcp->nr_bkv_objs && !krcp->bkvhead[1];
	kvfree_call_rcu(nullptr, p);
	migrate_enable();
	WRITE_ONCE(fail_kvfree_page, false);
	if (!no_block) {
		pr_info("ktest: a block appeared meanwhile, fallback not checked\n");
		drain_kvfree_batches();
		return;
	}
	KEXPECT_TRUE(poll_state_synchronize_rcu(cookie));
	KEXPECT_EQ(find_vm_area(p), nullptr);
}
