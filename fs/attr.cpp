/*
 * Attribute changes: which set-id bits a write must drop, and the change
 * entry point.
 */
#include <telvo/fs.h>
#include <telvo/stat.h>
#include <telvo/capability.h>
#include <telvo/cred.h>
#include <telvo/mnt_idmapping.h>
#include <telvo/dcache.h>
#include <telvo/errno.h>

namespace {
constexpr int CAP_FSETID = 4;
}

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

/*
 * TODO: the full attribute change (permission checks, filesystem setattr,
 * security and delegations) comes with attribute changes; until then only
 * the privilege stripping that writes ask for is applied, in memory.
 */
int notify_change(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr,
		  struct inode **delegated_inode)
{
	struct inode *inode = dentry->d_inode;
	unsigned int valid = attr->ia_valid;
	umode_t mode = inode->i_mode;

	if (valid & ~(IA_FORCE | IA_KILL_SUID | IA_KILL_SGID | IA_KILL_PRIV))
		return -EOPNOTSUPP;
	if (valid & IA_KILL_SUID)
		mode &= ~S_ISUID;
	if ((valid & IA_KILL_SGID) && (mode & S_ISGID))
		mode &= ~S_ISGID;
	if (mode != inode->i_mode) {
		inode->i_mode = mode;
		inode->i_ctime = current_time(inode);
		__mark_inode_dirty(inode, I_DIRTY_SYNC);
	}
	return 0;
}
}
