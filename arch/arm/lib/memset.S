/*
 * memset and the word/doubleword fills.
 *
 * The fill pattern sits in r1 (low word) and r3 (high word); __memset32 and
 * __memset64 enter at the word-fill part with an aligned destination and a
 * byte count that is a multiple of 4 (or 8).
 */
#include <asm/assembler.h>

	.syntax	unified
	.arm
	.section ".text.memset", "ax", %progbits

ENTRY(mmioset)
ENTRY(__memset)
ENTRY(memset)
	and	r1, r1, #0xff
	mov	ip, r0			@ r0 is the return value
	cmp	r2, #4
	blo	.Lset_bytes
	ands	r3, ip, #3
	beq	1f
	rsb	r3, r3, #4		@ 1-3 bytes up to a word boundary
	sub	r2, r2, r3
	cmp	r3, #2
	strb	r1, [ip], #1
	strbge	r1, [ip], #1
	strbgt	r1, [ip], #1
1:	orr	r1, r1, r1, lsl #8
	orr	r1, r1, r1, lsl #16
	mov	r3, r1

.Lset_words:
	cmp	r2, #16
	blo	.Lset_small
	push	{r4, lr}
	mov	r4, r1
	mov	lr, r3
	subs	r2, r2, #64		@ r2 = count - 64, same low 6 bits as the count
	blo	2f
1:	stmia	ip!, {r1, r3, r4, lr}
	stmia	ip!, {r1, r3, r4, lr}
	stmia	ip!, {r1, r3, r4, lr}
	stmia	ip!, {r1, r3, r4, lr}
	subs	r2, r2, #64
	bhs	1b
2:	tst	r2, #32
	stmiane	ip!, {r1, r3, r4, lr}
	stmiane	ip!, {r1, r3, r4, lr}
	tst	r2, #16
	stmiane	ip!, {r1, r3, r4, lr}
	pop	{r4, lr}

.Lset_small:
	tst	r2, #8
	stmiane	ip!, {r1, r3}
	tst	r2, #4
	strne	r1, [ip], #4
.Lset_bytes:
	tst	r2, #2
	strbne	r1, [ip], #1
	strbne	r1, [ip], #1
	tst	r2, #1
	strbne	r1, [ip], #1
	ret	lr
ENDPROC(memset)
ENDPROC(__memset)
ENDPROC(mmioset)

/* __memset32(dst, value, bytes) */
ENTRY(__memset32)
	mov	r3, r1
	mov	ip, r0
	b	.Lset_words
ENDPROC(__memset32)

/* __memset64(dst, low word, bytes, high word): low word at the lower address. */
ENTRY(__memset64)
	mov	ip, r0
	b	.Lset_words
ENDPROC(__memset64)
