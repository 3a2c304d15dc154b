// Calls into the stacked security modules.
#include <telvo/security.h>
#include <telvo/capability.h>
#include <telvo/sched.h>
#include <telvo/errno.h>
#include <telvo/cred.h>
#include <telvo/user_namespace.h>
#include <telvo/binfmts.h>

// TODO: call the syslog hook of every module once modules exist.
extern "C" int security_syslog(int type)
{
	(void)type;
	return 0;
}

// TODO: ask the lockdown module once it exists; nothing locks the kernel down yet.
extern "C" int security_locked_down(enum lockdown_reason what)
{
	(void)what;
	return 0;
}

// TODO: call the task hooks of every module once modules exist.
extern "C" int security_task_setscheduler(struct task_struct *p)
{
	(void)p;
	return 0;
}

extern "C" int security_task_getscheduler(struct task_struct *p)
{
	(void)p;
	return 0;
}

extern "C" int security_task_setnice(struct task_struct *p, int nice)
{
	(void)p;
	(void)nice;
	return 0;
}

/*
 * TODO: the settime hooks of the stacked modules. The capability module's
 * check always applies: without the system-time capability any user could
 * set the clock.
 */
extern "C" int security_settime64(const struct timespec64 *ts, const struct timezone *tz)
{
	return capable(CAP_SYS_TIME) ? 0 : -EPERM;
}

/*
 * TODO: the credential hooks of the stacked modules. Until they exist the
 * capability module's rules below decide alone, and the blob hooks have
 * nothing to keep.
 */
extern "C" int security_capable(const struct cred *cred, struct user_namespace *ns, int cap, unsigned int opts)
{
	(void)opts;
	for (;;) {
		if (ns == cred->user_ns)
			return cap_raised(cred->cap_effective, cap) ? 0 : -EPERM;
		// A namespace at or above the caller's level is out of its reach.
		if (ns->level <= cred->user_ns->level)
			return -EPERM;
		// The owner of a child namespace holds every capability in it.
		if (ns->parent == cred->user_ns && uid_eq(ns->owner, cred->euid))
			return 0;
		ns = ns->parent;
	}
}

extern "C" int security_capget(const struct task_struct *target, kernel_cap_t *effective,
			       kernel_cap_t *inheritable, kernel_cap_t *permitted)
{
	rcu_read_lock();
	const struct cred *cred = __task_cred(target);
	*effective = cred->cap_effective;
	*inheritable = cred->cap_inheritable;
	*permitted = cred->cap_permitted;
	rcu_read_unlock();
	return 0;
}

extern "C" int security_capset(struct cred *new_cred, const struct cred *old, const kernel_cap_t *effective,
			       const kernel_cap_t *inheritable, const kernel_cap_t *permitted)
{
	// Without CAP_SETPCAP the inheritable set stays within what the task has.
	if (security_capable(current_cred(), current_cred()->user_ns, CAP_SETPCAP, CAP_OPT_NONE) &&
	    !cap_issubset(*inheritable, cap_combine(old->cap_inheritable, old->cap_permitted)))
		return -EPERM;
	if (!cap_issubset(*inheritable, cap_combine(old->cap_inheritable, old->cap_bset)))
		return -EPERM;
	if (!cap_issubset(*permitted, old->cap_permitted))
		return -EPERM;
	if (!cap_issubset(*effective, *permitted))
		return -EPERM;
	new_cred->cap_effective = *effective;
	new_cred->cap_inheritable = *inheritable;
	new_cred->cap_permitted = *permitted;
	new_cred->cap_ambient = cap_intersect(new_cred->cap_ambient, cap_intersect(*permitted, *inheritable));
	return 0;
}

extern "C" int security_prepare_creds(struct cred *new_cred, const struct cred *old, gfp_t gfp) { return 0; }
extern "C" int security_cred_alloc_blank(struct cred *cred, gfp_t gfp) { return 0; }
extern "C" void security_cred_free(struct cred *cred) {}
extern "C" int security_kernel_act_as(struct cred *new_cred, u32 secid) { return 0; }

// Capabilities a file-system uid of 0 carries (chown, dac_override,
// dac_read_search, fowner, fsetid, immutable, mknod, mac_override).
static constexpr kernel_cap_t CAP_FS_SET = { { 0x0800021fu, 0x00000001u } };

#define SECBIT_NO_SETUID_FIXUP 0x04
#define SECBIT_KEEP_CAPS 0x10

// The capability module adjusts nothing on group changes, and no other
// module is built to veto them or a new user namespace.
extern "C" int security_task_fix_setgid(struct cred *new_cred, const struct cred *old, int flags) { return 0; }
extern "C" int security_task_fix_setgroups(struct cred *new_cred, const struct cred *old) { return 0; }
extern "C" int security_create_user_ns(const struct cred *cred) { return 0; }

extern "C" int security_task_fix_setuid(struct cred *new_cred, const struct cred *old, int flags)
{
	auto is_root = [](kuid_t u) { return uid_eq(u, GLOBAL_ROOT_UID); };

	if (flags != LSM_SETID_ID && flags != LSM_SETID_RE && flags != LSM_SETID_RES && flags != LSM_SETID_FS)
		return -EINVAL;
	if (current_cred()->securebits & SECBIT_NO_SETUID_FIXUP)
		return 0;
	if (flags == LSM_SETID_FS) {
		if (is_root(old->fsuid) && !is_root(new_cred->fsuid))
			new_cred->cap_effective = cap_intersect(new_cred->cap_effective,
								 kernel_cap_t{ { ~CAP_FS_SET.cap[0], ~CAP_FS_SET.cap[1] } });
		if (!is_root(old->fsuid) && is_root(new_cred->fsuid))
			new_cred->cap_effective =
				cap_combine(new_cred->cap_effective, cap_intersect(CAP_FS_SET, new_cred->cap_permitted));
		return 0;
	}
	// A process that had uid 0 somewhere and now has it nowhere keeps no
	// capabilities.
	if ((is_root(old->uid) || is_root(old->euid) || is_root(old->suid)) && !is_root(new_cred->uid) &&
	    !is_root(new_cred->euid) && !is_root(new_cred->suid)) {
		if (!(old->securebits & SECBIT_KEEP_CAPS)) {
			new_cred->cap_permitted = CAP_EMPTY_SET;
			new_cred->cap_effective = CAP_EMPTY_SET;
		}
		new_cred->cap_ambient = CAP_EMPTY_SET;
	}
	if (is_root(old->euid) && !is_root(new_cred->euid))
		new_cred->cap_effective = CAP_EMPTY_SET;
	if (!is_root(old->euid) && is_root(new_cred->euid))
		new_cred->cap_effective = new_cred->cap_permitted;
	return 0;
}

// TODO: call the instantiate hook of every module once modules exist.
extern "C" void security_d_instantiate(struct dentry *dentry, struct inode *inode)
{
	(void)dentry;
	(void)inode;
}

// TODO: the inode hooks of every module once modules exist; until then
// nothing is refused.
extern "C" int security_inode_permission(struct inode *inode, int mask)
{
	(void)inode;
	(void)mask;
	return 0;
}

// TODO: the modules' anonymous-inode hooks; with none, every label is accepted.
extern "C" int security_inode_init_security_anon(struct inode *inode, const struct qstr *name,
						 const struct inode *context_inode)
{
	(void)inode;
	(void)name;
	(void)context_inode;
	return 0;
}

extern "C" int security_inode_follow_link(struct dentry *dentry, struct inode *inode, bool rcu)
{
	(void)dentry;
	(void)inode;
	(void)rcu;
	return 0;
}

// TODO: the device control group; until it exists every device is allowed.
extern "C" int devcgroup_check_permission(short type, u32 major, u32 minor, short access)
{
	(void)type;
	(void)major;
	(void)minor;
	(void)access;
	return 0;
}

// TODO: the modules' file privileges (capabilities kept in attributes);
// until they exist no file carries any.
extern "C" int security_inode_need_killpriv(struct dentry *dentry)
{
	(void)dentry;
	return 0;
}

/*
 * Program execution. TODO: the capability module's rules (file
 * capabilities, ambient and bounding sets) and the stacked modules' hooks;
 * until then a changed identity is all that makes an execution secure.
 */
extern "C" int security_bprm_creds_for_exec(struct telvo_binprm *bprm) { return 0; }

extern "C" int security_bprm_creds_from_file(struct telvo_binprm *bprm, struct file *file)
{
	const struct cred *old = current_cred();
	struct cred *new_cred = bprm->cred;

	if (!uid_eq(new_cred->euid, old->uid) || !gid_eq(new_cred->egid, old->gid))
		bprm->secureexec = 1;
	new_cred->suid = new_cred->fsuid = new_cred->euid;
	new_cred->sgid = new_cred->fsgid = new_cred->egid;
	return 0;
}

extern "C" int security_bprm_check(struct telvo_binprm *bprm) { return 0; }
extern "C" void security_bprm_committing_creds(struct telvo_binprm *bprm) {}
extern "C" void security_bprm_committed_creds(struct telvo_binprm *bprm) {}

// TODO: ask the security modules once one is built; until then all is allowed.
extern "C" int security_file_fcntl(struct file *file, unsigned int cmd, unsigned long arg) { return 0; }
extern "C" int security_file_ioctl(struct file *file, unsigned int cmd, unsigned long arg) { return 0; }
extern "C" void security_file_set_fowner(struct file *file) {}
extern "C" int security_file_send_sigiotask(struct task_struct *tsk, struct fown_struct *fown, int sig) { return 0; }

// TODO: process attributes come with the security modules; none provides one yet.
extern "C" int security_getprocattr(struct task_struct *p, const char *lsm, const char *name, char **value)
{
	return -EINVAL;
}
extern "C" int security_setprocattr(const char *lsm, const char *name, void *value, size_t size) { return -EINVAL; }
