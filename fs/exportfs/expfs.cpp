// The export service: file handles through a filesystem's export operations.
#include <telvo/exportfs.h>
#include <telvo/fs.h>
#include <telvo/dcache.h>
#include <telvo/mount.h>
#include <telvo/err.h>
#include <telvo/errno.h>

namespace {
// Inode number and generation, for filesystems that name no encoder.
int export_encode_fh(struct inode *inode, struct fid *fid, int *max_len)
{
	if (*max_len < 2) {
		*max_len = 2;
		return FILEID_INVALID;
	}
	fid->i32.ino = (u32)inode->i_ino;
	fid->i32.gen = inode->i_generation;
	*max_len = 2;
	return FILEID_INO32_GEN;
}
} // namespace

extern "C" {

/*
 * TODO: connectable handles (the parent's inode) and the reconnection of
 * decoded dentries to their tree; until the export service is built
 * handles name the object alone and every decoded dentry is accepted.
 */
int exportfs_encode_fh(struct dentry *dentry, struct fid *fid, int *max_len, int connectable)
{
	const struct export_operations *nop = dentry->d_sb->s_export_op;
	struct inode *inode = d_inode(dentry);

	if (nop && nop->encode_fh)
		return nop->encode_fh(inode, fid->raw, max_len, nullptr);
	return export_encode_fh(inode, fid, max_len);
}

struct dentry *exportfs_decode_fh(struct vfsmount *mnt, struct fid *fid, int fh_len, int fileid_type,
				  int (*acceptable)(void *, struct dentry *), void *context)
{
	const struct export_operations *nop = mnt->mnt_sb->s_export_op;
	struct dentry *result;

	if (!nop || !nop->fh_to_dentry)
		return (struct dentry *)ERR_PTR(-ESTALE);
	result = nop->fh_to_dentry(mnt->mnt_sb, fid, fh_len, fileid_type);
	if (!result)
		result = (struct dentry *)ERR_PTR(-ESTALE);
	if (IS_ERR(result))
		return result;
	if (!acceptable(context, result)) {
		dput(result);
		return (struct dentry *)ERR_PTR(-EACCES);
	}
	return result;
}

} // extern "C"
