#pragma once
// Signal numbers, sets, information records, handler tables and the senders.
#include <telvo/types.h>
#include <telvo/list.h>
#include <telvo/spinlock.h>
#include <telvo/refcount.h>
#include <telvo/wait.h>

#ifndef __user
#define __user
#endif

#define SIGHUP 1
#define SIGINT 2
#define SIGQUIT 3
#define SIGILL 4
#define SIGTRAP 5
#define SIGABRT 6
#define SIGBUS 7
#define SIGFPE 8
#define SIGKILL 9
#define SIGUSR1 10
#define SIGSEGV 11
#define SIGUSR2 12
#define SIGPIPE 13
#define SIGALRM 14
#define SIGTERM 15
#define SIGSTKFLT 16
#define SIGCHLD 17
#define SIGCONT 18
#define SIGSTOP 19
#define SIGTSTP 20
#define SIGTTIN 21
#define SIGTTOU 22
#define SIGURG 23
#define SIGXCPU 24
#define SIGXFSZ 25
#define SIGVTALRM 26
#define SIGPROF 27
#define SIGWINCH 28
#define SIGPOLL 29
#define SIGPWR 30
#define SIGSYS 31
#define SIGRTMIN 32

#define ILL_ILLOPC 1
#define FPE_FLTDIV 3
#define FPE_FLTOVF 4
#define FPE_FLTUND 5
#define FPE_FLTRES 6
#define FPE_FLTINV 7
#define ILL_ILLTRP 4
#define TRAP_BRKPT 1
#define TRAP_HWBKPT 4
#define TRAP_PERF 6
#define SEGV_MAPERR 1
#define SEGV_ACCERR 2
#define SEGV_BNDERR 3
#define SEGV_PKUERR 4
#define BUS_ADRALN 1
#define BUS_ADRERR 2
#define BUS_OBJERR 3
#define BUS_MCEERR_AR 4
#define BUS_MCEERR_AO 5
#define SYS_SECCOMP 1

// si_code values of generic senders.
#define SI_USER 0
#define SI_KERNEL 0x80
#define SI_QUEUE (-1)
#define SI_TIMER (-2)
#define SI_ASYNCIO (-4)
#define SI_SIGIO (-5)
#define SI_TKILL (-6)
#define SI_DETHREAD (-7)
#define SI_ASYNCNL (-60)
#define NSIGPOLL 6

// A signal set: two 32-bit words, signal n at bit n-1.
#define _NSIG 64
#define _NSIG_WORDS 2
typedef struct {
	u32 sig[_NSIG_WORDS];
} sigset_t;

static inline bool valid_signal(unsigned long sig) { return sig <= _NSIG; }
static inline u32 sigmask(int sig) { return 1u << ((sig - 1) % 32); }
static inline void sigaddset(sigset_t *set, int sig) { set->sig[(sig - 1) / 32] |= sigmask(sig); }
static inline void sigdelset(sigset_t *set, int sig) { set->sig[(sig - 1) / 32] &= ~sigmask(sig); }
static inline bool sigismember(const sigset_t *set, int sig) { return set->sig[(sig - 1) / 32] & sigmask(sig); }
static inline bool sigisemptyset(const sigset_t *set) { return !(set->sig[0] | set->sig[1]); }
static inline void sigemptyset(sigset_t *set) { set->sig[0] = set->sig[1] = 0; }
static inline void sigfillset(sigset_t *set) { set->sig[0] = set->sig[1] = ~0u; }
static inline void sigaddsetmask(sigset_t *set, u32 mask) { set->sig[0] |= mask; }
static inline void sigdelsetmask(sigset_t *set, u32 mask) { set->sig[0] &= ~mask; }
static inline void sigandsets(sigset_t *r, const sigset_t *a, const sigset_t *b)
{
	r->sig[0] = a->sig[0] & b->sig[0];
	r->sig[1] = a->sig[1] & b->sig[1];
}
static inline void sigorsets(sigset_t *r, const sigset_t *a, const sigset_t *b)
{
	r->sig[0] = a->sig[0] | b->sig[0];
	r->sig[1] = a->sig[1] | b->sig[1];
}
static inline void sigandnsets(sigset_t *r, const sigset_t *a, const sigset_t *b)
{
	r->sig[0] = a->sig[0] & ~b->sig[0];
	r->sig[1] = a->sig[1] & ~b->sig[1];
}

// Classes of the classic signals, bit n-1 for signal n.
#define SIG_KERNEL_ONLY_MASK 0x40100u
#define SIG_KERNEL_STOP_MASK 0x3c0000u
#define SIG_KERNEL_IGNORE_MASK 0x8430000u
#define SIG_KERNEL_COREDUMP_MASK 0x418004fcu
#define SYNCHRONOUS_MASK 0x400004d8u
#define SIG_SPECIFIC_SICODES_MASK 0x500104d8u

static inline bool siginmask(int sig, u32 mask) { return sig > 0 && sig < SIGRTMIN && (mask & sigmask(sig)); }
static inline bool sig_kernel_only(int sig) { return siginmask(sig, SIG_KERNEL_ONLY_MASK); }
static inline bool sig_kernel_stop(int sig) { return siginmask(sig, SIG_KERNEL_STOP_MASK); }
static inline bool sig_kernel_ignore(int sig) { return siginmask(sig, SIG_KERNEL_IGNORE_MASK); }
static inline bool sig_kernel_coredump(int sig) { return siginmask(sig, SIG_KERNEL_COREDUMP_MASK); }
static inline bool sig_specific_sicodes(int sig) { return siginmask(sig, SIG_SPECIFIC_SICODES_MASK); }

typedef union sigval {
	int sival_int;
	void __user *sival_ptr;
} sigval_t;

// The fields after si_signo, si_errno and si_code, by layout.
union __sifields {
	struct {
		int _pid;
		u32 _uid;
	} _kill;
	struct {
		int _tid;
		int _overrun;
		sigval_t _sigval;
		int _sys_private;
	} _timer;
	struct {
		int _pid;
		u32 _uid;
		sigval_t _sigval;
	} _rt;
	struct {
		int _pid;
		u32 _uid;
		int _status;
		s32 _utime;
		s32 _stime;
	} _sigchld;
	struct {
		void __user *_addr;
		union {
			int _trapno;
			short _addr_lsb;
			struct {
				char _dummy_bnd[4];
				void __user *_lower;
				void __user *_upper;
			} _addr_bnd;
			struct {
				char _dummy_pkey[4];
				u32 _pkey;
			} _addr_pkey;
			struct {
				unsigned long _data;
				u32 _type;
				u32 _flags;
			} _perf;
		};
	} _sigfault;
	struct {
		long _band;
		int _fd;
	} _sigpoll;
	struct {
		void __user *_call_addr;
		int _syscall;
		unsigned int _arch;
	} _sigsys;
};

// The kernel's record; user space sees it followed by 96 zero bytes.
typedef struct kernel_siginfo {
	int si_signo;
	int si_errno;
	int si_code;
	union __sifields _sifields;
} kernel_siginfo_t;

#define SI_MAX_SIZE 128
typedef struct siginfo {
	union {
		kernel_siginfo_t kinfo;
		int _si_pad[SI_MAX_SIZE / sizeof(int)];
	};
} siginfo_t;

#if !defined(__LP64__)
static_assert(sizeof(kernel_siginfo_t) == 32);
static_assert(sizeof(siginfo_t) == 128);
static_assert(__builtin_offsetof(kernel_siginfo_t, _sifields._timer._sys_private) == 24);
static_assert(__builtin_offsetof(kernel_siginfo_t, _sifields._sigchld._stime) == 28);
static_assert(__builtin_offsetof(kernel_siginfo_t, _sifields._sigfault._perf._flags) == 24);
static_assert(__builtin_offsetof(kernel_siginfo_t, _sifields._sigsys._arch) == 20);
#endif

#define si_pid _sifields._kill._pid
#define si_uid _sifields._kill._uid
#define si_tid _sifields._timer._tid
#define si_overrun _sifields._timer._overrun
#define si_sys_private _sifields._timer._sys_private
#define si_status _sifields._sigchld._status
#define si_value _sifields._rt._sigval
#define si_addr _sifields._sigfault._addr
#define si_trapno _sifields._sigfault._trapno
#define si_addr_lsb _sifields._sigfault._addr_lsb
#define si_lower _sifields._sigfault._addr_bnd._lower
#define si_upper _sifields._sigfault._addr_bnd._upper
#define si_pkey _sifields._sigfault._addr_pkey._pkey
#define si_perf_data _sifields._sigfault._perf._data
#define si_perf_type _sifields._sigfault._perf._type
#define si_perf_flags _sifields._sigfault._perf._flags
#define si_band _sifields._sigpoll._band
#define si_fd _sifields._sigpoll._fd
#define si_call_addr _sifields._sigsys._call_addr
#define si_syscall _sifields._sigsys._syscall
#define si_arch _sifields._sigsys._arch

enum siginfo_layout {
	SIL_KILL,
	SIL_TIMER,
	SIL_POLL,
	SIL_FAULT,
	SIL_FAULT_TRAPNO,
	SIL_FAULT_MCEERR,
	SIL_FAULT_BNDERR,
	SIL_FAULT_PKUERR,
	SIL_FAULT_PERF_EVENT,
	SIL_CHLD,
	SIL_RT,
	SIL_SYS,
};

// The two information values that are not records.
#define SEND_SIG_NOINFO ((struct kernel_siginfo *)0)
#define SEND_SIG_PRIV ((struct kernel_siginfo *)1)

// Signals pending for a task or a process, with their queued records.
struct sigpending {
	struct list_head list;
	sigset_t signal;
};

// One queued record; a preallocated one belongs to a POSIX timer.
#define SIGQUEUE_PREALLOC 1
struct ucounts;
struct sigqueue {
	struct list_head list;
	int flags;
	kernel_siginfo_t info;
	struct ucounts *ucounts;
};

#define SIG_DFL ((void __user *)0)
#define SIG_IGN ((void __user *)1)
// Kernel threads: all signals, or only those the kernel generates.
#define SIG_KTHREAD ((void __user *)2)
#define SIG_KTHREAD_KERNEL ((void __user *)3)

#define SA_NOCLDSTOP 0x00000001u
#define SA_NOCLDWAIT 0x00000002u
#define SA_SIGINFO 0x00000004u
#define SA_UNSUPPORTED 0x00000400u
#define SA_EXPOSE_TAGBITS 0x00000800u
#define SA_IMMUTABLE 0x00800000u
#define SA_RESTORER 0x04000000u
#define SA_ONSTACK 0x08000000u
#define SA_RESTART 0x10000000u
#define SA_NODEFER 0x40000000u
#define SA_RESETHAND 0x80000000u

// The alternate signal stack is off.
#define SS_DISABLE 2
#define MINSIGSTKSZ 2048

// How sigprocmask changes the mask.
#define SIG_BLOCK 0
#define SIG_UNBLOCK 1
#define SIG_SETMASK 2

// The action flags user space may set; the others never go in or out.
#define UAPI_SA_FLAGS 0xde000807u

struct sigaction {
	void __user *sa_handler;
	unsigned long sa_flags;
	void __user *sa_restorer;
	sigset_t sa_mask;
};

struct k_sigaction {
	struct sigaction sa;
};

#if !defined(__LP64__)
static_assert(sizeof(struct sigaction) == 20);
#endif

// The handler table shared by the threads of a process.
struct sighand_struct {
	spinlock_t siglock;
	refcount_t count;
	wait_queue_head_t signalfd_wqh;
	struct k_sigaction action[_NSIG];
};

// A fork in progress collects the signals sent to many processes meanwhile.
struct multiprocess_signals {
	sigset_t signal;
	struct hlist_node node;
};

struct task_struct;
struct pid;
struct cred;

#define SA_THIRTYTWO 0x02000000u

// Alternate signal stack flags, beside SS_DISABLE.
#define SS_ONSTACK 1
#define SS_AUTODISARM (1u << 31)

// The user's stack_t.
struct user_stack {
	u32 ss_sp;
	int ss_flags;
	u32 ss_size;
};
static_assert(sizeof(struct user_stack) == 12);

// The old 16-byte action: handler, 32-bit mask, flags, restorer.
struct old_sigaction {
	u32 sa_handler;
	u32 sa_mask;
	u32 sa_flags;
	u32 sa_restorer;
};
static_assert(sizeof(struct old_sigaction) == 16);

// A signal chosen for delivery, its information and its action.
struct ksignal {
	struct k_sigaction ka;
	kernel_siginfo_t info;
	int sig;
};

enum sig_handler {
	HANDLER_CURRENT,
	HANDLER_SIG_DFL,
	HANDLER_EXIT,
};

extern "C" {
extern struct sighand_struct init_sighand;
extern int print_fatal_signals;

void signals_init(void);
int setup_print_fatal_signals(char *str);

enum siginfo_layout siginfo_layout(unsigned int sig, int si_code);
bool known_siginfo_layout(unsigned int sig, int si_code);
[[nodiscard]] int copy_siginfo_to_user(siginfo_t __user *to, const kernel_siginfo_t *from);
[[nodiscard]] int copy_siginfo_from_user(kernel_siginfo_t *to, const siginfo_t __user *from);
[[nodiscard]] int __copy_siginfo_from_user(int signo, kernel_siginfo_t *to, const siginfo_t __user *from);

struct sigqueue *__sigqueue_alloc(int sig, struct task_struct *t, gfp_t gfp, int override_rlimit,
				  unsigned int sigqueue_flags);
void __sigqueue_free(struct sigqueue *q);
void flush_sigqueue(struct sigpending *queue);
void flush_sigqueue_mask(sigset_t *mask, struct sigpending *s);
void flush_signals(struct task_struct *t);
void flush_itimer_signals(void);
void ignore_signals(struct task_struct *t);
void flush_signal_handlers(struct task_struct *t, int force_default);
bool unhandled_signal(struct task_struct *tsk, int sig);

struct sighand_struct *__lock_task_sighand(struct task_struct *tsk, unsigned long *flags);
void unlock_task_sighand(struct task_struct *tsk, unsigned long *flags);

bool prepare_signal(int sig, struct task_struct *p, bool force);
void signal_wake_up_state(struct task_struct *t, unsigned int state);
int zap_other_threads(struct task_struct *p);

[[nodiscard]] int check_kill_permission(int sig, struct kernel_siginfo *info, struct task_struct *t);
int send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p);
int send_sig(int sig, struct task_struct *p, int priv);
int send_sig_fault(int sig, int code, void __user *addr, struct task_struct *t);
int send_sig_fault_trapno(int sig, int code, void __user *addr, int trapno, struct task_struct *t);
int send_sig_mceerr(int code, void __user *addr, short lsb, struct task_struct *t);
int send_sig_perf(void __user *addr, u32 type, u64 data);

int force_sig_info_to_task(struct kernel_siginfo *info, struct task_struct *t, enum sig_handler handler);
int force_sig_info(struct kernel_siginfo *info);
void force_sig(int sig);
void force_fatal_sig(int sig);
void force_exit_sig(int sig);
void force_sigsegv(int sig);
int force_sig_fault(int sig, int code, void __user *addr);
int force_sig_fault_to_task(int sig, int code, void __user *addr, struct task_struct *t);
int force_sig_fault_trapno(int sig, int code, void __user *addr, int trapno);
int force_sig_mceerr(int code, void __user *addr, short lsb);
int force_sig_bnderr(void __user *addr, void __user *lower, void __user *upper);
int force_sig_pkuerr(void __user *addr, u32 pkey);
int force_sig_ptrace_errno_trap(int errno_val, void __user *addr);
int force_sig_seccomp(int syscall, int reason, bool force_coredump);

struct sigqueue *sigqueue_alloc(void);
void sigqueue_free(struct sigqueue *q);

// Recomputes the current task's pending flag against its mask.
void recalc_sigpending(void);
bool recalc_sigpending_tsk(struct task_struct *t);
void recalc_sigpending_and_wake(struct task_struct *t);

// A signal (or a notification that acts like one) waits for p.
bool signal_pending(struct task_struct *p);
// SIGKILL waits for p.
bool fatal_signal_pending(struct task_struct *p);
// The next signal with a handler for the current task; true fills ksig.
bool get_signal(struct ksignal *ksig);
// The exit notice to tsk's parent; true when nobody will wait for tsk.
// Under tasklist_lock.
bool do_notify_parent(struct task_struct *tsk, int sig);
// The first signal step of a thread's exit.
void exit_signals(struct task_struct *tsk);
// The number next_signal would take from pending, 0 if none.
int next_signal(struct sigpending *pending, sigset_t *mask);
void __set_task_blocked(struct task_struct *tsk, const sigset_t *newset);
void __set_current_blocked(const sigset_t *newset);
void set_current_blocked(sigset_t *newset);
int sigprocmask(int how, sigset_t *set, sigset_t *oldset);
[[nodiscard]] int set_user_sigmask(const sigset_t __user *umask, size_t sigsetsize);
void kernel_sigaction(int sig, void __user *action);
void sigaction_compat_abi(struct k_sigaction *act, struct k_sigaction *oact);
int do_sigaction(int sig, struct k_sigaction *act, struct k_sigaction *oact);
void do_sigpending(sigset_t *set);
int sigsuspend(sigset_t *set);
struct timespec64;
int do_sigtimedwait(const sigset_t *which, kernel_siginfo_t *info, const struct timespec64 *ts);
// The alternate-stack rules with the given stack pointer and minimum size.
struct user_stack;
int do_sigaltstack(const struct user_stack *ss, struct user_stack *oss, unsigned long sp, size_t min_ss_size);
// The alternate stack as a user stack_t at uss; non-zero on a failed write.
int __save_altstack(void __user *uss, unsigned long sp);
int restore_altstack(const void __user *uss);
// A signal handler's frame is set up (failed: SIGSEGV instead).
void signal_setup_done(int failed, struct ksignal *ksig, int stepping);
}
