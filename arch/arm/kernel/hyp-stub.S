/*
 * Boot-mode bookkeeping for CPUs that may enter in hypervisor mode.
 * Callable with the MMU off (position independent).
 */
#include <asm/assembler.h>

#define HVC_SET_VECTORS 0
#define HVC_SOFT_RESTART 1
#define HVC_STUB_ERR 0x0badca11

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
	 * In HYP mode: our own vectors, and the hypervisor registers in a
	 * neutral state so that the kernel runs at PL1 as if there were none.
	 * Only r7 and r11 are used: r0-r2 still hold the boot arguments.
	 */
	adr	r7, __hyp_stub_vectors
	mcr	p15, 4, r7, c12, c0, 0		@ HVBAR
	mov	r7, #0
	mcr	p15, 4, r7, c1, c1, 0		@ HCR
	mcr	p15, 4, r7, c1, c1, 2		@ HCPTR
	mcr	p15, 4, r7, c1, c1, 3		@ HSTR
	mcr	p15, 4, r7, c1, c0, 0		@ HSCTLR
	mrc	p15, 4, r7, c1, c1, 1		@ HDCR
	and	r7, r7, #0x1f			@ keep the counter split
	mcr	p15, 4, r7, c1, c1, 1
	mrc	p15, 0, r7, c1, c0, 0		@ SCTLR
	orr	r7, r7, #(1 << 5)		@ CP15 barriers on
	bic	r7, r7, #(3 << 7)		@ SETEND and IT allowed
	bic	r7, r7, #(3 << 19)		@ no write-implies-execute-never
	mcr	p15, 0, r7, c1, c0, 0
	mrc	p15, 0, r7, c0, c0, 0		@ MIDR
	mcr	p15, 4, r7, c0, c0, 0		@ VPIDR
	mrc	p15, 0, r7, c0, c0, 5		@ MPIDR
	mcr	p15, 4, r7, c0, c0, 5		@ VMPIDR

	mrc	p15, 0, r7, c0, c1, 1		@ ID_PFR1
	ubfx	r7, r7, #16, #4
	teq	r7, #0
	beq	4f				@ no generic timer
	mrc	p15, 4, r7, c14, c1, 0		@ CNTHCTL
	orr	r7, r7, #3			@ PL1 physical counter and timer
	mcr	p15, 4, r7, c14, c1, 0
	mov	r7, #0
	mov	r11, #0
	mcrr	p15, 4, r7, r11, c14		@ CNTVOFF = 0
	mrc	p15, 0, r7, c14, c3, 1		@ CNTV_CTL
	bic	r7, r7, #1			@ virtual timer off
	mcr	p15, 0, r7, c14, c3, 1
4:
	mrc	p15, 0, r7, c0, c1, 1		@ ID_PFR1
	ubfx	r7, r7, #28, #4
	teq	r7, #0
	beq	5f				@ no GIC system registers
	mrc	p15, 4, r7, c12, c9, 5		@ ICC_HSRE
	orr	r7, r7, #9			@ enable, and allow lower levels
	mcr	p15, 4, r7, c12, c9, 5
	isb
	mrc	p15, 4, r7, c12, c9, 5
	tst	r7, #1
	movne	r7, #0
	mcrne	p15, 4, r7, c12, c11, 0		@ ICH_HCR
5:	isb
	ret	lr
ENDPROC(__hyp_stub_install_secondary)
ENDPROC(__hyp_stub_install)

	.align	2
1:	.long	.
	.long	__boot_cpu_mode

/*
 * HVC from the kernel: r0 = call number. 1 restarts at the address in r1,
 * staying in HYP mode; anything else is refused.
 */
__hyp_stub_do_trap:
	teq	r0, #HVC_SOFT_RESTART
	bne	1f
	bx	r1
1:	ldr	r0, =HVC_STUB_ERR
	.inst	0xe160006e			@ eret
ENDPROC(__hyp_stub_do_trap)
	.ltorg

	.align	5
ENTRY(__hyp_stub_vectors)
__hyp_stub_reset:	b	.
__hyp_stub_und:		b	.
__hyp_stub_svc:		b	.
__hyp_stub_pabort:	b	.
__hyp_stub_dabort:	b	.
__hyp_stub_trap:	b	__hyp_stub_do_trap
__hyp_stub_irq:		b	.
__hyp_stub_fiq:		b	.
ENDPROC(__hyp_stub_vectors)

/* __hyp_set_vectors(vectors): always refused by this stub. */
ENTRY(__hyp_set_vectors)
	mov	r1, r0
	mov	r0, #HVC_SET_VECTORS
	.inst	0xe1400070			@ hvc #0
	ret	lr
ENDPROC(__hyp_set_vectors)

/* __hyp_soft_restart(addr): restart at a physical address in HYP mode. */
ENTRY(__hyp_soft_restart)
	mov	r1, r0
	mov	r0, #HVC_SOFT_RESTART
	.inst	0xe1400070			@ hvc #0
	ret	lr
ENDPROC(__hyp_soft_restart)

	.data
	.align	2
	.globl	__boot_cpu_mode
	.type	__boot_cpu_mode, %object
__boot_cpu_mode:
	.long	0
	.size	__boot_cpu_mode, 4
