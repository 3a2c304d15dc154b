/*
 * Mounts.
 *
 * TODO: mount objects, the mount hash and unmounting (subsystem 13); until
 * they exist nothing is mounted on any dentry.
 */
#include <telvo/fs.h>
#include <telvo/dcache.h>
#include "internal.h"

struct vfsmount *__lookup_mnt(struct vfsmount *mnt, struct dentry *dentry)
{
	return nullptr;
}

void __detach_mounts(struct dentry *dentry) {}
