// Simple wait queues.
#include <telvo/swait.h>
#include <telvo/sched.h>
#include <telvo/kthread.h>
#include "wait_internal.h"

extern "C" void __init_swait_queue_head(struct swait_queue_head *q, const char *name, void *key)
{
	(void)name;
	(void)key;
	raw_spin_lock_init(&q->lock);
	INIT_LIST_HEAD(&q->task_list);
}

extern "C" void swake_up_locked(struct swait_queue_head *q)
{
	if (list_empty(&q->task_list))
		return;
	struct swait_queue *curr = list_first_entry(&q->task_list, struct swait_queue, task_list);

	wake_up_process(curr->task);
	list_del_init_careful(&curr->task_list);
}

extern "C" void swake_up_all_locked(struct swait_queue_head *q)
{
	while (!list_empty(&q->task_list))
		swake_up_locked(q);
}

extern "C" void swake_up_one(struct swait_queue_head *q)
{
	Guard<raw_spinlock_t, IrqSave> guard(&q->lock);
	swake_up_locked(q);
}

/*
 * Only the waiters queued now are woken: they move to a private list, and
 * the lock (with interrupts off) is dropped after each of them, so that
 * the time with interrupts off stays short whatever the queue's length.
 */
extern "C" void swake_up_all(struct swait_queue_head *q)
{
	struct list_head tmp;

	INIT_LIST_HEAD(&tmp);
	Guard<raw_spinlock_t, Irq> guard(&q->lock);
	list_splice_init(&q->task_list, &tmp);
	while (!list_empty(&tmp)) {
		struct swait_queue *curr = list_first_entry(&tmp, struct swait_queue, task_list);

		wake_up_state(curr->task, TASK_NORMAL);
		list_del_init_careful(&curr->task_list);
		if (list_empty(&tmp))
			break;
		guard.unlock();
		guard.lock();
	}
}

extern "C" void __prepare_to_swait(struct swait_queue_head *q, struct swait_queue *wait)
{
	wait->task = current;
	if (list_empty(&wait->task_list))
		list_add_tail(&wait->task_list, &q->task_list);
}

extern "C" void prepare_to_swait_exclusive(struct swait_queue_head *q, struct swait_queue *wait, int state)
{
	Guard<raw_spinlock_t, IrqSave> guard(&q->lock);
	__prepare_to_swait(q, wait);
	set_current_state(state);
}

extern "C" long prepare_to_swait_event(struct swait_queue_head *q, struct swait_queue *wait, int state)
{
	Guard<raw_spinlock_t, IrqSave> guard(&q->lock);
	if (wait_signal_pending((unsigned int)state, current)) {
		// swake_up_locked may have unlinked it already.
		list_del_init(&wait->task_list);
		return -ERESTARTSYS;
	}
	__prepare_to_swait(q, wait);
	set_current_state(state);
	return 0;
}

extern "C" void __finish_swait(struct swait_queue_head *q, struct swait_queue *wait)
{
	(void)q;
	__set_current_state(TASK_RUNNING);
	if (!list_empty(&wait->task_list))
		list_del_init(&wait->task_list);
}

// Usually the waker has unlinked the waiter already, and then no lock is
// taken.
extern "C" void finish_swait(struct swait_queue_head *q, struct swait_queue *wait)
{
	__set_current_state(TASK_RUNNING);
	if (!list_empty_careful(&wait->task_list)) {
		Guard<raw_spinlock_t, IrqSave> guard(&q->lock);
		list_del_init(&wait->task_list);
	}
}
