/*
 * Entry of VFP and Advanced SIMD instructions that trapped as undefined.
 */
#include <asm/assembler.h>

	.arm
	.text
/*
 * do_vfp: r0 = the instruction, r2 = the PC after it, sp = the frame,
 * r9 = where to continue when handled, lr = when declined.
 * TODO: the VFP support code; until it exists every instruction is
 * declined and reported as undefined.
 */
ENTRY(do_vfp)
	ret	lr
ENDPROC(do_vfp)
