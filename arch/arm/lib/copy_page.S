/*
 * copy_page(dst, src): copy one 4 KiB page.
 */
#include <asm/assembler.h>

	.syntax	unified
	.arm
	.section ".text.copy_page", "ax", %progbits

/* 32 rounds of 128 bytes: eight 16-byte load/store-multiples each. */
ENTRY(copy_page)
	push	{r4, lr}
	mov	r2, #4096 / 128
	pld	[r1]
	pld	[r1, #64]
1:	pld	[r1, #128]
	pld	[r1, #192]
	.rept	8
	ldmia	r1!, {r3, r4, ip, lr}
	stmia	r0!, {r3, r4, ip, lr}
	.endr
	subs	r2, r2, #1
	bne	1b
	pop	{r4, pc}
ENDPROC(copy_page)
