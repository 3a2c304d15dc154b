/*
 * Integer division helpers of the ARM EABI, called by compiled code for the
 * / and % operators, so that the image needs no compiler support library.
 *
 * A zero divisor is reported through __div0; quotient and remainder are
 * then 0, as for __do_div64.
 *
 * The first two instructions of __aeabi_uidiv and __aeabi_idiv may be
 * replaced at start-up by a hardware divide and a return on processors that
 * have divide instructions. Nothing may branch into those two words, and
 * every other helper reaches division through the two entries, so all of
 * them then use the hardware. (A patched entry returns 0 for a zero divisor
 * without the report; the divmod and mod forms check for zero themselves.)
 */
#include <asm/assembler.h>

	.syntax	unified
	.arm
	.section ".text.__aeabi_idiv", "ax", %progbits

/* __aeabi_uidiv(n, d) -> n / d, unsigned. Shift-and-subtract. */
ENTRY(__udivsi3)
ENTRY(__aeabi_uidiv)
	subs	r2, r1, #1		@ may be replaced: udiv r0, r0, r1
	reteq	lr			@ may be replaced: bx lr
	bcc	.Ldiv0			@ d = 0
	cmp	r0, r1
	bls	2f			@ n <= d: quotient 0 or 1
	tst	r1, r2
	beq	3f			@ d a power of two
	clz	r3, r1
	clz	r2, r0
	sub	r3, r3, r2		@ align d's top bit with n's
	mov	r1, r1, lsl r3
	mov	r2, #1
	mov	r2, r2, lsl r3
	mov	r3, #0
1:	cmp	r0, r1
	subhs	r0, r0, r1
	orrhs	r3, r3, r2
	mov	r1, r1, lsr #1
	movs	r2, r2, lsr #1
	bne	1b
	mov	r0, r3
	ret	lr
2:	moveq	r0, #1
	movne	r0, #0
	ret	lr
3:	clz	r2, r1
	rsb	r2, r2, #31
	mov	r0, r0, lsr r2
	ret	lr
ENDPROC(__aeabi_uidiv)
ENDPROC(__udivsi3)

/* __aeabi_uidivmod(n, d) -> r0 = n / d, r1 = n % d, unsigned. */
ENTRY(__aeabi_uidivmod)
	teq	r1, #0
	beq	.Ldiv0
	push	{r0, r1, r2, lr}
	bl	__aeabi_uidiv
	pop	{r1, r2, r3, lr}
	mls	r1, r0, r2, r1
	ret	lr
ENDPROC(__aeabi_uidivmod)

/* __umodsi3(n, d) -> n % d, unsigned. */
ENTRY(__umodsi3)
	teq	r1, #0
	beq	.Ldiv0
	push	{r0, r1, r2, lr}
	bl	__aeabi_uidiv
	pop	{r1, r2, r3, lr}
	mls	r0, r0, r2, r1
	ret	lr
ENDPROC(__umodsi3)

/*
 * __aeabi_idiv(n, d) -> n / d, signed, rounded toward zero. INT_MIN / -1
 * wraps to INT_MIN as the hardware divide does.
 */
ENTRY(__divsi3)
ENTRY(__aeabi_idiv)
	teq	r1, #0			@ may be replaced: sdiv r0, r0, r1
	beq	.Ldiv0			@ may be replaced: bx lr
	push	{r4, lr}
	eor	r4, r0, r1		@ bit 31: sign of the quotient
	cmp	r0, #0
	rsblt	r0, r0, #0
	cmp	r1, #0
	rsblt	r1, r1, #0
	bl	__aeabi_uidiv
	cmp	r4, #0
	rsblt	r0, r0, #0
	pop	{r4, pc}
ENDPROC(__aeabi_idiv)
ENDPROC(__divsi3)

/* __aeabi_idivmod(n, d) -> r0 = n / d, r1 = n % d (sign of n). */
ENTRY(__aeabi_idivmod)
	teq	r1, #0
	beq	.Ldiv0
	push	{r0, r1, r2, lr}
	bl	__aeabi_idiv
	pop	{r1, r2, r3, lr}
	mls	r1, r0, r2, r1
	ret	lr
ENDPROC(__aeabi_idivmod)

/* __modsi3(n, d) -> n % d, signed (sign of n). */
ENTRY(__modsi3)
	teq	r1, #0
	beq	.Ldiv0
	push	{r0, r1, r2, lr}
	bl	__aeabi_idiv
	pop	{r1, r2, r3, lr}
	mls	r0, r0, r2, r1
	ret	lr
ENDPROC(__modsi3)

/* Division by zero: report, then quotient and remainder 0. */
.Ldiv0:
	str	lr, [sp, #-8]!
	bl	__div0
	mov	r0, #0
	mov	r1, #0
	ldr	lr, [sp], #8
	ret	lr

	.section ".text.__aeabi_uldivmod", "ax", %progbits

/*
 * __aeabi_uldivmod(n, d), n in r0:r1 and d in r2:r3 (low word first)
 * -> quotient in r0:r1, remainder in r2:r3, unsigned.
 */
ENTRY(__aeabi_uldivmod)
	orrs	ip, r2, r3
	beq	.Lldiv0
	teq	r3, #0
	bne	1f

	/* 32-bit divisor: the do_div routine. */
	push	{r4, lr}
	mov	r4, r2
	bl	__do_div64
	mov	r0, r2
	mov	r2, r1
	mov	r1, r3
	mov	r3, #0
	pop	{r4, pc}

	/* Divisor of 33 bits or more: at most 32 quotient bits. */
1:	cmp	r1, r3
	cmpeq	r0, r2
	blo	5f			@ n < d
	push	{r4, r5, r6, lr}
	clz	r4, r3
	clz	r5, r1
	sub	r4, r4, r5		@ align d's top bit with n's
	rsb	r5, r4, #32
	mov	r3, r3, lsl r4
	orr	r3, r3, r2, lsr r5	@ a shift by 32 gives 0
	mov	r2, r2, lsl r4
	mov	r5, #1
	mov	r5, r5, lsl r4
	mov	r6, #0
2:	cmp	r1, r3
	cmpeq	r0, r2
	blo	3f
	subs	r0, r0, r2
	sbc	r1, r1, r3
	orr	r6, r6, r5
3:	movs	r5, r5, lsr #1
	beq	4f
	movs	r3, r3, lsr #1
	mov	r2, r2, rrx
	b	2b
4:	mov	r2, r0
	mov	r3, r1
	mov	r0, r6
	mov	r1, #0
	pop	{r4, r5, r6, pc}
5:	mov	r2, r0
	mov	r3, r1
	mov	r0, #0
	mov	r1, #0
	ret	lr

.Lldiv0:
	str	lr, [sp, #-8]!
	bl	__div0
	mov	r0, #0
	mov	r1, #0
	mov	r2, #0
	mov	r3, #0
	ldr	lr, [sp], #8
	ret	lr
ENDPROC(__aeabi_uldivmod)

/*
 * __aeabi_ldivmod(n, d): signed, quotient rounded toward zero, remainder
 * with the sign of n; registers as for __aeabi_uldivmod.
 */
ENTRY(__aeabi_ldivmod)
	push	{r4, r5, r6, lr}
	mov	r4, r1			@ bit 31: sign of the remainder
	eor	r5, r1, r3		@ bit 31: sign of the quotient
	cmp	r1, #0
	bge	1f
	rsbs	r0, r0, #0
	rsc	r1, r1, #0
1:	cmp	r3, #0
	bge	2f
	rsbs	r2, r2, #0
	rsc	r3, r3, #0
2:	bl	__aeabi_uldivmod
	cmp	r5, #0
	bge	3f
	rsbs	r0, r0, #0
	rsc	r1, r1, #0
3:	cmp	r4, #0
	bge	4f
	rsbs	r2, r2, #0
	rsc	r3, r3, #0
4:	pop	{r4, r5, r6, pc}
ENDPROC(__aeabi_ldivmod)
