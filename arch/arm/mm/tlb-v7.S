/*
 * ARMv7 TLB maintenance (write-back, inner-shareable broadcast).
 */
#include <asm/assembler.h>

/* TODO: the user and kernel range flushes and their flag word. */
	.section ".rodata"
	.align	2
	.globl	v7wbi_tlb_fns
	.type	v7wbi_tlb_fns, %object
v7wbi_tlb_fns:
	.space	4 * 3
	.size	v7wbi_tlb_fns, . - v7wbi_tlb_fns
