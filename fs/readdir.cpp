/*
 * Directory reading: the filesystem's iteration under the directory lock,
 * and the two record formats the getdents calls fill.
 */
#include <telvo/fs.h>
#include <telvo/file.h>
#include <telvo/fdtable.h>
#include <telvo/namei.h>
#include <telvo/sched.h>
#include <telvo/signal.h>
#include <telvo/uaccess.h>
#include <asm/uaccess.h>
#include <telvo/string.h>
#include <telvo/kernel.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include "internal.h"

// The record of getdents: the type byte ends it, after the name's NUL.
struct telvo_dirent {
	u32 d_ino;
	u32 d_off;
	u16 d_reclen;
	char d_name[];
};
static_assert(__builtin_offsetof(struct telvo_dirent, d_name) == 10);

// The record of getdents64.
struct telvo_dirent64 {
	u64 d_ino;
	s64 d_off;
	u16 d_reclen;
	u8 d_type;
	char d_name[];
} __attribute__((packed, aligned(8)));
static_assert(__builtin_offsetof(struct telvo_dirent64, d_off) == 8);
static_assert(__builtin_offsetof(struct telvo_dirent64, d_type) == 18);
static_assert(__builtin_offsetof(struct telvo_dirent64, d_name) == 19);

namespace {
// TODO: security modules and change notifications; nothing to ask or tell.
int security_file_permission(struct file *file, int mask) { return 0; }
void fsnotify_access(struct file *file) {}

// Short names go out with their header in one copy. The whole range was
// checked once (filldir_begin), so the copies need no checks of their own.
constexpr int inline_name = 64;

struct getdents_callback {
	struct dir_context ctx;
	char __user *current_dir;
	int prev_reclen;
	int count;
	int error;
};

/*
 * The checks both record forms make, in order, before writing a record of
 * reclen bytes: where it goes, or null with the reason in buf->error.
 */
char __user *filldir_begin(struct getdents_callback *buf, const char *name, int namlen, int reclen, bool ino_fits)
{
	buf->error = verify_dirent_name(name, namlen);
	if (unlikely(buf->error))
		return nullptr;
	// Reported only when nothing was written.
	buf->error = -EINVAL;
	if (reclen > buf->count)
		return nullptr;
	if (!ino_fits) {
		buf->error = -EOVERFLOW;
		return nullptr;
	}
	// A signal ends the call once it has something to return.
	if (buf->prev_reclen && signal_pending(current))
		return nullptr;
	// From the previous record, whose d_off is written now, to the end of this one.
	if (!access_ok(buf->current_dir - buf->prev_reclen, (unsigned long)(reclen + buf->prev_reclen))) {
		buf->error = -EFAULT;
		return nullptr;
	}
	return buf->current_dir;
}

void filldir_end(struct getdents_callback *buf, int reclen)
{
	buf->current_dir += reclen;
	buf->prev_reclen = reclen;
	buf->count -= reclen;
}

bool filldir(struct dir_context *ctx, const char *name, int namlen, loff_t offset, u64 ino, unsigned int d_type)
{
	struct getdents_callback *buf = container_of(ctx, struct getdents_callback, ctx);
	int reclen = (namlen + 15) & ~3;
	u32 d_ino = (u32)ino;
	u32 d_off = (u32)offset;
	u8 type = (u8)d_type;

	char __user *dirent = filldir_begin(buf, name, namlen, reclen, d_ino == ino);
	if (!dirent)
		return false;
	int prev_reclen = buf->prev_reclen;
	char __user *prev = dirent - prev_reclen;

	if (prev_reclen && raw_copy_to_user(prev + __builtin_offsetof(struct telvo_dirent, d_off), &d_off, 4))
		goto efault;
	if (namlen <= inline_name) {
		char rec[10 + inline_name + 1];
		u16 len16 = (u16)reclen;
		memcpy(rec, &d_ino, 4);
		memcpy(rec + 4, &d_off, 4);
		memcpy(rec + 8, &len16, 2);
		memcpy(rec + 10, name, (size_t)namlen);
		rec[10 + namlen] = 0;
		if (raw_copy_to_user(dirent, rec, (unsigned long)(10 + namlen + 1)))
			goto efault;
	} else {
		struct telvo_dirent d = { d_ino, d_off, (u16)reclen };
		char zero = 0;
		if (raw_copy_to_user(dirent, &d, 10) || raw_copy_to_user(dirent + 10 + namlen, &zero, 1) ||
		    raw_copy_to_user(dirent + 10, name, (unsigned long)namlen))
			goto efault;
	}
	if (raw_copy_to_user(dirent + reclen - 1, &type, 1))
		goto efault;
	filldir_end(buf, reclen);
	return true;
efault:
	buf->error = -EFAULT;
	return false;
}

bool filldir64(struct dir_context *ctx, const char *name, int namlen, loff_t offset, u64 ino, unsigned int d_type)
{
	struct getdents_callback *buf = container_of(ctx, struct getdents_callback, ctx);
	int reclen = (namlen + 27) & ~7;
	s64 d_off = offset;

	char __user *dirent = filldir_begin(buf, name, namlen, reclen, true);
	if (!dirent)
		return false;
	int prev_reclen = buf->prev_reclen;
	char __user *prev = dirent - prev_reclen;

	if (prev_reclen && raw_copy_to_user(prev + __builtin_offsetof(struct telvo_dirent64, d_off), &d_off, 8))
		goto efault;
	if (namlen <= inline_name) {
		char rec[19 + inline_name + 1];
		u16 len16 = (u16)reclen;
		memcpy(rec, &ino, 8);
		memcpy(rec + 8, &d_off, 8);
		memcpy(rec + 16, &len16, 2);
		rec[18] = (char)d_type;
		memcpy(rec + 19, name, (size_t)namlen);
		rec[19 + namlen] = 0;
		if (raw_copy_to_user(dirent, rec, (unsigned long)(19 + namlen + 1)))
			goto efault;
	} else {
		struct telvo_dirent64 d = { ino, d_off, (u16)reclen, (u8)d_type };
		char zero = 0;
		if (raw_copy_to_user(dirent, &d, 19) || raw_copy_to_user(dirent + 19 + namlen, &zero, 1) ||
		    raw_copy_to_user(dirent + 19, name, (unsigned long)namlen))
			goto efault;
	}
	filldir_end(buf, reclen);
	return true;
efault:
	buf->error = -EFAULT;
	return false;
}

long do_getdents(unsigned int fd, void __user *dirent, unsigned int count, filldir_t actor, bool large)
{
	struct getdents_callback buf = {};
	int error;

	buf.ctx.actor = actor;
	buf.current_dir = (char __user *)dirent;
	buf.count = (int)count;

	struct fd f = fdget_pos(fd);
	if (!f.file)
		return -EBADF;
	error = iterate_dir(f.file, &buf.ctx);
	if (error >= 0)
		error = buf.error;
	// The last record's successor is where the directory stands now.
	if (buf.prev_reclen) {
		char __user *last = buf.current_dir - buf.prev_reclen;
		unsigned long fault;
		if (large) {
			s64 d_off = buf.ctx.pos;
			fault = copy_to_user(last + 8, &d_off, 8);
		} else {
			u32 d_off = (u32)buf.ctx.pos;
			fault = copy_to_user(last + 4, &d_off, 4);
		}
		error = fault ? -EFAULT : (int)count - buf.count;
	}
	fdput_pos(f);
	return error;
}
} // namespace

extern "C" {
int iterate_dir(struct file *file, struct dir_context *ctx)
{
	struct inode *inode = file_inode(file);
	bool shared = false;
	int res = -ENOTDIR;

	if (file->f_op->iterate_shared)
		shared = true;
	else if (!file->f_op->iterate)
		return res;

	res = security_file_permission(file, MAY_READ);
	if (res)
		return res;
	if (shared)
		res = down_read_killable(&inode->i_rwsem);
	else
		res = down_write_killable(&inode->i_rwsem);
	if (res)
		return -EINTR;

	res = -ENOENT;
	if (!(inode->i_flags & IFL_DEAD_DIR)) {
		ctx->pos = file->f_pos;
		if (shared)
			res = file->f_op->iterate_shared(file, ctx);
		else
			res = file->f_op->iterate(file, ctx);
		file->f_pos = ctx->pos;
		fsnotify_access(file);
		if (!(file->f_flags & OF_NOATIME))
			touch_atime(&file->f_path);
	}
	if (shared)
		up_read(&inode->i_rwsem);
	else
		up_write(&inode->i_rwsem);
	return res;
}

int verify_dirent_name(const char *name, int len)
{
	if (len <= 0 || len >= PATH_MAX)
		return -EIO;
	if (memchr(name, '/', (size_t)len))
		return -EIO;
	return 0;
}

long sys_getdents(unsigned int fd, void __user *dirent, unsigned int count)
{
	return do_getdents(fd, dirent, count, filldir, false);
}

long sys_getdents64(unsigned int fd, void __user *dirent, unsigned int count)
{
	return do_getdents(fd, dirent, count, filldir64, true);
}
}
