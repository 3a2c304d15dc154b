#pragma once
/*
 * Task credentials: identities, capability sets and accounting records.
 * A set is copy-on-write: prepared privately, edited, then committed
 * (published, immutable from then on) or aborted.
 */
#include <telvo/types.h>
#include <telvo/atomic.h>
#include <telvo/capability.h>
#include <telvo/uidgid.h>
#include <telvo/rcupdate.h>
#include <telvo/bug.h>

#ifndef __user
#define __user
#endif

struct task_struct;
struct key;
struct user_struct;
struct user_namespace;
struct ucounts;

// Supplementary groups, sorted; at most NGROUPS_MAX from user space.
#define NGROUPS_MAX 65536
struct group_info {
	atomic_t usage;
	int ngroups;
	kgid_t gid[];
};

struct cred {
	atomic_long_t usage;
	kuid_t uid;   // real
	kgid_t gid;
	kuid_t suid;  // saved
	kgid_t sgid;
	kuid_t euid;  // effective
	kgid_t egid;
	kuid_t fsuid; // for file system access
	kgid_t fsgid;
	unsigned int securebits;
	kernel_cap_t cap_inheritable;
	kernel_cap_t cap_permitted;
	kernel_cap_t cap_effective;
	kernel_cap_t cap_bset;
	kernel_cap_t cap_ambient;
	unsigned char jit_keyring;
	struct key *session_keyring;
	struct key *process_keyring;
	struct key *thread_keyring;
	struct key *request_key_auth;
	void *security;
	struct user_struct *user;
	struct user_namespace *user_ns;
	struct ucounts *ucounts;
	struct group_info *group_info;
	// Never shared: freed without a grace period. Later the callback head.
	union {
		int non_rcu;
		struct callback_head rcu;
	};
};

// The key service's code for "the thread keyring".
#define KEY_REQKEY_DEFL_THREAD_KEYRING 1

// Identity-change events of the process connector.
#define PROC_EVENT_UID 0x00000004
#define PROC_EVENT_GID 0x00000040

extern "C" {
extern struct cred init_cred;
extern struct group_info init_groups;
// TODO: the dumpable setting for set-id programs comes with core dumps.
extern int suid_dumpable;

void __put_cred(struct cred *cred);
[[nodiscard]] struct cred *prepare_creds(void);
int commit_creds(struct cred *new_cred);
void abort_creds(struct cred *cred);
const struct cred *override_creds(const struct cred *new_cred);
void revert_creds(const struct cred *old);
[[nodiscard]] struct cred *prepare_kernel_cred(struct task_struct *daemon);
[[nodiscard]] struct cred *cred_alloc_blank(void);
[[nodiscard]] struct cred *prepare_exec_creds(void);
[[nodiscard]] int set_cred_ucounts(struct cred *new_cred);
[[nodiscard]] int copy_creds(struct task_struct *p, u64 clone_flags);
void exit_creds(struct task_struct *tsk);
const struct cred *get_task_cred(struct task_struct *task);
[[nodiscard]] int set_security_override(struct cred *new_cred, u32 secid);
int cred_fscmp(const struct cred *a, const struct cred *b);
void cred_init(void);

struct group_info *groups_alloc(int gidsetsize);
void groups_free(struct group_info *group_info);
void groups_sort(struct group_info *group_info);
// Replaces the prepared set's list, taking a reference on the new one.
void set_groups(struct cred *new_cred, struct group_info *group_info);
[[nodiscard]] int set_current_groups(struct group_info *group_info);
// Capability 6 in the caller's namespace, and the namespace allows it.
bool may_setgroups(void);
// getgroups and setgroups with 32-bit entries or, for low16, 16-bit ones.
long groups_to_user(int gidsetsize, void __user *grouplist, bool low16);
long groups_from_user(int gidsetsize, const void __user *grouplist, bool low16);

// TODO: the process connector reports identity changes once netlink
// listeners for it exist.
void proc_id_connector(struct task_struct *task, int which_id);
}

static inline struct cred *get_new_cred(struct cred *cred)
{
	atomic_long_inc(&cred->usage);
	return cred;
}

static inline const struct cred *get_cred(const struct cred *cred)
{
	struct cred *nonconst = (struct cred *)cred;

	if (!cred)
		return cred;
	nonconst->non_rcu = 0;
	return get_new_cred(nonconst);
}

// Inside an RCU reader: a reference unless the set is already being freed.
static inline const struct cred *get_cred_rcu(const struct cred *cred)
{
	struct cred *nonconst = (struct cred *)cred;

	if (!cred)
		return nullptr;
	if (!atomic_long_inc_not_zero(&nonconst->usage))
		return nullptr;
	nonconst->non_rcu = 0;
	return cred;
}

static inline void put_cred(const struct cred *cred)
{
	struct cred *c = (struct cred *)cred;

	if (c && atomic_long_dec_and_test(&c->usage))
		__put_cred(c);
}

static inline struct group_info *get_group_info(struct group_info *gi)
{
	atomic_inc(&gi->usage);
	return gi;
}

static inline void put_group_info(struct group_info *gi)
{
	if (atomic_dec_and_test(&gi->usage))
		groups_free(gi);
}

// The current task's subjective set, its uid and namespace.
#define current_cred() ((const struct cred *)READ_ONCE(current->cred))
#define current_real_cred() ((const struct cred *)READ_ONCE(current->real_cred))
#define current_user_ns() (current_cred()->user_ns)
#define current_uid() (current_cred()->uid)
#define current_euid() (current_cred()->euid)
#define current_ucounts() (current_cred()->ucounts)
// Another task's objective set; inside an RCU reader.
#define __task_cred(task) ((const struct cred *)rcu_dereference((task)->real_cred))
#define task_cred_xxx(task, xxx)                        \
	({                                              \
		__typeof__(((struct cred *)nullptr)->xxx) ___val; \
		rcu_read_lock();                        \
		___val = __task_cred((task))->xxx;      \
		rcu_read_unlock();                      \
		___val;                                 \
	})
extern "C" {
// 1 when gid is the caller's fsgid (egid) or one of its supplementary groups.
int in_group_p(kgid_t grp);
int in_egroup_p(kgid_t grp);
bool groups_search(const struct group_info *group_info, kgid_t grp);
}
#define current_fsuid() (current_cred()->fsuid)
#define current_fsgid() (current_cred()->fsgid)

#define task_uid(task) (task_cred_xxx((task), uid))
#define task_euid(task) (task_cred_xxx((task), euid))
#define task_ucounts(task) (task_cred_xxx((task), ucounts))
