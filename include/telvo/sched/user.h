#pragma once
// The per-user record shared by every credential set of one global uid.
#include <telvo/types.h>
#include <telvo/refcount.h>
#include <telvo/list.h>
#include <telvo/uidgid.h>
#include <telvo/percpu_counter.h>
#include <telvo/ratelimit.h>

struct user_struct {
	refcount_t __count;
	struct percpu_counter epoll_watches;
	unsigned long unix_inflight;
	atomic_long_t pipe_bufs;
	struct hlist_node uidhash_node;
	kuid_t uid;
	atomic_long_t locked_vm;
	struct ratelimit_state ratelimit;
};

// Chains of the user hash.
#define UIDHASH_BITS 7
#define UIDHASH_SZ (1 << UIDHASH_BITS)
#define UIDHASH_MASK (UIDHASH_SZ - 1)
#define __uidhashfn(uid) ((((uid) >> UIDHASH_BITS) + (uid)) & UIDHASH_MASK)

extern "C" {
extern struct user_struct root_user;
[[nodiscard]] struct user_struct *alloc_uid(kuid_t uid);
[[nodiscard]] struct user_struct *find_user(kuid_t uid);
void free_uid(struct user_struct *up);
int uid_cache_init(void);
}

static inline struct user_struct *get_uid(struct user_struct *u)
{
	refcount_inc(&u->__count);
	return u;
}
