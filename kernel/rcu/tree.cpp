/*
 * Read-copy update: the tree flavour "rcu_preempt". Its state (the rcu_state
 * record, the node tree, the per-CPU records), the rcutree.* parameters and
 * its start-up live here.
 *
 * Readers are the preemptible ones of tree_plugin.cpp.
 *
 * TODO: the real grace-period machinery (per-CPU quiescent states, the
 * grace-period thread, callback batching in the rcuc threads, expedited
 * grace periods). Until then one task runs, so a grace period is over at
 * once (the early-boot one of synchronize_rcu). Callbacks are queued and
 * run after a grace period from a work item on the system workqueue, or at
 * once by rcu_barrier.
 */
#define pr_fmt(fmt) "rcu: " fmt

#include <telvo/rcupdate.h>
#include <telvo/llist.h>
#include <telvo/slab.h>
#include <telvo/mutex.h>
#include <telvo/smp.h>
#include <telvo/percpu.h>
#include <telvo/workqueue.h>
#include <telvo/bug.h>
#include <telvo/printk.h>
#include <telvo/panic.h>
#include <telvo/kthread.h>
#include <telvo/jiffies.h>
#include <telvo/kstrtox.h>
#include <telvo/moduleparam.h>
#include <telvo/init.h>
#include <telvo/irqflags.h>
#include <telvo/cpumask.h>
#include "tree.h"
#include "rcu.h"
#include "rcu_segcblist.h"
#include "tree_dynticks.h"
#include <telvo/sched.h>

#ifdef TELVO_HOST
/*
 * The host shim: host threads play tasks on CPUs without a scheduler, so
 * readers also count themselves in one of two counters; a grace period
 * flips which counter new readers use and waits until the old one drains,
 * so pre-existing readers have left while new ones are never starved out.
 */
struct rcu_host_reader {
	int nesting;
	int idx; // counter joined by the outermost lock
};

static thread_local struct rcu_host_reader this_reader;
static unsigned int rcu_gp_idx;
static unsigned long rcu_active_readers[2];
static DEFINE_RAW_SPINLOCK(rcu_gp_lock);

extern "C" void host_rcu_read_lock(void)
{
	struct rcu_host_reader *r = &this_reader;

	if (r->nesting++ == 0) {
		int i = __atomic_load_n(&rcu_gp_idx, __ATOMIC_RELAXED);
		// Full barrier: the count is visible before any load of the section.
		__atomic_fetch_add(&rcu_active_readers[i], 1, __ATOMIC_SEQ_CST);
		r->idx = i;
	}
	barrier();
}

extern "C" void host_rcu_read_unlock(void)
{
	struct rcu_host_reader *r = &this_reader;

	barrier();
	if (--r->nesting == 0)
		__atomic_fetch_sub(&rcu_active_readers[r->idx], 1, __ATOMIC_SEQ_CST);
}

extern "C" void synchronize_rcu(void)
{
	// Waiting for ourselves would never end.
	if (WARN_ON_ONCE(this_reader.nesting))
		return;

	Guard<raw_spinlock_t> guard(&rcu_gp_lock);
	smp_mb();
	// Flip twice, so both counters have been seen empty after the call began.
	for (int pass = 0; pass < 2; pass++) {
		unsigned int old = rcu_gp_idx;
		__atomic_store_n(&rcu_gp_idx, old ^ 1, __ATOMIC_SEQ_CST);
		while (__atomic_load_n(&rcu_active_readers[old], __ATOMIC_SEQ_CST))
			;
	}
	smp_mb();
}
#else
// Starts a polled grace period unless one is running; *snap records it.
static void rcu_poll_gp_seq_start_unlocked(unsigned long *snap)
{
	struct rcu_node *rnp = rcu_get_root();
	Guard<raw_spinlock_t, IrqSave> guard(&rnp->lock);

	if (!rcu_seq_state(rcu_state.gp_seq_polled))
		rcu_seq_start(&rcu_state.gp_seq_polled);
	*snap = rcu_state.gp_seq_polled;
}

// Ends the polled grace period *snap started, unless another user restarted it.
static void rcu_poll_gp_seq_end_unlocked(unsigned long *snap)
{
	struct rcu_node *rnp = rcu_get_root();
	Guard<raw_spinlock_t, IrqSave> guard(&rnp->lock);

	if (*snap && *snap == rcu_state.gp_seq_polled)
		rcu_seq_end(&rcu_state.gp_seq_polled);
	*snap = 0;
}

/*
 * While a single task runs, no reader can be preempted, so a caller outside
 * a reader waits for nobody: the call is itself a grace period.
 * TODO: past rcu_scheduler_active 0, wait for a normal (or expedited) grace
 * period once the grace-period kthread runs; until then the boot task is
 * the only one.
 */
extern "C" void synchronize_rcu(void)
{
	struct rcu_node *rnp;
	unsigned long flags;

	// Waiting for ourselves would never end.
	if (WARN_ON_ONCE(current->rcu_read_lock_nesting > 0))
		return;
	rcu_poll_gp_seq_start_unlocked(&rcu_state.gp_seq_polled_snap);
	rcu_poll_gp_seq_end_unlocked(&rcu_state.gp_seq_polled_snap);

	local_irq_save(flags);
	WARN_ON_ONCE(num_online_cpus() > 1);
	rcu_state.gp_seq += (1 << RCU_SEQ_CTR_SHIFT);
	for (rnp = this_cpu_ptr(&rcu_data)->mynode; rnp; rnp = rnp->parent)
		rnp->gp_seq_needed = rnp->gp_seq = rcu_state.gp_seq;
	local_irq_restore(flags);
}
#endif

// Callbacks waiting for a grace period, pushed from any context.
static LLIST_HEAD(rcu_pending);
// Held while a batch waits and runs, so rcu_barrier sees earlier batches done.
// A sleeping lock: the wait sleeps, and callbacks may take sleeping locks.
static DEFINE_MUTEX(rcu_cb_mutex);

// kfree_rcu passes the offset of the head inside its object as the function.
#define KVFREE_OFFSET_MAX 4096

static void rcu_invoke(struct callback_head *head)
{
	unsigned long f = (unsigned long)head->func;

	if (f < KVFREE_OFFSET_MAX)
		kfree((char *)head - f);
	else
		head->func(head);
}

static void rcu_process_callbacks(void)
{
	struct llist_node *batch;
	Guard<mutex> guard(&rcu_cb_mutex);

	batch = llist_del_all(&rcu_pending);
	if (batch) {
		synchronize_rcu();
		// Oldest first.
		batch = llist_reverse_order(batch);
		while (batch) {
			struct callback_head *head = (struct callback_head *)batch;
			batch = batch->next;
			rcu_invoke(head);
		}
	}
}

static void rcu_callbacks_work_fn(struct work_struct *work) { rcu_process_callbacks(); }
static DECLARE_WORK(rcu_callbacks_work, rcu_callbacks_work_fn);

static void rcu_queue(struct callback_head *head)
{
	static_assert(__builtin_offsetof(struct callback_head, next) == 0, "the head doubles as an llist node");
	llist_add((struct llist_node *)head, &rcu_pending);
	queue_work(system_wq, &rcu_callbacks_work);
}

// The function stays recorded in the head while it waits (tables check it).
extern "C" void call_rcu(struct callback_head *head, rcu_callback_t func)
{
	head->func = func;
	rcu_queue(head);
}

extern "C" void kvfree_call_rcu(struct callback_head *head, void *ptr)
{
	unsigned long offset = (unsigned long)((char *)head - (char *)ptr);

	BUG_ON(offset >= KVFREE_OFFSET_MAX);
	head->func = (rcu_callback_t)offset;
	rcu_queue(head);
}

// Waits until every callback queued before the call has run.
extern "C" void rcu_barrier(void)
{
	do {
		rcu_process_callbacks();
	} while (!llist_empty(&rcu_pending));
}

/* The tree flavour's state. */

extern "C" {
constinit struct rcu_state rcu_state = {
	.level = { &rcu_state.node[0] },
	.gp_seq = RCU_SEQ_START,
	.gp_seq_polled = RCU_SEQ_START,
	.barrier_mutex = __MUTEX_INITIALIZER(rcu_state.barrier_mutex),
	.barrier_lock = __RAW_SPIN_LOCK_UNLOCKED(rcu_state.barrier_lock),
	.exp_mutex = __MUTEX_INITIALIZER(rcu_state.exp_mutex),
	.exp_wake_mutex = __MUTEX_INITIALIZER(rcu_state.exp_wake_mutex),
	.name = "rcu_preempt",
	.abbr = 'p',
	.ofl_lock = __RAW_SPIN_LOCK_UNLOCKED(rcu_state.ofl_lock),
};
constinit DEFINE_PER_CPU(struct rcu_data, rcu_data) = {};

int rcu_num_lvls = RCU_NUM_LVLS;
int num_rcu_lvl[RCU_NUM_LVLS] = { NUM_RCU_NODES };
int rcu_num_nodes = NUM_RCU_NODES;
// 0: one task runs, so a grace period is over at once; 1 from
// rcu_scheduler_starting; 2 once the runtime mode is set.
int rcu_scheduler_active;
// The grace-period kthread exists: per-CPU kthreads may be created.
int rcu_scheduler_fully_active;
struct workqueue_struct *rcu_gp_wq;
struct workqueue_struct *rcu_par_gp_wq;
long qovld_calc = -1;
atomic_t *rcu_gp_slow_suppress;

unsigned long jiffies_till_first_fqs = RCU_JIFFIES_UNSET;
unsigned long jiffies_till_next_fqs = RCU_JIFFIES_UNSET;
unsigned long jiffies_till_sched_qs = RCU_JIFFIES_UNSET;
unsigned long jiffies_to_sched_qs;
long rcu_resched_ns = 3 * 1000 * 1000;
int rcu_divisor = 7;
long blimit = DEFAULT_RCU_BLIMIT;
long qhimark = DEFAULT_RCU_QHIMARK;
long qlowmark = DEFAULT_RCU_QLOMARK;
long qovld = DEFAULT_RCU_QOVLD;
int kthread_prio = 1;
int rcu_fanout_leaf = RCU_FANOUT_LEAF;
bool rcu_fanout_exact;
bool dump_tree;
int gp_preinit_delay;
int gp_init_delay;
int gp_cleanup_delay;
bool rcu_kick_kthreads;
int rcu_min_cached_objs = 5;
int rcu_delay_page_cache_fill_msec = 5000;
}

// Default forced-scan delay: one jiffy, plus one per 256 CPUs.
#define RCU_JIFFIES_TILL_FORCE_QS 1
#define RCU_JIFFIES_FQS_DIV 256
// Bits in a node mask: the most children a node can have.
#define RCU_MASK_BITS 32

static void adjust_jiffies_till_sched_qs(void)
{
	unsigned long j;

	if (jiffies_till_sched_qs != RCU_JIFFIES_UNSET) {
		WRITE_ONCE(jiffies_to_sched_qs, jiffies_till_sched_qs);
		return;
	}
	j = READ_ONCE(jiffies_till_first_fqs) + 2 * READ_ONCE(jiffies_till_next_fqs);
	if (j < HZ / 10 + nr_cpu_ids / RCU_JIFFIES_FQS_DIV)
		j = HZ / 10 + nr_cpu_ids / RCU_JIFFIES_FQS_DIV;
	pr_info("RCU calculated value of scheduler-enlistment delay is %ld jiffies.\n", (long)j);
	WRITE_ONCE(jiffies_to_sched_qs, j);
}

// Writes clamp to at most one second; 0 stays 0.
extern "C" int param_set_first_fqs_jiffies(const char *val, const struct kernel_param *kp)
{
	unsigned long j;
	int ret = kstrtoul(val, 0, &j);

	if (!ret) {
		WRITE_ONCE(*(unsigned long *)kp->arg, (j > HZ) ? HZ : j);
		adjust_jiffies_till_sched_qs();
	}
	return ret;
}

// Writes clamp to 1 .. one second.
extern "C" int param_set_next_fqs_jiffies(const char *val, const struct kernel_param *kp)
{
	unsigned long j;
	int ret = kstrtoul(val, 0, &j);

	if (!ret) {
		WRITE_ONCE(*(unsigned long *)kp->arg, (j > HZ) ? HZ : (j ? j : 1));
		adjust_jiffies_till_sched_qs();
	}
	return ret;
}

static const struct kernel_param_ops first_fqs_jiffies_ops = { 0, param_set_first_fqs_jiffies, param_get_ulong,
							       nullptr };
static const struct kernel_param_ops next_fqs_jiffies_ops = { 0, param_set_next_fqs_jiffies, param_get_ulong,
							      nullptr };

#define rcutree_param_cb(name, ops, perm) __module_param_call("rcutree.", name, ops, &name, perm, -1, 0)
#define rcutree_param(name, type, perm) rcutree_param_cb(name, &param_ops_##type, perm)

rcutree_param_cb(jiffies_till_first_fqs, &first_fqs_jiffies_ops, 0644);
rcutree_param_cb(jiffies_till_next_fqs, &next_fqs_jiffies_ops, 0644);
rcutree_param(jiffies_till_sched_qs, ulong, 0444);
rcutree_param(jiffies_to_sched_qs, ulong, 0444);
rcutree_param(rcu_resched_ns, long, 0644);
rcutree_param(rcu_divisor, int, 0644);
rcutree_param(blimit, long, 0444);
rcutree_param(qhimark, long, 0444);
rcutree_param(qlowmark, long, 0444);
rcutree_param(qovld, long, 0444);
rcutree_param(kthread_prio, int, 0444);
rcutree_param(rcu_fanout_leaf, int, 0444);
rcutree_param(rcu_fanout_exact, bool, 0444);
rcutree_param(dump_tree, bool, 0444);
rcutree_param(gp_preinit_delay, int, 0444);
rcutree_param(gp_init_delay, int, 0444);
rcutree_param(gp_cleanup_delay, int, 0444);
rcutree_param(rcu_kick_kthreads, bool, 0644);
rcutree_param(rcu_min_cached_objs, int, 0444);
rcutree_param(rcu_delay_page_cache_fill_msec, int, 0444);

extern "C" int rcu_get_gp_kthreads_prio(void) { return kthread_prio; }
extern "C" unsigned long rcu_get_gp_seq(void) { return READ_ONCE(rcu_state.gp_seq); }
extern "C" unsigned long rcu_exp_batches_completed(void) { return rcu_state.expedited_sequence; }

extern "C" void rcutorture_get_gp_data(int test_type, int *flags, unsigned long *gp_seq)
{
	if (test_type != RCU_FLAVOR)
		return;
	*flags = READ_ONCE(rcu_state.gp_flags);
	*gp_seq = rcu_seq_current(&rcu_state.gp_seq);
}

extern "C" void rcu_gp_set_torture_wait(int duration) {}

extern "C" void rcu_gp_slow_register(atomic_t *rgssp)
{
	WARN_ON_ONCE(rcu_gp_slow_suppress);
	WRITE_ONCE(rcu_gp_slow_suppress, rgssp);
}

extern "C" void rcu_gp_slow_unregister(atomic_t *rgssp)
{
	WARN_ON_ONCE(rgssp && rgssp != rcu_gp_slow_suppress);
	WRITE_ONCE(rcu_gp_slow_suppress, nullptr);
}

// PM notifier actions.
#define PM_HIBERNATION_PREPARE 0x0001
#define PM_POST_HIBERNATION 0x0002
#define PM_SUSPEND_PREPARE 0x0003
#define PM_POST_SUSPEND 0x0004
#define NOTIFY_OK 0x0001

// Expedites grace periods across suspend and hibernation.
extern "C" int rcu_pm_notify(struct notifier_block *self, unsigned long action, void *hcpu)
{
	switch (action) {
	case PM_HIBERNATION_PREPARE:
	case PM_SUSPEND_PREPARE:
		// TODO: rcu_expedite_gp, with the update-side services.
		break;
	case PM_POST_HIBERNATION:
	case PM_POST_SUSPEND:
		// TODO: rcu_unexpedite_gp.
		break;
	default:
		break;
	}
	return NOTIFY_OK;
}

/*
 * The tree's shape and the forced-scan delays for nr_cpu_ids CPUs. A leaf
 * fanout that is out of range, or too small for the CPUs, falls back to
 * the built-in one.
 */
void rcu_compute_geometry(void)
{
	unsigned long d = RCU_JIFFIES_TILL_FORCE_QS + nr_cpu_ids / RCU_JIFFIES_FQS_DIV;
	unsigned long capacity[RCU_NUM_LVLS];
	int i;

	if (jiffies_till_first_fqs == RCU_JIFFIES_UNSET)
		jiffies_till_first_fqs = d;
	if (jiffies_till_next_fqs == RCU_JIFFIES_UNSET)
		jiffies_till_next_fqs = d;
	adjust_jiffies_till_sched_qs();

	if (rcu_fanout_leaf == RCU_FANOUT_LEAF && nr_cpu_ids == NR_CPUS)
		return;
	pr_info("Adjusting geometry for rcu_fanout_leaf=%d, nr_cpu_ids=%u\n", rcu_fanout_leaf, nr_cpu_ids);

	if (rcu_fanout_leaf < 2 || rcu_fanout_leaf > RCU_MASK_BITS) {
		rcu_fanout_leaf = RCU_FANOUT_LEAF;
		WARN_ON(1);
		return;
	}

	// Capacity of a tree of i + 1 levels.
	capacity[0] = rcu_fanout_leaf;
	for (i = 1; i < RCU_NUM_LVLS; i++)
		capacity[i] = capacity[i - 1] * RCU_FANOUT;
	if (nr_cpu_ids > capacity[RCU_NUM_LVLS - 1]) {
		rcu_fanout_leaf = RCU_FANOUT_LEAF;
		WARN_ON(1);
		return;
	}

	for (i = 0; nr_cpu_ids > capacity[i]; i++)
		;
	rcu_num_lvls = i + 1;
	rcu_num_nodes = 0;
	for (i = 0; i < rcu_num_lvls; i++) {
		num_rcu_lvl[i] = DIV_ROUND_UP(nr_cpu_ids, capacity[rcu_num_lvls - 1 - i]);
		rcu_num_nodes += num_rcu_lvl[i];
	}
}

extern "C" void rcu_init_geometry(void)
{
	static bool initialized;
	static unsigned int old_nr_cpu_ids;

	if (initialized) {
		// Node records were sized for the first count.
		WARN_ON_ONCE(old_nr_cpu_ids != nr_cpu_ids);
		return;
	}
	old_nr_cpu_ids = nr_cpu_ids;
	initialized = true;
	rcu_compute_geometry();
}

// Children per node at each level: exact fanouts, or balanced ones.
static void rcu_init_levelspread(int *levelspread, const int *levelcnt)
{
	if (rcu_fanout_exact) {
		levelspread[rcu_num_lvls - 1] = rcu_fanout_leaf;
		for (int i = rcu_num_lvls - 2; i >= 0; i--)
			levelspread[i] = RCU_FANOUT;
	} else {
		int cprv = nr_cpu_ids;

		for (int i = rcu_num_lvls - 1; i >= 0; i--) {
			int ccur = levelcnt[i];

			levelspread[i] = (cprv + ccur - 1) / ccur;
			cprv = ccur;
		}
	}
}

// TODO: the polled expedited grace period, with expedited grace periods.
static void sync_rcu_do_polled_gp(struct work_struct *wp) {}

// TODO: the stall handler, with stall warnings.
static void rcu_iw_handler(struct irq_work *iwp) {}

static void rcu_boot_init_nocb_percpu_data(struct rcu_data *rdp)
{
	init_waitqueue_head(&rdp->nocb_cb_wq);
	init_waitqueue_head(&rdp->nocb_gp_wq);
	init_waitqueue_head(&rdp->nocb_state_wq);
	raw_spin_lock_init(&rdp->nocb_lock);
	raw_spin_lock_init(&rdp->nocb_bypass_lock);
	raw_spin_lock_init(&rdp->nocb_gp_lock);
	// TODO: nocb_timer, bound to do_nocb_deferred_wakeup_timer.
	rcu_cblist_init(&rdp->nocb_bypass);
	mutex_init(&rdp->nocb_gp_kthread_mutex);
}

static void rcu_boot_init_percpu_data(int cpu)
{
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);

	rdp->grpmask = BIT(cpu - rdp->mynode->grplo);
	WARN_ON_ONCE(ct_dynticks_nesting() != 1);
	WARN_ON_ONCE(rcu_dynticks_in_eqs(rcu_dynticks_snap(cpu)));
	rdp->barrier_seq_snap = rcu_state.barrier_sequence;
	rdp->rcu_ofl_gp_seq = rcu_state.gp_seq;
	rdp->rcu_ofl_gp_flags = RCU_GP_CLEANED;
	rdp->rcu_onl_gp_seq = rcu_state.gp_seq;
	rdp->rcu_onl_gp_flags = RCU_GP_CLEANED;
	rdp->cpu = cpu;
	rcu_boot_init_nocb_percpu_data(rdp);
}

static void rcu_init_one(void)
{
	int levelspread[RCU_NUM_LVLS];
	int cpustride = 1;
	struct rcu_node *rnp;
	unsigned int cpu;
	int i, j;

	if (rcu_num_lvls <= 0 || rcu_num_lvls > RCU_NUM_LVLS)
		panic("rcu_init_one: rcu_num_lvls out of range");

	for (i = 1; i < rcu_num_lvls; i++)
		rcu_state.level[i] = rcu_state.level[i - 1] + num_rcu_lvl[i - 1];
	rcu_init_levelspread(levelspread, num_rcu_lvl);

	// Leaves first.
	for (i = rcu_num_lvls - 1; i >= 0; i--) {
		cpustride *= levelspread[i];
		rnp = rcu_state.level[i];
		for (j = 0; j < num_rcu_lvl[i]; j++, rnp++) {
			raw_spin_lock_init(&rnp->lock);
			raw_spin_lock_init(&rnp->fqslock);
			raw_spin_lock_init(&rnp->exp_poll_lock);
			spin_lock_init(&rnp->exp_lock);
			rnp->gp_seq = rcu_state.gp_seq;
			rnp->gp_seq_needed = rcu_state.gp_seq;
			rnp->completedqs = rcu_state.gp_seq;
			rnp->qsmask = 0;
			rnp->qsmaskinit = 0;
			rnp->grplo = j * cpustride;
			rnp->grphi = (j + 1) * cpustride - 1;
			if (rnp->grphi >= (int)nr_cpu_ids)
				rnp->grphi = nr_cpu_ids - 1;
			if (i == 0) {
				rnp->grpnum = 0;
				rnp->grpmask = 0;
				rnp->parent = nullptr;
			} else {
				rnp->grpnum = j % levelspread[i - 1];
				rnp->grpmask = BIT(rnp->grpnum);
				rnp->parent = rcu_state.level[i - 1] + j / levelspread[i - 1];
			}
			rnp->level = i;
			INIT_LIST_HEAD(&rnp->blkd_tasks);
			init_waitqueue_head(&rnp->nocb_gp_wq[0]);
			init_waitqueue_head(&rnp->nocb_gp_wq[1]);
			for (int k = 0; k < 4; k++)
				init_waitqueue_head(&rnp->exp_wq[k]);
			rt_mutex_init(&rnp->boost_mtx);
			mutex_init(&rnp->boost_kthread_mutex);
			rnp->exp_seq_poll_rq = RCU_GET_STATE_COMPLETED;
			INIT_WORK(&rnp->exp_poll_wq, sync_rcu_do_polled_gp);
		}
	}

	init_waitqueue_head(&rcu_state.gp_wq);
	init_waitqueue_head(&rcu_state.expedited_wq);
	rnp = rcu_state.level[rcu_num_lvls - 1];
	for_each_possible_cpu(cpu) {
		while ((int)cpu > rnp->grphi)
			rnp++;
		per_cpu_ptr(&rcu_data, cpu)->mynode = rnp;
		rcu_boot_init_percpu_data(cpu);
	}
}

static void rcu_dump_rcu_node_tree(void)
{
	int level = 0;
	struct rcu_node *rnp;

	pr_info("rcu_node tree layout dump\n");
	pr_info(" ");
	rcu_for_each_node_breadth_first(rnp) {
		if (rnp->level != level) {
			pr_cont("\n");
			pr_info(" ");
			level = rnp->level;
		}
		pr_cont("%d:%d ^%d  ", rnp->grplo, rnp->grphi, rnp->grpnum);
	}
	pr_cont("\n");
}

/*
 * The boot CPU's bring-up bookkeeping: prepared, started (grace periods wait
 * for it from now on) and fully functional.
 * TODO: replaced by rcutree_prepare_cpu, rcu_cpu_starting and
 * rcutree_online_cpu with CPU hotplug.
 */
void rcu_boot_cpu_online(int cpu)
{
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct rcu_node *rnp = rdp->mynode;
	unsigned long mask = rdp->grpmask;
	bool newcpu;

	// Prepared.
	rdp->qlen_last_fqs_check = 0;
	rdp->n_force_qs_snap = READ_ONCE(rcu_state.n_force_qs);
	rdp->blimit = blimit;
	per_cpu(context_tracking, cpu).dynticks_nesting = 1;
	if (!rcu_segcblist_is_enabled(&rdp->cblist))
		rcu_segcblist_init(&rdp->cblist);
	{
		Guard<raw_spinlock_t, IrqSave> guard(&rnp->lock);
		rdp->gp_seq = rnp->gp_seq;
		rdp->gp_seq_needed = rdp->gp_seq;
		rdp->cpu_no_qs.b.norm = true;
		rdp->core_needs_qs = false;
		rdp->rcu_iw_pending = false;
		init_irq_work(&rdp->rcu_iw, rcu_iw_handler);
		rdp->rcu_iw_gp_seq = rdp->gp_seq - 1;
	}
	rcu_state.n_online_cpus++;

	// Started.
	if (rdp->cpu_started)
		return;
	rdp->cpu_started = true;
	{
		Guard<raw_spinlock_t, IrqSave> ofl(&rcu_state.ofl_lock);
		rcu_dynticks_eqs_online();
		Guard<raw_spinlock_t> bl(&rcu_state.barrier_lock);
		Guard<raw_spinlock_t> node(&rnp->lock);
		WRITE_ONCE(rnp->qsmaskinitnext, rnp->qsmaskinitnext | mask);
		bl.unlock();
		newcpu = !(rnp->expmaskinitnext & mask);
		rnp->expmaskinitnext |= mask;
		smp_store_release(&rcu_state.ncpus, rcu_state.ncpus + newcpu);
		rdp->rcu_onl_gp_seq = READ_ONCE(rcu_state.gp_seq);
		rdp->rcu_onl_gp_flags = READ_ONCE(rcu_state.gp_flags);
	}
	smp_store_release(&rdp->beenonline, true);
	smp_mb(); // this CPU's readers come after the above

	// Fully functional.
	Guard<raw_spinlock_t, IrqSave> guard(&rnp->lock);
	rnp->ffmask |= mask;
}

// TODO: the self-tests of the update-side services.
static void rcu_early_boot_tests(void) {}

// TODO: the per-CPU batching records and the "rcu-kfree" shrinker, with
// batched kfree.
static void kfree_rcu_batch_init(void)
{
	if (rcu_delay_page_cache_fill_msec < 0 || rcu_delay_page_cache_fill_msec > 100 * 1000) {
		rcu_delay_page_cache_fill_msec = clamp(rcu_delay_page_cache_fill_msec, 0, 100 * 1000);
		pr_info("Adjusting rcutree.rcu_delay_page_cache_fill_msec to %d ms.\n", rcu_delay_page_cache_fill_msec);
	}
}

static void rcu_bootup_announce_oddness(void)
{
	if (rcu_fanout_exact)
		pr_info("\tHierarchical RCU autobalancing is disabled.\n");
	if (rcu_fanout_leaf != RCU_FANOUT_LEAF)
		pr_info("\tBoot-time adjustment of leaf fanout to %d.\n", rcu_fanout_leaf);
	if (nr_cpu_ids != NR_CPUS)
		pr_info("\tRCU restricting CPUs from NR_CPUS=%d to nr_cpu_ids=%u.\n", NR_CPUS, nr_cpu_ids);
	pr_info("\tRCU priority boosting: priority %d delay %d ms.\n", kthread_prio, RCU_BOOST_DELAY_MS);
	if (blimit != DEFAULT_RCU_BLIMIT)
		pr_info("\tBoot-time adjustment of callback invocation limit to %ld.\n", blimit);
	if (qhimark != DEFAULT_RCU_QHIMARK)
		pr_info("\tBoot-time adjustment of callback high-water mark to %ld.\n", qhimark);
	if (qlowmark != DEFAULT_RCU_QLOMARK)
		pr_info("\tBoot-time adjustment of callback low-water mark to %ld.\n", qlowmark);
	if (qovld != DEFAULT_RCU_QOVLD)
		pr_info("\tBoot-time adjustment of callback overload level to %ld.\n", qovld);
	if (jiffies_till_first_fqs != RCU_JIFFIES_UNSET)
		pr_info("\tBoot-time adjustment of first FQS scan delay to %ld jiffies.\n", (long)jiffies_till_first_fqs);
	if (jiffies_till_next_fqs != RCU_JIFFIES_UNSET)
		pr_info("\tBoot-time adjustment of subsequent FQS scan delay to %ld jiffies.\n",
			(long)jiffies_till_next_fqs);
	if (jiffies_till_sched_qs != RCU_JIFFIES_UNSET)
		pr_info("\tBoot-time adjustment of scheduler-enlistment delay to %ld jiffies.\n",
			(long)jiffies_till_sched_qs);
	if (rcu_kick_kthreads)
		pr_info("\tKick kthreads if too-long grace period.\n");
	if (gp_preinit_delay)
		pr_info("\tRCU debug GP pre-init slowdown %d jiffies.\n", gp_preinit_delay);
	if (gp_init_delay)
		pr_info("\tRCU debug GP init slowdown %d jiffies.\n", gp_init_delay);
	if (gp_cleanup_delay)
		pr_info("\tRCU debug GP cleanup slowdown %d jiffies.\n", gp_cleanup_delay);
	pr_info("\tRCU_SOFTIRQ processing moved to rcuc kthreads.\n");
	// TODO: the update-side services' announcement.
}

static void sanitize_kthread_prio(void)
{
	int kthread_prio_in = kthread_prio;

	if (kthread_prio < 1)
		kthread_prio = 1;
	else if (kthread_prio > 99)
		kthread_prio = 99;
	if (kthread_prio != kthread_prio_in)
		pr_alert("%s: Limited prio to %d from %d\n", __func__, kthread_prio, kthread_prio_in);
}

extern "C" void __init rcu_init(void)
{
	int cpu;

	rcu_early_boot_tests();
	kfree_rcu_batch_init();
	pr_info("Preemptible hierarchical RCU implementation.\n");
	rcu_bootup_announce_oddness();
	sanitize_kthread_prio();
	rcu_init_geometry();
	rcu_init_one();
	if (dump_tree)
		rcu_dump_rcu_node_tree();
	// Core processing runs in the per-CPU rcuc kthreads: no RCU softirq.
	// TODO: register rcu_pm_notify, with power management.

	WARN_ON(num_online_cpus() > 1);
	cpu = smp_processor_id();
	rcu_boot_cpu_online(cpu);

	rcu_gp_wq = alloc_workqueue("rcu_gp", WQ_MEM_RECLAIM, 0);
	WARN_ON(!rcu_gp_wq);
	rcu_par_gp_wq = alloc_workqueue("rcu_par_gp", WQ_MEM_RECLAIM, 0);
	WARN_ON(!rcu_par_gp_wq);

	qovld_calc = qovld < 0 ? 2 * qhimark : qovld;

	// Polled grace periods requested before now must complete.
	if (!(per_cpu_ptr(&rcu_data, cpu)->mynode->exp_seq_poll_rq & 0x1)) {
		// TODO: start_poll_synchronize_rcu_expedited, with expedited grace periods.
	}
}

extern "C" void rcu_scheduler_starting(void)
{
	unsigned long flags;
	struct rcu_node *rnp;

	WARN_ON(num_online_cpus() != 1);
	// TODO: warn if a context switch has happened, with the scheduler.
	local_irq_save(flags);
	rcu_for_each_node_breadth_first(rnp) {
		rnp->gp_seq = rcu_state.gp_seq;
		rnp->gp_seq_needed = rcu_state.gp_seq;
	}
	local_irq_restore(flags);
	rcu_scheduler_active = 1;
}

/* Quiescent states travelling up the tree. */

extern "C" void rcu_qs(void)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);

	if (rdp->cpu_no_qs.b.norm) {
		WRITE_ONCE(rdp->cpu_no_qs.b.norm, false);
		barrier(); // the CPU's report comes before the task forgets it owes one
		WRITE_ONCE(current->rcu_read_unlock_special.b.need_qs, false);
	}
}

// Hand over hand up the tree: each node is unlocked before its parent is
// taken, with interrupts off throughout.
extern "C" void rcu_report_qs_rnp(unsigned long mask, struct rcu_node *rnp, unsigned long gps, unsigned long flags)
	__no_thread_safety_analysis
{
	unsigned long oldmask = 0;
	struct rcu_node *rnp_c;

	for (;;) {
		// Already reported, or that grace period is over.
		if ((!(rnp->qsmask & mask) && mask) || rnp->gp_seq != gps) {
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			return;
		}
		WARN_ON_ONCE(oldmask);
		WARN_ON_ONCE(!rcu_is_leaf_node(rnp) && rcu_preempt_blocked_readers_cgp(rnp));
		WRITE_ONCE(rnp->qsmask, rnp->qsmask & ~mask);
		if (rnp->qsmask != 0 || rcu_preempt_blocked_readers_cgp(rnp)) {
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			return;
		}
		rnp->completedqs = rnp->gp_seq;
		mask = rnp->grpmask;
		if (!rnp->parent)
			break;
		raw_spin_unlock(&rnp->lock);
		rnp_c = rnp;
		rnp = rnp->parent;
		raw_spin_lock(&rnp->lock);
		oldmask = READ_ONCE(rnp_c->qsmask);
	}
	rcu_report_qs_rsp(flags);
}

// Called with the root locked; unlocks it.
extern "C" void rcu_report_qs_rsp(unsigned long flags) __no_thread_safety_analysis
{
	WARN_ON_ONCE(!rcu_gp_in_progress());
	WRITE_ONCE(rcu_state.gp_flags, READ_ONCE(rcu_state.gp_flags) | RCU_GP_FLAG_FQS);
	raw_spin_unlock_irqrestore(&rcu_get_root()->lock, flags);
	// TODO: rcu_gp_kthread_wake, with the grace-period kthread.
}

extern "C" void rcu_wake_cond(struct task_struct *t, int status)
{
	// A yielding kthread is left alone, except for the idle task.
	if (t && (status != RCU_KTHREAD_YIELDING || (current->flags & TASKF_IDLE)))
		wake_up_process(t);
}

// TODO: the grace-period kthread's loop.
static int rcu_gp_kthread(void *unused)
{
	while (!kthread_should_stop())
		;
	return 0;
}

/*
 * Starts the grace-period kthread.
 * TODO: an early initcall once kthreads run; registered before that, every
 * boot would report the failure to create it.
 */
extern "C" int rcu_spawn_gp_kthread(void)
{
	struct rcu_node *rnp;
	struct task_struct *t;

	rcu_scheduler_fully_active = 1;
	t = kthread_create(rcu_gp_kthread, nullptr, "%s", rcu_state.name);
	if (WARN_ONCE(IS_ERR(t), "%s: Could not start grace-period kthread, OOM is now expected behavior\n",
		      __func__))
		return 0;
	// TODO: SCHED_FIFO at kthread_prio (when non-zero), with the scheduler.
	rnp = rcu_get_root();
	{
		Guard<raw_spinlock_t, IrqSave> guard(&rnp->lock);
		WRITE_ONCE(rcu_state.gp_activity, jiffies);
		WRITE_ONCE(rcu_state.gp_req_activity, jiffies);
		smp_store_release(&rcu_state.gp_kthread, t);
	}
	wake_up_process(t);
	WARN_ON(num_online_cpus() > 1);
	rcu_spawn_one_boost_kthread(per_cpu_ptr(&rcu_data, smp_processor_id())->mynode);
	// TODO: this CPU's no-CBs kthreads, and the per-CPU "rcuc/%u" threads
	// after clearing every rcu_cpu_has_work.
	return 0;
}
