#pragma once
// A place in the file tree: a mount and a dentry in it.
struct dentry;
struct vfsmount;

struct path {
	struct vfsmount *mnt;
	struct dentry *dentry;
};

extern "C" {
// Take and drop the references a path holds on its mount and dentry.
void path_get(const struct path *path);
void path_put(const struct path *path);
}

static inline bool path_equal(const struct path *a, const struct path *b)
{
	return a->mnt == b->mnt && a->dentry == b->dentry;
}
