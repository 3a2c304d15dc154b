#pragma once
// A place in the file tree: a mount and a dentry in it.
struct dentry;
struct vfsmount;

struct path {
	struct vfsmount *mnt;
	struct dentry *dentry;
};
