// The /proc tree in the image: creation rules and their warnings, listing
// order and link counts, proxies of a removed entry, removal waiting for a
// reader, the mount options, and a process's own status and stat files.
#include "ktest.h"
#include <telvo/proc_fs.h>
#include <telvo/fs.h>
#include <telvo/file.h>
#include <telvo/fcntl.h>
#include <telvo/dcache.h>
#include <telvo/namei.h>
#include <telvo/path.h>
#include <telvo/stat.h>
#include <telvo/init_syscalls.h>
#include <telvo/kthread.h>
#include <telvo/completion.h>
#include <telvo/sched.h>
#include <telvo/sched/signal.h>
#include <telvo/seq_file.h>
#include <telvo/uio.h>
#include <telvo/string.h>
#include <telvo/kstrtox.h>
#include <telvo/sprintf.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include "fs/proc/internal.h"
#include "fs/internal.h"

namespace {

constexpr const char *MNT = "/ktproc";

// Mounts proc once for the suite's cases.
bool mounted()
{
	static int state;
	if (!state) {
		int err = init_mkdir(MNT, 0555);
		if (!err || err == -EEXIST)
			err = init_mount("proc", MNT, "proc", 0, nullptr);
		state = err ? -1 : 1;
	}
	return state == 1;
}

struct listing {
	struct dir_context ctx;
	char names[16][24];
	loff_t pos[16];
	int n;
};

bool collect(struct dir_context *ctx, const char *name, int len, loff_t pos, u64 ino, unsigned int type)
{
	struct listing *l = container_of(ctx, struct listing, ctx);
	if (l->n >= 16)
		return false;
	int c = len < 23 ? len : 23;
	memcpy(l->names[l->n], name, c);
	l->names[l->n][c] = '\0';
	l->pos[l->n] = pos;
	l->n++;
	return true;
}

int list_dir(const char *path, struct listing *l)
{
	struct file *f = filp_open(path, O_RDONLY | OF_DIRECTORY, 0);
	if (IS_ERR(f))
		return (int)PTR_ERR(f);
	memset(l, 0, sizeof(*l));
	l->ctx.actor = collect;
	int err = iterate_dir(f, &l->ctx);
	fput(f);
	return err;
}

// Reads a whole small file; the length or an error.
ssize_t read_file(const char *path, char *buf, size_t cap)
{
	struct file *f = filp_open(path, O_RDONLY, 0);
	if (IS_ERR(f))
		return PTR_ERR(f);
	loff_t pos = 0;
	size_t got = 0;
	ssize_t n = 0;
	while (got < cap - 1 && (n = kernel_read(f, buf + got, cap - 1 - got, &pos)) > 0)
		got += (size_t)n;
	fput(f);
	buf[got] = '\0';
	return n < 0 ? n : (ssize_t)got;
}

unsigned int stat_nlink(const char *path)
{
	struct kstat st;
	if (init_stat(path, &st, 0))
		return 0;
	return st.nlink;
}

KTEST(procfs, creation_rules_warn_and_refuse)
{
	struct {
		const char *name;
		const char *warning;
	} cases[] = {
		{ ".", "name '.'" },
		{ "..", "name '..'" },
		{ "", "name len 0" },
		{ "42", "create '/proc/42' by hand" },
		{ "ktnosuchdir/foo", "name 'ktnosuchdir/foo'" },
	};
	for (auto &c : cases) {
		int before = ktest_log_count(c.warning);
		KEXPECT_TRUE(proc_mkdir(c.name, nullptr) == nullptr);
		KEXPECT_EQ(ktest_log_count(c.warning), before + 1);
	}
	char longname[257];
	memset(longname, 'x', 256);
	longname[256] = '\0';
	int before = ktest_log_count("name len 256");
	KEXPECT_TRUE(proc_mkdir(longname, nullptr) == nullptr);
	KEXPECT_EQ(ktest_log_count("name len 256"), before + 1);

	// 042 and self2 are names, not numbers.
	struct proc_dir_entry *a = proc_mkdir("042", nullptr);
	struct proc_dir_entry *b = proc_mkdir("ktself2", nullptr);
	KEXPECT_TRUE(a != nullptr);
	KEXPECT_TRUE(b != nullptr);
	before = ktest_log_count("proc_dir_entry '/proc/ktself2' already registered");
	KEXPECT_TRUE(proc_mkdir("ktself2", nullptr) == nullptr);
	KEXPECT_EQ(ktest_log_count("proc_dir_entry '/proc/ktself2' already registered"), before + 1);
	proc_remove(a);
	proc_remove(b);
	// Mount points take no children.
	struct proc_dir_entry *mp = proc_create_mount_point("ktmp");
	KASSERT_TRUE(mp != nullptr);
	before = ktest_log_count("attempt to add to permanently empty directory");
	KEXPECT_TRUE(proc_mkdir("ktmp/x", nullptr) == nullptr);
	KEXPECT_EQ(ktest_log_count("attempt to add to permanently empty directory"), before + 1);
	proc_remove(mp);
}

KTEST(procfs, listing_order_positions_and_link_counts)
{
	KASSERT_TRUE(mounted());
	struct proc_dir_entry *dir = proc_mkdir("ktorder", nullptr);
	KASSERT_TRUE(dir != nullptr);
	for (const char *n : { "bb", "a", "ccc", "b" })
		KEXPECT_TRUE(proc_mkdir_data(n, 0, dir, nullptr) != nullptr);
	static struct listing l;
	KASSERT_TRUE(list_dir("/ktproc/ktorder", &l) >= 0);
	const char *want[] = { ".", "..", "a", "b", "bb", "ccc" };
	KASSERT_EQ(l.n, 6);
	for (int i = 0; i < 6; i++) {
		KEXPECT_STREQ(l.names[i], want[i]);
		// Positions are indexes.
		KEXPECT_EQ(l.pos[i], (loff_t)i);
	}
	KEXPECT_EQ(remove_proc_subtree("ktorder", nullptr), 0);

	// Files leave the count alone; each subdirectory adds one.
	dir = proc_mkdir("ktlinks", nullptr);
	KASSERT_TRUE(dir != nullptr);
	KEXPECT_EQ(stat_nlink("/ktproc/ktlinks"), 2u);
	static const struct proc_ops no_ops = {};
	KEXPECT_TRUE(proc_create("f", 0, dir, &no_ops) != nullptr);
	KEXPECT_TRUE(proc_mkdir("d", dir) != nullptr);
	KEXPECT_EQ(stat_nlink("/ktproc/ktlinks"), 3u);
	remove_proc_entry("f", dir);
	remove_proc_entry("d", dir);
	KEXPECT_EQ(stat_nlink("/ktproc/ktlinks"), 2u);
	remove_proc_entry("ktlinks", nullptr);

	// A file made with mode 0 is a regular file readable by all.
	struct proc_dir_entry *f = proc_create("ktmode0", 0, nullptr, &no_ops);
	KASSERT_TRUE(f != nullptr);
	KEXPECT_EQ((unsigned int)f->mode, (unsigned int)(S_IFREG | 0444));
	KEXPECT_TRUE(f->low_ino >= 0xF0000000u);
	proc_remove(f);
}

// An entry whose operations count their calls.
struct counted {
	int releases;
	struct completion inside, go;
	bool block;
};
constinit struct counted cnt;

ssize_t counted_read(struct kiocb *iocb, struct iov_iter *to)
{
	if (cnt.block) {
		complete(&cnt.inside);
		wait_for_completion(&cnt.go);
	}
	return 0;
}

int counted_release(struct inode *inode, struct file *file)
{
	cnt.releases++;
	return 0;
}

constinit const struct proc_ops counted_ops = {
	.proc_read_iter = counted_read,
	.proc_lseek = generic_file_llseek,
	.proc_release = counted_release,
};

KTEST(procfs, removed_entry_proxies_fail_and_release_runs_once)
{
	KASSERT_TRUE(mounted());
	cnt.releases = 0;
	cnt.block = false;
	struct proc_dir_entry *de = proc_create("ktgone", 0644, nullptr, &counted_ops);
	KASSERT_TRUE(de != nullptr);
	struct file *f1 = filp_open("/ktproc/ktgone", O_RDONLY, 0);
	KASSERT_TRUE(!IS_ERR(f1));
	struct file *f2 = filp_open("/ktproc/ktgone", O_RDONLY, 0);
	KASSERT_TRUE(!IS_ERR(f2));
	char c;
	loff_t pos = 0;
	KEXPECT_EQ(kernel_read(f1, &c, 1, &pos), 0);

	remove_proc_entry("ktgone", nullptr);
	// Removal released both files.
	KEXPECT_EQ(cnt.releases, 2);
	pos = 0;
	KEXPECT_EQ(kernel_read(f1, &c, 1, &pos), (ssize_t)-EIO);
	KEXPECT_EQ(f1->f_op->poll(f1, nullptr), 0x145u);
	KEXPECT_EQ(f1->f_op->unlocked_ioctl(f1, 0, 0), (long)-ENOTTY);
	KEXPECT_EQ(f1->f_op->llseek(f1, 0, 0), (loff_t)-EINVAL);
	fput(f1);
	fput(f2);
	KEXPECT_EQ(cnt.releases, 2);
	KEXPECT_EQ(read_file("/ktproc/ktgone", &c, 1), (ssize_t)-ENOENT);
}

constinit const struct proc_ops noseek_ops = {
	.proc_read_iter = counted_read,
};

KTEST(procfs, entry_without_seek_is_not_seekable)
{
	KASSERT_TRUE(mounted());
	struct proc_dir_entry *de = proc_create("ktnoseek", 0444, nullptr, &noseek_ops);
	KASSERT_TRUE(de != nullptr);
	struct file *f = filp_open("/ktproc/ktnoseek", O_RDONLY, 0);
	KASSERT_TRUE(!IS_ERR(f));
	// The seek calls refuse such files with ESPIPE.
	KEXPECT_EQ(f->f_mode & FMODE_LSEEK, 0u);
	fput(f);
	proc_remove(de);
}

int remover(void *arg)
{
	remove_proc_entry("ktbusy", nullptr);
	complete((struct completion *)arg);
	return 0;
}

KTEST(procfs, removal_waits_for_a_reader_inside)
{
	KASSERT_TRUE(mounted());
	cnt.releases = 0;
	init_completion(&cnt.inside);
	init_completion(&cnt.go);
	struct proc_dir_entry *de = proc_create("ktbusy", 0644, nullptr, &counted_ops);
	KASSERT_TRUE(de != nullptr);
	struct file *f = filp_open("/ktproc/ktbusy", O_RDONLY, 0);
	KASSERT_TRUE(!IS_ERR(f));

	static struct completion removed;
	init_completion(&removed);
	cnt.block = true;
	// The read runs here; removal in a thread of its own.
	struct task_struct *t = kthread_run(
		[](void *arg) -> int {
			struct file *file = (struct file *)arg;
			char c;
			loff_t pos = 0;
			(void)kernel_read(file, &c, 1, &pos);
			return 0;
		},
		f, "ktprocread");
	KASSERT_TRUE(!IS_ERR(t));
	wait_for_completion(&cnt.inside);
	struct task_struct *r = kthread_run(remover, &removed, "ktprocrm");
	KASSERT_TRUE(!IS_ERR(r));
	// Let the remover reach its wait (no tick needed).
	for (int i = 0; i < 200; i++)
		yield();
	// The reader is still inside: removal cannot have finished.
	KEXPECT_TRUE(!try_wait_for_completion(&removed));
	cnt.block = false;
	complete(&cnt.go);
	wait_for_completion(&removed);
	KEXPECT_EQ(cnt.releases, 1);
	fput(f);
	KEXPECT_EQ(cnt.releases, 1);
}

KTEST(procfs, simple_write_refuses_empty_and_page_sized_writes)
{
	static int written;
	struct proc_dir_entry *de = proc_create("ktwrite", 0644, nullptr, &noseek_ops);
	KASSERT_TRUE(de != nullptr);
	de->write = [](struct file *, char *, size_t) -> int {
		written++;
		return 0;
	};
	KASSERT_TRUE(mounted());
	struct file *f = filp_open("/ktproc/ktwrite", O_RDONLY, 0);
	KASSERT_TRUE(!IS_ERR(f));
	loff_t pos = 0;
	KEXPECT_EQ(proc_simple_write(f, nullptr, 0, &pos), (ssize_t)-EINVAL);
	KEXPECT_EQ(proc_simple_write(f, nullptr, 4096, &pos), (ssize_t)-EINVAL);
	KEXPECT_EQ(written, 0);
	fput(f);
	proc_remove(de);
}

// The checks of a thread's own files, run in a thread with a pid of its own.
void own_files(struct ktest *test)
{
	static char buf[2048];
	char path[48];
	int pid = task_tgid_vnr(current);

	snprintf(path, sizeof(path), "/ktproc/%d/status", pid);
	ssize_t n = read_file(path, buf, sizeof(buf));
	KASSERT_EQ(n > 0 ? 0 : n, 0);
	char line[64];
	snprintf(line, sizeof(line), "\nPid:\t%d\n", pid);
	KEXPECT_TRUE(strstr(buf, line) != nullptr);
	KEXPECT_TRUE(strncmp(buf, "Name:\t", 6) == 0);
	KEXPECT_TRUE(strstr(buf, "\nState:\tR (running)\n") != nullptr);
	KEXPECT_TRUE(strstr(buf, "\nSigQ:\t") != nullptr);
	KEXPECT_TRUE(strstr(buf, "\nSpeculation_Store_Bypass:\tunknown\n") != nullptr);

	snprintf(path, sizeof(path), "/ktproc/%d/stat", pid);
	n = read_file(path, buf, sizeof(buf));
	KASSERT_TRUE(n > 0);
	snprintf(line, sizeof(line), "%d (", pid);
	KEXPECT_TRUE(strncmp(buf, line, strlen(line)) == 0);
	const char *close = strstr(buf, ") ");
	KASSERT_TRUE(close != nullptr);
	KEXPECT_EQ(close[2], 'R');
	// 52 fields: 51 separators, with the name's own spaces counted apart.
	int spaces = 0;
	for (const char *p = close + 1; *p; p++)
		spaces += *p == ' ';
	KEXPECT_EQ(spaces, 50);

	if (!current->mm) {
		snprintf(path, sizeof(path), "/ktproc/%d/statm", pid);
		n = read_file(path, buf, sizeof(buf));
		KEXPECT_STREQ(buf, "0 0 0 0 0 0 0\n");
	}
	// Names that are no process.
	for (const char *name : { "/ktproc/0", "/ktproc/01", "/ktproc/4294967295" })
		KEXPECT_EQ(read_file(name, buf, sizeof(buf)), (ssize_t)-ENOENT);
	// The thread directory and its link counts.
	snprintf(path, sizeof(path), "/ktproc/%d/task/%d/stat", pid, task_pid_vnr(current));
	KEXPECT_TRUE(read_file(path, buf, sizeof(buf)) > 0);
	snprintf(path, sizeof(path), "/ktproc/%d/task", pid);
	KEXPECT_EQ(stat_nlink(path), 2u + (unsigned int)current->signal->nr_threads);
}

struct own_files_run {
	struct ktest *test;
	struct completion done;
};

KTEST(procfs, own_status_stat_and_statm)
{
	KASSERT_TRUE(mounted());
	static struct own_files_run run;
	run.test = test;
	init_completion(&run.done);
	struct task_struct *t = kthread_run(
		[](void *arg) -> int {
			struct own_files_run *r = (struct own_files_run *)arg;
			own_files(r->test);
			complete(&r->done);
			return 0;
		},
		&run, "ktprocself");
	KASSERT_TRUE(!IS_ERR(t));
	wait_for_completion(&run.done);
}

KTEST(procfs, flushing_a_pid_drops_its_directory_dentries)
{
	KASSERT_TRUE(mounted());
	static struct completion go;
	init_completion(&go);
	struct task_struct *t = kthread_run(
		[](void *) -> int {
			wait_for_completion(&go);
			return 0;
		},
		nullptr, "ktprocflush");
	KASSERT_TRUE(!IS_ERR(t));
	char name[16], path[32];
	snprintf(name, sizeof(name), "%d", task_pid_vnr(t));
	snprintf(path, sizeof(path), "%s/%s", MNT, name);
	struct path root;
	KASSERT_EQ(kern_path(MNT, 0, &root), 0);
	struct file *f = filp_open(path, O_RDONLY | OF_DIRECTORY, 0);
	KEXPECT_TRUE(!IS_ERR(f));
	if (!IS_ERR(f))
		fput(f);
	struct qstr q = QSTR_INIT(name, (u32)strlen(name));
	struct dentry *d = d_hash_and_lookup(root.dentry, &q);
	KEXPECT_TRUE(d != nullptr && !IS_ERR(d));
	if (d && !IS_ERR(d))
		dput(d);
	proc_flush_pid(task_pid(t));
	q = QSTR_INIT(name, (u32)strlen(name));
	d = d_hash_and_lookup(root.dentry, &q);
	KEXPECT_TRUE(d == nullptr);
	if (d && !IS_ERR(d))
		dput(d);
	path_put(&root);
	complete(&go);
}

KTEST(procfs, root_lists_entries_then_processes)
{
	KASSERT_TRUE(mounted());
	struct file *f = filp_open(MNT, O_RDONLY | OF_DIRECTORY, 0);
	KASSERT_TRUE(!IS_ERR(f));
	static struct listing l;
	// Collect the processes only: start at the first process position.
	memset(&l, 0, sizeof(l));
	l.ctx.actor = collect;
	f->f_pos = 256;
	KEXPECT_EQ(iterate_dir(f, &l.ctx), 0);
	fput(f);
	KASSERT_TRUE(l.n > 2);
	// The two links first, then a process with thread-group id N at N + 258.
	KEXPECT_STREQ(l.names[0], "self");
	KEXPECT_EQ(l.pos[0], 256);
	KEXPECT_STREQ(l.names[1], "thread-self");
	KEXPECT_EQ(l.pos[1], 257);
	for (int i = 2; i < l.n; i++) {
		unsigned int nr = 0;
		KEXPECT_EQ(kstrtouint(l.names[i], 10, &nr), 0);
		KEXPECT_EQ(l.pos[i], (loff_t)nr + 258);
		KEXPECT_LT(l.pos[i - 1], l.pos[i]);
	}
}

KTEST(procfs, mount_options)
{
	KASSERT_TRUE(mounted());
	struct {
		const char *data;
		int err;
	} cases[] = {
		{ "hidepid=invisible", 0 }, { "hidepid=2", 0 },	   { "hidepid=0x2", 0 },
		{ "hidepid=3", -EINVAL },   { "hidepid=Invisible", -EINVAL }, { "subset=pid", 0 },
	};
	// Unmounting is not there yet: each mount gets a directory of its own.
	int i = 0;
	for (auto &c : cases) {
		char data[32], dir[24];
		(void)strscpy(data, c.data, sizeof(data));
		snprintf(dir, sizeof(dir), "/ktproc-%d", i++);
		int err = init_mkdir(dir, 0555);
		KEXPECT_TRUE(!err || err == -EEXIST);
		err = init_mount("proc", dir, "proc", 0, data);
		KEXPECT_EQ(err, c.err);
		if (!err) {
			struct path p;
			KASSERT_EQ(kern_path(dir, 0, &p), 0);
			struct proc_fs_info *fsi = proc_sb_info(p.dentry->d_sb);
			if (c.data[0] == 'h')
				KEXPECT_EQ((int)fsi->hide_pid, (int)HIDEPID_INVISIBLE);
			else
				KEXPECT_EQ((int)fsi->pidonly, (int)PROC_PIDONLY_ON);
			path_put(&p);
		}
	}
	int before = ktest_log_count("proc: unsupported subset option - sys");
	char data[] = "subset=sys";
	KEXPECT_EQ(init_mount("proc", "/ktproc-0", "proc", 0, data), -EINVAL);
	KEXPECT_EQ(ktest_log_count("proc: unsupported subset option - sys"), before + 1);
}

} // namespace
