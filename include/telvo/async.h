#pragma once
/*
 * Asynchronous calls: functions run beside the caller on the unbound
 * system workqueue and waited for in cookie order, in domains.
 */
#include <telvo/types.h>
#include <telvo/list.h>

struct device;

typedef u64 async_cookie_t;
typedef void (*async_func_t)(void *data, async_cookie_t cookie);

struct async_domain {
	struct list_head pending; // in cookie order
	unsigned registered : 1;
};

// A domain that async_synchronize_full waits for.
#define ASYNC_DOMAIN(_name) struct async_domain _name = { .pending = LIST_HEAD_INIT(_name.pending), .registered = 1 }
// A domain that async_synchronize_full does not wait for.
#define ASYNC_DOMAIN_EXCLUSIVE(_name) \
	struct async_domain _name = { .pending = LIST_HEAD_INIT(_name.pending), .registered = 0 }

// Waits with this cookie wait for everything.
#define ASYNC_COOKIE_MAX ((async_cookie_t)~0ULL)

extern "C" {
async_cookie_t async_schedule_node_domain(async_func_t func, void *data, int node, struct async_domain *domain);
async_cookie_t async_schedule_node(async_func_t func, void *data, int node);
bool async_schedule_dev_nocall(async_func_t func, struct device *dev);
void async_synchronize_full(void);
void async_synchronize_full_domain(struct async_domain *domain);
void async_synchronize_cookie(async_cookie_t cookie);
// Waits for the calls of the domain (of every registered one for none)
// whose cookies are below cookie.
void async_synchronize_cookie_domain(async_cookie_t cookie, struct async_domain *domain);
bool current_is_async(void);
}

static inline async_cookie_t async_schedule_domain(async_func_t func, void *data, struct async_domain *domain)
{
	return async_schedule_node_domain(func, data, -1, domain);
}

static inline async_cookie_t async_schedule_dev(async_func_t func, struct device *dev)
{
	return async_schedule_node(func, dev, -1);
}
