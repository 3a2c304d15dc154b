#pragma once
/*
 * Per-entity load tracking: geometrically decaying sums of runnable,
 * running and loaded time in 1024 ns periods, y^32 = 1/2.
 *
 * The signal arithmetic here works on a bare sched_avg, so that the fair
 * class's glue (which owns the entity and queue records) stays thin: it
 * picks the inputs and calls these.
 */
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/spinlock.h>

#define LOAD_AVG_PERIOD 32
// Fixed point of m = floor(m * y) + 1024: an always-running signal's sum.
#define LOAD_AVG_MAX 47742
#define PELT_MIN_DIVIDER (LOAD_AVG_MAX - 1024)
// Anything decayed over more periods than this is 0.
#define PELT_HORIZON (LOAD_AVG_PERIOD * 63)
// Bit 31 of util_est.enqueued: the average has not moved since the enqueue.
#define UTIL_AVG_UNCHANGED 0x80000000u
// PELT_MIN_DIVIDER << 10 minus LOAD_AVG_MAX: a CPU that never idled.
#define PELT_NEVER_IDLE_SUM (((u32)PELT_MIN_DIVIDER << 10) - LOAD_AVG_MAX)

// Flags of update_load_avg.
#define LOAD_UPDATE_TG 0x1
#define LOAD_SKIP_AGE 0x2
#define LOAD_DO_ATTACH 0x4
#define LOAD_DO_DETACH 0x8

struct util_est {
	unsigned int enqueued;
	unsigned int ewma;
};

struct sched_avg {
	u64 last_update_time;
	u64 load_sum;
	u64 runnable_sum;
	u32 util_sum;
	u32 period_contrib;
	unsigned long load_avg;
	unsigned long runnable_avg;
	unsigned long util_avg;
	struct util_est util_est;
} __aligned(64);

// Load that left a queue without its lock, subtracted at its next update.
struct pelt_removed {
	raw_spinlock_t lock;
	int nr;
	unsigned long load_avg;
	unsigned long util_avg;
	unsigned long runnable_avg;
} __aligned(64);

struct rq;

static inline u32 get_pelt_divider(const struct sched_avg *sa) { return PELT_MIN_DIVIDER + sa->period_contrib; }

// x -= min(x, y), for the averages.
static inline void sub_positive(unsigned long *x, unsigned long y) { *x = *x > y ? *x - y : 0; }
static inline void sub_positive_u64(u64 *x, u64 y) { *x = *x > y ? *x - y : 0; }

extern "C" {
extern const u32 runnable_avg_yN_inv[LOAD_AVG_PERIOD];
extern int sched_thermal_decay_shift;

u64 decay_load(u64 val, u64 n);
u32 __accumulate_pelt_segments(u64 periods, u32 d1, u32 d3);
// Advances the sums to now; 1 when a period boundary was crossed.
int ___update_load_sum(u64 now, struct sched_avg *sa, unsigned long load, unsigned long runnable, int running);
// The averages from the sums; load is the weight applied to load_sum.
void ___update_load_avg(struct sched_avg *sa, unsigned long load);

/*
 * One entity's signal: load input 1 when queued, runnable input 1 (a task)
 * or the group's runnable weight, running when it is the queue's current.
 * Weight is the entity's load weight. A moved average clears the unchanged
 * mark of its utilisation estimate.
 */
int pelt_update_entity(u64 now, struct sched_avg *sa, unsigned long weight, unsigned long queued,
		       unsigned long runnable, int running);
// One queue's signal: its weight, h_nr_running, a current entity.
int pelt_update_queue(u64 now, struct sched_avg *sa, unsigned long weight, unsigned long h_nr_running, int running);

/*
 * Subtracts the parked load from a queue's signal (never below 0, each sum
 * raised back to its average's lower bound) and adds to *prop_runnable_sum
 * the runnable sum to take from the parent. 1 when anything was removed.
 */
int pelt_apply_removed(struct sched_avg *sa, struct pelt_removed *removed, long *prop_runnable_sum);
// Parks an entity's averages on a queue it leaves without the queue's lock.
void pelt_park_removed(struct pelt_removed *removed, const struct sched_avg *se_sa);
// An entity joins / leaves a queue's signal; returns the load sum to
// propagate to the parent (positive on attach, negative on detach).
long pelt_attach(struct sched_avg *cfs_sa, struct sched_avg *se_sa, unsigned long se_weight);
long pelt_detach(struct sched_avg *cfs_sa, const struct sched_avg *se_sa, unsigned long se_weight);
/*
 * Propagation of a child queue's change into its group entity and the
 * parent queue: utilisation and runnable follow the child's averages; the
 * load follows runnable_sum, the child's pending prop_runnable_sum (taken
 * and cleared by the caller; nothing when 0). True when the entity moved.
 */
bool pelt_propagate_util(struct sched_avg *parent, struct sched_avg *se_sa, const struct sched_avg *gcfs);
bool pelt_propagate_runnable(struct sched_avg *parent, struct sched_avg *se_sa, const struct sched_avg *gcfs);
bool pelt_propagate_load(struct sched_avg *parent, struct sched_avg *se_sa, unsigned long se_weight,
			 const struct sched_avg *gcfs, unsigned long gcfs_weight, long runnable_sum);
// Raises a sum to its average times the minimal divider, in 64 bits.
void pelt_sum_lower_bound(u64 *sum, unsigned long avg);

// The estimate rules: a task's estimate, the root queue's sum on enqueue
// and dequeue, and the update after a sleep (true when stored).
unsigned long util_est_task(const struct util_est *ue);
void util_est_enqueue_sum(struct util_est *root, unsigned long task_est);
void util_est_dequeue_sum(struct util_est *root, unsigned long task_est);
bool util_est_sample(struct util_est *ue, unsigned long util_avg, unsigned long capacity_orig, bool fastup);
// A new fair task's starting utilisation: a share of half the spare capacity.
unsigned long pelt_new_task_util(unsigned long capacity, unsigned long cfs_util_avg, unsigned long cfs_load_avg,
				 unsigned long weight);

// The per-CPU signals of the run queue.
int update_rt_rq_load_avg(u64 now, struct rq *rq, int running);
int update_dl_rq_load_avg(u64 now, struct rq *rq, int running);
int update_thermal_load_avg(u64 now, struct rq *rq, u64 capacity);
// Advances the run queue's clock_pelt by a task-clock delta (full capacity
// and frequency: 1:1); an idle CPU's follows the task clock.
void update_rq_clock_pelt(struct rq *rq, s64 delta);
// The CPU goes idle from the fair pick; root_util_sum is the fair root
// queue's util_sum.
void update_idle_rq_clock_pelt(struct rq *rq, u32 root_util_sum);

// A 64-bit value another CPU writes with a copy after a write barrier.
u64 pelt_read_copied(const u64 *val, const u64 *copy);

int setup_sched_thermal_decay_shift(char *str);
}
