/*
 * System-call entry and the return to user mode.
 *
 * TODO: the system-call table, the traced path and the signal and resume
 * work of the user return. Until they exist the entry serves only the
 * ARM-private calls (0xf0000 and up), every other number returns -ENOSYS,
 * and the user return only reschedules before it restores the frame.
 */
#include "entry-header.h"

#define ENOSYS 38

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
	ldmia	sp, {r0 - r3}
	cmp	r7, #0xf0000
	blo	1f
	mov	r0, r7
	mov	r1, sp
	bl	arm_syscall
	b	ret_fast_syscall
1:	mvn	r0, #(ENOSYS - 1)		@ -ENOSYS
ENDPROC(vector_swi)

ENTRY(ret_fast_syscall)
	str	r0, [sp, #S_R0]
	mov	why, #1
	b	ret_to_user
ENDPROC(ret_fast_syscall)

ENTRY(ret_to_user)
ENTRY(ret_slow_syscall)
	disable_irq_notrace
ENTRY(ret_to_user_from_irq)
	get_thread_info tsk
	@ Either reschedule flag makes the way back to user space switch.
1:	ldr	r1, [tsk, #TI_FLAGS]
	tst	r1, #(_TIF_NEED_RESCHED | _TIF_NEED_RESCHED_LAZY)
	beq	2f
	enable_irq_notrace
	bl	schedule
	disable_irq_notrace
	b	1b
2:	bl	user_enter_callable
	restore_user_regs
ENDPROC(ret_to_user_from_irq)
ENDPROC(ret_slow_syscall)
ENDPROC(ret_to_user)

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
	b	ret_slow_syscall
ENDPROC(ret_from_fork)
