/*
 * Prefetch-abort model routine for ARMv7 processors.
 */
#include <asm/assembler.h>

	.arm
	.text
/*
 * v7_pabort(pc, psr, regs): entered from the exception entry code with
 * the register frame in r2.
 * TODO: continue in the fault-status decoding (do_PrefetchAbort); until
 * that exists a prefetch abort stops the CPU here with the address in r0
 * and the status in r1 for a debugger.
 */
ENTRY(v7_pabort)
	mrc	p15, 0, r0, c6, c0, 2		@ instruction fault address
	mrc	p15, 0, r1, c5, c0, 1		@ instruction fault status
1:	wfe
	b	1b
ENDPROC(v7_pabort)
