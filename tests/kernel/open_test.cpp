// Opening by path in the image, on the rootfs (a ramfs): creation with and
// without exclusion, links met as the last component, trailing slashes,
// truncation, path-only and temporary opens, walks relative to a
// descriptor, and data written through one open read back through another.
#include "ktest.h"
#include "ktest_fs.h"
#include <telvo/file.h>
#include <telvo/fcntl.h>
#include <telvo/pagemap.h>
#include <telvo/fdtable.h>
#include <telvo/fs.h>
#include <telvo/namei.h>
#include <telvo/dcache.h>
#include <telvo/ramfs.h>
#include <telvo/kdev_t.h>
#include <telvo/fs_context.h>
#include <telvo/mount.h>
#include <telvo/stat.h>
#include <telvo/init_syscalls.h>
#include <telvo/fs_struct.h>
#include <telvo/kthread.h>
#include <telvo/completion.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/pid.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>
#include <telvo/printk.h>
#include <telvo/err.h>
#include <telvo/errno.h>

namespace {

// 0 or the open's error; the file is dropped again.
int try_open(const char *name, int flags, umode_t mode = 0)
{
	struct file *f = filp_open(name, flags, mode);
	if (IS_ERR(f))
		return (int)PTR_ERR(f);
	fput(f);
	return 0;
}

// A fresh directory for one case.
const char *case_dir(char *buf, size_t len, const char *name)
{
	snprintf(buf, len, "/ktopen-%s", name);
	int err = init_mkdir(buf, 0755);
	return err ? nullptr : buf;
}

const char *path_in(char *buf, size_t len, const char *dir, const char *name)
{
	snprintf(buf, len, "%s/%s", dir, name);
	return buf;
}

constinit const struct inode_operations link_iops = {
	.get_link = [](struct dentry *, struct inode *inode, struct delayed_call *) -> const char * {
		return inode->i_link;
	},
};

// A symbolic link in a ramfs directory whose body stays in memory (body
// must outlive the link); the dentry is pinned like every ramfs name.
int make_link(const char *dirpath, const char *name, const char *body)
{
	struct path dir;
	int err = kern_path(dirpath, LKUP_FOLLOW | LKUP_DIRECTORY, &dir);
	if (err)
		return err;
	struct inode *dinode = dir.dentry->d_inode;
	down_write(&dinode->i_rwsem);
	struct dentry *d = lookup_one_len(name, dir.dentry, (int)strlen(name));
	if (IS_ERR(d)) {
		err = (int)PTR_ERR(d);
	} else {
		struct inode *inode = ramfs_get_inode(dir.dentry->d_sb, dinode, S_IFLNK | 0777, 0);
		if (!inode) {
			dput(d);
			err = -ENOSPC;
		} else {
			inode->i_link = const_cast<char *>(body);
			inode->i_op = &link_iops;
			d_instantiate(d, inode);
		}
	}
	up_write(&dinode->i_rwsem);
	path_put(&dir);
	return err;
}

loff_t size_of(const char *name)
{
	struct path p;
	if (kern_path(name, 0, &p))
		return -1;
	loff_t size = i_size_read(p.dentry->d_inode);
	path_put(&p);
	return size;
}

// Writes text through one open, closes it, reads it back through another.
bool write_then_read(const char *name, int wflags, const char *text, char *back, size_t backlen)
{
	struct file *w = filp_open(name, wflags, 0644);
	if (IS_ERR(w))
		return false;
	loff_t pos = 0;
	ssize_t n = kernel_write(w, text, strlen(text), &pos);
	fput(w);
	if (n != (ssize_t)strlen(text))
		return false;
	struct file *r = filp_open(name, OF_LARGEFILE, 0);
	if (IS_ERR(r))
		return false;
	pos = 0;
	memset(back, 0, backlen);
	n = kernel_read(r, back, backlen - 1, &pos);
	fput(r);
	return n >= 0;
}

} // namespace

KTEST(open, initramfs_file_readable_at_boot)
{
	static const char expect[] = "hello from the test archive\n";
	struct file *f = filp_open("/ktest/hello", 0, 0);
	KASSERT_TRUE(!(IS_ERR(f)));
	char buf[64] = {};
	loff_t pos = 0;
	ssize_t n = kernel_read(f, buf, sizeof(buf) - 1, &pos);
	KEXPECT_EQ(n, (ssize_t)strlen(expect));
	KEXPECT_STREQ(buf, expect);
	KEXPECT_EQ(f->f_inode->i_mode & 07777, 0644u);
	fput(f);
}

KTEST(open, write_then_read_back_through_ramfs)
{
	char dbuf[64], nbuf[96], back[64];
	const char *dir = case_dir(dbuf, sizeof(dbuf), "rw");
	KASSERT_TRUE(dir);
	const char *name = path_in(nbuf, sizeof(nbuf), dir, "a");

	KEXPECT_TRUE(write_then_read(name, OF_CREAT | O_WRONLY, "first words", back, sizeof(back)));
	KEXPECT_STREQ(back, "first words");
	KEXPECT_EQ(size_of(name), (loff_t)11);

	// Appending keeps what was there.
	KEXPECT_TRUE(write_then_read(name, O_WRONLY | OF_APPEND, "+more", back, sizeof(back)));
	KEXPECT_STREQ(back, "first words+more");

	// A second page, and a hole read back as zeros.
	struct file *f = filp_open(name, O_RDWR, 0);
	KASSERT_TRUE(!(IS_ERR(f)));
	loff_t pos = 6000;
	KEXPECT_EQ(kernel_write(f, "far", 3, &pos), (ssize_t)3);
	char mid[8] = { 1, 1, 1, 1, 1, 1, 1, 1 };
	pos = 4090;
	KEXPECT_EQ(kernel_read(f, mid, sizeof(mid), &pos), (ssize_t)sizeof(mid));
	for (char c : mid)
		KEXPECT_EQ(c, 0);
	KEXPECT_EQ(i_size_read(f->f_inode), (loff_t)6003);
	fput(f);
}

KTEST(open, create_and_exclusive_rules)
{
	char dbuf[64], nbuf[96];
	const char *dir = case_dir(dbuf, sizeof(dbuf), "excl");
	KASSERT_TRUE(dir);
	const char *name = path_in(nbuf, sizeof(nbuf), dir, "f");

	KEXPECT_EQ(try_open(name, O_RDONLY), -ENOENT);
	KEXPECT_EQ(try_open(name, OF_CREAT | OF_EXCL | O_WRONLY, 0600), 0);
	// Existing: exclusive refuses, plain create opens it.
	KEXPECT_EQ(try_open(name, OF_CREAT | OF_EXCL | O_WRONLY, 0600), -EEXIST);
	KEXPECT_EQ(try_open(name, OF_CREAT | O_RDONLY, 0600), 0);
	// The umask took its bits; the type is a regular file.
	struct path p;
	KASSERT_EQ(kern_path(name, 0, &p), 0);
	KEXPECT_EQ(p.dentry->d_inode->i_mode & S_IFMT, (umode_t)S_IFREG);
	KEXPECT_EQ(p.dentry->d_inode->i_mode & 07777, (umode_t)(0600 & ~current_umask()));
	path_put(&p);

	// A directory: create gives -EISDIR, so does writing it.
	KEXPECT_EQ(try_open(dir, OF_CREAT | O_RDONLY, 0600), -EISDIR);
	KEXPECT_EQ(try_open(dir, O_WRONLY), -EISDIR);
	KEXPECT_EQ(try_open(dir, O_RDONLY | OF_DIRECTORY), 0);
}

KTEST(open, trailing_slashes_and_directory_flag)
{
	char dbuf[64], nbuf[96], sbuf[96];
	const char *dir = case_dir(dbuf, sizeof(dbuf), "slash");
	KASSERT_TRUE(dir);
	const char *name = path_in(nbuf, sizeof(nbuf), dir, "f");
	KASSERT_EQ(try_open(name, OF_CREAT | O_WRONLY, 0644), 0);

	KEXPECT_EQ(try_open(name, O_RDONLY | OF_DIRECTORY), -ENOTDIR);
	snprintf(sbuf, sizeof(sbuf), "%s/", name);
	KEXPECT_EQ(try_open(sbuf, O_RDONLY), -ENOTDIR);
	// Creating through a trailing slash is refused before any lookup.
	KEXPECT_EQ(try_open(sbuf, OF_CREAT | O_WRONLY, 0644), -EISDIR);
	path_in(sbuf, sizeof(sbuf), dir, "new/");
	KEXPECT_EQ(try_open(sbuf, OF_CREAT | O_WRONLY, 0644), -EISDIR);
	path_in(sbuf, sizeof(sbuf), dir, "new");
	KEXPECT_EQ(try_open(sbuf, O_RDONLY), -ENOENT);
	// "." and ".." as the last component open the directory.
	path_in(sbuf, sizeof(sbuf), dir, ".");
	KEXPECT_EQ(try_open(sbuf, O_RDONLY), 0);
	KEXPECT_EQ(try_open(sbuf, OF_CREAT | O_RDONLY, 0644), -EISDIR);
	path_in(sbuf, sizeof(sbuf), dir, "..");
	KEXPECT_EQ(try_open(sbuf, O_RDONLY | OF_DIRECTORY), 0);
}

KTEST(open, links_as_the_last_component)
{
	static const char body[] = "target";
	static const char loop_body[] = "loop";
	char dbuf[64], lbuf[96], tbuf[96];
	const char *dir = case_dir(dbuf, sizeof(dbuf), "links");
	KASSERT_TRUE(dir);
	KASSERT_EQ(make_link(dir, "dangling", body), 0);
	KASSERT_EQ(make_link(dir, "loop", loop_body), 0);
	const char *link = path_in(lbuf, sizeof(lbuf), dir, "dangling");
	const char *target = path_in(tbuf, sizeof(tbuf), dir, "target");

	// Exclusive create never follows: the link itself exists.
	KEXPECT_EQ(try_open(link, OF_CREAT | OF_EXCL | O_WRONLY, 0644), -EEXIST);
	KEXPECT_EQ(try_open(target, O_RDONLY), -ENOENT);
	KEXPECT_EQ(try_open(link, O_RDONLY), -ENOENT);
	KEXPECT_EQ(try_open(link, O_RDONLY | OF_NOFOLLOW), -ELOOP);
	// Plain create follows the dangling link and makes its target.
	KEXPECT_EQ(try_open(link, OF_CREAT | O_WRONLY, 0644), 0);
	KEXPECT_EQ(try_open(target, O_RDONLY), 0);
	char back[16];
	KEXPECT_TRUE(write_then_read(link, O_WRONLY, "via", back, sizeof(back)));
	KEXPECT_STREQ(back, "via");
	KEXPECT_EQ(size_of(target), (loff_t)3);
	// A link naming itself runs out of the link budget.
	path_in(lbuf, sizeof(lbuf), dir, "loop");
	KEXPECT_EQ(try_open(lbuf, O_RDONLY), -ELOOP);
	KEXPECT_EQ(try_open(lbuf, OF_CREAT | O_WRONLY, 0644), -ELOOP);
	// Path-only with no-follow names the link itself.
	struct file *f = filp_open(link, OF_PATH | OF_NOFOLLOW, 0);
	KASSERT_TRUE(!(IS_ERR(f)));
	KEXPECT_TRUE(S_ISLNK(f->f_inode->i_mode));
	fput(f);
}

KTEST(open, truncation_on_open)
{
	char dbuf[64], nbuf[96], back[16];
	const char *dir = case_dir(dbuf, sizeof(dbuf), "trunc");
	KASSERT_TRUE(dir);
	const char *name = path_in(nbuf, sizeof(nbuf), dir, "f");
	KASSERT_TRUE(write_then_read(name, OF_CREAT | O_WRONLY, "0123456789", back, sizeof(back)));

	// Truncation with read-only access is asked for too: it needs write
	// permission, which the suite thread has.
	struct file *f = filp_open(name, O_WRONLY | OF_TRUNC, 0);
	KASSERT_TRUE(!(IS_ERR(f)));
	KEXPECT_EQ(i_size_read(f->f_inode), (loff_t)0);
	fput(f);
	KEXPECT_TRUE(write_then_read(name, O_WRONLY | OF_TRUNC, "ab", back, sizeof(back)));
	KEXPECT_STREQ(back, "ab");

	// A file being executed refuses truncation and keeps its data.
	struct path p;
	KASSERT_EQ(kern_path(name, 0, &p), 0);
	struct inode *inode = p.dentry->d_inode;
	// The writers' last puts are deferred in a kernel thread: wait for
	// them before denying writes as a running program does.
	flush_delayed_fput();
	int none = 0;
	for (int i = 0; i < 100000 && !atomic_try_cmpxchg(&inode->i_writecount, &none, -1); i++) {
		none = 0;
		yield();
	}
	KASSERT_EQ(atomic_read(&inode->i_writecount), -1);
	KEXPECT_EQ(try_open(name, O_RDONLY | OF_TRUNC), -ETXTBSY);
	atomic_inc(&inode->i_writecount);
	KEXPECT_EQ(i_size_read(inode), (loff_t)2);
	path_put(&p);
}

KTEST(open, path_only_descriptor_cannot_read)
{
	struct file *f = filp_open("/ktest/hello", OF_PATH | O_RDWR | OF_CREAT | OF_TRUNC, 0);
	KASSERT_TRUE(!(IS_ERR(f)));
	// Only the path-only flags stay; the mode is exactly path and opened.
	KEXPECT_EQ(f->f_mode, (fmode_t)(FMODE_PATH | FMODE_OPENED));
	KEXPECT_EQ(f->f_flags & (OF_CREAT | OF_TRUNC | OF_ACCMODE), 0u);
	int fd = get_unused_fd_flags(0);
	KASSERT_TRUE(fd >= 0);
	fd_install(fd, f);
	KEXPECT_EQ(ksys_read(fd, nullptr, 1), (ssize_t)-EBADF);
	KEXPECT_EQ(ksys_write(fd, nullptr, 1), (ssize_t)-EBADF);
	KEXPECT_EQ(close_fd(fd), 0);
	// Nothing was truncated.
	KEXPECT_EQ(size_of("/ktest/hello"), (loff_t)28);
}

KTEST(open, walks_relative_to_a_descriptor)
{
	char dbuf[64], nbuf[96], back[16];
	const char *dir = case_dir(dbuf, sizeof(dbuf), "dfd");
	KASSERT_TRUE(dir);
	const char *name = path_in(nbuf, sizeof(nbuf), dir, "f");
	KASSERT_TRUE(write_then_read(name, OF_CREAT | O_WRONLY, "rel", back, sizeof(back)));

	struct open_flags op;
	struct open_how how = build_open_how(O_RDONLY, 0);
	KASSERT_EQ(build_open_flags(&how, &op), 0);
	auto open_at = [&](int dfd, const char *rel) -> int {
		struct filename *fn = getname_kernel(rel);
		struct file *f = do_filp_open(dfd, fn, &op);
		putname(fn);
		if (IS_ERR(f))
			return (int)PTR_ERR(f);
		fput(f);
		return 0;
	};

	// A path-only descriptor of the directory is enough to start from.
	struct file *d = filp_open(dir, OF_PATH | OF_DIRECTORY, 0);
	KASSERT_TRUE(!(IS_ERR(d)));
	int dfd = get_unused_fd_flags(0);
	KASSERT_TRUE(dfd >= 0);
	fd_install(dfd, d);
	struct file *r = filp_open(name, O_RDONLY, 0);
	KASSERT_TRUE(!(IS_ERR(r)));
	int ffd = get_unused_fd_flags(0);
	KASSERT_TRUE(ffd >= 0);
	fd_install(ffd, r);

	KEXPECT_EQ(open_at(dfd, "f"), 0);
	KEXPECT_EQ(open_at(dfd, "./f"), 0);
	KEXPECT_EQ(open_at(dfd, "missing"), -ENOENT);
	KEXPECT_EQ(open_at(ffd, "f"), -ENOTDIR);
	KEXPECT_EQ(open_at(1000000, "f"), -EBADF);
	// An absolute name ignores the descriptor.
	KEXPECT_EQ(open_at(1000000, "/ktest/hello"), 0);

	KEXPECT_EQ(close_fd(ffd), 0);
	KEXPECT_EQ(close_fd(dfd), 0);
}

KTEST(open, temporary_files)
{
	char dbuf[64];
	const char *dir = case_dir(dbuf, sizeof(dbuf), "tmp");
	KASSERT_TRUE(dir);

	struct file *f = filp_open(dir, OF_TMPFILE | OF_DIRECTORY | O_RDWR, 0600);
	KASSERT_TRUE(!(IS_ERR(f)));
	struct inode *inode = f->f_inode;
	KEXPECT_TRUE(S_ISREG(inode->i_mode));
	KEXPECT_EQ(inode->i_nlink, 0u);
	KEXPECT_TRUE(inode->i_state & I_MAY_LINK);
	loff_t pos = 0;
	KEXPECT_EQ(kernel_write(f, "tmp", 3, &pos), (ssize_t)3);
	char back[4] = {};
	pos = 0;
	KEXPECT_EQ(kernel_read(f, back, 3, &pos), (ssize_t)3);
	KEXPECT_STREQ(back, "tmp");
	fput(f);

	// With exclusion it may never get a name.
	f = filp_open(dir, OF_TMPFILE | OF_DIRECTORY | OF_EXCL | O_WRONLY, 0600);
	KASSERT_TRUE(!(IS_ERR(f)));
	KEXPECT_FALSE(f->f_inode->i_state & I_MAY_LINK);
	fput(f);

	// The request itself is checked first.
	KEXPECT_EQ(try_open(dir, OF_TMPFILE | OF_DIRECTORY | O_RDONLY, 0600), -EINVAL);
	KEXPECT_EQ(try_open("/ktest/hello", OF_TMPFILE | OF_DIRECTORY | O_RDWR, 0600), -ENOTDIR);
}

KTEST(open, root_given_by_the_caller)
{
	struct path root;
	KASSERT_EQ(kern_path("/ktest", LKUP_FOLLOW | LKUP_DIRECTORY, &root), 0);
	struct file *f = file_open_root(&root, "hello", O_RDONLY, 0);
	KEXPECT_FALSE(IS_ERR(f));
	if (!IS_ERR(f))
		fput(f);
	// ".." and "/" stop at the given root.
	f = file_open_root(&root, "../../hello", O_RDONLY, 0);
	KEXPECT_FALSE(IS_ERR(f));
	if (!IS_ERR(f))
		fput(f);
	f = file_open_root(&root, "/hello", O_RDONLY, 0);
	KEXPECT_FALSE(IS_ERR(f));
	if (!IS_ERR(f))
		fput(f);
	path_put(&root);
}

namespace {
struct Racer {
	const char *name;
	struct completion go;
	int result;
	struct completion done;
};

int race_create(void *arg)
{
	Racer *r = (Racer *)arg;
	wait_for_completion(&r->go);
	r->result = try_open(r->name, OF_CREAT | OF_EXCL | O_WRONLY, 0644);
	complete(&r->done);
	return 0;
}
} // namespace

KTEST(open, exclusive_creates_race_to_one_winner)
{
	char dbuf[64], nbuf[96];
	const char *dir = case_dir(dbuf, sizeof(dbuf), "race");
	KASSERT_TRUE(dir);
	for (int round = 0; round < 20; round++) {
		char leaf[8];
		snprintf(leaf, sizeof(leaf), "r%d", round);
		path_in(nbuf, sizeof(nbuf), dir, leaf);
		Racer r[3];
		for (auto &x : r) {
			x.name = nbuf;
			init_completion(&x.go);
			init_completion(&x.done);
			x.result = 1;
			struct task_struct *t = kthread_run(race_create, &x, "ktopen-race");
			KASSERT_TRUE(!(IS_ERR(t)));
		}
		for (auto &x : r)
			complete(&x.go);
		int wins = 0, exists = 0;
		for (auto &x : r) {
			wait_for_completion(&x.done);
			wins += x.result == 0;
			exists += x.result == -EEXIST;
		}
		KEXPECT_EQ(wins, 1);
		KEXPECT_EQ(exists, 2);
	}
}

// The suites run in the first thread, whose 0, 1 and 2 start-up opened.
// Process 1 opened them before the suites started.
KTEST(open, console_on_descriptors_0_to_2)
{
	struct task_struct *init = get_pid_task(find_vpid(1), PIDTYPE_PID);
	KASSERT_TRUE(init != nullptr);
	struct file *f[3];
	for (int fd = 0; fd < 3; fd++)
		f[fd] = fget_task(init, (unsigned int)fd);
	put_task_struct(init);
	for (int fd = 0; fd < 3; fd++)
		KASSERT_TRUE(f[fd] != nullptr);
	KEXPECT_TRUE(f[0] == f[1] && f[1] == f[2]);
	KEXPECT_TRUE(S_ISCHR(f[0]->f_inode->i_mode));
	KEXPECT_EQ(f[0]->f_inode->i_rdev, MKDEV(5, 1));
	KEXPECT_EQ(f[0]->f_mode & (FMODE_READ | FMODE_WRITE), (fmode_t)(FMODE_READ | FMODE_WRITE));
	static const char line[] = "open: a line written to descriptor 1\n";
	loff_t pos = 0;
	KEXPECT_EQ(kernel_write(f[1], line, sizeof(line) - 1, &pos), (ssize_t)(sizeof(line) - 1));
	for (struct file *x : f)
		fput(x);
}

/*
 * A filesystem that opens and creates in one step (atomic_open) and whose
 * files can ask for the whole open to be repeated: names starting with
 * 'o' are created and opened by the filesystem, 'd' are declined.
 */
namespace {
struct AtomicFs {
	int stale_left; // opens still to refuse with the repeat request
	int opens;
	int atomic_calls;
};
constinit AtomicFs afs = {};

int afs_file_open(struct inode *, struct file *)
{
	afs.opens++;
	if (afs.stale_left) {
		afs.stale_left--;
		return -EOPENSTALE;
	}
	return 0;
}

constinit const struct file_operations afs_fops = {
	.open = afs_file_open,
};

struct inode *afs_inode(struct super_block *sb, umode_t mode);

int afs_atomic_open(struct inode *dir, struct dentry *dentry, struct file *file, unsigned open_flag,
		    umode_t mode)
{
	afs.atomic_calls++;
	if (dentry->d_name.name[0] != 'o' || !(open_flag & OF_CREAT))
		return finish_no_open(file, nullptr);
	struct inode *inode = afs_inode(dir->i_sb, S_IFREG | mode);
	if (!inode)
		return -ENOMEM;
	// A name met for the first time is still in lookup: adding ends that.
	if (d_in_lookup(dentry))
		d_add(dentry, inode);
	else
		d_instantiate(dentry, inode);
	dget(dentry); // pinned: nothing could look it up again
	file->f_mode |= FMODE_CREATED;
	return finish_open(file, dentry, nullptr);
}

constinit const struct inode_operations afs_dir_iops = {
	.lookup = simple_lookup,
	.atomic_open = afs_atomic_open,
};

struct inode *afs_inode(struct super_block *sb, umode_t mode)
{
	struct inode *i = ktest_fs_inode(sb, mode);
	if (!i)
		return nullptr;
	if (S_ISDIR(mode)) {
		i->i_op = &afs_dir_iops;
		i->i_fop = &simple_dir_operations;
	} else {
		i->i_fop = &afs_fops;
	}
	return i;
}

struct inode *afs_root(struct super_block *sb) { return afs_inode(sb, S_IFDIR | 0755); }

constinit struct file_system_type afs_type = {
	.name = "ktestopenfs",
	.init_fs_context = ktest_fs<afs_root>::init_fs_context,
	.kill_sb = kill_litter_super,
};

int open_in(const struct path *root, const char *name, int flags, umode_t mode = 0, fmode_t *fmode = nullptr)
{
	struct file *f = file_open_root(root, name, flags, mode);
	if (IS_ERR(f))
		return (int)PTR_ERR(f);
	if (fmode)
		*fmode = f->f_mode;
	fput(f);
	return 0;
}
} // namespace

KTEST(open, filesystem_opens_creates_declines_and_asks_again)
{
	KASSERT_EQ(register_filesystem(&afs_type), 0);
	struct vfsmount *k = kern_mount(&afs_type);
	KASSERT_TRUE(!IS_ERR(k));
	struct path root = { k, k->mnt_root };
	afs = {};

	// Created and opened by the filesystem in one step.
	fmode_t mode = 0;
	KEXPECT_EQ(open_in(&root, "o1", OF_CREAT | O_WRONLY, 0644, &mode), 0);
	KEXPECT_TRUE(mode & FMODE_CREATED);
	KEXPECT_TRUE(mode & FMODE_OPENED);
	KEXPECT_EQ(afs.atomic_calls, 1);
	KEXPECT_EQ(afs.opens, 1);
	// Now cached and positive: opened the ordinary way, no creation.
	KEXPECT_EQ(open_in(&root, "o1", OF_CREAT | O_RDONLY, 0644, &mode), 0);
	KEXPECT_FALSE(mode & FMODE_CREATED);
	KEXPECT_EQ(open_in(&root, "o1", OF_CREAT | OF_EXCL | O_RDONLY, 0644), -EEXIST);
	KEXPECT_EQ(afs.atomic_calls, 1);
	KEXPECT_EQ(afs.opens, 2);

	// Declined, and nothing there.
	KEXPECT_EQ(open_in(&root, "d1", O_RDONLY), -ENOENT);
	KEXPECT_EQ(afs.atomic_calls, 2);

	// One repeat request: the walk runs again and the open succeeds.
	afs.opens = 0;
	afs.stale_left = 1;
	KEXPECT_EQ(open_in(&root, "o1", O_RDONLY), 0);
	KEXPECT_EQ(afs.opens, 2);
	// Asking every time: lockless, referenced, revalidating, then give up.
	afs.opens = 0;
	afs.stale_left = 100;
	KEXPECT_EQ(open_in(&root, "o1", O_RDONLY), -ESTALE);
	KEXPECT_EQ(afs.opens, 3);
	afs.stale_left = 0;

	// Read-only: creating refuses only names that do not exist.
	WRITE_ONCE(k->mnt_flags, k->mnt_flags | MNTF_READONLY);
	KEXPECT_EQ(open_in(&root, "o1", OF_CREAT | O_RDONLY, 0644), 0);
	KEXPECT_EQ(open_in(&root, "o2", OF_CREAT | O_RDONLY, 0644), -EROFS);
	KEXPECT_EQ(open_in(&root, "d2", OF_CREAT | O_RDONLY, 0644), -EROFS);
	KEXPECT_EQ(open_in(&root, "o1", O_WRONLY), -EROFS);
	KEXPECT_EQ(open_in(&root, "o1", O_RDONLY | OF_TRUNC), -EROFS);
	WRITE_ONCE(k->mnt_flags, k->mnt_flags & ~MNTF_READONLY);

	kern_unmount(k);
	KEXPECT_EQ(unregister_filesystem(&afs_type), 0);
}
