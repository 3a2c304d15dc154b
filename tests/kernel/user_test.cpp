/*
 * Suite "user": the programs of tests/user, run one by one as the manifest
 * in the built-in archive lists them. Each runs as a child of the suite
 * thread with descriptors 0-2 on a capture file; its wait status and output
 * decide the case.
 */
#include "ktest.h"
#include "ktest_exec.h"
#include <telvo/binfmts.h>
#include <telvo/delay.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/fcntl.h>
#include <telvo/fdtable.h>
#include <telvo/file.h>
#include <telvo/fs.h>
#include <telvo/jiffies.h>
#include <telvo/tick.h>
#include <telvo/smp.h>
#include <telvo/kernel.h>
#include <telvo/kstrtox.h>
#include <telvo/pid.h>
#include <telvo/printk.h>
#include <telvo/sched.h>
#include <telvo/sched/signal.h>
#include <telvo/sched/task.h>
#include <telvo/signal.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/vmalloc.h>
#include <telvo/waitflags.h>
#include <telvo/workqueue.h>

namespace {

constexpr const char *manifest_path = "/user/manifest";
constexpr const char *busybox_manifest_path = "/user/manifest.busybox";
constexpr size_t max_file = 64 * 1024;
constexpr unsigned int max_args = 32;
// A program still running after this long is killed.
constexpr unsigned long timeout_jiffies = 60 * HZ;

// Sleeps need a tick: the machines without a timer driver yet have none.
// A registered event device is not enough (the time suites leave their
// hand-fired fakes behind): jiffies must move while we spin.
bool ticking(void)
{
	if (!tick_get_device(raw_smp_processor_id())->evtdev)
		return false;
	// A bounded spin, not a delay: the delay loop may itself stand on a
	// clock the time suites stopped.
	unsigned long start = jiffies;

	for (long i = 0; i < 20000000 && jiffies == start; i++)
		cpu_relax();
	return jiffies != start;
}

struct program_run {
	const char *name;
	const char *argv[max_args + 1];
	struct file *out;
	int exec_error;
	pid_t pid;
	bool timed_out;
	struct delayed_work watchdog;
};

// The whole file (at most max_file bytes) in a new buffer ending in a NUL.
char *read_whole(const char *path, size_t *len)
{
	struct file *f = filp_open(path, O_RDONLY, 0);
	if (IS_ERR(f))
		return (char *)ERR_CAST(f);
	char *buf = (char *)vmalloc(max_file + 1);
	loff_t pos = 0;
	size_t got = 0;
	if (buf) {
		while (got < max_file) {
			ssize_t n = kernel_read(f, buf + got, max_file - got, &pos);
			if (n <= 0)
				break;
			got += (size_t)n;
		}
		buf[got] = 0;
	}
	filp_close(f, nullptr);
	*len = got;
	return buf ? buf : (char *)ERR_PTR(-ENOMEM);
}

int run_program(void *arg)
{
	struct program_run *run = (struct program_run *)arg;
	static const char *const envp[] = { "HOME=/", "PATH=/user:/bin", "TERM=vt100", nullptr };

	// A program starts with default actions, whatever the suite thread had.
	flush_signal_handlers(current, 1);
	for (unsigned int fd = 0; fd < 3; fd++) {
		int err = replace_fd(fd, run->out, 0);
		if (err < 0) {
			run->exec_error = err;
			do_exit(0x7f00);
		}
	}
	int err = kernel_execve(run->argv[0], run->argv, envp);
	if (err) {
		run->exec_error = err;
		do_exit(0x7f00);
	}
	return 0;
}

void kill_late_program(struct work_struct *work)
{
	struct program_run *run = container_of(to_delayed_work(work), struct program_run, watchdog);
	struct pid *pid = find_get_pid(run->pid);

	WRITE_ONCE(run->timed_out, true);
	if (pid)
		(void)kill_pid(pid, SIGKILL, 1);
	put_pid(pid);
}

// The children a program left behind (orphans come to the suite thread),
// given a moment to end.
void reap_leftovers(void)
{
	struct waitid_info info;

	for (int tries = 0; tries < 100000;) {
		long ret = kernel_waitid(P_ALL, 0, &info, WEXITED | WNOHANG, nullptr);
		if (ret < 0)
			return;
		if (!ret && ++tries % 1000 == 0 && ticking())
			msleep(1);
	}
}

// Runs the program in a child and waits for it: the wait status.
int start_and_wait(struct program_run *run, bool *ok)
{
	// The child must not reap itself: the suite waits for its status.
	sigchld_default guard;
	int status = 0;

	run->pid = user_mode_thread(run_program, run, SIGCHLD);
	if (run->pid <= 0)
		return 0;
	INIT_DELAYED_WORK(&run->watchdog, kill_late_program);
	schedule_delayed_work(&run->watchdog, timeout_jiffies);
	long ret = kernel_wait(run->pid, &status);
	cancel_delayed_work_sync(&run->watchdog);
	if (ret != run->pid) {
		printk("ktest: # user.%s: kernel_wait returned %ld\n", run->name, ret);
		*ok = false;
	}
	reap_leftovers();
	return status;
}

// Prints the output lines as details of a failed case.
// The first 40 lines, then only the failed checks.
void show_output(const char *name, const char *out)
{
	unsigned int lines = 0;

	while (*out) {
		const char *end = strchrnul(out, '\n');
		if (lines++ < 40 || !strncmp(out, "not ok", 6))
			printk("ktest: # user.%s: %.*s\n", name, (int)(end - out), out);
		out = *end ? end + 1 : end;
	}
}

bool has_not_ok_line(const char *out)
{
	for (const char *line = out; *line;) {
		if (!strncmp(line, "not ok", 6))
			return true;
		const char *end = strchrnul(line, '\n');
		line = *end ? end + 1 : end;
	}
	return false;
}

void run_one(struct ktest *test, char **words, unsigned int nwords)
{
	struct program_run run = {};
	unsigned long expected;
	char path[96];
	bool ok = true;

	// "name,tick": the program sleeps, which needs a running tick.
	run.name = words[0];
	char *flags = strchr(words[0], ',');
	if (flags) {
		*flags++ = 0;
		if (!strcmp(flags, "tick") && !ticking()) {
			printk("ktest: # user.%s: skipped, no tick on this machine\n", run.name);
			ktest_report(test, run.name, true);
			return;
		}
	}
	if (kstrtoul(words[1], 0, &expected)) {
		printk("ktest: # user.%s: bad status \"%s\" in the manifest\n", run.name, words[1]);
		ktest_report(test, run.name, false);
		return;
	}
	for (unsigned int i = 2; i < nwords && i - 2 < max_args; i++)
		run.argv[i - 2] = words[i];
	snprintf(path, sizeof(path), "/user/out/%s", run.name);
	run.out = filp_open(path, O_CREAT | O_WRONLY | O_TRUNC, 0644);
	if (IS_ERR(run.out)) {
		printk("ktest: # user.%s: cannot make %s (error %ld)\n", run.name, path, PTR_ERR(run.out));
		ktest_report(test, run.name, false);
		return;
	}

	int status = start_and_wait(&run, &ok);
	filp_close(run.out, nullptr);

	if (run.pid <= 0) {
		printk("ktest: # user.%s: no child (error %d)\n", run.name, run.pid);
		ktest_report(test, run.name, false);
		return;
	}
	if (run.exec_error) {
		printk("ktest: # user.%s: %s did not start (error %d)\n", run.name, run.argv[0], run.exec_error);
		ok = false;
	} else if (run.timed_out) {
		printk("ktest: # user.%s: killed after %lu s\n", run.name, timeout_jiffies / HZ);
		ok = false;
	} else if ((unsigned long)(unsigned int)status != expected) {
		printk("ktest: # user.%s: status %#x, expected %#lx\n", run.name, status, expected);
		ok = false;
	}

	size_t len;
	char *out = read_whole(path, &len);
	if (IS_ERR(out)) {
		printk("ktest: # user.%s: output unreadable (error %ld)\n", run.name, PTR_ERR(out));
		ktest_report(test, run.name, false);
		return;
	}
	if (has_not_ok_line(out))
		ok = false;
	snprintf(path, sizeof(path), "/user/expected/%s", run.name);
	size_t want_len;
	char *want = read_whole(path, &want_len);
	if (!IS_ERR(want)) {
		if (want_len != len || memcmp(want, out, len)) {
			printk("ktest: # user.%s: output differs from %s\n", run.name, path);
			ok = false;
		}
		vfree(want);
	}
	if (!ok)
		show_output(run.name, out);
	vfree(out);
	ktest_report(test, run.name, ok);
}

void run_manifest(struct ktest *test, char *manifest)
{
	for (char *line = manifest; *line;) {
		char *end = strchrnul(line, '\n');
		bool last = !*end;
		*end = 0;
		char *hash = strchr(line, '#');
		if (hash)
			*hash = 0;
		char *words[max_args + 2];
		unsigned int n = 0;
		char *w = line;
		for (;;) {
			while (*w == ' ' || *w == '\t')
				w++;
			if (!*w || n == ARRAY_SIZE(words))
				break;
			words[n++] = w;
			while (*w && *w != ' ' && *w != '\t')
				w++;
			if (*w)
				*w++ = 0;
		}
		// A cut argument list would run a different command.
		if (*w) {
			printk("ktest: # user.%s: more than %u arguments\n", words[0], max_args);
			ktest_report(test, words[0], false);
		} else if (n >= 3)
			run_one(test, words, n);
		else if (n)
			KEXPECT_TRUE(!"a manifest line needs a name, a status and a program");
		line = last ? end : end + 1;
	}
}

} // namespace

KTEST_CASES(user)
{
	size_t len;
	char *manifest = read_whole(manifest_path, &len);

	if (IS_ERR(manifest)) {
		printk("ktest: # user: no manifest %s (error %ld)\n", manifest_path, PTR_ERR(manifest));
		ktest_report(test, "manifest", false);
		return;
	}
	run_manifest(test, manifest);
	vfree(manifest);
	// Runs of optional programs (busybox) come only with their program.
	manifest = read_whole(busybox_manifest_path, &len);
	if (!IS_ERR(manifest)) {
		run_manifest(test, manifest);
		vfree(manifest);
	}
}
