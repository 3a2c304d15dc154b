/*
 * Device control: the commands every file understands, those of regular
 * files, then the file's own handler. Also extent maps and attribute flags.
 */
#include <telvo/fileattr.h>
#include <telvo/fcntl.h>
#include <telvo/file.h>
#include <telvo/fdtable.h>
#include <telvo/fs.h>
#include <telvo/mount.h>
#include <telvo/stat.h>
#include <telvo/sched.h>
#include <telvo/cred.h>
#include <telvo/capability.h>
#include <telvo/security.h>
#include <telvo/slab.h>
#include <telvo/uaccess.h>
#include <telvo/pagemap.h>
#include <telvo/rwsem.h>
#include <telvo/syscalls.h>
#include <telvo/user_namespace.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
#include <telvo/string.h>
#include <telvo/dcache.h>

#define FIBMAP 0x1
#define FIGETBSZ 0x2
#define FIONREAD 0x541b
#define FIONBIO 0x5421
#define FIONCLEX 0x5450
#define FIOCLEX 0x5451
#define FIOASYNC 0x5452
#define FIOQSIZE 0x545e
#define FIFREEZE 0xc0045877u
#define FITHAW 0xc0045878u
#define FS_IOC_FIEMAP 0xc020660bu
#define FICLONE 0x40049409u
#define FICLONERANGE 0x4020940du
#define FIDEDUPERANGE 0xc0189436u
#define FS_IOC_GETFLAGS 0x80046601u
#define FS_IOC_SETFLAGS 0x40046602u
#define FS_IOC_FSGETXATTR 0x801c581fu
#define FS_IOC_FSSETXATTR 0x401c5820u
#define FS_IOC_RESVSP 0x40305828u
#define FS_IOC_UNRESVSP 0x40305829u
#define FS_IOC_RESVSP64 0x4030582au
#define FS_IOC_UNRESVSP64 0x4030582bu
#define FS_IOC_ZERO_RANGE 0x40305839u

#define FALLOC_FL_KEEP_SIZE 0x01
#define FALLOC_FL_PUNCH_HOLE 0x02
#define FALLOC_FL_ZERO_RANGE 0x10

namespace {

struct file_clone_range {
	s64 src_fd;
	u64 src_offset;
	u64 src_length;
	u64 dest_offset;
};
static_assert(sizeof(struct file_clone_range) == 32);

struct space_resv {
	s16 l_type;
	s16 l_whence;
	s64 l_start;
	s64 l_len;
	s32 l_sysid;
	u32 l_pid;
	s32 l_pad[4];
};
static_assert(sizeof(struct space_resv) == 48);

// TODO: server-side copy, deduplication and space reservation are not
// built; they report that the operation is not supported.
loff_t vfs_clone_file_range(struct file *file_in, loff_t pos_in, struct file *file_out, loff_t pos_out, loff_t len,
			    unsigned int remap_flags)
{
	return -EOPNOTSUPP;
}
int vfs_dedupe_file_range(struct file *file, void *same) { return -EOPNOTSUPP; }
int vfs_fallocate(struct file *file, int mode, loff_t offset, loff_t len) { return -EOPNOTSUPP; }

int ioctl_fibmap(struct file *filp, int __user *p)
{
	struct inode *inode = file_inode(filp);
	struct address_space *mapping = inode->i_mapping;
	int block, ur_block;
	unsigned long res;
	int error;

	if (!capable(CAP_SYS_RAWIO))
		return -EPERM;
	if (copy_from_user(&ur_block, p, sizeof(ur_block)))
		return -EFAULT;
	if (ur_block < 0)
		return -EINVAL;
	block = ur_block;
	error = 0;
	if (!mapping || !mapping->a_ops || !mapping->a_ops->bmap) {
		error = -EINVAL;
		block = 0;
	} else {
		res = mapping->a_ops->bmap(mapping, (unsigned long)block);
		if (res > 2147483647UL) {
			if (printk_ratelimit())
				printk(KERN_WARNING "[%s/%d] FS: %s File: %pD4 would truncate fibmap result\n",
				       current->comm, task_pid_nr(current), inode->i_sb->s_id, filp);
			error = -ERANGE;
			block = 0;
		} else {
			block = (int)res;
		}
	}
	if (copy_to_user(p, &block, sizeof(block)))
		return -EFAULT;
	return error;
}

long ioctl_fiemap(struct file *filp, struct fiemap __user *ufiemap)
{
	struct fiemap fiemap;
	struct fiemap_extent_info fieinfo = {};
	struct inode *inode = file_inode(filp);
	int error;

	if (!inode->i_op->fiemap)
		return -EOPNOTSUPP;
	if (copy_from_user(&fiemap, ufiemap, sizeof(fiemap)))
		return -EFAULT;
	if (fiemap.fm_extent_count > FIEMAP_MAX_EXTENTS)
		return -EINVAL;

	fieinfo.fi_flags = fiemap.fm_flags;
	fieinfo.fi_extents_max = fiemap.fm_extent_count;
	fieinfo.fi_extents_start = ufiemap->fm_extents;

	error = inode->i_op->fiemap(inode, &fieinfo, fiemap.fm_start, fiemap.fm_length);

	fiemap.fm_flags = fieinfo.fi_flags;
	fiemap.fm_mapped_extents = fieinfo.fi_extents_mapped;
	if (copy_to_user(ufiemap, &fiemap, sizeof(fiemap)))
		error = -EFAULT;
	return error;
}

long ioctl_file_clone(struct file *dst_file, unsigned long srcfd, u64 off, u64 olen, u64 destoff)
{
	struct fd src_file = fdget((unsigned int)srcfd);
	loff_t cloned;
	int ret;

	if (!src_file.file)
		return -EBADF;
	cloned = vfs_clone_file_range(src_file.file, (loff_t)off, dst_file, (loff_t)destoff, (loff_t)olen, 0);
	if (cloned < 0)
		ret = (int)cloned;
	else if (olen && (u64)cloned != olen)
		ret = -EINVAL;
	else
		ret = 0;
	fdput(src_file);
	return ret;
}

long ioctl_file_clone_range(struct file *file, void __user *argp)
{
	struct file_clone_range args;

	if (copy_from_user(&args, argp, sizeof(args)))
		return -EFAULT;
	return ioctl_file_clone(file, (u32)args.src_fd, args.src_offset, args.src_length, args.dest_offset);
}

long ioctl_file_dedupe_range(struct file *file, void __user *argp)
{
	u16 count;
	unsigned long size;
	void *same;
	int ret;

	if (copy_from_user(&count, (char __user *)argp + 16, sizeof(count)))
		return -EFAULT;
	size = 24 + 32UL * count;
	if (size > PAGE_SIZE)
		return -ENOMEM;
	same = kmalloc(size, GFP_KERNEL);
	if (!same)
		return -ENOMEM;
	if (copy_from_user(same, argp, size)) {
		kfree(same);
		return -EFAULT;
	}
	// The count read first wins over one changed meanwhile.
	memcpy((char *)same + 16, &count, sizeof(count));
	ret = vfs_dedupe_file_range(file, same);
	if (!ret && copy_to_user(argp, same, size))
		ret = -EFAULT;
	kfree(same);
	return ret;
}

int ioctl_preallocate(struct file *filp, int mode, void __user *argp)
{
	struct inode *inode = file_inode(filp);
	struct space_resv sr;

	if (copy_from_user(&sr, argp, sizeof(sr)))
		return -EFAULT;
	switch (sr.l_whence) {
	case 0:
		break;
	case 1:
		sr.l_start += filp->f_pos;
		break;
	case 2:
		sr.l_start += i_size_read(inode);
		break;
	default:
		return -EINVAL;
	}
	return vfs_fallocate(filp, mode | FALLOC_FL_KEEP_SIZE, sr.l_start, sr.l_len);
}

int file_ioctl(struct file *filp, unsigned int cmd, int __user *p)
{
	switch (cmd) {
	case FIBMAP:
		return ioctl_fibmap(filp, p);
	case FS_IOC_RESVSP:
	case FS_IOC_RESVSP64:
		return ioctl_preallocate(filp, 0, p);
	case FS_IOC_UNRESVSP:
	case FS_IOC_UNRESVSP64:
		return ioctl_preallocate(filp, FALLOC_FL_PUNCH_HOLE, p);
	case FS_IOC_ZERO_RANGE:
		return ioctl_preallocate(filp, FALLOC_FL_ZERO_RANGE, p);
	}
	return -ENOIOCTLCMD;
}

int ioctl_fionbio(struct file *filp, int __user *argp)
{
	int on;

	if (copy_from_user(&on, argp, sizeof(on)))
		return -EFAULT;
	spin_lock(&filp->f_lock);
	if (on)
		filp->f_flags |= OF_NONBLOCK;
	else
		filp->f_flags &= ~OF_NONBLOCK;
	spin_unlock(&filp->f_lock);
	return 0;
}

int ioctl_fioasync(unsigned int fd, struct file *filp, int __user *argp)
{
	unsigned int flag;
	int on, error;

	if (copy_from_user(&on, argp, sizeof(on)))
		return -EFAULT;
	flag = on ? OF_FASYNC : 0;
	if ((flag ^ filp->f_flags) & OF_FASYNC) {
		if (filp->f_op->fasync)
			error = filp->f_op->fasync((int)fd, filp, on);
		else
			error = -ENOTTY;
	} else {
		error = 0;
	}
	return error < 0 ? error : 0;
}

int ioctl_fsfreeze(struct file *filp)
{
	struct super_block *sb = file_inode(filp)->i_sb;

	if (!ns_capable(sb->s_user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	if (sb->s_op->freeze_fs == nullptr && sb->s_op->freeze_super == nullptr)
		return -EOPNOTSUPP;
	if (sb->s_op->freeze_super)
		return sb->s_op->freeze_super(sb);
	return freeze_super(sb);
}

int ioctl_fsthaw(struct file *filp)
{
	struct super_block *sb = file_inode(filp)->i_sb;

	if (!ns_capable(sb->s_user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	if (sb->s_op->thaw_super)
		return sb->s_op->thaw_super(sb);
	return thaw_super(sb);
}

int ioctl_file_dedupe_range_or_clone(struct file *filp, unsigned int cmd, unsigned long arg)
{
	switch (cmd) {
	case FICLONE:
		return (int)ioctl_file_clone(filp, arg, 0, 0, 0);
	case FICLONERANGE:
		return (int)ioctl_file_clone_range(filp, (void __user *)arg);
	default:
		return (int)ioctl_file_dedupe_range(filp, (void __user *)arg);
	}
}

// The project id of the initial namespace must be a valid one.
bool projid_valid(u32 projid) { return projid != (u32)-1; }

int fileattr_set_prepare(struct inode *inode, const struct fileattr *old_ma, struct fileattr *fa)
{
	if ((old_ma->flags ^ fa->flags) & (FS_APPEND_FL | FS_IMMUTABLE_FL) && !capable(CAP_IMMUTABLE))
		return -EPERM;
	// TODO: the encryption check once encrypted files exist.
	if (current_user_ns() != &init_user_ns) {
		if (old_ma->fsx_projid != fa->fsx_projid)
			return -EINVAL;
		if ((old_ma->fsx_xflags ^ fa->fsx_xflags) & FS_XFLAG_PROJINHERIT)
			return -EINVAL;
	} else if (!projid_valid(fa->fsx_projid)) {
		return -EINVAL;
	}
	if ((fa->fsx_xflags & FS_XFLAG_EXTSIZE) && !S_ISREG(inode->i_mode))
		return -EINVAL;
	if ((fa->fsx_xflags & FS_XFLAG_EXTSZINHERIT) && !S_ISDIR(inode->i_mode))
		return -EINVAL;
	if ((fa->fsx_xflags & (FS_XFLAG_COWEXTSIZE | FS_XFLAG_DAX)) && !S_ISREG(inode->i_mode) &&
	    !S_ISDIR(inode->i_mode))
		return -EINVAL;
	if (fa->fsx_extsize == 0)
		fa->fsx_xflags &= ~(FS_XFLAG_EXTSIZE | FS_XFLAG_EXTSZINHERIT);
	if (fa->fsx_cowextsize == 0)
		fa->fsx_xflags &= ~FS_XFLAG_COWEXTSIZE;
	return 0;
}

int ioctl_getflags(struct file *file, unsigned int __user *argp)
{
	struct fileattr fa = {};
	int err;

	fa.flags_valid = true;
	err = vfs_fileattr_get(file->f_path.dentry, &fa);
	if (!err && copy_to_user(argp, &fa.flags, sizeof(fa.flags)))
		err = -EFAULT;
	return err;
}

int ioctl_setflags(struct file *file, unsigned int __user *argp)
{
	struct fileattr fa;
	unsigned int flags;
	int err;

	if (copy_from_user(&flags, argp, sizeof(flags)))
		return -EFAULT;
	err = mnt_want_write_file(file);
	if (!err) {
		fileattr_fill_flags(&fa, flags);
		err = vfs_fileattr_set(file->f_path.mnt->mnt_userns, file->f_path.dentry, &fa);
		mnt_drop_write_file(file);
	}
	return err;
}

int ioctl_fsgetxattr(struct file *file, void __user *argp)
{
	struct fileattr fa = {};
	int err;

	fa.fsx_valid = true;
	err = vfs_fileattr_get(file->f_path.dentry, &fa);
	if (!err)
		err = copy_fsxattr_to_user(&fa, (struct fsxattr __user *)argp);
	return err;
}

int ioctl_fssetxattr(struct file *file, void __user *argp)
{
	struct fsxattr xfa;
	struct fileattr fa;
	int err;

	if (copy_from_user(&xfa, argp, sizeof(xfa)))
		return -EFAULT;
	fileattr_fill_xflags(&fa, xfa.fsx_xflags);
	fa.fsx_extsize = xfa.fsx_extsize;
	fa.fsx_nextents = xfa.fsx_nextents;
	fa.fsx_projid = xfa.fsx_projid;
	fa.fsx_cowextsize = xfa.fsx_cowextsize;
	err = mnt_want_write_file(file);
	if (!err) {
		err = vfs_fileattr_set(file->f_path.mnt->mnt_userns, file->f_path.dentry, &fa);
		mnt_drop_write_file(file);
	}
	return err;
}

/*
 * Bytes left to read in a regular file. The value is clamped to 0..INT_MAX:
 * a position past the end used to give a negative count and a size above
 * 2 GiB a truncated one.
 */
int fionread_regular(struct file *filp, int __user *argp)
{
	loff_t left = i_size_read(file_inode(filp)) - filp->f_pos;
	int n;

	if (left < 0)
		n = 0;
	else if (left > INT_MAX)
		n = INT_MAX;
	else
		n = (int)left;
	return copy_to_user(argp, &n, sizeof(n)) ? -EFAULT : 0;
}

long do_vfs_ioctl(struct file *filp, unsigned int fd, unsigned int cmd, unsigned long arg)
{
	void __user *argp = (void __user *)arg;
	struct inode *inode = file_inode(filp);

	switch (cmd) {
	case FIOCLEX:
		set_close_on_exec(fd, 1);
		return 0;
	case FIONCLEX:
		set_close_on_exec(fd, 0);
		return 0;
	case FIONBIO:
		return ioctl_fionbio(filp, (int __user *)argp);
	case FIOASYNC:
		return ioctl_fioasync(fd, filp, (int __user *)argp);
	case FIOQSIZE:
		if (S_ISDIR(inode->i_mode) || S_ISREG(inode->i_mode) || S_ISLNK(inode->i_mode)) {
			loff_t res = inode_get_bytes(inode);
			return copy_to_user(argp, &res, sizeof(res)) ? -EFAULT : 0;
		}
		return -ENOTTY;
	case FIFREEZE:
		return ioctl_fsfreeze(filp);
	case FITHAW:
		return ioctl_fsthaw(filp);
	case FS_IOC_FIEMAP:
		return ioctl_fiemap(filp, (struct fiemap __user *)argp);
	case FIGETBSZ: {
		int blocksize = (int)inode->i_sb->s_blocksize;
		if (blocksize == 0)
			return -EINVAL;
		return copy_to_user(argp, &blocksize, sizeof(blocksize)) ? -EFAULT : 0;
	}
	case FICLONE:
	case FICLONERANGE:
	case FIDEDUPERANGE:
		return ioctl_file_dedupe_range_or_clone(filp, cmd, arg);
	case FIONREAD:
		if (!S_ISREG(inode->i_mode))
			return vfs_ioctl(filp, cmd, arg);
		return fionread_regular(filp, (int __user *)argp);
	case FS_IOC_GETFLAGS:
		return ioctl_getflags(filp, (unsigned int __user *)argp);
	case FS_IOC_SETFLAGS:
		return ioctl_setflags(filp, (unsigned int __user *)argp);
	case FS_IOC_FSGETXATTR:
		return ioctl_fsgetxattr(filp, argp);
	case FS_IOC_FSSETXATTR:
		return ioctl_fssetxattr(filp, argp);
	default:
		if (S_ISREG(inode->i_mode))
			return file_ioctl(filp, cmd, (int __user *)argp);
		break;
	}
	return -ENOIOCTLCMD;
}

} // namespace

extern "C" {

long vfs_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	long error;

	if (!filp->f_op->unlocked_ioctl)
		return -ENOTTY;
	error = filp->f_op->unlocked_ioctl(filp, cmd, arg);
	if (error == -ENOIOCTLCMD)
		error = -ENOTTY;
	return error;
}

int fiemap_fill_next_extent(struct fiemap_extent_info *fieinfo, u64 logical, u64 phys, u64 len, u32 flags)
{
	struct fiemap_extent extent;
	struct fiemap_extent __user *dest = fieinfo->fi_extents_start;

	// Counting only.
	if (fieinfo->fi_extents_max == 0) {
		fieinfo->fi_extents_mapped++;
		return (flags & FIEMAP_EXTENT_LAST) ? 1 : 0;
	}
	if (fieinfo->fi_extents_mapped >= fieinfo->fi_extents_max)
		return 1;

	if (flags & FIEMAP_EXTENT_DELALLOC)
		flags |= FIEMAP_EXTENT_UNKNOWN;
	if (flags & FIEMAP_EXTENT_DATA_ENCRYPTED)
		flags |= FIEMAP_EXTENT_ENCODED;
	if (flags & (FIEMAP_EXTENT_DATA_TAIL | FIEMAP_EXTENT_DATA_INLINE))
		flags |= FIEMAP_EXTENT_NOT_ALIGNED;

	memset(&extent, 0, sizeof(extent));
	extent.fe_logical = logical;
	extent.fe_physical = phys;
	extent.fe_length = len;
	extent.fe_flags = flags;

	dest += fieinfo->fi_extents_mapped;
	if (copy_to_user(dest, &extent, sizeof(extent)))
		return -EFAULT;

	fieinfo->fi_extents_mapped++;
	if (fieinfo->fi_extents_mapped == fieinfo->fi_extents_max)
		return 1;
	return (flags & FIEMAP_EXTENT_LAST) ? 1 : 0;
}

int fiemap_prep(struct inode *inode, struct fiemap_extent_info *fieinfo, u64 start, u64 *len, u32 supported_flags)
{
	u64 maxbytes = (u64)inode->i_sb->s_maxbytes;
	u32 incompat_flags;
	int ret = 0;

	if (*len == 0)
		return -EINVAL;
	if (start >= maxbytes)
		return -EFBIG;
	if (*len > maxbytes || (maxbytes - *len) < start)
		*len = maxbytes - start;

	supported_flags |= FIEMAP_FLAG_SYNC;
	supported_flags &= FIEMAP_FLAGS_COMPAT;
	incompat_flags = fieinfo->fi_flags & ~supported_flags;
	if (incompat_flags) {
		fieinfo->fi_flags = incompat_flags;
		return -EBADR;
	}
	if (fieinfo->fi_flags & FIEMAP_FLAG_SYNC)
		ret = filemap_write_and_wait_range(inode->i_mapping, 0, LLONG_MAX);
	return ret;
}

void fileattr_fill_xflags(struct fileattr *fa, u32 xflags)
{
	memset(fa, 0, sizeof(*fa));
	fa->fsx_valid = true;
	fa->fsx_xflags = xflags;
	if (fa->fsx_xflags & FS_XFLAG_IMMUTABLE)
		fa->flags |= FS_IMMUTABLE_FL;
	if (fa->fsx_xflags & FS_XFLAG_APPEND)
		fa->flags |= FS_APPEND_FL;
	if (fa->fsx_xflags & FS_XFLAG_SYNC)
		fa->flags |= FS_SYNC_FL;
	if (fa->fsx_xflags & FS_XFLAG_NOATIME)
		fa->flags |= FS_NOATIME_FL;
	if (fa->fsx_xflags & FS_XFLAG_NODUMP)
		fa->flags |= FS_NODUMP_FL;
	if (fa->fsx_xflags & FS_XFLAG_DAX)
		fa->flags |= FS_DAX_FL;
	if (fa->fsx_xflags & FS_XFLAG_PROJINHERIT)
		fa->flags |= FS_PROJINHERIT_FL;
}

void fileattr_fill_flags(struct fileattr *fa, u32 flags)
{
	memset(fa, 0, sizeof(*fa));
	fa->flags_valid = true;
	fa->flags = flags;
	if (fa->flags & FS_SYNC_FL)
		fa->fsx_xflags |= FS_XFLAG_SYNC;
	if (fa->flags & FS_IMMUTABLE_FL)
		fa->fsx_xflags |= FS_XFLAG_IMMUTABLE;
	if (fa->flags & FS_APPEND_FL)
		fa->fsx_xflags |= FS_XFLAG_APPEND;
	if (fa->flags & FS_NODUMP_FL)
		fa->fsx_xflags |= FS_XFLAG_NODUMP;
	if (fa->flags & FS_NOATIME_FL)
		fa->fsx_xflags |= FS_XFLAG_NOATIME;
	if (fa->flags & FS_DAX_FL)
		fa->fsx_xflags |= FS_XFLAG_DAX;
	if (fa->flags & FS_PROJINHERIT_FL)
		fa->fsx_xflags |= FS_XFLAG_PROJINHERIT;
}

int vfs_fileattr_get(struct dentry *dentry, struct fileattr *fa)
{
	struct inode *inode = d_inode(dentry);

	if (!inode->i_op->fileattr_get)
		return -ENOIOCTLCMD;
	return inode->i_op->fileattr_get(dentry, fa);
}

int copy_fsxattr_to_user(const struct fileattr *fa, struct fsxattr __user *ufa)
{
	struct fsxattr xfa;

	memset(&xfa, 0, sizeof(xfa));
	xfa.fsx_xflags = fa->fsx_xflags;
	xfa.fsx_extsize = fa->fsx_extsize;
	xfa.fsx_nextents = fa->fsx_nextents;
	xfa.fsx_projid = fa->fsx_projid;
	xfa.fsx_cowextsize = fa->fsx_cowextsize;
	return copy_to_user(ufa, &xfa, sizeof(xfa)) ? -EFAULT : 0;
}

int vfs_fileattr_set(struct user_namespace *mnt_userns, struct dentry *dentry, struct fileattr *fa)
{
	struct inode *inode = d_inode(dentry);
	struct fileattr old_ma = {};
	int err;

	if (!inode->i_op->fileattr_set)
		return -ENOIOCTLCMD;
	if (!inode_owner_or_capable(mnt_userns, inode))
		return -EPERM;

	down_write(&inode->i_rwsem);
	err = vfs_fileattr_get(dentry, &old_ma);
	if (!err) {
		// Keep what the caller's encoding cannot express.
		if (fa->flags_valid) {
			fa->fsx_xflags |= old_ma.fsx_xflags & ~FS_XFLAG_COMMON;
			fa->fsx_extsize = old_ma.fsx_extsize;
			fa->fsx_nextents = old_ma.fsx_nextents;
			fa->fsx_projid = old_ma.fsx_projid;
			fa->fsx_cowextsize = old_ma.fsx_cowextsize;
		} else {
			fa->flags |= old_ma.flags & ~FS_COMMON_FL;
		}
		err = fileattr_set_prepare(inode, &old_ma, fa);
		if (!err)
			err = inode->i_op->fileattr_set(mnt_userns, dentry, fa);
	}
	up_write(&inode->i_rwsem);
	return err;
}

long sys_ioctl(unsigned int fd, unsigned int cmd, unsigned long arg)
{
	struct fd f = fdget(fd);
	long error;

	if (!f.file)
		return -EBADF;
	error = security_file_ioctl(f.file, cmd, arg);
	if (error)
		goto out;
	error = do_vfs_ioctl(f.file, fd, cmd, arg);
	if (error == -ENOIOCTLCMD)
		error = vfs_ioctl(f.file, cmd, arg);
out:
	fdput(f);
	return error;
}

} // extern "C"
