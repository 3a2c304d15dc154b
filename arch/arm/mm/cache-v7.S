/*
 * ARMv7 cache maintenance.
 */
#include <asm/assembler.h>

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
 * TODO: the user-range twin with fault fix-ups.
 */
ENTRY(v7_coherent_kern_range)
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
ENDPROC(v7_coherent_kern_range)

/*
 * TODO: the full cache operations (flush all, by range, the user coherent range,
 * DMA maintenance) and their tables; the processor records only need the
 * tables to exist for now.
 */
	.section ".rodata"
	.align	2
	.globl	v7_cache_fns
	.type	v7_cache_fns, %object
v7_cache_fns:
	.space	4 * 12
	.size	v7_cache_fns, . - v7_cache_fns
	.globl	b15_cache_fns
	.type	b15_cache_fns, %object
b15_cache_fns:
	.space	4 * 12
	.size	b15_cache_fns, . - b15_cache_fns
