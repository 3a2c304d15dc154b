/*
 * The body shared by the two user copies: r0 = destination, r1 = source,
 * r2 = bytes. USER_LOADS or USER_STORES says which side is user memory;
 * those accesses may fault and resume at .Lcopy_fault, which reports the
 * bytes not stored. Aligned sources move 32 bytes per load/store-multiple
 * pair; misaligned ones merge two neighbouring words.
 */
#if USER_LOADS
#define LD(fix, insn...) uaccess_insn fix, insn
#define ST(fix, insn...) insn
#else
#define LD(fix, insn...) insn
#define ST(fix, insn...) uaccess_insn fix, insn
#endif

	push	{r0, r2, r4 - r10, lr}		@ destination start and n for the fix-up
	cmp	r2, #4
	blt	.Lcopy_bytes
	pld	[r1]
	ands	ip, r0, #3
	beq	.Lcopy_dst_aligned
	rsb	ip, ip, #4			@ 1-3 bytes align the destination
	sub	r2, r2, ip
1:	LD(.Lcopy_fault, ldrb r3, [r1], #1)
	ST(.Lcopy_fault, strb r3, [r0], #1)
	subs	ip, ip, #1
	bne	1b

.Lcopy_dst_aligned:
	ands	ip, r1, #3
	bne	.Lcopy_src_unaligned
	subs	r2, r2, #32
	blt	.Lcopy_words
	pld	[r1, #0x1c]
	cmp	r2, #96
	blt	2f
	pld	[r1, #0x3c]
	pld	[r1, #0x5c]
2:	cmp	r2, #96
	blt	3f
	pld	[r1, #0x7c]
3:	LD(.Lcopy_fault, ldmia r1!, {r3 - r10})
	subs	r2, r2, #32
	ST(.Lcopy_fault, stmia r0!, {r3 - r10})
	bge	2b
.Lcopy_words:
	adds	r2, r2, #32 - 4
	blt	5f
4:	LD(.Lcopy_fault, ldr r3, [r1], #4)
	subs	r2, r2, #4
	ST(.Lcopy_fault, str r3, [r0], #4)
	bge	4b
5:	add	r2, r2, #4

.Lcopy_bytes:
	subs	r2, r2, #1
	blt	.Lcopy_done
6:	LD(.Lcopy_fault, ldrb r3, [r1], #1)
	subs	r2, r2, #1
	ST(.Lcopy_fault, strb r3, [r0], #1)
	bge	6b
.Lcopy_done:
	mov	r0, #0
	add	sp, sp, #8
	pop	{r4 - r10, pc}

/*
 * Source off by k bytes: each output word is the upper 4 - k bytes of one
 * aligned word and the lower k of the next; 32-byte blocks first.
 */
	.macro	copy_shift, k
	subs	r2, r2, #32
	blt	2f
1:	LD(.Lcopy_fault, ldmia r1!, {r5 - r10, ip, lr})
	mov	r4, r3, lsr #(8 * \k)
	orr	r4, r4, r5, lsl #(32 - 8 * \k)
	mov	r5, r5, lsr #(8 * \k)
	orr	r5, r5, r6, lsl #(32 - 8 * \k)
	mov	r6, r6, lsr #(8 * \k)
	orr	r6, r6, r7, lsl #(32 - 8 * \k)
	mov	r7, r7, lsr #(8 * \k)
	orr	r7, r7, r8, lsl #(32 - 8 * \k)
	mov	r8, r8, lsr #(8 * \k)
	orr	r8, r8, r9, lsl #(32 - 8 * \k)
	mov	r9, r9, lsr #(8 * \k)
	orr	r9, r9, r10, lsl #(32 - 8 * \k)
	mov	r10, r10, lsr #(8 * \k)
	orr	r10, r10, ip, lsl #(32 - 8 * \k)
	mov	ip, ip, lsr #(8 * \k)
	orr	ip, ip, lr, lsl #(32 - 8 * \k)
	mov	r3, lr
	ST(.Lcopy_fault, stmia r0!, {r4 - r10, ip})
	subs	r2, r2, #32
	bge	1b
2:	adds	r2, r2, #32 - 4
	blt	4f
3:	mov	r4, r3, lsr #(8 * \k)
	LD(.Lcopy_fault, ldr r3, [r1], #4)
	orr	r4, r4, r3, lsl #(32 - 8 * \k)
	ST(.Lcopy_fault, str r4, [r0], #4)
	subs	r2, r2, #4
	bge	3b
4:	add	r2, r2, #4
	sub	r1, r1, #(4 - \k)		@ back to the true source byte
	b	.Lcopy_bytes
	.endm

.Lcopy_src_unaligned:
	bic	r1, r1, #3
	LD(.Lcopy_fault, ldr r3, [r1], #4)
	cmp	ip, #2
	bgt	.Lcopy_shift3
	beq	.Lcopy_shift2
	copy_shift 1
.Lcopy_shift2:
	copy_shift 2
.Lcopy_shift3:
	copy_shift 3

@ Everything not stored counts as not copied.
.Lcopy_fault:
	ldr	r1, [sp]
	ldr	r2, [sp, #4]
	sub	r0, r0, r1
	sub	r0, r2, r0
	add	sp, sp, #8
	pop	{r4 - r10, pc}

#undef LD
#undef ST
