/*
 * Reading and writing open files: the range and limit checks every path
 * shares, dispatch to the file's operations, and the read/write calls.
 */
#include <telvo/file.h>
#include <telvo/fdtable.h>
#include <telvo/pagemap.h>
#include <telvo/uio.h>
#include <telvo/pagemap.h>
#include <telvo/sched.h>
#include <telvo/sched/signal.h>
#include <telvo/signal.h>
#include <telvo/slab.h>
#include <telvo/printk.h>
#include <telvo/uaccess.h>
#include <telvo/bug.h>
#include <telvo/err.h>
#include <telvo/errno.h>

#ifndef RLIMIT_FSIZE
#define RLIMIT_FSIZE 1
#endif

// The top of user space: every user buffer lies below it.
#define USER_TOP 0xbf000000UL
#define EIOCBQUEUED_V 529

namespace {
// TODO: security modules and change notifications; nothing to ask or tell.
int security_file_permission(struct file *file, int mask) { return 0; }
void fsnotify_access(struct file *file) {}
void fsnotify_modify(struct file *file) {}

inline bool user_range_ok(const void __user *buf, size_t count)
{
	return count <= USER_TOP && (unsigned long)buf <= USER_TOP - count;
}

inline bool unsigned_offsets(struct file *file) { return file->f_mode & FMODE_UNSIGNED_OFFSET; }

inline void add_rchar(struct task_struct *t, ssize_t amt) { t->ioac.rchar += (u64)amt; }
inline void add_wchar(struct task_struct *t, ssize_t amt) { t->ioac.wchar += (u64)amt; }
inline void inc_syscr(struct task_struct *t) { t->ioac.syscr++; }
inline void inc_syscw(struct task_struct *t) { t->ioac.syscw++; }

ssize_t new_sync_read(struct file *filp, char __user *buf, size_t len, loff_t *ppos)
{
	struct kiocb kiocb;
	struct iov_iter iter;
	ssize_t ret;

	init_sync_kiocb(&kiocb, filp);
	kiocb.ki_pos = ppos ? *ppos : 0;
	iov_iter_ubuf(&iter, ITER_DEST, buf, len);
	ret = filp->f_op->read_iter(&kiocb, &iter);
	BUG_ON(ret == -EIOCBQUEUED_V);
	if (ppos)
		*ppos = kiocb.ki_pos;
	return ret;
}

ssize_t new_sync_write(struct file *filp, const char __user *buf, size_t len, loff_t *ppos)
{
	struct kiocb kiocb;
	struct iov_iter iter;
	ssize_t ret;

	init_sync_kiocb(&kiocb, filp);
	kiocb.ki_pos = ppos ? *ppos : 0;
	iov_iter_ubuf(&iter, ITER_SOURCE, (void __user *)buf, len);
	ret = filp->f_op->write_iter(&kiocb, &iter);
	BUG_ON(ret == -EIOCBQUEUED_V);
	if (ret > 0 && ppos)
		*ppos = kiocb.ki_pos;
	return ret;
}

// Streams have no position at all.
inline loff_t *file_ppos(struct file *file) { return (file->f_mode & FMODE_STREAM) ? nullptr : &file->f_pos; }

int kiocb_set_rw_flags(struct kiocb *ki, rwf_t flags)
{
	int kiocb_flags = 0;

	if (!flags)
		return 0;
	if (unlikely(flags & ~(rwf_t)RWF_SUPPORTED))
		return -EOPNOTSUPP;
	if (flags & RWF_NOWAIT) {
		if (!(ki->ki_filp->f_mode & FMODE_NOWAIT))
			return -EOPNOTSUPP;
		kiocb_flags |= IOCB_NOIO;
	}
	kiocb_flags |= (int)(flags & RWF_SUPPORTED);
	if (flags & RWF_SYNC)
		kiocb_flags |= IOCB_DSYNC;
	ki->ki_flags |= kiocb_flags;
	return 0;
}

// Plain read/write, one segment at a time.
ssize_t do_loop_readv_writev(struct file *filp, struct iov_iter *iter, loff_t *ppos, int type, rwf_t flags)
{
	ssize_t ret = 0;

	if (flags & ~(rwf_t)RWF_HIPRI)
		return -EOPNOTSUPP;
	while (iov_iter_count(iter)) {
		ssize_t nr;
		const struct iovec *v = iter_iov(iter);
		void __user *base = (char __user *)v->iov_base + iter->iov_offset;
		size_t len = v->iov_len - iter->iov_offset;

		if (len > iov_iter_count(iter))
			len = iov_iter_count(iter);
		if (type == READ)
			nr = filp->f_op->read(filp, (char __user *)base, len, ppos);
		else
			nr = filp->f_op->write(filp, (const char __user *)base, len, ppos);
		if (nr < 0) {
			if (!ret)
				ret = nr;
			break;
		}
		ret += nr;
		if ((size_t)nr != len)
			break;
		iov_iter_advance(iter, nr);
	}
	return ret;
}

ssize_t do_iter_readv_writev(struct file *filp, struct iov_iter *iter, loff_t *ppos, int type, rwf_t flags)
{
	struct kiocb kiocb;
	ssize_t ret;

	init_sync_kiocb(&kiocb, filp);
	ret = kiocb_set_rw_flags(&kiocb, flags);
	if (ret)
		return ret;
	kiocb.ki_pos = ppos ? *ppos : 0;
	if (type == READ)
		ret = filp->f_op->read_iter(&kiocb, iter);
	else
		ret = filp->f_op->write_iter(&kiocb, iter);
	BUG_ON(ret == -EIOCBQUEUED_V);
	if (ppos)
		*ppos = kiocb.ki_pos;
	return ret;
}

// The vector read and write paths differ only in direction: the mode bits
// they need, the operation they call and the change they report.
static ssize_t do_iter_rw(struct file *file, struct iov_iter *iter, loff_t *pos, rwf_t flags, int type)
{
	bool reading = type == READ;
	ssize_t ret;

	if (!(file->f_mode & (reading ? FMODE_READ : FMODE_WRITE)))
		return -EBADF;
	if (!(file->f_mode & (reading ? FMODE_CAN_READ : FMODE_CAN_WRITE)))
		return -EINVAL;
	size_t tot_len = iov_iter_count(iter);
	if (!tot_len)
		return 0;
	ret = rw_verify_area(type, file, pos, tot_len);
	if (ret < 0)
		return ret;
	if (reading ? file->f_op->read_iter != nullptr : file->f_op->write_iter != nullptr)
		ret = do_iter_readv_writev(file, iter, pos, type, flags);
	else
		ret = do_loop_readv_writev(file, iter, pos, type, flags);
	if (reading && ret >= 0)
		fsnotify_access(file);
	else if (!reading && ret > 0)
		fsnotify_modify(file);
	return ret;
}

ssize_t do_iter_read(struct file *file, struct iov_iter *iter, loff_t *pos, rwf_t flags)
{
	return do_iter_rw(file, iter, pos, flags, READ);
}

ssize_t do_iter_write(struct file *file, struct iov_iter *iter, loff_t *pos, rwf_t flags)
{
	return do_iter_rw(file, iter, pos, flags, WRITE);
}

ssize_t vfs_readv(struct file *file, const struct iovec __user *vec, unsigned long vlen, loff_t *pos, rwf_t flags)
{
	struct iovec iovstack[UIO_FASTIOV];
	struct iovec *iov = iovstack;
	struct iov_iter iter;
	ssize_t ret = import_iovec(ITER_DEST, vec, (unsigned int)vlen, UIO_FASTIOV, &iov, &iter);

	if (ret >= 0) {
		ret = do_iter_read(file, &iter, pos, flags);
		kfree(iov);
	}
	return ret;
}

ssize_t vfs_writev(struct file *file, const struct iovec __user *vec, unsigned long vlen, loff_t *pos, rwf_t flags)
{
	struct iovec iovstack[UIO_FASTIOV];
	struct iovec *iov = iovstack;
	struct iov_iter iter;
	ssize_t ret = import_iovec(ITER_SOURCE, vec, (unsigned int)vlen, UIO_FASTIOV, &iov, &iter);

	if (ret >= 0) {
		file_start_write(file);
		ret = do_iter_write(file, &iter, pos, flags);
		file_end_write(file);
		kfree(iov);
	}
	return ret;
}

inline void account_vec(int type, ssize_t ret)
{
	if (type == READ) {
		if (ret > 0)
			add_rchar(current, ret);
		inc_syscr(current);
	} else {
		if (ret > 0)
			add_wchar(current, ret);
		inc_syscw(current);
	}
}

inline ssize_t vfs_rwv(int type, struct file *file, const struct iovec __user *vec, unsigned long vlen, loff_t *pos,
		       rwf_t flags)
{
	return type == READ ? vfs_readv(file, vec, vlen, pos, flags) : vfs_writev(file, vec, vlen, pos, flags);
}

// At the file's position, which moves only on success.
ssize_t do_rwv(int type, unsigned long fd, const struct iovec __user *vec, unsigned long vlen, rwf_t flags)
{
	struct fd f = fdget_pos((unsigned int)fd);
	ssize_t ret = -EBADF;

	if (f.file) {
		loff_t pos, *ppos = file_ppos(f.file);
		if (ppos) {
			pos = *ppos;
			ppos = &pos;
		}
		ret = vfs_rwv(type, f.file, vec, vlen, ppos, flags);
		if (ret >= 0 && ppos)
			f.file->f_pos = pos;
		fdput_pos(f);
	}
	account_vec(type, ret);
	return ret;
}

// At a given position; the file's own never moves.
ssize_t do_prwv(int type, unsigned long fd, const struct iovec __user *vec, unsigned long vlen, loff_t pos,
		rwf_t flags)
{
	struct fd f;
	ssize_t ret = -EBADF;

	if (pos < 0)
		return -EINVAL;
	f = fdget((unsigned int)fd);
	if (f.file) {
		ret = -ESPIPE;
		if (f.file->f_mode & (type == READ ? FMODE_PREAD : FMODE_PWRITE))
			ret = vfs_rwv(type, f.file, vec, vlen, &pos, flags);
		fdput(f);
	}
	account_vec(type, ret);
	return ret;
}

inline loff_t pos_from_hilo(unsigned long high, unsigned long low)
{
	return (loff_t)(((u64)high << 32) | (u32)low);
}

void warn_unsupported(struct file *file, const char *op)
{
	char buf[64];
	char *p = file->f_path.dentry ? file_path(file, buf, sizeof(buf)) : (char *)ERR_PTR(-ENOENT);

	if (printk_ratelimit())
		printk(KERN_WARNING "kernel %s not supported for file %s (pid: %d comm: %.20s)\n", op,
		       IS_ERR(p) ? "?" : p, task_pid_nr(current), current->comm);
}
} // namespace

extern "C" {
int rw_verify_area(int read_write, struct file *file, const loff_t *ppos, size_t count)
{
	// Negative as a 32-bit signed count.
	if (unlikely(count > 0x7fffffffUL))
		return -EINVAL;
	if (ppos) {
		loff_t pos = *ppos;

		if (unlikely(pos < 0)) {
			if (!unsigned_offsets(file))
				return -EINVAL;
			if (count >= -(u64)pos)
				return -EOVERFLOW;
		} else if (unlikely((u64)pos + count > (u64)0x7fffffffffffffffLL)) {
			if (!unsigned_offsets(file))
				return -EINVAL;
		}
	}
	return security_file_permission(file, read_write == READ ? MAY_READ : MAY_WRITE);
}

ssize_t vfs_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	ssize_t ret;

	if (!(file->f_mode & FMODE_READ))
		return -EBADF;
	if (!(file->f_mode & FMODE_CAN_READ))
		return -EINVAL;
	if (unlikely(!user_range_ok(buf, count)))
		return -EFAULT;
	ret = rw_verify_area(READ, file, pos, count);
	if (ret)
		return ret;
	if (count > MAX_RW_COUNT)
		count = MAX_RW_COUNT;
	if (file->f_op->read)
		ret = file->f_op->read(file, buf, count, pos);
	else if (file->f_op->read_iter)
		ret = new_sync_read(file, buf, count, pos);
	else
		ret = -EINVAL;
	if (ret > 0) {
		fsnotify_access(file);
		add_rchar(current, ret);
	}
	inc_syscr(current);
	return ret;
}

ssize_t vfs_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
	ssize_t ret;

	if (!(file->f_mode & FMODE_WRITE))
		return -EBADF;
	if (!(file->f_mode & FMODE_CAN_WRITE))
		return -EINVAL;
	if (unlikely(!user_range_ok(buf, count)))
		return -EFAULT;
	ret = rw_verify_area(WRITE, file, pos, count);
	if (ret)
		return ret;
	if (count > MAX_RW_COUNT)
		count = MAX_RW_COUNT;
	file_start_write(file);
	if (file->f_op->write)
		ret = file->f_op->write(file, buf, count, pos);
	else if (file->f_op->write_iter)
		ret = new_sync_write(file, buf, count, pos);
	else
		ret = -EINVAL;
	if (ret > 0) {
		fsnotify_modify(file);
		add_wchar(current, ret);
	}
	inc_syscw(current);
	file_end_write(file);
	return ret;
}

ssize_t ksys_read(unsigned int fd, char __user *buf, size_t count)
{
	struct fd f = fdget_pos(fd);
	ssize_t ret = -EBADF;

	if (f.file) {
		loff_t pos, *ppos = file_ppos(f.file);
		if (ppos) {
			pos = *ppos;
			ppos = &pos;
		}
		ret = vfs_read(f.file, buf, count, ppos);
		// The position moves only on success.
		if (ret >= 0 && ppos)
			f.file->f_pos = pos;
		fdput_pos(f);
	}
	return ret;
}

ssize_t ksys_write(unsigned int fd, const char __user *buf, size_t count)
{
	struct fd f = fdget_pos(fd);
	ssize_t ret = -EBADF;

	if (f.file) {
		loff_t pos, *ppos = file_ppos(f.file);
		if (ppos) {
			pos = *ppos;
			ppos = &pos;
		}
		ret = vfs_write(f.file, buf, count, ppos);
		if (ret >= 0 && ppos)
			f.file->f_pos = pos;
		fdput_pos(f);
	}
	return ret;
}

long sys_read(unsigned int fd, char __user *buf, size_t count) { return ksys_read(fd, buf, count); }
long sys_write(unsigned int fd, const char __user *buf, size_t count) { return ksys_write(fd, buf, count); }

ssize_t ksys_pread64(unsigned int fd, char __user *buf, size_t count, loff_t pos)
{
	struct fd f;
	ssize_t ret = -EBADF;

	if (pos < 0)
		return -EINVAL;
	f = fdget(fd);
	if (f.file) {
		ret = -ESPIPE;
		if (f.file->f_mode & FMODE_PREAD)
			ret = vfs_read(f.file, buf, count, &pos);
		fdput(f);
	}
	return ret;
}

ssize_t ksys_pwrite64(unsigned int fd, const char __user *buf, size_t count, loff_t pos)
{
	struct fd f;
	ssize_t ret = -EBADF;

	if (pos < 0)
		return -EINVAL;
	f = fdget(fd);
	if (f.file) {
		ret = -ESPIPE;
		if (f.file->f_mode & FMODE_PWRITE)
			ret = vfs_write(f.file, buf, count, &pos);
		fdput(f);
	}
	return ret;
}

long sys_pread64(unsigned int fd, char __user *buf, size_t count, loff_t pos)
{
	return ksys_pread64(fd, buf, count, pos);
}

long sys_pwrite64(unsigned int fd, const char __user *buf, size_t count, loff_t pos)
{
	return ksys_pwrite64(fd, buf, count, pos);
}

long sys_readv(unsigned long fd, const struct iovec __user *vec, unsigned long vlen)
{
	return do_rwv(READ, fd, vec, vlen, 0);
}

long sys_writev(unsigned long fd, const struct iovec __user *vec, unsigned long vlen)
{
	return do_rwv(WRITE, fd, vec, vlen, 0);
}

long sys_preadv(unsigned long fd, const struct iovec __user *vec, unsigned long vlen, unsigned long pos_l,
		unsigned long pos_h)
{
	return do_prwv(READ, fd, vec, vlen, pos_from_hilo(pos_h, pos_l), 0);
}

long sys_pwritev(unsigned long fd, const struct iovec __user *vec, unsigned long vlen, unsigned long pos_l,
		 unsigned long pos_h)
{
	return do_prwv(WRITE, fd, vec, vlen, pos_from_hilo(pos_h, pos_l), 0);
}

long sys_preadv2(unsigned long fd, const struct iovec __user *vec, unsigned long vlen, unsigned long pos_l,
		 unsigned long pos_h, rwf_t flags)
{
	loff_t pos = pos_from_hilo(pos_h, pos_l);

	if (pos == -1)
		return do_rwv(READ, fd, vec, vlen, flags);
	return do_prwv(READ, fd, vec, vlen, pos, flags);
}

long sys_pwritev2(unsigned long fd, const struct iovec __user *vec, unsigned long vlen, unsigned long pos_l,
		  unsigned long pos_h, rwf_t flags)
{
	loff_t pos = pos_from_hilo(pos_h, pos_l);

	if (pos == -1)
		return do_rwv(WRITE, fd, vec, vlen, flags);
	return do_prwv(WRITE, fd, vec, vlen, pos, flags);
}

ssize_t vfs_iter_read(struct file *file, struct iov_iter *iter, loff_t *ppos, rwf_t flags)
{
	if (!file->f_op->read_iter)
		return -EINVAL;
	return do_iter_read(file, iter, ppos, flags);
}

ssize_t vfs_iter_write(struct file *file, struct iov_iter *iter, loff_t *ppos, rwf_t flags)
{
	if (!file->f_op->write_iter)
		return -EINVAL;
	return do_iter_write(file, iter, ppos, flags);
}

ssize_t __kernel_read(struct file *file, void *buf, size_t count, loff_t *pos)
{
	struct kvec iov = { .iov_base = buf, .iov_len = count < MAX_RW_COUNT ? count : MAX_RW_COUNT };
	struct kiocb kiocb;
	struct iov_iter iter;
	ssize_t ret;

	if (WARN_ON_ONCE(!(file->f_mode & FMODE_READ)))
		return -EINVAL;
	if (!(file->f_mode & FMODE_CAN_READ))
		return -EINVAL;
	// Only iterator reads can take a kernel buffer.
	if (unlikely(!file->f_op->read_iter)) {
		warn_unsupported(file, "read");
		return -EINVAL;
	}
	init_sync_kiocb(&kiocb, file);
	kiocb.ki_pos = pos ? *pos : 0;
	iov_iter_kvec(&iter, ITER_DEST, &iov, 1, iov.iov_len);
	ret = file->f_op->read_iter(&kiocb, &iter);
	if (ret > 0) {
		if (pos)
			*pos = kiocb.ki_pos;
		fsnotify_access(file);
		add_rchar(current, ret);
	}
	inc_syscr(current);
	return ret;
}

ssize_t kernel_read(struct file *file, void *buf, size_t count, loff_t *pos)
{
	ssize_t ret = rw_verify_area(READ, file, pos, count);

	if (ret)
		return ret;
	return __kernel_read(file, buf, count, pos);
}

static ssize_t __kernel_write_iter(struct file *file, struct iov_iter *from, loff_t *pos)
{
	struct kiocb kiocb;
	ssize_t ret;

	if (WARN_ON_ONCE(!(file->f_mode & FMODE_WRITE)))
		return -EBADF;
	if (!(file->f_mode & FMODE_CAN_WRITE))
		return -EINVAL;
	if (unlikely(!file->f_op->write_iter)) {
		warn_unsupported(file, "write");
		return -EINVAL;
	}
	init_sync_kiocb(&kiocb, file);
	kiocb.ki_pos = pos ? *pos : 0;
	ret = file->f_op->write_iter(&kiocb, from);
	if (ret > 0) {
		if (pos)
			*pos = kiocb.ki_pos;
		fsnotify_modify(file);
		add_wchar(current, ret);
	}
	inc_syscw(current);
	return ret;
}

ssize_t __kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos)
{
	struct kvec iov = { .iov_base = (void *)buf, .iov_len = count < MAX_RW_COUNT ? count : MAX_RW_COUNT };
	struct iov_iter iter;

	iov_iter_kvec(&iter, ITER_SOURCE, &iov, 1, iov.iov_len);
	return __kernel_write_iter(file, &iter, pos);
}

ssize_t kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos)
{
	ssize_t ret = rw_verify_area(WRITE, file, pos, count);

	if (ret)
		return ret;
	file_start_write(file);
	ret = __kernel_write(file, buf, count, pos);
	file_end_write(file);
	return ret;
}

// The file-size limit, the filesystem's maximum and the large-file rule.
int generic_write_check_limits(struct file *file, loff_t pos, loff_t *count)
{
	struct inode *inode = file->f_mapping->host;
	loff_t max_size = inode->i_sb->s_maxbytes;
	loff_t limit = (loff_t)task_rlimit(current, RLIMIT_FSIZE);

	if (task_rlimit(current, RLIMIT_FSIZE) != RLIM_INFINITY) {
		if (pos >= limit) {
			send_sig(SIGXFSZ, current, 0);
			return -EFBIG;
		}
		if (*count > limit - pos)
			*count = limit - pos;
	}
	if (!(file->f_flags & OF_LARGEFILE))
		max_size = 0x7fffffffLL;
	if (unlikely(pos >= max_size))
		return -EFBIG;
	if (*count > max_size - pos)
		*count = max_size - pos;
	return 0;
}

int generic_write_checks_count(struct kiocb *iocb, loff_t *count)
{
	struct file *file = iocb->ki_filp;
	struct inode *inode = file->f_mapping->host;

	if (inode->i_flags & IFL_SWAP_ACTIVE)
		return -ETXTBSY;
	if (!*count)
		return 0;
	if (iocb->ki_flags & IOCB_APPEND)
		iocb->ki_pos = i_size_read(inode);
	if ((iocb->ki_flags & IOCB_NOWAIT) && !(iocb->ki_flags & IOCB_DIRECT) && !(file->f_mode & FMODE_BUF_WASYNC))
		return -EINVAL;
	return generic_write_check_limits(file, iocb->ki_pos, count);
}

ssize_t generic_write_checks(struct kiocb *iocb, struct iov_iter *from)
{
	loff_t count = (loff_t)iov_iter_count(from);
	int ret = generic_write_checks_count(iocb, &count);

	if (ret)
		return ret;
	iov_iter_truncate(from, (size_t)count);
	return (ssize_t)iov_iter_count(from);
}
}

/*
 * Seeking: the position checks, the ready-made llseek operations and the
 * two seek calls.
 */
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
#define SEEK_DATA 3
#define SEEK_HOLE 4
#define SEEK_MAX SEEK_HOLE
#define OFFSET_MAX 0x7fffffffffffffffLL
// The highest user address an 8-byte result may start at.
#define LLSEEK_RESULT_TOP (USER_TOP - 8)

extern "C" {
loff_t vfs_setpos(struct file *file, loff_t offset, loff_t maxsize)
{
	if (offset < 0 && !unsigned_offsets(file))
		return -EINVAL;
	if (offset > maxsize)
		return -EINVAL;
	if (offset != file->f_pos) {
		file->f_pos = offset;
		file->f_version = 0;
	}
	return offset;
}

loff_t generic_file_llseek_size(struct file *file, loff_t offset, int whence, loff_t maxsize, loff_t eof)
{
	switch (whence) {
	case SEEK_END:
		offset += eof;
		break;
	case SEEK_CUR:
		// A position query: no lock, nothing changes.
		if (offset == 0)
			return file->f_pos;
		// Read, add and store as one step against other relative seeks.
		spin_lock(&file->f_lock);
		offset = vfs_setpos(file, file->f_pos + offset, maxsize);
		spin_unlock(&file->f_lock);
		return offset;
	case SEEK_DATA:
		// Unsigned: a negative offset is beyond any end.
		if ((unsigned long long)offset >= (unsigned long long)eof)
			return -ENXIO;
		break;
	case SEEK_HOLE:
		if ((unsigned long long)offset >= (unsigned long long)eof)
			return -ENXIO;
		offset = eof;
		break;
	}
	return vfs_setpos(file, offset, maxsize);
}

loff_t generic_file_llseek(struct file *file, loff_t offset, int whence)
{
	struct inode *inode = file->f_mapping->host;

	return generic_file_llseek_size(file, offset, whence, inode->i_sb->s_maxbytes, i_size_read(inode));
}

loff_t fixed_size_llseek(struct file *file, loff_t offset, int whence, loff_t size)
{
	switch (whence) {
	case SEEK_SET:
	case SEEK_CUR:
	case SEEK_END:
		return generic_file_llseek_size(file, offset, whence, size, size);
	default:
		return -EINVAL;
	}
}

loff_t no_seek_end_llseek_size(struct file *file, loff_t offset, int whence, loff_t size)
{
	switch (whence) {
	case SEEK_SET:
	case SEEK_CUR:
		return generic_file_llseek_size(file, offset, whence, size, 0);
	default:
		return -EINVAL;
	}
}

loff_t no_seek_end_llseek(struct file *file, loff_t offset, int whence)
{
	return no_seek_end_llseek_size(file, offset, whence, OFFSET_MAX);
}

loff_t noop_llseek(struct file *file, loff_t offset, int whence) { return file->f_pos; }

// Under the inode lock, signed comparisons and no maximum.
loff_t default_llseek(struct file *file, loff_t offset, int whence)
{
	struct inode *inode = file_inode(file);
	loff_t retval;

	down_write(&inode->i_rwsem);
	switch (whence) {
	case SEEK_END:
		offset += i_size_read(inode);
		break;
	case SEEK_CUR:
		if (offset == 0) {
			retval = file->f_pos;
			goto out;
		}
		offset += file->f_pos;
		break;
	case SEEK_DATA:
		if (offset >= i_size_read(inode)) {
			retval = -ENXIO;
			goto out;
		}
		break;
	case SEEK_HOLE:
		if (offset >= i_size_read(inode)) {
			retval = -ENXIO;
			goto out;
		}
		offset = i_size_read(inode);
		break;
	}
	retval = -EINVAL;
	if (offset >= 0 || unsigned_offsets(file)) {
		if (offset != file->f_pos) {
			file->f_pos = offset;
			file->f_version = 0;
		}
		retval = offset;
	}
out:
	up_write(&inode->i_rwsem);
	return retval;
}

loff_t vfs_llseek(struct file *file, loff_t offset, int whence)
{
	if (!(file->f_mode & FMODE_LSEEK))
		return -ESPIPE;
	return file->f_op->llseek(file, offset, whence);
}
}

namespace {
// A seek call that cannot report its result moves nothing: the old
// position goes back while the position lock is still held.
void undo_seek(struct file *file, loff_t old)
{
	if (file->f_pos != old && vfs_llseek(file, old, SEEK_SET) != old)
		file->f_pos = old;
}
} // namespace

extern "C" {
long sys_lseek(unsigned int fd, long offset, unsigned int whence)
{
	struct fd f = fdget_pos(fd);
	loff_t retval;

	if (!f.file)
		return -EBADF;
	retval = -EINVAL;
	if (whence <= SEEK_MAX) {
		loff_t old = f.file->f_pos;
		loff_t res = vfs_llseek(f.file, (loff_t)(s32)offset, (int)whence);
		retval = res;
		if (res != (loff_t)(s32)res) {
			retval = -EOVERFLOW;
			undo_seek(f.file, old);
		}
	}
	fdput_pos(f);
	return (long)retval;
}

long sys_llseek(unsigned int fd, unsigned long offset_high, unsigned long offset_low, loff_t __user *result,
		unsigned int whence)
{
	struct fd f = fdget_pos(fd);
	long retval;

	if (!f.file)
		return -EBADF;
	retval = -EINVAL;
	if (whence <= SEEK_MAX) {
		loff_t old = f.file->f_pos;
		loff_t offset = vfs_llseek(f.file, (loff_t)(((u64)(u32)offset_high << 32) | (u32)offset_low),
					   (int)whence);
		retval = (long)offset;
		if (offset >= 0) {
			retval = -EFAULT;
			if ((unsigned long)result <= LLSEEK_RESULT_TOP && !copy_to_user(result, &offset, sizeof(offset)))
				retval = 0;
			else
				undo_seek(f.file, old);
		}
	}
	fdput_pos(f);
	return retval;
}
}
