// Sending signals.
#include <telvo/signal.h>
#include <telvo/sched.h>
#include <telvo/uaccess.h>
#include <telvo/errno.h>
#include <telvo/string.h>
#include <asm/memory.h>
#include <asm/processor.h>
#include <asm/ptrace.h>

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

/*
 * TODO: the signal core's masks and alternate stacks (recalculation of
 * pending signals, stop handling, tracer notification). What the
 * architecture's frame code needs is below in its simplest form.
 */
extern "C" int copy_siginfo_to_user(void __user *to, const kernel_siginfo_t *from)
{
	u8 user_info[128] = {};

	memcpy(user_info, from, sizeof(*from));
	return copy_to_user(to, user_info, sizeof(user_info)) ? -EFAULT : 0;
}

extern "C" void set_current_blocked(sigset_t *newset)
{
	// SIGKILL and SIGSTOP are never blocked.
	newset->sig[0] &= ~((1u << (SIGKILL - 1)) | (1u << (SIGSTOP - 1)));
	current->blocked = *newset;
}

namespace {
struct user_stack_t {
	u32 ss_sp;
	int ss_flags;
	u32 ss_size;
};

bool on_sig_stack(unsigned long sp)
{
	return sp - current->sas_ss_sp < current->sas_ss_size;
}
} // namespace

extern "C" int __save_altstack(void __user *uss, unsigned long sp)
{
	struct task_struct *t = current;
	user_stack_t st = { (u32)t->sas_ss_sp, (int)t->sas_ss_flags, (u32)t->sas_ss_size };

	if (t->sas_ss_size == 0)
		st.ss_flags = SS_DISABLE;
	else if (on_sig_stack(sp))
		st.ss_flags |= SS_ONSTACK;
	if (copy_to_user(uss, &st, sizeof(st)))
		return -EFAULT;
	if (t->sas_ss_flags & SS_AUTODISARM) {
		t->sas_ss_sp = 0;
		t->sas_ss_size = 0;
	}
	return 0;
}

extern "C" int restore_altstack(const void __user *uss)
{
	user_stack_t st;

	if (copy_from_user(&st, uss, sizeof(st)))
		return -EFAULT;
	// Changing the stack while running on it is refused, silently here.
	if (on_sig_stack(current_user_stack_pointer()))
		return 0;
	if (st.ss_flags & SS_DISABLE) {
		current->sas_ss_sp = 0;
		current->sas_ss_size = 0;
	} else {
		current->sas_ss_sp = st.ss_sp;
		current->sas_ss_size = st.ss_size;
	}
	current->sas_ss_flags = (unsigned int)st.ss_flags & SS_AUTODISARM;
	return 0;
}

extern "C" void signal_setup_done(int failed, struct ksignal *ksig, int stepping)
{
	(void)stepping;
	if (failed) {
		force_sig(SIGSEGV);
		return;
	}
	sigset_t blocked = current->blocked;
	for (int i = 0; i < 2; i++)
		blocked.sig[i] |= ksig->ka.sa.sa_mask.sig[i];
	if (!(ksig->ka.sa.sa_flags & SA_NODEFER))
		blocked.sig[(ksig->sig - 1) / 32] |= 1u << ((ksig->sig - 1) % 32);
	clear_thread_flag(TIF_RESTORE_SIGMASK);
	set_current_blocked(&blocked);
}
