// Host timers for the workqueue tests: armed timers stay pending and never
// fire; tests fire them by calling their functions.
#include <telvo/timer.h>

extern "C" void init_timer_key(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags,
			       const char *name, void *key)
{
	timer->entry.next = nullptr;
	timer->entry.pprev = nullptr;
	timer->expires = 0;
	timer->function = func;
	timer->flags = flags;
}

// Any non-null back pointer marks a pending timer.
static struct hlist_node armed_mark;

extern "C" int mod_timer(struct timer_list *timer, unsigned long expires)
{
	int was_pending = timer_pending(timer);

	timer->expires = expires;
	timer->entry.pprev = &armed_mark.next;
	return was_pending;
}

extern "C" void add_timer(struct timer_list *timer) { (void)mod_timer(timer, timer->expires); }
extern "C" void add_timer_on(struct timer_list *timer, int cpu) { (void)mod_timer(timer, timer->expires); }

extern "C" int timer_delete(struct timer_list *timer)
{
	int was_pending = timer_pending(timer);

	timer->entry.pprev = nullptr;
	return was_pending;
}

extern "C" int try_to_del_timer_sync(struct timer_list *timer) { return timer_delete(timer); }
extern "C" int timer_delete_sync(struct timer_list *timer) { return timer_delete(timer); }
