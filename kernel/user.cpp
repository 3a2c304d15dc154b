/*
 * The initial user namespace and the per-user records: one user_struct per
 * global uid, hashed, shared by every credential set of that uid.
 */
#include <telvo/user_namespace.h>
#include <telvo/sched/user.h>
#include <telvo/slab.h>
#include <telvo/spinlock.h>
#include <telvo/guard.h>
#include <telvo/bug.h>
#include <telvo/init.h>

extern "C" {
// Every map of the initial namespace is the identity over all valid ids.
#define INIT_ID_MAP { .nr_extents = 1, .extent = { { .first = 0, .lower_first = 0, .count = 4294967295U } } }

struct user_namespace init_user_ns = {
	.uid_map = INIT_ID_MAP,
	.gid_map = INIT_ID_MAP,
	.projid_map = INIT_ID_MAP,
	.parent = nullptr,
	.level = 0,
	.owner = GLOBAL_ROOT_UID,
	.group = GLOBAL_ROOT_GID,
	.ns = { .stashed = nullptr, .ops = &userns_operations, .inum = PROC_USER_INIT_INO, .count = REFCOUNT_INIT(3) },
	.flags = USERNS_INIT_FLAGS,
	.count = REFCOUNT_INIT(3),
};

struct user_struct root_user = {
	.__count = REFCOUNT_INIT(1),
	.uid = GLOBAL_ROOT_UID,
	.ratelimit = RATELIMIT_STATE_INIT(root_user.ratelimit, 0, 0),
};
}

struct user_namespace *get_user_ns(struct user_namespace *ns)
{
	if (ns)
		refcount_inc(&ns->count);
	return ns;
}

void put_user_ns(struct user_namespace *ns)
{
	if (ns && refcount_dec_and_test(&ns->count))
		__put_user_ns(ns);
}

namespace {
struct kmem_cache *uid_cachep;
struct hlist_head uidhash_table[UIDHASH_SZ];
DEFINE_SPINLOCK(uidhash_lock);

struct hlist_head *uidhashentry(kuid_t uid) { return uidhash_table + __uidhashfn(uid.val); }

struct user_struct *uid_hash_find(kuid_t uid, struct hlist_head *hashent)
{
	struct user_struct *user;

	hlist_for_each_entry(user, hashent, uidhash_node) {
		if (uid_eq(user->uid, uid)) {
			refcount_inc(&user->__count);
			return user;
		}
	}
	return nullptr;
}
} // namespace

extern "C" struct user_struct *find_user(kuid_t uid)
{
	Guard<spinlock_t> guard(&uidhash_lock);
	return uid_hash_find(uid, uidhashentry(uid));
}

extern "C" void free_uid(struct user_struct *up)
{
	if (!up)
		return;
	if (refcount_dec_and_lock(&up->__count, &uidhash_lock)) {
		hlist_del_init(&up->uidhash_node);
		spin_unlock(&uidhash_lock);
		percpu_counter_destroy(&up->epoll_watches);
		kmem_cache_free(uid_cachep, up);
	}
}

extern "C" struct user_struct *alloc_uid(kuid_t uid)
{
	struct hlist_head *hashent = uidhashentry(uid);
	struct user_struct *up, *newp;

	{
		Guard<spinlock_t> guard(&uidhash_lock);
		up = uid_hash_find(uid, hashent);
	}
	if (up)
		return up;
	newp = (struct user_struct *)kmem_cache_zalloc(uid_cachep, GFP_KERNEL);
	if (!newp)
		return nullptr;
	newp->uid = uid;
	refcount_set(&newp->__count, 1);
	if (percpu_counter_init(&newp->epoll_watches, 0, GFP_KERNEL)) {
		kmem_cache_free(uid_cachep, newp);
		return nullptr;
	}
	ratelimit_state_init(&newp->ratelimit, 250, 100);
	ratelimit_set_flags(&newp->ratelimit, RATELIMIT_MSG_ON_RELEASE);

	Guard<spinlock_t> guard(&uidhash_lock);
	// Another task may have made the record meanwhile: use theirs.
	up = uid_hash_find(uid, hashent);
	if (up) {
		percpu_counter_destroy(&newp->epoll_watches);
		kmem_cache_free(uid_cachep, newp);
		return up;
	}
	hlist_add_head(&newp->uidhash_node, hashent);
	return newp;
}

extern "C" int uid_cache_init(void)
{
	uid_cachep = kmem_cache_create("uid_cache", sizeof(struct user_struct), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC,
				       nullptr);
	for (auto &head : uidhash_table)
		INIT_HLIST_HEAD(&head);
	if (percpu_counter_init(&root_user.epoll_watches, 0, GFP_KERNEL))
		panic("root_user epoll percpu counter alloc failed");
	Guard<spinlock_t> guard(&uidhash_lock);
	hlist_add_head(&root_user.uidhash_node, uidhashentry(GLOBAL_ROOT_UID));
	return 0;
}
subsys_initcall(uid_cache_init);
