// Path names of files: every builder writes backwards from the end of the
// caller's buffer, lock-free unless a rename or mount change spoiled a pass.
#include <telvo/fs.h>
#include <telvo/dcache.h>
#include <telvo/fs_struct.h>
#include <telvo/sched.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>
#include <telvo/uaccess.h>
#include "internal.h"
#include <telvo/rcupdate.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include "mount.h"

namespace {

struct prepend_buffer {
	char *buf;
	int len; // room left in front of buf; -1 once something did not fit
};

prepend_buffer prepend_init(char *buf, int buflen) { return { buf + buflen, buflen }; }

char *extract_string(prepend_buffer *p)
{
	if (p->len >= 0)
		return p->buf;
	return (char *)ERR_PTR(-ENAMETOOLONG);
}

bool prepend_char(prepend_buffer *p, char c)
{
	if (p->len > 0) {
		p->len--;
		*--p->buf = c;
		return true;
	}
	p->len = -1;
	return false;
}

// The name may be freed or changed under a lock-free reader: a faulting
// source shows as 'x' bytes and the pass fails.
bool prepend_copy(void *dst, const void *src, int len)
{
	if (copy_from_kernel_nofault(dst, src, len)) {
		memset(dst, 'x', len);
		return false;
	}
	return true;
}

bool prepend(prepend_buffer *p, const char *str, int namelen)
{
	if (p->len < 0)
		return false;
	if (p->len < namelen) {
		// Keep the tail that fits; the result is unusable anyway.
		str += namelen - p->len;
		p->buf -= p->len;
		prepend_copy(p->buf, str, p->len);
		p->len = -1;
		return false;
	}
	p->buf -= namelen;
	p->len -= namelen;
	return prepend_copy(p->buf, str, namelen);
}

bool prepend_name(prepend_buffer *p, const struct qstr *name)
{
	const char *dname = (const char *)__atomic_load_n(&name->name, __ATOMIC_ACQUIRE);
	u32 dlen = READ_ONCE(name->len);
	return prepend(p, dname, dlen) && prepend_char(p, '/');
}

/*
 * 0: root reached (or a name did not fit); 1: the top of a live namespace
 * reached without meeting root; 2: a mount in no namespace; 3: the dentry
 * escaped its mount.
 */
int __prepend_path(const struct dentry *dentry, const struct mount *mnt, const struct path *root,
		   prepend_buffer *p)
{
	while (dentry != root->dentry || &mnt->mnt != root->mnt) {
		const struct dentry *parent = READ_ONCE(dentry->d_parent);

		if (dentry == mnt->mnt.mnt_root) {
			struct mount *m = READ_ONCE(mnt->mnt_parent);
			if (mnt != m) {
				dentry = READ_ONCE(mnt->mnt_mountpoint);
				mnt = m;
				continue;
			}
			const struct mnt_namespace *ns = READ_ONCE(mnt->mnt_ns);
			if (!IS_ERR_OR_NULL(ns) && !is_anon_ns(ns))
				return 1;
			return 2;
		}
		if (dentry == parent)
			return 3;
		if (!prepend_name(p, &dentry->d_name))
			break;
		dentry = parent;
	}
	return 0;
}

int prepend_path(const struct path *path, const struct path *root, prepend_buffer *p)
{
	unsigned int seq, m_seq = 0;
	prepend_buffer b;
	int error;

	rcu_read_lock();
restart_mnt:
	read_seqbegin_or_lock(&mount_lock, &m_seq);
	seq = 0;
	rcu_read_lock();
restart:
	b = *p;
	read_seqbegin_or_lock(&rename_lock, &seq);
	error = __prepend_path(path->dentry, real_mount(path->mnt), root, &b);
	if (!(seq & 1))
		rcu_read_unlock();
	if (need_seqretry(&rename_lock, seq)) {
		seq = 1;
		goto restart;
	}
	done_seqretry(&rename_lock, seq);

	if (!(m_seq & 1))
		rcu_read_unlock();
	if (need_seqretry(&mount_lock, m_seq)) {
		m_seq = 1;
		goto restart_mnt;
	}
	done_seqretry(&mount_lock, m_seq);

	if (unlikely(error == 3))
		b = *p;
	if (b.len == p->len)
		prepend_char(&b, '/');
	*p = b;
	return error;
}

// The task's root, read consistently with writers of its fs_struct.
void get_fs_root_rcu(struct fs_struct *fs, struct path *root)
{
	unsigned int seq;
	do {
		seq = read_seqcount_begin(&fs->seq);
		*root = fs->root;
	} while (read_seqcount_retry(&fs->seq, seq));
}

void get_fs_root_and_pwd_rcu(struct fs_struct *fs, struct path *root, struct path *pwd)
{
	unsigned int seq;
	do {
		seq = read_seqcount_begin(&fs->seq);
		*root = fs->root;
		*pwd = fs->pwd;
	} while (read_seqcount_retry(&fs->seq, seq));
}

char *__dentry_path(const struct dentry *d, prepend_buffer *p)
{
	const struct dentry *dentry;
	prepend_buffer b;
	unsigned int seq = 0;

	rcu_read_lock();
restart:
	dentry = d;
	b = *p;
	read_seqbegin_or_lock(&rename_lock, &seq);
	while (!IS_ROOT(dentry)) {
		const struct dentry *parent = READ_ONCE(dentry->d_parent);
		if (!prepend_name(&b, &dentry->d_name))
			break;
		dentry = parent;
	}
	if (!(seq & 1))
		rcu_read_unlock();
	if (need_seqretry(&rename_lock, seq)) {
		seq = 1;
		goto restart;
	}
	done_seqretry(&rename_lock, seq);
	if (b.len == p->len)
		prepend_char(&b, '/');
	return extract_string(&b);
}

} // namespace

// The path relative to root; null when root cannot be reached from path.
extern "C" char *__d_path(const struct path *path, const struct path *root, char *buf, int buflen)
{
	prepend_buffer b = prepend_init(buf, buflen);
	prepend_char(&b, 0);
	if (unlikely(prepend_path(path, root, &b) > 0))
		return nullptr;
	return extract_string(&b);
}

extern "C" char *d_absolute_path(const struct path *path, char *buf, int buflen)
{
	struct path root = {};
	prepend_buffer b = prepend_init(buf, buflen);
	prepend_char(&b, 0);
	if (unlikely(prepend_path(path, &root, &b) > 1))
		return (char *)ERR_PTR(-EINVAL);
	return extract_string(&b);
}

/*
 * The path relative to the task's root, " (deleted)" appended for an
 * unlinked dentry. Pseudo files name themselves through d_dname, except at
 * the root of a mount, where the mounted path is the better name.
 */
extern "C" char *d_path(const struct path *path, char *buf, int buflen)
{
	prepend_buffer b = prepend_init(buf, buflen);
	struct path root;

	if (path->dentry->d_op && path->dentry->d_op->d_dname &&
	    (!IS_ROOT(path->dentry) || path->dentry != path->mnt->mnt_root))
		return path->dentry->d_op->d_dname(path->dentry, buf, buflen);

	rcu_read_lock();
	get_fs_root_rcu(current->fs, &root);
	if (unlikely(d_unlinked(path->dentry)))
		prepend(&b, " (deleted)", 11);
	else
		prepend_char(&b, 0);
	prepend_path(path, &root, &b);
	rcu_read_unlock();

	return extract_string(&b);
}

extern "C" char *file_path(struct file *file, char *buf, int buflen)
{
	return d_path(&file->f_path, buf, buflen);
}

// Formats a name for d_dname operations; at most 64 bytes with the NUL.
extern "C" char *dynamic_dname(char *buffer, int buflen, const char *fmt, ...)
{
	va_list args;
	char temp[64];
	int sz;

	va_start(args, fmt);
	sz = vsnprintf(temp, sizeof(temp), fmt, args) + 1;
	va_end(args);

	if (sz > (int)sizeof(temp) || sz > buflen)
		return (char *)ERR_PTR(-ENAMETOOLONG);

	buffer += buflen - sz;
	return (char *)memcpy(buffer, temp, sz);
}

extern "C" char *simple_dname(struct dentry *dentry, char *buffer, int buflen)
{
	prepend_buffer b = prepend_init(buffer, buflen);
	// Pseudo files are always unlinked, hence always " (deleted)".
	prepend(&b, " (deleted)", 11);
	prepend(&b, (const char *)dentry->d_name.name, dentry->d_name.len);
	prepend_char(&b, '/');
	return extract_string(&b);
}

extern "C" char *dentry_path_raw(const struct dentry *dentry, char *buf, int buflen)
{
	prepend_buffer b = prepend_init(buf, buflen);
	prepend_char(&b, 0);
	return __dentry_path(dentry, &b);
}

extern "C" char *dentry_path(const struct dentry *dentry, char *buf, int buflen)
{
	prepend_buffer b = prepend_init(buf, buflen);
	if (unlikely(d_unlinked(dentry)))
		prepend(&b, "//deleted", 10);
	else
		prepend_char(&b, 0);
	return __dentry_path(dentry, &b);
}

extern "C" long sys_getcwd(char __user *buf, unsigned long size)
{
	char *page = (char *)kmem_cache_alloc(names_cachep, GFP_KERNEL);
	struct path pwd, root;
	long error;

	if (!page)
		return -ENOMEM;

	rcu_read_lock();
	get_fs_root_and_pwd_rcu(current->fs, &root, &pwd);

	if (unlikely(d_unlinked(pwd.dentry))) {
		rcu_read_unlock();
		error = -ENOENT;
	} else {
		unsigned int len;
		prepend_buffer b = prepend_init(page, PATH_MAX);

		b.len--;
		page[PATH_MAX - 1] = 0;
		b.buf--;
		if (prepend_path(&pwd, &root, &b) > 0)
			prepend(&b, "(unreachable)", 13);
		rcu_read_unlock();

		len = PATH_MAX - b.len;
		if (unlikely(len > PATH_MAX))
			error = -ENAMETOOLONG;
		else if (unlikely(len > size))
			error = -ERANGE;
		else if (copy_to_user(buf, b.buf, len))
			error = -EFAULT;
		else
			error = len;
	}
	kmem_cache_free(names_cachep, page);
	return error;
}
