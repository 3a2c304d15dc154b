// The fault-status tables as start-up leaves them, and the restart rules
// of the return to user mode.
#include "ktest.h"
#include <telvo/string.h>
#include <telvo/errno.h>
#include <telvo/signal.h>
#include <telvo/sched.h>
#include <telvo/irqflags.h>
#include <telvo/uaccess.h>
#include <asm/ptrace.h>
#include <asm/fault.h>

extern "C" int do_work_pending(struct pt_regs *regs, unsigned int thread_flags, int syscall);

KTEST(entry, fault_rows_after_start_up)
{
	struct {
		unsigned int row;
		int sig, code;
		const char *name;
	} data[] = {
		{ 0, SIGSEGV, 0, "vector exception" },
		{ 2, SIGKILL, 0, "terminal exception" },
		{ 3, SIGSEGV, SEGV_MAPERR, "section access flag fault" },
		{ 4, SIGSEGV, SEGV_MAPERR, "I-cache maintenance fault" },
		{ 5, SIGSEGV, SEGV_MAPERR, "section translation fault" },
		{ 6, SIGSEGV, SEGV_MAPERR, "page access flag fault" },
		{ 7, SIGSEGV, SEGV_MAPERR, "page translation fault" },
		{ 13, SIGSEGV, SEGV_ACCERR, "section permission fault" },
		{ 15, SIGSEGV, SEGV_ACCERR, "page permission fault" },
		{ 17, SIGBUS, 0, "unknown 17" },
		{ 22, SIGBUS, BUS_OBJERR, "imprecise external abort" },
		{ 24, SIGBUS, 0, "dcache parity error" },
	}, prefetch[] = {
		{ 0, SIGBUS, 0, "unknown 0" },
		{ 3, SIGSEGV, SEGV_ACCERR, "section access flag fault" },
		{ 6, SIGSEGV, SEGV_ACCERR, "page access flag fault" },
		{ 10, SIGBUS, 0, "unknown 10" },
		{ 15, SIGSEGV, SEGV_ACCERR, "page permission fault" },
		{ 31, SIGBUS, 0, "unknown 31" },
	};
	for (const auto &r : data) {
		KEXPECT_EQ(fsr_info[r.row].sig, r.sig);
		KEXPECT_EQ(fsr_info[r.row].code, r.code);
		KEXPECT_EQ(strcmp(fsr_info[r.row].name, r.name), 0);
	}
	for (const auto &r : prefetch) {
		KEXPECT_EQ(ifsr_info[r.row].sig, r.sig);
		KEXPECT_EQ(ifsr_info[r.row].code, r.code);
		KEXPECT_EQ(strcmp(ifsr_info[r.row].name, r.name), 0);
	}
	// Rows 4 and 5 share the translation handler; 0 and 4 no longer do.
	KEXPECT_EQ(fsr_info[4].fn, fsr_info[5].fn);
	KEXPECT_NE(fsr_info[4].fn, fsr_info[0].fn);
	KEXPECT_EQ(fsr_info[3].fn, fsr_info[0].fn);

	KEXPECT_FALSE(copy_from_kernel_nofault_allowed((const void *)0xfffffff0, 0x20));
	KEXPECT_FALSE(copy_from_kernel_nofault_allowed((const void *)0xbeffffff, 1));
	KEXPECT_TRUE(copy_from_kernel_nofault_allowed((const void *)0xbf000000, 0x10));
}

/*
 * A system call that ended with a restart code and a pending signal with
 * no handler runs again from the kernel: pc back at the call, then on to
 * the continue address with the first argument restored.
 */
KTEST(entry, interrupted_calls_restart_in_the_kernel)
{
	struct {
		long ret;
		bool thumb;
		int syscall;
		int restart;
		unsigned long pc, r0;
	} cases[] = {
		{ -ERESTARTNOINTR, false, 1, 1, 0x8004, 0x1234 },
		{ -ERESTARTSYS, false, 1, 1, 0x8004, 0x1234 },
		{ -ERESTARTNOHAND, true, 1, 1, 0x8004, 0x1234 },
		{ -ERESTART_RESTARTBLOCK, false, 1, -1, 0x8004, 0x1234 },
		{ -EINTR, false, 1, 0, 0x8004, (unsigned long)-EINTR },
		{ -ERESTARTSYS, false, 0, 0, 0x8004, (unsigned long)-ERESTARTSYS }, // not from a call
	};
	for (const auto &c : cases) {
		struct pt_regs regs = {};
		regs.ARM_cpsr = USR_MODE | (c.thumb ? PSR_T_BIT : 0);
		regs.ARM_pc = 0x8004;
		regs.ARM_r0 = (unsigned long)c.ret;
		regs.ARM_ORIG_r0 = 0x1234;
		local_irq_disable();
		int r = do_work_pending(&regs, _TIF_SIGPENDING, c.syscall);
		local_irq_enable();
		KEXPECT_EQ(r, c.restart);
		KEXPECT_EQ(regs.ARM_pc, c.pc);
		KEXPECT_EQ(regs.ARM_r0, c.r0);
	}
	// A kernel-mode frame gets no signal work.
	struct pt_regs regs = {};
	regs.ARM_cpsr = SVC_MODE;
	regs.ARM_r0 = (unsigned long)-ERESTARTNOINTR;
	local_irq_disable();
	KEXPECT_EQ(do_work_pending(&regs, _TIF_SIGPENDING, 1), 0);
	local_irq_enable();
	KEXPECT_EQ(regs.ARM_r0, (unsigned long)-ERESTARTNOINTR);
}
