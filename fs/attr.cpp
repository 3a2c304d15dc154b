/*
 * Attribute changes: one checked path for mode, owner, size and time
 * changes, the checks filesystems run on a request and the copy into the
 * in-memory inode.
 */
#include <telvo/fs.h>
#include <telvo/stat.h>
#include <telvo/capability.h>
#include <telvo/cred.h>
#include <telvo/mnt_idmapping.h>
#include <telvo/namei.h>
#include <telvo/dcache.h>
#include <telvo/sched.h>
#include <telvo/sched/signal.h>
#include <telvo/signal.h>
#include <telvo/security.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
#include "internal.h"

#ifndef RLIMIT_FSIZE
#define RLIMIT_FSIZE 1
#endif

namespace {
constexpr int CAP_FSETID = 4;

// TODO: security modules, change notification and integrity hooks; none
// is built, so nothing refuses and nothing is told.
int security_inode_setattr(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr) { return 0; }
int security_inode_killpriv(struct user_namespace *mnt_userns, struct dentry *dentry) { return 0; }
void fsnotify_change(struct dentry *dentry, unsigned int ia_valid) {}
void ima_inode_post_setattr(struct user_namespace *mnt_userns, struct dentry *dentry) {}
void evm_inode_post_setattr(struct dentry *dentry, int ia_valid) {}

bool is_owner(struct user_namespace *mnt_userns, const struct inode *inode)
{
	return uid_eq(current_fsuid(), i_uid_into_mnt(mnt_userns, inode));
}

bool chown_ok(struct user_namespace *mnt_userns, const struct inode *inode, kuid_t uid)
{
	kuid_t cur = i_uid_into_mnt(mnt_userns, inode);

	if (uid_eq(current_fsuid(), cur) && uid_eq(uid, cur))
		return true;
	if (capable_wrt_inode_uidgid(mnt_userns, inode, CAP_CHOWN))
		return true;
	return !uid_valid(cur) && ns_capable(inode->i_sb->s_user_ns, CAP_CHOWN);
}

bool chgrp_ok(struct user_namespace *mnt_userns, const struct inode *inode, kgid_t gid)
{
	kgid_t cur = i_gid_into_mnt(mnt_userns, inode);

	if (is_owner(mnt_userns, inode) && (gid_eq(gid, cur) || in_group_p(gid)))
		return true;
	if (capable_wrt_inode_uidgid(mnt_userns, inode, CAP_CHOWN))
		return true;
	return !gid_valid(cur) && ns_capable(inode->i_sb->s_user_ns, CAP_CHOWN);
}
} // namespace

extern "C" {
int setattr_should_drop_sgid(struct user_namespace *mnt_userns, const struct inode *inode)
{
	umode_t mode = inode->i_mode;

	if (!(mode & S_ISGID))
		return 0;
	if (mode & S_IXGRP)
		return IA_KILL_SGID;
	if (!in_group_or_capable(mnt_userns, inode, i_gid_into_mnt(mnt_userns, inode)))
		return IA_KILL_SGID;
	return 0;
}

int setattr_should_drop_suidgid(struct user_namespace *mnt_userns, struct inode *inode)
{
	umode_t mode = inode->i_mode;
	int kill = 0;

	if (unlikely(mode & S_ISUID))
		kill = IA_KILL_SUID;
	kill |= setattr_should_drop_sgid(mnt_userns, inode);
	if (unlikely(kill && !capable(CAP_FSETID) && S_ISREG(mode)))
		return kill;
	return 0;
}

int inode_newsize_ok(const struct inode *inode, loff_t offset)
{
	if (offset < 0)
		return -EINVAL;
	if (inode->i_size < offset) {
		unsigned long limit = task_rlimit(current, RLIMIT_FSIZE);

		if (limit != RLIM_INFINITY && (unsigned long long)offset > limit) {
			send_sig(SIGXFSZ, current, 0);
			return -EFBIG;
		}
		if (offset > inode->i_sb->s_maxbytes)
			return -EFBIG;
	} else {
		// An active swap file keeps its blocks.
		if (inode->i_flags & IFL_SWAP_ACTIVE)
			return -ETXTBSY;
	}
	return 0;
}

int setattr_prepare(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr)
{
	struct inode *inode = d_inode(dentry);
	unsigned int ia_valid = attr->ia_valid;

	// The size is checked even for forced changes.
	if (ia_valid & IA_SIZE) {
		int error = inode_newsize_ok(inode, attr->ia_size);
		if (error)
			return error;
	}
	if (ia_valid & IA_FORCE)
		goto kill_priv;
	if ((ia_valid & IA_UID) && !chown_ok(mnt_userns, inode, attr->ia_uid))
		return -EPERM;
	if ((ia_valid & IA_GID) && !chgrp_ok(mnt_userns, inode, attr->ia_gid))
		return -EPERM;
	if (ia_valid & IA_MODE) {
		kgid_t gid;

		if (!inode_owner_or_capable(mnt_userns, inode))
			return -EPERM;
		gid = (ia_valid & IA_GID) ? attr->ia_gid : i_gid_into_mnt(mnt_userns, inode);
		if (!in_group_or_capable(mnt_userns, inode, gid))
			attr->ia_mode &= ~S_ISGID;
	}
	if (ia_valid & (IA_MTIME_SET | IA_ATIME_SET | IA_TIMES_SET)) {
		if (!inode_owner_or_capable(mnt_userns, inode))
			return -EPERM;
	}
kill_priv:
	if (ia_valid & IA_KILL_PRIV)
		return security_inode_killpriv(mnt_userns, dentry);
	return 0;
}

void setattr_copy(struct user_namespace *mnt_userns, struct inode *inode, const struct iattr *attr)
{
	unsigned int ia_valid = attr->ia_valid;

	if (ia_valid & IA_UID)
		inode->i_uid = mapped_kuid_user(mnt_userns, i_user_ns(inode), attr->ia_uid);
	if (ia_valid & IA_GID)
		inode->i_gid = mapped_kgid_user(mnt_userns, i_user_ns(inode), attr->ia_gid);
	if (ia_valid & IA_ATIME)
		inode->i_atime = attr->ia_atime;
	if (ia_valid & IA_MTIME)
		inode->i_mtime = attr->ia_mtime;
	if (ia_valid & IA_CTIME)
		inode->i_ctime = attr->ia_ctime;
	if (ia_valid & IA_MODE) {
		umode_t mode = attr->ia_mode;
		if (!in_group_or_capable(mnt_userns, inode, i_gid_into_mnt(mnt_userns, inode)))
			mode &= ~S_ISGID;
		inode->i_mode = mode;
	}
}

int may_setattr(struct user_namespace *mnt_userns, struct inode *inode, unsigned int ia_valid)
{
	if (ia_valid & (IA_MODE | IA_UID | IA_GID | IA_TIMES_SET)) {
		if (inode->i_flags & (IFL_APPEND_ONLY | IFL_IMMUTABLE))
			return -EPERM;
	}
	// Touching needs write access unless the caller owns the file.
	if (ia_valid & IA_TOUCH) {
		if (inode->i_flags & IFL_IMMUTABLE)
			return -EPERM;
		if (!inode_owner_or_capable(mnt_userns, inode)) {
			int error = inode_permission(mnt_userns, inode, MAY_WRITE);
			if (error)
				return error;
		}
	}
	return 0;
}

int notify_change(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr,
		  struct inode **delegated_inode)
{
	struct inode *inode = dentry->d_inode;
	umode_t mode = inode->i_mode;
	int error;
	struct timespec64 now;
	unsigned int ia_valid = attr->ia_valid;

	WARN_ON_ONCE(!rwsem_is_locked(&inode->i_rwsem));

	error = may_setattr(mnt_userns, inode, ia_valid);
	if (error)
		return error;

	if (ia_valid & IA_MODE) {
		// Symbolic links have no mode of their own to change.
		if (S_ISLNK(inode->i_mode))
			return -EOPNOTSUPP;
		if (attr->ia_mode & (S_ISUID | S_ISGID))
			inode_set_flags(inode, 0, IFL_NO_PRIVS);
	}

	now = current_time(inode);
	attr->ia_ctime = now;
	if (!(ia_valid & IA_ATIME_SET))
		attr->ia_atime = now;
	else
		attr->ia_atime = timestamp_truncate(attr->ia_atime, inode);
	if (!(ia_valid & IA_MTIME_SET))
		attr->ia_mtime = now;
	else
		attr->ia_mtime = timestamp_truncate(attr->ia_mtime, inode);

	if (ia_valid & IA_KILL_PRIV) {
		error = security_inode_need_killpriv(dentry);
		if (error < 0)
			return error;
		if (error == 0)
			ia_valid = attr->ia_valid &= ~IA_KILL_PRIV;
	}

	// A caller asks either for a mode or for set-id bits to go, never both.
	BUG_ON((ia_valid & (IA_KILL_SUID | IA_KILL_SGID)) && (ia_valid & IA_MODE));

	if ((ia_valid & IA_KILL_SUID) && (mode & S_ISUID)) {
		ia_valid = attr->ia_valid |= IA_MODE;
		attr->ia_mode = (inode->i_mode & ~S_ISUID);
	}
	if ((ia_valid & IA_KILL_SGID) && (mode & S_ISGID)) {
		if (!(ia_valid & IA_MODE)) {
			ia_valid = attr->ia_valid |= IA_MODE;
			attr->ia_mode = inode->i_mode;
		}
		attr->ia_mode &= ~S_ISGID;
	}
	if (!(attr->ia_valid & ~(IA_KILL_SUID | IA_KILL_SGID)))
		return 0;

	// The filesystem must be able to store the owner it ends up with.
	if ((ia_valid & IA_UID) && !uid_valid(mapped_kuid_user(mnt_userns, i_user_ns(inode), attr->ia_uid)))
		return -EOVERFLOW;
	if ((ia_valid & IA_GID) && !gid_valid(mapped_kgid_user(mnt_userns, i_user_ns(inode), attr->ia_gid)))
		return -EOVERFLOW;
	if (!(ia_valid & IA_UID) && !uid_valid(i_uid_into_mnt(mnt_userns, inode)))
		return -EOVERFLOW;
	if (!(ia_valid & IA_GID) && !gid_valid(i_gid_into_mnt(mnt_userns, inode)))
		return -EOVERFLOW;

	error = security_inode_setattr(mnt_userns, dentry, attr);
	if (error)
		return error;
	error = try_break_deleg(inode, delegated_inode);
	if (error)
		return error;

	if (inode->i_op->setattr)
		error = inode->i_op->setattr(mnt_userns, dentry, attr);
	else
		error = simple_setattr(mnt_userns, dentry, attr);

	if (!error) {
		fsnotify_change(dentry, ia_valid);
		ima_inode_post_setattr(mnt_userns, dentry);
		evm_inode_post_setattr(dentry, (int)ia_valid);
	}
	return error;
}
}
