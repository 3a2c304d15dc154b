/*
 * memmove: copy between possibly overlapping areas.
 *
 * When the destination lies below the source or past its end a forward copy
 * is safe and memcpy does it. Otherwise the copy runs down from the ends:
 * the same scheme as memcpy mirrored (descending load/store-multiple blocks,
 * shift merges for a misaligned source), each block loaded before it is
 * stored so that no source byte is overwritten before it has been read.
 */
#include <asm/assembler.h>

	.syntax	unified
	.arm
	.section ".text.memmove", "ax", %progbits

/*
 * Misaligned source, going down. On entry r0 is word-aligned (the end of
 * what is left to write), r1 is the source end rounded down, r11 holds the
 * aligned word at r1 and r2 is the count still to copy.
 */
	.macro	move_shifted, pull, push
	subs	r2, r2, #32
	blo	2f
1:	pld	[r1, #-0x40]
	ldmdb	r1!, {r3-r10}
	mov	r11, r11, lsl #\push
	orr	r11, r11, r10, lsr #\pull
	mov	r10, r10, lsl #\push
	orr	r10, r10, r9, lsr #\pull
	mov	r9, r9, lsl #\push
	orr	r9, r9, r8, lsr #\pull
	mov	r8, r8, lsl #\push
	orr	r8, r8, r7, lsr #\pull
	mov	r7, r7, lsl #\push
	orr	r7, r7, r6, lsr #\pull
	mov	r6, r6, lsl #\push
	orr	r6, r6, r5, lsr #\pull
	mov	r5, r5, lsl #\push
	orr	r5, r5, r4, lsr #\pull
	mov	r4, r4, lsl #\push
	orr	r4, r4, r3, lsr #\pull
	stmdb	r0!, {r4-r11}
	mov	r11, r3
	subs	r2, r2, #32
	bhs	1b
2:	ands	ip, r2, #28
	beq	4f
3:	ldr	r3, [r1, #-4]!
	mov	r11, r11, lsl #\push
	orr	r11, r11, r3, lsr #\pull
	str	r11, [r0, #-4]!
	mov	r11, r3
	subs	ip, ip, #4
	bne	3b
4:	add	r1, r1, #\pull / 8	@ back to the byte above the last one not yet copied
	b	.Lmove_tail
	.endm

ENTRY(__memmove)
ENTRY(memmove)
	subs	ip, r0, r1
	cmphi	r2, ip
	bls	memcpy			@ dst <= src, or dst >= src + n

	push	{r0, r4-r11, lr}
	add	r1, r1, r2
	add	r0, r0, r2
	cmp	r2, #4
	blo	.Lmove_tail
	pld	[r1, #-4]
	ands	ip, r0, #3
	beq	.Lmove_dst_aligned

	/* Align the destination end with 1-3 bytes; at least 4 remain. */
	cmp	ip, #2
	ldrb	r3, [r1, #-1]!
	ldrbge	r4, [r1, #-1]!
	ldrbgt	r5, [r1, #-1]!
	strb	r3, [r0, #-1]!
	strbge	r4, [r0, #-1]!
	strbgt	r5, [r0, #-1]!
	sub	r2, r2, ip

.Lmove_dst_aligned:
	ands	ip, r1, #3
	bne	.Lmove_src_misaligned

	subs	r2, r2, #32		@ from here r2 = count - 32
	blo	.Lmove_words
	pld	[r1, #-0x20]
	cmp	r2, #96
	blo	.Lmove_blocks
	pld	[r1, #-0x40]
	pld	[r1, #-0x60]
	sub	r2, r2, #96
1:	pld	[r1, #-0x80]
	ldmdb	r1!, {r3-r10}
	subs	r2, r2, #32
	stmdb	r0!, {r3-r10}
	bhs	1b
	add	r2, r2, #96
.Lmove_blocks:
	ldmdb	r1!, {r3-r10}
	subs	r2, r2, #32
	stmdb	r0!, {r3-r10}
	bhs	.Lmove_blocks

.Lmove_words:
	ands	ip, r2, #28
	beq	.Lmove_tail
	rsb	ip, ip, #28
	add	pc, pc, ip
	nop
	ldr	r3, [r1, #-4]!
	ldr	r4, [r1, #-4]!
	ldr	r5, [r1, #-4]!
	ldr	r6, [r1, #-4]!
	ldr	r7, [r1, #-4]!
	ldr	r8, [r1, #-4]!
	ldr	r9, [r1, #-4]!
	add	pc, pc, ip
	nop
	str	r3, [r0, #-4]!
	str	r4, [r0, #-4]!
	str	r5, [r0, #-4]!
	str	r6, [r0, #-4]!
	str	r7, [r0, #-4]!
	str	r8, [r0, #-4]!
	str	r9, [r0, #-4]!

.Lmove_tail:
	ands	r2, r2, #3
	beq	1f
	cmp	r2, #2
	ldrb	r3, [r1, #-1]!
	ldrbhs	r4, [r1, #-1]!
	ldrbhi	r5, [r1, #-1]!
	strb	r3, [r0, #-1]!
	strbhs	r4, [r0, #-1]!
	strbhi	r5, [r0, #-1]!
1:	pop	{r0, r4-r11, pc}

.Lmove_src_misaligned:
	bic	r1, r1, #3
	ldr	r11, [r1]
	cmp	ip, #2
	beq	.Lmove_shift16
	bhi	.Lmove_shift24
	move_shifted 8, 24
.Lmove_shift16:
	move_shifted 16, 16
.Lmove_shift24:
	move_shifted 24, 8
ENDPROC(memmove)
ENDPROC(__memmove)
