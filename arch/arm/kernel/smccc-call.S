/*
 * __arm_smccc_smc / __arm_smccc_hvc(a0..a7, res, quirk): a0-a3 in r0-r3,
 * a4-a7 from the stack into r4-r7 (which the firmware keeps), the results
 * r0-r3 stored into res.
 */
#include <asm/assembler.h>

	.syntax	unified
	.arm
	.text

	.macro	SMCCC instr
	mov	r12, sp
	push	{r4 - r7}
	ldm	r12, {r4 - r7}
	\instr	#0
	pop	{r4 - r7}
	ldr	r12, [sp, #16]
	stm	r12, {r0 - r3}
	bx	lr
	.endm

	.arch_extension	sec
ENTRY(__arm_smccc_smc)
	SMCCC	smc
ENDPROC(__arm_smccc_smc)

	.arch_extension	virt
ENTRY(__arm_smccc_hvc)
	SMCCC	hvc
ENDPROC(__arm_smccc_hvc)
