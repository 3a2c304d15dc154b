#pragma once
// Line disciplines: the registry's operation tables, per-tty instances and
// the discipline semaphore that makes switching safe against users.
#include <telvo/types.h>
#include <telvo/atomic.h>
#include <telvo/list.h>
#include <telvo/spinlock.h>
#include <telvo/fs.h>
#include <telvo/jiffies.h>
#include <telvo/termios.h>

struct tty_struct;
struct file;
struct module;
struct seq_file;
struct poll_table_struct;
struct lock_class_key;
struct task_struct;

// Writer-preferring semaphore: the low 16 bits count active holders, the
// rest carries a bias of -0x10000 per waiting or writing party.
struct ld_semaphore {
	atomic_long_t count;
	raw_spinlock_t wait_lock;
	unsigned int wait_readers;
	struct list_head read_wait;
	struct list_head write_wait;
};

struct ldsem_waiter {
	struct list_head list;
	struct task_struct *task;
};

#define LDSEM_ACTIVE_MASK 0xFFFFL
#define LDSEM_UNLOCKED 0L
#define LDSEM_ACTIVE_BIAS 1L
#define LDSEM_WAIT_BIAS (-0x10000L)
#define LDSEM_READ_BIAS LDSEM_ACTIVE_BIAS
#define LDSEM_WRITE_BIAS (LDSEM_WAIT_BIAS + LDSEM_ACTIVE_BIAS)

extern "C" {
void __init_ldsem(struct ld_semaphore *sem, const char *name, struct lock_class_key *key);
[[nodiscard]] int ldsem_down_read(struct ld_semaphore *sem, long timeout);
[[nodiscard]] int ldsem_down_read_trylock(struct ld_semaphore *sem);
[[nodiscard]] int ldsem_down_write(struct ld_semaphore *sem, long timeout);
[[nodiscard]] int ldsem_down_write_trylock(struct ld_semaphore *sem);
void ldsem_up_read(struct ld_semaphore *sem);
void ldsem_up_write(struct ld_semaphore *sem);
// Wakes waiters after a release left them and no holder.
void ldsem_wake(struct ld_semaphore *sem);
}

// The uncontended read paths, inline for the discipline references that
// every read, write and received character takes.
static inline int __ldsem_down_read_trylock(struct ld_semaphore *sem)
{
	long count = atomic_long_read(&sem->count);

	while (count >= 0) {
		if (atomic_long_try_cmpxchg(&sem->count, &count, count + LDSEM_READ_BIAS))
			return 1;
	}
	return 0;
}

static inline void __ldsem_up_read(struct ld_semaphore *sem)
{
	long count = atomic_long_add_return(-LDSEM_READ_BIAS, &sem->count);

	if (count < 0 && (count & LDSEM_ACTIVE_MASK) == 0)
		ldsem_wake(sem);
}

#define init_ldsem(sem) __init_ldsem((sem), #sem, nullptr)

struct tty_ldisc_ops {
	const char *name;
	int num;
	int (*open)(struct tty_struct *tty);
	void (*close)(struct tty_struct *tty);
	void (*flush_buffer)(struct tty_struct *tty);
	ssize_t (*read)(struct tty_struct *tty, struct file *file, u8 *buf, size_t nr, void **cookie,
			unsigned long offset);
	ssize_t (*write)(struct tty_struct *tty, struct file *file, const u8 *buf, size_t nr);
	int (*ioctl)(struct tty_struct *tty, unsigned int cmd, unsigned long arg);
	int (*compat_ioctl)(struct tty_struct *tty, unsigned int cmd, unsigned long arg);
	void (*set_termios)(struct tty_struct *tty, const struct ktermios *old);
	__poll_t (*poll)(struct tty_struct *tty, struct file *file, struct poll_table_struct *wait);
	void (*hangup)(struct tty_struct *tty);
	void (*receive_buf)(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count);
	void (*write_wakeup)(struct tty_struct *tty);
	void (*dcd_change)(struct tty_struct *tty, bool active);
	size_t (*receive_buf2)(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count);
	void (*lookahead_buf)(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count);
	struct module *owner;
};

struct tty_ldisc {
	struct tty_ldisc_ops *ops;
	struct tty_struct *tty;
};

// Discipline numbers.
#define N_TTY 0
#define N_NULL 27
#define NR_LDISCS 31

// How long a switch or a first open waits for the discipline (5 s).
#define TTY_LDISC_LOCK_TIMEOUT (5 * HZ)

extern "C" {
extern int tty_ldisc_autoload;

[[nodiscard]] int tty_register_ldisc(struct tty_ldisc_ops *new_ldisc);
void tty_unregister_ldisc(struct tty_ldisc_ops *ldisc);

struct tty_ldisc *tty_ldisc_ref_wait(struct tty_struct *tty);
struct tty_ldisc *tty_ldisc_ref(struct tty_struct *tty);
void tty_ldisc_deref(struct tty_ldisc *ld);
void tty_ldisc_flush(struct tty_struct *tty);
[[nodiscard]] int tty_ldisc_lock(struct tty_struct *tty, unsigned long timeout);
void tty_ldisc_unlock(struct tty_struct *tty);
[[nodiscard]] int tty_set_ldisc(struct tty_struct *tty, int disc);
[[nodiscard]] int tty_ldisc_reinit(struct tty_struct *tty, int disc);
void tty_ldisc_hangup(struct tty_struct *tty, bool reinit);
[[nodiscard]] int tty_ldisc_setup(struct tty_struct *tty, struct tty_struct *o_tty);
void tty_ldisc_release(struct tty_struct *tty);
[[nodiscard]] int tty_ldisc_init(struct tty_struct *tty);
void tty_ldisc_deinit(struct tty_struct *tty);
void tty_sysctl_init(void);

// The body of /proc/tty/ldiscs.
int tty_ldiscs_seq_show(struct seq_file *m, void *v);

// The null discipline (number 27).
extern struct tty_ldisc_ops null_ldisc;
void n_null_init(void);
}
