/*
 * System-call entry and the return to user mode.
 *
 * The number is in r7, the arguments in r0-r5 (r4 and r5 go on the stack
 * for the handler). Every return to user mode passes the work loop, which
 * may re-run an interrupted call without leaving the kernel.
 */
#include "entry-header.h"

#define ENOSYS 38
#define NR_syscalls 452
#define S_OFF 8				/* the two stacked arguments */
#define _TIF_SYSCALL_WORK (0xf << 20)	/* tracing, audit, tracepoint, seccomp */

scno	.req	r7		@ the system-call number
tbl	.req	r8		@ the table; doubles as the syscall flag (why)

	.arm
	.syntax	unified
	.text

	.align	5
ENTRY(vector_bhb_bpiall_swi)
	sub	sp, sp, #PT_REGS_SIZE
	stmia	sp, {r0 - r12}
	mcr	p15, 0, r8, c7, c5, 6		@ invalidate all branch predictors
	isb
	b	.Lswi_saved
ENDPROC(vector_bhb_bpiall_swi)

	.align	5
ENTRY(vector_bhb_loop8_swi)
	sub	sp, sp, #PT_REGS_SIZE
	stmia	sp, {r0 - r12}
	mov	r8, #8
1:	b	. + 4
	subs	r8, r8, #1
	bne	1b
	dsb	nsh
	isb
	b	.Lswi_saved
ENDPROC(vector_bhb_loop8_swi)

	.align	5
ENTRY(vector_swi)
	sub	sp, sp, #PT_REGS_SIZE
	stmia	sp, {r0 - r12}
.Lswi_saved:
	add	r8, sp, #S_PC
	stmdb	r8, {sp, lr}^			@ user sp and lr
	mrs	r8, spsr
	str	lr, [sp, #S_PC]
	str	r8, [sp, #S_PSR]
	str	r0, [sp, #S_OLD_R0]
	ldr_this_cpu r10, __entry_task, r11
	mcr	p15, 0, r10, c13, c0, 3		@ current task
	movw	r10, #:lower16:cr_alignment
	movt	r10, #:upper16:cr_alignment
	ldr	r10, [r10]
	mrc	p15, 0, r11, c1, c0, 0
	teq	r10, r11
	mcrne	p15, 0, r10, c1, c0, 0
	enable_irq_notrace
	bl	user_exit_callable
	uaccess_disable ip
	get_thread_info tsk
	str	r7, [tsk, #TI_ABI_SYSCALL]
	ldmia	sp, {r0 - r3}			@ the calls above clobbered them

local_restart:
	ldr	r10, [tsk, #TI_FLAGS]
	stmdb	sp!, {r4, r5}			@ fifth and sixth arguments
	tst	r10, #_TIF_SYSCALL_WORK
	bne	__sys_trace
	movw	tbl, #:lower16:sys_call_table
	movt	tbl, #:upper16:sys_call_table
	mov	ip, scno
	cmp	scno, #NR_syscalls
	movhs	ip, #0				@ out of range: never index with it
	csdb
	badr	lr, ret_fast_syscall
	ldrlo	pc, [tbl, ip, lsl #2]
	b	sys_not_in_table
ENDPROC(vector_swi)

/*
 * Numbers from NR_syscalls up, return address in lr: the ARM-private calls
 * from 0xf0000, -ENOSYS below them (not a system-call return then).
 */
sys_not_in_table:
	cmp	scno, #0xf0000
	movlo	why, #0
	blo	sys_ni_syscall
	mov	r0, scno
	add	r1, sp, #S_OFF
	b	arm_syscall
ENDPROC(sys_not_in_table)

/*
 * The traced path: the tracer or seccomp may change the number and the
 * arguments, or skip the call (-1) leaving r0 as they set it.
 */
__sys_trace:
	add	r0, sp, #S_OFF
	bl	syscall_trace_enter
	mov	scno, r0
	movw	tbl, #:lower16:sys_call_table
	movt	tbl, #:upper16:sys_call_table
	badr	lr, __sys_trace_return
	mov	ip, scno
	cmp	scno, #NR_syscalls
	movhs	ip, #0
	csdb
	add	r1, sp, #S_R0 + S_OFF
	ldmialo	r1, {r0 - r6}			@ as the tracer left them
	stmialo	sp, {r4, r5}
	ldrlo	pc, [tbl, ip, lsl #2]
	cmp	scno, #-1
	addeq	sp, sp, #S_OFF
	beq	__sys_trace_return_nosave
	ldmia	r1, {r0 - r3}
	b	sys_not_in_table
ENDPROC(__sys_trace)

__sys_trace_return:
	str	r0, [sp, #S_R0 + S_OFF]!	@ the result; drops the stacked arguments
__sys_trace_return_nosave:
	enable_irq_notrace
	mov	r0, sp
	bl	syscall_trace_exit
	b	ret_slow_syscall
ENDPROC(__sys_trace_return)

/*
 * The return of every table call: flags re-read with IRQs masked, so that
 * no wake-up or signal posted by an interrupt is missed before the exit.
 */
ENTRY(ret_fast_syscall)
	str	r0, [sp, #S_R0 + S_OFF]!	@ the result; drops the stacked arguments
	disable_irq_notrace
	ldr	r1, [tsk, #TI_FLAGS]
	movs	r1, r1, lsl #16
	beq	no_work_pending
	tst	r1, #0xf0 << 16			@ flags 4-7
	bne	__sys_trace_return_nosave
	b	slow_work_pending
ENDPROC(ret_fast_syscall)

/*
 * do_work_pending(regs, flags, syscall): 0 returns to user mode; otherwise
 * the call runs again with its first argument as it entered (negative:
 * through sys_restart_syscall).
 */
slow_work_pending:
	mov	r0, sp
	ldr	r1, [tsk, #TI_FLAGS]
	mov	r2, why
	bl	do_work_pending
	cmp	r0, #0
	beq	no_work_pending
	movlt	scno, #0			@ sys_restart_syscall
	str	scno, [tsk, #TI_ABI_SYSCALL]
	ldmia	sp, {r0 - r6}
	b	local_restart
ENDPROC(slow_work_pending)

ENTRY(ret_to_user)
ENTRY(ret_slow_syscall)
	disable_irq_notrace
ENTRY(ret_to_user_from_irq)
	get_thread_info tsk
	ldr	r1, [tsk, #TI_FLAGS]
	movs	r1, r1, lsl #16
	bne	slow_work_pending
no_work_pending:
	bl	user_enter_callable
	restore_user_regs
ENDPROC(ret_to_user_from_irq)
ENDPROC(ret_slow_syscall)
ENDPROC(ret_to_user)

/*
 * Wrappers: sigreturn takes the frame and is not a call to restart;
 * statfs64 accepts the padded structure size 88 as 84.
 */
ENTRY(sys_sigreturn_wrapper)
	add	r0, sp, #S_OFF
	mov	why, #0
	b	sys_sigreturn
ENDPROC(sys_sigreturn_wrapper)

ENTRY(sys_rt_sigreturn_wrapper)
	add	r0, sp, #S_OFF
	mov	why, #0
	b	sys_rt_sigreturn
ENDPROC(sys_rt_sigreturn_wrapper)

ENTRY(sys_statfs64_wrapper)
	teq	r1, #88
	moveq	r1, #84
	b	sys_statfs64
ENDPROC(sys_statfs64_wrapper)

ENTRY(sys_fstatfs64_wrapper)
	teq	r1, #88
	moveq	r1, #84
	b	sys_fstatfs64
ENDPROC(sys_fstatfs64_wrapper)

/*
 * A new task's first instructions, entered from __switch_to with r0 = the
 * previous task: r5 = a kernel thread's function (0 for a user task) and
 * r4 its argument. A kernel thread whose function returns goes to user
 * space with the frame it built at the top of its stack.
 */
ENTRY(ret_from_fork)
	bl	schedule_tail
	cmp	r5, #0
	movne	r0, r4
	adrne	lr, 1f
	bxne	r5
1:	get_thread_info tsk
	mov	why, #0
	b	ret_slow_syscall
ENDPROC(ret_from_fork)
