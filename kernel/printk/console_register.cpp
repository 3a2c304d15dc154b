/*
 * Console registration: whether a new console is enabled and whether it
 * becomes the console device, from the preferred consoles ("console=" and
 * platform code) or by default; hand-over from boot consoles to the real
 * console; removal.
 */
#include <telvo/init.h>
#include "internal.h"
#include <telvo/console.h>
#include <telvo/tty.h>
#include <telvo/sections.h>
#include <telvo/kthread.h>
#include <telvo/kstrtox.h>
#include <telvo/slab.h>
#include <telvo/bug.h>
#include <telvo/errno.h>

#define MAX_CMDLINECONSOLES 8

struct console_cmdline {
	char name[16];
	int index;
	bool user_specified;
	char *options;
	char *brl_options;
};

static struct console_cmdline console_cmdline[MAX_CMDLINECONSOLES];
static int preferred_console = -1;

extern "C" {
int console_set_on_cmdline;
int keep_bootcon;
}

// The braille forms of "console=": "brl," and "brl=<options>,".
static int _braille_console_setup(char **str, char **brl_options)
{
	if (!strncmp(*str, "brl,", 4)) {
		*brl_options = (char *)"";
		*str += 4;
		return 0;
	}
	if (!strncmp(*str, "brl=", 4)) {
		*brl_options = *str + 4;
		*str = strchr(*brl_options, ',');
		if (!*str) {
			pr_err("braille: need port name after brl=\n");
			return -EINVAL;
		}
		*((*str)++) = 0;
	}
	return 0;
}

static int _braille_register_console(struct console *console, struct console_cmdline *c)
{
	int rtn = 0;

	if (c->brl_options) {
		console->flags |= CON_BRL;
		rtn = braille_register_console(console, c->index, c->options, c->brl_options);
	}
	return rtn;
}

static int _braille_unregister_console(struct console *console)
{
	if (console->flags & CON_BRL)
		return braille_unregister_console(console);
	return 0;
}

static void set_user_specified(struct console_cmdline *c, bool user_specified)
{
	if (!user_specified)
		return;
	c->user_specified = true;
	console_set_on_cmdline = 1;
}

static int __add_preferred_console(const char *name, int idx, char *options, char *brl_options,
				   bool user_specified)
{
	struct console_cmdline *c;
	int i;

	// The same console named again becomes the preferred one.
	for (i = 0, c = console_cmdline; i < MAX_CMDLINECONSOLES && c->name[0]; i++, c++) {
		if (strcmp(c->name, name) == 0 && c->index == idx) {
			if (!brl_options)
				preferred_console = i;
			set_user_specified(c, user_specified);
			return 0;
		}
	}
	if (i == MAX_CMDLINECONSOLES)
		return -E2BIG;
	if (!brl_options)
		preferred_console = i;
	size_t n = strnlen(name, sizeof(c->name) - 1);
	memcpy(c->name, name, n);
	c->name[n] = 0;
	c->options = options;
	set_user_specified(c, user_specified);
	c->brl_options = brl_options;
	c->index = idx;
	return 0;
}

extern "C" int add_preferred_console(const char *name, int idx, char *options)
{
	return __add_preferred_console(name, idx, options, nullptr, false);
}

/*
 * "console=": name and unit ("ttyS0"; a leading digit means a serial port,
 * "0" is "ttyS0"), then options after the first comma.
 * TODO: registered in the boot-option table once the command-line parser
 * exists; start-up calls it by name until then.
 */
extern "C" int console_setup(char *str)
{
	char buf[sizeof(console_cmdline[0].name) + 4]; // room for "ttyS"
	char *s, *options, *brl_options = nullptr;
	int idx;

	if (str[0] == 0 || strcmp(str, "null") == 0) {
		__add_preferred_console("ttynull", 0, nullptr, nullptr, true);
		return 1;
	}

	if (_braille_console_setup(&str, &brl_options))
		return 1;

	if (str[0] >= '0' && str[0] <= '9') {
		memcpy(buf, "ttyS", 4);
		size_t n = strnlen(str, sizeof(buf) - 5);
		memcpy(buf + 4, str, n);
		buf[4 + n] = 0;
	} else {
		size_t n = strnlen(str, sizeof(buf) - 1);
		memcpy(buf, str, n);
		buf[n] = 0;
	}
	buf[sizeof(buf) - 1] = 0;
	options = strchr(str, ',');
	if (options)
		*(options++) = 0;
	for (s = buf; *s; s++)
		if ((*s >= '0' && *s <= '9') || *s == ',')
			break;
	idx = (int)simple_strtoul(s, nullptr, 10);
	*s = 0;

	__add_preferred_console(buf, idx, options, brl_options, true);
	return 1;
}

static int console_call_setup(struct console *newcon, char *options)
{
	if (!newcon->setup)
		return 0;
	// Synchronise with the console drivers that take the console lock.
	console_lock();
	int err = newcon->setup(newcon, options);
	console_unlock();
	return err;
}

static void try_enable_default_console(struct console *newcon)
{
	if (newcon->index < 0)
		newcon->index = 0;
	if (console_call_setup(newcon, nullptr) != 0)
		return;
	newcon->flags |= CON_ENABLED;
	if (newcon->device)
		newcon->flags |= CON_CONSDEV;
}

static int try_enable_preferred_console(struct console *newcon, bool user_specified)
{
	struct console_cmdline *c;
	int i, err;

	for (i = 0, c = console_cmdline; i < MAX_CMDLINECONSOLES && c->name[0]; i++, c++) {
		if (c->user_specified != user_specified)
			continue;
		if (!newcon->match || newcon->match(newcon, c->name, c->index, c->options) != 0) {
			static_assert(sizeof(c->name) == sizeof(newcon->name));
			if (strcmp(c->name, newcon->name) != 0)
				continue;
			if (newcon->index >= 0 && newcon->index != c->index)
				continue;
			if (newcon->index < 0)
				newcon->index = (short)c->index;
			if (_braille_register_console(newcon, c))
				return 0;
			err = console_call_setup(newcon, c->options);
			if (err)
				return err;
		}
		newcon->flags |= CON_ENABLED;
		if (i == preferred_console)
			newcon->flags |= CON_CONSDEV;
		return 0;
	}

	// Enabled without a preference: the end of the table counts as an
	// entry not given by the user.
	if ((newcon->flags & CON_ENABLED) && !user_specified)
		return 0;
	return -ENOENT;
}

extern "C" void register_console(struct console *newcon)
{
	bool bootcon_enabled = false;
	bool realcon_enabled = false;
	struct console *con;
	int err;

	for_each_console(con) {
		if (WARN(con == newcon, "console '%s%d' already registered\n", con->name, con->index))
			return;
	}
	for_each_console(con) {
		if (con->flags & CON_BOOT)
			bootcon_enabled = true;
		else
			realcon_enabled = true;
	}

	if ((newcon->flags & CON_BOOT) && realcon_enabled) {
		pr_info("printk: Too late to register bootconsole %s%d\n", newcon->name, newcon->index);
		return;
	}

	// Nothing preferred: the first console with a tty (or the first at all)
	// is enabled by default.
	if (preferred_console < 0) {
		if (!console_drivers || !console_drivers->device || (console_drivers->flags & CON_BOOT))
			try_enable_default_console(newcon);
	}

	err = try_enable_preferred_console(newcon, true);
	if (err == -ENOENT)
		err = try_enable_preferred_console(newcon, false);
	// A braille console gets no log output.
	if (err || (newcon->flags & CON_BRL))
		return;

	// The boot console printed the log already.
	if (bootcon_enabled && (newcon->flags & (CON_CONSDEV | CON_BOOT)) == CON_CONSDEV)
		newcon->flags &= ~CON_PRINTBUFFER;

	console_lock();
	if ((newcon->flags & CON_CONSDEV) || console_drivers == nullptr) {
		newcon->next = console_drivers;
		console_drivers = newcon;
		if (newcon->next)
			newcon->next->flags &= ~CON_CONSDEV;
		newcon->flags |= CON_CONSDEV;
	} else {
		newcon->next = console_drivers->next;
		console_drivers->next = newcon;
	}

	atomic_long_set(&newcon->dropped, 0);
	newcon->thread = nullptr;
	mutex_init(&newcon->lock);
	{
		// Blocked like the other threads while the console lock is held.
		Guard<mutex> guard(&newcon->lock);
		newcon->blocked = true;
	}
	newcon->atomic_data = nullptr;

	if (newcon->flags & CON_PRINTBUFFER) {
		Guard<mutex> guard(&syslog_lock);
		newcon->seq = syslog_seq;
	} else {
		newcon->seq = prb_next_seq(prb);
	}

	if (printk_kthreads_available)
		printk_start_kthread(newcon);

	console_unlock();
	console_sysfs_notify();

	pr_info("printk: %sconsole [%s%d] enabled\n", con_kind(newcon), newcon->name, newcon->index);

	if (bootcon_enabled && (newcon->flags & (CON_CONSDEV | CON_BOOT)) == CON_CONSDEV && !keep_bootcon) {
		struct console *next;
		for (con = console_drivers; con; con = next) {
			next = con->next;
			if (con->flags & CON_BOOT)
				unregister_console(con);
		}
	}
}

extern "C" int unregister_console(struct console *console)
{
	struct task_struct *thd;
	struct console *con;
	int res;

	pr_info("printk: %sconsole [%s%d] disabled\n", con_kind(console), console->name, console->index);

	if (console->flags & CON_BRL) {
		res = _braille_unregister_console(console);
		return res < 0 ? res : 0;
	}

	res = -ENODEV;
	console_lock();
	if (console_drivers == console) {
		console_drivers = console->next;
		res = 0;
	} else {
		for_each_console(con) {
			if (con->next == console) {
				con->next = console->next;
				res = 0;
				break;
			}
		}
	}
	if (res) {
		console->flags &= ~CON_ENABLED;
		console_unlock();
		return res;
	}

	// The next console becomes the console device.
	if (console_drivers != nullptr && (console->flags & CON_CONSDEV))
		console_drivers->flags |= CON_CONSDEV;

	console->flags &= ~CON_ENABLED;
	thd = console->thread;
	console->thread = nullptr;
	console_unlock();

	if (thd)
		kthread_stop(thd);
	console_sysfs_notify();

	free_atomic_data(console->atomic_data);
	console->atomic_data = nullptr;

	if (console->exit)
		res = console->exit(console);
	return res;
}

/*
 * Runs the console initcalls.
 * TODO: the table holds the virtual terminal, hvc, Xen and 8250 console
 * initcalls; none of those drivers exists yet.
 */
extern "C" void console_init(void)
{
	n_tty_init();
}

static bool in_init_memory(const void *p)
{
	return (const char *)p >= __init_begin && (const char *)p < __init_end;
}

extern "C" int printk_late_init(void)
{
	struct console *con, *next;

	for (con = console_drivers; con; con = next) {
		next = con->next;
		if (!(con->flags & CON_BOOT))
			continue;
		// Boot consoles whose code or data start-up frees must go now.
		if (in_init_memory(con) || in_init_memory((const void *)con->write) ||
		    in_init_memory((const void *)con->read) || in_init_memory((const void *)con->device) ||
		    in_init_memory((const void *)con->unblank) || in_init_memory(con->data)) {
			pr_warn("printk: bootconsole [%s%d] uses init memory and must be disabled even before the real one is ready\n",
				con->name, con->index);
			unregister_console(con);
		}
	}
	// TODO: the CPU hot-plug states "printk:dead" and "printk:online" with
	// console_cpu_notify, and the "kernel" sysctl table, once both exist.
	return 0;
}
late_initcall(printk_late_init);

__setup("console=", console_setup);
