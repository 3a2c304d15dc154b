/*
 * Bitmap searches in little-endian bit order, a byte at a time. Sizes and
 * results are bit numbers; "not found" is the size, and a hit in the last
 * byte beyond the size is reported as the size too.
 */
#include <asm/assembler.h>

	.syntax	unified
	.arm

/*
 * _find_first_*_le(address, size). \invert turns the zero-bit search into a
 * set-bit search on the inverted byte.
 */
	.macro	find_first, name, invert
	.section ".text.\name", "ax", %progbits
ENTRY(\name)
	mov	r2, #0
	b	2f
1:	ldrb	r3, [r0, r2, lsr #3]
	.if	\invert
	eor	r3, r3, #0xff
	.endif
	teq	r3, #0
	bne	.Lfound_\name
	add	r2, r2, #8
2:	cmp	r2, r1
	blo	1b
	mov	r0, r1
	ret	lr
.Lfound_\name:
	/* The lowest set bit of v is 31 - clz(v & -v). */
	rsb	r0, r3, #0
	and	r3, r3, r0
	clz	r3, r3
	rsb	r3, r3, #31
	add	r0, r2, r3
	cmp	r0, r1
	movhi	r0, r1
	ret	lr
ENDPROC(\name)
	.endm

/*
 * _find_next_*_le(address, size, offset): a partial first byte is tested
 * with the bits below offset shifted out, then whole bytes follow.
 */
	.macro	find_next, name, invert
	.section ".text.\name", "ax", %progbits
ENTRY(\name)
	cmp	r2, r1
	movhs	r0, r1
	reths	lr
	ands	ip, r2, #7
	beq	1f
	ldrb	r3, [r0, r2, lsr #3]
	.if	\invert
	eor	r3, r3, #0xff
	.endif
	movs	r3, r3, lsr ip
	bne	.Lfound_\name
	orr	r2, r2, #7		@ on to the next byte boundary
	add	r2, r2, #1
	b	2f
1:	ldrb	r3, [r0, r2, lsr #3]
	.if	\invert
	eor	r3, r3, #0xff
	.endif
	teq	r3, #0
	bne	.Lfound_\name
	add	r2, r2, #8
2:	cmp	r2, r1
	blo	1b
	mov	r0, r1
	ret	lr
.Lfound_\name:
	rsb	r0, r3, #0
	and	r3, r3, r0
	clz	r3, r3
	rsb	r3, r3, #31
	add	r0, r2, r3
	cmp	r0, r1
	movhi	r0, r1
	ret	lr
ENDPROC(\name)
	.endm

	find_first	_find_first_zero_bit_le, 1
	find_next	_find_next_zero_bit_le, 1
	find_first	_find_first_bit_le, 0
	find_next	_find_next_bit_le, 0
