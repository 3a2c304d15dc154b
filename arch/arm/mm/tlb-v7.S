/*
 * ARMv7 TLB maintenance (write-back, inner-shareable broadcast).
 */
#include <asm/assembler.h>

	.arm
	.text
/*
 * v7wbi_flush_user_tlb_range(start, end, vma): every page for all ASIDs,
 * so the mapping's ASID is not needed.
 */
ENTRY(v7wbi_flush_user_tlb_range)
	dsb	ish
	bic	r0, r0, #0xff0
	bic	r0, r0, #0x00f
1:	ALT_SMP(mcr	p15, 0, r0, c8, c3, 3)	@ invalidate by address, all ASIDs, inner shareable
	ALT_UP(mcr	p15, 0, r0, c8, c7, 3)
	add	r0, r0, #0x1000
	cmp	r0, r1
	blo	1b
	dsb	ish
	ret	lr
ENDPROC(v7wbi_flush_user_tlb_range)

ENTRY(v7wbi_flush_kern_tlb_range)
	dsb	ish
	bic	r0, r0, #0xff0
	bic	r0, r0, #0x00f
1:	ALT_SMP(mcr	p15, 0, r0, c8, c3, 3)
	ALT_UP(mcr	p15, 0, r0, c8, c7, 3)
	add	r0, r0, #0x1000
	cmp	r0, r1
	blo	1b
	dsb	ish
	isb
	ret	lr
ENDPROC(v7wbi_flush_kern_tlb_range)

	.section ".rodata"
	.align	2
	.globl	v7wbi_tlb_fns
	.type	v7wbi_tlb_fns, %object
v7wbi_tlb_fns:
	.long	v7wbi_flush_user_tlb_range
	.long	v7wbi_flush_kern_tlb_range
	.long	0x90f00000			@ flags on SMP
	.size	v7wbi_tlb_fns, . - v7wbi_tlb_fns
