/*
 * Per-(user namespace, uid) accounting: the records, their hash, the
 * hierarchical charges and the per-namespace limits under /proc/sys/user.
 */
#include <telvo/user_namespace.h>
#include <telvo/cred.h>
#include <telvo/sched.h>
#include <telvo/sysctl.h>
#include <telvo/slab.h>
#include <telvo/spinlock.h>
#include <telvo/guard.h>
#include <telvo/bug.h>
#include <telvo/init.h>
#include <telvo/errno.h>

extern "C" {
struct ucounts init_ucounts = {
	.ns = &init_user_ns,
	.uid = GLOBAL_ROOT_UID,
	.count = ATOMIC_INIT(1),
};
}

namespace {
constexpr unsigned int UCOUNTS_HASHTABLE_BITS = 10;
struct hlist_head ucounts_hashtable[1 << UCOUNTS_HASHTABLE_BITS];
DEFINE_SPINLOCK(ucounts_lock);

struct hlist_head *ucounts_hashentry(struct user_namespace *ns, kuid_t uid)
{
	u32 key = uid.val + (u32)(uintptr_t)ns;

	return &ucounts_hashtable[(u32)(key * 0x61C88647u) >> (32 - UCOUNTS_HASHTABLE_BITS)];
}

struct ucounts *find_ucounts(struct user_namespace *ns, kuid_t uid, struct hlist_head *hashent)
{
	struct ucounts *ucounts;

	hlist_for_each_entry(ucounts, hashent, node)
		if (uid_eq(ucounts->uid, uid) && ucounts->ns == ns)
			return ucounts;
	return nullptr;
}

bool dec_rlimit_level(struct ucounts *iter, enum rlimit_type type, long v)
{
	long dec = atomic_long_sub_return(v, &iter->rlimit[type]);

	WARN_ON_ONCE(dec < 0);
	return dec == 0;
}

// Drops one charge at every level from ucounts up to (not including)
// last, and each level's extra reference when its charges are gone.
void do_dec_rlimit_put_ucounts(struct ucounts *ucounts, struct ucounts *last, enum rlimit_type type)
{
	struct ucounts *iter, *next;

	for (iter = ucounts; iter != last; iter = next) {
		long dec = atomic_long_sub_return(1, &iter->rlimit[type]);

		WARN_ON_ONCE(dec < 0);
		next = iter->ns->ucounts;
		if (dec == 0)
			put_ucounts(iter);
	}
}
} // namespace

extern "C" struct ucounts *get_ucounts(struct ucounts *ucounts)
{
	if (atomic_add_return(1, &ucounts->count) <= 0) {
		put_ucounts(ucounts);
		return nullptr;
	}
	return ucounts;
}

extern "C" struct ucounts *alloc_ucounts(struct user_namespace *ns, kuid_t uid)
{
	struct hlist_head *hashent = ucounts_hashentry(ns, uid);
	struct ucounts *ucounts, *fresh;

	spin_lock(&ucounts_lock);
	ucounts = find_ucounts(ns, uid, hashent);
	if (!ucounts) {
		spin_unlock(&ucounts_lock);
		fresh = (struct ucounts *)kzalloc(sizeof(*fresh), GFP_KERNEL);
		if (!fresh)
			return nullptr;
		fresh->ns = ns;
		fresh->uid = uid;
		atomic_set(&fresh->count, 1);
		spin_lock(&ucounts_lock);
		ucounts = find_ucounts(ns, uid, hashent);
		if (ucounts) {
			kfree(fresh);
		} else {
			hlist_add_head(&fresh->node, hashent);
			get_user_ns(fresh->ns);
			spin_unlock(&ucounts_lock);
			return fresh;
		}
	}
	if (atomic_add_return(1, &ucounts->count) <= 0) {
		spin_unlock(&ucounts_lock);
		put_ucounts(ucounts);
		return nullptr;
	}
	spin_unlock(&ucounts_lock);
	return ucounts;
}

extern "C" void put_ucounts(struct ucounts *ucounts)
{
	if (atomic_dec_and_lock(&ucounts->count, &ucounts_lock)) {
		if (!hlist_unhashed(&ucounts->node))
			hlist_del_init(&ucounts->node);
		spin_unlock(&ucounts_lock);
		put_user_ns(ucounts->ns);
		kfree(ucounts);
	}
}

extern "C" struct ucounts *inc_ucount(struct user_namespace *ns, kuid_t uid, enum ucount_type type)
{
	struct ucounts *ucounts, *iter, *bad;
	struct user_namespace *tns;

	ucounts = alloc_ucounts(ns, uid);
	if (!ucounts)
		return nullptr;
	for (iter = ucounts; iter; iter = tns->ucounts) {
		tns = iter->ns;
		long max = READ_ONCE(tns->ucount_max[type]);
		long cur = atomic_long_read(&iter->ucount[type]);
		bool charged;

		// Never past the limit, even for a moment.
		do {
			charged = cur < max;
		} while (charged && !atomic_long_try_cmpxchg(&iter->ucount[type], &cur, cur + 1));
		if (!charged)
			goto fail;
	}
	return ucounts;
fail:
	bad = iter;
	for (iter = ucounts; iter != bad; iter = iter->ns->ucounts)
		atomic_long_dec(&iter->ucount[type]);
	put_ucounts(ucounts);
	return nullptr;
}

extern "C" void dec_ucount(struct ucounts *ucounts, enum ucount_type type)
{
	for (struct ucounts *iter = ucounts; iter; iter = iter->ns->ucounts) {
		long dec = atomic_long_read(&iter->ucount[type]);
		bool done;

		do {
			done = dec > 0;
		} while (done && !atomic_long_try_cmpxchg(&iter->ucount[type], &dec, dec - 1));
		WARN_ON_ONCE(!done);
	}
	put_ucounts(ucounts);
}

extern "C" long inc_rlimit_ucounts(struct ucounts *ucounts, enum rlimit_type type, long v)
{
	long ret = 0, max = UCOUNT_MAX;

	for (struct ucounts *iter = ucounts; iter; iter = iter->ns->ucounts) {
		long fresh = atomic_long_add_return(v, &iter->rlimit[type]);

		if (fresh < 0 || fresh > max)
			ret = UCOUNT_MAX;
		else if (iter == ucounts)
			ret = fresh;
		max = READ_ONCE(iter->ns->rlimit_max[type]);
	}
	return ret;
}

extern "C" bool dec_rlimit_ucounts(struct ucounts *ucounts, enum rlimit_type type, long v)
{
	bool reached_zero = false;

	for (struct ucounts *iter = ucounts; iter; iter = iter->ns->ucounts) {
		bool zero = dec_rlimit_level(iter, type, v);

		if (iter == ucounts)
			reached_zero = zero;
	}
	return reached_zero;
}

extern "C" void dec_rlimit_put_ucounts(struct ucounts *ucounts, enum rlimit_type type)
{
	do_dec_rlimit_put_ucounts(ucounts, nullptr, type);
}

extern "C" long inc_rlimit_get_ucounts(struct ucounts *ucounts, enum rlimit_type type, bool override_rlimit)
{
	long max = UCOUNT_MAX, ret = 0;
	struct ucounts *iter;

	for (iter = ucounts; iter; iter = iter->ns->ucounts) {
		long fresh = atomic_long_add_return(1, &iter->rlimit[type]);

		if (fresh < 0 || fresh > max)
			goto unwind;
		if (iter == ucounts)
			ret = fresh;
		if (!override_rlimit)
			max = READ_ONCE(iter->ns->rlimit_max[type]);
		// A level's first charge keeps its record alive until the last goes.
		if (fresh == 1 && !get_ucounts(iter))
			goto unwind;
	}
	return ret;
unwind:
	// The failing level holds no extra reference.
	WARN_ON_ONCE(atomic_long_sub_return(1, &iter->rlimit[type]) < 0);
	do_dec_rlimit_put_ucounts(ucounts, iter, type);
	return 0;
}

extern "C" bool is_rlimit_overlimit(struct ucounts *ucounts, enum rlimit_type type, unsigned long rlimit)
{
	long max = rlimit > (unsigned long)UCOUNT_MAX ? UCOUNT_MAX : (long)rlimit;

	for (struct ucounts *iter = ucounts; iter; iter = iter->ns->ucounts) {
		long val = get_rlimit_value(iter, type);

		if (val < 0 || val > max)
			return true;
		max = READ_ONCE(iter->ns->rlimit_max[type]);
	}
	return false;
}

namespace {
long ue_zero = 0;
long ue_int_max = UCOUNT_MAX;

#define UCOUNT_ENTRY(name)                                                                            \
	{                                                                                             \
		.procname = name, .data = nullptr, .maxlen = sizeof(long), .mode = 0644,              \
		.proc_handler = proc_doulongvec_minmax, .extra1 = &ue_zero, .extra2 = &ue_int_max,   \
	}
struct ctl_table user_table[UCOUNT_COUNTS + 1] = {
	UCOUNT_ENTRY("max_user_namespaces"),
	UCOUNT_ENTRY("max_pid_namespaces"),
	UCOUNT_ENTRY("max_uts_namespaces"),
	UCOUNT_ENTRY("max_ipc_namespaces"),
	UCOUNT_ENTRY("max_net_namespaces"),
	UCOUNT_ENTRY("max_mnt_namespaces"),
	UCOUNT_ENTRY("max_cgroup_namespaces"),
	UCOUNT_ENTRY("max_time_namespaces"),
	UCOUNT_ENTRY("max_inotify_instances"),
	UCOUNT_ENTRY("max_inotify_watches"),
	UCOUNT_ENTRY("max_fanotify_groups"),
	UCOUNT_ENTRY("max_fanotify_marks"),
	{},
};
#undef UCOUNT_ENTRY
} // namespace

/*
 * TODO: per-namespace sysctl sets (lookup by the reader's namespace, and
 * write permission only with CAP_SYS_RESOURCE in it) come with the sysctl
 * registry's sets; until then only the initial namespace's table exists
 * and the handler checks the capability itself.
 */
static int proc_user_ucount_max(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
				loff_t *ppos)
{
	if (write && !ns_capable(current_user_ns(), CAP_SYS_RESOURCE))
		return -EPERM;
	return proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
}

extern "C" bool setup_userns_sysctls(struct user_namespace *ns)
{
	// A nested namespace has no table of its own yet; its limits still hold.
	if (ns != &init_user_ns)
		return true;
	for (int i = 0; i < UCOUNT_COUNTS; i++) {
		user_table[i].data = &ns->ucount_max[i];
		user_table[i].proc_handler = proc_user_ucount_max;
	}
	register_sysctl_init("user", user_table);
	return true;
}

extern "C" void retire_userns_sysctls(struct user_namespace *ns) {}

static int user_namespace_sysctl_init(void)
{
	BUG_ON(!setup_userns_sysctls(&init_user_ns));
	{
		Guard<spinlock_t> guard(&ucounts_lock);
		hlist_add_head(&init_ucounts.node, ucounts_hashentry(&init_user_ns, GLOBAL_ROOT_UID));
	}
	// The first task.
	(void)inc_rlimit_ucounts(&init_ucounts, UCOUNT_RLIMIT_NPROC, 1);
	return 0;
}
subsys_initcall(user_namespace_sysctl_init);
