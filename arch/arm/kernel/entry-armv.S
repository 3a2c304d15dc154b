/*
 * Exception vectors, kernel entry and exit.
 */
#include <asm/assembler.h>

/*
 * The branch-history hardened vector tables (32 bytes each), copied over
 * the vector page when a CPU needs them. The system-call vector loads the
 * program counter from the stub page (0xffff1000): word 1 for the loop
 * variant, word 2 for the branch-predictor invalidating variant.
 * TODO: the stub page and the branches to the other stubs; until the
 * vector page exists the other slots hold the undefined instruction.
 */
	.section ".rodata"
	.align	5
	.globl	__vectors_bhb_loop8_start
	.type	__vectors_bhb_loop8_start, %object
__vectors_bhb_loop8_start:
	.long	0xe7fddef1			@ reset
	.long	0xe7fddef1			@ undefined instruction
	.long	0xe59ffff4			@ ldr pc, [pc, #0xff4]: vector_bhb_loop8_swi
	.long	0xe7fddef1			@ prefetch abort
	.long	0xe7fddef1			@ data abort
	.long	0xe7fddef1			@ address exception
	.long	0xe7fddef1			@ IRQ
	.long	0xe7fddef1			@ FIQ
	.size	__vectors_bhb_loop8_start, . - __vectors_bhb_loop8_start

	.globl	__vectors_bhb_bpiall_start
	.type	__vectors_bhb_bpiall_start, %object
__vectors_bhb_bpiall_start:
	.long	0xe7fddef1
	.long	0xe7fddef1
	.long	0xe59ffff8			@ ldr pc, [pc, #0xff8]: vector_bhb_bpiall_swi
	.long	0xe7fddef1
	.long	0xe7fddef1
	.long	0xe7fddef1
	.long	0xe7fddef1
	.long	0xe7fddef1
	.size	__vectors_bhb_bpiall_start, . - __vectors_bhb_bpiall_start
