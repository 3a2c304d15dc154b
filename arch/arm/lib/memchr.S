/*
 * memchr(s, c, n): the first of the n bytes at s equal to the low byte of c,
 * or null.
 */
#include <asm/assembler.h>

	.syntax	unified
	.arm
	.section ".text.memchr", "ax", %progbits

ENTRY(memchr)
	and	r1, r1, #0xff
	teq	r2, #0
	beq	2f
1:	ldrb	r3, [r0], #1
	teq	r3, r1
	beq	3f
	subs	r2, r2, #1
	bne	1b
2:	mov	r0, #0
	ret	lr
3:	sub	r0, r0, #1
	ret	lr
ENDPROC(memchr)
