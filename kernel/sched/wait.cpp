// Wait queues.
#include <telvo/wait.h>
#include <telvo/sched.h>
#include <telvo/kthread.h>
#include <telvo/bug.h>
#include "wait_internal.h"

// The poll key of __wake_up_pollfree: hang-up and poll-free.
static constexpr unsigned long POLLFREE_KEY = 0x10 | 0x4000;

// Passes of the locked wake-up end after this many wake calls, so that the
// head's lock is dropped regularly on a long queue.
static constexpr int WAITQUEUE_WALK_BREAK_CNT = 64;

extern "C" void __init_waitqueue_head(struct wait_queue_head *wq_head, const char *name, void *key)
{
	(void)name;
	(void)key;
	init_waitqueue_head(wq_head);
}

extern "C" void init_wait_entry(struct wait_queue_entry *wq_entry, int flags)
{
	wq_entry->flags = (unsigned int)flags;
	wq_entry->private_ = current;
	wq_entry->func = autoremove_wake_function;
	INIT_LIST_HEAD(&wq_entry->entry);
}

// Non-exclusive entries go in front of the plain ones, behind the run of
// priority entries; the caller holds the lock.
static void __add_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	struct list_head *head = &wq_head->head;
	struct wait_queue_entry *wq;

	list_for_each_entry(wq, &wq_head->head, entry) {
		if (!(wq->flags & WQ_ENTRY_PRIORITY))
			break;
		head = &wq->entry;
	}
	list_add(&wq_entry->entry, head);
}

extern "C" void add_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	wq_entry->flags &= ~WQ_ENTRY_EXCLUSIVE;
	Guard<spinlock_t> guard(&wq_head->lock);
	__add_wait_queue(wq_head, wq_entry);
}

extern "C" void add_wait_queue_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	wq_entry->flags |= WQ_ENTRY_EXCLUSIVE;
	Guard<spinlock_t> guard(&wq_head->lock);
	list_add_tail(&wq_entry->entry, &wq_head->head);
}

extern "C" void add_wait_queue_priority(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	wq_entry->flags |= WQ_ENTRY_EXCLUSIVE | WQ_ENTRY_PRIORITY;
	Guard<spinlock_t> guard(&wq_head->lock);
	__add_wait_queue(wq_head, wq_entry);
}

// The entry is left poisoned: its owner must not look at it again.
extern "C" void remove_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	Guard<spinlock_t> guard(&wq_head->lock);
	list_del(&wq_entry->entry);
}

/*
 * The sleeping state is set after queueing, with a full barrier: a waker
 * that makes the condition true afterwards either finds the entry or the
 * sleeper's next test sees the condition.
 */
extern "C" void prepare_to_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state)
{
	wq_entry->flags &= ~WQ_ENTRY_EXCLUSIVE;
	Guard<spinlock_t> guard(&wq_head->lock);
	if (list_empty(&wq_entry->entry))
		__add_wait_queue(wq_head, wq_entry);
	set_current_state(state);
}

extern "C" bool prepare_to_wait_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry,
					  int state)
{
	bool was_empty = false;

	wq_entry->flags |= WQ_ENTRY_EXCLUSIVE;
	Guard<spinlock_t> guard(&wq_head->lock);
	if (list_empty(&wq_entry->entry)) {
		was_empty = list_empty(&wq_head->head);
		list_add_tail(&wq_entry->entry, &wq_head->head);
	}
	set_current_state(state);
	return was_empty;
}

extern "C" long prepare_to_wait_event(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state)
{
	Guard<spinlock_t> guard(&wq_head->lock);
	if (wait_signal_pending((unsigned int)state, current)) {
		// The waker may have unlinked it already; either way it must
		// be off the queue when the caller leaves its loop.
		list_del_init(&wq_entry->entry);
		return -ERESTARTSYS;
	}
	if (list_empty(&wq_entry->entry)) {
		if (wq_entry->flags & WQ_ENTRY_EXCLUSIVE)
			list_add_tail(&wq_entry->entry, &wq_head->head);
		else
			__add_wait_queue(wq_head, wq_entry);
	}
	set_current_state(state);
	return 0;
}

/*
 * Usually the waker has already taken the entry off (autoremove), and then
 * no lock is needed: list_empty_careful pairs with the careful re-init of
 * autoremove_wake_function.
 */
extern "C" void finish_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	__set_current_state(TASK_RUNNING);
	if (!list_empty_careful(&wq_entry->entry)) {
		Guard<spinlock_t> guard(&wq_head->lock);
		list_del_init(&wq_entry->entry);
	}
}

extern "C" int do_wait_intr(struct wait_queue_head *wq, struct wait_queue_entry *wait) __no_thread_safety_analysis
{
	if (list_empty(&wait->entry))
		list_add_tail(&wait->entry, &wq->head);
	set_current_state(TASK_INTERRUPTIBLE);
	if (signal_pending(current))
		return -ERESTARTSYS;
	spin_unlock(&wq->lock);
	schedule();
	spin_lock(&wq->lock);
	return 0;
}

// The head's lock sleeps on this kernel whichever way it was taken.
extern "C" int do_wait_intr_irq(struct wait_queue_head *wq, struct wait_queue_entry *wait)
{
	return do_wait_intr(wq, wait);
}

/*
 * For callers that test their condition and then sleep with an entry that
 * stays queued (woken_wake_function): the woken flag closes the window
 * between the test and the sleep.
 */
extern "C" long wait_woken(struct wait_queue_entry *wq_entry, unsigned int mode, long timeout)
{
	set_current_state(mode);
	if (!(READ_ONCE(wq_entry->flags) & WQ_ENTRY_WOKEN) && !kthread_should_stop())
		timeout = schedule_timeout(timeout);
	__set_current_state(TASK_RUNNING);
	// Pairs with the barrier in woken_wake_function.
	smp_store_mb(wq_entry->flags, wq_entry->flags & ~WQ_ENTRY_WOKEN);
	return timeout;
}

extern "C" int woken_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *key)
{
	// Pairs with the barrier in wait_woken: the sleeper either sees the
	// flag or its state is seen here.
	smp_mb();
	wq_entry->flags |= WQ_ENTRY_WOKEN;
	return default_wake_function(wq_entry, mode, sync, key);
}

extern "C" int autoremove_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *key)
{
	int ret = default_wake_function(wq_entry, mode, sync, key);

	if (ret)
		list_del_init_careful(&wq_entry->entry);
	return ret;
}

extern "C" int __wake_up_common(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, int wake_flags,
				void *key, struct wait_queue_entry *bookmark)
{
	struct list_head *pos, *next;
	int cnt = 0;

	// Resume behind the bookmark the previous pass left.
	if (bookmark && (bookmark->flags & WQ_ENTRY_BOOKMARK)) {
		pos = bookmark->entry.next;
		list_del(&bookmark->entry);
		bookmark->flags = 0;
	} else {
		pos = wq_head->head.next;
	}

	for (; pos != &wq_head->head; pos = next) {
		struct wait_queue_entry *curr = list_entry(pos, struct wait_queue_entry, entry);
		// Fetched first: the wake function may unlink its own entry.
		next = pos->next;
		unsigned int flags = curr->flags;

		if (flags & WQ_ENTRY_BOOKMARK)
			continue;
		int ret = curr->func(curr, mode, wake_flags, key);
		if (ret < 0)
			break;
		if (ret && (flags & WQ_ENTRY_EXCLUSIVE) && !--nr_exclusive)
			break;
		if (bookmark && ++cnt > WAITQUEUE_WALK_BREAK_CNT && next != &wq_head->head) {
			bookmark->flags = WQ_ENTRY_BOOKMARK;
			list_add_tail(&bookmark->entry, next);
			break;
		}
	}
	return nr_exclusive;
}

extern "C" int __wake_up_common_lock(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive,
				     int wake_flags, void *key)
{
	struct wait_queue_entry bookmark;
	int remaining = nr_exclusive;

	bookmark.flags = 0;
	bookmark.private_ = nullptr;
	bookmark.func = nullptr;
	INIT_LIST_HEAD(&bookmark.entry);

	do {
		Guard<spinlock_t> guard(&wq_head->lock);
		remaining = __wake_up_common(wq_head, mode, remaining, wake_flags, key, &bookmark);
	} while (bookmark.flags & WQ_ENTRY_BOOKMARK);
	return nr_exclusive - remaining;
}

extern "C" int __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key)
{
	return __wake_up_common_lock(wq_head, mode, nr_exclusive, 0, key);
}

extern "C" void __wake_up_sync_key(struct wait_queue_head *wq_head, unsigned int mode, void *key)
{
	if (!wq_head)
		return;
	__wake_up_common_lock(wq_head, mode, 1, WAKE_F_SYNC, key);
}

extern "C" void __wake_up_sync(struct wait_queue_head *wq_head, unsigned int mode)
{
	__wake_up_sync_key(wq_head, mode, nullptr);
}

extern "C" void __wake_up_locked(struct wait_queue_head *wq_head, unsigned int mode, int nr)
{
	__wake_up_common(wq_head, mode, nr, 0, nullptr, nullptr);
}

extern "C" void __wake_up_locked_key(struct wait_queue_head *wq_head, unsigned int mode, void *key)
{
	__wake_up_common(wq_head, mode, 1, 0, key, nullptr);
}

extern "C" void __wake_up_locked_sync_key(struct wait_queue_head *wq_head, unsigned int mode, void *key)
{
	__wake_up_common(wq_head, mode, 1, WAKE_F_SYNC, key, nullptr);
}

extern "C" void __wake_up_locked_key_bookmark(struct wait_queue_head *wq_head, unsigned int mode, void *key,
					      struct wait_queue_entry *bookmark)
{
	__wake_up_common(wq_head, mode, 1, 0, key, bookmark);
}

// The poll entries unlink themselves when they see the poll-free bit.
extern "C" void __wake_up_pollfree(struct wait_queue_head *wq_head)
{
	__wake_up(wq_head, TASK_NORMAL, 0, (void *)POLLFREE_KEY);
	WARN_ON_ONCE(waitqueue_active(wq_head));
}
