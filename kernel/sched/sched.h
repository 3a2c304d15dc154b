#pragma once
/*
 * Scheduler internals shared by the core and the classes: the per-CPU run
 * queue, the class operations table and the queueing flags.
 */
#include <telvo/stop_machine.h>
#include <telvo/sched.h>
#include <telvo/spinlock.h>
#include <telvo/percpu.h>
#include <telvo/smp.h>
#include <telvo/preempt.h>
#include <telvo/list.h>
#include <telvo/atomic.h>
#include <telvo/plist.h>
#include <telvo/sched/syscalls.h>
#include <telvo/workqueue.h>
#include "pelt.h"

// on_rq values.
#define ONRQ_QUEUED 1
#define ONRQ_MIGRATING 2

// Enqueue flags.
#define EQ_WAKEUP 0x01
#define EQ_RESTORE 0x02
#define EQ_MOVE 0x04
#define EQ_NOCLOCK 0x08
#define EQ_HEAD 0x10
#define EQ_REPLENISH 0x20
#define EQ_MIGRATED 0x40

// Dequeue flags.
#define DQ_SLEEP 0x01
#define DQ_SAVE 0x02
#define DQ_MOVE 0x04
#define DQ_NOCLOCK 0x08

// Clock-update flags of a run queue.
#define RQCF_SKIP_REQUESTED 0x1
#define RQCF_ACT_SKIP 0x2
#define RQCF_UPDATED 0x4

// Modes of __schedule: only bit 0 keeps a sleeping task queued.
#define SCHED_MODE_NORMAL 0
#define SCHED_MODE_PREEMPT 1
#define SCHED_MODE_RTLOCK 2

// Feature bits of sysctl_sched_features.
enum sched_feature_bit {
	__SCHED_FEAT_GENTLE_FAIR_SLEEPERS,
	__SCHED_FEAT_START_DEBIT,
	__SCHED_FEAT_NEXT_BUDDY,
	__SCHED_FEAT_LAST_BUDDY,
	__SCHED_FEAT_CACHE_HOT_BUDDY,
	__SCHED_FEAT_WAKEUP_PREEMPTION,
	__SCHED_FEAT_HRTICK,
	__SCHED_FEAT_HRTICK_DL,
	__SCHED_FEAT_DOUBLE_TICK,
	__SCHED_FEAT_NONTASK_CAPACITY,
	__SCHED_FEAT_TTWU_QUEUE,
	__SCHED_FEAT_PREEMPT_LAZY,
	__SCHED_FEAT_SIS_PROP,
	__SCHED_FEAT_SIS_UTIL,
	__SCHED_FEAT_WARN_DOUBLE_CLOCK,
	__SCHED_FEAT_RT_PUSH_IPI,
	__SCHED_FEAT_RT_RUNTIME_SHARE,
	__SCHED_FEAT_LB_MIN,
	__SCHED_FEAT_ATTACH_AGE_LOAD,
	__SCHED_FEAT_WA_IDLE,
	__SCHED_FEAT_WA_WEIGHT,
	__SCHED_FEAT_WA_BIAS,
	__SCHED_FEAT_UTIL_EST,
	__SCHED_FEAT_UTIL_EST_FASTUP,
	__SCHED_FEAT_LATENCY_WARN,
	__SCHED_FEAT_ALT_PERIOD,
	__SCHED_FEAT_BASE_SLICE,
	__SCHED_FEAT_NR,
};

#define SCHED_FEATURES_DEFAULT                                                                  \
	((1u << __SCHED_FEAT_GENTLE_FAIR_SLEEPERS) | (1u << __SCHED_FEAT_START_DEBIT) |          \
	 (1u << __SCHED_FEAT_LAST_BUDDY) | (1u << __SCHED_FEAT_CACHE_HOT_BUDDY) |                \
	 (1u << __SCHED_FEAT_WAKEUP_PREEMPTION) | (1u << __SCHED_FEAT_NONTASK_CAPACITY) |        \
	 (1u << __SCHED_FEAT_PREEMPT_LAZY) | (1u << __SCHED_FEAT_SIS_UTIL) |                     \
	 (1u << __SCHED_FEAT_RT_PUSH_IPI) | (1u << __SCHED_FEAT_ATTACH_AGE_LOAD) |               \
	 (1u << __SCHED_FEAT_WA_IDLE) | (1u << __SCHED_FEAT_WA_WEIGHT) |                         \
	 (1u << __SCHED_FEAT_WA_BIAS) | (1u << __SCHED_FEAT_UTIL_EST) |                          \
	 (1u << __SCHED_FEAT_UTIL_EST_FASTUP) | (1u << __SCHED_FEAT_ALT_PERIOD) |                \
	 (1u << __SCHED_FEAT_BASE_SLICE))

extern "C" {
extern unsigned int sysctl_sched_features;
extern const char *const sched_feat_names[__SCHED_FEAT_NR];
}

#define sched_feat(x) (!!(READ_ONCE(sysctl_sched_features) & (1u << __SCHED_FEAT_##x)))

struct rq;
struct rq_flags;
struct ctl_table;
struct work_struct;

// Full capacity and full frequency scale.
#define SCHED_CAPACITY_SCALE 1024UL
#define SCHED_FREQ_SCALE_FULL 1024UL

// Nice 0 in the load scale.
#define NICE_0_LOAD 1024UL

/*
 * The fair class's queue: waiting entities in a tree by vruntime, the
 * running one out of it. TODO: the load-tracking, group and bandwidth
 * fields come with their code; only the root queue exists so far.
 */
struct cfs_rq {
	struct load_weight load;
	unsigned int nr_running;
	unsigned int h_nr_running;
	unsigned int idle_nr_running;
	unsigned int idle_h_nr_running;
	u64 exec_clock;
	u64 min_vruntime;
	u64 min_vruntime_copy;
	struct rb_root_cached tasks_timeline;
	struct sched_entity *curr;
	struct sched_entity *next;
	struct sched_entity *last;
	struct sched_entity *skip;
	unsigned int nr_spread_over;
};

/*
 * The real-time sub-queue: one FIFO list per priority and a bitmap of the
 * non-empty ones; bit MAX_RT_PRIO stays set as the search's stop mark.
 */
#define RT_BITMAP_WORDS ((MAX_RT_PRIO + 1 + 31) / 32)
struct rt_prio_array {
	u32 bitmap[RT_BITMAP_WORDS];
	struct list_head queue[MAX_RT_PRIO];
};
static_assert(RT_BITMAP_WORDS == 4);

// Unlimited real-time runtime per period.
#define RUNTIME_INF ((u64)~0ULL)

struct rt_rq {
	struct rt_prio_array active;
	unsigned int rt_nr_running;
	unsigned int rr_nr_running;
	struct {
		int curr;
		int next;
	} highest_prio;
	unsigned int rt_nr_migratory;
	unsigned int rt_nr_total;
	int overloaded;
	struct plist_head pushable_tasks;
	// Whether rt_nr_running is counted in the run queue's nr_running.
	int rt_queued;
	int rt_throttled;
	u64 rt_time;
	u64 rt_runtime;
	raw_spinlock_t rt_runtime_lock;
};

struct dl_rq {
	unsigned int dl_nr_running;
};

struct balance_callback {
	struct balance_callback *next;
	void (*func)(struct rq *rq);
};

struct rq_flags {
	unsigned long flags;
	unsigned int clock_update_flags;
};

/*
 * One per CPU. TODO: the balancing, load-tracking, hotplug and high-
 * resolution tick fields come with the Parts that use them.
 */
struct rq {
	raw_spinlock_t __lock;
	unsigned int nr_running;
	unsigned int ttwu_pending;
	u64 nr_switches;
	struct cfs_rq cfs;
	struct rt_rq rt;
	struct dl_rq dl;
	unsigned long nr_uninterruptible;
	struct task_struct *curr;
	struct task_struct *idle;
	struct task_struct *stop;
	struct mm_struct *prev_mm;
	unsigned int clock_update_flags;
	u64 clock;
	u64 clock_task;
	u64 clock_pelt;
	atomic_t nr_iowait;
	u64 prev_steal_time;
	u64 last_seen_need_resched_ns;
	int ticks_without_resched;
	unsigned long cpu_capacity;
	unsigned long cpu_capacity_orig;
	struct balance_callback *balance_callback;
	int cpu;
	int online;
	u64 idle_stamp;
	u64 avg_idle;
	unsigned long wake_stamp;
	u64 wake_avg_idle;
	u64 max_idle_balance_cost;
	struct sched_info rq_sched_info;
	unsigned long long rq_cpu_time;
	unsigned int yld_count;
	unsigned int sched_count;
	unsigned int sched_goidle;
	unsigned int ttwu_count;
	unsigned int ttwu_local;
	unsigned int nr_pinned;
	// A push_cpu_stop of this CPU is queued in push_work.
	int push_busy;
	struct cpu_stop_work push_work;
	// Fair tasks queued here, most recently run first.
	struct list_head cfs_tasks;
	// The high-resolution slice tick's expiry. TODO: the timer itself and
	// its cross-CPU call come with the high-resolution timers.
	u64 hrtick_time;
	// The CPU was idle at its last tick.
	int idle_balance;
	// Load tracking of the other classes and the idle clocks (pelt.cpp).
	struct sched_avg avg_rt;
	struct sched_avg avg_dl;
	struct sched_avg avg_thermal;
	unsigned long lost_idle_time;
	u64 clock_pelt_idle;
	u64 clock_pelt_idle_copy;
	u64 clock_idle;
	u64 clock_idle_copy;
	// Load average: the next fold and the count last folded (loadavg.cpp).
	unsigned long calc_load_update;
	long calc_load_active;
} __aligned(64);

// Flags of an affinity change.
#define SCA_F_CHECK 0x01
#define SCA_F_MIGRATE_DISABLE 0x02
#define SCA_F_MIGRATE_ENABLE 0x04
#define SCA_F_USER 0x08

// A push was asked for while the task was pinned.
#define MIGRATION_F_PUSH 0x01

// What a class's set_cpus_allowed slot is given.
struct affinity_context {
	const struct cpumask *new_mask;
	unsigned int flags;
};

/*
 * The class operations, in the core's calling order. The core tests the
 * slots a class may leave empty before calling them.
 */
struct sched_class {
	void (*enqueue_task)(struct rq *rq, struct task_struct *p, int flags);
	void (*dequeue_task)(struct rq *rq, struct task_struct *p, int flags);
	void (*yield_task)(struct rq *rq);
	bool (*yield_to_task)(struct rq *rq, struct task_struct *p);
	void (*check_preempt_curr)(struct rq *rq, struct task_struct *p, int flags);
	struct task_struct *(*pick_next_task)(struct rq *rq);
	void (*put_prev_task)(struct rq *rq, struct task_struct *p);
	void (*set_next_task)(struct rq *rq, struct task_struct *p, bool first);
	int (*balance)(struct rq *rq, struct task_struct *prev, struct rq_flags *rf);
	int (*select_task_rq)(struct task_struct *p, int cpu, int flags);
	struct task_struct *(*pick_task)(struct rq *rq);
	void (*migrate_task_rq)(struct task_struct *p, int new_cpu);
	void (*task_woken)(struct rq *rq, struct task_struct *p);
	void (*set_cpus_allowed)(struct task_struct *p, void *ctx);
	void (*rq_online)(struct rq *rq);
	void (*rq_offline)(struct rq *rq);
	struct rq *(*find_lock_rq)(struct task_struct *p, struct rq *rq);
	void (*task_tick)(struct rq *rq, struct task_struct *p, int queued);
	void (*task_fork)(struct task_struct *p);
	void (*task_dead)(struct task_struct *p);
	void (*switched_from)(struct rq *rq, struct task_struct *p);
	void (*switched_to)(struct rq *rq, struct task_struct *p);
	void (*prio_changed)(struct rq *rq, struct task_struct *p, int oldprio);
	unsigned int (*get_rr_interval)(struct rq *rq, struct task_struct *p);
	void (*update_curr)(struct rq *rq);
	void (*task_change_group)(struct task_struct *p);
};
static_assert(sizeof(struct sched_class) == 26 * sizeof(void *));

/*
 * The five classes, highest first, one contiguous array: a class is above
 * another when its table lies at a lower address.
 */
enum { SCHED_CLASS_STOP, SCHED_CLASS_DL, SCHED_CLASS_RT, SCHED_CLASS_FAIR, SCHED_CLASS_IDLE, SCHED_CLASS_NR };
extern "C" {
extern const struct sched_class __sched_classes[SCHED_CLASS_NR];
}
#define stop_sched_class (__sched_classes[SCHED_CLASS_STOP])
#define dl_sched_class (__sched_classes[SCHED_CLASS_DL])
#define rt_sched_class (__sched_classes[SCHED_CLASS_RT])
#define fair_sched_class (__sched_classes[SCHED_CLASS_FAIR])
#define idle_sched_class (__sched_classes[SCHED_CLASS_IDLE])
#define __sched_class_highest (&__sched_classes[0])
#define __sched_class_lowest (&__sched_classes[SCHED_CLASS_NR])
#define sched_class_above(a, b) ((a) < (b))
#define for_class_range(cls, from, to) for (cls = (from); cls < (to); cls++)
#define for_each_class(cls) for_class_range(cls, __sched_class_highest, __sched_class_lowest)

DECLARE_PER_CPU(struct rq, runqueues);
#define cpu_rq(cpu) (&per_cpu(runqueues, (cpu)))
#define this_rq() this_cpu_ptr(&runqueues)
#define task_rq(p) cpu_rq(task_cpu(p))
#define cpu_curr(cpu) (cpu_rq(cpu)->curr)

static inline unsigned int task_cpu(const struct task_struct *p) { return READ_ONCE(p->thread_info.cpu); }
static inline int cpu_of(const struct rq *rq) { return rq->cpu; }
static inline bool task_on_rq_queued(const struct task_struct *p) { return READ_ONCE(p->on_rq) == ONRQ_QUEUED; }
static inline bool task_on_rq_migrating(const struct task_struct *p)
{
	return READ_ONCE(p->on_rq) == ONRQ_MIGRATING;
}
static inline bool task_current(const struct rq *rq, const struct task_struct *p) { return rq->curr == p; }
static inline bool task_on_cpu(const struct task_struct *p) { return READ_ONCE(p->on_cpu); }
static inline bool is_idle_task(const struct task_struct *p) { return p->flags & TASKF_IDLE; }

static inline void add_nr_running(struct rq *rq, unsigned int count) { rq->nr_running += count; }
static inline void sub_nr_running(struct rq *rq, unsigned int count) { rq->nr_running -= count; }

// The pick may skip the class walk: prev is fair or idle and every
// runnable task is fair.
static inline bool pick_fair_fast_path(const struct rq *rq, const struct task_struct *prev)
{
	return !sched_class_above(prev->sched_class, &fair_sched_class) && rq->nr_running == rq->cfs.h_nr_running;
}

// Reschedule points: where a pending request takes effect.
static inline bool resched_pending(unsigned long flags)
{
	return flags & (_TIF_NEED_RESCHED | _TIF_NEED_RESCHED_LAZY);
}
// A lazy request waits while the lazy count is raised.
static inline bool preemptible_lazy(unsigned long flags, int lazy_count)
{
	return (flags & _TIF_NEED_RESCHED) || lazy_count == 0;
}
// Interrupt return to kernel code (preempt count 0 assumed).
static inline bool resched_on_irq_return(unsigned long flags, int lazy_count)
{
	return (flags & _TIF_NEED_RESCHED) || ((flags & _TIF_NEED_RESCHED_LAZY) && lazy_count == 0);
}
// Return to user space honours either flag.
static inline bool resched_on_user_return(unsigned long flags) { return resched_pending(flags); }

extern "C" {
void raw_spin_rq_lock_nested(struct rq *rq, int subclass);
bool raw_spin_rq_trylock(struct rq *rq);
void raw_spin_rq_unlock(struct rq *rq);
void double_rq_lock(struct rq *rq1, struct rq *rq2);
void double_rq_unlock(struct rq *rq1, struct rq *rq2);
struct rq *__task_rq_lock(struct task_struct *p, struct rq_flags *rf);
struct rq *task_rq_lock(struct task_struct *p, struct rq_flags *rf);
void task_rq_unlock(struct rq *rq, struct task_struct *p, struct rq_flags *rf);
void __task_rq_unlock(struct rq *rq, struct rq_flags *rf);
void rq_pin_lock(struct rq *rq, struct rq_flags *rf);
void rq_unpin_lock(struct rq *rq, struct rq_flags *rf);
void rq_repin_lock(struct rq *rq, struct rq_flags *rf);

void update_rq_clock(struct rq *rq);
u64 rq_clock(struct rq *rq);
u64 rq_clock_task(struct rq *rq);
void rq_clock_skip_update(struct rq *rq);
void rq_clock_cancel_skipupdate(struct rq *rq);

void enqueue_task(struct rq *rq, struct task_struct *p, int flags);
void dequeue_task(struct rq *rq, struct task_struct *p, int flags);
void activate_task(struct rq *rq, struct task_struct *p, int flags);
void deactivate_task(struct rq *rq, struct task_struct *p, int flags);
void check_preempt_curr(struct rq *rq, struct task_struct *p, int flags);
void resched_curr(struct rq *rq);
void resched_curr_lazy(struct rq *rq);
void queue_balance_callback(struct rq *rq, struct balance_callback *head, void (*func)(struct rq *rq));
extern struct balance_callback balance_push_callback;
void balance_callbacks(struct rq *rq, struct balance_callback *head);
struct balance_callback *splice_balance_callbacks(struct rq *rq);

struct rq *finish_task_switch(struct task_struct *prev);
// The architecture's switch: saves prev's callee-saved registers and stack,
// loads next's and makes it current; returns the task that ran before on
// this CPU, as seen by the task switched in.
struct task_struct *__switch_to(struct task_struct *prev, struct thread_info *prev_ti, struct thread_info *next_ti);
// The scheduler clock of a CPU, in nanoseconds; 0 before sched_clock_init.
u64 sched_clock_cpu(int cpu);
// Tells the CPU's frequency governor, if one is attached, that its
// utilisation changed (run-queue lock held).
void cpufreq_update_util(struct rq *rq, unsigned int flags);
// The statistics switch: a counter used as an on/off key.
extern int sched_schedstats;
extern int scheduler_running;
extern bool sched_smp_initialized;
extern unsigned int sysctl_resched_latency_warn_ms;
int migration_init(void);
int sched_core_sysctl_init(void);
int setup_resched_latency_warn_ms(char *str);
int setup_schedstats(char *str);
// Statistics on for profiling code that needs them.
void force_schedstat_enabled(void);
int sysctl_schedstats(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
void set_task_cpu(struct task_struct *p, unsigned int cpu);
void set_cpus_allowed_common(struct task_struct *p, void *ctx);
int __set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *new_mask, unsigned int flags);
bool is_cpu_allowed(struct task_struct *p, int cpu);
int select_fallback_rq(int cpu, struct task_struct *p);
int migration_cpu_stop(void *data);
int push_cpu_stop(void *arg);
long __sched_setaffinity(struct task_struct *p, const struct cpumask *mask);
// On the target CPU: activates the tasks of its remote wake list.
void sched_ttwu_pending(void *arg);


// Arms the run queue's slice tick delay ns ahead (at least 10 us).
void hrtick_start(struct rq *rq, u64 delay);
bool sched_can_stop_tick(struct rq *rq);
// The remote tick of a CPU whose own tick is stopped, at 1 Hz.
struct tick_work {
	int cpu;
	atomic_t state;
	struct delayed_work work;
};
#define TICK_REMOTE_OFFLINE 0
#define TICK_REMOTE_OFFLINING 1
#define TICK_REMOTE_RUNNING 2
extern percpu<struct tick_work> *tick_work_cpu;
void sched_tick_start(int cpu);
void sched_tick_stop(int cpu);
void sched_tick_offload_init(void);
void sched_tick_remote(struct work_struct *work);
extern unsigned int sysctl_resched_latency_warn_ms;
extern unsigned int sysctl_resched_latency_warn_once;
// Reports a reschedule left pending for latency ns.
void resched_latency_warn(int cpu, u64 latency);
// Pick result: a higher class became runnable while the lock was dropped.
#define RETRY_TASK ((struct task_struct *)-1UL)

// The fair class.
extern unsigned int sysctl_sched_latency;
extern unsigned int sysctl_sched_min_granularity;
extern unsigned int sysctl_sched_idle_min_granularity;
extern unsigned int sysctl_sched_wakeup_granularity;
extern unsigned int normalized_sysctl_sched_latency;
extern unsigned int normalized_sysctl_sched_min_granularity;
extern unsigned int normalized_sysctl_sched_wakeup_granularity;
extern unsigned int sched_nr_latency;
extern unsigned int sysctl_sched_tunable_scaling;
extern int sysctl_sched_child_runs_first;
extern int sysctl_sched_cfs_bandwidth_slice;
extern struct ctl_table sched_fair_sysctls[];
#define SCHED_TUNABLESCALING_NONE 0
#define SCHED_TUNABLESCALING_LOG 1
#define SCHED_TUNABLESCALING_LINEAR 2

u64 __calc_delta(u64 delta_exec, unsigned long weight, struct load_weight *lw);
void update_curr(struct cfs_rq *cfs_rq);
u64 sched_slice(struct cfs_rq *cfs_rq, struct sched_entity *se);
void place_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int initial);
void update_min_vruntime(struct cfs_rq *cfs_rq);
struct sched_entity *__pick_first_entity(struct cfs_rq *cfs_rq);
struct sched_entity *__pick_last_entity(struct cfs_rq *cfs_rq);
void init_cfs_rq(struct cfs_rq *cfs_rq);
void sched_init_granularity(void);
int sched_update_scaling(void);
void reweight_task(struct task_struct *p, const struct load_weight *lw);

void enqueue_task_fair(struct rq *rq, struct task_struct *p, int flags);
void dequeue_task_fair(struct rq *rq, struct task_struct *p, int flags);
void yield_task_fair(struct rq *rq);
bool yield_to_task_fair(struct rq *rq, struct task_struct *p);
void check_preempt_wakeup(struct rq *rq, struct task_struct *p, int wake_flags);
struct task_struct *pick_next_task_fair(struct rq *rq, struct task_struct *prev, struct rq_flags *rf);
struct task_struct *__pick_next_task_fair(struct rq *rq);
struct task_struct *pick_task_fair(struct rq *rq);
void put_prev_task_fair(struct rq *rq, struct task_struct *p);
void set_next_task_fair(struct rq *rq, struct task_struct *p, bool first);
int balance_fair(struct rq *rq, struct task_struct *prev, struct rq_flags *rf);
int select_task_rq_fair(struct task_struct *p, int cpu, int flags);
void migrate_task_rq_fair(struct task_struct *p, int new_cpu);
void rq_online_fair(struct rq *rq);
void rq_offline_fair(struct rq *rq);
void task_tick_fair(struct rq *rq, struct task_struct *p, int queued);
void task_fork_fair(struct task_struct *p);
void task_dead_fair(struct task_struct *p);
void switched_from_fair(struct rq *rq, struct task_struct *p);
void switched_to_fair(struct rq *rq, struct task_struct *p);
void prio_changed_fair(struct rq *rq, struct task_struct *p, int oldprio);
unsigned int get_rr_interval_fair(struct rq *rq, struct task_struct *p);
void update_curr_fair(struct rq *rq);

void enqueue_task_rt(struct rq *rq, struct task_struct *p, int flags);
void dequeue_task_rt(struct rq *rq, struct task_struct *p, int flags);
void yield_task_rt(struct rq *rq);
void check_preempt_curr_rt(struct rq *rq, struct task_struct *p, int flags);
struct task_struct *pick_next_task_rt(struct rq *rq);
struct task_struct *pick_task_rt(struct rq *rq);
void put_prev_task_rt(struct rq *rq, struct task_struct *p);
void set_next_task_rt(struct rq *rq, struct task_struct *p, bool first);
int balance_rt(struct rq *rq, struct task_struct *prev, struct rq_flags *rf);
int select_task_rq_rt(struct task_struct *p, int cpu, int flags);
void task_woken_rt(struct rq *rq, struct task_struct *p);
void rq_online_rt(struct rq *rq);
void rq_offline_rt(struct rq *rq);
struct rq *find_lock_lowest_rq(struct task_struct *task, struct rq *rq);
void task_tick_rt(struct rq *rq, struct task_struct *p, int queued);
void switched_from_rt(struct rq *rq, struct task_struct *p);
void switched_to_rt(struct rq *rq, struct task_struct *p);
void prio_changed_rt(struct rq *rq, struct task_struct *p, int oldprio);
unsigned int get_rr_interval_rt(struct rq *rq, struct task_struct *p);
void update_curr_rt(struct rq *rq);
void init_rt_rq(struct rt_rq *rt_rq);
void init_sched_rt_class(void);
// The round-robin slice in ticks and its sysctl view in ms.
extern int sched_rr_timeslice;
extern int sysctl_sched_rr_timeslice;
int sched_rr_handler(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

void dequeue_task_idle(struct rq *rq, struct task_struct *p, int flags);
void yield_task_idle(struct rq *rq);
void check_preempt_curr_idle(struct rq *rq, struct task_struct *p, int flags);
struct task_struct *pick_next_task_idle(struct rq *rq);
struct task_struct *pick_task_idle(struct rq *rq);
void put_prev_task_idle(struct rq *rq, struct task_struct *p);
void set_next_task_idle(struct rq *rq, struct task_struct *p, bool first);
int balance_idle(struct rq *rq, struct task_struct *prev, struct rq_flags *rf);
int select_task_rq_idle(struct task_struct *p, int cpu, int flags);
void task_tick_idle(struct rq *rq, struct task_struct *p, int queued);
void switched_to_idle(struct rq *rq, struct task_struct *p);
void prio_changed_idle(struct rq *rq, struct task_struct *p, int oldprio);
void update_curr_idle(struct rq *rq);

void enqueue_task_stop(struct rq *rq, struct task_struct *p, int flags);
void dequeue_task_stop(struct rq *rq, struct task_struct *p, int flags);
void yield_task_stop(struct rq *rq);
void check_preempt_curr_stop(struct rq *rq, struct task_struct *p, int flags);
struct task_struct *pick_next_task_stop(struct rq *rq);
struct task_struct *pick_task_stop(struct rq *rq);
void put_prev_task_stop(struct rq *rq, struct task_struct *p);
void set_next_task_stop(struct rq *rq, struct task_struct *p, bool first);
int balance_stop(struct rq *rq, struct task_struct *prev, struct rq_flags *rf);
int select_task_rq_stop(struct task_struct *p, int cpu, int flags);
void task_tick_stop(struct rq *rq, struct task_struct *p, int queued);
void switched_to_stop(struct rq *rq, struct task_struct *p);
void prio_changed_stop(struct rq *rq, struct task_struct *p, int oldprio);
void update_curr_stop(struct rq *rq);

}

static inline bool schedstat_enabled(void) { return READ_ONCE(sched_schedstats) > 0; }

static inline void raw_spin_rq_lock(struct rq *rq) { raw_spin_rq_lock_nested(rq, 0); }
static inline void raw_spin_rq_lock_irq(struct rq *rq)
{
	local_irq_disable();
	raw_spin_rq_lock(rq);
}
static inline void raw_spin_rq_unlock_irq(struct rq *rq)
{
	raw_spin_rq_unlock(rq);
	local_irq_enable();
}
static inline void rq_lock(struct rq *rq, struct rq_flags *rf)
{
	raw_spin_rq_lock(rq);
	rq_pin_lock(rq, rf);
}
static inline void rq_unlock(struct rq *rq, struct rq_flags *rf)
{
	rq_unpin_lock(rq, rf);
	raw_spin_rq_unlock(rq);
}
