#pragma once
// Consoles: drivers that show kernel-log records to a person.
#include <telvo/types.h>
#include <telvo/atomic.h>
#include <telvo/mutex.h>

struct tty_driver;
struct task_struct;

#define CON_PRINTBUFFER 1 // replay the log when registered
#define CON_CONSDEV 2     // the console device: first in the list, behind /dev/console
#define CON_ENABLED 4
#define CON_BOOT 8        // early console, replaced by the first real one
#define CON_ANYTIME 16    // usable on a CPU that is not online yet
#define CON_BRL 32        // braille console: no log output
#define CON_EXTENDED 64   // records in the /dev/kmsg form

// Positions and buffers of the panic-time atomic printer, one per context.
struct console_atomic_data {
	u64 seq;
	char *text;
	char *ext_text;
	char *dropped_text;
};

struct console {
	char name[16];
	void (*write)(struct console *co, const char *s, unsigned int count);
	void (*write_atomic)(struct console *co, const char *s, unsigned int count);
	int (*read)(struct console *co, char *s, unsigned int count);
	struct tty_driver *(*device)(struct console *co, int *index);
	void (*unblank)(void);
	int (*setup)(struct console *co, char *options);
	int (*exit)(struct console *co);
	int (*match)(struct console *co, char *name, int idx, char *options);
	short flags;
	short index;
	int cflag;
	unsigned int ispeed;
	unsigned int ospeed;
	u64 seq;
	atomic_long_t dropped;
	struct console_atomic_data *atomic_data; // two entries: normal, non-maskable
	struct task_struct *thread;
	bool blocked __guarded_by(lock);
	struct mutex lock;
	void *data;
	struct console *next;
};

enum con_flush_mode {
	CONSOLE_ATOMIC_FLUSH_PENDING,
	CONSOLE_FLUSH_PENDING,
	CONSOLE_REPLAY_ALL,
};

extern "C" {
// The console list, console device first; changed under the console lock.
extern struct console *console_drivers;
// Some "console=" option named a console.
extern int console_set_on_cmdline;

void register_console(struct console *newcon);
int unregister_console(struct console *console);
int add_preferred_console(const char *name, int idx, char *options);
void console_init(void);
int printk_late_init(void);
// A braille display on a console's port: 0, or a negative error.
int braille_register_console(struct console *console, int index, char *console_options, char *braille_options);
int braille_unregister_console(struct console *console);

void console_lock(void);
int console_trylock(void);
void console_unlock(void);
int is_console_locked(void);
void console_conditional_schedule(void);
void console_start(struct console *console);
void console_stop(struct console *console);
void console_unblank(void);
struct tty_driver *console_device(int *index);
void console_flush_on_panic(enum con_flush_mode mode);
void suspend_console(void);
void resume_console(void);
int printk_activate_kthreads(void);
int console_cpu_notify(unsigned int cpu);
bool pr_flush(int timeout_ms, bool reset_on_progress);
}

#define for_each_console(con) for ((con) = console_drivers; (con) != nullptr; (con) = (con)->next)
