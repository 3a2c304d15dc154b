// The stat, statfs, readlink, access, truncate and directory-reading calls
// in the image, on names made in the root filesystem and buffers in real
// user pages; and sequential files read one byte at a time.
#include "ktest.h"
#include "ktest_user.h"
#include <telvo/fs.h>
#include <telvo/file.h>
#include <telvo/fdtable.h>
#include <telvo/fs_struct.h>
#include <telvo/namei.h>
#include <telvo/dcache.h>
#include <telvo/stat.h>
#include <telvo/statfs.h>
#include <telvo/init_syscalls.h>
#include <telvo/seq_file.h>
#include <telvo/dynamic_debug.h>
#include <telvo/uio.h>
#include <telvo/cred.h>
#include <telvo/capability.h>
#include <telvo/sched.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include "fs/internal.h"

namespace {

u64 le(const u8 *p, int width)
{
	u64 v = 0;
	for (int i = width - 1; i >= 0; i--)
		v = v << 8 | p[i];
	return v;
}

// A user copy of a string at uaddr; the user address back.
const char __user *ustr(user_pages &up, unsigned long uaddr, const char *s)
{
	strcpy((char *)up.alias(uaddr), s);
	return (const char __user *)uaddr;
}

// The names the tests stat and list, made once. The symbolic link needs
// link bodies in the root filesystem: without them its checks are left out.
bool have_link;
bool made_tree()
{
	static int made;
	if (!made) {
		int err = init_mkdir("/kstat", 0755);
		if (!err)
			err = init_mkdir("/kstat/sub", 0755);
		if (!err)
			err = init_mknod("/kstat/fifo", S_IFIFO | 0600, 0);
		if (!err)
			err = init_mknod("/kstat/null", S_IFCHR | 0666, new_encode_dev(MKDEV(1, 3)));
		if (!err)
			have_link = !init_symlink("fifo", "/kstat/link");
		made = err ? -1 : 1;
	}
	return made == 1;
}

// Reads a sequential file through seq_read_iter with chunk-byte reads.
ssize_t read_seq(struct file *f, char *out, size_t cap, size_t chunk)
{
	loff_t pos = 0;
	size_t got = 0;
	while (got < cap) {
		struct kiocb k;
		init_sync_kiocb(&k, f);
		k.ki_pos = pos;
		size_t want = chunk < cap - got ? chunk : cap - got;
		struct kvec kv = { out + got, want };
		struct iov_iter it;
		iov_iter_kvec(&it, ITER_DEST, &kv, 1, want);
		ssize_t n = seq_read_iter(&k, &it);
		if (n < 0)
			return n;
		if (n == 0)
			break;
		pos = k.ki_pos;
		got += (size_t)n;
	}
	return (ssize_t)got;
}

} // namespace

KTEST(stat, layouts_of_names_in_the_root_filesystem)
{
	KASSERT_TRUE(made_tree());
	user_pages up;
	KASSERT_TRUE(up.map(0x7));
	const unsigned long u = user_pages::base;
	const unsigned long out = u + PAGE_SIZE;
	const u8 *o = up.alias(out);

	// A FIFO through the large layout.
	KASSERT_EQ(sys_stat64(ustr(up, u, "/kstat/fifo"), (void __user *)out), 0L);
	KEXPECT_EQ(le(o + 16, 4), (u64)(S_IFIFO | 0600));
	KEXPECT_EQ(le(o + 20, 4), 1u);
	KEXPECT_EQ(le(o + 48, 8), 0u);
	KEXPECT_EQ(le(o + 40, 8), 0u); // padding stays zero
	// The link itself, and what it names.
	if (have_link) {
		KASSERT_EQ(sys_lstat64(ustr(up, u, "/kstat/link"), (void __user *)out), 0L);
		KEXPECT_EQ(le(o + 16, 4), (u64)(S_IFLNK | 0777));
		KEXPECT_EQ(le(o + 48, 8), 4u);
		KASSERT_EQ(sys_stat64(ustr(up, u, "/kstat/link"), (void __user *)out), 0L);
		KEXPECT_EQ(le(o + 16, 4), (u64)(S_IFIFO | 0600));
	}
	// The directory through the old layout: its link count has the subdirectory.
	KASSERT_EQ(sys_newstat(ustr(up, u, "/kstat"), (void __user *)out), 0L);
	KEXPECT_EQ(le(o + 8, 2), (u64)(S_IFDIR | 0755));
	KEXPECT_EQ(le(o + 10, 2), 3u);
	// A device number, encoded and split.
	KASSERT_EQ(sys_newlstat(ustr(up, u, "/kstat/null"), (void __user *)out), 0L);
	KEXPECT_EQ(le(o + 16, 4), 0x103u);
	KASSERT_EQ(sys_statx(AT_FDCWD, ustr(up, u, "/kstat/null"), 0, 0x7ff, (void __user *)out), 0L);
	KEXPECT_EQ(le(o + 128, 4), 1u);
	KEXPECT_EQ(le(o + 132, 4), 3u);
	KEXPECT_TRUE(le(o, 4) & 0x1000);
	KEXPECT_EQ(le(o + 8, 8) & 0x2000, 0u);
	// The root of a mount says so.
	KASSERT_EQ(sys_statx(AT_FDCWD, ustr(up, u, "/"), 0, 0x7ff, (void __user *)out), 0L);
	KEXPECT_TRUE(le(o + 8, 8) & 0x2000);
	KEXPECT_TRUE(le(o + 56, 8) & 0x2000);
	KEXPECT_EQ(sys_statx(AT_FDCWD, ustr(up, u, "/"), 0x6000, 0x7ff, (void __user *)out), -EINVAL);
	KEXPECT_EQ(sys_statx(AT_FDCWD, ustr(up, u, "/"), 0, 0x80000000u, (void __user *)out), -EINVAL);
	KEXPECT_EQ(sys_statx(AT_FDCWD, ustr(up, u, "/"), 0x8000, 0x7ff, (void __user *)out), -EINVAL);
	// A buffer reaching into the unmapped page faults.
	KEXPECT_EQ(sys_stat64(ustr(up, u, "/kstat"), (void __user *)(u + 3 * PAGE_SIZE - 50)), -EFAULT);
	KEXPECT_EQ(sys_stat64(ustr(up, u, "/kstat/none"), (void __user *)out), -ENOENT);
}

KTEST(stat, readlink_statfs_access_and_truncate)
{
	KASSERT_TRUE(made_tree());
	user_pages up;
	KASSERT_TRUE(up.map(0x7));
	const unsigned long u = user_pages::base;
	const unsigned long out = u + PAGE_SIZE;
	u8 *o = up.alias(out);

	if (have_link) {
		memset(o, 'x', 8);
		KEXPECT_EQ(sys_readlink(ustr(up, u, "/kstat/link"), (char __user *)out, 3), 3L);
		KEXPECT_EQ(memcmp(o, "fifx", 4), 0); // no terminating NUL
		KEXPECT_EQ(sys_readlink(ustr(up, u, "/kstat/link"), (char __user *)out, 64), 4L);
	}
	KEXPECT_EQ(sys_readlink(ustr(up, u, "/kstat/fifo"), (char __user *)out, 0), -EINVAL);
	KEXPECT_EQ(sys_readlink(ustr(up, u, "/kstat/fifo"), (char __user *)out, 64), -EINVAL);
	KEXPECT_EQ(sys_readlinkat(AT_FDCWD, ustr(up, u, ""), (char __user *)out, 64), -ENOENT);

	KASSERT_EQ(sys_statfs64(ustr(up, u, "/kstat"), 84, (void __user *)out), 0L);
	KEXPECT_EQ(le(o + 4, 4), 4096u);
	KEXPECT_EQ(le(o + 56, 4), 255u);
	KEXPECT_EQ(le(o + 60, 4), 4096u); // fragment size defaults to the block size
	KEXPECT_TRUE(le(o + 64, 4) & 0x20);
	KEXPECT_EQ(sys_statfs64(ustr(up, u, "/kstat"), 80, (void __user *)out), -EINVAL);
	KASSERT_EQ(sys_statfs(ustr(up, u, "/kstat"), (void __user *)out), 0L);
	KEXPECT_EQ(le(o + 36, 4), 255u);

	KEXPECT_EQ(sys_access(ustr(up, u, "/kstat/fifo"), 0), 0L);
	KEXPECT_EQ(sys_access(ustr(up, u, "/kstat/fifo"), 8), -EINVAL);
	KEXPECT_EQ(sys_faccessat2(AT_FDCWD, ustr(up, u, "/kstat/fifo"), 0, 0x400), -EINVAL);
	KEXPECT_EQ(sys_access(ustr(up, u, "/kstat/none"), 0), -ENOENT);

	// The old device number of the root filesystem, and one nobody mounted.
	KASSERT_EQ(sys_stat64(ustr(up, u, "/"), (void __user *)out), 0L);
	unsigned int root_dev = (unsigned int)le(o, 4);
	KEXPECT_EQ(sys_ustat(root_dev, (void __user *)out), 0L);
	KEXPECT_EQ(sys_ustat(new_encode_dev(MKDEV(4095, 4095)), (void __user *)out), -EINVAL);

	KEXPECT_EQ(sys_truncate(ustr(up, u, "/kstat"), 0), -EISDIR);
	KEXPECT_EQ(sys_truncate(ustr(up, u, "/kstat/fifo"), 0), -EINVAL);
	KEXPECT_EQ(sys_truncate(ustr(up, u, "/kstat/fifo"), -1), -EINVAL);
	KEXPECT_EQ(sys_fallocate(1000, 0, 0, 1), -EBADF);
}

KTEST(stat, chdir_and_fchdir)
{
	KASSERT_TRUE(made_tree());
	user_pages up;
	KASSERT_TRUE(up.map(0x7));
	const unsigned long u = user_pages::base;
	struct path old;
	get_fs_pwd(current->fs, &old);

	KASSERT_EQ(sys_chdir(ustr(up, u, "/kstat")), 0L);
	KEXPECT_EQ(sys_stat64(ustr(up, u, "fifo"), (void __user *)(u + PAGE_SIZE)), 0L);
	KEXPECT_EQ(sys_chdir(ustr(up, u, "fifo")), -ENOTDIR);

	// A descriptor of a non-directory and one of a directory.
	struct path p;
	KASSERT_EQ(kern_path("/kstat/sub", 0, &p), 0);
	struct file *d = dentry_open(&p, OF_PATH, current_cred());
	path_put(&p);
	KASSERT_TRUE(!IS_ERR(d));
	int fd = get_unused_fd_flags(0);
	KASSERT_TRUE(fd >= 0);
	fd_install((unsigned)fd, d);
	KEXPECT_EQ(sys_fchdir((unsigned)fd), 0L); // path-only descriptors do
	KEXPECT_EQ(sys_stat64(ustr(up, u, "../null"), (void __user *)(u + PAGE_SIZE)), 0L);
	KEXPECT_EQ(close_fd((unsigned)fd), 0);
	KEXPECT_EQ(sys_fchdir(100000), -EBADF);

	set_fs_pwd(current->fs, &old);
	path_put(&old);
}

// Access checks use the real ids and drop the capabilities of a non-root
// real user; chroot needs capability 18.
KTEST(stat, access_with_real_ids_and_chroot_without_capability)
{
	KASSERT_TRUE(made_tree());
	user_pages up;
	KASSERT_TRUE(up.map(0x7));
	const unsigned long u = user_pages::base;

	struct cred *c = prepare_creds();
	KASSERT_TRUE(c);
	c->uid = kuid_t{ 1000 }; // a set-user-ID-root program run by user 1000
	const struct cred *old = override_creds(c);
	// The FIFO is root's with mode 0600: the real user may not read it.
	KEXPECT_EQ(sys_access(ustr(up, u, "/kstat/fifo"), 4), -EACCES);
	// With the effective ids (still root, with capabilities) it may.
	KEXPECT_EQ(sys_faccessat2(AT_FDCWD, ustr(up, u, "/kstat/fifo"), 4, 0x200), 0L);
	revert_creds(old);
	put_cred(c);

	c = prepare_creds();
	KASSERT_TRUE(c);
	cap_lower(&c->cap_effective, CAP_SYS_CHROOT);
	old = override_creds(c);
	KEXPECT_EQ(sys_chroot(ustr(up, u, "/kstat/sub")), -EPERM);
	KEXPECT_EQ(sys_chroot(ustr(up, u, "/kstat/fifo")), -ENOTDIR);
	revert_creds(old);
	put_cred(c);
}

KTEST(stat, getdents64_lists_a_ramfs_directory)
{
	KASSERT_TRUE(made_tree());
	user_pages up;
	KASSERT_TRUE(up.map(0x7));
	const unsigned long u = user_pages::base;
	const u8 *o = up.alias(u);

	struct path p;
	KASSERT_EQ(kern_path("/kstat", LKUP_FOLLOW, &p), 0);
	struct file *f = dentry_open(&p, OF_DIRECTORY, current_cred());
	path_put(&p);
	KASSERT_TRUE(!IS_ERR(f));
	int fd = get_unused_fd_flags(0);
	KASSERT_TRUE(fd >= 0);
	fd_install((unsigned)fd, f);

	// "." alone needs 24 bytes.
	KEXPECT_EQ(sys_getdents64((unsigned)fd, (void __user *)u, 23), -EINVAL);
	long n = sys_getdents64((unsigned)fd, (void __user *)u, PAGE_SIZE);
	KASSERT_TRUE(n > 0);
	// Walk the records: every name once, types from the modes.
	const char *names[] = { ".", "..", "sub", "fifo", "null", "link" };
	const u8 types[] = { DT_DIR, DT_DIR, DT_DIR, DT_FIFO, DT_CHR, DT_LNK };
	int seen[6] = {};
	s64 first_off = 0, last_off = 0;
	for (long at = 0; at < n;) {
		unsigned reclen = (unsigned)le(o + at + 16, 2);
		KASSERT_TRUE(reclen >= 24 && reclen % 8 == 0);
		const char *name = (const char *)o + at + 19;
		for (int i = 0; i < 6; i++)
			if (!strcmp(name, names[i])) {
				seen[i]++;
				KEXPECT_EQ(o[at + 18], types[i]);
			}
		KEXPECT_EQ(reclen, (unsigned)((strlen(name) + 27) & ~7u));
		last_off = (s64)le(o + at + 8, 8);
		if (!at)
			first_off = last_off;
		at += reclen;
	}
	for (int i = 0; i < 5; i++)
		KEXPECT_EQ(seen[i], 1);
	KEXPECT_EQ(seen[5], have_link ? 1 : 0);
	KEXPECT_EQ(last_off, f->f_pos);
	KEXPECT_EQ(sys_getdents64((unsigned)fd, (void __user *)u, PAGE_SIZE), 0L);

	// Resuming at the first record's d_off skips only ".".
	KEXPECT_EQ(f->f_op->llseek(f, first_off, 0), first_off);
	n = sys_getdents64((unsigned)fd, (void __user *)u, PAGE_SIZE);
	KEXPECT_GT(n, 0L);
	KEXPECT_STREQ((const char *)o + 19, "..");

	// The old form: the type in the last byte.
	KEXPECT_EQ(f->f_op->llseek(f, 0, 0), 0);
	n = sys_getdents((unsigned)fd, (void __user *)u, PAGE_SIZE);
	KASSERT_TRUE(n > 0);
	KEXPECT_EQ(le(o + 8, 2), 16u);
	KEXPECT_STREQ((const char *)o + 10, ".");
	KEXPECT_EQ(o[15], DT_DIR);

	// A buffer in the unmapped page faults.
	KEXPECT_EQ(f->f_op->llseek(f, 0, 0), 0);
	KEXPECT_EQ(sys_getdents64((unsigned)fd, (void __user *)(u + 3 * PAGE_SIZE), PAGE_SIZE), -EFAULT);
	KEXPECT_EQ(close_fd((unsigned)fd), 0);
	KEXPECT_EQ(sys_getdents64((unsigned)fd, (void __user *)u, PAGE_SIZE), -EBADF);
}

// The /proc/filesystems text and the dynamic-debug control file: a byte at
// a time gives what one read gives.
KTEST(seq_file, one_byte_reads_equal_one_read)
{
	const size_t cap = 256 * 1024;
	char *whole = (char *)kvmalloc(cap, GFP_KERNEL);
	char *bytes = (char *)kvmalloc(cap, GFP_KERNEL);
	KASSERT_TRUE(whole && bytes);

	struct file f = {};
	KASSERT_EQ(single_open(&f, filesystems_proc_show, nullptr), 0);
	ssize_t a = read_seq(&f, whole, cap, cap);
	ssize_t b = read_seq(&f, bytes, cap, 1);
	KEXPECT_GT(a, 0);
	KEXPECT_EQ(a, b);
	KEXPECT_EQ(memcmp(whole, bytes, (size_t)a), 0);
	whole[a > 0 ? a : 0] = 0;
	KEXPECT_TRUE(strstr(whole, "nodev\tramfs\n") != nullptr);
	KEXPECT_EQ(single_release(nullptr, &f), 0);

	struct file g = {};
	KASSERT_EQ(ddebug_proc_open(nullptr, &g), 0);
	a = read_seq(&g, whole, cap, cap);
	b = read_seq(&g, bytes, cap, 1);
	KEXPECT_GT(a, 0);
	KEXPECT_EQ(a, b);
	KEXPECT_EQ(memcmp(whole, bytes, (size_t)a), 0);
	KEXPECT_EQ(memcmp(whole, "# filename:lineno [module]function flags format\n", 48), 0);
	KEXPECT_EQ(seq_release_private(nullptr, &g), 0);

	kvfree(whole);
	kvfree(bytes);
}
