/*
 * Run-once support. One lock makes exactly one caller run the body; the
 * site's key is switched off later from a work item, because switching it
 * may sleep.
 */
#include <telvo/once.h>
#include <telvo/spinlock.h>
#include <telvo/mutex.h>
#include <telvo/workqueue.h>
#include <telvo/slab.h>
#include <telvo/bug.h>

struct once_work {
	struct work_struct work;
	struct static_key_true *key;
	struct module *module;
};

// TODO: take and drop a reference on the module that holds the site once
// modules exist; built-in sites have none.
static inline void __module_get(struct module *mod) {}
static inline void module_put(struct module *mod) {}

static void once_deferred(struct work_struct *w)
{
	struct once_work *work = container_of(w, struct once_work, work);

	BUG_ON(!static_key_enabled(&work->key->key));
	static_branch_disable(work->key);
	module_put(work->module);
	kfree(work);
}

static void once_disable_jump(struct static_key_true *key, struct module *mod)
{
	struct once_work *w;

	// Without memory the site stays armed: start keeps returning false.
	w = (struct once_work *)kmalloc(sizeof(*w), GFP_ATOMIC);
	if (!w)
		return;

	INIT_WORK(&w->work, once_deferred);
	w->key = key;
	w->module = mod;
	__module_get(mod);
	schedule_work(&w->work);
}

static DEFINE_SPINLOCK(once_lock);

extern "C" bool __do_once_start(bool *done, unsigned long *flags) __no_thread_safety_analysis
{
	spin_lock_irqsave(&once_lock, *flags);
	if (*done) {
		spin_unlock_irqrestore(&once_lock, *flags);
		return false;
	}
	// Returns with the lock held: the body runs under it.
	return true;
}

extern "C" void __do_once_done(bool *done, struct static_key_true *once_key, unsigned long *flags, struct module *mod) __no_thread_safety_analysis
{
	*done = true;
	spin_unlock_irqrestore(&once_lock, *flags);
	once_disable_jump(once_key, mod);
}

static DEFINE_MUTEX(once_mutex);

extern "C" bool __do_once_sleepable_start(bool *done) __no_thread_safety_analysis
{
	mutex_lock(&once_mutex);
	if (*done) {
		mutex_unlock(&once_mutex);
		return false;
	}
	return true;
}

extern "C" void __do_once_sleepable_done(bool *done, struct static_key_true *once_key, struct module *mod) __no_thread_safety_analysis
{
	*done = true;
	mutex_unlock(&once_mutex);
	once_disable_jump(once_key, mod);
}
