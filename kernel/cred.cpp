/*
 * Task credentials: the copy-on-write sets, their references and release,
 * overrides, the sets of kernel services and the copy made at fork.
 */
#include <telvo/cred.h>
#include <telvo/sched/task.h>
#include <telvo/sched.h>
#include <telvo/sched/user.h>
#include <telvo/sched/coredump.h>
#include <telvo/user_namespace.h>
#include <telvo/security.h>
#include <telvo/slab.h>
#include <telvo/printk.h>
#include <telvo/panic.h>
#include <telvo/errno.h>
#include <telvo/init.h>

extern "C" {
struct group_info init_groups = { .usage = ATOMIC_INIT(2), .ngroups = 0 };

struct cred init_cred = {
	.usage = { 4 },
	.uid = { 0 }, .gid = { 0 }, .suid = { 0 }, .sgid = { 0 }, .euid = { 0 }, .egid = { 0 },
	.fsuid = { 0 }, .fsgid = { 0 },
	.securebits = 0,
	.cap_inheritable = CAP_EMPTY_SET,
	.cap_permitted = CAP_FULL_SET,
	.cap_effective = CAP_FULL_SET,
	.cap_bset = CAP_FULL_SET,
	.cap_ambient = CAP_EMPTY_SET,
	.user = &root_user,
	.user_ns = &init_user_ns,
	.ucounts = &init_ucounts,
	.group_info = &init_groups,
};

int suid_dumpable = 0;
}

namespace {
struct kmem_cache *cred_jar;

// TODO: keyrings come with the key service; no set holds one until then.
void key_put(struct key *key) {}

struct cred *cred_jar_alloc(gfp_t gfp) { return (struct cred *)kmem_cache_alloc(cred_jar, gfp); }

void put_cred_rcu(struct callback_head *rcu)
{
	struct cred *cred = container_of(rcu, struct cred, rcu);
	long usage = atomic_long_read(&cred->usage);

	if (usage != 0)
		panic("CRED: put_cred_rcu() sees %p with usage %ld\n", cred, usage);
	security_cred_free(cred);
	key_put(cred->session_keyring);
	key_put(cred->process_keyring);
	key_put(cred->thread_keyring);
	key_put(cred->request_key_auth);
	if (cred->group_info)
		put_group_info(cred->group_info);
	free_uid(cred->user);
	if (cred->ucounts)
		put_ucounts(cred->ucounts);
	put_user_ns(cred->user_ns);
	kmem_cache_free(cred_jar, cred);
}

// The subset rule of a credential change: moving to a child namespace the
// old euid owns is not a gain of capabilities.
bool cred_cap_issubset(const struct cred *set, const struct cred *subset)
{
	const struct user_namespace *set_ns = set->user_ns;
	const struct user_namespace *subset_ns = subset->user_ns;

	if (set_ns == subset_ns)
		return cap_issubset(subset->cap_permitted, set->cap_permitted);
	for (; subset_ns != &init_user_ns; subset_ns = subset_ns->parent)
		if (subset_ns->parent == set_ns && uid_eq(subset_ns->owner, set->euid))
			return true;
	return false;
}
} // namespace

extern "C" void groups_free(struct group_info *group_info) { kvfree(group_info); }

extern "C" struct group_info *groups_alloc(int gidsetsize)
{
	struct group_info *gi = (struct group_info *)kvmalloc(sizeof(*gi) + sizeof(kgid_t) * gidsetsize, GFP_KERNEL_ACCOUNT);

	if (!gi)
		return nullptr;
	atomic_set(&gi->usage, 1);
	gi->ngroups = gidsetsize;
	return gi;
}

extern "C" void __put_cred(struct cred *cred)
{
	BUG_ON(atomic_long_read(&cred->usage) != 0);
	BUG_ON(cred == current->cred);
	BUG_ON(cred == current->real_cred);
	if (cred->non_rcu)
		put_cred_rcu(&cred->rcu);
	else
		call_rcu(&cred->rcu, put_cred_rcu);
}

extern "C" void exit_creds(struct task_struct *tsk)
{
	const struct cred *cred = tsk->real_cred;

	tsk->real_cred = nullptr;
	put_cred(cred);
	cred = tsk->cred;
	tsk->cred = nullptr;
	put_cred(cred);
}

extern "C" const struct cred *get_task_cred(struct task_struct *task)
{
	const struct cred *cred;

	rcu_read_lock();
	do {
		cred = __task_cred(task);
		BUG_ON(!cred);
		// A set at 0 is being replaced: read the pointer again.
	} while (!get_cred_rcu(cred));
	rcu_read_unlock();
	return cred;
}

extern "C" struct cred *cred_alloc_blank(void)
{
	struct cred *new_cred = (struct cred *)kmem_cache_zalloc(cred_jar, GFP_KERNEL);

	if (!new_cred)
		return nullptr;
	atomic_long_set(&new_cred->usage, 1);
	if (security_cred_alloc_blank(new_cred, GFP_KERNEL_ACCOUNT) < 0) {
		abort_creds(new_cred);
		return nullptr;
	}
	return new_cred;
}

// Takes the references a copied set holds; false when the accounting
// record cannot take one more (the set is then released).
static bool cred_take_refs(struct cred *new_cred, const struct cred *old)
{
	get_group_info(new_cred->group_info);
	get_uid(new_cred->user);
	get_user_ns(new_cred->user_ns);
	new_cred->security = nullptr;
	new_cred->ucounts = get_ucounts(new_cred->ucounts);
	if (!new_cred->ucounts)
		return false;
	return security_prepare_creds(new_cred, old, GFP_KERNEL_ACCOUNT) >= 0;
}

extern "C" struct cred *prepare_creds(void)
{
	const struct cred *old = current->cred;
	struct cred *new_cred = cred_jar_alloc(GFP_KERNEL);

	if (!new_cred)
		return nullptr;
	memcpy((void *)new_cred, old, sizeof(*new_cred));
	new_cred->non_rcu = 0;
	atomic_long_set(&new_cred->usage, 1);
	// Keyrings would be counted here; none exist yet.
	if (!cred_take_refs(new_cred, old)) {
		abort_creds(new_cred);
		return nullptr;
	}
	return new_cred;
}

extern "C" struct cred *prepare_exec_creds(void)
{
	struct cred *new_cred = prepare_creds();

	if (!new_cred)
		return nullptr;
	// A program starts without the thread and process keyrings of the old one.
	key_put(new_cred->thread_keyring);
	new_cred->thread_keyring = nullptr;
	key_put(new_cred->process_keyring);
	new_cred->process_keyring = nullptr;
	new_cred->suid = new_cred->fsuid = new_cred->euid;
	new_cred->sgid = new_cred->fsgid = new_cred->egid;
	return new_cred;
}

extern "C" int set_cred_ucounts(struct cred *new_cred)
{
	struct ucounts *old = new_cred->ucounts;

	if (old && old->ns == new_cred->user_ns && uid_eq(old->uid, new_cred->uid))
		return 0;
	struct ucounts *fresh = alloc_ucounts(new_cred->user_ns, new_cred->uid);
	if (!fresh)
		return -EAGAIN;
	new_cred->ucounts = fresh;
	if (old)
		put_ucounts(old);
	return 0;
}

extern "C" int copy_creds(struct task_struct *p, u64 clone_flags)
{
	struct cred *new_cred;

	// A thread of a task without a thread keyring shares its set.
	if (!p->cred->thread_keyring && (clone_flags & CLONE_THREAD)) {
		p->real_cred = get_cred(p->cred);
		get_cred(p->cred);
		rcu_read_lock();
		(void)inc_rlimit_ucounts(task_ucounts(p), UCOUNT_RLIMIT_NPROC, 1);
		rcu_read_unlock();
		return 0;
	}
	new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	if (clone_flags & CLONE_NEWUSER) {
		int ret = create_user_ns(new_cred);
		if (ret >= 0)
			ret = set_cred_ucounts(new_cred);
		if (ret < 0) {
			put_cred(new_cred);
			return ret;
		}
	}
	if (new_cred->thread_keyring) {
		key_put(new_cred->thread_keyring);
		new_cred->thread_keyring = nullptr;
		// TODO: a fresh thread keyring for a thread, with the key service.
	}
	if (!(clone_flags & CLONE_THREAD)) {
		key_put(new_cred->process_keyring);
		new_cred->process_keyring = nullptr;
	}
	p->cred = p->real_cred = get_cred(new_cred);
	(void)inc_rlimit_ucounts(new_cred->ucounts, UCOUNT_RLIMIT_NPROC, 1);
	return 0;
}

extern "C" int commit_creds(struct cred *new_cred)
{
	struct task_struct *task = current;
	const struct cred *old = task->real_cred;

	BUG_ON(task->cred != old);
	BUG_ON(atomic_long_read(&new_cred->usage) < 1);
	get_cred(new_cred);

	// Dumpability and the parent-death signal go before the change is seen.
	if (!uid_eq(old->euid, new_cred->euid) || !gid_eq(old->egid, new_cred->egid) ||
	    !uid_eq(old->fsuid, new_cred->fsuid) || !gid_eq(old->fsgid, new_cred->fsgid) ||
	    !cred_cap_issubset(old, new_cred)) {
		if (task->mm)
			set_dumpable(task->mm, suid_dumpable);
		task->pdeath_signal = 0;
		smp_wmb();
	}
	// TODO: key_fsuid_changed and key_fsgid_changed with the key service.
	bool moved = new_cred->user != old->user || new_cred->user_ns != old->user_ns;
	if (moved)
		(void)inc_rlimit_ucounts(new_cred->ucounts, UCOUNT_RLIMIT_NPROC, 1);
	__atomic_store_n(&task->real_cred, (const struct cred *)new_cred, __ATOMIC_RELEASE);
	__atomic_store_n(&task->cred, (const struct cred *)new_cred, __ATOMIC_RELEASE);
	if (moved)
		(void)dec_rlimit_ucounts(old->ucounts, UCOUNT_RLIMIT_NPROC, 1);

	if (!uid_eq(new_cred->uid, old->uid) || !uid_eq(new_cred->euid, old->euid) ||
	    !uid_eq(new_cred->suid, old->suid) || !uid_eq(new_cred->fsuid, old->fsuid))
		proc_id_connector(task, PROC_EVENT_UID);
	if (!gid_eq(new_cred->gid, old->gid) || !gid_eq(new_cred->egid, old->egid) ||
	    !gid_eq(new_cred->sgid, old->sgid) || !gid_eq(new_cred->fsgid, old->fsgid))
		proc_id_connector(task, PROC_EVENT_GID);

	// One reference for each task pointer.
	put_cred(old);
	put_cred(old);
	return 0;
}

extern "C" void abort_creds(struct cred *new_cred)
{
	BUG_ON(atomic_long_read(&new_cred->usage) < 1);
	put_cred(new_cred);
}

extern "C" const struct cred *override_creds(const struct cred *new_cred)
{
	const struct cred *old = current->cred;

	// Not get_cred: a private set stays free of the grace period.
	get_new_cred((struct cred *)new_cred);
	__atomic_store_n(&current->cred, new_cred, __ATOMIC_RELEASE);
	return old;
}

extern "C" void revert_creds(const struct cred *old)
{
	const struct cred *override = current->cred;

	__atomic_store_n(&current->cred, old, __ATOMIC_RELEASE);
	put_cred(override);
}

extern "C" struct cred *prepare_kernel_cred(struct task_struct *daemon)
{
	const struct cred *old;
	struct cred *new_cred = cred_jar_alloc(GFP_KERNEL);

	if (!new_cred)
		return nullptr;
	old = daemon ? get_task_cred(daemon) : get_cred(&init_cred);
	*new_cred = *old;
	new_cred->non_rcu = 0;
	atomic_long_set(&new_cred->usage, 1);
	new_cred->session_keyring = nullptr;
	new_cred->process_keyring = nullptr;
	new_cred->thread_keyring = nullptr;
	new_cred->request_key_auth = nullptr;
	new_cred->jit_keyring = KEY_REQKEY_DEFL_THREAD_KEYRING;
	if (!cred_take_refs(new_cred, old)) {
		put_cred(new_cred);
		put_cred(old);
		return nullptr;
	}
	put_cred(old);
	return new_cred;
}

extern "C" int set_security_override(struct cred *new_cred, u32 secid)
{
	return security_kernel_act_as(new_cred, secid);
}

extern "C" int cred_fscmp(const struct cred *a, const struct cred *b)
{
	if (a == b)
		return 0;
	if (a->fsuid.val != b->fsuid.val)
		return a->fsuid.val < b->fsuid.val ? -1 : 1;
	if (a->fsgid.val != b->fsgid.val)
		return a->fsgid.val < b->fsgid.val ? -1 : 1;
	const struct group_info *ga = a->group_info, *gb = b->group_info;
	if (ga == gb)
		return 0;
	if (!ga)
		return -1;
	if (!gb)
		return 1;
	if (ga->ngroups != gb->ngroups)
		return ga->ngroups < gb->ngroups ? -1 : 1;
	for (int i = 0; i < ga->ngroups; i++)
		if (ga->gid[i].val != gb->gid[i].val)
			return ga->gid[i].val < gb->gid[i].val ? -1 : 1;
	return 0;
}

extern "C" void cred_init(void)
{
	cred_jar = kmem_cache_create("cred_jar", sizeof(struct cred), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT,
				     nullptr);
}
