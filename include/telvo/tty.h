#pragma once
// Open terminals: the tty structure, its locks and life cycle.
#include <telvo/types.h>
#include <telvo/kref.h>
#include <telvo/list.h>
#include <telvo/mutex.h>
#include <telvo/rwsem.h>
#include <telvo/spinlock.h>
#include <telvo/wait.h>
#include <telvo/workqueue.h>
#include <telvo/termios.h>
#include <telvo/tty_driver.h>
#include <telvo/tty_ldisc.h>
#include <telvo/tty_port.h>

struct device;
struct file;
struct pid;
struct task_struct;
struct fasync_struct;
struct class_;
struct file_operations;
struct inode;

struct tty_struct {
	struct kref kref;
	struct device *dev;
	struct tty_driver *driver;
	const struct tty_operations *ops;
	int index;
	struct ld_semaphore ldisc_sem;
	struct tty_ldisc *ldisc;
	struct mutex atomic_write_lock;
	struct mutex legacy_mutex;
	struct mutex throttle_mutex;
	struct rw_semaphore termios_rwsem;
	struct mutex winsize_mutex;
	struct ktermios termios, termios_locked;
	char name[64];
	unsigned long flags;
	int count;
	struct winsize winsize;
	struct {
		spinlock_t lock;
		bool stopped;
		bool tco_stopped;
	} flow;
	struct {
		spinlock_t lock;
		struct pid *pgrp;
		struct pid *session;
		unsigned char pktstatus;
		bool packet;
	} ctrl;
	int hw_stopped;
	unsigned int receive_room;
	int flow_change;
	struct tty_struct *link;
	struct fasync_struct *fasync;
	wait_queue_head_t write_wait;
	wait_queue_head_t read_wait;
	struct work_struct hangup_work;
	void *disc_data;
	void *driver_data;
	spinlock_t files_lock;
	struct list_head tty_files;
	int closing;
	u8 *write_buf;
	int write_cnt;
	struct work_struct SAK_work;
	struct tty_port *port;
	// A discipline error that came after data was returned; the next
	// read reports it.
	int read_error;
};

// One per open file, in the file's private data.
struct tty_file_private {
	struct tty_struct *tty;
	struct file *file;
	struct list_head list;
};

// Bits of tty_struct.flags.
#define TTY_THROTTLED 0
#define TTY_IO_ERROR 1
#define TTY_OTHER_CLOSED 2
#define TTY_EXCLUSIVE 3
#define TTY_DO_WRITE_WAKEUP 5
#define TTY_LDISC_OPEN 11
#define TTY_PTY_LOCK 16
#define TTY_NO_WRITE_SPLIT 17
#define TTY_HUPPED 18
#define TTY_HUPPING 19
#define TTY_LDISC_CHANGING 20
#define TTY_LDISC_HALTED 22

extern "C" {
extern struct mutex tty_mutex;
extern struct class_ *tty_class;
extern struct device *consdev;
extern const struct ktermios tty_std_termios;
extern const struct file_operations tty_fops;
extern const struct file_operations hung_up_tty_fops;

// Locks.
void tty_lock(struct tty_struct *tty);
[[nodiscard]] int tty_lock_interruptible(struct tty_struct *tty);
void tty_unlock(struct tty_struct *tty);
void tty_lock_slave(struct tty_struct *tty);
void tty_unlock_slave(struct tty_struct *tty);
void tty_set_lock_subclass(struct tty_struct *tty);

// References and life cycle.
struct tty_struct *tty_kref_get(struct tty_struct *tty);
void tty_kref_put(struct tty_struct *tty);
struct tty_struct *alloc_tty_struct(struct tty_driver *driver, int idx);
struct tty_struct *tty_init_dev(struct tty_driver *driver, int idx);
[[nodiscard]] int tty_standard_install(struct tty_driver *driver, struct tty_struct *tty);
void tty_save_termios(struct tty_struct *tty);
void tty_release_struct(struct tty_struct *tty, int idx);
struct tty_struct *tty_kopen_exclusive(dev_t device);
struct tty_struct *tty_kopen_shared(dev_t device);
void tty_kclose(struct tty_struct *tty);

// File side.
int tty_open(struct inode *inode, struct file *filp);
int tty_release(struct inode *inode, struct file *filp);
[[nodiscard]] int tty_alloc_file(struct file *file);
void tty_add_file(struct tty_struct *tty, struct file *file);
void tty_free_file(struct file *file);
struct tty_struct *file_tty(struct file *file);
int tty_hung_up_p(struct file *filp);
void tty_default_fops(struct file_operations *fops);

// Hangup.
void tty_hangup(struct tty_struct *tty);
void tty_vhangup(struct tty_struct *tty);
void tty_vhangup_self(void);
void tty_vhangup_session(struct tty_struct *tty);

// Services on an open tty.
void tty_wakeup(struct tty_struct *tty);
void stop_tty(struct tty_struct *tty);
void start_tty(struct tty_struct *tty);
void __stop_tty(struct tty_struct *tty);
void __start_tty(struct tty_struct *tty);
int tty_put_char(struct tty_struct *tty, u8 ch);
dev_t tty_devnum(struct tty_struct *tty);
const char *tty_name(const struct tty_struct *tty);
const char *tty_driver_name(const struct tty_struct *tty);
int tty_check_change(struct tty_struct *tty);

// Settings (terminal settings code).
void tty_init_termios(struct tty_struct *tty);
speed_t tty_termios_baud_rate(const struct ktermios *termios);
speed_t tty_termios_input_baud_rate(const struct ktermios *termios);
void tty_driver_flush_buffer(struct tty_struct *tty);

// Controlling terminals.
struct tty_struct *get_current_tty(void);
void tty_open_proc_set_tty(struct file *filp, struct tty_struct *tty);
void session_clear_tty(struct pid *session);
int tty_signal_session_leader(struct tty_struct *tty, int exit_session);
void proc_clear_tty(struct task_struct *p);
// Gives up the caller's controlling terminal (1 at process exit).
void disassociate_ctty(int on_exit);
void no_tty(void);
// The secure attention key: kills every user of the terminal.
void do_SAK(struct tty_struct *tty);
void __do_SAK(struct tty_struct *tty);

// Tells the pollers of the console device's "active" attribute that the
// console list changed.
void console_sysfs_notify(void);
// Registers the default line discipline.
void n_tty_init(void);
// Registers the terminal devices (/dev/console).
int tty_init(void);
}


// Terminal file operations, settings, speeds and the default discipline.
struct kiocb;
struct iov_iter;
struct poll_table_struct;
struct seq_file;
struct serial_icounter_struct;

// Flow-change markers the discipline sets before asking to (un)throttle.
#define TTY_THROTTLE_SAFE 1
#define TTY_UNTHROTTLE_SAFE 2

// Options of a settings change from user space.
#define TERMIOS_FLUSH 0x1
#define TERMIOS_WAIT 0x2
#define TERMIOS_TERMIO 0x4
#define TERMIOS_OLD 0x8

extern "C" {
extern const struct file_operations console_fops;

// File operations.
ssize_t tty_read(struct kiocb *iocb, struct iov_iter *to);
ssize_t tty_write(struct kiocb *iocb, struct iov_iter *from);
ssize_t redirected_tty_write(struct kiocb *iocb, struct iov_iter *from);
__poll_t tty_poll(struct file *filp, struct poll_table_struct *wait);
int tty_fasync(int fd, struct file *filp, int on);
long tty_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
void tty_show_fdinfo(struct seq_file *m, struct file *file);
[[nodiscard]] int tty_do_resize(struct tty_struct *tty, struct winsize *ws);
[[nodiscard]] int tty_get_icount(struct tty_struct *tty, struct serial_icounter_struct *icount);
void tty_write_message(struct tty_struct *tty, char *msg);
[[nodiscard]] int tty_write_lock(struct tty_struct *tty, bool ndelay);
void tty_write_unlock(struct tty_struct *tty);
// Drops the console redirection when its tty hangs up.
void tty_drop_redirect(struct tty_struct *tty);

// Settings.
[[nodiscard]] int tty_set_termios(struct tty_struct *tty, struct ktermios *new_termios);
[[nodiscard]] int tty_mode_ioctl(struct tty_struct *tty, unsigned int cmd, unsigned long arg);
[[nodiscard]] int n_tty_ioctl_helper(struct tty_struct *tty, unsigned int cmd, unsigned long arg);
void tty_termios_copy_hw(struct ktermios *new_termios, const struct ktermios *old);
int tty_termios_hw_change(const struct ktermios *a, const struct ktermios *b);
unsigned char tty_get_char_size(unsigned int cflag);
unsigned char tty_get_frame_size(unsigned int cflag);
void tty_termios_encode_baud_rate(struct ktermios *termios, speed_t ibaud, speed_t obaud);
void tty_encode_baud_rate(struct tty_struct *tty, speed_t ibaud, speed_t obaud);

// Output and input control.
void tty_wait_until_sent(struct tty_struct *tty, long timeout);
unsigned int tty_chars_in_buffer(struct tty_struct *tty);
unsigned int tty_write_room(struct tty_struct *tty);
[[nodiscard]] int tty_throttle_safe(struct tty_struct *tty);
[[nodiscard]] int tty_unthrottle_safe(struct tty_struct *tty);
void tty_unthrottle(struct tty_struct *tty);
[[nodiscard]] int tty_perform_flush(struct tty_struct *tty, unsigned long arg);
[[nodiscard]] int tty_send_xchar(struct tty_struct *tty, u8 ch);

// Job control.
[[nodiscard]] int __tty_check_change(struct tty_struct *tty, int sig);
struct pid *tty_get_pgrp(struct tty_struct *tty);
long tty_jobctrl_ioctl(struct tty_struct *tty, struct tty_struct *real_tty, struct file *file, unsigned int cmd,
		       unsigned long arg);

// Input auditing.
void tty_audit_add_data(const struct tty_struct *tty, const void *data, size_t size);
void tty_audit_push(void);
void tty_audit_tiocsti(const struct tty_struct *tty, u8 ch);

// The default discipline.
void n_tty_inherit_ops(struct tty_ldisc_ops *ops);
}

static inline bool tty_is_writelocked(struct tty_struct *tty)
{
	return mutex_is_locked(&tty->atomic_write_lock);
}
