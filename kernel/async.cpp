/*
 * Asynchronous start-up calls.
 *
 * TODO: run the calls in worker threads (subsystem 7) with the pending
 * lists of each domain. Until threads exist every call runs at once in its
 * caller, so by the time a cookie is returned its call has finished and
 * waiting has nothing to do.
 */
#include <telvo/async.h>

namespace {
constinit async_cookie_t next_cookie = 1;
}

extern "C" async_cookie_t async_schedule_domain(async_func_t func, void *data, struct async_domain *domain)
{
	async_cookie_t cookie = next_cookie++;
	func(data, cookie);
	return cookie;
}

extern "C" void async_synchronize_cookie_domain(async_cookie_t cookie, struct async_domain *domain) {}

extern "C" void async_synchronize_full(void) {}
