/*
 * strchr(s, c): the first byte of s equal to the low byte of c, or null when
 * the terminator comes first; c = 0 finds the terminator.
 */
#include <asm/assembler.h>

	.syntax	unified
	.arm
	.section ".text.strchr", "ax", %progbits

ENTRY(strchr)
	and	r1, r1, #0xff
1:	ldrb	r2, [r0], #1
	teq	r2, r1
	beq	2f
	teq	r2, #0
	bne	1b
	mov	r0, #0
	ret	lr
2:	sub	r0, r0, #1
	ret	lr
ENDPROC(strchr)
