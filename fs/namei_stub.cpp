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

/*
 * TODO: creation lookups. The parent is found through the dentry cache;
 * the new name is a fresh negative dentry under the parent's lock.
 */
extern "C" struct dentry *kern_path_create(int dfd, const char *pathname, struct path *path,
					   unsigned int lookup_flags)
{
	const char *slash = strrchr(pathname, '/');
	const char *last = slash ? slash + 1 : pathname;
	size_t len = strlen(last);
	int err;

	if (!len || (len == 1 && last[0] == '.') || (len == 2 && last[0] == '.' && last[1] == '.'))
		return (struct dentry *)ERR_PTR(-EEXIST);
	if (slash) {
		size_t plen = slash - pathname;
		char *parent = (char *)kmalloc(plen + 2, GFP_KERNEL);
		if (!parent)
			return (struct dentry *)ERR_PTR(-ENOMEM);
		memcpy(parent, pathname, plen);
		parent[plen] = plen ? '\0' : '/';
		parent[plen + 1] = '\0';
		err = stub_walk(parent, LKUP_DIRECTORY, path);
		kfree(parent);
	} else {
		err = stub_walk(".", LKUP_DIRECTORY, path);
	}
	if (err)
		return (struct dentry *)ERR_PTR(err);

	down_write(&path->dentry->d_inode->i_rwsem);
	struct qstr q;
	q.name = (const unsigned char *)last;
	q.hash_len = hashlen_create(full_name_hash(path->dentry, last, len), len);
	struct dentry *d = d_lookup(path->dentry, &q);
	if (d && d_is_positive(d)) {
		dput(d);
		d = (struct dentry *)ERR_PTR(-EEXIST);
	} else if (!d) {
		// As a lookup of a missing name would: a hashed negative entry.
		d = d_alloc(path->dentry, &q);
		if (!d)
			d = (struct dentry *)ERR_PTR(-ENOMEM);
		else
			d_add(d, nullptr);
	}
	if (IS_ERR(d)) {
		up_write(&path->dentry->d_inode->i_rwsem);
		path_put(path);
	}
	return d;
}

extern "C" void done_path_create(struct path *path, struct dentry *dentry)
{
	dput(dentry);
	up_write(&path->dentry->d_inode->i_rwsem);
	path_put(path);
}

// TODO: permission checks; until they land everything is allowed.
extern "C" int path_permission(const struct path *path, int mask) { return 0; }
extern "C" int inode_permission(struct user_namespace *mnt_userns, struct inode *inode, int mask) { return 0; }
extern "C" int may_linkat(struct user_namespace *mnt_userns, const struct path *link) { return 0; }

// TODO: the name operations; until they land the filesystem is called directly.
extern "C" int vfs_mknod(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode,
			 dev_t dev)
{
	if (!dir->i_op->mknod)
		return -EPERM;
	return dir->i_op->mknod(mnt_userns, dir, dentry, mode, dev);
}

extern "C" int vfs_mkdir(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode)
{
	if (!dir->i_op->mkdir)
		return -EPERM;
	return dir->i_op->mkdir(mnt_userns, dir, dentry, mode);
}

extern "C" int vfs_link(struct dentry *old_dentry, struct user_namespace *mnt_userns, struct inode *dir,
			struct dentry *new_dentry, struct inode **delegated_inode)
{
	if (!dir->i_op->link)
		return -EPERM;
	return dir->i_op->link(old_dentry, dir, new_dentry);
}

extern "C" int vfs_symlink(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry,
			   const char *oldname)
{
	if (!dir->i_op->symlink)
		return -EPERM;
	return dir->i_op->symlink(mnt_userns, dir, dentry, oldname);
}

// TODO: descriptor tables; until they land no descriptor can be taken.
extern "C" int get_unused_fd_flags(unsigned flags) { return -EMFILE; }
extern "C" void fd_install(unsigned int fd, struct file *file) {}
