/*
 * User and group ids: the get and set calls. Every change prepares a copy of
 * the caller's credentials, checks it, lets the security hooks adjust it and
 * commits it; nothing is allocated for a call that changes nothing or is
 * refused.
 */
#include <telvo/cred.h>
#include <telvo/user_namespace.h>
#include <telvo/capability.h>
#include <telvo/security.h>
#include <telvo/sched.h>
#include <telvo/sched/signal.h>
#include <telvo/sched/user.h>
#include <telvo/uaccess.h>
#include <telvo/syscalls.h>
#include <telvo/errno.h>

namespace {
// A set call's argument in the caller's namespace: false for an id that
// is neither -1 nor mapped.
bool map_uid_arg(struct user_namespace *ns, uid_t id, kuid_t *out)
{
	*out = make_kuid(ns, id);
	return id == (uid_t)-1 || uid_valid(*out);
}

bool map_gid_arg(struct user_namespace *ns, gid_t id, kgid_t *out)
{
	*out = make_kgid(ns, id);
	return id == (gid_t)-1 || gid_valid(*out);
}

// Moves the prepared set to the new uid's per-user record.
int set_user(struct cred *new_cred)
{
	struct user_struct *new_user = alloc_uid(new_cred->uid);

	if (!new_user)
		return -EAGAIN;
	free_uid(new_cred->user);
	new_cred->user = new_user;
	return 0;
}

// Over the process limit is remembered for the next exec, never refused here.
void flag_nproc_exceeded(struct cred *new_cred)
{
	if (new_cred->ucounts == current_ucounts())
		return;
	if (is_rlimit_overlimit(new_cred->ucounts, UCOUNT_RLIMIT_NPROC, task_rlimit(current, RLIMIT_NPROC)) &&
	    new_cred->user != &root_user)
		current->flags |= TASKF_NPROC_EXCEEDED;
	else
		current->flags &= ~TASKF_NPROC_EXCEEDED;
}

// The end of every uid change: the hook, the accounting record, the commit.
long finish_setuid(struct cred *new_cred, const struct cred *old, int kind)
{
	int retval = security_task_fix_setuid(new_cred, old, kind);

	if (retval >= 0)
		retval = set_cred_ucounts(new_cred);
	if (retval < 0) {
		abort_creds(new_cred);
		return retval;
	}
	flag_nproc_exceeded(new_cred);
	return commit_creds(new_cred);
}

long finish_setgid(struct cred *new_cred, const struct cred *old, int kind)
{
	int retval = security_task_fix_setgid(new_cred, old, kind);

	if (retval < 0) {
		abort_creds(new_cred);
		return retval;
	}
	return commit_creds(new_cred);
}

// An id a set*id call would newly take on: not -1 and none of the three.
template <typename T> bool id_is_new(T id, bool given, T a, T b, T c)
{
	return given && id.val != a.val && id.val != b.val && id.val != c.val;
}
} // namespace

extern "C" {
long sys_getuid(void) { return from_kuid_munged(current_user_ns(), current_uid()); }
long sys_geteuid(void) { return from_kuid_munged(current_user_ns(), current_euid()); }
long sys_getgid(void) { return from_kgid_munged(current_user_ns(), current_cred()->gid); }
long sys_getegid(void) { return from_kgid_munged(current_user_ns(), current_cred()->egid); }

long __sys_setuid(uid_t uid)
{
	struct user_namespace *ns = current_user_ns();
	const struct cred *old = current_cred();
	struct cred *new_cred;
	kuid_t kuid;
	int retval;

	if (!map_uid_arg(ns, uid, &kuid) || uid == (uid_t)-1)
		return -EINVAL;
	new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	if (ns_capable_setid(old->user_ns, CAP_SETUID)) {
		new_cred->suid = new_cred->uid = kuid;
		if (!uid_eq(kuid, old->uid)) {
			retval = set_user(new_cred);
			if (retval < 0)
				goto error;
		}
	} else if (!uid_eq(kuid, old->uid) && !uid_eq(kuid, new_cred->suid)) {
		retval = -EPERM;
		goto error;
	}
	new_cred->fsuid = new_cred->euid = kuid;
	return finish_setuid(new_cred, old, LSM_SETID_ID);
error:
	abort_creds(new_cred);
	return retval;
}

long __sys_setgid(gid_t gid)
{
	struct user_namespace *ns = current_user_ns();
	const struct cred *old = current_cred();
	struct cred *new_cred;
	kgid_t kgid;

	if (!map_gid_arg(ns, gid, &kgid) || gid == (gid_t)-1)
		return -EINVAL;
	new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	if (ns_capable_setid(old->user_ns, CAP_SETGID)) {
		new_cred->gid = new_cred->egid = new_cred->sgid = new_cred->fsgid = kgid;
	} else if (gid_eq(kgid, old->gid) || gid_eq(kgid, old->sgid)) {
		new_cred->egid = new_cred->fsgid = kgid;
	} else {
		abort_creds(new_cred);
		return -EPERM;
	}
	return finish_setgid(new_cred, old, LSM_SETID_ID);
}

long __sys_setreuid(uid_t ruid, uid_t euid)
{
	struct user_namespace *ns = current_user_ns();
	const struct cred *old = current_cred();
	struct cred *new_cred;
	kuid_t kruid, keuid;
	int retval;

	if (!map_uid_arg(ns, ruid, &kruid) || !map_uid_arg(ns, euid, &keuid))
		return -EINVAL;
	new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	retval = -EPERM;
	if (ruid != (uid_t)-1) {
		new_cred->uid = kruid;
		if (!uid_eq(old->uid, kruid) && !uid_eq(old->euid, kruid) && !ns_capable_setid(old->user_ns, CAP_SETUID))
			goto error;
	}
	if (euid != (uid_t)-1) {
		new_cred->euid = keuid;
		if (!uid_eq(old->uid, keuid) && !uid_eq(old->euid, keuid) && !uid_eq(old->suid, keuid) &&
		    !ns_capable_setid(old->user_ns, CAP_SETUID))
			goto error;
	}
	if (!uid_eq(new_cred->uid, old->uid)) {
		retval = set_user(new_cred);
		if (retval < 0)
			goto error;
	}
	if (ruid != (uid_t)-1 || (euid != (uid_t)-1 && !uid_eq(keuid, old->uid)))
		new_cred->suid = new_cred->euid;
	new_cred->fsuid = new_cred->euid;
	return finish_setuid(new_cred, old, LSM_SETID_RE);
error:
	abort_creds(new_cred);
	return retval;
}

long __sys_setregid(gid_t rgid, gid_t egid)
{
	struct user_namespace *ns = current_user_ns();
	const struct cred *old = current_cred();
	struct cred *new_cred;
	kgid_t krgid, kegid;

	if (!map_gid_arg(ns, rgid, &krgid) || !map_gid_arg(ns, egid, &kegid))
		return -EINVAL;
	new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	if (rgid != (gid_t)-1) {
		new_cred->gid = krgid;
		if (!gid_eq(old->gid, krgid) && !gid_eq(old->egid, krgid) && !ns_capable_setid(old->user_ns, CAP_SETGID))
			goto error;
	}
	if (egid != (gid_t)-1) {
		new_cred->egid = kegid;
		if (!gid_eq(old->gid, kegid) && !gid_eq(old->egid, kegid) && !gid_eq(old->sgid, kegid) &&
		    !ns_capable_setid(old->user_ns, CAP_SETGID))
			goto error;
	}
	if (rgid != (gid_t)-1 || (egid != (gid_t)-1 && !gid_eq(kegid, old->gid)))
		new_cred->sgid = new_cred->egid;
	new_cred->fsgid = new_cred->egid;
	return finish_setgid(new_cred, old, LSM_SETID_RE);
error:
	abort_creds(new_cred);
	return -EPERM;
}

long __sys_setresuid(uid_t ruid, uid_t euid, uid_t suid)
{
	struct user_namespace *ns = current_user_ns();
	const struct cred *old = current_cred();
	struct cred *new_cred;
	kuid_t kruid, keuid, ksuid;
	bool rgiven = ruid != (uid_t)-1, egiven = euid != (uid_t)-1, sgiven = suid != (uid_t)-1;
	int retval;

	if (!map_uid_arg(ns, ruid, &kruid) || !map_uid_arg(ns, euid, &keuid) || !map_uid_arg(ns, suid, &ksuid))
		return -EINVAL;
	// Nothing to change: no copy at all.
	if ((!rgiven || uid_eq(kruid, old->uid)) &&
	    (!egiven || (uid_eq(keuid, old->euid) && uid_eq(keuid, old->fsuid))) &&
	    (!sgiven || uid_eq(ksuid, old->suid)))
		return 0;
	if ((id_is_new(kruid, rgiven, old->uid, old->euid, old->suid) ||
	     id_is_new(keuid, egiven, old->uid, old->euid, old->suid) ||
	     id_is_new(ksuid, sgiven, old->uid, old->euid, old->suid)) &&
	    !ns_capable_setid(old->user_ns, CAP_SETUID))
		return -EPERM;
	new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	if (rgiven) {
		new_cred->uid = kruid;
		if (!uid_eq(kruid, old->uid)) {
			retval = set_user(new_cred);
			if (retval < 0) {
				abort_creds(new_cred);
				return retval;
			}
		}
	}
	if (egiven)
		new_cred->euid = keuid;
	if (sgiven)
		new_cred->suid = ksuid;
	new_cred->fsuid = new_cred->euid;
	return finish_setuid(new_cred, old, LSM_SETID_RES);
}

long __sys_setresgid(gid_t rgid, gid_t egid, gid_t sgid)
{
	struct user_namespace *ns = current_user_ns();
	const struct cred *old = current_cred();
	struct cred *new_cred;
	kgid_t krgid, kegid, ksgid;
	bool rgiven = rgid != (gid_t)-1, egiven = egid != (gid_t)-1, sgiven = sgid != (gid_t)-1;

	if (!map_gid_arg(ns, rgid, &krgid) || !map_gid_arg(ns, egid, &kegid) || !map_gid_arg(ns, sgid, &ksgid))
		return -EINVAL;
	if ((!rgiven || gid_eq(krgid, old->gid)) &&
	    (!egiven || (gid_eq(kegid, old->egid) && gid_eq(kegid, old->fsgid))) &&
	    (!sgiven || gid_eq(ksgid, old->sgid)))
		return 0;
	if ((id_is_new(krgid, rgiven, old->gid, old->egid, old->sgid) ||
	     id_is_new(kegid, egiven, old->gid, old->egid, old->sgid) ||
	     id_is_new(ksgid, sgiven, old->gid, old->egid, old->sgid)) &&
	    !ns_capable_setid(old->user_ns, CAP_SETGID))
		return -EPERM;
	new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	if (rgiven)
		new_cred->gid = krgid;
	if (egiven)
		new_cred->egid = kegid;
	if (sgiven)
		new_cred->sgid = ksgid;
	new_cred->fsgid = new_cred->egid;
	return finish_setgid(new_cred, old, LSM_SETID_RES);
}

// Never fails: the answer is the fsuid before the call.
long __sys_setfsuid(uid_t uid)
{
	const struct cred *old = current_cred();
	uid_t old_fsuid = from_kuid_munged(old->user_ns, old->fsuid);
	kuid_t kuid = make_kuid(old->user_ns, uid);
	struct cred *new_cred;

	if (!uid_valid(kuid))
		return old_fsuid;
	new_cred = prepare_creds();
	if (!new_cred)
		return old_fsuid;
	if (uid_eq(kuid, old->uid) || uid_eq(kuid, old->euid) || uid_eq(kuid, old->suid) ||
	    uid_eq(kuid, old->fsuid) || ns_capable_setid(old->user_ns, CAP_SETUID)) {
		if (!uid_eq(kuid, old->fsuid)) {
			new_cred->fsuid = kuid;
			if (security_task_fix_setuid(new_cred, old, LSM_SETID_FS) == 0) {
				commit_creds(new_cred);
				return old_fsuid;
			}
		}
	}
	abort_creds(new_cred);
	return old_fsuid;
}

long __sys_setfsgid(gid_t gid)
{
	const struct cred *old = current_cred();
	gid_t old_fsgid = from_kgid_munged(old->user_ns, old->fsgid);
	kgid_t kgid = make_kgid(old->user_ns, gid);
	struct cred *new_cred;

	if (!gid_valid(kgid))
		return old_fsgid;
	new_cred = prepare_creds();
	if (!new_cred)
		return old_fsgid;
	if (gid_eq(kgid, old->gid) || gid_eq(kgid, old->egid) || gid_eq(kgid, old->sgid) ||
	    gid_eq(kgid, old->fsgid) || ns_capable_setid(old->user_ns, CAP_SETGID)) {
		if (!gid_eq(kgid, old->fsgid)) {
			new_cred->fsgid = kgid;
			if (security_task_fix_setgid(new_cred, old, LSM_SETID_FS) == 0) {
				commit_creds(new_cred);
				return old_fsgid;
			}
		}
	}
	abort_creds(new_cred);
	return old_fsgid;
}

long sys_setuid(uid_t uid) { return __sys_setuid(uid); }
long sys_setgid(gid_t gid) { return __sys_setgid(gid); }
long sys_setreuid(uid_t ruid, uid_t euid) { return __sys_setreuid(ruid, euid); }
long sys_setregid(gid_t rgid, gid_t egid) { return __sys_setregid(rgid, egid); }
long sys_setresuid(uid_t ruid, uid_t euid, uid_t suid) { return __sys_setresuid(ruid, euid, suid); }
long sys_setresgid(gid_t rgid, gid_t egid, gid_t sgid) { return __sys_setresgid(rgid, egid, sgid); }
long sys_setfsuid(uid_t uid) { return __sys_setfsuid(uid); }
long sys_setfsgid(gid_t gid) { return __sys_setfsgid(gid); }

// The three ids converted first, then stored in order; the first fault ends it.
long sys_getresuid(uid_t __user *ruidp, uid_t __user *euidp, uid_t __user *suidp)
{
	const struct cred *cred = current_cred();
	uid_t ruid = from_kuid_munged(cred->user_ns, cred->uid);
	uid_t euid = from_kuid_munged(cred->user_ns, cred->euid);
	uid_t suid = from_kuid_munged(cred->user_ns, cred->suid);

	if (copy_to_user(ruidp, &ruid, sizeof(ruid)) || copy_to_user(euidp, &euid, sizeof(euid)) ||
	    copy_to_user(suidp, &suid, sizeof(suid)))
		return -EFAULT;
	return 0;
}

long sys_getresgid(gid_t __user *rgidp, gid_t __user *egidp, gid_t __user *sgidp)
{
	const struct cred *cred = current_cred();
	gid_t rgid = from_kgid_munged(cred->user_ns, cred->gid);
	gid_t egid = from_kgid_munged(cred->user_ns, cred->egid);
	gid_t sgid = from_kgid_munged(cred->user_ns, cred->sgid);

	if (copy_to_user(rgidp, &rgid, sizeof(rgid)) || copy_to_user(egidp, &egid, sizeof(egid)) ||
	    copy_to_user(sgidp, &sgid, sizeof(sgid)))
		return -EFAULT;
	return 0;
}
}

