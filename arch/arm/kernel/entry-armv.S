/*
 * Exception vectors, kernel entry and exit, kuser helpers.
 *
 * Every exception but the system call enters through a stub in the stub
 * page (0xffff1000) that runs in the exception's own mode on a four-word
 * save area, stores r0, the return address and the interrupted status
 * there, and moves into supervisor mode at the handler that its table
 * picks by the interrupted mode. The handlers below build the pt_regs
 * frame on the supervisor stack, call the C code and return.
 */
#include <asm/memory.h>
#include "entry-header.h"

#define BAD_PREFETCH 0
#define BAD_DATA 1
#define BAD_IRQ 3
#define BAD_UNDEFINSTR 4

	.arm
	.syntax	unified

	.section ".exception.text", "ax", %progbits
	.align	5
	.globl	__exception_text_start
__exception_text_start:

/*
 * Kernel-mode entry, in supervisor mode with r0 = the exception's save
 * area. Builds an svc_pt_regs frame (plus stack_hole free bytes between it
 * and the interrupted stack), leaving r4 = interrupted pc, r5 = its status.
 */
	.macro	svc_entry, stack_hole=0, uaccess=1
	sub	sp, sp, #(SVC_REGS_SIZE + \stack_hole)
	tst	sp, #THREAD_SIZE		@ bit 13: below a 16 KiB-aligned stack?
	bne	.Lsvc_overflow_\@
.Lsvc_stack_ok_\@:
	tst	sp, #4
	subne	sp, sp, #4			@ 8-byte aligned frame
	stmib	sp, {r1 - r12}
	ldmia	r0, {r3 - r5}			@ r0, return address, status
	mov	r6, #-1				@ orig_r0
	add	r2, sp, #(SVC_REGS_SIZE + \stack_hole)
	addne	r2, r2, #4			@ interrupted sp
	str	r3, [sp, #S_R0]
	mov	r3, lr
	add	r7, sp, #S_SP
	stmia	r7, {r2 - r6}			@ sp, lr, pc, cpsr, orig_r0
	mrc	p15, 0, r0, c3, c0, 0
	str	r0, [sp, #SVC_DACR]
	.if	\uaccess
	uaccess_disable r0
	.endif

	.pushsection ".exception.text.unlikely", "ax", %progbits
.Lsvc_overflow_\@:
	@ Only stacks outside the linear map are 16 KiB aligned with a guard
	@ below them; a stack in the linear map cannot be checked.
	str	r12, [r0, #12]			@ stash r12 in save-area word 3
	movw	r12, #:lower16:high_memory
	movt	r12, #:upper16:high_memory
	ldr	r12, [r12]
	cmp	sp, r12
	ldrlo	r12, [r0, #12]
	blo	.Lsvc_stack_ok_\@
	add	sp, sp, #(SVC_REGS_SIZE + \stack_hole)
	b	__bad_stack			@ r12 is in save-area word 3
	.popsection
	.endm

/*
 * Return to the kernel-mode code of the frame at sp, with IRQs masked.
 * rpsr holds the status to return with.
 */
	.macro	svc_exit, rpsr
	ldr	r1, [sp, #SVC_DACR]
	mcr	p15, 0, r1, c3, c0, 0
	msr	spsr_cxsf, \rpsr
	sub	r0, sp, #4
	strex	r1, r2, [r0]			@ clear the exclusive monitor
	ldmia	sp, {r0 - pc}^			@ all registers and the status
	.endm

/*
 * The same for FIQ: restore r1-r14 from the frame, then return from FIQ
 * mode through its own banked registers.
 */
	.macro	svc_exit_via_fiq
	ldr	r1, [sp, #SVC_DACR]
	mcr	p15, 0, r1, c3, c0, 0
	mov	r0, sp
	sub	r1, sp, #4
	strex	r2, r1, [r1]			@ clear the exclusive monitor
	ldmib	r0, {r1 - r14}
	msr	cpsr_c, #(FIQ_MODE | PSR_I_BIT | PSR_F_BIT)
	add	r8, r0, #S_PC
	ldr	r9, [r0, #S_PSR]
	msr	spsr_cxsf, r9
	ldr	r0, [r0, #S_R0]
	ldmia	r8, {pc}^
	.endm

/*
 * Call generic_handle_arch_irq with the frame at sp: on this CPU's
 * interrupt stack, unless the stack in use is that one already or lies in
 * the linear map (the boot and start-up stacks).
 */
	.macro	irq_handler, from_user
	mov	r1, sp				@ the frame
	ldr_this_cpu r2, irq_stack_ptr, r0
	@ TODO: init_IRQ gives every CPU its interrupt stack; until then
	@ interrupts are handled on the stack they arrive on.
	cmp	r2, #0
	beq	.Lirq_here_\@
	.if	\from_user == 0
	sub	r0, r2, sp
	cmp	r0, #THREAD_SIZE		@ within the 8 KiB below irq_stack_ptr?
	blo	.Lirq_here_\@
	movw	r0, #:lower16:high_memory
	movt	r0, #:upper16:high_memory
	ldr	r0, [r0]
	cmp	sp, r0
	blo	.Lirq_here_\@
	.endif
	movw	r0, #:lower16:generic_handle_arch_irq
	movt	r0, #:upper16:generic_handle_arch_irq
	bl	call_with_stack
	b	.Lirq_done_\@
.Lirq_here_\@:
	mov	r0, r1
	bl	generic_handle_arch_irq
.Lirq_done_\@:
	.endm

/*
 * Invalid modes: a frame on the current stack, then bad_mode with the
 * reason. r0 = save area.
 */
	.macro	inv_entry, reason
	sub	sp, sp, #PT_REGS_SIZE
	stmib	sp, {r1 - lr}
	mov	r1, #\reason
	.endm

	.align	5
__pabt_invalid:
	inv_entry BAD_PREFETCH
	b	common_invalid
ENDPROC(__pabt_invalid)

	.align	5
__dabt_invalid:
	inv_entry BAD_DATA
	b	common_invalid
ENDPROC(__dabt_invalid)

	.align	5
__irq_invalid:
	inv_entry BAD_IRQ
	b	common_invalid
ENDPROC(__irq_invalid)

	.align	5
__und_invalid:
	inv_entry BAD_UNDEFINSTR
	@ fall through

common_invalid:
	ldmia	r0, {r4 - r6}			@ r0, return address, status
	add	r0, sp, #S_PC
	mov	r7, #-1
	str	r4, [sp, #S_R0]
	stmia	r0, {r5 - r7}			@ pc, cpsr, orig_r0
	mov	r0, sp
	b	bad_mode			@ does not return
ENDPROC(__und_invalid)

/*
 * Entries from supervisor mode.
 */
	.align	5
__dabt_svc:
	svc_entry uaccess=0			@ the abort routine closes the user domain
	mov	r0, r4
	mov	r1, r5
	mov	r2, sp
	bl	v7_early_abort
	disable_irq_notrace
	ldr	r5, [sp, #S_PSR]
	svc_exit r5
ENDPROC(__dabt_svc)

	.align	5
__irq_svc:
	svc_entry
	irq_handler from_user=0
	get_thread_info tsk
	ldr	r8, [tsk, #TI_PREEMPT]
	teq	r8, #0				@ preemption disabled: no preemption
	bne	1f
	ldr	r0, [tsk, #TI_FLAGS]
	tst	r0, #_TIF_NEED_RESCHED
	blne	svc_preempt
	ldr	r8, [tsk, #TI_PREEMPT_LAZY]
	teq	r8, #0
	bne	1f
	tst	r0, #_TIF_NEED_RESCHED_LAZY
	blne	svc_preempt
1:	svc_exit r5				@ r5 = interrupted status
ENDPROC(__irq_svc)

/*
 * Reschedule while a reschedule (or, with the lazy count at zero, a lazy
 * reschedule) is due. Returns with r0 = the thread flags.
 */
svc_preempt:
	mov	r8, lr
1:	bl	preempt_schedule_irq		@ returns with IRQs masked
	ldr	r0, [tsk, #TI_FLAGS]
	tst	r0, #_TIF_NEED_RESCHED
	bne	1b
	tst	r0, #_TIF_NEED_RESCHED_LAZY
	reteq	r8
	ldr	r1, [tsk, #TI_PREEMPT_LAZY]
	teq	r1, #0
	beq	1b
	ret	r8
ENDPROC(svc_preempt)

	.align	5
__und_svc:
	@ 64 free bytes above the frame for instruction emulation.
	svc_entry stack_hole=64
	mov	r0, sp
	mov	r1, #4				@ PC adjustment (ARM state)
	bl	__und_fault
	disable_irq_notrace
	ldr	r5, [sp, #S_PSR]
	svc_exit r5
ENDPROC(__und_svc)

	.align	5
__pabt_svc:
	svc_entry
	mov	r0, r4
	mov	r1, r5
	mov	r2, sp
	bl	v7_pabort
	disable_irq_notrace
	ldr	r5, [sp, #S_PSR]
	svc_exit r5
ENDPROC(__pabt_svc)

	.align	5
__fiq_svc:
	svc_entry
	mov	r0, sp
	bl	handle_fiq_as_nmi
	svc_exit_via_fiq
ENDPROC(__fiq_svc)

/*
 * A FIQ that interrupted abort mode may have hit the start of an abort
 * handler before it saved its return address and status: keep them.
 */
	.align	5
__fiq_abt:
	svc_entry
	msr	cpsr_c, #(ABT_MODE | PSR_I_BIT | PSR_F_BIT)
	mov	r1, lr
	mrs	r2, spsr
	msr	cpsr_c, #(SVC_MODE | PSR_I_BIT | PSR_F_BIT)
	push	{r1 - r2}
	add	r0, sp, #8			@ the frame
	bl	handle_fiq_as_nmi
	pop	{r1 - r2}
	msr	cpsr_c, #(ABT_MODE | PSR_I_BIT | PSR_F_BIT)
	mov	lr, r1
	msr	spsr_cxsf, r2
	msr	cpsr_c, #(SVC_MODE | PSR_I_BIT | PSR_F_BIT)
	svc_exit_via_fiq
ENDPROC(__fiq_abt)

/*
 * User-mode entry: a pt_regs frame at the top of the task's stack, with
 * r4 = user pc, r5 = user status.
 */
	.macro	usr_entry, uaccess=1, ctx_track=1
	sub	sp, sp, #PT_REGS_SIZE
	stmib	sp, {r1 - r12}
	ldmia	r0, {r3 - r5}			@ r0, return address, status
	add	r0, sp, #S_PC
	mov	r6, #-1
	str	r3, [sp, #S_R0]
	stmia	r0, {r4 - r6}			@ pc, cpsr, orig_r0
	stmdb	r0, {sp, lr}^			@ user sp and lr
	.if	\uaccess
	uaccess_disable r0
	.endif
	@ User code may have changed the alignment checking.
	movw	r0, #:lower16:cr_alignment
	movt	r0, #:upper16:cr_alignment
	ldr	r0, [r0]
	mrc	p15, 0, r1, c1, c0, 0
	teq	r0, r1
	mcrne	p15, 0, r0, c1, c0, 0
	@ The thread register held the user TLS value.
	ldr_this_cpu r0, __entry_task, r1
	mcr	p15, 0, r0, c13, c0, 3
	.if	\ctx_track
	bl	user_exit_callable
	.endif
	.endm

	.align	5
__dabt_usr:
	usr_entry uaccess=0
	mov	r0, r4
	mov	r1, r5
	mov	r2, sp
	bl	v7_early_abort
	b	ret_from_exception
ENDPROC(__dabt_usr)

	.align	5
__irq_usr:
	usr_entry
	irq_handler from_user=1
	get_thread_info tsk
	mov	why, #0
	b	ret_to_user_from_irq
ENDPROC(__irq_usr)

	.align	5
__pabt_usr:
	usr_entry
	mov	r0, r4
	mov	r1, r5
	mov	r2, sp
	bl	v7_pabort
	b	ret_from_exception
ENDPROC(__pabt_usr)

	.align	5
__fiq_usr:
	usr_entry ctx_track=0
	mov	r0, sp
	bl	handle_fiq_as_nmi
	get_thread_info tsk
	disable_irq_notrace
	restore_user_regs
ENDPROC(__fiq_usr)

/*
 * Undefined instruction from user mode: fetch it, give Advanced SIMD and
 * coprocessor instructions to their handlers, everything else (and what
 * they decline) to do_undefinstr. r4 = pc after the instruction (ARM) or
 * its first halfword (Thumb), r5 = status.
 */
	.align	5
__und_usr:
	usr_entry uaccess=0
	mov	r2, r4
	mov	r3, r5
	enable_irq_notrace
	tst	r3, #PSR_T_BIT
	bne	__und_usr_thumb
	sub	r4, r2, #4			@ the ARM instruction
1:	ldrt	r0, [r4]
	uaccess_disable ip
	@ Advanced SIMD data processing and element/structure loads and stores.
	and	r8, r0, #0xfe000000
	teq	r8, #0xf2000000
	beq	.Lund_neon
	movw	r8, #0
	movt	r8, #0xff10
	and	r8, r0, r8
	teq	r8, #0xf4000000
	beq	.Lund_neon
	mov	r1, #4				@ PC adjustment for a failure
	b	.Lund_coproc

__und_usr_thumb:
	sub	r4, r2, #2			@ first halfword
2:	ldrht	r5, [r4]
	cmp	r5, #0xe800			@ 32-bit instruction?
	blo	.Lund_thumb16
3:	ldrht	r0, [r2]			@ second halfword
	uaccess_disable ip
	add	r2, r2, #2			@ the saved PC passes the second halfword
	str	r2, [sp, #S_PC]
	orr	r0, r0, r5, lsl #16
	@ Advanced SIMD, Thumb encodings.
	and	r8, r0, #0xef000000
	teq	r8, #0xef000000
	beq	.Lund_neon
	movw	r8, #0
	movt	r8, #0xff10
	and	r8, r0, r8
	teq	r8, #0xf9000000
	beq	.Lund_neon
	mov	r1, #4				@ 32-bit Thumb, PC advanced by 2 above
	b	.Lund_coproc

.Lund_thumb16:
	uaccess_disable ip
	mov	r1, #2
	b	.Lund_fault

.Lund_neon:
	get_thread_info r10
	mov	r7, #1
	add	r6, r10, #TI_USED_CP
	strb	r7, [r6, #10]			@ coprocessors 10 and 11 used
	strb	r7, [r6, #11]
	mov	r1, #4
	b	.Lund_vfp

/*
 * Coprocessor instructions (bits 27 and 26 set): r0 = instruction,
 * r1 = PC adjustment for a failure, r2 = PC after the instruction.
 */
.Lund_coproc:
	tst	r0, #0x08000000
	tstne	r0, #0x04000000
	beq	.Lund_fault			@ not a coprocessor instruction
	get_thread_info r10
	and	r8, r0, #0x00000f00		@ coprocessor number
	add	r6, r10, #TI_USED_CP
	mov	r7, #1
	strb	r7, [r6, r8, lsr #8]
	cmp	r8, #0x100
	bhi	.Lund_cp_2_plus
	@ Coprocessors 0 and 1: iWMMXt, if this thread uses it.
	ldr	r7, [r10, #TI_FLAGS]
	tst	r7, #_TIF_USING_IWMMXT
	beq	.Lund_cp_fpe
	adr	r9, .Lund_done
	adr	lr, .Lund_fault
	b	iwmmxt_task_enable		@ r10 = thread_info, sp = frame
.Lund_cp_fpe:
	teq	r8, #0x100
	bne	.Lund_fault
	b	.Lund_fpe
.Lund_cp_2_plus:
	cmp	r8, #0x200
	beq	.Lund_fpe
	cmp	r8, #0xa00
	beq	.Lund_vfp
	cmp	r8, #0xb00
	beq	.Lund_vfp
	b	.Lund_fault

/*
 * The floating-point emulator hook; r0 = instruction, r2 = PC after it,
 * r10 = the thread's fpstate. Declines by returning to lr.
 */
.Lund_fpe:
	add	r10, r10, #TI_FPSTATE
	adr	r9, .Lund_done
	adr	lr, .Lund_fault
	movw	r8, #:lower16:fp_enter
	movt	r8, #:upper16:fp_enter
	ldr	pc, [r8]

/*
 * The VFP and Advanced SIMD handler: r0 = instruction, r2 = PC after it,
 * sp = frame, r9 = where to go when handled, lr = when declined.
 */
.Lund_vfp:
	adr	r9, .Lund_done
	adr	lr, .Lund_fault
	b	do_vfp

.Lund_fault:
	mov	r0, sp
	bl	__und_fault			@ r1 = PC adjustment
.Lund_done:
	b	ret_from_exception
ENDPROC(__und_usr)

/*
 * The user fetches above fault only when the page is gone or unreadable:
 * go back to the instruction, which faults again as an ordinary abort.
 */
	.pushsection ".text.fixup", "ax", %progbits
	.align	2
4:	str	r4, [sp, #S_PC]
	b	ret_from_exception
	.popsection
	.pushsection "__ex_table", "a"
	.align	3
	.long	1b, 4b
	.long	2b, 4b
	.long	3b, 4b
	.popsection

/*
 * __und_fault (frame, PC adjustment): point the saved PC at the
 * instruction and report it.
 */
__und_fault:
	ldr	r2, [r0, #S_PC]
	sub	r2, r2, r1
	str	r2, [r0, #S_PC]
	b	do_undefinstr
ENDPROC(__und_fault)

/*
 * The context switch: r0 = previous task, r1 = its thread_info, r2 = the
 * next task's thread_info (the task itself). Saves the callee-saved
 * registers, stack and return address of prev and the user read/write
 * thread register, tells the thread notifiers, then loads next's and makes
 * next the current task (the thread register and this CPU's entry task).
 * Next's stack is read once before it is used, so a missing mapping faults
 * while the old stack still works. Returns r0 = the task switched away
 * from, on next's stack.
 */
ENTRY(__switch_to)
	add	ip, r1, #TI_CPU_SAVE
	stmia	ip!, {r4 - sl, fp, sp, lr}
	mrc	p15, 0, r4, c13, c0, 2
	str	r4, [r1, #TI_TP_VALUE + 4]
	ldr	r4, [r2, #TI_TP_VALUE + 4]
	mcr	p15, 0, r4, c13, c0, 2
	mov	r5, r0
	mov	r4, r2
	mov	r0, r2
	bl	__switch_to_notify		@ event 2, with next's thread_info
	mov	r2, r4
	mov	r0, r5
	movw	r4, #:lower16:__entry_task
	movt	r4, #:upper16:__entry_task
	mrc	p15, 0, r5, c13, c0, 4		@ this CPU's per-CPU offset
	str	r2, [r4, r5]
	add	r4, r2, #TI_CPU_SAVE
	ldmia	r4, {r4 - sl, fp, ip, lr}	@ sp in ip, pc in lr
	ldr	r1, [ip]			@ fault in a missing stack while on the old one
	mcr	p15, 0, r2, c13, c0, 3		@ current task = next
	mov	sp, ip
	ret	lr
ENDPROC(__switch_to)

/*
 * Common tail of the user-mode exception handlers.
 */
ENTRY(ret_from_exception)
	get_thread_info tsk
	mov	why, #0
	b	ret_to_user
ENDPROC(ret_from_exception)

/*
 * A kernel stack overflowed: r0 = save area (r12 in word 3), sp = the
 * overflowed stack pointer. Continue on this CPU's overflow stack.
 */
__bad_stack:
	ldr_this_cpu_pcrel ip, overflow_stack_ptr
	str	sp, [ip, #-4]!			@ the overflowed sp
	mov	sp, ip
	ldr	ip, [r0, #4]			@ interrupted pc
	push	{ip}				@ frame record: pc, overflowed sp
	ldr	ip, [sp, #4]			@ the overflowed sp again
	sub	sp, sp, #(SVC_REGS_SIZE + 4)	@ keep the frame 8-byte aligned
	stmib	sp, {r1 - r11}
	str	ip, [sp, #S_SP]
	ldr	ip, [r0, #12]
	str	ip, [sp, #S_IP]
	ldmia	r0, {r1 - r3}			@ r0, return address, status
	str	r1, [sp, #S_R0]
	str	lr, [sp, #S_LR]
	str	r2, [sp, #S_PC]
	str	r3, [sp, #S_PSR]
	mov	r1, #-1
	str	r1, [sp, #S_OLD_R0]
	mrc	p15, 0, r1, c3, c0, 0
	str	r1, [sp, #SVC_DACR]
	mov	r0, sp
	bl	handle_bad_stack		@ does not return
	.inst	BUG_INSTR_VALUE
ENDPROC(__bad_stack)

	.globl	__exception_text_end
__exception_text_end:

/*
 * The floating-point emulator hook: an emulator installs itself here.
 */
no_fp:
	ret	lr
ENDPROC(no_fp)

	.data
	.align	2
	.globl	fp_enter
fp_enter:
	.word	no_fp
	.size	fp_enter, . - fp_enter

/*
 * Kuser helpers: copied to 0xffff0f60 - 0xffff0fff, called by user code
 * with a branch-and-link to their fixed addresses. Each occupies a 32-byte
 * slot (the 64-bit exchange two); unused words are undefined instructions.
 */
	.macro	kuser_pad, sym, size
	.if	(. - \sym) & 3
	.error	"kuser helper slot not word aligned"
	.endif
	.if	(. - \sym) > \size
	.error	"kuser helper too big for its slot"
	.endif
	.rept	(\size - (. - \sym)) / 4
	.word	0xe7fddef1
	.endr
	.endm

	.macro	smp_dmb
	ALT_SMP(dmb ish)
	ALT_UP(nop)
	.endm

	.section ".rodata.kuser_helpers", "a"
	.align	5
	.globl	__kuser_helper_start
__kuser_helper_start:

__kuser_cmpxchg64:				@ 0xffff0f60
	@ r0 = &expected, r1 = &new, r2 = &target
	push	{r4 - r7}
	ldmia	r0, {r4, r5}			@ expected
	ldmia	r1, {r6, r7}			@ new
	smp_dmb
1:	ldrexd	r0, r1, [r2]
	eors	r3, r0, r4
	eorseq	r3, r1, r5
	strexdeq r3, r6, r7, [r2]
	teqeq	r3, #1				@ store failed: retry
	beq	1b
	smp_dmb
	rsbs	r0, r3, #0			@ 0 and carry set when stored
	pop	{r4 - r7}
	bx	lr
	kuser_pad __kuser_cmpxchg64, 64

__kuser_memory_barrier:				@ 0xffff0fa0
	smp_dmb
	bx	lr
	kuser_pad __kuser_memory_barrier, 32

__kuser_cmpxchg:				@ 0xffff0fc0
	@ r0 = expected, r1 = new, r2 = &target
	smp_dmb
1:	ldrex	r3, [r2]
	subs	r3, r3, r0
	strexeq	r3, r1, [r2]
	teqeq	r3, #1				@ store failed: retry
	beq	1b
	rsbs	r0, r3, #0			@ 0 and carry set when stored
	b	__kuser_memory_barrier
	kuser_pad __kuser_cmpxchg, 32

__kuser_get_tls:				@ 0xffff0fe0
	ldr	r0, [pc, #4]			@ replaced by the next-but-one word
	bx	lr
	mrc	p15, 0, r0, c13, c0, 3		@ the hardware TLS register
	.word	0, 0, 0
	.word	0xe7fddef1

__kuser_helper_version:				@ 0xffff0ffc
	.word	((__kuser_helper_end - __kuser_helper_start) >> 5)
	.globl	__kuser_helper_end
__kuser_helper_end:

/*
 * The vector stubs, copied to the stub page at 0xffff1000. They are
 * position independent: everything outside the block is reached through
 * absolute addresses. Each stub (plain, and the two branch-history hardened forms) adjusts the
 * return address, saves r0, it and the status in the mode's save area,
 * and enters supervisor mode at the handler for the interrupted mode.
 */
	.macro	vector_stub, name, mode, correction=0
	.align	5
vector_\name:
	.if	\correction
	sub	lr, lr, #\correction
	.endif
	stmia	sp, {r0, lr}			@ r0, return address
.Lvec_spsr_\name:
	mrs	lr, spsr
	str	lr, [sp, #8]			@ interrupted status
	mrs	r0, cpsr
	eor	r0, r0, #(\mode ^ SVC_MODE)
	msr	spsr_cxsf, r0			@ supervisor mode, masks kept
	and	lr, lr, #0x0f			@ interrupted mode
	mov	r0, sp
	ldr	lr, [pc, lr, lsl #2]		@ the table follows
	movs	pc, lr
	.endm

	.macro	vector_bhb_stubs, name, correction=0
	.align	3
vector_bhb_loop8_\name:
	.if	\correction
	sub	lr, lr, #\correction
	.endif
	stmia	sp, {r0, lr}
	mov	r0, #8
1:	b	. + 4
	subs	r0, r0, #1
	bne	1b
	dsb	nsh
	b	.Lvec_spsr_\name
vector_bhb_bpiall_\name:
	mcr	p15, 0, r0, c7, c5, 6		@ invalidate all branch predictors
	b	vector_\name
	.endm

	.section ".stubs", "ax", %progbits
	.align	5
	.globl	__stubs_start
__stubs_start:
	@ The system-call entries, read by the system-call vectors.
	.word	vector_swi
	.word	vector_bhb_loop8_swi
	.word	vector_bhb_bpiall_swi

vector_rst:
	svc	#0x9f0000
	b	vector_und

	vector_stub irq, IRQ_MODE, 4
	.long	__irq_usr			@  0 (USR_26 / USR_32)
	.long	__irq_invalid			@  1 (FIQ_26 / FIQ_32)
	.long	__irq_invalid			@  2 (IRQ_26 / IRQ_32)
	.long	__irq_svc			@  3 (SVC_26 / SVC_32)
	.rept	12
	.long	__irq_invalid
	.endr

	vector_stub dabt, ABT_MODE, 8
	.long	__dabt_usr
	.long	__dabt_invalid
	.long	__dabt_invalid
	.long	__dabt_svc
	.rept	12
	.long	__dabt_invalid
	.endr

	vector_stub pabt, ABT_MODE, 4
	.long	__pabt_usr
	.long	__pabt_invalid
	.long	__pabt_invalid
	.long	__pabt_svc
	.rept	12
	.long	__pabt_invalid
	.endr

	vector_stub und, UND_MODE
	.long	__und_usr
	.long	__und_invalid
	.long	__und_invalid
	.long	__und_svc
	.rept	12
	.long	__und_invalid
	.endr

vector_addrexcptn:
	b	vector_addrexcptn

	vector_stub fiq, FIQ_MODE, 4
	.long	__fiq_usr			@  0
	.long	__fiq_svc			@  1
	.long	__fiq_svc			@  2
	.long	__fiq_svc			@  3
	.long	__fiq_svc			@  4
	.long	__fiq_svc			@  5
	.long	__fiq_svc			@  6
	.long	__fiq_abt			@  7 (abort)
	.rept	8
	.long	__fiq_svc
	.endr

	vector_bhb_stubs irq, 4
	vector_bhb_stubs dabt, 8
	vector_bhb_stubs pabt, 4
	vector_bhb_stubs und
	vector_bhb_stubs fiq, 4
	.globl	__stubs_end
__stubs_end:

/*
 * The vector tables (eight words at 0xffff0000): plain and the two
 * branch-history hardened variants. The branches reach the stubs one page
 * further on; the system-call slot loads the entry from word 0, 1 or 2 of
 * the stub page.
 */
	.macro	vector_b, slot, target
	.word	0xea000000 | (((0x1000 + (\target - __stubs_start) - (\slot * 4) - 8) >> 2) & 0xffffff)
	.endm

	.macro	vector_table, name, und, swi_word, pabt, dabt, irq, fiq
	.section ".vectors\name", "ax", %progbits
	.align	5
	.globl	__vectors\name\()_start
__vectors\name\()_start:
	vector_b 0, vector_rst
	vector_b 1, \und
	ldr	pc, [pc, #(0x1000 - 8 - 8 + \swi_word * 4)]
	vector_b 3, \pabt
	vector_b 4, \dabt
	vector_b 5, vector_addrexcptn
	vector_b 6, \irq
	vector_b 7, \fiq
	.globl	__vectors\name\()_end
__vectors\name\()_end:
	.endm

	vector_table , vector_und, 0, vector_pabt, vector_dabt, vector_irq, vector_fiq
	vector_table _bhb_loop8, vector_bhb_loop8_und, 1, vector_bhb_loop8_pabt, vector_bhb_loop8_dabt, \
		vector_bhb_loop8_irq, vector_bhb_loop8_fiq
	vector_table _bhb_bpiall, vector_bhb_bpiall_und, 2, vector_bhb_bpiall_pabt, vector_bhb_bpiall_dabt, \
		vector_bhb_bpiall_irq, vector_bhb_bpiall_fiq
