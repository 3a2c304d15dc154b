#pragma once
// Deferred work: a work item's function runs later in process context.
#include <telvo/types.h>
#include <telvo/atomic.h>
#include <telvo/list.h>
#include <telvo/percpu.h>

struct work_struct;
typedef void (*work_func_t)(struct work_struct *work);

struct work_struct {
	atomic_long_t data; // bit 0: pending
	struct list_head entry;
	work_func_t func;
};

#define WORK_STRUCT_PENDING_BIT 0
#define WORK_STRUCT_PENDING (1UL << WORK_STRUCT_PENDING_BIT)
// "Any CPU": the number of CPUs the kernel is built for.
#define WORK_CPU_UNBOUND NR_CPUS

#define __WORK_INITIALIZER(n, f) { ATOMIC_LONG_INIT(0), LIST_HEAD_INIT((n).entry), (f) }
#define DECLARE_WORK(n, f) struct work_struct n = __WORK_INITIALIZER(n, f)

static inline void INIT_WORK(struct work_struct *work, work_func_t func)
{
	atomic_long_set(&work->data, 0);
	INIT_LIST_HEAD(&work->entry);
	work->func = func;
}

struct workqueue_struct {
	const char *name;
};

// A work item queued after a delay in ticks.
struct delayed_work {
	struct work_struct work;
	struct workqueue_struct *wq;
	int cpu;
	unsigned long delay;
};

#define DECLARE_DELAYED_WORK(n, f) struct delayed_work n = { __WORK_INITIALIZER((n).work, (f)), nullptr, 0, 0 }

static inline void INIT_DELAYED_WORK(struct delayed_work *dwork, work_func_t func)
{
	INIT_WORK(&dwork->work, func);
	dwork->wq = nullptr;
	dwork->cpu = 0;
	dwork->delay = 0;
}
// TODO: a timer that does not wake an idle CPU, once timers exist.
#define INIT_DEFERRABLE_WORK(dwork, func) INIT_DELAYED_WORK(dwork, func)

// Workqueue flags: a rescuer thread keeps it going under memory pressure.
#define WQ_MEM_RECLAIM (1 << 3)

static inline struct delayed_work *to_delayed_work(struct work_struct *work)
{
	return (struct delayed_work *)((char *)work - __builtin_offsetof(struct delayed_work, work));
}

extern "C" {
extern struct workqueue_struct *system_wq;
extern struct workqueue_struct *system_unbound_wq;
extern struct workqueue_struct *system_long_wq;

bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work);
bool flush_work(struct work_struct *work);
bool cancel_work_sync(struct work_struct *work);
bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay);
bool cancel_delayed_work_sync(struct delayed_work *dwork);
struct workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...);
void __flush_workqueue(struct workqueue_struct *wq);
}

static inline bool work_pending(struct work_struct *work)
{
	return atomic_long_read(&work->data) & WORK_STRUCT_PENDING;
}
static inline bool queue_work(struct workqueue_struct *wq, struct work_struct *work)
{
	return queue_work_on(WORK_CPU_UNBOUND, wq, work);
}
static inline bool schedule_work(struct work_struct *work) { return queue_work(system_wq, work); }
static inline void flush_workqueue(struct workqueue_struct *wq) { __flush_workqueue(wq); }
static inline bool queue_delayed_work(struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}
static inline bool delayed_work_pending(struct delayed_work *dwork) { return work_pending(&dwork->work); }
