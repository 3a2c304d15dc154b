/*
 * __do_div64: 64-by-32-bit unsigned division for do_div() (asm/div64.h).
 *
 * Not the standard calling convention:
 *   in:  r0 = dividend low, r1 = dividend high, r4 = divisor (preserved)
 *   out: r2 = quotient low, r3 = quotient high, r1 = remainder
 *   clobbered: r0, ip, lr, flags
 * A zero divisor is reported through __div0 and gives quotient 0 and
 * remainder 0.
 */
#include <asm/assembler.h>

	.syntax	unified
	.arm
	.section ".text.__do_div64", "ax", %progbits

ENTRY(__do_div64)
	subs	ip, r4, #1
	bls	.Ldiv_by_0_or_1
	tst	ip, r4
	beq	.Ldiv_by_pow2

	/* High word first: its quotient is the quotient's high word. */
	mov	r3, #0
	cmp	r1, r4
	blo	2f
	clz	r2, r4
	clz	ip, r1
	sub	r2, r2, ip		@ align the divisor's top bit with the high word's
	mov	ip, #1
	mov	ip, ip, lsl r2
	mov	r2, r4, lsl r2
1:	cmp	r1, r2
	subhs	r1, r1, r2
	orrhs	r3, r3, ip
	mov	r2, r2, lsr #1
	movs	ip, ip, lsr #1
	bne	1b

	/* Now r1 < divisor. Nothing left to divide when r1:r0 < divisor. */
2:	cmp	r1, #0
	cmpeq	r0, r4
	movlo	r2, #0
	movlo	r1, r0
	bxlo	lr

	/*
	 * The 32 low quotient bits, restoring division of r1:r0 one bit at a
	 * time. A carry out of r1 means the partial remainder exceeds 32 bits,
	 * so it is certainly >= the divisor.
	 */
	mov	r2, #0
	mov	ip, #0x80000000
	cmp	r1, #0
	bne	3f
	clz	r1, r0			@ high word 0: skip the low word's leading zeros
	mov	r0, r0, lsl r1
	mov	ip, ip, lsr r1
	mov	r1, #0
3:	movs	r0, r0, lsl #1
	adcs	r1, r1, r1
	cmpcc	r1, r4
	subcs	r1, r1, r4
	orrcs	r2, r2, ip
	movs	ip, ip, lsr #1
	bne	3b
	ret	lr

.Ldiv_by_pow2:
	clz	r2, r4
	rsb	r2, r2, #31		@ k, divisor = 1 << k, 1 <= k <= 31
	and	ip, r0, ip		@ remainder: the low k bits
	mov	r0, r0, lsr r2
	rsb	r3, r2, #32
	orr	r0, r0, r1, lsl r3
	mov	r3, r1, lsr r2
	mov	r2, r0
	mov	r1, ip
	ret	lr

.Ldiv_by_0_or_1:
	moveq	r2, r0			@ divisor 1
	moveq	r3, r1
	moveq	r1, #0
	reteq	lr
	str	lr, [sp, #-8]!
	bl	__div0
	mov	r1, #0
	mov	r2, #0
	mov	r3, #0
	ldr	lr, [sp], #8
	ret	lr
ENDPROC(__do_div64)
