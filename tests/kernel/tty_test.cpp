// The tty core on the ttyNM test driver: registration, the open and close
// life cycle, hangup, disciplines and their semaphore, flip buffers.
#include "ktest.h"
#include "ktest_ttynm.h"
#include "ktest_tick.h"
#include "drivers/tty/tty.h"
#include <telvo/tty_flip.h>
#include <telvo/fs.h>
#include <telvo/file.h>
#include <telvo/fcntl.h>
#include <telvo/poll.h>
#include <telvo/cred.h>
#include <telvo/capability.h>
#include <telvo/device.h>
#include <telvo/kthread.h>
#include <telvo/completion.h>
#include <telvo/delay.h>
#include <telvo/seq_file.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/bitops.h>
#include <telvo/printk.h>
#include <telvo/err.h>
#include <telvo/errno.h>

// Tests that sleep need a tick.
#define NEEDS_TICK()                                                     \
	do {                                                             \
		if (!ktest_tick_runs()) {                                \
			printk(KERN_INFO "ktest: no tick, skipped\n"); \
			return;                                          \
		}                                                        \
	} while (0)

namespace {

void close_file(struct file *f)
{
	__fput_sync(f);
}

// Runs fn(arg) with the capabilities in drop lowered.
template <typename F> void without_caps(std::initializer_list<int> drop, F fn)
{
	struct cred *c = prepare_creds();
	for (int cap : drop)
		cap_lower(&c->cap_effective, cap);
	const struct cred *old = override_creds(c);
	fn();
	revert_creds(old);
	put_cred(c);
}

// Lets the deferred frees of released ttys run.
void settle(void)
{
	flush_workqueue(system_wq);
}

struct thread_job {
	struct completion started, done;
	int (*fn)(struct thread_job *);
	int result;
	void *arg;
	long arg2;
};

int thread_job_fn(void *data)
{
	auto *j = static_cast<struct thread_job *>(data);

	complete(&j->started);
	j->result = j->fn(j);
	complete(&j->done);
	return 0;
}

struct task_struct *start_job(struct thread_job *j, int (*fn)(struct thread_job *), void *arg, int cpu = -1)
{
	init_completion(&j->started);
	init_completion(&j->done);
	j->fn = fn;
	j->arg = arg;
	j->result = -1;
	struct task_struct *k = kthread_create(thread_job_fn, j, "ktest-tty");
	if (IS_ERR(k))
		return k;
	get_task_struct(k);
	if (cpu >= 0)
		kthread_bind(k, (unsigned int)cpu);
	wake_up_process(k);
	return k;
}

void end_job(struct thread_job *j, struct task_struct *k)
{
	wait_for_completion(&j->done);
	put_task_struct(k);
}

} // namespace

KTEST(tty, open_reopen_and_last_close)
{
	ttynm_reset();
	struct file *a = ttynm_open(0, O_RDWR);
	KASSERT_TRUE(!IS_ERR(a));
	struct tty_struct *tty = ttynm_tty(a);
	KASSERT_TRUE(tty);
	KEXPECT_EQ(tty->count, 1);
	KEXPECT_EQ(ttynm_driver->ttys[0], tty);
	KEXPECT_STREQ(tty->name, "ttyNM0");
	KEXPECT_EQ(tty->port, &ttynm_lines[0].port);
	KEXPECT_EQ(tty->port->itty, tty);
	KEXPECT_TRUE(test_bit(TTY_LDISC_OPEN, &tty->flags));
	KEXPECT_EQ(tty->ldisc->ops->num, N_TTY);
	KEXPECT_EQ(tty_devnum(tty), MKDEV(TTYNM_MAJOR, 0));

	struct file *b = ttynm_open(0, O_RDWR);
	KASSERT_TRUE(!IS_ERR(b));
	KEXPECT_EQ(ttynm_tty(b), tty);
	KEXPECT_EQ(tty->count, 2);
	KEXPECT_EQ(atomic_read(&ttynm_lines[0].opens), 2);

	close_file(b);
	KEXPECT_EQ(tty->count, 1);
	KEXPECT_EQ(ttynm_driver->ttys[0], tty);
	close_file(a);
	KEXPECT_EQ(ttynm_driver->ttys[0], nullptr);
	KEXPECT_EQ(ttynm_lines[0].port.itty, nullptr);
	KEXPECT_EQ(atomic_read(&ttynm_lines[0].closes), 2);
	KEXPECT_EQ(atomic_read(&ttynm_lines[0].shutdowns), 1);
	settle();
	KEXPECT_EQ(atomic_read(&ttynm_lines[0].cleanups), 1);
	// Settings are saved at the last close for the next user of the line.
	KEXPECT_TRUE(ttynm_driver->termios[0] != nullptr);
}

KTEST(tty, open_failures_table)
{
	NEEDS_TICK();
	static const struct {
		const char *what;
		int open_error;
		bool restartsys_once;
		bool no_port;
		int result;
		int driver_opens;
	} cases[] = {
		{ "driver open fails", -EIO, false, false, -EIO, 1 },
		{ "-ERESTARTSYS once is retried", 0, true, false, 0, 2 },
		{ "no port", 0, false, true, -EINVAL, 0 },
	};
	for (const auto &c : cases) {
		ttynm_reset();
		ttynm_lines[0].open_error = c.open_error;
		ttynm_lines[0].restartsys_once = c.restartsys_once;
		if (c.no_port)
			ttynm_driver->ports[0] = nullptr;
		int before = ktest_log_count("driver does not set tty->port");
		struct file *f = ttynm_open(0, O_RDWR);
		ttynm_driver->ports[0] = &ttynm_lines[0].port;
		if (c.result) {
			KEXPECT_EQ(PTR_ERR(f), (long)c.result);
		} else {
			KEXPECT_TRUE(!IS_ERR(f));
			if (!IS_ERR(f))
				close_file(f);
		}
		KEXPECT_EQ(atomic_read(&ttynm_lines[0].opens), c.driver_opens);
		KEXPECT_EQ(ttynm_driver->ttys[0], nullptr);
		if (c.no_port)
			KEXPECT_EQ(ktest_log_count("driver does not set tty->port"), before + 1);
		if (test->failures)
			ktest_fail(test, __FILE__, __LINE__, "case: %s", c.what);
		settle();
	}
}

KTEST(tty, exclusive_reopen_needs_sys_admin)
{
	ttynm_reset();
	struct file *a = ttynm_open(0, O_RDWR);
	KASSERT_TRUE(!IS_ERR(a));
	set_bit(TTY_EXCLUSIVE, &ttynm_tty(a)->flags);
	struct file *b = nullptr;
	without_caps({ CAP_SYS_ADMIN }, [&] { b = ttynm_open(0, O_RDWR); });
	KEXPECT_EQ(PTR_ERR(b), (long)-EBUSY);
	b = ttynm_open(0, O_RDWR);
	KEXPECT_TRUE(!IS_ERR(b));
	if (!IS_ERR(b))
		close_file(b);
	KEXPECT_EQ(ttynm_tty(a)->count, 1);
	close_file(a);
	settle();
}

namespace {

int open_line0_job(struct thread_job *j)
{
	struct file *f = ttynm_open(0, O_RDWR);

	if (IS_ERR(f))
		return (int)PTR_ERR(f);
	j->arg = f;
	return 0;
}

int close_job(struct thread_job *j)
{
	close_file(static_cast<struct file *>(j->arg));
	return 0;
}

// A discipline whose close can be held, to catch a last close half-way.
constinit struct completion *hold_entered, *hold_release;

void holding_close(struct tty_struct *tty)
{
	if (hold_entered) {
		complete(hold_entered);
		wait_for_completion(hold_release);
	}
}

constinit struct tty_ldisc_ops holding_ldisc = {
	.name = "ktest-hold",
	.num = 29,
	.close = holding_close,
};

// An opener that meets a tty in its last close (count 0, still in the
// table). With fifo_same_cpu the opener is a real-time task on the
// closer's processor: it must sleep, not spin, for the closer to finish.
void open_during_last_close(struct ktest *test, bool fifo_same_cpu)
{
	ttynm_reset();
	KASSERT_EQ(tty_register_ldisc(&holding_ldisc), 0);
	struct completion entered, release;
	init_completion(&entered);
	init_completion(&release);
	struct file *a = ttynm_open(0, O_RDWR);
	KASSERT_TRUE(!IS_ERR(a));
	struct tty_struct *old = ttynm_tty(a);
	KEXPECT_EQ(tty_set_ldisc(old, 29), 0);
	hold_entered = &entered;
	hold_release = &release;

	static struct thread_job closer, opener;
	struct task_struct *kc = start_job(&closer, close_job, a, fifo_same_cpu ? 0 : -1);
	KASSERT_TRUE(!IS_ERR(kc));
	wait_for_completion(&entered);
	hold_entered = nullptr;
	KEXPECT_EQ(old->count, 0);
	KEXPECT_EQ(ttynm_driver->ttys[0], old);

	struct task_struct *ko = start_job(&opener, open_line0_job, nullptr, fifo_same_cpu ? 0 : -1);
	KASSERT_TRUE(!IS_ERR(ko));
	if (fifo_same_cpu)
		sched_set_fifo(ko);
	wait_for_completion(&opener.started);
	msleep(20);
	KEXPECT_FALSE(completion_done(&opener.done));
	complete(&release);
	end_job(&closer, kc);
	end_job(&opener, ko);
	KEXPECT_EQ(opener.result, 0);
	if (!opener.result) {
		auto *f = static_cast<struct file *>(opener.arg);
		KEXPECT_EQ(ttynm_tty(f)->count, 1);
		KEXPECT_EQ(ttynm_tty(f)->ldisc->ops->num, N_TTY);
		KEXPECT_EQ(atomic_read(&ttynm_lines[0].opens), 2);
		close_file(f);
	}
	tty_unregister_ldisc(&holding_ldisc);
	settle();
}

} // namespace

KTEST(tty, open_during_last_close_waits_for_a_fresh_tty)
{
	NEEDS_TICK();
	open_during_last_close(test, false);
}

KTEST(tty, fifo_opener_lets_a_normal_closer_on_its_cpu_finish)
{
	NEEDS_TICK();
	open_during_last_close(test, true);
}

KTEST(tty, kernel_exclusive_open_blocks_user_opens)
{
	ttynm_reset();
	KEXPECT_EQ(tty_kopen_shared(MKDEV(TTYNM_MAJOR, 0)), nullptr);
	struct tty_struct *tty = tty_kopen_exclusive(MKDEV(TTYNM_MAJOR, 0));
	KASSERT_TRUE(!IS_ERR(tty));
	tty_unlock(tty);
	KEXPECT_TRUE(tty_port_kopened(tty->port));
	KEXPECT_EQ(PTR_ERR(ttynm_open(0, O_RDWR)), (long)-EBUSY);
	KEXPECT_EQ(PTR_ERR(tty_kopen_exclusive(MKDEV(TTYNM_MAJOR, 0))), (long)-EBUSY);
	struct tty_struct *shared = tty_kopen_shared(MKDEV(TTYNM_MAJOR, 0));
	KEXPECT_EQ(shared, tty);
	tty_kref_put(shared);
	tty_kclose(tty);
	KEXPECT_EQ(ttynm_driver->ttys[0], nullptr);
	struct file *f = ttynm_open(0, O_RDWR);
	KEXPECT_TRUE(!IS_ERR(f));
	if (!IS_ERR(f))
		close_file(f);
	settle();
}

KTEST(tty, hangup_detaches_files_and_a_new_open_clears_it)
{
	ttynm_reset();
	struct file *a = ttynm_open(0, O_RDWR);
	KASSERT_TRUE(!IS_ERR(a));
	struct tty_struct *tty = ttynm_tty(a);
	tty_vhangup(tty);
	KEXPECT_TRUE(tty_hung_up_p(a));
	KEXPECT_TRUE(test_bit(TTY_HUPPED, &tty->flags));
	KEXPECT_EQ(atomic_read(&ttynm_lines[0].hangups), 1);
	KEXPECT_EQ(a->f_op->poll(a, nullptr), (__poll_t)0x15D);
	loff_t pos = 0;
	char c;
	KEXPECT_EQ(kernel_read(a, &c, 1, &pos), (ssize_t)0);
	KEXPECT_EQ(kernel_write(a, "x", 1, &pos), (ssize_t)-EIO);
	// The discipline went with the hangup; a second hangup does nothing.
	KEXPECT_EQ(tty->ldisc, nullptr);
	tty_vhangup(tty);
	KEXPECT_EQ(atomic_read(&ttynm_lines[0].hangups), 1);

	struct file *b = ttynm_open(0, O_RDWR);
	KASSERT_TRUE(!IS_ERR(b));
	KEXPECT_EQ(ttynm_tty(b), tty);
	KEXPECT_FALSE(test_bit(TTY_HUPPED, &tty->flags));
	KEXPECT_TRUE(tty->ldisc != nullptr);
	KEXPECT_FALSE(tty_hung_up_p(b));
	close_file(a);
	close_file(b);
	KEXPECT_EQ(ttynm_driver->ttys[0], nullptr);
	settle();
}

namespace {

int sleep_on_read_wait_job(struct thread_job *j)
{
	auto *tty = static_cast<struct tty_struct *>(j->arg);
	DEFINE_WAIT(wait);

	prepare_to_wait(&tty->read_wait, &wait, TASK_INTERRUPTIBLE);
	complete(&j->started);
	schedule();
	finish_wait(&tty->read_wait, &wait);
	return 0;
}

} // namespace

KTEST(tty, last_close_wakes_a_blocked_reader_and_warns_once)
{
	NEEDS_TICK();
	ttynm_reset();
	struct file *a = ttynm_open(0, O_RDWR);
	KASSERT_TRUE(!IS_ERR(a));
	struct tty_struct *tty = ttynm_tty(a);
	static struct thread_job reader;
	init_completion(&reader.started);
	init_completion(&reader.done);
	reader.fn = sleep_on_read_wait_job;
	reader.arg = tty;
	struct task_struct *k = kthread_create([](void *d) -> int {
		auto *j = static_cast<struct thread_job *>(d);
		j->result = j->fn(j);
		complete(&j->done);
		return 0;
	}, &reader, "ktest-tty-rd");
	KASSERT_TRUE(!IS_ERR(k));
	get_task_struct(k);
	wake_up_process(k);
	wait_for_completion(&reader.started);
	int before = ktest_log_count("read/write wait queue active!");
	close_file(a);
	end_job(&reader, k);
	KEXPECT_EQ(ktest_log_count("read/write wait queue active!"), before + 1);
	KEXPECT_EQ(ttynm_driver->ttys[0], nullptr);
	settle();
}

/* Disciplines */

namespace {

constinit atomic_t counting_opens, counting_closes;
constinit int counting_open_result;

int counting_open(struct tty_struct *tty)
{
	atomic_inc(&counting_opens);
	return counting_open_result;
}

void counting_close(struct tty_struct *tty)
{
	atomic_inc(&counting_closes);
}

// Sleeps like a reader inside the discipline until a change wants it out.
ssize_t leaving_read(struct tty_struct *tty, struct file *file, u8 *buf, size_t nr, void **cookie,
		     unsigned long offset)
{
	if (wait_event_interruptible(tty->read_wait, test_bit(TTY_LDISC_CHANGING, &tty->flags)))
		return -ERESTARTSYS;
	return -EAGAIN;
}

constinit struct tty_ldisc_ops counting_ldisc = {
	.name = "ktest-count",
	.num = 25,
	.open = counting_open,
	.close = counting_close,
	.read = leaving_read,
};

struct file *open_with_counting_ldisc(struct ktest *test)
{
	atomic_set(&counting_opens, 0);
	atomic_set(&counting_closes, 0);
	counting_open_result = 0;
	if (tty_register_ldisc(&counting_ldisc))
		return nullptr;
	ttynm_reset();
	struct file *f = ttynm_open(0, O_RDWR);
	return IS_ERR(f) ? nullptr : f;
}

int read_in_ldisc_job(struct thread_job *j)
{
	auto *tty = static_cast<struct tty_struct *>(j->arg);
	struct tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	void *cookie = nullptr;
	u8 buf[4];
	ssize_t r;

	if (!ld)
		return -1;
	complete(&j->started);
	r = ld->ops->read(tty, nullptr, buf, sizeof(buf), &cookie, 0);
	tty_ldisc_deref(ld);
	return (int)r;
}

} // namespace

KTEST(tty_ldisc, switching_rules)
{
	struct file *f = open_with_counting_ldisc(test);
	KASSERT_TRUE(f);
	struct tty_struct *tty = ttynm_tty(f);

	KEXPECT_EQ(tty_set_ldisc(tty, 25), 0);
	KEXPECT_EQ(tty->termios.c_line, 25);
	KEXPECT_EQ(atomic_read(&counting_opens), 1);
	KEXPECT_EQ(atomic_read(&ttynm_lines[0].set_ldiscs), 1);
	// The same number again opens and closes nothing.
	KEXPECT_EQ(tty_set_ldisc(tty, 25), 0);
	KEXPECT_EQ(atomic_read(&counting_opens), 1);
	KEXPECT_EQ(atomic_read(&counting_closes), 0);
	KEXPECT_EQ(atomic_read(&ttynm_lines[0].set_ldiscs), 1);

	// N_NULL refuses reads and writes.
	KEXPECT_EQ(tty_set_ldisc(tty, N_NULL), 0);
	KEXPECT_EQ(atomic_read(&counting_closes), 1);
	struct tty_ldisc *ld = tty_ldisc_ref(tty);
	KASSERT_TRUE(ld);
	KEXPECT_EQ(ld->ops->write(tty, f, (const u8 *)"x", 1), (ssize_t)-EOPNOTSUPP);
	tty_ldisc_deref(ld);

	// A discipline that will not open leaves the old one in place.
	counting_open_result = -ENOMEM;
	KEXPECT_EQ(tty_set_ldisc(tty, 25), -ENOMEM);
	KEXPECT_EQ(tty->termios.c_line, N_NULL);
	KEXPECT_EQ(tty->ldisc->ops->num, N_NULL);
	KEXPECT_TRUE(test_bit(TTY_LDISC_OPEN, &tty->flags));
	counting_open_result = 0;

	// Bad numbers change nothing.
	KEXPECT_EQ(tty_set_ldisc(tty, NR_LDISCS), -EINVAL);
	KEXPECT_EQ(tty_set_ldisc(tty, -1), -EINVAL);
	KEXPECT_EQ(tty->termios.c_line, N_NULL);

	close_file(f);
	tty_unregister_ldisc(&counting_ldisc);
	settle();
}

KTEST(tty_ldisc, autoload_off_refuses_unprivileged_requests)
{
	ttynm_reset();
	struct file *f = ttynm_open(0, O_RDWR);
	KASSERT_TRUE(!IS_ERR(f));
	struct tty_struct *tty = ttynm_tty(f);
	int saved = tty_ldisc_autoload;

	tty_ldisc_autoload = 0;
	int r = 0;
	without_caps({ CAP_SYS_MODULE }, [&] { r = tty_set_ldisc(tty, 5); });
	KEXPECT_EQ(r, -EPERM);
	// With the capability the module is asked for; none is found.
	KEXPECT_EQ(tty_set_ldisc(tty, 5), -EINVAL);
	tty_ldisc_autoload = 1;
	without_caps({ CAP_SYS_MODULE }, [&] { r = tty_set_ldisc(tty, 5); });
	KEXPECT_EQ(r, -EINVAL);
	tty_ldisc_autoload = saved;
	KEXPECT_EQ(tty->termios.c_line, N_TTY);
	close_file(f);
	settle();
}

KTEST(tty_ldisc, switch_gets_a_sleeping_reader_out)
{
	struct file *f = open_with_counting_ldisc(test);
	KASSERT_TRUE(f);
	struct tty_struct *tty = ttynm_tty(f);
	KEXPECT_EQ(tty_set_ldisc(tty, 25), 0);

	static struct thread_job reader;
	struct task_struct *k = start_job(&reader, read_in_ldisc_job, tty);
	KASSERT_TRUE(!IS_ERR(k));
	wait_for_completion(&reader.started);
	// The switch wakes the reader, which leaves and drops its reference;
	// a reader that stayed would make the switch time out with -EBUSY.
	KEXPECT_EQ(tty_set_ldisc(tty, N_TTY), 0);
	end_job(&reader, k);
	KEXPECT_EQ(reader.result, -EAGAIN);
	KEXPECT_EQ(tty->ldisc->ops->num, N_TTY);
	close_file(f);
	tty_unregister_ldisc(&counting_ldisc);
	settle();
}

KTEST(tty_ldisc, registry_table_and_proc_lines)
{
	static struct tty_ldisc_ops bad = { .name = "bad", .num = NR_LDISCS };
	KEXPECT_EQ(tty_register_ldisc(&bad), -EINVAL);

	struct seq_file m = {};
	m.size = 1024;
	m.buf = static_cast<char *>(kzalloc(m.size, GFP_KERNEL));
	KASSERT_TRUE(m.buf);
	KEXPECT_EQ(tty_ldiscs_seq_show(&m, nullptr), 0);
	m.buf[m.count < m.size ? m.count : m.size - 1] = 0;
	KEXPECT_TRUE(strstr(m.buf, "n_tty       0\n") == m.buf);
	KEXPECT_TRUE(strstr(m.buf, "n_null     27\n") != nullptr);
	KEXPECT_TRUE(strstr(m.buf, "bad") == nullptr);
	kfree(m.buf);
}

/* The discipline semaphore */

namespace {

struct ldsem_case {
	struct ld_semaphore sem;
	struct completion go;
	atomic_t got;
};

int ldsem_read_job(struct thread_job *j)
{
	auto *c = static_cast<struct ldsem_case *>(j->arg);

	complete(&j->started);
	int r = ldsem_down_read(&c->sem, j->arg2);
	if (r) {
		atomic_inc(&c->got);
		wait_for_completion(&c->go);
		ldsem_up_read(&c->sem);
	}
	return r;
}

int ldsem_write_job(struct thread_job *j)
{
	auto *c = static_cast<struct ldsem_case *>(j->arg);

	complete(&j->started);
	int r = ldsem_down_write(&c->sem, j->arg2);
	if (r)
		ldsem_up_write(&c->sem);
	return r;
}

// Waits (bounded) until a queued waiter shows in the count.
bool wait_for_count(struct ld_semaphore *sem, long want)
{
	for (int i = 0; i < 5000; i++) {
		if (atomic_long_read(&sem->count) == want)
			return true;
		msleep(1);
	}
	return false;
}

} // namespace

KTEST(ldsem, trylock_and_zero_timeout_against_a_writer)
{
	NEEDS_TICK();
	static struct ldsem_case c;
	init_ldsem(&c.sem);
	KASSERT_EQ(ldsem_down_write(&c.sem, MAX_SCHEDULE_TIMEOUT), 1);
	long held = atomic_long_read(&c.sem.count);
	KEXPECT_EQ(ldsem_down_read_trylock(&c.sem), 0);
	KEXPECT_EQ(ldsem_down_write_trylock(&c.sem), 0);
	KEXPECT_EQ(ldsem_down_read(&c.sem, 0), 0);
	KEXPECT_EQ(atomic_long_read(&c.sem.count), held);
	ldsem_up_write(&c.sem);
	KEXPECT_EQ(atomic_long_read(&c.sem.count), LDSEM_UNLOCKED);

	// A waiting writer also keeps new readers out.
	KASSERT_EQ(ldsem_down_read(&c.sem, MAX_SCHEDULE_TIMEOUT), 1);
	static struct thread_job w;
	w.arg2 = MAX_SCHEDULE_TIMEOUT;
	struct task_struct *k = start_job(&w, ldsem_write_job, &c);
	KASSERT_TRUE(!IS_ERR(k));
	KEXPECT_TRUE(wait_for_count(&c.sem, LDSEM_ACTIVE_BIAS + LDSEM_WAIT_BIAS));
	KEXPECT_EQ(ldsem_down_read_trylock(&c.sem), 0);
	ldsem_up_read(&c.sem);
	end_job(&w, k);
	KEXPECT_EQ(w.result, 1);
	KEXPECT_EQ(atomic_long_read(&c.sem.count), LDSEM_UNLOCKED);
}

KTEST(ldsem, timed_out_writer_wakes_readers_queued_behind_it)
{
	NEEDS_TICK();
	static struct ldsem_case c;
	init_ldsem(&c.sem);
	init_completion(&c.go);
	atomic_set(&c.got, 0);
	KASSERT_EQ(ldsem_down_read(&c.sem, MAX_SCHEDULE_TIMEOUT), 1);

	static struct thread_job w, r;
	w.arg2 = HZ / 5;
	struct task_struct *kw = start_job(&w, ldsem_write_job, &c);
	KASSERT_TRUE(!IS_ERR(kw));
	KEXPECT_TRUE(wait_for_count(&c.sem, LDSEM_ACTIVE_BIAS + LDSEM_WAIT_BIAS));
	r.arg2 = MAX_SCHEDULE_TIMEOUT;
	struct task_struct *kr = start_job(&r, ldsem_read_job, &c);
	KASSERT_TRUE(!IS_ERR(kr));
	// The writer gives up while the first reader still holds the lock:
	// the reader behind it must get the lock then, not stay asleep.
	end_job(&w, kw);
	KEXPECT_EQ(w.result, 0);
	for (int i = 0; i < 5000 && !atomic_read(&c.got); i++)
		msleep(1);
	KEXPECT_EQ(atomic_read(&c.got), 1);
	complete_all(&c.go);
	end_job(&r, kr);
	KEXPECT_EQ(r.result, 1);
	ldsem_up_read(&c.sem);
	KEXPECT_EQ(atomic_long_read(&c.sem.count), LDSEM_UNLOCKED);
}

namespace {

struct hammer {
	struct ld_semaphore sem;
	atomic_t readers, writers, overlaps;
	atomic_t running;
};

int hammer_job(struct thread_job *j)
{
	auto *h = static_cast<struct hammer *>(j->arg);
	bool writer = j->arg2;

	complete(&j->started);
	for (int i = 0; i < 2000; i++) {
		if (writer) {
			if (!ldsem_down_write(&h->sem, MAX_SCHEDULE_TIMEOUT))
				continue;
			if (atomic_inc_return(&h->writers) != 1 || atomic_read(&h->readers))
				atomic_inc(&h->overlaps);
			atomic_dec(&h->writers);
			ldsem_up_write(&h->sem);
		} else {
			if (!ldsem_down_read(&h->sem, (i & 1) ? 1 : MAX_SCHEDULE_TIMEOUT))
				continue;
			atomic_inc(&h->readers);
			if (atomic_read(&h->writers))
				atomic_inc(&h->overlaps);
			atomic_dec(&h->readers);
			ldsem_up_read(&h->sem);
		}
		if (!(i & 63))
			schedule_timeout_uninterruptible(1);
	}
	return 0;
}

} // namespace

KTEST(ldsem, hammering_never_overlaps_a_writer)
{
	NEEDS_TICK();
	static struct hammer h;
	static struct thread_job jobs[4];
	struct task_struct *ks[4];
	init_ldsem(&h.sem);
	atomic_set(&h.overlaps, 0);
	for (int i = 0; i < 4; i++) {
		jobs[i].arg2 = (i == 0 || i == 2);
		ks[i] = start_job(&jobs[i], hammer_job, &h);
		KASSERT_TRUE(!IS_ERR(ks[i]));
	}
	for (int i = 0; i < 4; i++)
		end_job(&jobs[i], ks[i]);
	KEXPECT_EQ(atomic_read(&h.overlaps), 0);
	KEXPECT_EQ(atomic_long_read(&h.sem.count), LDSEM_UNLOCKED);
}

/* Registration */

namespace {

int devt_is(struct device *dev, const void *data)
{
	return dev->devt == *static_cast<const dev_t *>(data);
}

// The name of the line device with number devt, or "" when none.
void line_device_name(dev_t devt, char *out, size_t len)
{
	struct device *dev = class_find_device(tty_class, nullptr, &devt, devt_is);

	out[0] = 0;
	if (dev) {
		(void)strscpy(out, dev_name(dev), len);
		put_device(dev);
	}
}

constinit const struct tty_operations no_ops = {};

struct tty_driver *make_driver(const char *name, unsigned int lines, unsigned long flags, int minor_start)
{
	struct tty_driver *d = tty_alloc_driver(lines, flags);

	if (IS_ERR(d))
		return d;
	d->driver_name = name;
	d->name = name;
	d->major = 0;
	d->minor_start = minor_start;
	d->type = TTY_DRIVER_TYPE_SERIAL;
	d->init_termios = tty_std_termios;
	tty_set_operations(d, &no_ops);
	return d;
}

} // namespace

KTEST(tty_driver, registration_numbers_and_names)
{
	KEXPECT_EQ(PTR_ERR(tty_alloc_driver(0, 0)), (long)-EINVAL);
	KEXPECT_EQ(PTR_ERR(tty_alloc_driver(2, TTY_DRIVER_UNNUMBERED_NODE)), (long)-EINVAL);

	struct tty_driver *s = make_driver("ktS", 11, TTY_DRIVER_DYNAMIC_DEV, 3);
	struct tty_driver *s1 = make_driver("ktS1", 1, TTY_DRIVER_UNNUMBERED_NODE, 0);
	KASSERT_TRUE(!IS_ERR(s) && !IS_ERR(s1));
	KASSERT_EQ(tty_register_driver(s), 0);
	KASSERT_EQ(tty_register_driver(s1), 0);
	KEXPECT_GT(s->major, 0);
	KEXPECT_EQ(s->minor_start, 3);
	KEXPECT_TRUE(s->flags & TTY_DRIVER_INSTALLED);

	char name[64];
	// Without flag 0x08 the lines appear at registration; 0x80 names the
	// single line without a number.
	line_device_name(MKDEV(s1->major, s1->minor_start), name, sizeof(name));
	KEXPECT_STREQ(name, "ktS1");
	line_device_name(MKDEV(s->major, 3), name, sizeof(name));
	KEXPECT_STREQ(name, "");

	// A line registered by its driver drops the settings left for it.
	s->termios[2] = static_cast<struct ktermios *>(kzalloc(sizeof(struct ktermios), GFP_KERNEL));
	struct device *dev = tty_register_device(s, 2, nullptr);
	KEXPECT_TRUE(!IS_ERR(dev));
	KEXPECT_EQ(s->termios[2], nullptr);
	line_device_name(MKDEV(s->major, 5), name, sizeof(name));
	KEXPECT_STREQ(name, "ktS2");

	int before = ktest_log_count("Attempt to register invalid tty line number");
	KEXPECT_EQ(PTR_ERR(tty_register_device(s, 11, nullptr)), (long)-EINVAL);
	KEXPECT_EQ(ktest_log_count("Attempt to register invalid tty line number"), before + 1);

	static const struct {
		const char *name;
		int result;
		int line; // of "ktS"
	} names[] = {
		{ "ktS10", 0, 10 }, // never line 0 of "ktS1"
		{ "ktS1", 0, 1 },
		{ "ktS11", -ENODEV, 0 },
		{ "ktQ0", -ENODEV, 0 },
		{ "ktS", -EINVAL, 0 },
	};
	for (const auto &n : names) {
		dev_t number = 0;
		int r = tty_dev_name_to_number(n.name, &number);
		KEXPECT_EQ(r, n.result);
		if (!r && !n.result)
			KEXPECT_EQ(number, MKDEV(s->major, 3) + n.line);
	}

	int index = -1;
	struct tty_driver *found = get_tty_driver(MKDEV(s->major, 13), &index);
	KEXPECT_EQ(found, s);
	KEXPECT_EQ(index, 10);
	if (found)
		tty_driver_kref_put(found);
	KEXPECT_EQ(get_tty_driver(MKDEV(s->major, 14), &index), nullptr);

	tty_unregister_device(s, 2);
	line_device_name(MKDEV(s->major, 5), name, sizeof(name));
	KEXPECT_STREQ(name, "");
	tty_unregister_driver(s);
	tty_driver_kref_put(s);
	int major1 = s1->major, minor1 = s1->minor_start;
	tty_unregister_driver(s1);
	tty_driver_kref_put(s1);
	line_device_name(MKDEV(major1, minor1), name, sizeof(name));
	KEXPECT_STREQ(name, "");
}

/* Flip buffers */

namespace {

struct slow_reader {
	atomic_t received, mismatches;
	unsigned int next; // expected pattern position
	bool stop;
};

constinit struct slow_reader slow;

u8 pattern(unsigned int pos)
{
	return (u8)(pos * 131 + (pos >> 8));
}

size_t slow_receive(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count)
{
	if (READ_ONCE(slow.stop))
		return 0;
	size_t n = count < 300 ? count : 300;
	for (size_t i = 0; i < n; i++)
		if (cp[i] != pattern(slow.next++))
			atomic_inc(&slow.mismatches);
	if (!(atomic_add_return((int)n, &slow.received) & 0x3fff))
		msleep(1);
	return n;
}

constinit struct tty_ldisc_ops slow_ldisc = {
	.name = "ktest-slow",
	.num = 24,
	.receive_buf2 = slow_receive,
};

struct producer {
	struct tty_port *port;
	unsigned int total, pos;
	int lost_while_room; // bytes refused although the port had room
};

int produce_job(struct thread_job *j)
{
	auto *p = static_cast<struct producer *>(j->arg);
	u8 chunk[1000];

	complete(&j->started);
	while (p->pos < p->total) {
		unsigned int len = min<unsigned int>(sizeof(chunk), p->total - p->pos);

		if (tty_buffer_space_avail(p->port) < len) {
			msleep(1);
			continue;
		}
		for (unsigned int i = 0; i < len; i++)
			chunk[i] = pattern(p->pos + i);
		size_t n = tty_insert_flip_string(p->port, chunk, len);
		p->lost_while_room += (int)(len - n);
		p->pos += (unsigned int)n;
		tty_flip_buffer_push(p->port);
	}
	return 0;
}

bool wait_received(int want)
{
	for (int i = 0; i < 20000 && atomic_read(&slow.received) < want; i++)
		msleep(1);
	return atomic_read(&slow.received) == want;
}

} // namespace

KTEST(tty_flip, a_mebibyte_through_a_slow_discipline_in_order)
{
	NEEDS_TICK();
	ttynm_reset();
	KASSERT_EQ(tty_register_ldisc(&slow_ldisc), 0);
	struct file *f = ttynm_open(1, O_RDWR);
	KASSERT_TRUE(!IS_ERR(f));
	struct tty_struct *tty = ttynm_tty(f);
	atomic_set(&slow.received, 0);
	atomic_set(&slow.mismatches, 0);
	slow.next = 0;
	slow.stop = false;
	KEXPECT_EQ(tty_set_ldisc(tty, 24), 0);

	static struct producer prod;
	prod = { tty->port, 1024 * 1024, 0, 0 };
	static struct thread_job j;
	struct task_struct *k = start_job(&j, produce_job, &prod);
	KASSERT_TRUE(!IS_ERR(k));
	end_job(&j, k);
	KEXPECT_TRUE(wait_received(1024 * 1024));
	KEXPECT_EQ(prod.lost_while_room, 0);
	KEXPECT_EQ(atomic_read(&slow.mismatches), 0);

	// A stalled discipline: the port fills to its limit, then refuses.
	KEXPECT_EQ(tty_buffer_set_limit(tty->port, 255), -EINVAL);
	KEXPECT_EQ(tty->port->buf.mem_limit, TTYB_DEFAULT_MEM_LIMIT);
	KEXPECT_EQ(tty_buffer_set_limit(tty->port, 8192), 0);
	WRITE_ONCE(slow.stop, true);
	static u8 big[65536];
	unsigned int base = 1024 * 1024;
	for (unsigned int i = 0; i < sizeof(big); i++)
		big[i] = pattern(base + i);
	size_t n = tty_insert_flip_string(tty->port, big, sizeof(big));
	tty_flip_buffer_push(tty->port);
	KEXPECT_GE(n, (size_t)8192);
	KEXPECT_LT(n, sizeof(big));
	KEXPECT_EQ(tty_buffer_space_avail(tty->port), 0u);
	KEXPECT_EQ(tty_insert_flip_string(tty->port, big, 1000), (size_t)0);
	WRITE_ONCE(slow.stop, false);
	tty_buffer_restart_work(tty->port);
	KEXPECT_TRUE(wait_received(1024 * 1024 + (int)n));
	KEXPECT_EQ(atomic_read(&slow.mismatches), 0);
	KEXPECT_EQ(tty_buffer_set_limit(tty->port, TTYB_DEFAULT_MEM_LIMIT), 0);

	close_file(f);
	tty_unregister_ldisc(&slow_ldisc);
	settle();
	// Every buffer still held is accounted for.
	int before = ktest_log_count("we still have not freed");
	tty_buffer_free_all(&ttynm_lines[1].port);
	KEXPECT_EQ(atomic_read(&ttynm_lines[1].port.buf.mem_used), 0);
	KEXPECT_EQ(ktest_log_count("we still have not freed"), before);
}

KTEST(tty_flip, write_on_one_line_arrives_on_the_other)
{
	NEEDS_TICK();
	ttynm_reset();
	KASSERT_EQ(tty_register_ldisc(&slow_ldisc), 0);
	struct file *a = ttynm_open(0, O_RDWR);
	struct file *b = ttynm_open(1, O_RDWR);
	KASSERT_TRUE(!IS_ERR(a) && !IS_ERR(b));
	struct tty_struct *t0 = ttynm_tty(a), *t1 = ttynm_tty(b);
	KEXPECT_EQ(t1->termios.c_lflag, 0u);
	KEXPECT_EQ(t0->termios.c_lflag, tty_std_termios.c_lflag);
	atomic_set(&slow.received, 0);
	atomic_set(&slow.mismatches, 0);
	slow.next = 0;
	slow.stop = false;
	KEXPECT_EQ(tty_set_ldisc(t1, 24), 0);
	KEXPECT_EQ(t0->ops->write_room(t0), tty_buffer_space_avail(t1->port));
	u8 msg[5];
	for (unsigned int i = 0; i < sizeof(msg); i++)
		msg[i] = pattern(i);
	KEXPECT_EQ(t0->ops->write(t0, msg, 5), 5);
	KEXPECT_TRUE(wait_received(5));
	KEXPECT_EQ(atomic_read(&slow.mismatches), 0);
	close_file(a);
	close_file(b);
	tty_unregister_ldisc(&slow_ldisc);
	settle();
}
