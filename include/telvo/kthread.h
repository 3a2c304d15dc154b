#pragma once
// Kernel threads: creation through kthreadd, stop, park and binding;
// kernel-thread workers.
#include <telvo/compiler.h>
#include <telvo/err.h>
#include <telvo/types.h>
#include <telvo/list.h>
#include <telvo/spinlock.h>
#include <telvo/completion.h>
#include <telvo/cpumask.h>
#include <stdarg.h>

struct task_struct;
struct mm_struct;
struct cgroup_subsys_state;

#define NUMA_NO_NODE (-1)

// Bits of kthread.flags.
enum KTHREAD_BITS {
	KTHREAD_IS_PER_CPU = 0,
	KTHREAD_SHOULD_STOP = 1,
	KTHREAD_SHOULD_PARK = 2,
};

// The record of a kernel thread, hung from its task's worker_private.
struct kthread {
	unsigned long flags;
	unsigned int cpu;
	int result;
	int (*threadfn)(void *data);
	void *data;
	struct completion parked;
	struct completion exited;
	struct cgroup_subsys_state *blkcg_css;
	// The whole name when it does not fit the command name.
	char *full_name;
};

// A creation request handed to kthreadd.
struct kthread_create_info {
	int (*threadfn)(void *data);
	void *data;
	int node;
	struct task_struct *result;
	struct completion *done;
	struct list_head list;
};

extern "C" {
extern struct task_struct *kthreadd_task;

struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
					   const char namefmt[], ...) __printf(4, 5);
struct task_struct *__kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
					     const char namefmt[], va_list args) __printf(4, 0);
struct task_struct *kthread_create_on_cpu(int (*threadfn)(void *data), void *data, unsigned int cpu,
					  const char *namefmt);
void *kthread_data(struct task_struct *k);
void *kthread_probe_data(struct task_struct *k);
void *kthread_func(struct task_struct *k);
void get_kthread_comm(char *buf, size_t buf_size, struct task_struct *tsk);
[[nodiscard]] bool set_kthread_struct(struct task_struct *p);
// Frees the kernel-thread record of a task.
void free_kthread_struct(struct task_struct *k);
// The memory node preferred for the children of a task (-1: any).
int tsk_fork_get_node(struct task_struct *tsk);

int kthread_stop(struct task_struct *k);
int kthread_park(struct task_struct *k);
void kthread_unpark(struct task_struct *k);
void kthread_bind(struct task_struct *p, unsigned int cpu);
void kthread_bind_mask(struct task_struct *p, const struct cpumask *mask);
void __kthread_bind_mask(struct task_struct *p, const struct cpumask *mask, unsigned int state);
void kthread_set_per_cpu(struct task_struct *k, int cpu);
bool kthread_is_per_cpu(struct task_struct *k);

bool kthread_should_stop(void);
bool kthread_should_park(void);
bool __kthread_should_park(struct task_struct *k);
bool kthread_freezable_should_stop(bool *was_frozen);
void kthread_parkme(void);
[[noreturn]] void kthread_exit(long result);
[[noreturn]] void kthread_complete_and_exit(struct completion *comp, long code);
void kthread_use_mm(struct mm_struct *mm);
void kthread_unuse_mm(struct mm_struct *mm);
void kthread_associate_blkcg(struct cgroup_subsys_state *css);
struct cgroup_subsys_state *kthread_blkcg(void);

// The body of kthreadd (process 2).
int kthreadd(void *unused);

int wake_up_process(struct task_struct *p);
}

#define kthread_create(threadfn, data, namefmt, ...) \
	kthread_create_on_node(threadfn, data, NUMA_NO_NODE, namefmt, ##__VA_ARGS__)

// Creates a thread and wakes it at once.
#define kthread_run(threadfn, data, namefmt, ...)                                         \
	({                                                                                \
		struct task_struct *__k = kthread_create(threadfn, data, namefmt, ##__VA_ARGS__); \
		if (!IS_ERR(__k))                                                         \
			wake_up_process(__k);                                             \
		__k;                                                                      \
	})

/* Kernel-thread workers. */

struct kthread_work;
typedef void (*kthread_work_func_t)(struct kthread_work *work);

#define KTW_FREEZABLE 1u

struct kthread_worker {
	unsigned int flags;
	raw_spinlock_t lock;
	struct list_head work_list;
	struct list_head delayed_work_list;
	struct task_struct *task;
	struct kthread_work *current_work;
};

struct kthread_work {
	struct list_head node;
	kthread_work_func_t func;
	struct kthread_worker *worker;
	int canceling;
};

extern "C" {
void __kthread_init_worker(struct kthread_worker *worker, const char *name, void *key);
int kthread_worker_fn(void *worker_ptr);
struct kthread_worker *kthread_create_worker(unsigned int flags, const char namefmt[], ...) __printf(2, 3);
struct kthread_worker *kthread_create_worker_on_cpu(int cpu, unsigned int flags, const char namefmt[], ...)
	__printf(3, 4);
bool kthread_queue_work(struct kthread_worker *worker, struct kthread_work *work);
void kthread_flush_work(struct kthread_work *work);
void kthread_flush_worker(struct kthread_worker *worker);
bool kthread_cancel_work_sync(struct kthread_work *work);
void kthread_destroy_worker(struct kthread_worker *worker);
}

#define kthread_init_worker(worker) __kthread_init_worker((worker), "(worker)->lock", nullptr)

static inline void kthread_init_work(struct kthread_work *work, kthread_work_func_t fn)
{
	*work = {};
	INIT_LIST_HEAD(&work->node);
	work->func = fn;
}
