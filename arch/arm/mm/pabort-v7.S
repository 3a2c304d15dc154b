/*
 * Prefetch-abort model routine for ARMv7 processors.
 */
#include <asm/assembler.h>

	.arm
	.text
/*
 * v7_pabort(pc, psr, regs): called by the exception entry with the frame
 * in r2; continues in do_PrefetchAbort(address, status, regs).
 */
ENTRY(v7_pabort)
	mrc	p15, 0, r0, c6, c0, 2		@ instruction fault address
	mrc	p15, 0, r1, c5, c0, 1		@ instruction fault status
	b	do_PrefetchAbort
ENDPROC(v7_pabort)
