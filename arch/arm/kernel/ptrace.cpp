/*
 * The system-call entry and exit reports of the traced path.
 */
#include <telvo/sched.h>
#include <asm/ptrace.h>

extern "C" int syscall_trace_enter(struct pt_regs *regs);
extern "C" void syscall_trace_exit(struct pt_regs *regs);

/*
 * System-call tracing. TODO: the ptrace reports, seccomp, the system-call
 * trace events and auditing; their flags are never set yet, so the call
 * runs as entered.
 */
extern "C" int syscall_trace_enter(struct pt_regs *regs)
{
	return (int)current_thread_info()->abi_syscall;
}

extern "C" void syscall_trace_exit(struct pt_regs *regs)
{
}
