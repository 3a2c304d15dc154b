#pragma once
/*
 * Tree RCU ("rcu_preempt"): the one rcu_state record, its combining tree of
 * rcu_node records and the per-CPU rcu_data records. With at most 8 CPUs the
 * tree has one level: a single node that is root and leaf and covers every
 * CPU. The code walks it as a tree all the same (leaf to root, parents,
 * breadth-first loops), so that the limit can be raised.
 */
#include <telvo/types.h>
#include <telvo/atomic.h>
#include <telvo/list.h>
#include <telvo/spinlock.h>
#include <telvo/mutex.h>
#include <telvo/rtmutex.h>
#include <telvo/wait.h>
#include <telvo/swait.h>
#include <telvo/completion.h>
#include <telvo/irq_work.h>
#include <telvo/workqueue.h>
#include <telvo/percpu.h>
#include <telvo/moduleparam.h>
#include <telvo/rcu_segcblist.h>
#include <telvo/jiffies.h>
#include "rcu.h"

struct task_struct;
struct notifier_block;

// Compile-time shape: one level of one node for all NR_CPUS CPUs.
#define RCU_NUM_LVLS 1
#define NUM_RCU_NODES 1
#define RCU_FANOUT_LEAF 16
// Children per interior node; the single level never uses it.
#define RCU_FANOUT 32

// Requests to the grace-period kthread (rcu_state.gp_flags).
#define RCU_GP_FLAG_INIT 0x1 // start a grace period
#define RCU_GP_FLAG_FQS 0x2 // force quiescent states now
// Callback overload, scan at once: only ever in the forced-scan loop's copy.
#define RCU_GP_FLAG_OVLD 0x4

// rcu_state.gp_state: where the grace-period kthread is.
#define RCU_GP_IDLE 0
#define RCU_GP_WAIT_GPS 1
#define RCU_GP_DONE_GPS 2
#define RCU_GP_ONOFF 3
#define RCU_GP_INIT 4
#define RCU_GP_WAIT_FQS 5
#define RCU_GP_DOING_FQS 6
#define RCU_GP_CLEANUP 7
#define RCU_GP_CLEANED 8

// Status of the per-CPU and boost kthreads (boost_kthread_status).
#define RCU_KTHREAD_STOPPED 0
#define RCU_KTHREAD_RUNNING 1
#define RCU_KTHREAD_WAITING 2
#define RCU_KTHREAD_OFFCPU 3
#define RCU_KTHREAD_YIELDING 4

// Normal blockers are boosted this long after the grace period began.
#define RCU_BOOST_DELAY_JIFFIES (RCU_BOOST_DELAY_MS * HZ / 1000)

// rcutorture_get_gp_data: the flavour this tree implements.
#define RCU_FLAVOR 0

struct rcu_node {
	raw_spinlock_t lock;
	unsigned long gp_seq; // this node's copy of the grace-period number
	unsigned long gp_seq_needed; // furthest grace period requested through it
	unsigned long completedqs; // all quiescent states for this number reported
	unsigned long qsmask; // children (CPUs of a leaf) that still owe one
	unsigned long rcu_gp_init_mask; // CPUs on- or offlined during initialisation
	unsigned long qsmaskinit; // children at the start of each grace period
	unsigned long qsmaskinitnext; // online CPUs, copied into qsmaskinit
	unsigned long expmask;
	unsigned long expmaskinit;
	unsigned long expmaskinitnext;
	unsigned long cbovldmask; // CPUs with more callbacks than the overload limit
	unsigned long ffmask; // fully functional CPUs
	unsigned long grpmask; // this node's bit in its parent's masks
	int grplo;
	int grphi;
	u8 grpnum;
	u8 level; // 0 at the root
	bool wait_blkd_tasks;
	struct rcu_node *parent;
	struct list_head blkd_tasks; // readers preempted in their sections
	struct list_head *gp_tasks;
	struct list_head *exp_tasks;
	struct list_head *boost_tasks;
	// A boosted reader is made its owner; the boost kthread then blocks on
	// it and lends the reader its priority until the reader's unlock.
	struct rt_mutex boost_mtx;
	unsigned long boost_time; // when normal blockers get boosted
	struct mutex boost_kthread_mutex;
	struct task_struct *boost_kthread_task;
	unsigned int boost_kthread_status;
	unsigned long n_boosts;
	wait_queue_head_t nocb_gp_wq[2];

	raw_spinlock_t fqslock __aligned(64);

	spinlock_t exp_lock __aligned(64);
	unsigned long exp_seq_rq;
	wait_queue_head_t exp_wq[4];
	struct work_struct rew;
	bool exp_need_flush;
	raw_spinlock_t exp_poll_lock;
	unsigned long exp_seq_poll_rq; // 1 when no polled request is pending
	struct work_struct exp_poll_wq;
} __aligned(64);

union rcu_noqs {
	struct {
		u8 norm;
		u8 exp;
	} b;
	u16 s;
};

struct rcu_data {
	unsigned long gp_seq; // this CPU's view of the grace-period number
	unsigned long gp_seq_needed; // furthest grace period it asked for
	union rcu_noqs cpu_no_qs;
	bool core_needs_qs;
	bool beenonline;
	bool gpwrap;
	bool cpu_started;
	struct rcu_node *mynode; // the leaf
	unsigned long grpmask; // this CPU's bit in the leaf's masks
	unsigned long ticks_this_gp;
	struct irq_work defer_qs_iw;
	bool defer_qs_iw_pending;

	struct rcu_segcblist cblist;
	long qlen_last_fqs_check;
	unsigned long n_cbs_invoked;
	unsigned long n_force_qs_snap;
	long blimit;

	int dynticks_snap;
	bool rcu_need_heavy_qs;
	bool rcu_urgent_qs;
	bool rcu_forced_tick;
	bool rcu_forced_tick_exp;

	unsigned long barrier_seq_snap;
	struct callback_head barrier_head;
	int exp_dynticks_snap;

	// Offloaded callbacks.
	wait_queue_head_t nocb_cb_wq;
	wait_queue_head_t nocb_state_wq;
	struct task_struct *nocb_gp_kthread;
	raw_spinlock_t nocb_lock;
	int nocb_defer_wakeup;
	// TODO: nocb_timer, bound to do_nocb_deferred_wakeup_timer, with timers.
	unsigned long nocb_gp_adv_time;
	struct mutex nocb_gp_kthread_mutex;
	raw_spinlock_t nocb_bypass_lock;
	struct rcu_cblist nocb_bypass;
	unsigned long nocb_bypass_first;
	unsigned long nocb_nobypass_last;
	int nocb_nobypass_count;
	raw_spinlock_t nocb_gp_lock;
	u8 nocb_gp_sleep;
	u8 nocb_gp_bypass;
	u8 nocb_gp_gp;
	unsigned long nocb_gp_seq;
	unsigned long nocb_gp_loops;
	wait_queue_head_t nocb_gp_wq;
	bool nocb_cb_sleep;
	struct task_struct *nocb_cb_kthread;
	struct list_head nocb_head_rdp;
	struct list_head nocb_entry_rdp;
	struct rcu_data *nocb_toggling_rdp;
	struct rcu_data *nocb_gp_rdp;

	struct task_struct *rcu_cpu_kthread_task;
	unsigned int rcu_cpu_kthread_status;
	char rcu_cpu_has_work;
	unsigned long rcuc_activity;

	unsigned int softirq_snap;
	struct irq_work rcu_iw;
	bool rcu_iw_pending;
	unsigned long rcu_iw_gp_seq;
	unsigned long rcu_ofl_gp_seq;
	short rcu_ofl_gp_flags;
	unsigned long rcu_onl_gp_seq;
	short rcu_onl_gp_flags;
	unsigned long last_fqs_resched;

	int cpu;
};

struct rcu_state {
	struct rcu_node node[NUM_RCU_NODES];
	struct rcu_node *level[RCU_NUM_LVLS + 1];
	int ncpus; // CPUs ever onlined
	int n_online_cpus;

	unsigned long gp_seq __aligned(64); // the authoritative grace-period number
	unsigned long gp_max;
	struct task_struct *gp_kthread; // published with a release store
	struct swait_queue_head gp_wq; // the grace-period kthread sleeps here
	short gp_flags;
	short gp_state;
	unsigned long gp_wake_time;
	unsigned long gp_wake_seq;
	unsigned long gp_seq_polled;
	unsigned long gp_seq_polled_snap;
	unsigned long gp_seq_polled_exp_snap;

	struct mutex barrier_mutex;
	atomic_t barrier_cpu_count;
	struct completion barrier_completion;
	unsigned long barrier_sequence;
	raw_spinlock_t barrier_lock;

	struct mutex exp_mutex;
	struct mutex exp_wake_mutex;
	unsigned long expedited_sequence;
	atomic_t expedited_need_qs;
	wait_queue_head_t expedited_wq;
	int ncpus_snap;
	u8 cbovld;
	u8 cbovldnext;

	unsigned long jiffies_force_qs;
	unsigned long jiffies_kick_kthreads;
	unsigned long n_force_qs;
	unsigned long gp_start;
	unsigned long gp_end;
	unsigned long gp_activity;
	unsigned long gp_req_activity;
	unsigned long jiffies_stall;
	int nr_fqs_jiffies_stall;
	unsigned long jiffies_resched;
	unsigned long n_force_qs_gpstart;
	const char *name;
	char abbr;

	raw_spinlock_t ofl_lock __aligned(64);
	int nocb_is_setup;
};

#define rcu_first_node() (rcu_state.node)
#define rcu_for_each_node_breadth_first(rnp) for ((rnp) = rcu_state.node; (rnp) < &rcu_state.node[rcu_num_nodes]; (rnp)++)
#define rcu_for_each_leaf_node(rnp)                                                                         \
	for ((rnp) = rcu_state.level[rcu_num_lvls - 1]; (rnp) < &rcu_state.node[rcu_num_nodes]; (rnp)++)
#define rcu_get_root() (&rcu_state.node[0])

// The "unset" value of the forced-scan and enlistment delay parameters.
#define RCU_JIFFIES_UNSET ((unsigned long)-1)
// Unchanged boot values, for the announcement of adjusted ones.
#define DEFAULT_RCU_BLIMIT 10
#define DEFAULT_RCU_QHIMARK 10000
#define DEFAULT_RCU_QLOMARK 100
#define DEFAULT_RCU_QOVLD 20000
#define RCU_BOOST_DELAY_MS 500

extern "C" {
extern struct rcu_state rcu_state;
DECLARE_PER_CPU(struct rcu_data, rcu_data);
extern int rcu_num_lvls;
extern int num_rcu_lvl[RCU_NUM_LVLS];
extern int rcu_num_nodes;
extern int rcu_scheduler_fully_active;
extern struct workqueue_struct *rcu_gp_wq;
extern struct workqueue_struct *rcu_par_gp_wq;
extern long qovld_calc;
extern atomic_t *rcu_gp_slow_suppress;

// rcutree.* parameters.
extern unsigned long jiffies_till_first_fqs;
extern unsigned long jiffies_till_next_fqs;
extern unsigned long jiffies_till_sched_qs;
extern unsigned long jiffies_to_sched_qs;
extern long rcu_resched_ns;
extern int rcu_divisor;
extern long blimit;
extern long qhimark;
extern long qlowmark;
extern long qovld;
extern int kthread_prio;
extern int rcu_fanout_leaf;
extern bool rcu_fanout_exact;
extern bool dump_tree;
extern int gp_preinit_delay;
extern int gp_init_delay;
extern int gp_cleanup_delay;
extern bool rcu_kick_kthreads;
extern int rcu_min_cached_objs;
extern int rcu_delay_page_cache_fill_msec;

void rcu_init_geometry(void);
int rcu_spawn_gp_kthread(void);
int rcu_get_gp_kthreads_prio(void);
unsigned long rcu_get_gp_seq(void);
unsigned long rcu_exp_batches_completed(void);
void rcutorture_get_gp_data(int test_type, int *flags, unsigned long *gp_seq);
void rcu_gp_set_torture_wait(int duration);
void rcu_gp_slow_register(atomic_t *rgssp);
void rcu_gp_slow_unregister(atomic_t *rgssp);
void rcu_gp_slow(int delay);
int rcu_pm_notify(struct notifier_block *self, unsigned long action, void *hcpu);
[[nodiscard]] int param_set_first_fqs_jiffies(const char *val, const struct kernel_param *kp);
[[nodiscard]] int param_set_next_fqs_jiffies(const char *val, const struct kernel_param *kp);
}

// Quiescent states travelling up the tree.
extern "C" {
// This CPU passed a quiescent state (context switch, tick, softirq).
void rcu_qs(void);
// Clears mask in rnp's qsmask and up the tree as nodes complete; rnp is
// locked with interrupts saved in flags, and is unlocked on return.
void rcu_report_qs_rnp(unsigned long mask, struct rcu_node *rnp, unsigned long gps, unsigned long flags);
// The root completed: asks the grace-period kthread to finish.
void rcu_report_qs_rsp(unsigned long flags);
// Grace-period machinery (tree.cpp).
extern const char *const gp_state_names[RCU_GP_CLEANED + 1];
bool rcu_gp_init(void);
void rcu_gp_fqs(bool first);
bool rcu_gp_fqs_check_wake(int *gfp);
void rcu_gp_fqs_loop(void);
void rcu_gp_cleanup(void);
int rcu_gp_kthread(void *unused);
bool rcu_start_this_gp(struct rcu_node *rnp_start, struct rcu_data *rdp, unsigned long gp_seq_req);
bool rcu_accelerate_cbs(struct rcu_node *rnp, struct rcu_data *rdp);
bool rcu_advance_cbs(struct rcu_node *rnp, struct rcu_data *rdp);
void rcu_advance_cbs_nowake(struct rcu_node *rnp, struct rcu_data *rdp);
void rcu_accelerate_cbs_unlocked(struct rcu_node *rnp, struct rcu_data *rdp);
void rcu_gp_kthread_wake(void);
void rcu_force_quiescent_state(void);
void rcu_cleanup_dead_rnp(struct rcu_node *rnp_leaf);
void rcu_disable_urgency_upon_qs(struct rcu_data *rdp);

// Per-CPU side.
int rcu_pending(int user);
void invoke_rcu_core(void);
void rcu_core(void);
void rcu_cpu_kthread(unsigned int cpu);
int rcu_cpu_kthread_should_run(unsigned int cpu);
void rcu_cpu_kthread_setup(unsigned int cpu);
void rcu_cpu_kthread_park(unsigned int cpu);
bool __note_gp_changes(struct rcu_node *rnp, struct rcu_data *rdp);
void note_gp_changes(struct rcu_data *rdp);
void rcu_report_qs_rdp(struct rcu_data *rdp);
int rcu_is_cpu_rrupt_from_idle(void);
void rcu_flavor_sched_clock_irq(int user);

// Callbacks.
void rcu_do_batch(struct rcu_data *rdp);
void rcu_barrier_handler(void *cpu_in);
void rcu_barrier_entrain(struct rcu_data *rdp);
void rcu_barrier_callback(struct callback_head *rhp);

// Wakes a per-CPU or boost kthread unless it is yielding (the idle task
// wakes it anyway).
void rcu_wake_cond(struct task_struct *t, int status);

// Expedited reports.
void rcu_report_exp_rdp(struct rcu_data *rdp);
void rcu_report_exp_cpu_mult(struct rcu_node *rnp, unsigned long mask, bool wake);
// rnp locked with interrupts saved in flags; unlocks it.
void __rcu_report_exp_rnp(struct rcu_node *rnp, bool wake, unsigned long flags);
void rcu_report_exp_rnp(struct rcu_node *rnp, bool wake);

// Preemptible readers and their boosting (tree_plugin.cpp).
void rcu_preempt_deferred_qs(struct task_struct *t);
// Something is owed and t has left its sections.
bool rcu_preempt_need_deferred_qs(struct task_struct *t);
void rcu_preempt_deferred_qs_irqrestore(struct task_struct *t, unsigned long flags);
void rcu_preempt_deferred_qs_handler(struct irq_work *iwp);
// rnp locked with interrupts saved in flags; unlocks it.
void rcu_initiate_boost(struct rcu_node *rnp, unsigned long flags);
// One boost step: true while readers are left to boost.
int rcu_boost(struct rcu_node *rnp);
int rcu_boost_kthread(void *arg);
void rcu_spawn_one_boost_kthread(struct rcu_node *rnp);
void rcu_boost_kthread_setaffinity(struct rcu_node *rnp, int outgoingcpu);
void dump_blkd_tasks(struct rcu_node *rnp, int ncheck);
}

// A reader preempted on rnp holds up its current normal grace period.
static inline bool rcu_preempt_blocked_readers_cgp(struct rcu_node *rnp) { return READ_ONCE(rnp->gp_tasks) != nullptr; }
// Neither CPUs nor blocked readers hold up the expedited grace period on rnp.
static inline bool sync_rcu_exp_done(struct rcu_node *rnp)
{
	return READ_ONCE(rnp->exp_tasks) == nullptr && READ_ONCE(rnp->expmask) == 0;
}
static inline bool rcu_is_leaf_node(struct rcu_node *rnp) { return rnp->level == rcu_num_lvls - 1; }
// CPUs of rnp that are online in RCU's view.
static inline unsigned long rcu_rnp_online_cpus(struct rcu_node *rnp) { return READ_ONCE(rnp->qsmaskinitnext); }
static inline bool rcu_rdp_cpu_online(struct rcu_data *rdp) { return rdp->grpmask & rcu_rnp_online_cpus(rdp->mynode); }
static inline bool rcu_gp_in_progress(void) { return rcu_seq_state(rcu_seq_current(&rcu_state.gp_seq)); }

// The tick has called rcu_sched_clock_irq.
extern "C" bool rcu_tick_seen;
// Grace periods run for real: the kthread exists and ticks drive the CPUs.
static inline bool rcu_gp_machinery_runs(void)
{
	return READ_ONCE(rcu_state.gp_kthread) && READ_ONCE(rcu_tick_seen);
}

// The shape and delays for nr_cpu_ids CPUs (rcu_init_geometry past its
// first-call check).
void rcu_compute_geometry(void);
