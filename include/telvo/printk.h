#pragma once
// Kernel log interface.
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <stdarg.h>

#define KERN_SOH "\001"
#define FW_BUG "[Firmware Bug]: "
#define KERN_SOH_ASCII '\001'
#define KERN_EMERG KERN_SOH "0"
#define KERN_ALERT KERN_SOH "1"
#define KERN_CRIT KERN_SOH "2"
#define KERN_ERR KERN_SOH "3"
#define KERN_WARNING KERN_SOH "4"
#define KERN_NOTICE KERN_SOH "5"
#define KERN_INFO KERN_SOH "6"
#define KERN_DEBUG KERN_SOH "7"
#define KERN_DEFAULT ""
#define KERN_CONT KERN_SOH "c"

// Levels as numbers; the two negative values exist only as arguments.
#define LOGLEVEL_SCHED -2   // deferred: store now, print from the deferred work
#define LOGLEVEL_DEFAULT -1 // the text's level mark, else the default level
#define LOGLEVEL_EMERG 0
#define LOGLEVEL_ALERT 1
#define LOGLEVEL_CRIT 2
#define LOGLEVEL_ERR 3
#define LOGLEVEL_WARNING 4
#define LOGLEVEL_NOTICE 5
#define LOGLEVEL_INFO 6
#define LOGLEVEL_DEBUG 7

#define CONSOLE_LOGLEVEL_SILENT 0
#define CONSOLE_LOGLEVEL_MIN 1
#define CONSOLE_LOGLEVEL_DEBUG 10
#define CONSOLE_LOGLEVEL_MOTORMOUTH 15
#define CONSOLE_LOGLEVEL_DEFAULT 7
#define CONSOLE_LOGLEVEL_QUIET 4
#define MESSAGE_LOGLEVEL_DEFAULT 4

// The longest text one message may store (the record holds one more byte).
#define PRINTK_MESSAGE_MAX 992
#define PRINTKRB_RECORD_MAX 1024

// Identity of the device a record came from; empty fields are unused.
struct dev_printk_info {
	char subsystem[16];
	char device[48];
};

enum printk_info_flags {
	LOG_NEWLINE = 2, // the text ended with a newline
	LOG_CONT = 8,    // the text is a continuation fragment
};

// Metadata of one log record.
struct printk_info {
	u64 seq;
	u64 ts_nsec;
	u16 text_len;
	u8 facility;
	u8 flags : 5;
	u8 level : 3;
	u32 caller_id;
	struct dev_printk_info dev_info;
};
static_assert(sizeof(struct dev_printk_info) == 64, "layout read by crash-dump tools");
static_assert(sizeof(struct printk_info) == 88, "layout read by crash-dump tools");
static_assert(__builtin_offsetof(struct printk_info, caller_id) == 20, "layout read by crash-dump tools");
static_assert(__builtin_offsetof(struct printk_info, dev_info) == 24, "layout read by crash-dump tools");

extern "C" {
// console_printk: console level, default message level, minimum console
// level, default console level.
extern int console_printk[4];
extern bool printk_time;
extern bool ignore_loglevel;
extern int suppress_printk;
extern int dmesg_restrict;

int _printk(const char *fmt, ...) __printf(1, 2);
int vprintk(const char *fmt, va_list args) __printf(1, 0);
int vprintk_default(const char *fmt, va_list args) __printf(1, 0);
int vprintk_deferred(const char *fmt, va_list args) __printf(1, 0);
int _printk_deferred(const char *fmt, ...) __printf(1, 2);
int vprintk_emit(int facility, int level, const struct dev_printk_info *dev_info, const char *fmt,
		 va_list args) __printf(4, 0);

void defer_console_output(void);
void printk_trigger_flush(void);
void wake_up_klogd(void);
void __printk_safe_enter(void);
void __printk_safe_exit(void);
int __printk_cpu_sync_try_get(void);
void __printk_cpu_sync_wait(void);
void __printk_cpu_sync_put(void);
int __printk_ratelimit(const char *func);
bool printk_timed_ratelimit(unsigned long *caller_jiffies, unsigned int interval_msecs);
void console_verbose(void);
bool printk_percpu_data_ready(void);
char *log_buf_addr_get(void);
u32 log_buf_len_get(void);
void setup_log_buf(int early);
void log_buf_vmcoreinfo_setup(void);
void printk_prefer_direct_enter(void);
void printk_prefer_direct_exit(void);
void try_block_console_kthreads(int timeout_ms);

// Boot options of the log and its consoles, run by start-up: 0 when the
// value was taken. The early ones:
int ignore_loglevel_setup(char *str);
int log_buf_len_setup(char *str);
int boot_delay_setup(char *str);
int keep_bootcon_setup(char *str);
// and those of the main pass.
int console_setup(char *str);
int console_msg_format_setup(char *str);
int console_suspend_disable(char *str);
int control_devkmsg(char *str);
}

#define console_loglevel (console_printk[0])
#define default_message_loglevel (console_printk[1])
#define minimum_console_loglevel (console_printk[2])
#define default_console_loglevel (console_printk[3])

// The level letter of a text that starts with a level mark, else 0.
static inline int printk_get_level(const char *buffer)
{
	if (buffer[0] == KERN_SOH_ASCII && buffer[1]) {
		switch (buffer[1]) {
		case '0' ... '7':
		case 'c':
			return buffer[1];
		}
	}
	return 0;
}

static inline const char *printk_skip_level(const char *buffer)
{
	return printk_get_level(buffer) ? buffer + 2 : buffer;
}

#ifndef pr_fmt
#define pr_fmt(fmt) fmt
#endif

#define printk(fmt, ...) _printk(fmt, ##__VA_ARGS__)
#define printk_deferred(fmt, ...) _printk_deferred(fmt, ##__VA_ARGS__)
#define no_printk(fmt, ...) ({ if (0) _printk(fmt, ##__VA_ARGS__); 0; })
#define pr_emerg(fmt, ...) printk(KERN_EMERG pr_fmt(fmt), ##__VA_ARGS__)
#define pr_alert(fmt, ...) printk(KERN_ALERT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_crit(fmt, ...) printk(KERN_CRIT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_err(fmt, ...) printk(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn(fmt, ...) printk(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_notice(fmt, ...) printk(KERN_NOTICE pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info(fmt, ...) printk(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)
#define pr_cont(fmt, ...) printk(KERN_CONT fmt, ##__VA_ARGS__)
// Debug messages are dynamic-debug sites: silent until a query enables them.
#define pr_debug(fmt, ...) dynamic_pr_debug(fmt, ##__VA_ARGS__)

// Print at most once per boot from this call site.
#define printk_once(fmt, ...) ({                                  \
	static bool __print_once;                                 \
	bool __ret_print_once = !__print_once;                    \
	if (!__print_once) {                                      \
		__print_once = true;                              \
		printk(fmt, ##__VA_ARGS__);                       \
	}                                                         \
	unlikely(__ret_print_once);                               \
})
#define pr_err_once(fmt, ...) printk_once(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn_once(fmt, ...) printk_once(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info_once(fmt, ...) printk_once(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)

#define printk_ratelimit() __printk_ratelimit(__func__)

/*
 * Keeps the lines of one CPU's multi-line report together: other CPUs wait
 * until the owner puts the lock back. Interrupts stay off while it is held.
 */
#define printk_cpu_sync_get_irqsave(flags)                   \
	for (;;) {                                           \
		local_irq_save(flags);                       \
		if (__printk_cpu_sync_try_get())             \
			break;                               \
		local_irq_restore(flags);                    \
		__printk_cpu_sync_wait();                    \
	}
#define printk_cpu_sync_put_irqrestore(flags) \
	do {                                  \
		__printk_cpu_sync_put();      \
		local_irq_restore(flags);     \
	} while (0)

// printk-safe sections: every printk of this CPU takes the deferred path.
#define printk_safe_enter_irqsave(flags) \
	do {                             \
		local_irq_save(flags);   \
		__printk_safe_enter();   \
	} while (0)
#define printk_safe_exit_irqrestore(flags) \
	do {                               \
		__printk_safe_exit();      \
		local_irq_restore(flags);  \
	} while (0)

// The argument of %pV: a nested format and its arguments.
struct va_format {
	const char *fmt;
	va_list *va;
};

extern "C" {
// %pK policy: 0 hashed like %p, 1 raw for privileged readers, 2 zeros.
extern int kptr_restrict;
// Set by "no_hash_pointers": plain %p shows raw addresses. The object
// allocator's debugging switch sets it through no_hash_pointers_enable.
extern bool no_hash_pointers;
int no_hash_pointers_enable(char *str);
// Boot option "debug_boot_weak_hash": %p hashes with a fast, weak hash.
int debug_boot_weak_hash_enable(char *str);
// Fills the %p hash key at start-up, or arms the retry until random bytes
// are ready.
int vsprintf_init_hashval(void);
// The hash that %p prints for a pointer; -EBUSY until the key is ready.
[[nodiscard]] int ptr_to_hashval(const void *ptr, unsigned long *hashval_out);
}

#include <telvo/dynamic_debug.h>
