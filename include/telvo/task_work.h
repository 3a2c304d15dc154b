#pragma once
// Callbacks a task runs in its own context, without locks held: on its
// way back to user mode, when it handles signals, or at exit.
#include <telvo/types.h>
#include <telvo/rcupdate.h>

struct task_struct;

enum task_work_notify_mode {
	TWA_NONE,
	TWA_RESUME,
	TWA_SIGNAL,
	TWA_SIGNAL_NO_IPI,
};

typedef void (*task_work_func_t)(struct callback_head *);

static inline void init_task_work(struct callback_head *twork, task_work_func_t func) { twork->func = func; }

extern "C" {
// 0, or -ESRCH once the task ran its exit-time work.
[[nodiscard]] int task_work_add(struct task_struct *task, struct callback_head *twork,
				enum task_work_notify_mode mode);
struct callback_head *task_work_cancel_match(struct task_struct *task, bool (*match)(struct callback_head *, void *),
					     void *data);
struct callback_head *task_work_cancel_func(struct task_struct *task, task_work_func_t func);
bool task_work_cancel(struct task_struct *task, struct callback_head *cb);
void task_work_run(void);
}

