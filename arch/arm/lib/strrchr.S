/*
 * strrchr(s, c): the last byte of s, terminator included, equal to the low
 * byte of c, or null.
 */
#include <asm/assembler.h>

	.syntax	unified
	.arm
	.section ".text.strrchr", "ax", %progbits

ENTRY(strrchr)
	and	r1, r1, #0xff
	mov	r3, #0
1:	ldrb	r2, [r0]
	teq	r2, r1
	moveq	r3, r0
	teq	r2, #0
	add	r0, r0, #1
	bne	1b
	mov	r0, r3
	ret	lr
ENDPROC(strrchr)
