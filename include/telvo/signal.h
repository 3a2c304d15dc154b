#pragma once
// Signal numbers and the fault codes that traps report with them.
#include <telvo/types.h>
#include <telvo/list.h>

#ifndef __user
#define __user
#endif

#define SIGILL 4
#define SIGTRAP 5
#define SIGBUS 7
#define SIGKILL 9
#define SIGSEGV 11
#define SIGSTOP 19
#define SIGCHLD 17

#define ILL_ILLOPC 1
#define ILL_ILLTRP 4
#define TRAP_BRKPT 1
#define TRAP_HWBKPT 4
#define SEGV_MAPERR 1
#define SEGV_ACCERR 2
#define BUS_ADRALN 1
#define BUS_ADRERR 2
#define BUS_OBJERR 3

// A signal set: two 32-bit words, signal n at bit n-1.
#define _NSIG 64
typedef struct {
	u32 sig[2];
} sigset_t;

// Signals pending for a task or a process, with their queued records.
struct sigpending {
	struct list_head list;
	sigset_t signal;
};

struct task_struct;

#define SA_SIGINFO 0x00000004
#define SA_THIRTYTWO 0x02000000
#define SA_RESTORER 0x04000000
#define SA_ONSTACK 0x08000000
#define SA_RESTART 0x10000000
#define SA_NODEFER 0x40000000

// Alternate signal stack flags.
#define SS_ONSTACK 1
#define SS_DISABLE 2
#define SS_AUTODISARM (1u << 31)

typedef void (*__sighandler_t)(int);

struct sigaction {
	__sighandler_t sa_handler;
	unsigned long sa_flags;
	void (*sa_restorer)(void);
	sigset_t sa_mask;
};

struct k_sigaction {
	struct sigaction sa;
};

// What a signal carries; user space sees it padded to 128 bytes.
typedef struct kernel_siginfo {
	int si_signo;
	int si_errno;
	int si_code;
	u32 _fields[9];
} kernel_siginfo_t;

// A signal chosen for delivery, its information and its action.
struct ksignal {
	struct k_sigaction ka;
	kernel_siginfo_t info;
	int sig;
};

extern "C" {
int force_sig_fault(int sig, int code, void __user *addr);
void force_sig(int sig);
int send_sig(int sig, struct task_struct *p, int priv);
// A signal (or a notification that acts like one) waits for p.
bool signal_pending(struct task_struct *p);
// SIGKILL waits for p.
bool fatal_signal_pending(struct task_struct *p);
/*
 * The next signal to deliver to the current task, if any; true fills ksig.
 * TODO: the signal core's full record (action, information).
 */
bool get_signal(struct ksignal *ksig);
int copy_siginfo_to_user(void __user *to, const kernel_siginfo_t *from);
void set_current_blocked(sigset_t *newset);
// The alternate stack as a user stack_t at uss; non-zero on a failed write.
int __save_altstack(void __user *uss, unsigned long sp);
int restore_altstack(const void __user *uss);
// A signal handler's frame is set up (failed: SIGSEGV instead).
void signal_setup_done(int failed, struct ksignal *ksig, int stepping);
}
