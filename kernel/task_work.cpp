/*
 * Task work: lock-free adds from any context, cancellation under the
 * task's pi_lock, and runs by the task itself, newest item first.
 */
#include <telvo/task_work.h>
#include <telvo/sched.h>
#include <telvo/spinlock.h>
#include <telvo/errno.h>
#include <telvo/bug.h>

// Once installed as the head, the task takes no more work.
static struct callback_head work_exited;

extern "C" int task_work_add(struct task_struct *task, struct callback_head *work, enum task_work_notify_mode notify)
{
	struct callback_head *head = __atomic_load_n(&task->task_works, __ATOMIC_RELAXED);

	do {
		if (head == &work_exited)
			return -ESRCH;
		work->next = head;
	} while (!__atomic_compare_exchange_n(&task->task_works, &head, work, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));

	switch (notify) {
	case TWA_NONE:
		break;
	case TWA_RESUME:
		if (!(__atomic_fetch_or(&task->thread_info.flags, _TIF_NOTIFY_RESUME, __ATOMIC_SEQ_CST) &
		      _TIF_NOTIFY_RESUME))
			kick_process(task);
		break;
	case TWA_SIGNAL:
	case TWA_SIGNAL_NO_IPI:
		if (!(__atomic_fetch_or(&task->thread_info.flags, _TIF_NOTIFY_SIGNAL, __ATOMIC_SEQ_CST) &
		      _TIF_NOTIFY_SIGNAL)) {
			if (!wake_up_state(task, TASK_STATE_INTERRUPTIBLE) && notify == TWA_SIGNAL)
				kick_process(task);
		}
		break;
	default:
		WARN_ON_ONCE(1);
		break;
	}
	return 0;
}

extern "C" struct callback_head *task_work_cancel_match(struct task_struct *task,
							bool (*match)(struct callback_head *, void *), void *data)
{
	struct callback_head **pprev = &task->task_works;
	struct callback_head *work;
	unsigned long flags;

	// Nothing queued: no lock.
	if (!__atomic_load_n(&task->task_works, __ATOMIC_RELAXED))
		return nullptr;
	raw_spin_lock_irqsave(&task->pi_lock, flags);
	work = __atomic_load_n(pprev, __ATOMIC_ACQUIRE);
	while (work) {
		if (!match(work, data)) {
			pprev = &work->next;
			work = __atomic_load_n(pprev, __ATOMIC_ACQUIRE);
		} else if (__atomic_compare_exchange_n(pprev, &work, work->next, false, __ATOMIC_SEQ_CST,
						       __ATOMIC_ACQUIRE)) {
			break;
		}
		// A failed exchange left the link's new value in work.
	}
	raw_spin_unlock_irqrestore(&task->pi_lock, flags);
	return work;
}

static bool task_work_func_match(struct callback_head *cb, void *data) { return (void *)cb->func == data; }

extern "C" struct callback_head *task_work_cancel_func(struct task_struct *task, task_work_func_t func)
{
	return task_work_cancel_match(task, task_work_func_match, (void *)func);
}

static bool task_work_match(struct callback_head *cb, void *data) { return cb == data; }

extern "C" bool task_work_cancel(struct task_struct *task, struct callback_head *cb)
{
	return task_work_cancel_match(task, task_work_match, cb) == cb;
}

extern "C" void task_work_run(void)
{
	struct task_struct *task = current;
	struct callback_head *work, *head, *next;

	for (;;) {
		work = __atomic_load_n(&task->task_works, __ATOMIC_RELAXED);
		do {
			head = nullptr;
			if (!work) {
				if (!(task->flags & TASKF_EXITING))
					return;
				head = &work_exited;
			}
		} while (!__atomic_compare_exchange_n(&task->task_works, &work, head, false, __ATOMIC_SEQ_CST,
						      __ATOMIC_RELAXED));
		if (!work)
			break;
		// A canceller may still be unlinking inside the list we took.
		raw_spin_lock_irq(&task->pi_lock);
		raw_spin_unlock_irq(&task->pi_lock);
		do {
			next = work->next;
			work->func(work);
			work = next;
		} while (work);
	}
}
