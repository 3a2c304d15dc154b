/*
 * TODO: the creation lookups and name operations of the directory-changing
 * calls; until they land the start-up helpers use these.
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
#include <telvo/user_namespace.h>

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
		err = kern_path(parent, LKUP_FOLLOW | LKUP_DIRECTORY, path);
		kfree(parent);
	} else {
		err = kern_path(".", LKUP_FOLLOW | LKUP_DIRECTORY, path);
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

extern "C" int path_permission(const struct path *path, int mask)
{
	return inode_permission(&init_user_ns, d_inode(path->dentry), mask);
}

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
