/*
 * SMC Calling Convention: a0-a3 in r0-r3, a4-a7 from the stack into r4-r7,
 * then res and the optional quirk record. The four results go to res; a
 * quirk record with id 1 also keeps what the firmware left in r6.
 */
#include <asm/assembler.h>

	.arm
	.syntax	unified
	.text

.macro SMCCC instr
	push	{r4-r7}
	ldr	r4, [sp, #16]
	ldr	r5, [sp, #20]
	ldr	r6, [sp, #24]
	ldr	r7, [sp, #28]
	.inst	\instr
	ldr	r4, [sp, #36]			@ quirk
	cmp	r4, #0
	beq	1f
	ldr	r5, [r4]			@ quirk id
	cmp	r5, #1
	streq	r6, [r4, #4]			@ its state
1:	ldr	r4, [sp, #32]			@ res
	stm	r4, {r0-r3}
	pop	{r4-r7}
	bx	lr
.endm

ENTRY(__arm_smccc_smc)
	SMCCC	0xe1600070			@ smc #0
ENDPROC(__arm_smccc_smc)

ENTRY(__arm_smccc_hvc)
	SMCCC	0xe1400070			@ hvc #0
ENDPROC(__arm_smccc_hvc)
