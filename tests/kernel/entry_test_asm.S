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
