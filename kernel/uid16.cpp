/*
 * The 16-bit id calls of old programs: each converts its ids (65535 in
 * means unchanged, an id that does not fit reads back as the overflow id)
 * and runs the 32-bit call.
 */
#include <telvo/highuid.h>
#include <telvo/cred.h>
#include <telvo/sched.h>
#include <telvo/user_namespace.h>
#include <telvo/uaccess.h>
#include <telvo/syscalls.h>
#include <telvo/errno.h>

extern "C" {
long sys_chown16(const char __user *filename, old_uid_t user, old_gid_t group)
{
	return sys_chown(filename, low2highuid(user), low2highgid(group));
}

long sys_lchown16(const char __user *filename, old_uid_t user, old_gid_t group)
{
	return sys_lchown(filename, low2highuid(user), low2highgid(group));
}

long sys_fchown16(unsigned int fd, old_uid_t user, old_gid_t group)
{
	return sys_fchown(fd, low2highuid(user), low2highgid(group));
}

long sys_setregid16(old_gid_t rgid, old_gid_t egid) { return __sys_setregid(low2highgid(rgid), low2highgid(egid)); }
long sys_setgid16(old_gid_t gid) { return __sys_setgid(low2highgid(gid)); }
long sys_setreuid16(old_uid_t ruid, old_uid_t euid) { return __sys_setreuid(low2highuid(ruid), low2highuid(euid)); }
long sys_setuid16(old_uid_t uid) { return __sys_setuid(low2highuid(uid)); }

long sys_setresuid16(old_uid_t ruid, old_uid_t euid, old_uid_t suid)
{
	return __sys_setresuid(low2highuid(ruid), low2highuid(euid), low2highuid(suid));
}

long sys_setresgid16(old_gid_t rgid, old_gid_t egid, old_gid_t sgid)
{
	return __sys_setresgid(low2highgid(rgid), low2highgid(egid), low2highgid(sgid));
}

long sys_getresuid16(old_uid_t __user *ruidp, old_uid_t __user *euidp, old_uid_t __user *suidp)
{
	const struct cred *cred = current_cred();
	old_uid_t ruid = high2lowuid(from_kuid_munged(cred->user_ns, cred->uid));
	old_uid_t euid = high2lowuid(from_kuid_munged(cred->user_ns, cred->euid));
	old_uid_t suid = high2lowuid(from_kuid_munged(cred->user_ns, cred->suid));

	if (copy_to_user(ruidp, &ruid, sizeof(ruid)) || copy_to_user(euidp, &euid, sizeof(euid)) ||
	    copy_to_user(suidp, &suid, sizeof(suid)))
		return -EFAULT;
	return 0;
}

long sys_getresgid16(old_gid_t __user *rgidp, old_gid_t __user *egidp, old_gid_t __user *sgidp)
{
	const struct cred *cred = current_cred();
	old_gid_t rgid = high2lowgid(from_kgid_munged(cred->user_ns, cred->gid));
	old_gid_t egid = high2lowgid(from_kgid_munged(cred->user_ns, cred->egid));
	old_gid_t sgid = high2lowgid(from_kgid_munged(cred->user_ns, cred->sgid));

	if (copy_to_user(rgidp, &rgid, sizeof(rgid)) || copy_to_user(egidp, &egid, sizeof(egid)) ||
	    copy_to_user(sgidp, &sgid, sizeof(sgid)))
		return -EFAULT;
	return 0;
}

long sys_setfsuid16(old_uid_t uid) { return __sys_setfsuid(low2highuid(uid)); }
long sys_setfsgid16(old_gid_t gid) { return __sys_setfsgid(low2highgid(gid)); }

long sys_getgroups16(int gidsetsize, old_gid_t __user *grouplist)
{
	return groups_to_user(gidsetsize, grouplist, true);
}

long sys_setgroups16(int gidsetsize, old_gid_t __user *grouplist)
{
	return groups_from_user(gidsetsize, grouplist, true);
}

long sys_getuid16(void) { return high2lowuid(from_kuid_munged(current_user_ns(), current_uid())); }
long sys_geteuid16(void) { return high2lowuid(from_kuid_munged(current_user_ns(), current_euid())); }
long sys_getgid16(void) { return high2lowgid(from_kgid_munged(current_user_ns(), current_cred()->gid)); }
long sys_getegid16(void) { return high2lowgid(from_kgid_munged(current_user_ns(), current_cred()->egid)); }
}
