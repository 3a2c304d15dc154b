#pragma once
/*
 * Process ids: a struct pid carries one number per PID namespace level and
 * the tasks that use it as thread, process, process-group or session id.
 */
#include <telvo/types.h>
#include <telvo/refcount.h>
#include <telvo/list.h>
#include <telvo/wait.h>
#include <telvo/spinlock.h>
#include <telvo/rcupdate.h>
#include <telvo/sched.h>

enum pid_type {
	PIDTYPE_PID,
	PIDTYPE_TGID,
	PIDTYPE_PGID,
	PIDTYPE_SID,
};
static_assert(PIDTYPE_MAX == 4);

struct pid_namespace;
struct file;

// One number in one namespace.
struct upid {
	int nr;
	struct pid_namespace *ns;
};

struct pid {
	refcount_t count;
	unsigned int level;
	spinlock_t lock;
	struct hlist_head tasks[PIDTYPE_MAX];
	struct hlist_head inodes;
	wait_queue_head_t wait_pidfd;
	struct callback_head rcu;
	// level + 1 entries: the object is sized for its namespace's level.
	struct upid numbers[1];
};

// The lowest number given again after the numbers wrapped.
#define RESERVED_PIDS 300
#define PID_MAX_DEFAULT 0x8000
#define PID_MAX_LIMIT PID_MAX_DEFAULT

extern "C" {
extern struct pid init_struct_pid;
extern int pid_max;
extern int pid_max_min, pid_max_max;

[[nodiscard]] struct pid *alloc_pid(struct pid_namespace *ns, pid_t *set_tid, size_t set_tid_size);
void free_pid(struct pid *pid);
void put_pid(struct pid *pid);
void disable_pid_allocation(struct pid_namespace *ns);
void pid_idr_init(void);

// Under tasklist_lock.
void attach_pid(struct task_struct *task, enum pid_type type);
void detach_pid(struct task_struct *task, enum pid_type type);
void change_pid(struct task_struct *task, enum pid_type type, struct pid *pid);
void exchange_tids(struct task_struct *left, struct task_struct *right);
void transfer_pid(struct task_struct *old, struct task_struct *fresh, enum pid_type type);

// Under rcu_read_lock unless said otherwise.
struct pid *find_pid_ns(int nr, struct pid_namespace *ns);
struct pid *find_vpid(int nr);
// Takes the RCU read lock and a reference itself.
struct pid *find_get_pid(int nr);
struct pid *find_ge_pid(int nr, struct pid_namespace *ns);
struct task_struct *pid_task(struct pid *pid, enum pid_type type);
struct task_struct *get_pid_task(struct pid *pid, enum pid_type type);
struct pid *get_task_pid(struct task_struct *task, enum pid_type type);
struct task_struct *find_task_by_pid_ns(pid_t nr, struct pid_namespace *ns);
struct task_struct *find_get_task_by_vpid(pid_t nr);
struct pid_namespace *task_active_pid_ns(struct task_struct *tsk);
pid_t pid_nr_ns(struct pid *pid, struct pid_namespace *ns);
pid_t pid_vnr(struct pid *pid);
pid_t __task_pid_nr_ns(struct task_struct *task, enum pid_type type, struct pid_namespace *ns);
// The pid a pidfd refers to (a reference), or an error pointer.
struct pid *pidfd_get_pid(unsigned int fd, unsigned int *flags);

// The pid a PID file descriptor, or an open /proc/<pid> directory, names.
struct pid *pidfd_pid(const struct file *file);
struct pid *tgid_pidfd_to_pid(const struct file *file);
// A pidfd file for pid (a reference) and a reserved close-on-exec
// descriptor, not installed: the caller installs both or drops both.
[[nodiscard]] int pidfd_prepare(struct pid *pid, unsigned int flags, struct file **ret);
[[nodiscard]] int __pidfd_prepare(struct pid *pid, unsigned int flags, struct file **ret);
// The same, installed.
[[nodiscard]] int pidfd_create(struct pid *pid, unsigned int flags);
// The thread-group leader a pidfd names (a task reference), or an error pointer.
struct task_struct *pidfd_get_task(int pidfd, unsigned int *flags);
extern const struct file_operations pidfd_fops;
}

// The task behind one link of a pid's list of the given type.
static inline struct task_struct *pid_link_task(struct hlist_node *node, enum pid_type type)
{
	return (struct task_struct *)((char *)(node - type) - offsetof(struct task_struct, pid_links));
}

// Every task that uses pid as its id of the given type; tasklist_lock held.
#define for_each_pid_task(pid, type, t)                                                                      \
	for (struct hlist_node *__n = (pid) ? (pid)->tasks[type].first : nullptr;                            \
	     __n && ((t) = pid_link_task(__n, type), true); __n = __n->next)

static inline struct pid *get_pid(struct pid *pid)
{
	if (pid)
		refcount_inc(&pid->count);
	return pid;
}

// The global number (in the initial namespace).
static inline pid_t pid_nr(struct pid *pid) { return pid ? pid->numbers[0].nr : 0; }
static inline struct pid_namespace *ns_of_pid(struct pid *pid) { return pid ? pid->numbers[pid->level].ns : nullptr; }
static inline bool pid_has_task(struct pid *pid, enum pid_type type) { return !hlist_empty(&pid->tasks[type]); }

static inline struct pid *task_pid(struct task_struct *task) { return task->thread_pid; }
static inline pid_t task_pid_vnr(struct task_struct *tsk) { return __task_pid_nr_ns(tsk, PIDTYPE_PID, nullptr); }
static inline pid_t task_tgid_vnr(struct task_struct *tsk) { return __task_pid_nr_ns(tsk, PIDTYPE_TGID, nullptr); }
static inline pid_t task_pid_nr_ns(struct task_struct *tsk, struct pid_namespace *ns)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_PID, ns);
}
