/*
 * Exception loops of the benchmarks: written out so that the loop around
 * the exception is the same few instructions whatever the compiler does.
 */
#include <asm/assembler.h>
#include "kbench_asm.h"

	.arm
	.syntax	unified
	.text

/*
 * void kbench_svc_loop(unsigned long n): an svc from supervisor mode
 * overwrites the link register of the mode, kept on the stack meanwhile.
 */
ENTRY(kbench_svc_loop)
	push	{r4, lr}
	cmp	r0, #0
	beq	2f
1:	svc	#0
	subs	r0, r0, #1
	bne	1b
2:	pop	{r4, pc}
ENDPROC(kbench_svc_loop)

ENTRY(kbench_svc_return)
	movs	pc, lr
ENDPROC(kbench_svc_return)

// void kbench_undef_loop(unsigned long n): the hook steps over the instruction.
ENTRY(kbench_undef_loop)
	push	{r4, lr}
	cmp	r0, #0
	beq	2f
1:	.inst	KBENCH_UNDEF_INSN
	subs	r0, r0, #1
	bne	1b
2:	pop	{r4, pc}
ENDPROC(kbench_undef_loop)
