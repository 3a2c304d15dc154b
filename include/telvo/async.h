#pragma once
/*
 * Asynchronous start-up calls: work scheduled to run beside the caller and
 * waited for by cookie, in domains.
 */
#include <telvo/types.h>
#include <telvo/list.h>

typedef u64 async_cookie_t;
typedef void (*async_func_t)(void *data, async_cookie_t cookie);

struct async_domain {
	struct list_head pending;
	unsigned registered : 1;
};

// A domain that async_synchronize_full does not wait for.
#define ASYNC_DOMAIN_EXCLUSIVE(name) \
	struct async_domain name = { .pending = LIST_HEAD_INIT(name.pending), .registered = 0 }

extern "C" {
async_cookie_t async_schedule_domain(async_func_t func, void *data, struct async_domain *domain);
// Waits for the calls of the domain scheduled before cookie.
void async_synchronize_cookie_domain(async_cookie_t cookie, struct async_domain *domain);
void async_synchronize_full(void);
}
