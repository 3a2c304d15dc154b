/*
 * Read-copy update: the tree flavour "rcu_preempt". Its state (the rcu_state
 * record, the node tree, the per-CPU records), the rcutree.* parameters and
 * its start-up live here.
 *
 * Readers are the preemptible ones of tree_plugin.cpp. The grace-period
 * kthread "rcu_preempt" drives grace periods through the node tree; each
 * CPU notices them from its tick and reports its quiescent states up the
 * tree; callbacks wait on per-CPU segmented lists and run in the per-CPU
 * "rcuc/%u" threads.
 */
#define pr_fmt(fmt) "rcu: " fmt

#include <telvo/smpboot.h>
#include <telvo/sched/syscalls.h>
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
#include <telvo/rcutree.h>
#include <telvo/suspend.h>
#include "tree.h"
#include "kvfree.h"
#include "rcu.h"
#include "rcu_segcblist.h"
#include "tree_dynticks.h"
#include <telvo/sched.h>
#include <telvo/sched_clock.h>
#include <telvo/time64.h>
#include <telvo/swait.h>
#include <telvo/completion.h>
#include <telvo/bottom_half.h>
#include <telvo/context_tracking_state.h>

#ifdef TELVO_HOST
/*
 * The host shim: host threads play tasks on CPUs without a scheduler to
 * report their readers, so readers also count themselves in one of two
 * counters. A grace period that the host cannot otherwise see (the early
 * single-task one) flips which counter new readers use and waits until the
 * old one drains, so pre-existing readers have left.
 */
struct rcu_host_reader {
	int nesting;
	int idx; // counter joined by the outermost lock
};

static thread_local struct rcu_host_reader this_reader;
static unsigned int rcu_gp_idx;
static unsigned long rcu_active_readers[2];
static DEFINE_RAW_SPINLOCK(rcu_host_gp_lock);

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

static void host_rcu_wait_for_readers(void)
{
	Guard<raw_spinlock_t> guard(&rcu_host_gp_lock);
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

// Host threads play CPUs; a cross-CPU call runs as the target CPU.
void host_set_cpu(int cpu);
#endif

/*
 * Until the grace-period kthread runs (kthreads cannot be created yet, and
 * then only one task runs), callbacks wait here, from any context, and a
 * work item or rcu_barrier runs them after an early-boot grace period. Once
 * the kthread runs, call_rcu uses the per-CPU lists and this only drains.
 */
static LLIST_HEAD(rcu_fallback_cbs);

/*
 * Grace periods start from the tick (rcu_pending) and CPUs report from it:
 * until the first tick the early mode stays, even with the kthreads running.
 */
bool rcu_tick_seen;
// Held while a batch waits and runs, so rcu_barrier sees earlier batches done.
// A sleeping lock: the wait sleeps, and callbacks may take sleeping locks.
static DEFINE_MUTEX(rcu_cb_mutex);

// kfree_rcu records the offset of the head inside its object, plus one so
// that a head at offset 0 is not a null function.

static inline bool rcu_is_kvfree_offset(rcu_callback_t f) { return (unsigned long)f - 1 < KVFREE_OFFSET_MAX; }

static void rcu_invoke(struct callback_head *head, rcu_callback_t f)
{
	if (rcu_is_kvfree_offset(f))
		kfree((char *)head - ((unsigned long)f - 1));
	else
		f(head);
}

static void rcu_process_fallback_callbacks(void)
{
	struct llist_node *batch;
	Guard<mutex> guard(&rcu_cb_mutex);

	batch = llist_del_all(&rcu_fallback_cbs);
	if (batch) {
		synchronize_rcu();
		// Oldest first.
		batch = llist_reverse_order(batch);
		while (batch) {
			struct callback_head *head = (struct callback_head *)batch;
			batch = batch->next;
			rcu_invoke(head, head->func);
		}
	}
}

static void rcu_callbacks_work_fn(struct work_struct *work) { rcu_process_fallback_callbacks(); }
static DECLARE_WORK(rcu_callbacks_work, rcu_callbacks_work_fn);

static void rcu_fallback_queue(struct callback_head *head)
{
	static_assert(__builtin_offsetof(struct callback_head, next) == 0, "the head doubles as an llist node");
	llist_add((struct llist_node *)head, &rcu_fallback_cbs);
	queue_work(system_wq, &rcu_callbacks_work);
}
/* The tree flavour's state. */

extern "C" {
constinit struct rcu_state rcu_state = {
	.level = { &rcu_state.node[0] },
	.gp_seq = RCU_SEQ_START,
	.gp_wq = __SWAIT_QUEUE_HEAD_INITIALIZER(rcu_state.gp_wq),
	.gp_seq_polled = RCU_SEQ_START,
	.barrier_mutex = __MUTEX_INITIALIZER(rcu_state.barrier_mutex),
	.barrier_completion = COMPLETION_INITIALIZER(rcu_state.barrier_completion),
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

// Expedites grace periods across suspend and hibernation.
extern "C" int rcu_pm_notify(struct notifier_block *self, unsigned long action, void *hcpu)
{
	switch (action) {
	case PM_HIBERNATION_PREPARE:
	case PM_SUSPEND_PREPARE:
		rcu_expedite_gp();
		break;
	case PM_POST_HIBERNATION:
	case PM_POST_SUSPEND:
		rcu_unexpedite_gp();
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

	init_swait_queue_head(&rcu_state.gp_wq);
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

static void check_cb_ovld_locked(struct rcu_data *rdp, struct rcu_node *rnp);

/*
 * CPU hotplug. Online changes only go into qsmaskinitnext; the grace-period
 * kthread moves them into qsmaskinit under ofl_lock when the next grace
 * period starts, so a running grace period never waits for a CPU that came
 * online during it.
 */
extern "C" int rcutree_prepare_cpu(unsigned int cpu)
{
	unsigned long flags;
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct rcu_node *rnp = rcu_get_root();

	raw_spin_lock_irqsave(&rnp->lock, flags);
	rdp->qlen_last_fqs_check = 0;
	rdp->n_force_qs_snap = READ_ONCE(rcu_state.n_force_qs);
	rdp->blimit = blimit;
	per_cpu(context_tracking, cpu).dynticks_nesting = 1;
	raw_spin_unlock(&rnp->lock);
	// A list still enabled (early-boot callbacks) is kept as it is.
	if (!rcu_segcblist_is_enabled(&rdp->cblist))
		rcu_segcblist_init(&rdp->cblist);
	// Not offloaded: this CPU's core processing handles its callbacks.
	rcu_segcblist_set_flags(&rdp->cblist, SCB_RCU_CORE);
	rnp = rdp->mynode;
	raw_spin_lock(&rnp->lock);
	rdp->gp_seq = READ_ONCE(rnp->gp_seq);
	rdp->gp_seq_needed = rdp->gp_seq;
	rdp->cpu_no_qs.b.norm = true;
	rdp->core_needs_qs = false;
	rdp->rcu_iw_pending = false;
	init_irq_work(&rdp->rcu_iw, rcu_iw_handler);
	rdp->rcu_iw_gp_seq = rdp->gp_seq - 1;
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	rcu_spawn_one_boost_kthread(rnp);
	// No CPU is offloaded: no no-CBs kthreads to make.
	rcu_state.n_online_cpus++;
	return 0;
}

// On the incoming CPU with interrupts off; also from rcu_init for the boot CPU.
extern "C" void rcu_cpu_starting(unsigned int cpu) __no_thread_safety_analysis
{
	unsigned long flags, mask;
	bool newcpu;
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct rcu_node *rnp = rdp->mynode;

	if (rdp->cpu_started)
		return;
	rdp->cpu_started = true;
	mask = rdp->grpmask;
	local_irq_save(flags);
	raw_spin_lock(&rcu_state.ofl_lock);
	rcu_dynticks_eqs_online();
	// rcu_barrier sees the CPU online exactly when it may have callbacks.
	raw_spin_lock(&rcu_state.barrier_lock);
	raw_spin_lock(&rnp->lock);
	WRITE_ONCE(rnp->qsmaskinitnext, rnp->qsmaskinitnext | mask);
	raw_spin_unlock(&rcu_state.barrier_lock);
	newcpu = !(rnp->expmaskinitnext & mask);
	rnp->expmaskinitnext |= mask;
	smp_store_release(&rcu_state.ncpus, rcu_state.ncpus + newcpu);
	rcu_gpnum_ovf(rnp, rdp);
	rdp->rcu_onl_gp_seq = READ_ONCE(rcu_state.gp_seq);
	rdp->rcu_onl_gp_flags = READ_ONCE(rcu_state.gp_flags);
	if (WARN_ON_ONCE(rnp->qsmask & mask)) {
		rcu_disable_urgency_upon_qs(rdp);
		// After the mask change; restores interrupts (still off here).
		rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
	} else {
		raw_spin_unlock(&rnp->lock);
	}
	raw_spin_unlock(&rcu_state.ofl_lock);
	local_irq_restore(flags);
	smp_store_release(&rdp->beenonline, true);
	smp_mb(); // this CPU's readers come after the above
}

extern "C" int rcutree_online_cpu(unsigned int cpu)
{
	unsigned long flags;
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct rcu_node *rnp = rdp->mynode;

	raw_spin_lock_irqsave(&rnp->lock, flags);
	rnp->ffmask |= rdp->grpmask;
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	if (!rcu_scheduler_active)
		return 0;
	rcu_boost_kthread_setaffinity(rnp, -1);
	// No CPU is tick-less: no global tick dependency to clear.
	return 0;
}

extern "C" int rcutree_offline_cpu(unsigned int cpu)
{
	unsigned long flags;
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct rcu_node *rnp = rdp->mynode;

	raw_spin_lock_irqsave(&rnp->lock, flags);
	rnp->ffmask &= ~rdp->grpmask;
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	rcu_boost_kthread_setaffinity(rnp, (int)cpu);
	return 0;
}

extern "C" int rcutree_dying_cpu(unsigned int cpu)
{
	(void)cpu;
	return 0;
}

// The dying CPU's last words, from its idle task.
extern "C" void rcu_report_dead(unsigned int cpu) __no_thread_safety_analysis
{
	unsigned long flags, mask;
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct rcu_node *rnp = rdp->mynode;

	// No CPU is offloaded: no deferred no-CBs wake-up.
	// TODO: report the expedited quiescent state, with expedited grace periods.
	preempt_disable();
	rcu_preempt_deferred_qs(current);
	preempt_enable();

	mask = rdp->grpmask;
	local_irq_save(flags);
	raw_spin_lock(&rcu_state.ofl_lock);
	raw_spin_lock(&rnp->lock);
	rdp->rcu_ofl_gp_seq = READ_ONCE(rcu_state.gp_seq);
	rdp->rcu_ofl_gp_flags = READ_ONCE(rcu_state.gp_flags);
	if (rnp->qsmask & mask) {
		// Before the mask change: the grace period stops waiting for us.
		rcu_disable_urgency_upon_qs(rdp);
		rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
		local_irq_save(flags);
		raw_spin_lock(&rnp->lock);
	}
	WRITE_ONCE(rnp->qsmaskinitnext, rnp->qsmaskinitnext & ~mask);
	raw_spin_unlock(&rnp->lock);
	raw_spin_unlock(&rcu_state.ofl_lock);
	local_irq_restore(flags);
	rdp->cpu_started = false;
}

// On a surviving CPU: adopts the dead CPU's callbacks.
extern "C" void rcutree_migrate_callbacks(int cpu) __no_thread_safety_analysis
{
	unsigned long flags;
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct rcu_data *my_rdp;
	struct rcu_node *my_rnp;
	bool needwake;

	// No list is offloaded, so the no-CBs lock and bypass are not needed.
	raw_spin_lock_irqsave(&rcu_state.barrier_lock, flags);
	if (rcu_segcblist_empty(&rdp->cblist)) {
		raw_spin_unlock_irqrestore(&rcu_state.barrier_lock, flags);
		return;
	}
	WARN_ON_ONCE(rcu_rdp_cpu_online(rdp));
	// A barrier in progress also covers the callbacks being moved.
	rcu_barrier_entrain(rdp);
	my_rdp = this_cpu_ptr(&rcu_data);
	my_rnp = my_rdp->mynode;
	raw_spin_lock(&my_rnp->lock);
	needwake = rcu_advance_cbs(my_rnp, rdp) || rcu_advance_cbs(my_rnp, my_rdp);
	rcu_segcblist_merge(&my_rdp->cblist, &rdp->cblist);
	raw_spin_unlock(&rcu_state.barrier_lock);
	// Otherwise this CPU's core processing numbers the moved callbacks.
	if (!needwake)
		needwake = rcu_advance_cbs(my_rnp, my_rdp);
	rcu_segcblist_disable(&rdp->cblist);
	WARN_ON_ONCE(rcu_segcblist_empty(&my_rdp->cblist) != !rcu_segcblist_n_cbs(&my_rdp->cblist));
	check_cb_ovld_locked(my_rdp, my_rnp);
	raw_spin_unlock_irqrestore(&my_rnp->lock, flags);
	if (needwake)
		rcu_gp_kthread_wake();
	WARN_ONCE(rcu_segcblist_n_cbs(&rdp->cblist) != 0 || !rcu_segcblist_empty(&rdp->cblist),
		  "rcu_cleanup_dead_cpu: Callbacks on offline CPU %d: qlen=%lu, 1stCB=%p\n", cpu,
		  rcu_segcblist_n_cbs(&rdp->cblist), rdp->cblist.head);
}

extern "C" int rcutree_dead_cpu(unsigned int cpu)
{
	rcu_state.n_online_cpus--;
	rcu_boost_kthread_setaffinity(per_cpu_ptr(&rcu_data, cpu)->mynode, -1);
	return 0;
}

extern "C" bool rcu_cpu_beenfullyonline(int cpu)
{
	return smp_load_acquire(&per_cpu_ptr(&rcu_data, cpu)->beenonline);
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
	rcupdate_announce_bootup_oddness();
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
	{
		static struct notifier_block rcu_pm_nb = { .notifier_call = rcu_pm_notify, .priority = 0 };

		WARN_ON(register_pm_notifier(&rcu_pm_nb));
	}

	WARN_ON(num_online_cpus() > 1);
	cpu = smp_processor_id();
	(void)rcutree_prepare_cpu(cpu);
	rcu_cpu_starting(cpu);
	(void)rcutree_online_cpu(cpu);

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

/* The grace-period kthread. */

extern "C" const char *const gp_state_names[RCU_GP_CLEANED + 1] = {
	"RCU_GP_IDLE",	   "RCU_GP_WAIT_GPS",  "RCU_GP_DONE_GPS", "RCU_GP_ONOFF",   "RCU_GP_INIT",
	"RCU_GP_WAIT_FQS", "RCU_GP_DOING_FQS", "RCU_GP_CLEANUP",  "RCU_GP_CLEANED",
};

// Forced scans at most this often while callbacks pile up.
#define DEFAULT_MAX_RCU_BLIMIT 10000
// Urge a reader that has held a grace period up this long (one second).
#define RCU_READER_NEED_QS_JIFFIES HZ
// Phases of rcu_gp_slow's period per node.
#define PER_RCU_NODE_PERIOD 3

// The stall timeout (21 s) that stall-check times are set from.
// TODO: rcu_jiffies_till_stall_check, with stall warnings.
#define RCU_STALL_TIMEOUT_JIFFIES (21 * HZ)

// The rcuc threads yield after this many passes with work still arriving.
#define RCU_KTHREAD_MAX_PASSES 10

static inline bool rcu_is_idle_task(struct task_struct *t) { return t->flags & TASKF_IDLE; }

// A debug slowdown between grace-period phases.
extern "C" void rcu_gp_slow(int delay)
{
	if (rcu_gp_slow_suppress && atomic_read(rcu_gp_slow_suppress) > 0)
		return;
	if (delay > 0 && !(rcu_seq_ctr(rcu_state.gp_seq) % (rcu_num_nodes * PER_RCU_NODE_PERIOD * delay))) {
		__set_current_state(TASK_IDLE);
		schedule_timeout(delay);
	}
}

// Tasks RCU sees the grace-period kthread pass a quiescent state.
// TODO: the Tasks RCU quiescent state, with Tasks RCU.
static inline void rcu_tasks_qs_here(void) {}

extern "C" void rcu_disable_urgency_upon_qs(struct rcu_data *rdp)
{
	WRITE_ONCE(rdp->rcu_urgent_qs, false);
	WRITE_ONCE(rdp->rcu_need_heavy_qs, false);
	// No CPU is tick-less, so no tick dependency was ever set.
	if (rdp->rcu_forced_tick)
		WRITE_ONCE(rdp->rcu_forced_tick, false);
}

// A leaf whose last CPU went offline clears its bit upward; rnp_leaf is
// locked, ancestors are taken here.
extern "C" void rcu_cleanup_dead_rnp(struct rcu_node *rnp_leaf) __no_thread_safety_analysis
{
	struct rcu_node *rnp = rnp_leaf;
	unsigned long mask;

	if (rnp->qsmaskinit || !list_empty(&rnp->blkd_tasks))
		return;
	for (;;) {
		mask = rnp->grpmask;
		rnp = rnp->parent;
		if (!rnp)
			break;
		raw_spin_lock(&rnp->lock);
		rnp->qsmaskinit &= ~mask;
		WARN_ON_ONCE(rnp->qsmask);
		if (rnp->qsmaskinit) {
			raw_spin_unlock(&rnp->lock);
			return;
		}
		raw_spin_unlock(&rnp->lock);
	}
}

// Applies the CPU on/offline changes buffered in a leaf since the last grace period.
static void rcu_gp_init_onoff(struct rcu_node *rnp) __no_thread_safety_analysis
{
	unsigned long flags, oldmask;

	local_irq_save(flags);
	raw_spin_lock(&rcu_state.ofl_lock);
	raw_spin_lock(&rnp->lock);
	if (rnp->qsmaskinit == rnp->qsmaskinitnext && !rnp->wait_blkd_tasks)
		goto out;
	oldmask = rnp->qsmaskinit;
	rnp->qsmaskinit = rnp->qsmaskinitnext;
	if (!oldmask != !rnp->qsmaskinit) {
		if (!oldmask) {
			// First CPU of the leaf came online.
			if (!rnp->wait_blkd_tasks) {
				struct rcu_node *rnp_c = rnp;
				for (struct rcu_node *rnp_p = rnp->parent; rnp_p; rnp_c = rnp_p, rnp_p = rnp_p->parent) {
					raw_spin_lock(&rnp_p->lock);
					unsigned long was = rnp_p->qsmaskinit;
					rnp_p->qsmaskinit |= rnp_c->grpmask;
					raw_spin_unlock(&rnp_p->lock);
					if (was)
						break;
				}
			}
		} else if (!list_empty(&rnp->blkd_tasks)) {
			rnp->wait_blkd_tasks = true;
		} else {
			rcu_cleanup_dead_rnp(rnp);
		}
	}
	if (rnp->wait_blkd_tasks && (list_empty(&rnp->blkd_tasks) || rnp->qsmaskinit)) {
		rnp->wait_blkd_tasks = false;
		if (!rnp->qsmaskinit)
			rcu_cleanup_dead_rnp(rnp);
	}
out:
	raw_spin_unlock(&rnp->lock);
	raw_spin_unlock(&rcu_state.ofl_lock);
	local_irq_restore(flags);
}

// Starts a grace period; false when there was nothing to start.
extern "C" bool rcu_gp_init(void) __no_thread_safety_analysis
{
	unsigned long flags, mask;
	struct rcu_data *rdp;
	struct rcu_node *rnp = rcu_get_root();

	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	raw_spin_lock_irq(&rnp->lock);
	if (!READ_ONCE(rcu_state.gp_flags)) {
		// Spurious wake-up.
		raw_spin_unlock_irq(&rnp->lock);
		return false;
	}
	WRITE_ONCE(rcu_state.gp_flags, 0);
	if (WARN_ON_ONCE(rcu_gp_in_progress())) {
		raw_spin_unlock_irq(&rnp->lock);
		return false;
	}

	// Stall-check times of the new grace period.
	WRITE_ONCE(rcu_state.gp_start, jiffies);
	WRITE_ONCE(rcu_state.jiffies_stall, jiffies + RCU_STALL_TIMEOUT_JIFFIES);
	WRITE_ONCE(rcu_state.jiffies_resched, jiffies + RCU_STALL_TIMEOUT_JIFFIES / 2);
	WRITE_ONCE(rcu_state.nr_fqs_jiffies_stall, 0);
	rcu_state.n_force_qs_gpstart = READ_ONCE(rcu_state.n_force_qs);

	rcu_seq_start(&rcu_state.gp_seq);
	// The polled interface sees the start too.
	if (!rcu_seq_state(rcu_state.gp_seq_polled))
		rcu_seq_start(&rcu_state.gp_seq_polled);
	rcu_state.gp_seq_polled_snap = rcu_state.gp_seq_polled;
	raw_spin_unlock_irq(&rnp->lock);

	WRITE_ONCE(rcu_state.gp_state, RCU_GP_ONOFF);
	rcu_for_each_leaf_node(rnp)
		rcu_gp_init_onoff(rnp);
	rcu_gp_slow(gp_preinit_delay);

	// Breadth-first, so no node sees the new number before its parent.
	WRITE_ONCE(rcu_state.gp_state, RCU_GP_INIT);
	rcu_for_each_node_breadth_first(rnp) {
		rcu_gp_slow(gp_init_delay);
		raw_spin_lock_irqsave(&rnp->lock, flags);
		rdp = this_cpu_ptr(&rcu_data);
		// Every task already queued blocks the new grace period.
		if (WARN_ON_ONCE(rnp->gp_tasks))
			dump_blkd_tasks(rnp, 10);
		if (!list_empty(&rnp->blkd_tasks) && (rnp->qsmaskinit || rnp->wait_blkd_tasks))
			WRITE_ONCE(rnp->gp_tasks, rnp->blkd_tasks.next);
		WARN_ON_ONCE(rnp->qsmask);
		WRITE_ONCE(rnp->qsmask, rnp->qsmaskinit);
		WRITE_ONCE(rnp->gp_seq, rcu_state.gp_seq);
		if (rnp == rdp->mynode)
			(void)__note_gp_changes(rnp, rdp);
		rnp->boost_time = jiffies + RCU_BOOST_DELAY_JIFFIES;
		// CPUs that went offline while the grace period was prepared.
		mask = rnp->qsmask & ~rnp->qsmaskinitnext;
		rnp->rcu_gp_init_mask = mask;
		if ((mask || rnp->wait_blkd_tasks) && rcu_is_leaf_node(rnp))
			rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
		else
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
		rcu_tasks_qs_here();
		WRITE_ONCE(rcu_state.gp_activity, jiffies);
	}
	return true;
}

// Time for the forced-scan loop to look: overload, a request, or the end.
extern "C" bool rcu_gp_fqs_check_wake(int *gfp)
{
	struct rcu_node *rnp = rcu_get_root();

	if (*gfp & RCU_GP_FLAG_OVLD)
		return true;
	*gfp = READ_ONCE(rcu_state.gp_flags);
	if (*gfp & RCU_GP_FLAG_FQS)
		return true;
	return !READ_ONCE(rnp->qsmask) && !rcu_preempt_blocked_readers_cgp(rnp);
}

// Reports every CPU of a leaf for which f finds a quiescent state; a leaf
// held up only by readers gets them boosted.
static void force_qs_rnp(int (*f)(struct rcu_data *rdp)) __no_thread_safety_analysis
{
	unsigned long flags, mask;
	struct rcu_node *rnp;

	rcu_state.cbovld = rcu_state.cbovldnext;
	rcu_state.cbovldnext = false;
	rcu_for_each_leaf_node(rnp) {
		rcu_tasks_qs_here();
		mask = 0;
		raw_spin_lock_irqsave(&rnp->lock, flags);
		rcu_state.cbovldnext |= !!rnp->cbovldmask;
		if (rnp->qsmask == 0) {
			if (rcu_preempt_blocked_readers_cgp(rnp))
				rcu_initiate_boost(rnp, flags);
			else
				raw_spin_unlock_irqrestore(&rnp->lock, flags);
			continue;
		}
		WARN_ON_ONCE(!rcu_is_leaf_node(rnp));
		for (int cpu = rnp->grplo; cpu <= rnp->grphi; cpu++) {
			struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);

			if (!(rnp->qsmask & rdp->grpmask))
				continue;
			if (f(rdp)) {
				mask |= rdp->grpmask;
				rcu_disable_urgency_upon_qs(rdp);
			}
		}
		if (mask)
			rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
		else
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
	}
}

// One forced scan: the first snapshots the holdouts, later ones compare.
extern "C" void rcu_gp_fqs(bool first)
{
	struct rcu_node *rnp = rcu_get_root();
	int nr_fqs = READ_ONCE(rcu_state.nr_fqs_jiffies_stall);

	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	WRITE_ONCE(rcu_state.n_force_qs, rcu_state.n_force_qs + 1);
	WARN_ON_ONCE(nr_fqs > 3);
	if (nr_fqs) {
		if (nr_fqs == 1)
			WRITE_ONCE(rcu_state.jiffies_stall, jiffies + RCU_STALL_TIMEOUT_JIFFIES);
		WRITE_ONCE(rcu_state.nr_fqs_jiffies_stall, nr_fqs - 1);
	}
	if (first)
		force_qs_rnp(dyntick_save_progress_counter);
	else
		force_qs_rnp(rcu_implicit_dynticks_qs);
	if (READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_FQS) {
		Guard<raw_spinlock_t, Irq> guard(&rnp->lock);
		WRITE_ONCE(rcu_state.gp_flags, READ_ONCE(rcu_state.gp_flags) & ~RCU_GP_FLAG_FQS);
	}
}

// Scans until the root shows every CPU and every blocking reader reported.
extern "C" void rcu_gp_fqs_loop(void)
{
	bool first = true;
	int gf = rcu_state.cbovld ? RCU_GP_FLAG_OVLD : 0;
	unsigned long j = READ_ONCE(jiffies_till_first_fqs);
	int ret = 0;
	struct rcu_node *rnp = rcu_get_root();

	for (;;) {
		if (rcu_state.cbovld)
			j = (j + 2) / 3 ?: 1;
		if (!ret || time_before(jiffies + j, rcu_state.jiffies_force_qs)) {
			WRITE_ONCE(rcu_state.jiffies_force_qs, jiffies + j);
			smp_wmb(); // the deadline before the kick time
			WRITE_ONCE(rcu_state.jiffies_kick_kthreads, jiffies + (j ? 3 * j : 2));
		}
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_WAIT_FQS);
		if (j)
			(void)swait_event_idle_timeout_exclusive(rcu_state.gp_wq, rcu_gp_fqs_check_wake(&gf), (long)j);
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_DOING_FQS);
		if (!READ_ONCE(rnp->qsmask) && !rcu_preempt_blocked_readers_cgp(rnp))
			break;
		if (!time_after(rcu_state.jiffies_force_qs, jiffies) || (gf & (RCU_GP_FLAG_FQS | RCU_GP_FLAG_OVLD))) {
			rcu_gp_fqs(first);
			gf = 0;
			if (first) {
				first = false;
				gf = rcu_state.cbovld ? RCU_GP_FLAG_OVLD : 0;
			}
			rcu_tasks_qs_here();
			WRITE_ONCE(rcu_state.gp_activity, jiffies);
			ret = 0;
			j = READ_ONCE(jiffies_till_next_fqs);
		} else {
			// A stray wake-up or a signal: keep the deadline.
			rcu_tasks_qs_here();
			WRITE_ONCE(rcu_state.gp_activity, jiffies);
			WARN_ON(signal_pending(current));
			ret = 1;
			j = time_after(jiffies, rcu_state.jiffies_force_qs) ? 1 : rcu_state.jiffies_force_qs - jiffies;
			gf = 0;
		}
	}
}

// A leaf's overload bit follows its CPUs' callback counts.
static void check_cb_ovld_locked(struct rcu_data *rdp, struct rcu_node *rnp)
{
	if (qovld_calc <= 0)
		return;
	if (rcu_segcblist_n_cbs(&rdp->cblist) >= qovld_calc)
		WRITE_ONCE(rnp->cbovldmask, rnp->cbovldmask | rdp->grpmask);
	else
		WRITE_ONCE(rnp->cbovldmask, rnp->cbovldmask & ~rdp->grpmask);
}

// Ends the grace period in every node, then in the flavour.
extern "C" void rcu_gp_cleanup(void) __no_thread_safety_analysis
{
	bool needgp = false;
	unsigned long gp_duration, new_gp_seq;
	struct rcu_data *rdp;
	struct rcu_node *rnp = rcu_get_root();
	wait_queue_head_t *wq;

	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	raw_spin_lock_irq(&rnp->lock);
	rcu_state.gp_end = jiffies;
	gp_duration = rcu_state.gp_end - rcu_state.gp_start;
	if (gp_duration > rcu_state.gp_max)
		rcu_state.gp_max = gp_duration;
	// End the polled grace period unless someone restarted it.
	if (rcu_state.gp_seq_polled_snap && rcu_state.gp_seq_polled_snap == rcu_state.gp_seq_polled) {
		rcu_seq_end(&rcu_state.gp_seq_polled);
		rcu_state.gp_seq_polled_exp_snap = 0;
	}
	rcu_state.gp_seq_polled_snap = 0;
	raw_spin_unlock_irq(&rnp->lock);

	// Nodes see the end before the flavour does.
	new_gp_seq = rcu_state.gp_seq;
	rcu_seq_end(&new_gp_seq);
	rcu_for_each_node_breadth_first(rnp) {
		raw_spin_lock_irq(&rnp->lock);
		if (WARN_ON_ONCE(rcu_preempt_blocked_readers_cgp(rnp)))
			dump_blkd_tasks(rnp, 10);
		WARN_ON_ONCE(rnp->qsmask);
		WRITE_ONCE(rnp->gp_seq, new_gp_seq);
		if (!rnp->parent)
			smp_mb(); // orders against failing polled checks
		rdp = this_cpu_ptr(&rcu_data);
		if (rnp == rdp->mynode)
			needgp = __note_gp_changes(rnp, rdp) || needgp;
		// Further grace periods requested through this node?
		if (ULONG_CMP_LT(rnp->gp_seq, rnp->gp_seq_needed))
			needgp = true;
		else
			WRITE_ONCE(rnp->gp_seq_needed, rnp->gp_seq); // no wrap
		if (rcu_is_leaf_node(rnp))
			for (int cpu = rnp->grplo; cpu <= rnp->grphi; cpu++)
				check_cb_ovld_locked(per_cpu_ptr(&rcu_data, cpu), rnp);
		wq = &rnp->nocb_gp_wq[rcu_seq_ctr(rnp->gp_seq) & 0x1];
		raw_spin_unlock_irq(&rnp->lock);
		wake_up_all(wq);
		rcu_tasks_qs_here();
		WRITE_ONCE(rcu_state.gp_activity, jiffies);
		rcu_gp_slow(gp_cleanup_delay);
	}
	rnp = rcu_get_root();
	raw_spin_lock_irq(&rnp->lock);

	rcu_seq_end(&rcu_state.gp_seq);
	WRITE_ONCE(rcu_state.gp_state, RCU_GP_IDLE);
	if (!needgp && ULONG_CMP_LT(rnp->gp_seq, rnp->gp_seq_needed))
		needgp = true;
	rdp = this_cpu_ptr(&rcu_data);
	// Another grace period is needed: the kthread finds the flag when it
	// loops back, without a wake-up.
	if (rcu_segcblist_is_offloaded(&rdp->cblist)) {
		if (needgp) {
			WRITE_ONCE(rcu_state.gp_flags, RCU_GP_FLAG_INIT);
			WRITE_ONCE(rcu_state.gp_req_activity, jiffies);
		} else {
			WRITE_ONCE(rcu_state.gp_flags, rcu_state.gp_flags & RCU_GP_FLAG_INIT);
		}
	} else if (!rcu_accelerate_cbs(rnp, rdp) && needgp) {
		WRITE_ONCE(rcu_state.gp_flags, RCU_GP_FLAG_INIT);
		WRITE_ONCE(rcu_state.gp_req_activity, jiffies);
	} else {
		WRITE_ONCE(rcu_state.gp_flags, rcu_state.gp_flags & RCU_GP_FLAG_INIT);
	}
	raw_spin_unlock_irq(&rnp->lock);
}

extern "C" int rcu_gp_kthread(void *unused)
{
	// Every CPU does RCU housekeeping: no affinity to restrict.
	for (;;) {
		for (;;) {
			WRITE_ONCE(rcu_state.gp_state, RCU_GP_WAIT_GPS);
			swait_event_idle_exclusive(rcu_state.gp_wq, READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_INIT);
			WRITE_ONCE(rcu_state.gp_state, RCU_GP_DONE_GPS);
			if (rcu_gp_init())
				break;
			rcu_tasks_qs_here();
			WRITE_ONCE(rcu_state.gp_activity, jiffies);
			WARN_ON(signal_pending(current));
		}
		rcu_gp_fqs_loop();
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_CLEANUP);
		rcu_gp_cleanup();
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_CLEANED);
	}
	return 0;
}

/* Requesting grace periods. */

/*
 * Funnels a request for grace period gp_seq_req from a leaf towards the
 * root, stopping at the first node that already covers it. rnp_start is
 * locked (interrupts off) and stays locked. True: wake the kthread.
 */
extern "C" bool rcu_start_this_gp(struct rcu_node *rnp_start, struct rcu_data *rdp, unsigned long gp_seq_req)
	__no_thread_safety_analysis
{
	bool ret = false;
	struct rcu_node *rnp;

	for (rnp = rnp_start; 1; rnp = rnp->parent) {
		if (rnp != rnp_start)
			raw_spin_lock(&rnp->lock);
		if (ULONG_CMP_GE(rnp->gp_seq_needed, gp_seq_req) || rcu_seq_started(&rnp->gp_seq, gp_seq_req) ||
		    (rnp != rnp_start && rcu_seq_state(rcu_seq_current(&rnp->gp_seq))))
			goto unlock_out;
		WRITE_ONCE(rnp->gp_seq_needed, gp_seq_req);
		if (rcu_seq_state(rcu_seq_current(&rnp->gp_seq)))
			// Cleanup will see the marking.
			goto unlock_out;
		if (rnp != rnp_start && rnp->parent)
			raw_spin_unlock(&rnp->lock);
		if (!rnp->parent)
			break; // the root stays locked
	}

	if (rcu_gp_in_progress())
		goto unlock_out;
	WRITE_ONCE(rcu_state.gp_flags, rcu_state.gp_flags | RCU_GP_FLAG_INIT);
	WRITE_ONCE(rcu_state.gp_req_activity, jiffies);
	if (!READ_ONCE(rcu_state.gp_kthread))
		goto unlock_out;
	ret = true;
unlock_out:
	// Push the furthest request down.
	if (ULONG_CMP_LT(gp_seq_req, rnp->gp_seq_needed)) {
		WRITE_ONCE(rnp_start->gp_seq_needed, rnp->gp_seq_needed);
		WRITE_ONCE(rdp->gp_seq_needed, rnp->gp_seq_needed);
	}
	if (rnp != rnp_start)
		raw_spin_unlock(&rnp->lock);
	return ret;
}

extern "C" bool rcu_accelerate_cbs(struct rcu_node *rnp, struct rcu_data *rdp)
{
	unsigned long gp_seq_req;

	if (!rcu_segcblist_pend_cbs(&rdp->cblist))
		return false;
	gp_seq_req = rcu_seq_snap(&rcu_state.gp_seq);
	if (rcu_segcblist_accelerate(&rdp->cblist, gp_seq_req))
		return rcu_start_this_gp(rnp, rdp, gp_seq_req);
	return false;
}

extern "C" void rcu_accelerate_cbs_unlocked(struct rcu_node *rnp, struct rcu_data *rdp)
{
	unsigned long c;
	bool needwake;

	c = rcu_seq_snap(&rcu_state.gp_seq);
	if (!READ_ONCE(rdp->gpwrap) && ULONG_CMP_GE(rdp->gp_seq_needed, c)) {
		// Already requested.
		(void)rcu_segcblist_accelerate(&rdp->cblist, c);
		return;
	}
	raw_spin_lock(&rnp->lock);
	needwake = rcu_accelerate_cbs(rnp, rdp);
	raw_spin_unlock(&rnp->lock);
	if (needwake)
		rcu_gp_kthread_wake();
}

extern "C" bool rcu_advance_cbs(struct rcu_node *rnp, struct rcu_data *rdp)
{
	if (!rcu_segcblist_pend_cbs(&rdp->cblist))
		return false;
	rcu_segcblist_advance(&rdp->cblist, rnp->gp_seq);
	return rcu_accelerate_cbs(rnp, rdp);
}

extern "C" void rcu_advance_cbs_nowake(struct rcu_node *rnp, struct rcu_data *rdp)
{
	if (!rcu_seq_state(rcu_seq_current(&rnp->gp_seq)) || !raw_spin_trylock(&rnp->lock))
		return;
	// A grace period runs, so the kthread needs no wake-up.
	if (rcu_seq_state(rcu_seq_current(&rnp->gp_seq)))
		WARN_ON_ONCE(rcu_advance_cbs(rnp, rdp));
	raw_spin_unlock(&rnp->lock);
}

// Wakes the grace-period kthread on an online CPU.
// TODO: from a CPU already marked offline, the wake-up goes to the first
// online CPU by a cross-CPU call, with CPU hotplug and cross-CPU calls.
static void swake_up_one_online(struct swait_queue_head *wqh) { swake_up_one(wqh); }

extern "C" void rcu_gp_kthread_wake(void)
{
	struct task_struct *t = READ_ONCE(rcu_state.gp_kthread);

	// The kthread looks at gp_flags before sleeping again.
	if ((current == t && !in_hardirq() && !in_serving_softirq()) || !READ_ONCE(rcu_state.gp_flags) || !t)
		return;
	WRITE_ONCE(rcu_state.gp_wake_time, jiffies);
	WRITE_ONCE(rcu_state.gp_wake_seq, READ_ONCE(rcu_state.gp_seq));
	swake_up_one_online(&rcu_state.gp_wq);
}

// Asks the kthread for a forced scan now; contention means one is coming.
extern "C" void rcu_force_quiescent_state(void) __no_thread_safety_analysis
{
	unsigned long flags;
	bool ret;
	struct rcu_node *rnp;
	struct rcu_node *rnp_old = nullptr;

	rnp = raw_cpu_ptr(&rcu_data)->mynode;
	for (; rnp; rnp = rnp->parent) {
		ret = (READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_FQS) || !raw_spin_trylock(&rnp->fqslock);
		if (rnp_old)
			raw_spin_unlock(&rnp_old->fqslock);
		if (ret)
			return;
		rnp_old = rnp;
	}
	// rnp_old is the root, its fqslock held.
	raw_spin_lock_irqsave(&rnp_old->lock, flags);
	raw_spin_unlock(&rnp_old->fqslock);
	if (READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_FQS) {
		raw_spin_unlock_irqrestore(&rnp_old->lock, flags);
		return;
	}
	WRITE_ONCE(rcu_state.gp_flags, READ_ONCE(rcu_state.gp_flags) | RCU_GP_FLAG_FQS);
	raw_spin_unlock_irqrestore(&rnp_old->lock, flags);
	rcu_gp_kthread_wake();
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
	rcu_gp_kthread_wake();
}

// This CPU's quiescent state, if it still counts, goes up the tree.
extern "C" void rcu_report_qs_rdp(struct rcu_data *rdp) __no_thread_safety_analysis
{
	unsigned long flags, mask;
	bool needacc = false;
	bool needwake = false;
	struct rcu_node *rnp;

	WARN_ON_ONCE(rdp->cpu != (int)smp_processor_id());
	rnp = rdp->mynode;
	raw_spin_lock_irqsave(&rnp->lock, flags);
	if (rdp->cpu_no_qs.b.norm || rdp->gp_seq != rnp->gp_seq || rdp->gpwrap) {
		// It belongs to an old grace period: a new one is needed.
		rdp->cpu_no_qs.b.norm = true;
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		return;
	}
	mask = rdp->grpmask;
	rdp->core_needs_qs = false;
	if (!(rnp->qsmask & mask)) {
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		return;
	}
	// The grace period cannot end before this report, so every callback
	// here can ride the next one.
	if (!rcu_segcblist_is_offloaded(&rdp->cblist))
		needwake = rcu_accelerate_cbs(rnp, rdp);
	else if (!rcu_segcblist_completely_offloaded(&rdp->cblist))
		needacc = true;
	rcu_disable_urgency_upon_qs(rdp);
	rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
	if (needwake)
		rcu_gp_kthread_wake();
	if (needacc) {
		Guard<raw_spinlock_t, IrqSave> guard(&rdp->nocb_lock);
		rcu_accelerate_cbs_unlocked(rnp, rdp);
	}
}

// The CPU catches up with its leaf's grace-period number; rnp locked.
extern "C" bool __note_gp_changes(struct rcu_node *rnp, struct rcu_data *rdp)
{
	bool ret = false;
	bool need_qs;
	bool offloaded = rcu_segcblist_is_offloaded(&rdp->cblist);

	if (rdp->gp_seq == rnp->gp_seq)
		return false;
	if (rcu_seq_completed_gp(rdp->gp_seq, rnp->gp_seq) || unlikely(READ_ONCE(rdp->gpwrap))) {
		if (!offloaded)
			ret = rcu_advance_cbs(rnp, rdp);
		rdp->core_needs_qs = false;
	} else {
		if (!offloaded)
			ret = rcu_accelerate_cbs(rnp, rdp);
		if (rdp->core_needs_qs)
			rdp->core_needs_qs = !!(rnp->qsmask & rdp->grpmask);
	}
	if (rcu_seq_new_gp(rdp->gp_seq, rnp->gp_seq) || unlikely(READ_ONCE(rdp->gpwrap))) {
		need_qs = !!(rnp->qsmask & rdp->grpmask);
		rdp->cpu_no_qs.b.norm = need_qs;
		rdp->core_needs_qs = need_qs;
		// Fresh stall counters for the new grace period.
		rdp->ticks_this_gp = 0;
		rdp->softirq_snap = 0;
		WRITE_ONCE(rdp->last_fqs_resched, jiffies);
	}
	rdp->gp_seq = rnp->gp_seq;
	if (ULONG_CMP_LT(rdp->gp_seq_needed, rnp->gp_seq_needed) || rdp->gpwrap)
		WRITE_ONCE(rdp->gp_seq_needed, rnp->gp_seq_needed);
	WRITE_ONCE(rdp->gpwrap, false);
	rcu_gpnum_ovf(rnp, rdp);
	return ret;
}

extern "C" void note_gp_changes(struct rcu_data *rdp) __no_thread_safety_analysis
{
	unsigned long flags;
	bool needwake;
	struct rcu_node *rnp;

	local_irq_save(flags);
	rnp = rdp->mynode;
	// Nothing changed, or the lock is busy: retry at a later tick.
	if ((rdp->gp_seq == rcu_seq_current(&rnp->gp_seq) && !unlikely(READ_ONCE(rdp->gpwrap))) ||
	    !raw_spin_trylock(&rnp->lock)) {
		local_irq_restore(flags);
		return;
	}
	needwake = __note_gp_changes(rnp, rdp);
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	if (needwake)
		rcu_gp_kthread_wake();
}

/* The per-CPU side: the tick, core processing and the rcuc threads. */

extern "C" int rcu_is_cpu_rrupt_from_idle(void)
{
	long nesting = ct_dynticks_nmi_nesting();

	// A nested interrupt did not come straight from idle.
	if (nesting > 1)
		return false;
	WARN_ON_ONCE(!nesting && !rcu_is_idle_task(current));
	return ct_dynticks_nesting() == 0;
}

// Whether this CPU has RCU work for its rcuc thread.
extern "C" int rcu_pending(int user)
{
	bool gp_in_progress;
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	struct rcu_node *rnp = rdp->mynode;

	// TODO: the CPU-stall check (check_cpu_stall), with stall warnings;
	// until then it finds nothing. No list is offloaded, so no no-CBs
	// wake-up is ever deferred.
	gp_in_progress = rcu_gp_in_progress();
	if ((user || rcu_is_cpu_rrupt_from_idle()) && rcu_nohz_full_cpu(rdp->cpu) &&
	    (!gp_in_progress || time_before(jiffies, READ_ONCE(rcu_state.gp_start) + RCU_READER_NEED_QS_JIFFIES)))
		return 0;
	// A quiescent state waits to be reported.
	if (rdp->core_needs_qs && !rdp->cpu_no_qs.b.norm && gp_in_progress)
		return 1;
	if (!rcu_segcblist_is_offloaded(&rdp->cblist) && rcu_segcblist_ready_cbs(&rdp->cblist))
		return 1;
	// Callbacks without a grace period, and none running.
	if (!gp_in_progress && rcu_segcblist_is_enabled(&rdp->cblist) &&
	    !rcu_segcblist_is_offloaded(&rdp->cblist) && !rcu_segcblist_restempty(&rdp->cblist, RCU_NEXT_READY_TAIL))
		return 1;
	if (rcu_seq_current(&rnp->gp_seq) != rdp->gp_seq || unlikely(READ_ONCE(rdp->gpwrap)))
		return 1;
	return 0;
}

extern "C" void rcu_sched_clock_irq(int user)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);

	rdp->ticks_this_gp++;
	if (unlikely(!rcu_tick_seen))
		WRITE_ONCE(rcu_tick_seen, true);
	if (smp_load_acquire(&rdp->rcu_urgent_qs)) {
		// Idle and user mode are quiescent already.
		if (!rcu_is_cpu_rrupt_from_idle() && !user)
			set_tsk_need_resched(current);
		WRITE_ONCE(rdp->rcu_urgent_qs, false);
	}
	rcu_flavor_sched_clock_irq(user);
	if (rcu_pending(user))
		invoke_rcu_core();
	// TODO: the voluntary context switch of Tasks RCU for user and idle
	// ticks, with Tasks RCU.
}

// Core processing runs in this CPU's rcuc thread, never in a softirq.
extern "C" void invoke_rcu_core(void)
{
	unsigned long flags;
	struct task_struct *t;
	struct rcu_data *rdp;

	if (!cpu_online(smp_processor_id()))
		return;
	local_irq_save(flags);
	rdp = this_cpu_ptr(&rcu_data);
	WRITE_ONCE(rdp->rcu_cpu_has_work, 1);
	t = READ_ONCE(rdp->rcu_cpu_kthread_task);
	if (t && t != current)
		rcu_wake_cond(t, READ_ONCE(rdp->rcu_cpu_kthread_status));
	local_irq_restore(flags);
}

// Reports a quiescent state this CPU passed, once it knows its grace period.
static void rcu_check_quiescent_state(struct rcu_data *rdp)
{
	note_gp_changes(rdp);
	if (!rdp->core_needs_qs || rdp->cpu_no_qs.b.norm)
		return;
	rcu_report_qs_rdp(rdp);
}

extern "C" void rcu_core(void)
{
	unsigned long flags;
	struct rcu_data *rdp = raw_cpu_ptr(&rcu_data);
	struct rcu_node *rnp = rdp->mynode;
	// Read once: offloading may change concurrently.
	const bool do_batch = !rcu_segcblist_completely_offloaded(&rdp->cblist);

	if (!cpu_online(smp_processor_id()))
		return;
	WARN_ON_ONCE(!rdp->beenonline);

	// Bottom halves off make this a reader: the report waits for the end.
	if (!(preempt_count() & PREEMPT_MASK))
		rcu_preempt_deferred_qs(current);
	else if (rcu_preempt_need_deferred_qs(current))
		set_tsk_need_resched(current);

	rcu_check_quiescent_state(rdp);

	// Callbacks that nobody has requested a grace period for yet.
	if (!rcu_gp_in_progress() && rcu_segcblist_is_enabled(&rdp->cblist) && do_batch) {
		local_irq_save(flags);
		if (!rcu_segcblist_restempty(&rdp->cblist, RCU_NEXT_READY_TAIL))
			rcu_accelerate_cbs_unlocked(rnp, rdp);
		local_irq_restore(flags);
	}

	// TODO: clamp the stall timeout, with stall warnings.
	if (do_batch && rcu_segcblist_ready_cbs(&rdp->cblist) && likely(READ_ONCE(rcu_scheduler_fully_active))) {
		rcu_do_batch(rdp);
		if (rcu_segcblist_ready_cbs(&rdp->cblist))
			invoke_rcu_core();
	}
	// No list is offloaded: no deferred no-CBs wake-up.
}

extern "C" int rcu_cpu_kthread_should_run(unsigned int cpu)
{
	return READ_ONCE(per_cpu_ptr(&rcu_data, cpu)->rcu_cpu_has_work);
}

extern "C" void rcu_cpu_kthread_setup(unsigned int cpu)
{
	struct sched_param sp = { .sched_priority = kthread_prio };

	// Boosted readers must not starve the callbacks that free their memory.
	(void)sched_setscheduler_nocheck(current, SCHED_FIFO, &sp);
	WRITE_ONCE(per_cpu_ptr(&rcu_data, cpu)->rcuc_activity, jiffies);
}

extern "C" void rcu_cpu_kthread_park(unsigned int cpu)
{
	WRITE_ONCE(per_cpu_ptr(&rcu_data, cpu)->rcu_cpu_kthread_status, RCU_KTHREAD_OFFCPU);
}

// One turn of the rcuc thread: up to 10 passes, then it yields 2 jiffies.
extern "C" void rcu_cpu_kthread(unsigned int cpu)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	unsigned long flags;
	char work;

	for (int spincnt = 0; spincnt < RCU_KTHREAD_MAX_PASSES; spincnt++) {
		WRITE_ONCE(rdp->rcuc_activity, jiffies);
		local_bh_disable();
		WRITE_ONCE(rdp->rcu_cpu_kthread_status, RCU_KTHREAD_RUNNING);
		local_irq_save(flags);
		work = rdp->rcu_cpu_has_work;
		WRITE_ONCE(rdp->rcu_cpu_has_work, 0);
		local_irq_restore(flags);
		if (work)
			rcu_core();
		local_bh_enable();
		if (!READ_ONCE(rdp->rcu_cpu_has_work)) {
			WRITE_ONCE(rdp->rcu_cpu_kthread_status, RCU_KTHREAD_WAITING);
			return;
		}
	}
	// Work keeps arriving: let other tasks on this CPU run.
	WRITE_ONCE(rdp->rcu_cpu_kthread_status, RCU_KTHREAD_YIELDING);
	__set_current_state(TASK_IDLE);
	schedule_timeout(2);
	WRITE_ONCE(rdp->rcu_cpu_kthread_status, RCU_KTHREAD_WAITING);
	WRITE_ONCE(rdp->rcuc_activity, jiffies);
}

/*
 * The rcuc threads, one per CPU, bound and parked with their CPU. The set
 * keeps its own per-CPU slot; the CPU's record gets the thread once it is
 * made, for the wake-ups of invoke_rcu_core.
 */
static DEFINE_PER_CPU(struct task_struct *, rcuc_threads);

static void rcu_cpu_kthread_create(unsigned int cpu)
{
	WRITE_ONCE(per_cpu_ptr(&rcu_data, cpu)->rcu_cpu_kthread_task, per_cpu(rcuc_threads, cpu));
}

static struct smp_hotplug_thread rcuc_thread_set = {
	.store = &rcuc_threads,
	.list = {},
	.thread_should_run = rcu_cpu_kthread_should_run,
	.thread_fn = rcu_cpu_kthread,
	.create = rcu_cpu_kthread_create,
	.setup = rcu_cpu_kthread_setup,
	.cleanup = nullptr,
	.park = rcu_cpu_kthread_park,
	.unpark = nullptr,
	.selfparking = false,
	.thread_comm = "rcuc/%u",
};

extern "C" void rcu_softirq_qs(void)
{
	rcu_qs();
	rcu_preempt_deferred_qs(current);
	// TODO: the Tasks RCU quiescent state, with Tasks RCU.
}

extern "C" int rcu_needs_cpu(void)
{
	struct rcu_segcblist *cbl = &this_cpu_ptr(&rcu_data)->cblist;

	return !rcu_segcblist_empty(cbl) && !rcu_segcblist_is_offloaded(cbl);
}

extern "C" void rcu_request_urgent_qs_task(struct task_struct *t)
{
	int cpu;

	barrier();
	cpu = READ_ONCE(t->thread_info.cpu);
	if (!task_curr(t))
		return;
	smp_store_release(&per_cpu_ptr(&rcu_data, cpu)->rcu_urgent_qs, true);
}

extern "C" void rcu_wake_cond(struct task_struct *t, int status)
{
	// A yielding kthread is left alone, except for the idle task.
	if (t && (status != RCU_KTHREAD_YIELDING || rcu_is_idle_task(current)))
		wake_up_process(t);
}

/* Callbacks. */

// Corrects this CPU's overload bit when its count crossed the limit.
static void check_cb_ovld(struct rcu_data *rdp)
{
	struct rcu_node *const rnp = rdp->mynode;

	if (qovld_calc <= 0 ||
	    ((rcu_segcblist_n_cbs(&rdp->cblist) >= qovld_calc) == !!(READ_ONCE(rnp->cbovldmask) & rdp->grpmask)))
		return;
	Guard<raw_spinlock_t> guard(&rnp->lock);
	check_cb_ovld_locked(rdp, rnp);
}

// After queuing: hurry grace periods along when callbacks pile up.
static void __call_rcu_core(struct rcu_data *rdp, struct callback_head *head, unsigned long flags)
{
	if (!rcu_is_watching())
		invoke_rcu_core();
	if (irqs_disabled_flags(flags) || !cpu_online(smp_processor_id()))
		return;
	if (unlikely(rcu_segcblist_n_cbs(&rdp->cblist) > rdp->qlen_last_fqs_check + qhimark)) {
		note_gp_changes(rdp);
		if (!rcu_gp_in_progress()) {
			rcu_accelerate_cbs_unlocked(rdp->mynode, rdp);
		} else {
			rdp->blimit = DEFAULT_MAX_RCU_BLIMIT;
			if (READ_ONCE(rcu_state.n_force_qs) == rdp->n_force_qs_snap &&
			    rcu_segcblist_first_pend_cb(&rdp->cblist) != head)
				rcu_force_quiescent_state();
			rdp->n_force_qs_snap = READ_ONCE(rcu_state.n_force_qs);
			rdp->qlen_last_fqs_check = rcu_segcblist_n_cbs(&rdp->cblist);
		}
	}
}

static void __call_rcu_common(struct callback_head *head, rcu_callback_t func)
{
	unsigned long flags;
	struct rcu_data *rdp;

	head->func = func;
	head->next = nullptr;
	// TODO: until the grace-period kthread and the tick run, the early list.
	if (!rcu_gp_machinery_runs()) {
		rcu_fallback_queue(head);
		return;
	}
	local_irq_save(flags);
	rdp = this_cpu_ptr(&rcu_data);
	if (unlikely(!rcu_segcblist_is_enabled(&rdp->cblist))) {
		// Before rcu_init, or on an offline CPU.
		WARN_ON_ONCE(rcu_scheduler_active);
		WARN_ON_ONCE(!rcu_is_watching());
		if (rcu_segcblist_empty(&rdp->cblist))
			rcu_segcblist_init(&rdp->cblist);
	}
	check_cb_ovld(rdp);
	rcu_segcblist_enqueue(&rdp->cblist, head);
	__call_rcu_core(rdp, head, flags);
	local_irq_restore(flags);
}

extern "C" void call_rcu(struct callback_head *head, rcu_callback_t func)
{
	WARN_ON_ONCE((unsigned long)head & 0x3);
	if (WARN_ON_ONCE(!func))
		return;
	__call_rcu_common(head, func);
}

// Invokes this CPU's ready callbacks.
extern "C" void rcu_do_batch(struct rcu_data *rdp)
{
	unsigned long flags;
	long bl, count = 0, pending;
	int div;
	u64 tlimit = 0;
	struct callback_head *rhp;
	struct rcu_cblist rcl = RCU_CBLIST_INITIALIZER(rcl);
	const bool in_softirq = in_serving_softirq();

	if (!rcu_segcblist_ready_cbs(&rdp->cblist))
		return;
	local_irq_save(flags);
	WARN_ON_ONCE(!cpu_online(smp_processor_id()));
	pending = rdp->cblist.seglen[RCU_DONE_TAIL];
	div = READ_ONCE(rcu_divisor);
	div = div < 0 ? 7 : div > 30 ? 30 : div;
	bl = max(rdp->blimit, pending >> div);
	if (in_softirq && unlikely(bl > 100)) {
		long rrn = READ_ONCE(rcu_resched_ns);

		rrn = rrn < NSEC_PER_MSEC ? NSEC_PER_MSEC : rrn > NSEC_PER_SEC ? NSEC_PER_SEC : rrn;
		tlimit = local_clock() + rrn;
	}
	// Counts stay, so that rcu_barrier stays conservative.
	rcu_segcblist_extract_done_cbs(&rdp->cblist, &rcl);
	if (rcu_segcblist_is_offloaded(&rdp->cblist))
		rdp->qlen_last_fqs_check = rcu_segcblist_n_cbs(&rdp->cblist);
	local_irq_restore(flags);

	for (rhp = rcu_cblist_dequeue(&rcl); rhp; rhp = rcu_cblist_dequeue(&rcl)) {
		rcu_callback_t f;

		count++;
		f = rhp->func;
		if (unlikely(!f)) {
			// Usually queued twice: say whose it is and skip it.
			(void)kmem_dump_obj(rhp);
			continue;
		}
		WRITE_ONCE(rhp->func, (rcu_callback_t) nullptr);
		rcu_invoke(rhp, f);

		if (in_softirq) {
			if (count >= bl && (need_resched() || !rcu_is_idle_task(current)))
				break;
			if (unlikely(tlimit) && !(count & 31) && local_clock() >= tlimit)
				break;
		} else {
			// Softirqs and the end of the bottom-half reader between
			// any two callbacks.
			local_bh_enable();
			// TODO: the Tasks RCU quiescent state, with Tasks RCU.
			local_bh_disable();
		}
	}

	local_irq_save(flags);
	rdp->n_cbs_invoked += count;
	rcu_segcblist_insert_done_cbs(&rdp->cblist, &rcl);
	rcu_segcblist_add_len(&rdp->cblist, -count);

	count = rcu_segcblist_n_cbs(&rdp->cblist);
	if (rdp->blimit >= DEFAULT_MAX_RCU_BLIMIT && count <= qlowmark)
		rdp->blimit = blimit;
	if (count == 0 && rdp->qlen_last_fqs_check != 0) {
		rdp->qlen_last_fqs_check = 0;
		rdp->n_force_qs_snap = READ_ONCE(rcu_state.n_force_qs);
	} else if (count < rdp->qlen_last_fqs_check - qhimark) {
		rdp->qlen_last_fqs_check = count;
	}
	// A double call_rcu leaves these behind.
	bool empty = rcu_segcblist_empty(&rdp->cblist);
	WARN_ON_ONCE(count == 0 && !empty);
	WARN_ON_ONCE(count == 0 && rcu_segcblist_n_segment_cbs(&rdp->cblist) != 0);
	WARN_ON_ONCE(!empty && rcu_segcblist_n_segment_cbs(&rdp->cblist) == 0);
	local_irq_restore(flags);
}

/* Barriers. */

extern "C" void rcu_barrier_callback(struct callback_head *rhp)
{
	if (atomic_dec_and_test(&rcu_state.barrier_cpu_count))
		complete(&rcu_state.barrier_completion);
}

// Queues the CPU's barrier callback behind all its callbacks, once per barrier.
extern "C" void rcu_barrier_entrain(struct rcu_data *rdp)
{
	unsigned long gseq = READ_ONCE(rcu_state.barrier_sequence);
	unsigned long lseq = READ_ONCE(rdp->barrier_seq_snap);

	if (rcu_seq_state(lseq) || !rcu_seq_state(gseq) || rcu_seq_ctr(gseq) != rcu_seq_ctr(lseq))
		return;
	rdp->barrier_head.func = rcu_barrier_callback;
	// No list is offloaded: no bypass to flush.
	if (rcu_segcblist_entrain(&rdp->cblist, &rdp->barrier_head))
		atomic_inc(&rcu_state.barrier_cpu_count);
	smp_store_release(&rdp->barrier_seq_snap, gseq);
}

extern "C" void rcu_barrier_handler(void *cpu_in)
{
	uintptr_t cpu = (uintptr_t)cpu_in;
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);

	WARN_ON_ONCE(cpu != smp_processor_id() || (int)cpu != rdp->cpu);
	Guard<raw_spinlock_t> guard(&rcu_state.barrier_lock);
	rcu_barrier_entrain(rdp);
}

/*
 * Runs the barrier handler on cpu, waiting for it.
 * TODO: smp_call_function_single, with cross-CPU calls; until then only
 * the current CPU can be called (the only one online).
 */
static int rcu_barrier_call(int cpu)
{
	unsigned long flags;
	int me = (int)raw_smp_processor_id();

	if (cpu != me) {
#ifdef TELVO_HOST
		host_set_cpu(cpu);
		local_irq_save(flags);
		rcu_barrier_handler((void *)(uintptr_t)cpu);
		local_irq_restore(flags);
		host_set_cpu(me);
		return 0;
#else
		return -ENXIO;
#endif
	}
	local_irq_save(flags);
	rcu_barrier_handler((void *)(uintptr_t)cpu);
	local_irq_restore(flags);
	return 0;
}

// Waits until every callback queued before the call has run.
extern "C" void rcu_barrier(void)
{
	uintptr_t cpu;
	unsigned long flags, gseq;
	struct rcu_data *rdp;
	unsigned long s = rcu_seq_snap(&rcu_state.barrier_sequence);

	// Callbacks queued before the grace-period kthread ran.
	do {
		rcu_process_fallback_callbacks();
	} while (!llist_empty(&rcu_fallback_cbs));

	mutex_lock(&rcu_state.barrier_mutex);
	// A barrier that began after this call has done the work.
	if (rcu_seq_done(&rcu_state.barrier_sequence, s)) {
		smp_mb();
		mutex_unlock(&rcu_state.barrier_mutex);
		return;
	}

	raw_spin_lock_irqsave(&rcu_state.barrier_lock, flags);
	rcu_seq_start(&rcu_state.barrier_sequence);
	gseq = rcu_state.barrier_sequence;
	reinit_completion(&rcu_state.barrier_completion);
	// Not 0: an early callback must not complete the barrier.
	atomic_set(&rcu_state.barrier_cpu_count, 2);
	raw_spin_unlock_irqrestore(&rcu_state.barrier_lock, flags);

	for_each_possible_cpu(cpu) {
		rdp = per_cpu_ptr(&rcu_data, cpu);
retry:
		if (smp_load_acquire(&rdp->barrier_seq_snap) == gseq)
			continue;
		raw_spin_lock_irqsave(&rcu_state.barrier_lock, flags);
		if (!rcu_segcblist_n_cbs(&rdp->cblist)) {
			WRITE_ONCE(rdp->barrier_seq_snap, gseq);
			raw_spin_unlock_irqrestore(&rcu_state.barrier_lock, flags);
			continue;
		}
		if (!rcu_rdp_cpu_online(rdp)) {
			rcu_barrier_entrain(rdp);
			WARN_ON_ONCE(READ_ONCE(rdp->barrier_seq_snap) != gseq);
			raw_spin_unlock_irqrestore(&rcu_state.barrier_lock, flags);
			continue;
		}
		raw_spin_unlock_irqrestore(&rcu_state.barrier_lock, flags);
		if (rcu_barrier_call((int)cpu)) {
			// The CPU is going away: try again in a jiffy.
			__set_current_state(TASK_UNINTERRUPTIBLE);
			schedule_timeout(1);
			goto retry;
		}
		WARN_ON_ONCE(READ_ONCE(rdp->barrier_seq_snap) != gseq);
	}

	if (atomic_sub_and_test(2, &rcu_state.barrier_cpu_count))
		complete(&rcu_state.barrier_completion);
	wait_for_completion(&rcu_state.barrier_completion);

	rcu_seq_end(&rcu_state.barrier_sequence);
	gseq = rcu_state.barrier_sequence;
	for_each_possible_cpu(cpu)
		WRITE_ONCE(per_cpu_ptr(&rcu_data, cpu)->barrier_seq_snap, gseq);
	mutex_unlock(&rcu_state.barrier_mutex);
}

/* Synchronous and polled grace periods. */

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
 */
static void rcu_early_boot_gp(void)
{
	struct rcu_node *rnp;
	unsigned long flags;

#ifdef TELVO_HOST
	// Host threads are more than one task.
	host_rcu_wait_for_readers();
#endif
	rcu_poll_gp_seq_start_unlocked(&rcu_state.gp_seq_polled_snap);
	rcu_poll_gp_seq_end_unlocked(&rcu_state.gp_seq_polled_snap);

	local_irq_save(flags);
#ifdef TELVO_HOST
	// Host threads play CPUs that are all online; they take turns here.
	Guard<raw_spinlock_t> host_guard(&rcu_host_gp_lock);
#else
	WARN_ON_ONCE(num_online_cpus() > 1);
#endif
	rcu_state.gp_seq += (1 << RCU_SEQ_CTR_SHIFT);
	for (rnp = this_cpu_ptr(&rcu_data)->mynode; rnp; rnp = rnp->parent)
		rnp->gp_seq_needed = rnp->gp_seq = rcu_state.gp_seq;
	local_irq_restore(flags);
}

extern "C" void synchronize_rcu(void)
{
	// Waiting for ourselves would never end.
	if (WARN_ON_ONCE(current->rcu_read_lock_nesting > 0))
		return;
	// TODO: until the grace-period kthread and the tick run, one task runs.
	if (!rcu_scheduler_active || !rcu_gp_machinery_runs()) {
		rcu_early_boot_gp();
		return;
	}
	if (rcu_gp_is_expedited())
		synchronize_rcu_expedited();
	else
		wait_rcu_gp(call_rcu);
}

extern "C" unsigned long get_state_synchronize_rcu(void)
{
	smp_mb(); // callers' earlier accesses are covered
	return rcu_seq_snap(&rcu_state.gp_seq_polled);
}

// Makes sure a grace period is requested.
static void start_poll_synchronize_rcu_common(void)
{
	unsigned long flags;
	bool needwake;
	struct rcu_data *rdp;
	struct rcu_node *rnp;

	local_irq_save(flags);
	rdp = this_cpu_ptr(&rcu_data);
	rnp = rdp->mynode;
	raw_spin_lock(&rnp->lock);
	needwake = rcu_start_this_gp(rnp, rdp, rcu_seq_snap(&rcu_state.gp_seq));
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	if (needwake)
		rcu_gp_kthread_wake();
}

extern "C" unsigned long start_poll_synchronize_rcu(void)
{
	unsigned long gp_seq = get_state_synchronize_rcu();

	start_poll_synchronize_rcu_common();
	return gp_seq;
}

extern "C" bool poll_state_synchronize_rcu(unsigned long oldstate)
{
	if (oldstate == RCU_GET_STATE_COMPLETED || rcu_seq_done_exact(&rcu_state.gp_seq_polled, oldstate)) {
		smp_mb(); // the caller's later accesses come after the grace period
		return true;
	}
	return false;
}

extern "C" void cond_synchronize_rcu(unsigned long oldstate)
{
	if (!poll_state_synchronize_rcu(oldstate))
		synchronize_rcu();
}

extern "C" void get_completed_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp)
{
	rgosp->rgos_norm = RCU_GET_STATE_COMPLETED;
	rgosp->rgos_exp = RCU_GET_STATE_COMPLETED;
}

extern "C" void get_state_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp)
{
	struct rcu_node *rnp = rcu_get_root();

	smp_mb(); // callers' earlier accesses are covered
	rgosp->rgos_norm = rcu_seq_snap(&rnp->gp_seq);
	rgosp->rgos_exp = rcu_seq_snap(&rcu_state.expedited_sequence);
}

extern "C" void start_poll_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp)
{
	get_state_synchronize_rcu_full(rgosp);
	start_poll_synchronize_rcu_common();
}

// Either kind of grace period satisfies the cookie.
extern "C" bool poll_state_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp)
{
	struct rcu_node *rnp = rcu_get_root();

	smp_mb();
	if (rgosp->rgos_norm == RCU_GET_STATE_COMPLETED || rcu_seq_done_exact(&rnp->gp_seq, rgosp->rgos_norm) ||
	    rgosp->rgos_exp == RCU_GET_STATE_COMPLETED ||
	    rcu_seq_done_exact(&rcu_state.expedited_sequence, rgosp->rgos_exp)) {
		smp_mb(); // the caller's later accesses come after the grace period
		return true;
	}
	return false;
}

extern "C" void cond_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp)
{
	if (!poll_state_synchronize_rcu_full(rgosp))
		synchronize_rcu();
}

/* Start-up of the kthreads. */

/*
 * Starts the grace-period kthread and the rcuc threads. Until kernel
 * threads can be created, the early mode stays: one task runs, grace
 * periods are vacuous and callbacks run from a work item.
 */
extern "C" int rcu_spawn_gp_kthread(void)
{
	struct rcu_node *rnp;
	struct task_struct *t;
	unsigned int cpu;

	rcu_scheduler_fully_active = 1;
	t = kthread_create_on_node(rcu_gp_kthread, nullptr, NUMA_NO_NODE, "%s", rcu_state.name);
	if (WARN_ONCE(IS_ERR(t), "%s: Could not start grace-period kthread, OOM is now expected behavior\n",
		      __func__))
		return 0;
	if (kthread_prio) {
		struct sched_param sp = { .sched_priority = kthread_prio };

		(void)sched_setscheduler_nocheck(t, SCHED_FIFO, &sp);
	}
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
	// No list is offloaded: no no-CBs kthreads.
	// No core work was requested for a thread that did not exist.
	for_each_possible_cpu(cpu)
		per_cpu_ptr(&rcu_data, cpu)->rcu_cpu_has_work = 0;
	WARN_ONCE(smpboot_register_percpu_thread(&rcuc_thread_set),
		  "%s: Could not start rcuc kthread, OOM is now expected behavior\n", __func__);
	return 0;
}
early_initcall(rcu_spawn_gp_kthread);
