/*
 * Asynchronous calls. Each call takes the next cookie and joins its
 * domain's pending list (and the global one for registered domains) under
 * one lock, so every list stays in cookie order; a wait for a cookie ends
 * once the oldest pending cookie is at least that.
 */
#include <telvo/async.h>
#include <telvo/workqueue.h>
#include <telvo/spinlock.h>
#include <telvo/slab.h>
#include <telvo/wait.h>
#include <telvo/atomic.h>
#include <telvo/sched.h>
#include <telvo/sched_clock.h>
#include <telvo/printk.h>
#include "workqueue_internal.h"

// Beyond this many queued calls new ones run in their caller.
#define MAX_WORK 32768

namespace {

struct async_entry {
	struct list_head domain_list;
	struct list_head global_list;
	struct work_struct work;
	async_cookie_t cookie;
	async_func_t func;
	void *data;
	struct async_domain *domain;
};

constinit async_cookie_t next_cookie = 1;
LIST_HEAD(async_global_pending);
DEFINE_SPINLOCK(async_lock);
DECLARE_WAIT_QUEUE_HEAD(async_done);
constinit atomic_t entry_count = ATOMIC_INIT(0);

} // namespace

extern "C" {
ASYNC_DOMAIN(async_dfl_domain);
}

static async_cookie_t lowest_in_progress(struct async_domain *domain)
{
	struct async_entry *first = nullptr;
	async_cookie_t ret = ASYNC_COOKIE_MAX;

	Guard<spinlock_t> guard(&async_lock);
	if (domain) {
		if (!list_empty(&domain->pending))
			first = list_first_entry(&domain->pending, struct async_entry, domain_list);
	} else if (!list_empty(&async_global_pending)) {
		first = list_first_entry(&async_global_pending, struct async_entry, global_list);
	}
	if (first)
		ret = first->cookie;
	return ret;
}

static void async_run_entry_fn(struct work_struct *work)
{
	struct async_entry *entry = container_of(work, struct async_entry, work);
	u64 calltime = local_clock();

	pr_debug("calling  %lli_%pS @ %i\n", (long long)entry->cookie, (void *)entry->func, task_pid_nr(current));
	entry->func(entry->data, entry->cookie);
	pr_debug("initcall %lli_%pS returned after %lld usecs\n", (long long)entry->cookie, (void *)entry->func,
		 (long long)((local_clock() - calltime) >> 10));
	{
		Guard<spinlock_t> guard(&async_lock);
		list_del_init(&entry->domain_list);
		list_del_init(&entry->global_list);
		kfree(entry);
		atomic_dec(&entry_count);
	}
	wake_up_all(&async_done);
}

static async_cookie_t __async_schedule_node_domain(async_func_t func, void *data, int node,
						   struct async_domain *domain, struct async_entry *entry)
{
	async_cookie_t newcookie;

	INIT_LIST_HEAD(&entry->domain_list);
	INIT_LIST_HEAD(&entry->global_list);
	INIT_WORK(&entry->work, async_run_entry_fn);
	entry->func = func;
	entry->data = data;
	entry->domain = domain;
	{
		Guard<spinlock_t> guard(&async_lock);
		newcookie = entry->cookie = next_cookie++;
		list_add_tail(&entry->domain_list, &domain->pending);
		if (domain->registered)
			list_add_tail(&entry->global_list, &async_global_pending);
		atomic_inc(&entry_count);
	}
	// The entry may be gone once queued.
	queue_work_node(node, system_unbound_wq, &entry->work);
	return newcookie;
}

extern "C" async_cookie_t async_schedule_node_domain(async_func_t func, void *data, int node,
						     struct async_domain *domain)
{
	struct async_entry *entry = static_cast<struct async_entry *>(kzalloc(sizeof(*entry), GFP_ATOMIC));

	if (!entry || atomic_read(&entry_count) > MAX_WORK) {
		async_cookie_t newcookie;

		kfree(entry);
		{
			Guard<spinlock_t> guard(&async_lock);
			newcookie = next_cookie++;
		}
		// Short of memory or too much queued: run it here.
		func(data, newcookie);
		return newcookie;
	}
	return __async_schedule_node_domain(func, data, node, domain, entry);
}

extern "C" async_cookie_t async_schedule_node(async_func_t func, void *data, int node)
{
	return async_schedule_node_domain(func, data, node, &async_dfl_domain);
}

extern "C" bool async_schedule_dev_nocall(async_func_t func, struct device *dev)
{
	struct async_entry *entry = static_cast<struct async_entry *>(kzalloc(sizeof(*entry), GFP_KERNEL));

	if (!entry || atomic_read(&entry_count) > MAX_WORK) {
		kfree(entry);
		return false;
	}
	(void)__async_schedule_node_domain(func, dev, -1, &async_dfl_domain, entry);
	return true;
}

extern "C" void async_synchronize_cookie_domain(async_cookie_t cookie, struct async_domain *domain)
{
	u64 starttime = local_clock();

	pr_debug("async_waiting @ %i\n", task_pid_nr(current));
	wait_event(async_done, lowest_in_progress(domain) >= cookie);
	pr_debug("async_continuing @ %i after %lli usec\n", task_pid_nr(current),
		 (long long)((local_clock() - starttime) >> 10));
}

extern "C" void async_synchronize_full(void) { async_synchronize_cookie_domain(ASYNC_COOKIE_MAX, nullptr); }

extern "C" void async_synchronize_full_domain(struct async_domain *domain)
{
	async_synchronize_cookie_domain(ASYNC_COOKIE_MAX, domain);
}

extern "C" void async_synchronize_cookie(async_cookie_t cookie)
{
	async_synchronize_cookie_domain(cookie, &async_dfl_domain);
}

extern "C" bool current_is_async(void)
{
	struct worker *worker = current_wq_worker();

	return worker && worker->current_func == async_run_entry_fn;
}
