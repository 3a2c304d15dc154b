/*
 * Data-abort model routine for ARMv7 processors.
 */
#include <asm/assembler.h>

	.arm
	.text
/*
 * v7_early_abort(pc, psr, regs): called by the exception entry with the
 * frame in r2. Continues in do_DataAbort(address, status, regs) with the
 * user domain closed: the kernel code handling the fault must not reach
 * user memory by accident (the entry code restores the interrupted domain
 * access value on return).
 */
ENTRY(v7_early_abort)
	mov	r1, #0x51
	mcr	p15, 0, r1, c3, c0, 0		@ domain access control
	isb
	mrc	p15, 0, r1, c5, c0, 0		@ data fault status
	mrc	p15, 0, r0, c6, c0, 0		@ data fault address
	b	do_DataAbort
ENDPROC(v7_early_abort)
