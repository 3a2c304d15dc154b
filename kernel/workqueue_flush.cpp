/*
 * Flush colours of a workqueue. Each flusher takes the current work colour
 * and moves new items to the next one; a flush ends when no item of its
 * colour is left. Sixteen colours leave fifteen flushes in flight; later
 * flushers wait on the overflow list for a free colour. Everything here runs
 * under the workqueue's mutex; waiting is the caller's.
 */
#include "workqueue_internal.h"
#include <telvo/bug.h>

bool wq_flush_enter(struct workqueue_struct *wq, struct wq_flusher *this_flusher, const struct wq_flush_ops *ops)
{
	int next_color = work_next_color(wq->work_color);

	if (next_color != wq->flush_color) {
		// A colour is free: take it.
		WARN_ON_ONCE(!list_empty(&wq->flusher_overflow));
		this_flusher->flush_color = wq->work_color;
		wq->work_color = next_color;

		if (!wq->first_flusher) {
			WARN_ON_ONCE(wq->flush_color != this_flusher->flush_color);
			wq->first_flusher = this_flusher;
			if (!ops->prep(wq, wq->flush_color, wq->work_color)) {
				// Nothing to flush: done.
				wq->flush_color = next_color;
				wq->first_flusher = nullptr;
				return false;
			}
		} else {
			WARN_ON_ONCE(wq->flush_color == this_flusher->flush_color);
			list_add_tail(&this_flusher->list, &wq->flusher_queue);
			(void)ops->prep(wq, -1, wq->work_color);
		}
	} else {
		// Every colour is in flight: wait for one.
		list_add_tail(&this_flusher->list, &wq->flusher_overflow);
	}
	return true;
}

void wq_flush_cascade(struct workqueue_struct *wq, struct wq_flusher *this_flusher, const struct wq_flush_ops *ops)
{
	struct wq_flusher *next, *tmp;

	wq->first_flusher = nullptr;
	WARN_ON_ONCE(!list_empty(&this_flusher->list));
	WARN_ON_ONCE(wq->flush_color != this_flusher->flush_color);

	for (;;) {
		// Complete everybody waiting for the colour just flushed.
		list_for_each_entry_safe(next, tmp, &wq->flusher_queue, list) {
			if (next->flush_color != wq->flush_color)
				break;
			list_del_init(&next->list);
			ops->complete(next);
		}
		WARN_ON_ONCE(!list_empty(&wq->flusher_overflow) && wq->flush_color != work_next_color(wq->work_color));
		wq->flush_color = work_next_color(wq->flush_color);

		// A colour became free: the overflowed flushers share it.
		if (!list_empty(&wq->flusher_overflow)) {
			list_for_each_entry(tmp, &wq->flusher_overflow, list)
				tmp->flush_color = wq->work_color;
			wq->work_color = work_next_color(wq->work_color);
			list_splice_tail_init(&wq->flusher_overflow, &wq->flusher_queue);
			(void)ops->prep(wq, -1, wq->work_color);
		}
		if (list_empty(&wq->flusher_queue)) {
			WARN_ON_ONCE(wq->flush_color != wq->work_color);
			break;
		}
		// The next flusher becomes first; if its colour is already
		// flushed, go on with the one after.
		next = list_first_entry(&wq->flusher_queue, struct wq_flusher, list);
		WARN_ON_ONCE(wq->flush_color == wq->work_color);
		WARN_ON_ONCE(wq->flush_color != next->flush_color);
		list_del_init(&next->list);
		wq->first_flusher = next;
		if (ops->prep(wq, wq->flush_color, -1))
			break;
		wq->first_flusher = nullptr;
	}
}
