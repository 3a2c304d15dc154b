/*
 * TODO: the path walk. Until it lands this resolves names through the
 * dentry cache only, from the caller's root or working directory, crossing
 * mounts downwards; no symbolic links, no filesystem lookups, no "..".
 */
#include <telvo/fs.h>
#include <telvo/fs_struct.h>
#include <telvo/dcache.h>
#include <telvo/mount.h>
#include <telvo/sched.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/uaccess.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include "namei_stub.h"

namespace {

void follow_mounts(struct path *p)
{
	while (d_mountpoint(p->dentry)) {
		struct vfsmount *m = lookup_mnt(p);
		if (!m)
			break;
		dput(p->dentry);
		mntput(p->mnt);
		p->mnt = m;
		p->dentry = dget(m->mnt_root);
	}
}

int stub_walk(const char *name, unsigned int flags, struct path *path)
{
	struct fs_struct *fs = current->fs;
	if (!fs)
		return -ENOENT;
	if (!*name)
		return -ENOENT;
	if (*name == '/')
		get_fs_root(fs, path);
	else
		get_fs_pwd(fs, path);
	if (!path->mnt) {
		return -ENOENT;
	}
	follow_mounts(path);
	while (*name) {
		while (*name == '/')
			name++;
		if (!*name)
			break;
		const char *end = name;
		while (*end && *end != '/')
			end++;
		size_t len = end - name;
		if (!(len == 1 && name[0] == '.')) {
			if (!d_can_lookup(path->dentry)) {
				path_put(path);
				return -ENOTDIR;
			}
			struct qstr q;
			q.name = (const unsigned char *)name;
			q.hash_len = hashlen_create(full_name_hash(path->dentry, name, len), len);
			struct dentry *d = d_lookup(path->dentry, &q);
			if (!d || d_is_negative(d)) {
				if (d)
					dput(d);
				path_put(path);
				return -ENOENT;
			}
			dput(path->dentry);
			path->dentry = d;
			follow_mounts(path);
		}
		name = end;
	}
	if ((flags & LKUP_DIRECTORY) && !d_can_lookup(path->dentry)) {
		path_put(path);
		return -ENOTDIR;
	}
	return 0;
}

} // namespace

extern "C" int kern_path(const char *name, unsigned int flags, struct path *path)
{
	return stub_walk(name, flags, path);
}

extern "C" int user_path_at(int dfd, const char __user *name, unsigned int flags, struct path *path)
{
	char *k = strndup_user(name, PATH_MAX);
	if (IS_ERR(k))
		return PTR_ERR(k);
	int err = stub_walk(k, flags, path);
	kfree(k);
	return err;
}
