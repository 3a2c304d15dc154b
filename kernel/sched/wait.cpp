// Wait queues.
#include <telvo/wait.h>
#include <telvo/sched.h>
#include <telvo/kthread.h>

extern "C" void __init_waitqueue_head(struct wait_queue_head *wq_head, const char *name, void *key)
{
	(void)name;
	(void)key;
	init_waitqueue_head(wq_head);
}

/*
 * Wakes every non-exclusive waiter and up to nr_exclusive exclusive ones
 * (0: all); returns how many waiters accepted the wake-up.
 */
extern "C" int __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key)
{
	struct wait_queue_entry *curr, *next;
	int woken = 0;

	Guard<spinlock_t> guard(&wq_head->lock);
	list_for_each_entry_safe(curr, next, &wq_head->head, entry) {
		unsigned int flags = curr->flags;
		int ret = curr->func(curr, mode, 0, key);

		if (ret < 0)
			break;
		if (ret)
			woken++;
		if (ret && (flags & WQ_FLAG_EXCLUSIVE) && !--nr_exclusive)
			break;
	}
	return woken;
}

extern "C" void add_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	wq_entry->flags &= ~WQ_FLAG_EXCLUSIVE;
	Guard<spinlock_t> guard(&wq_head->lock);
	list_add(&wq_entry->entry, &wq_head->head);
}

// The state is set after queueing, with a full barrier, so that a waker
// that makes the condition true afterwards either sees the entry or the
// waiter sees the condition.
extern "C" void prepare_to_wait_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry,
					  int state)
{
	wq_entry->flags |= WQ_FLAG_EXCLUSIVE;
	Guard<spinlock_t> guard(&wq_head->lock);
	if (list_empty(&wq_entry->entry))
		list_add_tail(&wq_entry->entry, &wq_head->head);
	set_current_state(state);
}

extern "C" void finish_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	__set_current_state(TASK_RUNNING);
	// The entry may have been taken off by the waker already.
	if (!list_empty_careful(&wq_entry->entry)) {
		Guard<spinlock_t> guard(&wq_head->lock);
		list_del_init(&wq_entry->entry);
	}
}

/*
 * TODO: wake only a task whose state matches mode, through the run queues,
 * once the scheduler exists; until then every task counts as woken.
 */
extern "C" int autoremove_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key)
{
	int ret = default_wake_function(wq_entry, mode, flags, key);

	if (ret)
		list_del_init(&wq_entry->entry);
	return ret;
}
