#pragma once
// Deferred work: a work item's function runs later in process context, in a
// worker of a pool the item's workqueue routes it to.
#include <telvo/types.h>
#include <telvo/atomic.h>
#include <telvo/list.h>
#include <telvo/percpu.h>
#include <telvo/timer.h>
#include <telvo/mutex.h>
#include <telvo/rcupdate.h>

struct work_struct;
typedef void (*work_func_t)(struct work_struct *work);

// The data word: flags in the low byte; while queued the pool_workqueue
// pointer above them, off queue the last pool ID from bit 5.
enum {
	WORK_STRUCT_PENDING_BIT = 0,
	WORK_STRUCT_INACTIVE_BIT = 1,
	WORK_STRUCT_PWQ_BIT = 2,
	WORK_STRUCT_LINKED_BIT = 3,
	WORK_STRUCT_COLOR_SHIFT = 4,
	WORK_STRUCT_COLOR_BITS = 4,

	WORK_STRUCT_PENDING = 1 << WORK_STRUCT_PENDING_BIT,
	WORK_STRUCT_INACTIVE = 1 << WORK_STRUCT_INACTIVE_BIT,
	WORK_STRUCT_PWQ = 1 << WORK_STRUCT_PWQ_BIT,
	WORK_STRUCT_LINKED = 1 << WORK_STRUCT_LINKED_BIT,

	WORK_NR_COLORS = 1 << WORK_STRUCT_COLOR_BITS,
	// "Any CPU": the number of CPUs the kernel is built for.
	WORK_CPU_UNBOUND = NR_CPUS,

	WORK_STRUCT_FLAG_BITS = 8,
	__WORK_OFFQ_CANCELING = 4,
	WORK_OFFQ_CANCELING = 1 << __WORK_OFFQ_CANCELING,
	WORK_OFFQ_FLAG_BITS = 1,
	WORK_OFFQ_POOL_SHIFT = 5,
	WORK_OFFQ_POOL_BITS = 27,
	WORK_OFFQ_POOL_NONE = (1 << WORK_OFFQ_POOL_BITS) - 1,

	WORK_BUSY_PENDING = 1 << 0,
	WORK_BUSY_RUNNING = 1 << 1,

	WORKER_DESC_LEN = 24,
};

#define WORK_STRUCT_FLAG_MASK ((1UL << WORK_STRUCT_FLAG_BITS) - 1)
#define WORK_STRUCT_WQ_DATA_MASK (~WORK_STRUCT_FLAG_MASK)
#define WORK_STRUCT_NO_POOL ((unsigned long)WORK_OFFQ_POOL_NONE << WORK_OFFQ_POOL_SHIFT)

struct work_struct {
	atomic_long_t data;
	struct list_head entry;
	work_func_t func;
};

#define WORK_DATA_INIT() ATOMIC_LONG_INIT((long)WORK_STRUCT_NO_POOL)
#define WORK_DATA_STATIC_INIT() ATOMIC_LONG_INIT((long)WORK_STRUCT_NO_POOL)

#define __WORK_INITIALIZER(n, f) { WORK_DATA_STATIC_INIT(), LIST_HEAD_INIT((n).entry), (f) }
#define DECLARE_WORK(n, f) struct work_struct n = __WORK_INITIALIZER(n, f)

static inline void INIT_WORK(struct work_struct *work, work_func_t func)
{
	atomic_long_set(&work->data, (long)WORK_STRUCT_NO_POOL);
	INIT_LIST_HEAD(&work->entry);
	work->func = func;
}
#define INIT_WORK_ONSTACK(work, func) INIT_WORK(work, func)
static inline void destroy_work_on_stack(struct work_struct *work) {}

struct workqueue_struct;

// A work item queued by a timer after a delay in jiffies.
struct delayed_work {
	struct work_struct work;
	struct timer_list timer;
	struct workqueue_struct *wq;
	int cpu;
};

// A work item queued after an RCU grace period.
struct rcu_work {
	struct work_struct work;
	struct rcu_head rcu;
	struct workqueue_struct *wq;
};

struct execute_work {
	struct work_struct work;
};

extern "C" void delayed_work_timer_fn(struct timer_list *t);

#define __DELAYED_WORK_INITIALIZER(n, f, tflags)                                                       \
	{ __WORK_INITIALIZER((n).work, (f)), __TIMER_INITIALIZER(delayed_work_timer_fn, (tflags) | TIMER_IRQSAFE), \
	  nullptr, 0 }
#define DECLARE_DELAYED_WORK(n, f) struct delayed_work n = __DELAYED_WORK_INITIALIZER(n, f, 0)
#define DECLARE_DEFERRABLE_WORK(n, f) struct delayed_work n = __DELAYED_WORK_INITIALIZER(n, f, TIMER_DEFERRABLE)

static inline void __INIT_DELAYED_WORK(struct delayed_work *dwork, work_func_t func, unsigned int tflags)
{
	INIT_WORK(&dwork->work, func);
	timer_setup(&dwork->timer, delayed_work_timer_fn, tflags | TIMER_IRQSAFE);
	dwork->wq = nullptr;
	dwork->cpu = 0;
}
static inline void INIT_DELAYED_WORK(struct delayed_work *dwork, work_func_t func)
{
	__INIT_DELAYED_WORK(dwork, func, 0);
}
static inline void INIT_DEFERRABLE_WORK(struct delayed_work *dwork, work_func_t func)
{
	__INIT_DELAYED_WORK(dwork, func, TIMER_DEFERRABLE);
}
#define INIT_DELAYED_WORK_ONSTACK(dwork, func) INIT_DELAYED_WORK(dwork, func)
static inline void destroy_delayed_work_on_stack(struct delayed_work *dwork) {}

static inline void INIT_RCU_WORK(struct rcu_work *rwork, work_func_t func) { INIT_WORK(&rwork->work, func); }

static inline struct delayed_work *to_delayed_work(struct work_struct *work)
{
	return container_of(work, struct delayed_work, work);
}
static inline struct rcu_work *to_rcu_work(struct work_struct *work)
{
	return container_of(work, struct rcu_work, work);
}

// Workqueue flags.
enum {
	WQ_UNBOUND = 1 << 1,
	WQ_FREEZABLE = 1 << 2,
	WQ_MEM_RECLAIM = 1 << 3,
	WQ_HIGHPRI = 1 << 4,
	WQ_CPU_INTENSIVE = 1 << 5,
	WQ_SYSFS = 1 << 6,
	WQ_POWER_EFFICIENT = 1 << 7,

	__WQ_DRAINING = 1 << 16,
	__WQ_ORDERED = 1 << 17,
	__WQ_LEGACY = 1 << 18,
	__WQ_ORDERED_EXPLICIT = 1 << 19,

	WQ_MAX_ACTIVE = 512,
	WQ_MAX_UNBOUND_PER_CPU = 4,
	WQ_DFL_ACTIVE = WQ_MAX_ACTIVE / 2,
};


#define WQ_NAME_LEN 24

struct pool_workqueue;
struct worker;
struct wq_flusher;
struct workqueue_attrs;
struct wq_device;

struct workqueue_struct {
	struct list_head pwqs;
	struct list_head list;
	struct mutex mutex;
	int work_color;
	int flush_color;
	atomic_t nr_pwqs_to_flush;
	struct wq_flusher *first_flusher;
	struct list_head flusher_queue;
	struct list_head flusher_overflow;
	struct list_head maydays;
	struct worker *rescuer;
	int nr_drainers;
	int saved_max_active;
	struct workqueue_attrs *unbound_attrs;
	struct pool_workqueue *dfl_pwq;
	struct wq_device *wq_dev;
	char name[WQ_NAME_LEN];
	struct rcu_head rcu;
	unsigned int flags;
	struct pool_workqueue *cpu_pwqs[NR_CPUS]; // 256-aligned, from the pool_workqueue cache
	struct pool_workqueue *numa_pwq_tbl[1];
};

extern "C" {
extern struct workqueue_struct *system_wq;
extern struct workqueue_struct *system_highpri_wq;
extern struct workqueue_struct *system_long_wq;
extern struct workqueue_struct *system_unbound_wq;
extern struct workqueue_struct *system_freezable_wq;
extern struct workqueue_struct *system_power_efficient_wq;
extern struct workqueue_struct *system_freezable_power_efficient_wq;

struct workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...) __printf(1, 4);
void destroy_workqueue(struct workqueue_struct *wq);
void workqueue_set_max_active(struct workqueue_struct *wq, int max_active);
// Attributes of unbound workqueues: the workers' nice value and CPUs.
struct workqueue_attrs *alloc_workqueue_attrs(void);
void free_workqueue_attrs(struct workqueue_attrs *attrs);
// Under the CPU-hotplug read lock; -EINVAL for per-CPU and explicitly
// ordered workqueues, -ENOMEM with nothing changed.
[[nodiscard]] int apply_workqueue_attrs(struct workqueue_struct *wq, const struct workqueue_attrs *attrs);
struct cpumask;
[[nodiscard]] int workqueue_set_unbound_cpumask(const struct cpumask *cpumask);
[[nodiscard]] int workqueue_sysfs_register(struct workqueue_struct *wq);
// Diagnostic dumps: busy workqueues and pools, one workqueue, and what a
// worker task is running (any task; only workers print).
void show_all_workqueues(void);
void show_one_workqueue(struct workqueue_struct *wq);
struct task_struct;
void print_worker_info(const char *log_lvl, struct task_struct *task);

bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work);
bool queue_work_node(int node, struct workqueue_struct *wq, struct work_struct *work);
bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay);
bool mod_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay);
bool queue_rcu_work(struct workqueue_struct *wq, struct rcu_work *rwork);

void __flush_workqueue(struct workqueue_struct *wq);
void drain_workqueue(struct workqueue_struct *wq);
int schedule_on_each_cpu(work_func_t func);
int execute_in_process_context(work_func_t fn, struct execute_work *ew);

bool flush_work(struct work_struct *work);
bool cancel_work(struct work_struct *work);
bool cancel_work_sync(struct work_struct *work);
bool flush_delayed_work(struct delayed_work *dwork);
bool cancel_delayed_work(struct delayed_work *dwork);
bool cancel_delayed_work_sync(struct delayed_work *dwork);
bool flush_rcu_work(struct rcu_work *rwork);

bool workqueue_congested(int cpu, struct workqueue_struct *wq);
unsigned int work_busy(struct work_struct *work);
struct work_struct *current_work(void);
bool current_is_workqueue_rescuer(void);
void set_worker_desc(const char *fmt, ...) __printf(1, 2);

struct lock_class_key;
long work_on_cpu_key(int cpu, long (*fn)(void *), void *arg, struct lock_class_key *key);
long work_on_cpu_safe_key(int cpu, long (*fn)(void *), void *arg, struct lock_class_key *key);

void workqueue_init_early(void);
void workqueue_init(void);
// CPU hotplug steps.
int workqueue_prepare_cpu(unsigned int cpu);
int workqueue_online_cpu(unsigned int cpu);
int workqueue_offline_cpu(unsigned int cpu);
// Around freezing kernel threads: freezable workqueues hold new items.
void freeze_workqueues_begin(void);
bool freeze_workqueues_busy(void);
void thaw_workqueues(void);
}

static inline long work_on_cpu(int cpu, long (*fn)(void *), void *arg) { return work_on_cpu_key(cpu, fn, arg, nullptr); }
static inline long work_on_cpu_safe(int cpu, long (*fn)(void *), void *arg)
{
	return work_on_cpu_safe_key(cpu, fn, arg, nullptr);
}

#define work_data_bits(work) ((unsigned long *)(&(work)->data))
static inline bool work_pending(struct work_struct *work)
{
	return atomic_long_read(&work->data) & WORK_STRUCT_PENDING;
}
static inline bool delayed_work_pending(struct delayed_work *dwork) { return work_pending(&dwork->work); }

static inline bool queue_work(struct workqueue_struct *wq, struct work_struct *work)
{
	return queue_work_on(WORK_CPU_UNBOUND, wq, work);
}
static inline bool queue_delayed_work(struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}
static inline bool mod_delayed_work(struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay)
{
	return mod_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}
static inline bool schedule_work_on(int cpu, struct work_struct *work) { return queue_work_on(cpu, system_wq, work); }
static inline bool schedule_work(struct work_struct *work) { return queue_work(system_wq, work); }
static inline bool schedule_delayed_work_on(int cpu, struct delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work_on(cpu, system_wq, dwork, delay);
}
static inline bool schedule_delayed_work(struct delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work(system_wq, dwork, delay);
}
static inline void flush_workqueue(struct workqueue_struct *wq) { __flush_workqueue(wq); }

#define alloc_ordered_workqueue(fmt, flags, args...)                                                    \
	alloc_workqueue(fmt, WQ_UNBOUND | __WQ_ORDERED | __WQ_ORDERED_EXPLICIT | (flags), 1, ##args)
