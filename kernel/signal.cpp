// Sending signals.
#include <telvo/signal.h>
#include <telvo/sched.h>

/*
 * TODO: signal queues and delivery. Until user tasks exist nothing can
 * receive a signal: the only task is the boot task, which never returns to
 * user mode, so the signal is dropped.
 */
extern "C" int force_sig_fault(int sig, int code, void __user *addr)
{
	(void)sig;
	(void)code;
	(void)addr;
	return 0;
}

extern "C" void force_sig(int sig)
{
	force_sig_fault(sig, 0, nullptr);
}

extern "C" int send_sig(int sig, struct task_struct *p, int priv)
{
	(void)sig;
	(void)p;
	(void)priv;
	return 0;
}

extern "C" bool signal_pending(struct task_struct *p)
{
	return READ_ONCE(p->thread_info.flags) & (_TIF_SIGPENDING | _TIF_NOTIFY_SIGNAL);
}

// A pending signal, and SIGKILL among the task's own pending ones.
extern "C" bool fatal_signal_pending(struct task_struct *p)
{
	return signal_pending(p) && (READ_ONCE(p->pending.signal.sig[0]) & (1u << (SIGKILL - 1)));
}

/*
 * TODO: signal delivery with the signal queues. Nothing is ever queued
 * yet: the pending marks are dropped and there is no signal to deliver.
 */
extern "C" bool get_signal(struct ksignal *ksig)
{
	clear_thread_flag(TIF_SIGPENDING);
	clear_thread_flag(TIF_NOTIFY_SIGNAL);
	return false;
}
