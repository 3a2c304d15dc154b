#pragma once
/*
 * User namespaces: the id maps between a namespace's numbers and the
 * kernel's ids, and the per-(namespace, user) accounting records.
 */
#include <telvo/types.h>
#include <telvo/atomic.h>
#include <telvo/refcount.h>
#include <telvo/list.h>
#include <telvo/uidgid.h>
#include <telvo/ns_common.h>
#include <telvo/workqueue.h>

#ifndef __user
#define __user
#endif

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

// Ids [first, first + count) inside map to [lower_first, lower_first + count).
struct uid_gid_extent {
	u32 first;
	u32 lower_first;
	u32 count;
};

#define UID_GID_MAP_MAX_BASE_EXTENTS 5
#define UID_GID_MAP_MAX_EXTENTS 340

/*
 * Written once: the extents are stored before nr_extents, so a reader that
 * sees a count sees its extents. Up to five in place; beyond that forward
 * (sorted by first) and reverse (sorted by lower_first).
 */
struct uid_gid_map {
	u32 nr_extents;
	union {
		struct uid_gid_extent extent[UID_GID_MAP_MAX_BASE_EXTENTS];
		struct {
			struct uid_gid_extent *forward;
			struct uid_gid_extent *reverse;
		};
	};
};

// flags: whether the namespace's members may call setgroups.
#define USERNS_SETGROUPS_ALLOWED 1UL
#define USERNS_INIT_FLAGS USERNS_SETGROUPS_ALLOWED
// The deepest namespace has this level.
#define USERNS_MAX_LEVEL 33

struct user_namespace {
	struct uid_gid_map uid_map;
	struct uid_gid_map gid_map;
	struct uid_gid_map projid_map;
	struct user_namespace *parent;
	int level; // 0 for the initial namespace
	kuid_t owner;
	kgid_t group;
	struct ns_common ns;
	unsigned long flags;
	bool parent_could_setfcap;
	struct work_struct work;
	// The namespace's own reference count (ns.count stays unused).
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

struct user_namespace *get_user_ns(struct user_namespace *ns);
// The last reference queues the free on the system workqueue.
void put_user_ns(struct user_namespace *ns);
void __put_user_ns(struct user_namespace *ns);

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
u32 make_kprojid(struct user_namespace *ns, u32 projid);
u32 from_kprojid(struct user_namespace *ns, u32 kprojid);
// The same with the overflow ids (65534 for projects) for "none".
uid_t from_kuid_munged(struct user_namespace *ns, kuid_t kuid);
gid_t from_kgid_munged(struct user_namespace *ns, kgid_t kgid);
u32 from_kprojid_munged(struct user_namespace *ns, u32 kprojid);
// The map lookups: the kernel id of [id, id + count) or the id of a kernel
// id, -1 when no extent holds it whole.
u32 map_id_range_down(struct uid_gid_map *map, u32 id, u32 count);
u32 map_id_up(struct uid_gid_map *map, u32 id);

// The 16-bit calls' stand-ins for ids they cannot show.
extern int overflowuid;
extern int overflowgid;
extern int fs_overflowuid;
extern int fs_overflowgid;

// Whether ns (ancestor) is child's namespace or one of its ancestors.
bool in_userns(const struct user_namespace *ancestor, const struct user_namespace *child);
bool current_in_userns(const struct user_namespace *target_ns);
bool userns_may_setgroups(const struct user_namespace *ns);
struct cred;
// Makes new_cred the founding set of a fresh namespace below its own.
[[nodiscard]] int create_user_ns(struct cred *new_cred);
[[nodiscard]] int unshare_userns(unsigned long unshare_flags, struct cred **new_cred);
void set_cred_user_ns(struct cred *cred, struct user_namespace *user_ns);
struct ns_common *ns_get_owner(struct ns_common *ns);
extern const struct proc_ns_operations userns_operations;

/*
 * The map files of /proc/<pid>/. The file's open (seq_open) puts the
 * namespace of the task's credentials, with a reference, into the
 * seq_file's private_data; the sequence operations show that map with lower
 * ids as the opener (file->f_cred) sees them, and the writes install it
 * once. The setgroups file shows and sets the policy the same way.
 */
struct seq_operations;
struct seq_file;
struct file;
extern const struct seq_operations proc_uid_seq_operations;
extern const struct seq_operations proc_gid_seq_operations;
extern const struct seq_operations proc_projid_seq_operations;
ssize_t proc_uid_map_write(struct file *file, const char __user *buf, size_t size, loff_t *ppos);
ssize_t proc_gid_map_write(struct file *file, const char __user *buf, size_t size, loff_t *ppos);
ssize_t proc_projid_map_write(struct file *file, const char __user *buf, size_t size, loff_t *ppos);
int proc_setgroups_show(struct seq_file *seq, void *v);
ssize_t proc_setgroups_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos);

/*
 * The map text parser: lines of "first lower count" into map (extents in
 * the written order; arrays allocated past five). 0, -EINVAL or -ENOMEM;
 * on failure the map is left empty with nothing allocated.
 */
[[nodiscard]] int parse_id_map(char *text, struct uid_gid_map *map);
// Frees the arrays of a map of more than five extents.
void free_id_map(struct uid_gid_map *map);
}

static inline bool kuid_has_mapping(struct user_namespace *ns, kuid_t uid) { return from_kuid(ns, uid) != (uid_t)-1; }
static inline bool kgid_has_mapping(struct user_namespace *ns, kgid_t gid) { return from_kgid(ns, gid) != (gid_t)-1; }

static inline long get_rlimit_value(struct ucounts *ucounts, enum rlimit_type type)
{
	return atomic_long_read(&ucounts->rlimit[type]);
}
