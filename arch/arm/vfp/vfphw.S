/*
 * The hand-written part of the VFP support: the lazy reload on the first
 * trapping instruction, the register file save, and the register accessors
 * of the emulator.
 */
#include "../kernel/entry-header.h"

	.arm
	.fpu	neon
	.text

#define VFP_FPEXC	256
#define VFP_FPSCR	260
#define VFP_FPINST	264
#define VFP_FPINST2	268
#define VFP_CPU		272

#define FPEXC_EX	(1 << 31)
#define FPEXC_EN	(1 << 30)
#define FPEXC_DEX	(1 << 29)
#define FPEXC_FP2V	(1 << 28)
#define FPSCR_IXE	(1 << 12)
#define FPSCR_LENGTH_MASK (7 << 16)

	.macro	dec_preempt, vfpstate, tmp
	ldr	\tmp, [\vfpstate, #TI_PREEMPT - TI_VFPSTATE]
	sub	\tmp, \tmp, #1
	str	\tmp, [\vfpstate, #TI_PREEMPT - TI_VFPSTATE]
	.endm

/*
 * Entered from do_vfp: r0 = instruction, r2 = PC after it, sp = frame,
 * r9 = success, lr = failure, r10 = the thread's vfpstate, r11 = this CPU,
 * r8 = the PC adjustment the failure path needs back in r1.
 */
ENTRY(vfp_support_entry)
	vmrs	r1, fpexc
	tst	r1, #FPEXC_EN
	bne	.Lexception_report
	orr	r1, r1, #FPEXC_EN		@ the new FPEXC value
	movw	r3, #:lower16:vfp_current_hw_state
	movt	r3, #:upper16:vfp_current_hw_state
	ldr	r4, [r3, r11, lsl #2]
	ldr	r5, [r10, #VFP_CPU]
	cmp	r4, r10
	cmpeq	r5, r11
	beq	.Lhw_state_valid		@ this CPU still holds the state

	@ Reload: the unit on with EX clear before the registers are loaded.
	str	r11, [r10, #VFP_CPU]
	bic	r5, r1, #FPEXC_EX
	vmsr	fpexc, r5
	str	r10, [r3, r11, lsl #2]
	vldmia	r10, {d0-d15}
	vmrs	r5, mvfr0
	and	r5, r5, #0xf
	cmp	r5, #2
	add	r5, r10, #128
	vldmiaeq r5, {d16-d31}
	ldr	r1, [r10, #VFP_FPEXC]
	ldr	r5, [r10, #VFP_FPSCR]
	tst	r1, #FPEXC_EX
	ldrne	r6, [r10, #VFP_FPINST]
	vmsrne	fpinst, r6
	tstne	r1, #FPEXC_FP2V
	ldrne	r6, [r10, #VFP_FPINST2]
	vmsrne	fpinst2, r6
	vmsr	fpscr, r5

.Lhw_state_valid:
	tst	r1, #FPEXC_EX
	bne	.Lbounce			@ an exception was pending at the save
	vmsr	fpexc, r1
	sub	r2, r2, #4			@ run the instruction again
	str	r2, [sp, #S_PC]
	dec_preempt r10, r4
	ret	r9

.Lexception_report:
	tst	r1, #FPEXC_EX | FPEXC_DEX
	bne	.Lbounce
	vmrs	r5, fpscr
	tst	r5, #FPSCR_IXE
	bne	.Lbounce
	tst	r5, #FPSCR_LENGTH_MASK
	orrne	r1, r1, #FPEXC_DEX		@ short vectors: emulate the instruction
	bne	.Lbounce
	dec_preempt r10, r4			@ not ours
	mov	r1, r8
	ret	lr

.Lbounce:
	mov	r2, sp				@ VFP_bounce(trigger, fpexc, regs)
	mov	lr, r9
	b	VFP_bounce
ENDPROC(vfp_support_entry)

/*
 * vfp_save_state(location, fpexc): the unit is enabled. FPINST and FPINST2
 * are read only when fpexc says they hold an instruction.
 */
ENTRY(vfp_save_state)
	vstmia	r0!, {d0-d15}
	vmrs	r2, mvfr0
	and	r2, r2, #0xf
	cmp	r2, #2
	vstmiaeq r0!, {d16-d31}
	addne	r0, r0, #128
	vmrs	r2, fpscr
	tst	r1, #FPEXC_EX
	vmrsne	r3, fpinst
	tstne	r1, #FPEXC_FP2V
	vmrsne	r12, fpinst2
	stmia	r0, {r1, r2, r3, r12}
	ret	lr
ENDPROC(vfp_save_state)

/*
 * Register accessors: computed jumps into tables of two-instruction
 * entries, one per register.
 */
ENTRY(vfp_get_float)
	add	pc, pc, r0, lsl #3
	mov	r0, r0
	.irp	dr, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
	vmov	r0, s\dr
	ret	lr
	.endr
ENDPROC(vfp_get_float)

ENTRY(vfp_put_float)
	add	pc, pc, r1, lsl #3
	mov	r0, r0
	.irp	dr, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
	vmov	s\dr, r0
	ret	lr
	.endr
ENDPROC(vfp_put_float)

@ Register 32 is the constant zero of the compare-with-zero forms.
ENTRY(vfp_get_double)
	add	pc, pc, r0, lsl #3
	mov	r0, r0
	.irp	dr, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
	vmov	r0, r1, d\dr
	ret	lr
	.endr
	mov	r0, #0
	mov	r1, #0
	ret	lr
ENDPROC(vfp_get_double)

ENTRY(vfp_put_double)
	add	pc, pc, r2, lsl #3
	mov	r0, r0
	.irp	dr, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
	vmov	d\dr, r0, r1
	ret	lr
	.endr
ENDPROC(vfp_put_double)
