/*
 * ARMv7 cache maintenance.
 */
#include <asm/assembler.h>

@ rd = the smallest data-cache line in bytes; tmp is clobbered.
	.macro	dcache_line_size, rd, tmp
	mrc	p15, 0, \tmp, c0, c0, 1	@ cache type
	ubfx	\tmp, \tmp, #16, #4
	mov	\rd, #4
	mov	\rd, \rd, lsl \tmp
	.endm

	.arm
	.text
/*
 * v7_invalidate_l1: invalidate the level-1 data cache by set/way without
 * cleaning it. Used before the MMU and caches are first enabled. Clobbers
 * r0-r6.
 */
ENTRY(v7_invalidate_l1)
	mov	r0, #0
	mcr	p15, 2, r0, c0, c0, 0	@ select level-1 data cache
	isb
	mrc	p15, 1, r0, c0, c0, 0	@ cache size ID
	movw	r3, #0x3ff
	and	r3, r3, r0, lsr #3	@ ways - 1
	clz	r1, r3			@ way shift
	mov	r2, #1
	mov	r2, r2, lsl r1		@ way step
	mov	r3, r3, lsl r1		@ top way
	movw	r4, #0x7fff
	and	r4, r4, r0, lsr #13	@ sets - 1
	and	r5, r0, #7
	add	r5, r5, #4		@ log2(line size)
	mov	r4, r4, lsl r5		@ top set
	mov	r6, #1
	mov	r6, r6, lsl r5		@ set step
1:	mov	r1, r4
2:	orr	r0, r1, r3
	mcr	p15, 0, r0, c7, c6, 2	@ invalidate by set/way
	subs	r1, r1, r6
	bpl	2b
	subs	r3, r3, r2
	bcs	1b
	dsb	st
	isb
	ret	lr
ENDPROC(v7_invalidate_l1)

/*
 * v7_coherent_kern_range(start, end): make [start, end) coherent for
 * instruction fetch: clean the data lines to the point of unification,
 * invalidate the instruction lines and the branch predictors. Returns 0.
 */
ENTRY(v7_coherent_kern_range)
ENTRY(v7_coherent_user_range)
	mrc	p15, 0, r3, c0, c0, 1		@ cache type
	ubfx	r2, r3, #16, #4
	mov	ip, #4
	mov	r2, ip, lsl r2			@ smallest data line
	sub	ip, r2, #1
	bic	ip, r0, ip
1:	cmp	ip, r1
	bhs	2f
	mcr	p15, 0, ip, c7, c11, 1		@ clean D line to the point of unification
	add	ip, ip, r2
	b	1b
2:	dsb	ishst
	and	r2, r3, #0xf
	mov	ip, #4
	mov	r2, ip, lsl r2			@ smallest instruction line
	sub	ip, r2, #1
	bic	ip, r0, ip
3:	cmp	ip, r1
	bhs	4f
	mcr	p15, 0, ip, c7, c5, 1		@ invalidate I line to the point of unification
	add	ip, ip, r2
	b	3b
4:	mov	r0, #0
	ALT_SMP(mcr	p15, 0, r0, c7, c1, 6)	@ invalidate branch predictors, inner shareable
	ALT_UP(mcr	p15, 0, r0, c7, c5, 6)	@ local
	dsb	ishst
	isb
	ret	lr
ENDPROC(v7_coherent_user_range)
ENDPROC(v7_coherent_kern_range)


ENTRY(v7_flush_icache_all)
	mov	r0, #0
	ALT_SMP(mcr	p15, 0, r0, c7, c1, 0)	@ invalidate I-cache, inner shareable
	ALT_UP(mcr	p15, 0, r0, c7, c5, 0)
	ret	lr
ENDPROC(v7_flush_icache_all)

/*
 * Clean and invalidate the data or unified levels below r3 (levels << 1)
 * by set and way; r0 = CLIDR. Clobbers r0-r7, r9-r11.
 */
v7_flush_levels:
	mov	r10, #0				@ level << 1
1:	add	r2, r10, r10, lsr #1		@ 3 * level
	mov	r1, r0, lsr r2
	and	r1, r1, #7			@ this level's cache type
	cmp	r1, #2
	blt	5f				@ no data cache here
	mrs	r9, cpsr
	cpsid	i				@ CSSELR and CCSIDR read together
	mcr	p15, 2, r10, c0, c0, 0		@ select the level
	isb
	mrc	p15, 1, r1, c0, c0, 0		@ its size ID
	msr	cpsr_c, r9
	and	r2, r1, #7
	add	r2, r2, #4			@ line shift
	movw	r4, #0x3ff
	ands	r4, r4, r1, lsr #3		@ ways - 1
	clz	r5, r4				@ way shift
	movw	r7, #0x7fff
	ands	r7, r7, r1, lsr #13		@ sets - 1
2:	mov	r9, r7				@ set, from the highest
3:	orr	r11, r10, r4, lsl r5
	orr	r11, r11, r9, lsl r2
	mcr	p15, 0, r11, c7, c14, 2		@ clean and invalidate by set/way
	subs	r9, r9, #1
	bge	3b
	subs	r4, r4, #1
	bge	2b
	dsb	st
5:	add	r10, r10, #2
	cmp	r3, r10
	bgt	1b
	mov	r10, #0
	mcr	p15, 2, r10, c0, c0, 0		@ back to level 0
	dsb	st
	isb
	ret	lr

ENTRY(v7_flush_dcache_all)
	dmb
	mrc	p15, 1, r0, c0, c0, 1		@ CLIDR
	mov	r3, r0, lsr #23
	ands	r3, r3, #7 << 1			@ level of coherency << 1
	reteq	lr
	push	{r4-r7, r9-r11, lr}
	bl	v7_flush_levels
	pop	{r4-r7, r9-r11, pc}
ENDPROC(v7_flush_dcache_all)

ENTRY(v7_flush_dcache_louis)
	dmb
	mrc	p15, 1, r0, c0, c0, 1		@ CLIDR
	mov	r3, r0, lsr #20
	ands	r3, r3, #7 << 1			@ level of unification inner shareable << 1
	bne	1f
	mrc	p15, 0, r1, c0, c0, 0		@ a Cortex-A9 r0 reports none: use one level
	mov	r1, r1, lsr #4
	movw	r2, #0xfc09
	movt	r2, #0x0410
	teq	r1, r2
	retne	lr
	mov	r3, #1 << 1
1:	push	{r4-r7, r9-r11, lr}
	bl	v7_flush_levels
	pop	{r4-r7, r9-r11, pc}
ENDPROC(v7_flush_dcache_louis)

ENTRY(v7_flush_kern_cache_all)
	push	{r4-r7, r9-r11, lr}
	bl	v7_flush_dcache_all
	mov	r0, #0
	ALT_SMP(mcr	p15, 0, r0, c7, c1, 0)
	ALT_UP(mcr	p15, 0, r0, c7, c5, 0)
	pop	{r4-r7, r9-r11, lr}
	ret	lr
ENDPROC(v7_flush_kern_cache_all)

ENTRY(v7_flush_kern_cache_louis)
	push	{r4-r7, r9-r11, lr}
	bl	v7_flush_dcache_louis
	mov	r0, #0
	ALT_SMP(mcr	p15, 0, r0, c7, c1, 0)
	ALT_UP(mcr	p15, 0, r0, c7, c5, 0)
	pop	{r4-r7, r9-r11, lr}
	ret	lr
ENDPROC(v7_flush_kern_cache_louis)

@ The caches are physically tagged: nothing to do for user contexts.
ENTRY(v7_flush_user_cache_all)
ENTRY(v7_flush_user_cache_range)
	ret	lr
ENDPROC(v7_flush_user_cache_range)
ENDPROC(v7_flush_user_cache_all)

@ v7_flush_kern_dcache_area(addr, size): clean and invalidate to the point of coherency.
ENTRY(v7_flush_kern_dcache_area)
	dcache_line_size r2, r3
	add	r1, r0, r1
	sub	r3, r2, #1
	bic	r0, r0, r3
1:	mcr	p15, 0, r0, c7, c14, 1
	add	r0, r0, r2
	cmp	r0, r1
	blo	1b
	dsb	st
	ret	lr
ENDPROC(v7_flush_kern_dcache_area)

/*
 * v7_dma_inv_range(start, end): the partial lines at either end hold
 * neighbouring data and are cleaned as well; the others only invalidated.
 */
ENTRY(v7_dma_inv_range)
	dcache_line_size r2, r3
	sub	r3, r2, #1
	tst	r0, r3
	bic	r0, r0, r3
	mcrne	p15, 0, r0, c7, c14, 1		@ clean and invalidate the first partial line
	addne	r0, r0, r2
	tst	r1, r3
	bic	r1, r1, r3
	mcrne	p15, 0, r1, c7, c14, 1		@ and the last
1:	cmp	r0, r1
	mcrlo	p15, 0, r0, c7, c6, 1		@ invalidate
	addlo	r0, r0, r2
	blo	1b
	dsb	st
	ret	lr
ENDPROC(v7_dma_inv_range)

ENTRY(v7_dma_clean_range)
	dcache_line_size r2, r3
	sub	r3, r2, #1
	bic	r0, r0, r3
1:	mcr	p15, 0, r0, c7, c10, 1		@ clean to the point of coherency
	add	r0, r0, r2
	cmp	r0, r1
	blo	1b
	dsb	st
	ret	lr
ENDPROC(v7_dma_clean_range)

ENTRY(v7_dma_flush_range)
	dcache_line_size r2, r3
	sub	r3, r2, #1
	bic	r0, r0, r3
1:	mcr	p15, 0, r0, c7, c14, 1
	add	r0, r0, r2
	cmp	r0, r1
	blo	1b
	dsb	st
	ret	lr
ENDPROC(v7_dma_flush_range)

@ v7_dma_map_area(start, size, dir): from the device (2) invalidate, else clean.
ENTRY(v7_dma_map_area)
	add	r1, r1, r0
	teq	r2, #2
	beq	v7_dma_inv_range
	b	v7_dma_clean_range
ENDPROC(v7_dma_map_area)

ENTRY(v7_dma_unmap_area)
	add	r1, r1, r0
	teq	r2, #1
	bne	v7_dma_inv_range
	ret	lr
ENDPROC(v7_dma_unmap_area)

	.section ".rodata"
	.align	2
	.globl	v7_cache_fns
	.type	v7_cache_fns, %object
v7_cache_fns:
	.long	v7_flush_icache_all
	.long	v7_flush_kern_cache_all
	.long	v7_flush_kern_cache_louis
	.long	v7_flush_user_cache_all
	.long	v7_flush_user_cache_range
	.long	v7_coherent_kern_range
	.long	v7_coherent_user_range
	.long	v7_flush_kern_dcache_area
	.long	v7_dma_map_area
	.long	v7_dma_unmap_area
	.long	v7_dma_flush_range
	.long	0
	.size	v7_cache_fns, . - v7_cache_fns
	.globl	b15_cache_fns
	.type	b15_cache_fns, %object
b15_cache_fns:
	.long	v7_flush_icache_all
	.long	v7_flush_kern_cache_all
	.long	v7_flush_kern_cache_louis
	.long	v7_flush_user_cache_all
	.long	v7_flush_user_cache_range
	.long	v7_coherent_kern_range
	.long	v7_coherent_user_range
	.long	v7_flush_kern_dcache_area
	.long	v7_dma_map_area
	.long	v7_dma_unmap_area
	.long	v7_dma_flush_range
	.long	0
	.size	b15_cache_fns, . - b15_cache_fns
