#pragma once
// Owners and the caller's ids as seen through a mount whose user namespace
// may differ from its filesystem's.
#include <telvo/fs.h>
#include <telvo/uidgid.h>
#include <telvo/user_namespace.h>

static inline struct user_namespace *i_user_ns(const struct inode *inode) { return inode->i_sb->s_user_ns; }

static inline kuid_t mapped_kuid_fs(struct user_namespace *mnt_userns, struct user_namespace *fs_userns, kuid_t kuid)
{
	uid_t uid;

	if (mnt_userns == &init_user_ns || mnt_userns == fs_userns)
		return kuid;
	uid = fs_userns == &init_user_ns ? kuid.val : from_kuid(fs_userns, kuid);
	if (uid == (uid_t)-1)
		return INVALID_UID;
	return make_kuid(mnt_userns, uid);
}

static inline kgid_t mapped_kgid_fs(struct user_namespace *mnt_userns, struct user_namespace *fs_userns, kgid_t kgid)
{
	gid_t gid;

	if (mnt_userns == &init_user_ns || mnt_userns == fs_userns)
		return kgid;
	gid = fs_userns == &init_user_ns ? kgid.val : from_kgid(fs_userns, kgid);
	if (gid == (gid_t)-1)
		return INVALID_GID;
	return make_kgid(mnt_userns, gid);
}

// The caller's id translated back into the filesystem, for new objects.
static inline kuid_t mapped_kuid_user(struct user_namespace *mnt_userns, struct user_namespace *fs_userns, kuid_t kuid)
{
	uid_t uid;

	if (mnt_userns == &init_user_ns || mnt_userns == fs_userns)
		return kuid;
	uid = from_kuid(mnt_userns, kuid);
	if (uid == (uid_t)-1)
		return INVALID_UID;
	if (fs_userns == &init_user_ns)
		return kuid_t{ uid };
	return make_kuid(fs_userns, uid);
}

static inline kgid_t mapped_kgid_user(struct user_namespace *mnt_userns, struct user_namespace *fs_userns, kgid_t kgid)
{
	gid_t gid;

	if (mnt_userns == &init_user_ns || mnt_userns == fs_userns)
		return kgid;
	gid = from_kgid(mnt_userns, kgid);
	if (gid == (gid_t)-1)
		return INVALID_GID;
	if (fs_userns == &init_user_ns)
		return kgid_t{ gid };
	return make_kgid(fs_userns, gid);
}

static inline kuid_t i_uid_into_mnt(struct user_namespace *mnt_userns, const struct inode *inode)
{
	return mapped_kuid_fs(mnt_userns, i_user_ns(inode), inode->i_uid);
}

static inline kgid_t i_gid_into_mnt(struct user_namespace *mnt_userns, const struct inode *inode)
{
	return mapped_kgid_fs(mnt_userns, i_user_ns(inode), inode->i_gid);
}

// Ids the filesystem cannot store as seen through this mount.
static inline bool HAS_UNMAPPED_ID(struct user_namespace *mnt_userns, const struct inode *inode)
{
	return !uid_valid(i_uid_into_mnt(mnt_userns, inode)) || !gid_valid(i_gid_into_mnt(mnt_userns, inode));
}
