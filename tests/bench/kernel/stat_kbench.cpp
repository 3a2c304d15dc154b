/*
 * The stat and directory-reading handlers on the root filesystem, with the
 * buffers in user pages, against the bare system-call round trip (what a
 * call that does nothing, such as getppid, costs besides its handler):
 * fstat64 of an open file, stat64 of a cached four-component path, and
 * getdents64 over a 1000-entry directory per entry.
 */
#include "kbench.h"
#include <telvo/fs.h>
#include <telvo/file.h>
#include <telvo/fdtable.h>
#include <telvo/namei.h>
#include <telvo/stat.h>
#include <telvo/cred.h>
#include <telvo/init_syscalls.h>
#include <telvo/sprintf.h>
#include <telvo/string.h>
#include <telvo/err.h>
#include "../../kernel/ktest_user.h"
#include "fs/internal.h"

namespace {
constexpr unsigned int dir_entries = 1000;

// /kb/a/b/f and /kb/d with dir_entries names, made once.
bool made_tree()
{
	static int made;
	if (!made) {
		int err = init_mkdir("/kb", 0755);
		if (!err)
			err = init_mkdir("/kb/a", 0755);
		if (!err)
			err = init_mkdir("/kb/a/b", 0755);
		if (!err)
			err = init_mknod("/kb/a/b/f", S_IFIFO | 0600, 0);
		if (!err)
			err = init_mkdir("/kb/d", 0755);
		for (unsigned int i = 0; !err && i < dir_entries; i++) {
			char name[32];
			snprintf(name, sizeof(name), "/kb/d/entry%u", i);
			err = init_mknod(name, S_IFIFO | 0600, 0);
		}
		made = err ? -1 : 1;
	}
	return made == 1;
}

// An open file of name on a new descriptor, or -1.
int open_fd(const char *name, int flags)
{
	struct path p;
	if (kern_path(name, LKUP_FOLLOW, &p))
		return -1;
	struct file *f = dentry_open(&p, flags, current_cred());
	path_put(&p);
	if (IS_ERR(f))
		return -1;
	int fd = get_unused_fd_flags(0);
	if (fd < 0) {
		fput(f);
		return -1;
	}
	fd_install((unsigned int)fd, f);
	return fd;
}
} // namespace

KBENCH(fstat64_open_file, svc_round_trip, 0, 1000)
{
	user_pages up;
	if (!made_tree() || !up.map(0x1))
		return;
	int fd = open_fd("/kb/a/b", OF_DIRECTORY);
	if (fd < 0)
		return;
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		long r = sys_fstat64((unsigned long)fd, (void __user *)user_pages::base);
		kbench_keep(r);
	}
	kbench_stop(b);
	(void)close_fd((unsigned int)fd);
}

KBENCH(stat64_four_components, svc_round_trip, 0, 1000)
{
	user_pages up;
	if (!made_tree() || !up.map(0x1))
		return;
	strcpy((char *)up.alias(user_pages::base), "/kb/a/b/f");
	void __user *out = (void __user *)(user_pages::base + 512);
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		long r = sys_stat64((const char __user *)user_pages::base, out);
		kbench_keep(r);
	}
	kbench_stop(b);
}

// One op is one entry: the directory is read whole, in page-sized calls.
KBENCH(getdents64_per_entry, svc_round_trip, 0, dir_entries + 2)
{
	user_pages up;
	if (!made_tree() || !up.map(0x1))
		return;
	int fd = open_fd("/kb/d", OF_DIRECTORY);
	if (fd < 0)
		return;
	unsigned long entries = 0;
	kbench_start(b);
	while (entries < b->ops) {
		long n = sys_getdents64((unsigned int)fd, (void __user *)user_pages::base, PAGE_SIZE);
		if (n <= 0) {
			// Around again when asked for more entries than there are.
			struct fd f = fdget((unsigned int)fd);
			if (f.file)
				f.file->f_op->llseek(f.file, 0, 0);
			fdput(f);
			if (n < 0)
				break;
			continue;
		}
		const u8 *rec = up.alias(user_pages::base);
		for (long at = 0; at < n; entries++)
			at += rec[at + 16] | rec[at + 17] << 8;
	}
	kbench_stop(b);
	(void)close_fd((unsigned int)fd);
}
