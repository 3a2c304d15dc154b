#pragma once
// Worker pools, workers and pool_workqueues, shared by the workqueue code,
// the scheduler hooks and the tests.
#include <telvo/workqueue.h>
#include <telvo/spinlock.h>
#include <telvo/completion.h>
#include <telvo/cpumask.h>
#include <telvo/idr.h>
#include <telvo/jiffies.h>
#include <telvo/kthread.h>
#include <telvo/preempt.h>
#include <telvo/sched.h>
#include <telvo/device.h>

struct task_struct;

struct workqueue_attrs {
	int nice;
	struct cpumask cpumask;
	// One pool_workqueue for every memory node; pools always keep false.
	bool no_numa;
};

enum {
	POOL_MANAGER_ACTIVE = 1 << 0,
	POOL_DISASSOCIATED = 1 << 2,

	WORKER_DIE = 1 << 1,
	WORKER_IDLE = 1 << 2,
	WORKER_PREP = 1 << 3,
	WORKER_CPU_INTENSIVE = 1 << 6,
	WORKER_UNBOUND = 1 << 7,
	WORKER_REBOUND = 1 << 8,
	WORKER_NOT_RUNNING = WORKER_PREP | WORKER_CPU_INTENSIVE | WORKER_UNBOUND | WORKER_REBOUND,

	NR_STD_WORKER_POOLS = 2,
	BUSY_WORKER_HASH_ORDER = 6,
	MAX_IDLE_WORKERS_RATIO = 4,
	IDLE_WORKER_TIMEOUT = 300 * HZ,
	MAYDAY_INITIAL_TIMEOUT = HZ / 100 >= 2 ? HZ / 100 : 2,
	MAYDAY_INTERVAL = HZ / 10,
	CREATE_COOLDOWN = HZ,
	RESCUER_NICE_LEVEL = -20,
	HIGHPRI_NICE_LEVEL = -20,
	WQ_NAME_MAX = WQ_NAME_LEN,
};

static_assert(WORK_STRUCT_FLAG_MASK == 0xFF);
static_assert(WORK_STRUCT_NO_POOL == 0xFFFFFFE0UL);
static_assert(WORK_CPU_UNBOUND == 8);
static_assert(WORKER_NOT_RUNNING == 0x1C8);
static_assert(IDLE_WORKER_TIMEOUT == 75000 && MAYDAY_INITIAL_TIMEOUT == 2 && MAYDAY_INTERVAL == 25 &&
	      CREATE_COOLDOWN == 250);

struct worker_pool {
	raw_spinlock_t lock;
	int cpu;
	int node;
	int id;
	unsigned int flags;
	unsigned long watchdog_ts;
	int nr_running;
	struct list_head worklist;
	int nr_workers;
	int nr_idle;
	struct list_head idle_list;
	struct timer_list idle_timer;
	struct timer_list mayday_timer;
	struct hlist_head busy_hash[1 << BUSY_WORKER_HASH_ORDER];
	struct worker *manager;
	struct list_head workers;
	struct completion *detach_completion;
	struct ida worker_ida;
	struct workqueue_attrs *attrs;
	struct hlist_node hash_node;
	int refcnt;
	struct rcu_head rcu;
};

struct worker {
	union {
		struct list_head entry;
		struct hlist_node hentry;
	};
	struct work_struct *current_work;
	work_func_t current_func;
	struct pool_workqueue *current_pwq;
	int current_color;
	struct list_head scheduled;
	struct task_struct *task;
	struct worker_pool *pool;
	struct list_head node;
	unsigned long last_active;
	unsigned int flags;
	int id;
	int sleeping;
	char desc[WORKER_DESC_LEN];
	struct workqueue_struct *rescue_wq;
	work_func_t last_func;
};

struct alignas(1 << WORK_STRUCT_FLAG_BITS) pool_workqueue {
	struct worker_pool *pool;
	struct workqueue_struct *wq;
	int work_color;
	int flush_color;
	int refcnt;
	int nr_in_flight[WORK_NR_COLORS];
	int nr_active;
	int max_active;
	struct list_head inactive_works;
	struct list_head pwqs_node;
	struct list_head mayday_node;
	struct work_struct unbound_release_work;
	struct rcu_head rcu;
};

// A waiter of __flush_workqueue.
struct wq_flusher {
	struct list_head list;
	int flush_color;
	struct completion done;
};

/*
 * The data word, pure: what the queueing, worker and cancel paths store and
 * what readers make of it.
 */
static inline unsigned long work_color_to_flags(int color) { return (unsigned long)color << WORK_STRUCT_COLOR_SHIFT; }
static inline int get_work_color(unsigned long work_data)
{
	return (work_data >> WORK_STRUCT_COLOR_SHIFT) & ((1 << WORK_STRUCT_COLOR_BITS) - 1);
}
static inline int work_next_color(int color) { return (color + 1) % WORK_NR_COLORS; }
// Queued on a pool_workqueue: its address with PENDING, PWQ and extra flags.
static inline unsigned long work_data_queued(const struct pool_workqueue *pwq, unsigned long extra_flags)
{
	return (unsigned long)(uintptr_t)pwq | WORK_STRUCT_PENDING | WORK_STRUCT_PWQ | extra_flags;
}
// Off queue: the last pool and the low flags (PENDING, the canceling mark).
static inline unsigned long work_data_offq(unsigned long pool_id, unsigned long flags)
{
	return (pool_id << WORK_OFFQ_POOL_SHIFT) | flags;
}
static inline struct pool_workqueue *work_data_pwq(unsigned long data)
{
	if (data & WORK_STRUCT_PWQ)
		return (struct pool_workqueue *)(uintptr_t)(data & WORK_STRUCT_WQ_DATA_MASK);
	return nullptr;
}
// The off-queue pool ID; meaningless while PWQ is set.
static inline unsigned long work_data_pool_id(unsigned long data)
{
	return (data & 0xFFFFFFFFUL) >> WORK_OFFQ_POOL_SHIFT;
}
static inline bool work_data_is_canceling(unsigned long data)
{
	return !(data & WORK_STRUCT_PWQ) && (data & WORK_OFFQ_CANCELING);
}

// Surplus idle workers: more than 2 idle, and 4 x (idle - 2) >= busy. The
// manager counts as idle.
static inline bool pool_too_many_workers(int nr_idle, int nr_workers, bool manager_active)
{
	int idle = nr_idle + (manager_active ? 1 : 0);
	int busy = nr_workers - idle;

	return idle > 2 && (idle - 2) * MAX_IDLE_WORKERS_RATIO >= busy;
}

/*
 * The colour bookkeeping of a workqueue flush, without locks or waiting:
 * the first flusher role, the flusher queue in colour order and the overflow
 * list. `prep` stands for flush_workqueue_prep_pwqs and says whether the
 * pool_workqueues hold items of the colour being flushed.
 */
struct wq_flush_ops {
	bool (*prep)(struct workqueue_struct *wq, int flush_color, int work_color);
	void (*complete)(struct wq_flusher *flusher);
};

// Enters a flusher; true when it must wait for its `done`.
bool wq_flush_enter(struct workqueue_struct *wq, struct wq_flusher *this_flusher, const struct wq_flush_ops *ops);
// Run by the first flusher once woken: completes the flushers of the flushed
// colour, hands out free colours to overflowed flushers and makes the next
// queued flusher first.
void wq_flush_cascade(struct workqueue_struct *wq, struct wq_flusher *this_flusher, const struct wq_flush_ops *ops);

// Test hook: worker creation fails while set.
extern bool wq_fail_create_worker;

extern "C" {
void wq_worker_running(struct task_struct *task);
void wq_worker_sleeping(struct task_struct *task);
work_func_t wq_worker_last_func(struct task_struct *task);
void wq_worker_comm(char *buf, size_t size, struct task_struct *task);
}

// The current task as a worker, in task context only.
static inline struct worker *current_wq_worker(void)
{
	if (in_task() && (current->flags & TASKF_WQ_WORKER))
		return (struct worker *)kthread_data(current);
	return nullptr;
}

// A WQ_SYSFS workqueue's device on the "workqueue" bus.
struct wq_device {
	struct workqueue_struct *wq;
	struct device dev;
};

extern "C" {
u32 wqattrs_hash(const struct workqueue_attrs *attrs);
int wq_sysfs_init(void);
bool wqattrs_equal(const struct workqueue_attrs *a, const struct workqueue_attrs *b);
ssize_t wq_per_cpu_show(struct device *dev, struct device_attribute *attr, char *buf);
ssize_t wq_max_active_show(struct device *dev, struct device_attribute *attr, char *buf);
ssize_t wq_max_active_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count);
ssize_t wq_pool_ids_show(struct device *dev, struct device_attribute *attr, char *buf);
ssize_t wq_nice_show(struct device *dev, struct device_attribute *attr, char *buf);
ssize_t wq_nice_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count);
ssize_t wq_cpumask_show(struct device *dev, struct device_attribute *attr, char *buf);
ssize_t wq_cpumask_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count);
ssize_t wq_numa_show(struct device *dev, struct device_attribute *attr, char *buf);
ssize_t wq_numa_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count);
ssize_t wq_unbound_cpumask_show(struct device *dev, struct device_attribute *attr, char *buf);
ssize_t wq_unbound_cpumask_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count);
}
