/*
 * ARMv7 processor support: the processor records searched at boot, the
 * set-up routines run before the MMU is enabled, and the processor
 * operation tables.
 */
#include <asm/assembler.h>
#include <asm/asm-offsets.h>

	.arm
	.text

/*
 * Set-up routines. In: r9 = main ID, r4 = translation table base 0 value,
 * r8 = translation table base 1 value. Out: r0 = control register value;
 * r4 and r8 come back with the table-walk attributes ORed in.
 * Preserved: r1, r2, r4, r8, r9, r13. Clobbers r0, r3, r5-r7, r10-r12.
 */
ENTRY(__v7_ca5mp_setup)
ENTRY(__v7_ca9mp_setup)
ENTRY(__v7_cr7mp_setup)
ENTRY(__v7_cr8mp_setup)
	mov	r10, #(1 << 6) | (1 << 0)	@ SMP coherency, maintenance broadcast
	b	1f
ENTRY(__v7_ca7mp_setup)
ENTRY(__v7_ca12mp_setup)
ENTRY(__v7_ca15mp_setup)
ENTRY(__v7_b15mp_setup)
ENTRY(__v7_ca17mp_setup)
	mov	r10, #(1 << 6)			@ SMP coherency
1:	mov	r11, lr
	bl	__v7_invalidate_l1_saved
	ALT_SMP(mrc	p15, 0, r0, c1, c0, 1)	@ auxiliary control
	ALT_UP(mov	r0, r10)		@ uniprocessor: nothing to add
	orr	r10, r10, r0
	teq	r10, r0
	mcrne	p15, 0, r10, c1, c0, 1		@ write only if a bit is missing
	b	__v7_setup_cont

ENTRY(__v7_pj4b_setup)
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
ENTRY(__v7_setup)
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
 * Processor operations, called through the global `processor` copy of one
 * of the tables below. Arguments in r0-r3 as in C.
 */
	.text

ENTRY(cpu_v7_proc_init)
	ret	lr
ENDPROC(cpu_v7_proc_init)

/* Caches and alignment checking off before the processor stops or resets. */
ENTRY(cpu_v7_proc_fin)
	mrc	p15, 0, r0, c1, c0, 0
	bic	r0, r0, #(1 << 12)		@ instruction cache
	bic	r0, r0, #(1 << 2) | (1 << 1)	@ data cache, alignment checking
	mcr	p15, 0, r0, c1, c0, 0
	ret	lr
ENDPROC(cpu_v7_proc_fin)

/*
 * cpu_v7_reset(addr, hvc): runs from the identity map, turns the MMU off
 * and jumps to the physical address, through the hypervisor stub when
 * hvc is set. Never returns.
 */
	.pushsection ".idmap.text", "ax"
	.align	5
ENTRY(cpu_v7_reset)
	mrc	p15, 0, r2, c1, c0, 0
	bic	r2, r2, #(1 << 0)		@ MMU off
	mcr	p15, 0, r2, c1, c0, 0
	isb
	teq	r1, #0
	bne	__hyp_soft_restart
	ret	r0
ENDPROC(cpu_v7_reset)
	.popsection

ENTRY(cpu_v7_do_idle)
	dsb					@ drain the write buffer first
	wfi
	ret	lr
ENDPROC(cpu_v7_do_idle)

ENTRY(cpu_pj4b_do_idle)
	dsb
	wfi
	dsb
	ret	lr
ENDPROC(cpu_pj4b_do_idle)

/*
 * cpu_v7_dcache_clean_area(addr, size): on SMP the table walker snoops the
 * data cache and there is nothing to do; the uniprocessor fix-up turns the
 * early return into a no-op so that the lines get cleaned.
 */
ENTRY(cpu_v7_dcache_clean_area)
	ALT_SMP(ret	lr)
	ALT_UP(nop)
	mrc	p15, 0, r3, c0, c0, 1		@ cache type
	ubfx	r3, r3, #16, #4			@ log2(words) of the smallest D line
	mov	r2, #4
	mov	r2, r2, lsl r3			@ line size in bytes
	add	r1, r0, r1			@ end
	sub	r3, r2, #1
	bic	r0, r0, r3			@ start of the first line
1:	cmp	r0, r1
	bhs	2f
	mcr	p15, 0, r0, c7, c11, 1		@ clean D line to the point of unification
	add	r0, r0, r2
	b	1b
2:	dsb	st
	ret	lr
ENDPROC(cpu_v7_dcache_clean_area)

/*
 * cpu_v7_switch_mm(pgd_phys, mm): load the address space's context ID,
 * then its first-level table with the table-walk attributes.
 */
ENTRY(cpu_v7_switch_mm)
	ldr	r1, [r1, #MM_CONTEXT_ID]	@ ASID and generation (low word)
	ALT_SMP(orr	r0, r0, #0x6a)		@ shareable, outer write-back
	ALT_UP(orr	r0, r0, #0x59)
	dsb
	mcr	p15, 0, r1, c13, c0, 1		@ context ID
	isb
	mcr	p15, 0, r0, c2, c0, 0		@ translation table base 0
	isb
	ret	lr
ENDPROC(cpu_v7_switch_mm)

/* Variants that first scrub the branch predictors (Spectre v2). */
ENTRY(cpu_v7_bpiall_switch_mm)
	mov	ip, #0
	mcr	p15, 0, ip, c7, c5, 6		@ invalidate all branch predictors
	b	cpu_v7_switch_mm
ENDPROC(cpu_v7_bpiall_switch_mm)

ENTRY(cpu_v7_iciallu_switch_mm)
	mov	ip, #0
	mcr	p15, 0, ip, c7, c5, 0		@ invalidate the instruction cache
	b	cpu_v7_switch_mm
ENDPROC(cpu_v7_iciallu_switch_mm)

/* Firmware workaround 1 (0x80008000) through SMC or HVC. */
ENTRY(cpu_v7_smc_switch_mm)
	stmfd	sp!, {r0 - r3}
	movw	r0, #0x8000
	movt	r0, #0x8000
	.inst	0xe1600070			@ smc #0
	ldmfd	sp!, {r0 - r3}
	b	cpu_v7_switch_mm
ENDPROC(cpu_v7_smc_switch_mm)

ENTRY(cpu_v7_hvc_switch_mm)
	stmfd	sp!, {r0 - r3}
	movw	r0, #0x8000
	movt	r0, #0x8000
	.inst	0xe1400070			@ hvc #0
	ldmfd	sp!, {r0 - r3}
	b	cpu_v7_switch_mm
ENDPROC(cpu_v7_hvc_switch_mm)

/*
 * cpu_v7_set_pte_ext(ptep, pte, ext): store the software entry, then the
 * hardware entry 2048 bytes above it, built from the software bits:
 *   memory type bit 4 -> TEX[0] (bit 6); read-only or clean -> APX (bit 9);
 *   user -> AP1 (bit 5); execute-never -> XN (bit 0).
 * An entry that is not present, not young or marked none faults (0).
 */
ENTRY(cpu_v7_set_pte_ext)
	str	r1, [r0]			@ software entry
	bic	r3, r1, #0x000003f0
	bic	r3, r3, #0x00000003
	orr	r3, r3, r2
	orr	r3, r3, #0x12			@ small page, AP0
	tst	r1, #(1 << 4)
	orrne	r3, r3, #(1 << 6)
	eor	r1, r1, #(1 << 6)		@ dirty -> clean
	tst	r1, #(1 << 7) | (1 << 6)	@ read-only or clean
	orrne	r3, r3, #(1 << 9)
	tst	r1, #(1 << 8)			@ user
	orrne	r3, r3, #(1 << 5)
	tst	r1, #(1 << 9)			@ execute-never
	orrne	r3, r3, #(1 << 0)
	eor	ip, r1, #(1 << 1)		@ young -> old
	tst	ip, #(1 << 1)			@ old?
	tsteq	r1, #(1 << 11)			@ none?
	movne	r3, #0
	tst	r1, #(1 << 0)			@ present?
	moveq	r3, #0
	str	r3, [r0, #2048]!		@ hardware entry
	ALT_SMP(ret	lr)
	ALT_UP(nop)
	mcr	p15, 0, r0, c7, c11, 1		@ clean it for the table walker
	ret	lr
ENDPROC(cpu_v7_set_pte_ext)

/*
 * Register save area (9 words): FCSE ID, user read-only thread register
 * (twice; resume ignores the second), domain access control, translation
 * table base 1, control, auxiliary control, coprocessor access control,
 * translation table base control.
 */
ENTRY(cpu_v7_do_suspend)
	stmfd	sp!, {r4 - r11, lr}
	mrc	p15, 0, r4, c13, c0, 0		@ FCSE ID
	mrc	p15, 0, r5, c13, c0, 3		@ user read-only thread register
	stmia	r0!, {r4 - r5}
	mrc	p15, 0, r6, c3, c0, 0		@ domain access control
	mrc	p15, 0, r7, c2, c0, 1		@ translation table base 1
	mrc	p15, 0, r8, c1, c0, 0		@ control
	mrc	p15, 0, r9, c1, c0, 1		@ auxiliary control
	mrc	p15, 0, r10, c1, c0, 2		@ coprocessor access control
	mrc	p15, 0, r11, c2, c0, 2		@ translation table base control
	stmia	r0, {r5 - r11}
	ldmfd	sp!, {r4 - r11, pc}
ENDPROC(cpu_v7_do_suspend)

/*
 * cpu_v7_do_resume(area, pgd_phys): runs with the MMU off (position
 * independent); restores the registers and continues in the common resume
 * path with the saved control register value in r0.
 */
ENTRY(cpu_v7_do_resume)
	mov	r3, #0
	mcr	p15, 0, r3, c7, c5, 0		@ invalidate the instruction cache
	mcr	p15, 0, r3, c13, c0, 1		@ context ID 0
	ldmia	r0!, {r4 - r5}
	mcr	p15, 0, r4, c13, c0, 0		@ FCSE ID
	mcr	p15, 0, r5, c13, c0, 3		@ user read-only thread register
	ldmia	r0, {r6 - r12}			@ r6: the ignored slot
	mcr	p15, 0, r3, c8, c7, 0		@ invalidate the TLB
	mcr	p15, 0, r7, c3, c0, 0		@ domain access control
	ALT_SMP(orr	r1, r1, #0x6a)
	ALT_UP(orr	r1, r1, #0x59)
	mcr	p15, 0, r1, c2, c0, 0		@ translation table base 0
	mcr	p15, 0, r8, c2, c0, 1		@ translation table base 1
	mcr	p15, 0, r12, c2, c0, 2		@ translation table base control
	ldr	r4, =0xff0a81a8			@ primary region remap
	ldr	r5, =0x40e040e0			@ normal memory remap
	mcr	p15, 0, r4, c10, c2, 0
	mcr	p15, 0, r5, c10, c2, 1
	mrc	p15, 0, r4, c1, c0, 1		@ auxiliary control: write only on change
	teq	r4, r10				@ (the write traps in the non-secure state)
	mcrne	p15, 0, r10, c1, c0, 1
	mcr	p15, 0, r11, c1, c0, 2		@ coprocessor access control
	isb
	dsb
	mov	r0, r9				@ control register value
	b	cpu_resume_mmu
ENDPROC(cpu_v7_do_resume)
	.ltorg

/* Cortex-A9: diagnostic and power control registers first (11 words). */
ENTRY(cpu_ca9mp_do_suspend)
	stmfd	sp!, {r4 - r5}
	mrc	p15, 0, r4, c15, c0, 1		@ diagnostic
	mrc	p15, 0, r5, c15, c0, 0		@ power control
	stmia	r0!, {r4 - r5}
	ldmfd	sp!, {r4 - r5}
	b	cpu_v7_do_suspend
ENDPROC(cpu_ca9mp_do_suspend)

ENTRY(cpu_ca9mp_do_resume)
	ldmia	r0!, {r4 - r5}
	mrc	p15, 0, r10, c15, c0, 1		@ diagnostic: write only on change
	teq	r4, r10
	mcrne	p15, 0, r4, c15, c0, 1
	mrc	p15, 0, r10, c15, c0, 0		@ power control: write only on change
	teq	r5, r10
	mcrne	p15, 0, r5, c15, c0, 0
	b	cpu_v7_do_resume
ENDPROC(cpu_ca9mp_do_resume)

/* PJ4B: five auxiliary registers first (14 words). */
ENTRY(cpu_pj4b_do_suspend)
	stmfd	sp!, {r4 - r8}
	mrc	p15, 1, r4, c15, c1, 0		@ auxiliary debug modes control 0
	mrc	p15, 1, r5, c15, c2, 0		@ auxiliary functional modes control 0
	mrc	p15, 1, r6, c15, c1, 2		@ auxiliary debug modes control 2
	mrc	p15, 1, r7, c15, c1, 1		@ auxiliary debug modes control 1
	mrc	p15, 0, r8, c9, c14, 0		@ performance monitor user enable
	stmia	r0!, {r4 - r8}
	ldmfd	sp!, {r4 - r8}
	b	cpu_v7_do_suspend
ENDPROC(cpu_pj4b_do_suspend)

ENTRY(cpu_pj4b_do_resume)
	ldmia	r0!, {r4 - r8}
	mcr	p15, 1, r4, c15, c1, 0
	mcr	p15, 1, r5, c15, c2, 0
	mcr	p15, 1, r6, c15, c1, 2
	mcr	p15, 1, r7, c15, c1, 1
	mcr	p15, 0, r8, c9, c14, 0
	b	cpu_v7_do_resume
ENDPROC(cpu_pj4b_do_resume)

/*
 * TODO: the common resume path (turn the MMU on with the control value in
 * r0 and return into the suspend caller); until it exists a resume stops
 * here. Weak so that the real one replaces it.
 */
	.weak	cpu_resume_mmu
	.type	cpu_resume_mmu, %function
cpu_resume_mmu:
1:	wfe
	b	1b
ENDPROC(cpu_resume_mmu)

/*
 * Operation tables (see struct processor): data abort, prefetch abort,
 * init, check_bugs, fin, reset, idle, dcache_clean_area, switch_mm,
 * set_pte_ext, suspend_size, do_suspend, do_resume.
 */
.macro v7_processor_table name, bugs, switch_mm, idle = cpu_v7_do_idle, suspend_size = 36, suspend = cpu_v7_do_suspend, resume = cpu_v7_do_resume
	.globl	\name
	.type	\name, %object
	.align	2
\name:
	.long	v7_early_abort
	.long	v7_pabort
	.long	cpu_v7_proc_init
	.long	\bugs
	.long	cpu_v7_proc_fin
	.long	cpu_v7_reset
	.long	\idle
	.long	cpu_v7_dcache_clean_area
	.long	\switch_mm
	.long	cpu_v7_set_pte_ext
	.long	\suspend_size
	.long	\suspend
	.long	\resume
	.size	\name, . - \name
.endm

	.section ".rodata"
	v7_processor_table v7_processor_functions, cpu_v7_bugs_init, cpu_v7_switch_mm
	v7_processor_table ca8_processor_functions, cpu_v7_ca8_ibe, cpu_v7_bpiall_switch_mm
	v7_processor_table ca9mp_processor_functions, cpu_v7_bugs_init, cpu_v7_bpiall_switch_mm, suspend_size = 44, suspend = cpu_ca9mp_do_suspend, resume = cpu_ca9mp_do_resume
	v7_processor_table v7_bpiall_processor_functions, cpu_v7_bugs_init, cpu_v7_bpiall_switch_mm
	v7_processor_table ca15_processor_functions, cpu_v7_ca15_ibe, cpu_v7_iciallu_switch_mm
	v7_processor_table pj4b_processor_functions, 0, cpu_v7_switch_mm, idle = cpu_pj4b_do_idle, suspend_size = 56, suspend = cpu_pj4b_do_suspend, resume = cpu_pj4b_do_resume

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
