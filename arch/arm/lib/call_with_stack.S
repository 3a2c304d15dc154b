/*
 * call_with_stack(function, argument, stack top) -> function(argument),
 * run on the given stack (the per-CPU interrupt stack, for one).
 */
#include <asm/assembler.h>

	.syntax	unified
	.arm
	.section ".text.call_with_stack", "ax", %progbits

ENTRY(call_with_stack)
	push	{r11, lr}
	mov	r11, sp			@ callee-saved: survives the call
	mov	sp, r2
	mov	r2, r0
	mov	r0, r1
	blx	r2
	mov	sp, r11
	pop	{r11, pc}
ENDPROC(call_with_stack)
