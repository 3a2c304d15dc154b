/*
 * Boot-mode bookkeeping for CPUs that may enter in hypervisor mode.
 * Callable with the MMU off (position independent).
 */
#include <asm/assembler.h>

	.arm
	.text
/*
 * Boot CPU: remember the entry mode, then do what every CPU does.
 * Both entries leave the physical address of __boot_cpu_mode in r3 and
 * the current mode in r12.
 */
ENTRY(__hyp_stub_install)
	mov	r11, #1
	b	3f
ENTRY(__hyp_stub_install_secondary)
	mov	r11, #0
3:	adr	r12, 1f
	ldr	r3, [r12]		@ . (virtual)
	sub	r3, r12, r3		@ physical - virtual
	ldr	r12, [r12, #4]		@ __boot_cpu_mode (virtual)
	add	r3, r12, r3
	mrs	r12, cpsr
	and	r12, r12, #MODE_MASK
	teq	r11, #0
	strne	r12, [r3]
	ldr	r11, [r3]
	and	r11, r11, #MODE_MASK
	teq	r11, r12
	beq	2f
	ldr	r11, [r3]
	orr	r11, r11, #0x80000000	@ CPUs entered in different modes
	str	r11, [r3]
	ret	lr
2:	teq	r12, #HYP_MODE
	retne	lr
	/*
	 * TODO: install the hypervisor stub vectors (HVBAR) and the HYP
	 * configuration so that later soft restarts and hypervisor calls can
	 * return to HYP mode; until then the CPU just drops to SVC.
	 */
	ret	lr
ENDPROC(__hyp_stub_install_secondary)
ENDPROC(__hyp_stub_install)

	.align	2
1:	.long	.
	.long	__boot_cpu_mode

/*
 * __hyp_soft_restart(addr): restart at a physical address in HYP mode.
 * TODO: ask the stub (hvc) to jump there in HYP mode; with no stub vectors
 * installed yet, jump directly from the current mode.
 */
ENTRY(__hyp_soft_restart)
	ret	r0
ENDPROC(__hyp_soft_restart)

	.data
	.align	2
	.globl	__boot_cpu_mode
	.type	__boot_cpu_mode, %object
__boot_cpu_mode:
	.long	0
	.size	__boot_cpu_mode, 4
