#pragma once
// Helpers shared by the wait queues, simple wait queues and completions.
#include <telvo/sched.h>
#include <telvo/signal.h>
#include <telvo/list.h>
#include <telvo/atomic.h>

/*
 * Whether a sleep in state ends for the signals pending for p: any for an
 * interruptible sleep, only SIGKILL for a killable one, none otherwise.
 */
static inline bool wait_signal_pending(unsigned int state, struct task_struct *p)
{
	if (!(state & (TASK_STATE_INTERRUPTIBLE | TASK_STATE_WAKEKILL)))
		return false;
	if (!signal_pending(p))
		return false;
	return (state & TASK_STATE_INTERRUPTIBLE) || fatal_signal_pending(p);
}

/*
 * Unlinks entry and links it to itself, prev first and next last with
 * release order: a lock-free list_empty_careful that sees the entry empty
 * also sees it fully unlinked, so its owner may reuse or drop it at once.
 */
static inline void list_del_init_careful(struct list_head *entry)
{
	__list_del_entry(entry);
	WRITE_ONCE(entry->prev, entry);
	smp_store_release(&entry->next, entry);
}
