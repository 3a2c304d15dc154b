/*
 * Consoles: records go to every enabled console in order, each console
 * keeping its own position in the log. A per-console printing thread
 * prints when threads exist; otherwise, and whenever direct printing is
 * preferred, the holder of the console lock prints everything pending.
 * At panic, consoles with an atomic writer print without any lock.
 */
#include "internal.h"
#include <telvo/console.h>
#include <telvo/semaphore.h>
#include <telvo/smp.h>
#include <telvo/preempt.h>
#include <telvo/percpu.h>
#include <telvo/kthread.h>
#include <telvo/sched.h>
#include <telvo/slab.h>
#include <telvo/delay.h>
#include <telvo/system_state.h>
#include <telvo/panic.h>
#include <telvo/bug.h>
#include <telvo/err.h>

extern "C" {
struct console *console_drivers;
bool printk_kthreads_available;
atomic_t printk_prefer_direct = ATOMIC_INIT(0);
bool console_suspend_enabled = true;
int console_msg_format = MSG_FORMAT_DEFAULT;
}

static DEFINE_SEMAPHORE(console_sem);
static int console_suspended;
// console_lock() blocked every printing thread.
static bool console_kthreads_blocked;
// Threads inside their print section, or -1 while a trylock holder prints.
static atomic_t console_kthreads_active = ATOMIC_INIT(0);
// Shutdown and restart: threads stop printing for good.
static bool block_console_kthreads;

// Buffers of the console lock holder.
static char console_text[CONSOLE_LOG_MAX];
static char console_ext_text[CONSOLE_EXT_LOG_MAX];
static char console_dropped_text[DROPPED_TEXT_MAX];

#define PANIC_CPU_INVALID -1

static bool panic_in_progress(void)
{
	return atomic_read(&panic_cpu) != PANIC_CPU_INVALID;
}

// At panic, only the panicking CPU may keep the consoles.
static bool other_cpu_in_panic(void)
{
	return panic_in_progress() && atomic_read(&panic_cpu) != (int)raw_smp_processor_id();
}

static bool console_kthreads_atomic_tryblock(void)
{
	return atomic_cmpxchg(&console_kthreads_active, 0, -1) == 0;
}

static void console_kthreads_atomic_unblock(void)
{
	atomic_cmpxchg(&console_kthreads_active, -1, 0);
}

static bool console_kthread_printing_tryenter(void)
{
	int c = atomic_read(&console_kthreads_active);

	do {
		if (c < 0)
			return false;
	} while (!atomic_try_cmpxchg(&console_kthreads_active, &c, c + 1));
	return true;
}

static void console_kthread_printing_exit(void)
{
	atomic_dec(&console_kthreads_active);
}

static void console_kthreads_block(void)
{
	struct console *con;

	for_each_console(con) {
		Guard<mutex> guard(&con->lock);
		con->blocked = true;
	}
	console_kthreads_blocked = true;
}

static void console_kthreads_unblock(void)
{
	struct console *con;

	for_each_console(con) {
		Guard<mutex> guard(&con->lock);
		con->blocked = false;
	}

	console_kthreads_blocked = false;
}

static int __down_trylock_console_sem(void)
{
	unsigned long flags;
	int lock_failed;

	printk_safe_enter_irqsave(flags);
	lock_failed = down_trylock(&console_sem);
	printk_safe_exit_irqrestore(flags);
	return lock_failed;
}

static void up_console_sem(void)
{
	unsigned long flags;

	printk_safe_enter_irqsave(flags);
	up(&console_sem);
	printk_safe_exit_irqrestore(flags);
}

extern "C" void console_lock(void)
{
	while (other_cpu_in_panic())
		msleep(1000);

	down(&console_sem);
	if (console_suspended)
		return;
	console_kthreads_block();
}

extern "C" int console_trylock(void)
{
	if (other_cpu_in_panic())
		return 0;
	if (__down_trylock_console_sem())
		return 0;
	if (console_suspended || !console_kthreads_atomic_tryblock()) {
		up_console_sem();
		return 0;
	}
	return 1;
}

extern "C" int is_console_locked(void)
{
	return console_kthreads_blocked || atomic_read(&console_kthreads_active);
}

extern "C" void console_conditional_schedule(void)
{
}

// TODO: ask the CPU hot-plug code; every CPU counts as online until then.
static bool console_cpu_online(void)
{
	return true;
}

static bool console_is_usable(struct console *con, bool atomic)
{
	short flags = READ_ONCE(con->flags);

	if (!(flags & CON_ENABLED))
		return false;
	if (atomic) {
		if (!con->write_atomic || !con->atomic_data)
			return false;
	} else if (!con->write) {
		return false;
	}
	return console_cpu_online() || (flags & CON_ANYTIME);
}

// A console's position: the largest of its own and its atomic printers'.
static u64 read_console_seq(struct console *con)
{
	if (!con->atomic_data)
		return con->seq;

	unsigned long flags;
	printk_cpu_sync_get_irqsave(flags);
	u64 seq = con->seq;
	for (int i = 0; i < 2; i++)
		if (con->atomic_data[i].seq > seq)
			seq = con->atomic_data[i].seq;
	printk_cpu_sync_put_irqrestore(flags);
	return seq;
}

// Sets all of a console's positions, so that the largest is this one.
static void reset_console_seq(struct console *con, u64 val)
{
	unsigned long flags;

	printk_cpu_sync_get_irqsave(flags);
	con->seq = val;
	if (con->atomic_data)
		for (int i = 0; i < 2; i++)
			con->atomic_data[i].seq = val;
	printk_cpu_sync_put_irqrestore(flags);
}

static void write_console_seq(struct console *con, u64 val, bool atomic)
{
	if (!con->atomic_data) {
		con->seq = val;
		return;
	}
	unsigned long flags;
	printk_cpu_sync_get_irqsave(flags);
	if (atomic)
		con->atomic_data[in_nmi() ? 1 : 0].seq = val;
	else
		con->seq = val;
	printk_cpu_sync_put_irqrestore(flags);
}

static void call_console_driver(struct console *con, const char *text, size_t len, char *dropped_text,
				bool atomic)
{
	auto write = atomic ? con->write_atomic : con->write;

	// Extended consoles have no dropped buffer: their count just grows.
	if (dropped_text) {
		unsigned long dropped = (unsigned long)atomic_long_xchg(&con->dropped, 0);
		if (dropped) {
			int dropped_len = scnprintf(dropped_text, DROPPED_TEXT_MAX,
						    "** %lu printk messages dropped **\n", dropped);
			write(con, dropped_text, (unsigned int)dropped_len);
		}
	}
	write(con, text, (unsigned int)len);
}

static atomic_t panic_console_dropped = ATOMIC_INIT(0);

/*
 * Prints the console's next record. Returns false when there is nothing to
 * print; a skipped record (level too high) counts as progress.
 */
static bool __console_emit_next_record(struct console *con, char *text, char *ext_text, char *dropped_text,
				       bool atomic)
{
	struct printk_info info;
	struct printk_record r;
	const char *write_text;
	size_t len;

	prb_rec_init_rd(&r, &info, text, CONSOLE_LOG_MAX);

	u64 seq = read_console_seq(con);
	if (!prb_read_valid(prb, seq, &r))
		return false;

	if (seq != r.info->seq) {
		atomic_long_add((long)(r.info->seq - seq), &con->dropped);
		write_console_seq(con, r.info->seq, atomic);
		seq = r.info->seq;
		if (panic_in_progress() && atomic_fetch_add_relaxed(1, &panic_console_dropped) > 10) {
			suppress_panic_printk = 1;
			pr_warn_once("printk: Too many dropped messages. Suppress messages on non-panic CPUs to prevent livelock.\n");
		}
	}

	if (suppress_message_printing(r.info->level)) {
		write_console_seq(con, seq + 1, atomic);
		return true;
	}

	if (ext_text) {
		write_text = ext_text;
		len = info_print_ext_header(ext_text, CONSOLE_EXT_LOG_MAX, r.info);
		len += msg_print_ext_body(ext_text + len, CONSOLE_EXT_LOG_MAX - len, &r.text_buf[0], r.info->text_len,
					  &r.info->dev_info);
	} else {
		write_text = text;
		len = record_print_text(&r, console_msg_format & MSG_FORMAT_SYSLOG, printk_time);
	}

	if (atomic) {
		call_console_driver(con, write_text, len, dropped_text, true);
	} else {
		/*
		 * The driver may print; its messages must not recurse into it.
		 * A driver's write takes its port lock, a sleeping lock here:
		 * interrupts stay on, the task only stays on this CPU.
		 */
		migrate_disable();
		__printk_safe_enter();
		call_console_driver(con, write_text, len, dropped_text, false);
		__printk_safe_exit();
		migrate_enable();
	}
	write_console_seq(con, seq + 1, atomic);
	return true;
}

/*
 * Prints every pending record on every usable console, one record per
 * console per round so that one slow console does not starve the others.
 * Returns false when no usable console was found or when it stopped early.
 */
static bool console_flush_all(u64 *next_seq)
{
	bool any_usable = false;
	bool any_progress;
	struct console *con;

	*next_seq = 0;
	do {
		// Let the printing threads do the work if they can.
		if (!allow_direct_printing())
			return false;

		any_progress = false;
		for_each_console(con) {
			if (!console_is_usable(con, false))
				continue;
			any_usable = true;

			bool progress;
			if (con->flags & CON_EXTENDED)
				progress = __console_emit_next_record(con, console_text, console_ext_text, nullptr, false);
			else
				progress = __console_emit_next_record(con, console_text, nullptr, console_dropped_text,
								      false);
			// After a panic-time flush the atomic positions lead.
			u64 seq = read_console_seq(con);
			if (seq > *next_seq)
				*next_seq = seq;
			if (!progress)
				continue;
			any_progress = true;

			// The panicking CPU takes the consoles over.
			if (other_cpu_in_panic())
				return false;
		}
	} while (any_progress);

	return any_usable;
}

static void __console_unlock(void)
{
	if (console_kthreads_blocked)
		console_kthreads_unblock();
	else
		console_kthreads_atomic_unblock();
	// Records may have arrived meanwhile: wake the readers and threads.
	wake_up_klogd();
	up_console_sem();
}

extern "C" void console_unlock(void)
{
	u64 next_seq;

	if (console_suspended) {
		up_console_sem();
		return;
	}

	do {
		bool flushed = console_flush_all(&next_seq);
		__console_unlock();
		if (!flushed)
			break;
		// A record may have come in after the flush but before the release;
		// a failing trylock means another context prints it.
	} while (prb_read_valid(prb, next_seq, nullptr) && console_trylock());
}

extern "C" void console_unblank(void)
{
	struct console *c;

	if (oops_in_progress) {
		if (__down_trylock_console_sem() != 0)
			return;
		// Suspended consoles stay dark: console_unlock would release only
		// the semaphore and leave the printing claim taken for good.
		if (console_suspended || !console_kthreads_atomic_tryblock()) {
			up_console_sem();
			return;
		}
	} else {
		console_lock();
	}

	for_each_console(c)
		if ((c->flags & CON_ENABLED) && c->unblank)
			c->unblank();
	console_unlock();

	if (!oops_in_progress)
		pr_flush(1000, true);
}

extern "C" struct tty_driver *console_device(int *index)
{
	struct tty_driver *driver = nullptr;
	struct console *c;

	console_lock();
	for_each_console(c) {
		if (!c->device)
			continue;
		driver = c->device(c, index);
		if (driver)
			break;
	}
	console_unlock();
	return driver;
}

// Panic time: no lock but the CPU synchronisation lock.
static void atomic_console_flush_all(void)
{
	unsigned long flags;
	struct console *con;
	bool any_progress;
	int index = in_nmi() ? 1 : 0;

	if (console_suspended)
		return;

	printk_cpu_sync_get_irqsave(flags);
	do {
		any_progress = false;
		for_each_console(con) {
			if (!console_is_usable(con, true))
				continue;
			struct console_atomic_data *ad = &con->atomic_data[index];
			bool progress;
			if (con->flags & CON_EXTENDED)
				progress = __console_emit_next_record(con, ad->text, ad->ext_text, nullptr, true);
			else
				progress = __console_emit_next_record(con, ad->text, nullptr, ad->dropped_text, true);
			if (!progress)
				continue;
			any_progress = true;
			// TODO: touch the soft-lockup, clock-source and RCU-stall
			// watchdogs once they exist.
		}
	} while (any_progress);
	printk_cpu_sync_put_irqrestore(flags);
}

extern "C" void console_flush_on_panic(enum con_flush_mode mode)
{
	if (mode == CONSOLE_ATOMIC_FLUSH_PENDING) {
		atomic_console_flush_all();
		return;
	}

	// The lock may be held by a CPU that was stopped: ignore a failure.
	console_trylock();

	if (mode == CONSOLE_REPLAY_ALL) {
		struct console *c;
		u64 seq = prb_first_valid_seq(prb);
		for_each_console(c)
			reset_console_seq(c, seq);
	}
	console_unlock();
}

/*
 * Waits until the consoles (or the one given) printed every record that
 * existed at the call, with a budget that restarts on progress.
 */
static bool __pr_flush(struct console *con, int timeout_ms, bool reset_on_progress)
{
	int remaining = timeout_ms;
	u64 last_diff = 0;
	u64 diff;
	u64 seq = prb_next_seq(prb);

	for (;;) {
		struct console *c;

		diff = 0;
		console_lock();
		for_each_console(c) {
			if (con && con != c)
				continue;
			if (!console_is_usable(c, false))
				continue;
			u64 printk_seq = read_console_seq(c);
			if (printk_seq < seq)
				diff += seq - printk_seq;
		}
		// Suspended consoles print nothing: no point waiting.
		if (console_suspended)
			remaining = 0;
		else if (diff != last_diff && reset_on_progress)
			remaining = timeout_ms;
		console_unlock();

		if (diff == 0 || remaining == 0)
			break;
		if (remaining < 100) {
			msleep((unsigned int)remaining);
			remaining = 0;
		} else {
			msleep(100);
			remaining -= 100;
		}
		last_diff = diff;
	}
	return diff == 0;
}

extern "C" bool pr_flush(int timeout_ms, bool reset_on_progress)
{
	return __pr_flush(nullptr, timeout_ms, reset_on_progress);
}

extern "C" void console_stop(struct console *console)
{
	__pr_flush(console, 1000, true);
	console_lock();
	console->flags &= ~CON_ENABLED;
	console_unlock();
}

extern "C" void console_start(struct console *console)
{
	console_lock();
	console->flags |= CON_ENABLED;
	console_unlock();
	__pr_flush(console, 1000, true);
}

extern "C" void suspend_console(void)
{
	if (!console_suspend_enabled)
		return;
	pr_info("printk: Suspending console(s) (use no_console_suspend to debug)\n");
	pr_flush(1000, true);
	console_lock();
	console_suspended = 1;
	// Only the semaphore is released: the threads stay blocked.
	up_console_sem();
}

extern "C" void resume_console(void)
{
	if (!console_suspend_enabled)
		return;
	down(&console_sem);
	console_suspended = 0;
	console_unlock();
	pr_flush(1000, true);
}

extern "C" void printk_prefer_direct_enter(void)
{
	atomic_inc(&printk_prefer_direct);
}

extern "C" void printk_prefer_direct_exit(void)
{
	int c = atomic_read(&printk_prefer_direct);

	do {
		if (WARN_ON_ONCE(c <= 0))
			return;
	} while (!atomic_try_cmpxchg(&printk_prefer_direct, &c, c - 1));
}

extern "C" void try_block_console_kthreads(int timeout_ms)
{
	block_console_kthreads = true;

	// Nothing more can be done from these contexts.
	if (printk_in_safe_section() || in_nmi())
		return;

	while (timeout_ms > 0) {
		if (console_trylock()) {
			console_unlock();
			return;
		}
		udelay(1000);
		timeout_ms -= 1;
	}
}

// Permanent fall-back when a printing thread cannot run.
static void __printk_fallback_preferred_direct(void)
{
	printk_prefer_direct_enter();
	pr_err("printk: falling back to preferred direct printing\n");
	printk_kthreads_available = false;
}

static void con_printk_err(struct console *con, const char *what)
{
	pr_err("printk: %sconsole [%s%d] %s\n", con_kind(con), con->name, con->index, what);
}

static bool printer_should_wake(struct console *con, u64 seq)
{
	if (kthread_should_stop() || !printk_kthreads_available)
		return true;

	if (READ_ONCE(con->blocked) || atomic_read(&console_kthreads_active) == -1 ||
	    READ_ONCE(block_console_kthreads) || system_state > SYSTEM_RUNNING || oops_in_progress)
		return false;

	// The flags are read without the lock; a stale value only delays.
	if (!console_is_usable(con, false))
		return false;

	return prb_read_valid(prb, seq, nullptr);
}

extern "C" void free_atomic_data(struct console_atomic_data *d)
{
	if (!d)
		return;
	for (int i = 0; i < 2; i++) {
		kfree(d[i].text);
		kfree(d[i].ext_text);
		kfree(d[i].dropped_text);
	}
	kfree(d);
}

static struct console_atomic_data *alloc_atomic_data(short flags)
{
	auto *d = (struct console_atomic_data *)kzalloc(2 * sizeof(struct console_atomic_data), GFP_KERNEL);
	if (!d)
		return nullptr;
	for (int i = 0; i < 2; i++) {
		d[i].text = (char *)kmalloc(CONSOLE_LOG_MAX, GFP_KERNEL);
		if (!d[i].text)
			goto fail;
		if (flags & CON_EXTENDED) {
			d[i].ext_text = (char *)kmalloc(CONSOLE_EXT_LOG_MAX, GFP_KERNEL);
			if (!d[i].ext_text)
				goto fail;
		} else {
			d[i].dropped_text = (char *)kmalloc(DROPPED_TEXT_MAX, GFP_KERNEL);
			if (!d[i].dropped_text)
				goto fail;
		}
	}
	return d;
fail:
	free_atomic_data(d);
	return nullptr;
}

static int printk_kthread_func(void *data)
{
	struct console *con = (struct console *)data;
	char *dropped_text = nullptr;
	char *ext_text = nullptr;
	char *text;
	u64 seq = 0;

	if (con->write_atomic)
		con->atomic_data = alloc_atomic_data(con->flags);

	text = (char *)kmalloc(CONSOLE_LOG_MAX, GFP_KERNEL);
	if (!text) {
		con_printk_err(con, "failed to allocate text buffer");
		goto fallback;
	}
	if (con->flags & CON_EXTENDED) {
		ext_text = (char *)kmalloc(CONSOLE_EXT_LOG_MAX, GFP_KERNEL);
		if (!ext_text) {
			con_printk_err(con, "failed to allocate ext_text buffer");
			goto fallback;
		}
	} else {
		dropped_text = (char *)kmalloc(DROPPED_TEXT_MAX, GFP_KERNEL);
		if (!dropped_text) {
			con_printk_err(con, "failed to allocate dropped_text buffer");
			goto fallback;
		}
	}

	pr_info("printk: %sconsole [%s%d] printing thread started\n", con_kind(con), con->name, con->index);

	for (;;) {
		int error = wait_event_interruptible(log_wait, printer_should_wake(con, seq));
		if (kthread_should_stop() || !printk_kthreads_available)
			break;
		if (error)
			continue;

		Guard<mutex> guard(&con->lock);
		if (con->blocked || !console_kthread_printing_tryenter())
			continue;
		if (!console_is_usable(con, false)) {
			console_kthread_printing_exit();
			continue;
		}
		__console_emit_next_record(con, text, ext_text, dropped_text, false);
		seq = read_console_seq(con);
		console_kthread_printing_exit();
	}

	pr_info("printk: %sconsole [%s%d] printing thread stopped\n", con_kind(con), con->name, con->index);
	kfree(dropped_text);
	kfree(ext_text);
	kfree(text);
	console_lock();
	con->thread = nullptr;
	console_unlock();
	return 0;

fallback:
	kfree(dropped_text);
	kfree(ext_text);
	kfree(text);
	console_lock();
	__printk_fallback_preferred_direct();
	con->thread = nullptr;
	console_unlock();
	return 0;
}

// Called under the console lock.
extern "C" void printk_start_kthread(struct console *con)
{
	if (!con->write)
		return;

	struct task_struct *t = kthread_create(printk_kthread_func, con, "pr/%s%d", con->name, con->index);
	if (IS_ERR(t)) {
		con->thread = nullptr;
		pr_err("printk: %sconsole [%s%d] unable to start printing thread\n", con_kind(con), con->name,
		       con->index);
		__printk_fallback_preferred_direct();
		return;
	}
	con->thread = t;
	wake_up_process(t);
}

/*
 * Makes the printing threads available and starts one per console.
 * TODO: an early initcall once kernel threads run; started now, the
 * threads would never print and the consoles would wait for them.
 */
extern "C" int printk_activate_kthreads(void)
{
	struct console *con;

	console_lock();
	printk_kthreads_available = true;
	for_each_console(con)
		printk_start_kthread(con);
	console_unlock();
	return 0;
}

extern "C" int console_cpu_notify(unsigned int cpu)
{
	// TODO: skip while tasks are frozen for suspend, once CPU hot-plug exists.
	if (console_trylock())
		console_unlock();
	else
		wake_up_klogd();
	return 0;
}
