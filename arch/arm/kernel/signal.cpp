/*
 * The work done on every return to user mode: rescheduling, signal
 * delivery with the restart of interrupted system calls, and the resume
 * work. Signal frames themselves are not built yet.
 */
#include <telvo/sched.h>
#include <telvo/signal.h>
#include <telvo/errno.h>
#include <telvo/irqflags.h>
#include <asm/ptrace.h>
#include <asm/traps.h>

extern "C" int do_work_pending(struct pt_regs *regs, unsigned int thread_flags, int syscall);

namespace {

/*
 * TODO: signal frames and the signal-return page. Until they exist a
 * handler cannot be entered: the task gets SIGSEGV instead.
 */
void handle_signal(struct ksignal *ksig, struct pt_regs *regs)
{
	force_sig(SIGSEGV);
}

// Returns non-zero when the interrupted call is to be re-run in the kernel
// (negative: through sys_restart_syscall).
int do_signal(struct pt_regs *regs, int syscall)
{
	unsigned int retval = 0, continue_addr = 0, restart_addr = 0;
	bool restart = false;
	int restart_kind = 0;
	struct ksignal ksig;

	if (syscall) {
		continue_addr = regs->ARM_pc;
		restart_addr = continue_addr - (thumb_mode(regs) ? 2 : 4);
		retval = regs->ARM_r0;

		switch ((int)retval) {
		case -ERESTART_RESTARTBLOCK:
			restart_kind = -1;
			restart = true;
			break;
		case -ERESTARTNOHAND:
		case -ERESTARTSYS:
		case -ERESTARTNOINTR:
			restart_kind = 1;
			restart = true;
			break;
		}
		if (restart) {
			regs->ARM_r0 = regs->ARM_ORIG_r0;
			regs->ARM_pc = restart_addr;
		}
	}

	if (get_signal(&ksig)) {
		// A debugger may have moved the pc: then the call is not restarted.
		if (restart && regs->ARM_pc == restart_addr) {
			if ((int)retval == -ERESTARTNOHAND || (int)retval == -ERESTART_RESTARTBLOCK ||
			    ((int)retval == -ERESTARTSYS && !(ksig.sa_flags & SA_RESTART))) {
				regs->ARM_r0 = (unsigned long)-EINTR;
				regs->ARM_pc = continue_addr;
			}
		}
		handle_signal(&ksig, regs);
		return 0;
	}

	// No handler: the saved mask comes back, and the call runs again.
	if (test_thread_flag(TIF_RESTORE_SIGMASK))
		clear_thread_flag(TIF_RESTORE_SIGMASK); // TODO: restore the saved blocked set
	if (restart && regs->ARM_pc == restart_addr) {
		regs->ARM_pc = continue_addr;
		return restart_kind;
	}
	return 0;
}

/*
 * TODO: the resume work of the generic code (task work, the memory
 * controller's over-high handling, block throttling, restartable
 * sequences); none of it is built yet.
 */
void resume_user_mode_work(struct pt_regs *regs)
{
}

} // namespace

extern "C" int do_work_pending(struct pt_regs *regs, unsigned int thread_flags, int syscall)
{
	do {
		if (thread_flags & (_TIF_NEED_RESCHED | _TIF_NEED_RESCHED_LAZY)) {
			schedule();
		} else {
			if (!user_mode(regs))
				return 0;
			local_irq_enable();
			if (thread_flags & (_TIF_SIGPENDING | _TIF_NOTIFY_SIGNAL)) {
				int restart = do_signal(regs, syscall);
				if (restart)
					return restart;
				syscall = 0;
			} else if (thread_flags & _TIF_UPROBE) {
				// TODO: uprobe_notify_resume, with user-space probes.
				clear_thread_flag(TIF_UPROBE);
			} else {
				clear_thread_flag(TIF_NOTIFY_RESUME);
				resume_user_mode_work(regs);
			}
		}
		local_irq_disable();
		thread_flags = READ_ONCE(current_thread_info()->flags);
	} while (thread_flags & _TIF_WORK_MASK);
	return 0;
}
