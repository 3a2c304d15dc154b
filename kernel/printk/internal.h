#pragma once
// What the parts of the kernel log share among themselves.
#include <telvo/printk.h>

#ifndef __user
#define __user
#endif
#include <telvo/atomic.h>
#include <telvo/mutex.h>
#include <telvo/wait.h>
#include <telvo/string.h>
#include <telvo/console.h>
#include <telvo/sprintf.h>
#include <asm/uaccess.h>
#include "printk_ringbuffer.h"

#if defined(__arm__)
#include <asm/div64.h>
#endif

#define CONSOLE_LOG_MAX 1024
#define CONSOLE_EXT_LOG_MAX 8192
#define DROPPED_TEXT_MAX 64
#define PREFIX_MAX 32
#define SYSLOG_TEXT_MAX 1024

#define PRINTK_PENDING_WAKEUP 0x01
#define PRINTK_PENDING_OUTPUT 0x02

// A 64-bit value readable without a lock: the copy selected by the
// counter's low bit is stable while the counter stays the same.
struct latched_seq {
	unsigned int sequence;
	u64 val[2];
};
#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(struct latched_seq) == 24 && __builtin_offsetof(struct latched_seq, val) == 8,
	      "layout read by crash-dump tools");
#endif

extern "C" {
// The ring in use and its text array.
extern struct printk_ringbuffer *prb;
extern struct printk_ringbuffer printk_rb_static;
extern struct printk_ringbuffer printk_rb_dynamic;
extern char *log_buf;
extern u32 log_buf_len;
// Start-up only: the size asked for by "log_buf_len" or the CPU count.
extern unsigned long new_log_buf_len;
// "boot_delay": milliseconds after each console message during start-up.
extern int boot_delay;
extern u64 loops_per_msec;

extern int suppress_panic_printk;
extern int printk_delay_msec;
extern bool printk_console_no_auto_verbose;
extern struct wait_queue_head log_wait;

// Store path (printk.cpp).
int vprintk_store(int facility, int level, const struct dev_printk_info *dev_info, const char *fmt,
		  va_list args) __printf(4, 0);
u16 printk_parse_prefix(const char *text, int *level, enum printk_info_flags *flags);
bool allow_direct_printing(void);
void log_buf_len_update(u64 size);
// The log's part of the crash-dump information: the bytes written to buf.
int log_buf_vmcoreinfo_text(char *buf, size_t size);

// Record text forms (record_text.cpp).
size_t info_print_prefix(const struct printk_info *info, bool syslog, bool time, char *buf);
size_t record_print_text(struct printk_record *r, bool syslog, bool time);
size_t get_record_print_text_size(struct printk_info *info, unsigned int line_count, bool syslog, bool time);
size_t info_print_ext_header(char *buf, size_t size, struct printk_info *info);
size_t msg_print_ext_body(char *buf, size_t size, char *text, size_t text_len,
			  struct dev_printk_info *dev_info);

// Syslog state (syslog.cpp).
extern struct mutex syslog_lock;
extern u64 syslog_seq __guarded_by(syslog_lock);
extern struct latched_seq clear_seq;
extern size_t syslog_partial __guarded_by(syslog_lock);
extern bool syslog_time __guarded_by(syslog_lock);
u64 latched_seq_read_nolock(struct latched_seq *ls);
u64 find_first_fitting_seq(u64 start_seq, u64 max_seq, size_t size, bool syslog, bool time);
int check_syslog_permissions(int type, int source);
int syslog_print(char __user *buf, int size);
int syslog_print_all(char __user *buf, int size, bool clear);
void latched_seq_write(struct latched_seq *ls, u64 val) __must_hold(&syslog_lock);

bool printk_in_safe_section(void);
void printk_start_kthread(struct console *con);
void free_atomic_data(struct console_atomic_data *d);

// /dev/kmsg (devkmsg.cpp): its file operations, called with the reader
// state until the file layer exists.
struct devkmsg_user;
extern int devkmsg_log;
int __control_devkmsg(const char *str);
struct devkmsg_user *devkmsg_open(unsigned int f_flags);
int devkmsg_release(struct devkmsg_user *user);
ssize_t devkmsg_read(struct devkmsg_user *user, unsigned int f_flags, char __user *buf, size_t count);
ssize_t devkmsg_write(struct devkmsg_user *user, const char *data, size_t len);
loff_t devkmsg_llseek(struct devkmsg_user *user, loff_t offset, int whence);
unsigned int devkmsg_poll(struct devkmsg_user *user);

// Consoles (console.cpp, console_register.cpp).
extern bool printk_kthreads_available;
extern atomic_t printk_prefer_direct;
extern int console_msg_format;
extern bool console_suspend_enabled;
extern int keep_bootcon;
}

#define MSG_FORMAT_DEFAULT 0
#define MSG_FORMAT_SYSLOG 1

// A record of this level stays off the consoles.
static inline bool suppress_message_printing(int level)
{
	return level >= console_loglevel && !ignore_loglevel;
}

// "boot" for a boot console in the console messages.
static inline const char *con_kind(const struct console *con)
{
	return (con->flags & CON_BOOT) ? "boot" : "";
}

/*
 * TODO: the architecture's faulting copy into user memory (arm_copy_to_user
 * inside the user-access window). No user address space is mapped yet, so
 * callers check the range first and the copy cannot fault.
 */
static inline unsigned long printk_copy_to_user(void __user *to, const void *from, unsigned long n)
{
	memcpy((void *)to, from, n);
	return 0;
}

// A user range lies below the end of the user address space.
static inline bool printk_user_range_ok(const void __user *addr, unsigned long size)
{
	return access_ok(addr, size);
}

// Divides *n by base in place and returns the remainder (no 64-bit
// division helpers exist in the image).
static inline u32 printk_div_rem(u64 *n, u32 base)
{
#if defined(__arm__)
	u64 v = *n;
	u32 rem = do_div(v, base);
	*n = v;
	return rem;
#else
	u32 rem = (u32)(*n % base);
	*n /= base;
	return rem;
#endif
}
