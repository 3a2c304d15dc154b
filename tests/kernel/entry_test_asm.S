/*
 * Helpers of the exception-entry tests: a recovery point for oopses
 * provoked on purpose, and code that traps with known register values.
 */
#include <asm/assembler.h>

	.arm
	.syntax	unified
	.text

/*
 * int ktest_setjmp(struct ktest_jmp_buf *jb): saves r4-r11, sp, lr and the
 * status; returns 0, and again (with the value given to ktest_longjmp)
 * when ktest_longjmp goes back to it.
 */
ENTRY(ktest_setjmp)
	stmia	r0, {r4 - r11}
	str	sp, [r0, #32]
	str	lr, [r0, #36]
	mrs	r1, cpsr
	str	r1, [r0, #40]
	mov	r0, #0
	bx	lr
ENDPROC(ktest_setjmp)

// void ktest_longjmp(struct ktest_jmp_buf *jb, int val): does not return.
ENTRY(ktest_longjmp)
	ldr	r2, [r0, #40]
	msr	cpsr_c, r2			@ mode and interrupt masks of the saved point
	ldmia	r0, {r4 - r11}
	ldr	sp, [r0, #32]
	ldr	lr, [r0, #36]
	movs	r0, r1
	moveq	r0, #1
	bx	lr
ENDPROC(ktest_longjmp)

/*
 * Register values loaded before a trap: r0-r12 get 0xr0r0r0r0-like
 * patterns that the tests recompute.
 */
	.macro	load_patterns
	ldr	r0, =0x00a0a000
	ldr	r1, =0x11a1a101
	ldr	r2, =0x22a2a202
	ldr	r3, =0x33a3a303
	ldr	r4, =0x44a4a404
	ldr	r5, =0x55a5a505
	ldr	r6, =0x66a6a606
	ldr	r7, =0x77a7a707
	ldr	r8, =0x88a8a808
	ldr	r9, =0x99a9a909
	ldr	r10, =0xaaaaaa0a
	ldr	r11, =0xbbabab0b
	.endm

/*
 * void ktest_trap_with_patterns(u32 insn_addr_out[1]): stores the address
 * of its trapping instruction, loads the patterns (r12 too) and executes
 * an undefined instruction that nothing claims. Does not return.
 */
ENTRY(ktest_trap_with_patterns)
	push	{r4 - r11, lr}
	adr	r1, 1f
	str	r1, [r0]
	load_patterns
	ldr	r12, =0xccacac0c
1:	.inst	0xe7f567f8
	pop	{r4 - r11, pc}
ENDPROC(ktest_trap_with_patterns)
	.ltorg

/*
 * void ktest_irq_probe(u32 out[15], volatile u32 *flag, u32 spins):
 * loads the patterns into r0-r11 and the flag address into r12, enables
 * IRQs and spins (with lr as the only scratch register) until the flag is
 * set or the budget is spent, then masks IRQs again and stores r0-r12 in
 * out[0-12], the stack pointer after the wait in out[13] and before it in
 * out[14].
 */
ENTRY(ktest_irq_probe)
	push	{r4 - r11, lr}
	sub	sp, sp, #8
	str	r0, [sp]			@ out
	str	r2, [sp, #4]			@ spin budget
	str	sp, [r0, #56]
	mov	r12, r1
	load_patterns
	cpsie	i
2:	ldr	lr, [r12]
	cmp	lr, #0
	bne	3f
	ldr	lr, [sp, #4]
	subs	lr, lr, #1
	str	lr, [sp, #4]
	bne	2b
3:	cpsid	i
	ldr	lr, [sp]
	stmia	lr, {r0 - r12}
	str	sp, [lr, #52]
	add	sp, sp, #8
	pop	{r4 - r11, pc}
ENDPROC(ktest_irq_probe)
	.ltorg

/*
 * u32 ktest_kuser_call(u32 fn, u32 a0, u32 a1, u32 a2, u32 *cpsr_out):
 * calls a kuser helper and reports the status flags it returned with.
 */
ENTRY(ktest_kuser_call)
	push	{r4, lr}
	ldr	r4, [sp, #8]			@ cpsr_out
	mov	ip, r0
	mov	r0, r1
	mov	r1, r2
	mov	r2, r3
	blx	ip
	mrs	r1, cpsr
	str	r1, [r4]
	pop	{r4, pc}
ENDPROC(ktest_kuser_call)

/*
 * void ktest_enter_user(unsigned long pc, unsigned long sp, unsigned long tls,
 *			 unsigned long r0): drops to user mode at pc, with the
 * stack pointer sp, the thread register holding tls (as user mode would
 * see it), r0 as given, the other registers cleared, the user domain open
 * and IRQs enabled. Does not return: the test gets back through a hook
 * that the user code triggers.
 */
ENTRY(ktest_enter_user)
	cpsid	i
	mcr	p15, 0, r2, c13, c0, 3
	cps	#SYSTEM_MODE
	mov	sp, r1
	mov	lr, #0
	cps	#SVC_MODE
	mov	r1, #0x55			@ user domain open
	mcr	p15, 0, r1, c3, c0, 0
	isb
	mov	r1, #USR_MODE
	msr	spsr_cxsf, r1
	mov	lr, r0
	mov	r0, r3
	mov	r1, #0
	mov	r2, #0
	mov	r3, #0
	mov	r4, #0
	mov	r5, #0
	mov	r6, #0
	mov	r7, #0
	mov	r8, #0
	mov	r9, #0
	mov	r10, #0
	mov	r11, #0
	mov	r12, #0
	clrex
	movs	pc, lr
ENDPROC(ktest_enter_user)

/*
 * User-mode code, copied to a user page: each piece enters the kernel
 * through one exception and ends in KTEST_USER_UND, which a hook turns
 * into the way back.
 */
#define KTEST_USER_UND 0xe7f5e0f1
	.align	2
	.globl	ktest_user_code, ktest_user_und, ktest_user_swi, ktest_user_wait
	.globl	ktest_user_dabt, ktest_user_pabt, ktest_user_code_end, ktest_user_call
ktest_user_code:
ktest_user_und:
	.inst	KTEST_USER_UND
@ Sets the TLS value to r0 with the ARM-private call, reads it back into r1.
ktest_user_swi:
	movw	r7, #5
	movt	r7, #0xf
	svc	#0
	mrc	p15, 0, r1, c13, c0, 3
	.inst	KTEST_USER_UND
@ Spins until the word at r0 is no longer zero (an interrupt handler sets it).
ktest_user_wait:
	ldr	r1, [r0]
	cmp	r1, #0
	beq	ktest_user_wait
	.inst	KTEST_USER_UND
@ An exclusive load from r0 (misaligned: an alignment abort).
ktest_user_dabt:
	ldrex	r1, [r0]
	.inst	KTEST_USER_UND
@ A jump to r0 (unmapped: a prefetch abort).
ktest_user_pabt:
	bx	r0
@ System call number r0 with r0-r5 = r8-r13-free patterns; the result stays in r0.
ktest_user_call:
	mov	r7, r0
	movw	r0, #0x1111
	movw	r4, #0x4444
	movw	r5, #0x5555
	svc	#0
	.inst	KTEST_USER_UND
ktest_user_code_end:

/*
 * void ktest_undef_on_stack(unsigned long sp): executes an undefined
 * instruction with the stack pointer at sp. Does not return.
 */
ENTRY(ktest_undef_on_stack)
	mov	sp, r0
	.globl	ktest_undef_on_stack_insn
ktest_undef_on_stack_insn:
	.inst	0xe7f567f8
ENDPROC(ktest_undef_on_stack)
