/*
 * memcpy: forward block copy.
 *
 * The destination is word-aligned first; an aligned source then moves in
 * 32-byte load/store-multiple blocks with preloads ahead, a misaligned one
 * in aligned words merged by shifts. Every load of a block happens before
 * its stores, so memmove may use this copy whenever dst <= src.
 */
#include <asm/assembler.h>

	.syntax	unified
	.arm
	.section ".text.memcpy", "ax", %progbits

/*
 * Misaligned source, copy by pull/push shift merges. On entry r0 is
 * word-aligned, r1 is the source rounded down plus 4, r3 holds the aligned
 * word at r1 - 4 and r2 is the count still to copy.
 */
	.macro	copy_shifted, pull, push
	subs	r2, r2, #32
	blo	2f
1:	pld	[r1, #0x3c]
	ldmia	r1!, {r4-r11}
	mov	r3, r3, lsr #\pull
	orr	r3, r3, r4, lsl #\push
	mov	r4, r4, lsr #\pull
	orr	r4, r4, r5, lsl #\push
	mov	r5, r5, lsr #\pull
	orr	r5, r5, r6, lsl #\push
	mov	r6, r6, lsr #\pull
	orr	r6, r6, r7, lsl #\push
	mov	r7, r7, lsr #\pull
	orr	r7, r7, r8, lsl #\push
	mov	r8, r8, lsr #\pull
	orr	r8, r8, r9, lsl #\push
	mov	r9, r9, lsr #\pull
	orr	r9, r9, r10, lsl #\push
	mov	r10, r10, lsr #\pull
	orr	r10, r10, r11, lsl #\push
	stmia	r0!, {r3-r10}
	mov	r3, r11
	subs	r2, r2, #32
	bhs	1b
2:	ands	ip, r2, #28		@ whole words left (count - 32 has the same low bits)
	beq	4f
3:	ldr	r4, [r1], #4
	mov	r3, r3, lsr #\pull
	orr	r3, r3, r4, lsl #\push
	str	r3, [r0], #4
	mov	r3, r4
	subs	ip, ip, #4
	bne	3b
4:	sub	r1, r1, #\push / 8	@ back to the first byte not yet copied
	b	.Lcopy_tail
	.endm

ENTRY(mmiocpy)
ENTRY(__memcpy)
ENTRY(memcpy)
	push	{r0, r4-r11, lr}
	cmp	r2, #4
	blo	.Lcopy_tail
	pld	[r1]
	ands	ip, r0, #3
	beq	.Ldst_aligned

	/* Align the destination with 1-3 bytes; at least 4 remain. */
	rsb	ip, ip, #4
	cmp	ip, #2
	ldrb	r3, [r1], #1
	ldrbge	r4, [r1], #1
	ldrbgt	r5, [r1], #1
	strb	r3, [r0], #1
	strbge	r4, [r0], #1
	strbgt	r5, [r0], #1
	sub	r2, r2, ip

.Ldst_aligned:
	ands	ip, r1, #3
	bne	.Lsrc_misaligned

	subs	r2, r2, #32		@ from here r2 = count - 32
	blo	.Lwords
	pld	[r1, #0x1c]
	cmp	r2, #96			@ 128 bytes or more: preload further ahead
	blo	.Lblocks
	pld	[r1, #0x3c]
	pld	[r1, #0x5c]
	sub	r2, r2, #96		@ r2 = count - 128
1:	pld	[r1, #0x7c]
	ldmia	r1!, {r3-r10}
	subs	r2, r2, #32
	stmia	r0!, {r3-r10}
	bhs	1b
	add	r2, r2, #96		@ the last 96+ bytes go without preload
.Lblocks:
	ldmia	r1!, {r3-r10}
	subs	r2, r2, #32
	stmia	r0!, {r3-r10}
	bhs	.Lblocks

.Lwords:
	/* 0-7 whole words: jump into the load run, then the store run. */
	ands	ip, r2, #28
	beq	.Lcopy_tail
	rsb	ip, ip, #28		@ 4 x words to skip
	add	pc, pc, ip
	nop
	ldr	r3, [r1], #4
	ldr	r4, [r1], #4
	ldr	r5, [r1], #4
	ldr	r6, [r1], #4
	ldr	r7, [r1], #4
	ldr	r8, [r1], #4
	ldr	r9, [r1], #4
	add	pc, pc, ip
	nop
	str	r3, [r0], #4
	str	r4, [r0], #4
	str	r5, [r0], #4
	str	r6, [r0], #4
	str	r7, [r0], #4
	str	r8, [r0], #4
	str	r9, [r0], #4

.Lcopy_tail:
	/* 0-3 trailing bytes, by the low bits of r2. */
	ands	r2, r2, #3
	beq	1f
	cmp	r2, #2
	ldrb	r3, [r1], #1
	ldrbhs	r4, [r1], #1
	ldrbhi	r5, [r1], #1
	strb	r3, [r0], #1
	strbhs	r4, [r0], #1
	strbhi	r5, [r0], #1
1:	pop	{r0, r4-r11, pc}

.Lsrc_misaligned:
	bic	r1, r1, #3
	ldr	r3, [r1], #4
	cmp	ip, #2
	beq	.Lshift16
	bhi	.Lshift24
	copy_shifted 8, 24
.Lshift16:
	copy_shifted 16, 16
.Lshift24:
	copy_shifted 24, 8
ENDPROC(memcpy)
ENDPROC(__memcpy)
ENDPROC(mmiocpy)
