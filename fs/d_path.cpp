// Path names of files.
#include <telvo/fs.h>
#include <telvo/dcache.h>
#include <telvo/string.h>
#include <telvo/rcupdate.h>
#include <telvo/err.h>
#include <telvo/errno.h>

/*
 * The path of a dentry, built backwards from the end of buf: "/" and each
 * component from the dentry up to its root. -ENAMETOOLONG when it does not
 * fit with its NUL.
 * TODO: crossing mount points (path->mnt), and the " (deleted)" mark of
 * unlinked entries; until the virtual filesystem exists there is one tree.
 */
extern "C" char *d_path(const struct path *path, char *buf, int buflen)
{
	if (buflen < 1)
		return (char *)ERR_PTR(-ENAMETOOLONG);

	char *end = buf + buflen;
	*--end = '\0';
	const char *text_end = end;

	Guard<RcuRead> rcu;
	for (const struct dentry *d = path->dentry; !IS_ROOT(d);) {
		const struct dentry *parent = READ_ONCE(d->d_parent);
		const char *name = (const char *)READ_ONCE(d->d_name.name);
		size_t len = strlen(name);
		if ((size_t)(end - buf) < len + 1)
			return (char *)ERR_PTR(-ENAMETOOLONG);
		end -= len;
		memcpy(end, name, len);
		*--end = '/';
		d = parent;
	}
	rcu.unlock();


	// The root itself.
	if (end == text_end) {
		if (end == buf)
			return (char *)ERR_PTR(-ENAMETOOLONG);
		*--end = '/';
	}
	return end;
}

extern "C" char *file_path(struct file *file, char *buf, int buflen)
{
	return d_path(&file->f_path, buf, buflen);
}
