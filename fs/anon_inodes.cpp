/*
 * Anonymous inodes: event counters, process descriptors, epoll instances and
 * the like reach user space as open files with no name in any mounted
 * filesystem. They live on one internal pseudo filesystem, "anon_inodefs",
 * which is never registered, and share one inode unless a security label
 * needs an inode of their own.
 */
#include <telvo/anon_inodes.h>
#include <telvo/fs.h>
#include <telvo/file.h>
#include <telvo/fdtable.h>
#include <telvo/mount.h>
#include <telvo/dcache.h>
#include <telvo/pseudo_fs.h>
#include <telvo/fs_context.h>
#include <telvo/security.h>
#include <telvo/module.h>
#include <telvo/string.h>
#include <telvo/panic.h>
#include <telvo/init.h>
#include <telvo/err.h>
#include <telvo/errno.h>

#define ANON_INODE_FS_MAGIC 0x09041934

extern "C" {
constinit struct vfsmount *anon_inode_mnt;
constinit struct inode *anon_inode_inode;
}

namespace {
// Only the access mode and O_NONBLOCK reach the file.
constexpr int anon_file_flags = OF_ACCMODE | OF_NONBLOCK;

char *anon_inodefs_dname(struct dentry *dentry, char *buffer, int buflen)
{
	return dynamic_dname(buffer, buflen, "anon_inode:%s", dentry->d_name.name);
}

constinit const struct dentry_operations anon_inodefs_dentry_operations = {
	.d_dname = anon_inodefs_dname,
};

int anon_inodefs_init_fs_context(struct fs_context *fc)
{
	struct pseudo_fs_context *ctx = init_pseudo(fc, ANON_INODE_FS_MAGIC);

	if (!ctx)
		return -ENOMEM;
	ctx->dops = &anon_inodefs_dentry_operations;
	return 0;
}

constinit struct file_system_type anon_inode_fs_type = {
	.name = "anon_inodefs",
	.init_fs_context = anon_inodefs_init_fs_context,
	.kill_sb = kill_anon_super,
};

struct inode *anon_inode_make_secure_inode(struct super_block *sb, const char *name,
					   const struct inode *context_inode)
{
	const struct qstr qname = QSTR_INIT(name, (u32)strlen(name));
	struct inode *inode = alloc_anon_inode(sb);

	if (IS_ERR(inode))
		return inode;
	inode->i_flags &= ~IFL_PRIVATE;
	int error = security_inode_init_security_anon(inode, &qname, context_inode);
	if (error) {
		iput(inode);
		return (struct inode *)ERR_PTR(error);
	}
	return inode;
}

struct file *__anon_inode_getfile(const char *name, const struct file_operations *fops, void *priv, int flags,
				  const struct inode *context_inode, bool secure)
{
	struct inode *inode;
	struct file *file;

	if (fops->owner && !try_module_get(fops->owner))
		return (struct file *)ERR_PTR(-ENOENT);
	if (secure) {
		inode = anon_inode_make_secure_inode(anon_inode_mnt->mnt_sb, name, context_inode);
		if (IS_ERR(inode)) {
			module_put(fops->owner);
			return (struct file *)inode;
		}
	} else {
		inode = anon_inode_inode;
		if (IS_ERR_OR_NULL(inode)) {
			module_put(fops->owner);
			return (struct file *)ERR_PTR(-ENODEV);
		}
		ihold(inode);
	}
	file = alloc_file_pseudo(inode, anon_inode_mnt, name, flags & anon_file_flags, fops);
	if (IS_ERR(file)) {
		iput(inode);
		module_put(fops->owner);
		return file;
	}
	file->f_mapping = inode->i_mapping;
	file->private_data = priv;
	return file;
}

int __anon_inode_getfd(const char *name, const struct file_operations *fops, void *priv, int flags,
		       const struct inode *context_inode, bool secure)
{
	int fd = get_unused_fd_flags((unsigned int)flags);

	if (fd < 0)
		return fd;
	struct file *file = __anon_inode_getfile(name, fops, priv, flags, context_inode, secure);
	if (IS_ERR(file)) {
		put_unused_fd((unsigned int)fd);
		return (int)PTR_ERR(file);
	}
	fd_install((unsigned int)fd, file);
	return fd;
}
} // namespace

extern "C" struct file *anon_inode_getfile(const char *name, const struct file_operations *fops, void *priv,
					   int flags)
{
	return __anon_inode_getfile(name, fops, priv, flags, nullptr, false);
}

extern "C" struct file *anon_inode_getfile_secure(const char *name, const struct file_operations *fops, void *priv,
						  int flags, const struct inode *context_inode)
{
	return __anon_inode_getfile(name, fops, priv, flags, context_inode, true);
}

extern "C" int anon_inode_getfd(const char *name, const struct file_operations *fops, void *priv, int flags)
{
	return __anon_inode_getfd(name, fops, priv, flags, nullptr, false);
}

extern "C" int anon_inode_getfd_secure(const char *name, const struct file_operations *fops, void *priv, int flags,
				       const struct inode *context_inode)
{
	return __anon_inode_getfd(name, fops, priv, flags, context_inode, true);
}

extern "C" int __init anon_inode_init(void)
{
	anon_inode_mnt = kern_mount(&anon_inode_fs_type);
	if (IS_ERR(anon_inode_mnt))
		panic("anon_inode_init() kernel mount failed (%ld)\n", PTR_ERR(anon_inode_mnt));
	anon_inode_inode = alloc_anon_inode(anon_inode_mnt->mnt_sb);
	if (IS_ERR(anon_inode_inode))
		panic("anon_inode_init() inode allocation failed (%ld)\n", PTR_ERR(anon_inode_inode));
	return 0;
}
fs_initcall(anon_inode_init);
