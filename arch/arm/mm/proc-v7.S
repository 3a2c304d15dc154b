/*
 * ARMv7 processor support: the processor records searched at boot, the
 * set-up routines run before the MMU is enabled, and the processor
 * operation tables.
 */
#include <asm/assembler.h>

	.arm
	.text

/*
 * Set-up routines. In: r9 = main ID, r4 = translation table base 0 value,
 * r8 = translation table base 1 value. Out: r0 = control register value;
 * r4 and r8 come back with the table-walk attributes ORed in.
 * Preserved: r1, r2, r4, r8, r9, r13. Clobbers r0, r3, r5-r7, r10-r12.
 */
__v7_ca5mp_setup:
__v7_ca9mp_setup:
__v7_cr7mp_setup:
__v7_cr8mp_setup:
	mov	r10, #(1 << 6) | (1 << 0)	@ SMP coherency, maintenance broadcast
	b	1f
__v7_ca7mp_setup:
__v7_ca12mp_setup:
__v7_ca15mp_setup:
__v7_b15mp_setup:
__v7_ca17mp_setup:
	mov	r10, #(1 << 6)			@ SMP coherency
1:	mov	r11, lr
	bl	__v7_invalidate_l1_saved
	ALT_SMP(mrc	p15, 0, r0, c1, c0, 1)	@ auxiliary control
	ALT_UP(mov	r0, r10)		@ uniprocessor: nothing to add
	orr	r10, r10, r0
	teq	r10, r0
	mcrne	p15, 0, r10, c1, c0, 1		@ write only if a bit is missing
	b	__v7_setup_cont

__v7_pj4b_setup:
	/* Auxiliary debug modes control 1: set 16 and 8, clear 2. */
	mrc	p15, 1, r0, c15, c1, 1
	orr	r0, r0, #(1 << 16)
	orr	r0, r0, #(1 << 8)
	bic	r0, r0, #(1 << 2)
	mcr	p15, 1, r0, c15, c1, 1
	/* Auxiliary debug modes control 2: clear 23, set 25, 27, 29, 30. */
	mrc	p15, 1, r0, c15, c1, 2
	bic	r0, r0, #(1 << 23)
	orr	r0, r0, #0x6a000000
	mcr	p15, 1, r0, c15, c1, 2
	/* Auxiliary functional modes control 0: set 1, 2, 8. */
	mrc	p15, 1, r0, c15, c2, 0
	orr	r0, r0, #(1 << 1) | (1 << 2)
	orr	r0, r0, #(1 << 8)
	mcr	p15, 1, r0, c15, c2, 0
	/* Auxiliary debug modes control 0: set 22. */
	mrc	p15, 1, r0, c15, c1, 0
	orr	r0, r0, #(1 << 22)
	mcr	p15, 1, r0, c15, c1, 0
	/* fall through */
__v7_setup:
	mov	r11, lr
	bl	__v7_invalidate_l1_saved
__v7_setup_cont:
	/* Errata: Cortex-A15 up to r0p4 needs auxiliary control bit 1. */
	and	r10, r9, #0xff000000
	teq	r10, #0x41000000
	bne	2f
	ubfx	r0, r9, #4, #12			@ primary part
	movw	r10, #0xc0f
	teq	r0, r10
	bne	2f
	ubfx	r0, r9, #20, #4			@ variant
	and	r10, r9, #0xf			@ revision
	orr	r0, r10, r0, lsl #4
	cmp	r0, #4
	mrcls	p15, 0, r10, c1, c0, 1
	orrls	r10, r10, #(1 << 1)
	mcrls	p15, 0, r10, c1, c0, 1
2:
	mov	r10, #0
	mcr	p15, 0, r10, c7, c5, 0		@ invalidate the instruction cache
	mcr	p15, 0, r10, c8, c7, 0		@ invalidate the TLB
	mcr	p15, 0, r10, c2, c0, 2		@ base 0 covers everything
	ALT_SMP(orr	r4, r4, #0x6a)		@ table walks: shareable, outer WBWA
	ALT_UP(orr	r4, r4, #0x59)
	ALT_SMP(orr	r8, r8, #0x6a)
	ALT_UP(orr	r8, r8, #0x59)
	mcr	p15, 0, r8, c2, c0, 1		@ translation table base 1
	ldr	r3, =0xff0a81a8			@ primary region remap
	ldr	r6, =0x40e040e0			@ normal memory remap
	mcr	p15, 0, r3, c10, c2, 0
	mcr	p15, 0, r6, c10, c2, 1
	dsb
	mrc	p15, 0, r0, c1, c0, 0		@ control register
	ldr	r3, =0x2120c702			@ bits to clear (bit 10 included)
	ldr	r6, =0x10c0387d			@ bits to set (bit 10 excluded)
	bic	r0, r0, r3
	orr	r0, r0, r6
	ret	r11
ENDPROC(__v7_setup)
	.ltorg

/* v7_invalidate_l1 clobbers r0-r6; keep the set-up inputs in a scratch area. */
__v7_invalidate_l1_saved:
	adr	r0, 3f
	ldr	r12, [r0]
	add	r12, r12, r0			@ physical address of the save area
	stmia	r12, {r1 - r6, r10, lr}
	bl	v7_invalidate_l1
	adr	r0, 3f
	ldr	r12, [r0]
	add	r12, r12, r0
	ldmia	r12, {r1 - r6, r10, lr}
	ret	lr
	.align	2
3:	.long	__v7_setup_stack - .

	.data
	.align	2
__v7_setup_stack:
	.space	4 * 8

/*
 * Processor operation tables (see struct processor). Each row: data abort,
 * prefetch abort, init, check_bugs, fin, reset, idle, dcache_clean_area,
 * switch_mm, set_pte_ext, suspend_size, do_suspend, do_resume.
 * TODO: the operations themselves; the tables are placeholders so that
 * the processor records can point at them.
 */
	.section ".rodata"
	.align	2
	.globl	v7_processor_functions
v7_processor_functions:
	.space	4 * 13
	.globl	ca8_processor_functions
ca8_processor_functions:
	.space	4 * 13
	.globl	ca9mp_processor_functions
ca9mp_processor_functions:
	.space	4 * 13
	.globl	v7_bpiall_processor_functions
v7_bpiall_processor_functions:
	.space	4 * 13
	.globl	ca15_processor_functions
ca15_processor_functions:
	.space	4 * 13
	.globl	pj4b_processor_functions
pj4b_processor_functions:
	.space	4 * 13

	.section ".rodata.str", "aMS", %progbits, 1
cpu_arch_name:	.asciz	"armv7"
cpu_elf_name:	.asciz	"v7"
cpu_v7_name:	.asciz	"ARMv7 Processor"

/*
 * Processor records: value, mask, RAM section flags (uniprocessor form via
 * the SMP alternatives), device section flags, set-up routine offset,
 * architecture and ELF names, hwcaps, display name, then the processor,
 * TLB, user-page and cache operation tables.
 */
.macro __v7_proc name, val, mask, initfunc, proc_fns, cache_fns = v7_cache_fns, hwcaps = 0x8097
	.type	\name, %object
\name:
	.long	\val
	.long	\mask
	ALT_SMP(.long	0x11c0e)
	ALT_UP(.long	0xc0e)
	.long	0xc02
	.long	\initfunc - \name
	.long	cpu_arch_name
	.long	cpu_elf_name
	.long	\hwcaps
	.long	cpu_v7_name
	.long	\proc_fns
	.long	v7wbi_tlb_fns
	.long	v6_user_fns
	.long	\cache_fns
	.size	\name, . - \name
.endm

	.section ".proc.info.init", "a"
	.align	2
	.globl	__v7_ca5mp_proc_info
	__v7_proc __v7_ca5mp_proc_info, 0x410fc050, 0xff0ffff0, __v7_ca5mp_setup, v7_processor_functions
	.globl	__v7_ca9mp_proc_info
	__v7_proc __v7_ca9mp_proc_info, 0x410fc090, 0xff0ffff0, __v7_ca9mp_setup, ca9mp_processor_functions
	.globl	__v7_ca8_proc_info
	__v7_proc __v7_ca8_proc_info, 0x410fc080, 0xff0ffff0, __v7_setup, ca8_processor_functions
	.globl	__v7_pj4b_proc_info
	__v7_proc __v7_pj4b_proc_info, 0x560f5800, 0xff0fff00, __v7_pj4b_setup, pj4b_processor_functions
	.globl	__v7_cr7mp_proc_info
	__v7_proc __v7_cr7mp_proc_info, 0x410fc170, 0xff0ffff0, __v7_cr7mp_setup, v7_processor_functions
	.globl	__v7_cr8mp_proc_info
	__v7_proc __v7_cr8mp_proc_info, 0x410fc180, 0xff0ffff0, __v7_cr8mp_setup, v7_processor_functions
	.globl	__v7_ca7mp_proc_info
	__v7_proc __v7_ca7mp_proc_info, 0x410fc070, 0xff0ffff0, __v7_ca7mp_setup, v7_processor_functions
	.globl	__v7_ca12mp_proc_info
	__v7_proc __v7_ca12mp_proc_info, 0x410fc0d0, 0xff0ffff0, __v7_ca12mp_setup, v7_bpiall_processor_functions
	.globl	__v7_ca15mp_proc_info
	__v7_proc __v7_ca15mp_proc_info, 0x410fc0f0, 0xff0ffff0, __v7_ca15mp_setup, ca15_processor_functions
	.globl	__v7_b15mp_proc_info
	__v7_proc __v7_b15mp_proc_info, 0x420f00f0, 0xff0ffff0, __v7_b15mp_setup, ca15_processor_functions, b15_cache_fns
	.globl	__v7_ca17mp_proc_info
	__v7_proc __v7_ca17mp_proc_info, 0x410fc0e0, 0xff0ffff0, __v7_ca17mp_setup, v7_bpiall_processor_functions
	.globl	__v7_ca73_proc_info
	__v7_proc __v7_ca73_proc_info, 0x410fd090, 0xff0ffff0, __v7_setup, v7_bpiall_processor_functions
	.globl	__v7_ca75_proc_info
	__v7_proc __v7_ca75_proc_info, 0x410fd0a0, 0xff0ffff0, __v7_setup, v7_bpiall_processor_functions
	.globl	__krait_proc_info
	__v7_proc __krait_proc_info, 0x510f0400, 0xff0ffc00, __v7_setup, v7_processor_functions, hwcaps = 0x78097
	.globl	__v7_proc_info
	__v7_proc __v7_proc_info, 0x000f0000, 0x000f0000, __v7_setup, v7_processor_functions
