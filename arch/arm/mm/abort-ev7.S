/*
 * Data-abort model routine for ARMv7 processors.
 */
#include <asm/assembler.h>

	.arm
	.text
/*
 * v7_early_abort(pc, psr, regs): entered from the exception entry code
 * with the register frame in r2.
 * TODO: write the domain access control register (0x51), synchronise and
 * continue in the fault-status decoding (do_DataAbort); until that exists
 * a data abort stops the CPU here with the address in r0 and the status in
 * r1 for a debugger.
 */
ENTRY(v7_early_abort)
	mrc	p15, 0, r1, c5, c0, 0		@ data fault status
	mrc	p15, 0, r0, c6, c0, 0		@ data fault address
1:	wfe
	b	1b
ENDPROC(v7_early_abort)
