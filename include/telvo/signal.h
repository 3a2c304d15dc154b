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

#define SA_RESTART 0x10000000

// A signal chosen for delivery and the handler's flags.
struct ksignal {
	int sig;
	unsigned long sa_flags;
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
}
