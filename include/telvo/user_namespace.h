#pragma once
/*
 * User namespaces and the per-(namespace, user) accounting records.
 * TODO: id maps and namespace creation come with user namespaces; until
 * then only the initial namespace exists at run time, and it maps every id
 * to itself. The fields the accounting walks are here.
 */
#include <telvo/types.h>
#include <telvo/atomic.h>
#include <telvo/refcount.h>
#include <telvo/list.h>
#include <telvo/uidgid.h>

// Per-namespace counts of objects a user may create.
enum ucount_type {
	UCOUNT_USER_NAMESPACES,
	UCOUNT_PID_NAMESPACES,
	UCOUNT_UTS_NAMESPACES,
	UCOUNT_IPC_NAMESPACES,
	UCOUNT_NET_NAMESPACES,
	UCOUNT_MNT_NAMESPACES,
	UCOUNT_CGROUP_NAMESPACES,
	UCOUNT_TIME_NAMESPACES,
	UCOUNT_INOTIFY_INSTANCES,
	UCOUNT_INOTIFY_WATCHES,
	UCOUNT_FANOTIFY_GROUPS,
	UCOUNT_FANOTIFY_MARKS,
	UCOUNT_COUNTS,
};

// Per-user counts limited by resource limits.
enum rlimit_type {
	UCOUNT_RLIMIT_NPROC,
	UCOUNT_RLIMIT_MSGQUEUE,
	UCOUNT_RLIMIT_SIGPENDING,
	UCOUNT_RLIMIT_MEMLOCK,
	UCOUNT_RLIMIT_COUNTS,
};

// The ceiling of every count.
#define UCOUNT_MAX 2147483647L

struct ucounts;
struct ctl_table_header;

struct user_namespace {
	struct user_namespace *parent;
	int level; // 0 for the initial namespace
	kuid_t owner;
	kgid_t group;
	refcount_t count;
	// The creator's record in the parent namespace; null in the initial one.
	struct ucounts *ucounts;
	long ucount_max[UCOUNT_COUNTS];
	long rlimit_max[UCOUNT_RLIMIT_COUNTS];
	struct ctl_table_header *sysctls;
};

// One per (namespace, user): what the user holds in that namespace.
struct ucounts {
	struct hlist_node node;
	struct user_namespace *ns;
	kuid_t uid;
	atomic_t count;
	atomic_long_t ucount[UCOUNT_COUNTS];
	atomic_long_t rlimit[UCOUNT_RLIMIT_COUNTS];
};

extern "C" {
extern struct user_namespace init_user_ns;
extern struct ucounts init_ucounts;

// TODO: namespaces other than the initial one are freed with user
// namespaces; until then the count is kept but never frees.
struct user_namespace *get_user_ns(struct user_namespace *ns);
void put_user_ns(struct user_namespace *ns);

[[nodiscard]] struct ucounts *alloc_ucounts(struct user_namespace *ns, kuid_t uid);
[[nodiscard]] struct ucounts *get_ucounts(struct ucounts *ucounts);
void put_ucounts(struct ucounts *ucounts);
// Charges one object of type at every level, never past a limit; the
// record to undo the charge with, or null.
[[nodiscard]] struct ucounts *inc_ucount(struct user_namespace *ns, kuid_t uid, enum ucount_type type);
void dec_ucount(struct ucounts *ucounts, enum ucount_type type);
// Charges v at every level: the first level's new count, or UCOUNT_MAX
// when a level went negative or over its ceiling.
long inc_rlimit_ucounts(struct ucounts *ucounts, enum rlimit_type type, long v);
bool dec_rlimit_ucounts(struct ucounts *ucounts, enum rlimit_type type, long v);
// Charges one and keeps each level's record alive while it has charges;
// 0 when a level is over (nothing stays charged).
long inc_rlimit_get_ucounts(struct ucounts *ucounts, enum rlimit_type type, bool override_rlimit);
void dec_rlimit_put_ucounts(struct ucounts *ucounts, enum rlimit_type type);
bool is_rlimit_overlimit(struct ucounts *ucounts, enum rlimit_type type, unsigned long rlimit);
bool setup_userns_sysctls(struct user_namespace *ns);
void retire_userns_sysctls(struct user_namespace *ns);

// Translation of ids into and out of a namespace: -1 (or the invalid id)
// when the namespace maps none.
uid_t from_kuid(struct user_namespace *ns, kuid_t kuid);
gid_t from_kgid(struct user_namespace *ns, kgid_t kgid);
kuid_t make_kuid(struct user_namespace *ns, uid_t uid);
kgid_t make_kgid(struct user_namespace *ns, gid_t gid);
}

static inline bool kuid_has_mapping(struct user_namespace *ns, kuid_t uid) { return from_kuid(ns, uid) != (uid_t)-1; }
static inline bool kgid_has_mapping(struct user_namespace *ns, kgid_t gid) { return from_kgid(ns, gid) != (gid_t)-1; }

static inline long get_rlimit_value(struct ucounts *ucounts, enum rlimit_type type)
{
	return atomic_long_read(&ucounts->rlimit[type]);
}
