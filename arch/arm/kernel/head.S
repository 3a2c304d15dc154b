/*
 * Kernel entry. The boot loader jumps to stext with the MMU and data cache
 * off: r0 = 0, r1 = machine number, r2 = physical address of the device-tree
 * blob or tag list. This code runs position-independently at the physical
 * load address until __turn_mmu_on, then continues at 0xc0208000 + n.
 *
 * Registers kept across the early boot path:
 *   r1 machine number, r2 vetted blob pointer, r8 RAM base (physical),
 *   r9 main ID register, r10 processor record (physical).
 */
#include <asm/assembler.h>
#include <asm/memory.h>

#define PROCINFO_MM_MMUFLAGS 8
#define PROCINFO_IO_MMUFLAGS 12
#define PROCINFO_INITFUNC 16
#define PGTABLE_OFFSET 0x4000 /* swapper_pg_dir lies 16 KiB below stext */
#define FDT_MAGIC_LE 0xedfe0dd0
#define ATAG_CORE 0x54410001
#define ATAG_CORE_SIZE 5
#define ATAG_CORE_SIZE_EMPTY 2

	.arm
	.globl	swapper_pg_dir
	.equ	swapper_pg_dir, KERNEL_RAM_VADDR - PGTABLE_OFFSET

	.section ".head.text", "ax"
ENTRY(stext)
	bl	__hyp_stub_install
	safe_svcmode_maskall r9
	mrc	p15, 0, r9, c0, c0, 0	@ main ID register
	bl	__lookup_processor_type
	movs	r10, r5
	beq	__error_p

	adr	r8, stext
	sub	r8, r8, #TEXT_OFFSET	@ RAM base

	bl	__vet_atags
	bl	__fixup_smp
	bl	__fixup_pv_table
	bl	__create_page_tables

	/*
	 * The set-up routine takes the main ID in r9 and the translation table
	 * base values in r4 (base 0) and r8 (base 1), and returns the control
	 * register value in r0. It comes back to __enable_mmu, which then jumps
	 * to the virtual address in r13.
	 */
	ldr	r13, =__mmap_switched
	adr	r3, 9f
	ldmia	r3, {r5, r6}
	sub	r5, r3, r5
	add	lr, r6, r5		@ physical address of __enable_mmu
	mov	r8, r4
	ldr	r12, [r10, #PROCINFO_INITFUNC]
	add	r12, r12, r10
	ret	r12
ENDPROC(stext)
	.ltorg
	.align	2
9:	.long	.
	.long	__enable_mmu

/*
 * First-level table at RAM base + 0x204000: an identity section for the
 * MMU switch, the kernel image at 0xc0000000 and the boot blob window at
 * 0xff800000. Returns the table's physical address in r4.
 */
__create_page_tables:
	add	r4, r8, #TEXT_OFFSET - PGTABLE_OFFSET
	mov	r0, r4
	mov	r3, #0
	add	r6, r0, #PGTABLE_OFFSET
1:	str	r3, [r0], #4
	str	r3, [r0], #4
	str	r3, [r0], #4
	str	r3, [r0], #4
	teq	r0, r6
	bne	1b

	ldr	r7, [r10, #PROCINFO_MM_MMUFLAGS]

	/* Identity map of __turn_mmu_on .. __turn_mmu_on_end. */
	adr	r0, __turn_mmu_on_loc
	ldmia	r0, {r3, r5, r6}
	sub	r0, r0, r3		@ physical - virtual
	add	r5, r5, r0
	add	r6, r6, r0
	mov	r5, r5, lsr #SECTION_SHIFT
	mov	r6, r6, lsr #SECTION_SHIFT
1:	orr	r3, r7, r5, lsl #SECTION_SHIFT
	str	r3, [r4, r5, lsl #2]
	cmp	r5, r6
	addlo	r5, r5, #1
	blo	1b

	/* Kernel image: sections from 0xc0000000 to the one holding _end - 1. */
	add	r0, r4, #(PAGE_OFFSET >> (SECTION_SHIFT - 2))
	adr	r5, __kernel_sec_loc
	ldmia	r5, {r3, r6, r11, r12}	@ ., _end, kernel_sec_start, kernel_sec_end
	sub	r5, r5, r3		@ physical - virtual
	sub	r6, r6, #1
	mov	r6, r6, lsr #SECTION_SHIFT
	sub	r6, r6, #(PAGE_OFFSET >> SECTION_SHIFT)	@ last section index
	orr	r3, r8, r7
	add	r6, r0, r6, lsl #2	@ last entry
1:	str	r3, [r0], #4
	add	r3, r3, #SECTION_SIZE
	cmp	r0, r6
	bls	1b
	add	r11, r11, r5
	add	r12, r12, r5
	mov	r0, #0
	str	r8, [r11]		@ kernel_sec_start (64-bit)
	str	r0, [r11, #4]
	bic	r3, r3, r7		@ physical address after the last section
	str	r3, [r12]		@ kernel_sec_end (64-bit)
	str	r0, [r12, #4]

	/* Boot blob window: two sections at FDT_FIXED_BASE. */
	movs	r0, r2
	beq	2f
	mov	r0, r0, lsr #SECTION_SHIFT
	orr	r3, r7, r0, lsl #SECTION_SHIFT
	add	r0, r4, #(FDT_FIXED_BASE >> (SECTION_SHIFT - 2)) & 0xff00
	add	r0, r0, #(FDT_FIXED_BASE >> (SECTION_SHIFT - 2)) & 0x00ff
	str	r3, [r0], #4
	add	r3, r3, #SECTION_SIZE
	str	r3, [r0]
2:	ret	lr
ENDPROC(__create_page_tables)

	.align	2
__turn_mmu_on_loc:
	.long	.
	.long	__turn_mmu_on
	.long	__turn_mmu_on_end
__kernel_sec_loc:
	.long	.
	.long	_end
	.long	kernel_sec_start
	.long	kernel_sec_end

/*
 * Keep only a blob pointer that is word aligned and starts with the
 * device-tree magic or a core tag; anything else becomes 0.
 */
__vet_atags:
	tst	r2, #0x3
	bne	1f
	ldr	r5, [r2, #0]
	ldr	r6, =FDT_MAGIC_LE
	cmp	r5, r6
	beq	2f
	cmp	r5, #ATAG_CORE_SIZE
	cmpne	r5, #ATAG_CORE_SIZE_EMPTY
	bne	1f
	ldr	r5, [r2, #4]
	ldr	r6, =ATAG_CORE
	cmp	r5, r6
	bne	1f
2:	ret	lr
1:	mov	r2, #0
	ret	lr
ENDPROC(__vet_atags)
	.ltorg

/*
 * Processor lookup by main ID (r9). Returns the physical address of the
 * matching record in r5, or 0. Runs with the MMU on or off.
 */
__lookup_processor_type:
	adr	r3, __lookup_processor_type_data
	ldmia	r3, {r4 - r6}
	sub	r3, r3, r4		@ physical - virtual
	add	r5, r5, r3
	add	r6, r6, r3
1:	ldmia	r5, {r3, r4}		@ value, mask
	and	r4, r4, r9
	teq	r3, r4
	beq	2f
	add	r5, r5, #PROC_INFO_SZ
	cmp	r5, r6
	blo	1b
	mov	r5, #0
2:	ret	lr
ENDPROC(__lookup_processor_type)

	.align	2
	.type	__lookup_processor_type_data, %object
__lookup_processor_type_data:
	.long	.
	.long	__proc_info_begin
	.long	__proc_info_end
	.size	__lookup_processor_type_data, . - __lookup_processor_type_data
	.equ	PROC_INFO_SZ, 52

__error_p:
1:	wfe
	b	1b
ENDPROC(__error_p)

/*
 * Uniprocessor detection. On a uniprocessor the SMP alternatives table is
 * applied; caches are still off, so no maintenance is needed.
 */
__fixup_smp:
	and	r3, r9, #0x000f0000	@ architecture field
	teq	r3, #0x000f0000		@ CPUID scheme?
	bne	__fixup_smp_on_up	@ no: uniprocessor

	bic	r3, r9, #0x00ff0000
	bic	r3, r3, #0x0000000f	@ part number
	mov	r4, #0x41000000
	orr	r4, r4, #0x0000b000
	orr	r4, r4, #0x00000020	@ ARM11 MPCore
	teq	r3, r4
	reteq	lr			@ always SMP

	mrc	p15, 0, r0, c0, c0, 5	@ multiprocessor affinity
	and	r0, r0, #0xc0000000
	teq	r0, #0x80000000		@ multiprocessing extensions, not UP
	bne	__fixup_smp_on_up

	movw	r4, #0xc090
	movt	r4, #0x4100		@ Cortex-A9
	teq	r3, r4
	bxne	lr			@ other multiprocessor: SMP

	mrc	p15, 4, r0, c15, c0, 0	@ configuration base address
	teq	r0, #0
	beq	__fixup_smp_on_up
	ldr	r0, [r0, #4]		@ SCU configuration
	tst	r0, #0x3		@ CPUs - 1
	bxne	lr
__fixup_smp_on_up:
	adr	r0, 1f
	ldmia	r0, {r3 - r5}
	sub	r3, r0, r3
	add	r4, r4, r3
	add	r5, r5, r3
	b	__do_fixup_smp_on_up
ENDPROC(__fixup_smp)

	.align	2
1:	.word	.
	.word	__smpalt_begin
	.word	__smpalt_end

	.pushsection .data
	.align	2
	.globl	smp_on_up
	.type	smp_on_up, %object
smp_on_up:
	ALT_SMP(.long	1)
	ALT_UP(.long	0)
	.size	smp_on_up, . - smp_on_up
	.popsection

	.text
/* r4 = first entry, r5 = end; each entry: site offset, replacement word. */
__do_fixup_smp_on_up:
	cmp	r4, r5
	reths	lr
	ldmia	r4, {r0, r6}
	str	r6, [r4, r0]
	add	r4, r4, #8
	b	__do_fixup_smp_on_up
ENDPROC(__do_fixup_smp_on_up)

/* void fixup_smp(const void *table, unsigned long size) */
ENTRY(fixup_smp)
	stmfd	sp!, {r4 - r6, lr}
	mov	r4, r0
	add	r5, r0, r1
	bl	__do_fixup_smp_on_up
	ldmfd	sp!, {r4 - r6, pc}
ENDPROC(fixup_smp)

/*
 * Physical-to-virtual patching. r8 = RAM base. Stores __pv_phys_pfn_offset
 * and __pv_offset and patches every site of the built-in table.
 */
__fixup_pv_table:
	adr	r0, 1f
	ldmia	r0, {r3 - r7}		@ ., table begin, table end, pfn offset, offset
	mvn	ip, #0
	subs	r3, r0, r3		@ physical - virtual = RAM base - PAGE_OFFSET
	add	r4, r4, r3
	add	r5, r5, r3
	add	r6, r6, r3
	add	r7, r7, r3
	mov	r0, r8, lsr #PAGE_SHIFT
	str	r0, [r6]		@ __pv_phys_pfn_offset
	strcc	ip, [r7, #4]		@ high word: all ones below PAGE_OFFSET
	movcs	ip, #0
	strcs	ip, [r7, #4]
	str	r3, [r7]		@ low word
	mov	r0, r3, lsl #11		@ bits 20-0 of the offset must be clear
	teq	r0, #0
	bne	__error_pv
	b	__fixup_a_pv_table
ENDPROC(__fixup_pv_table)

	.align	2
1:	.long	.
	.long	__pv_table_begin
	.long	__pv_table_end
	.long	__pv_phys_pfn_offset
	.long	__pv_offset

__error_pv:
1:	wfe
	b	1b
ENDPROC(__error_pv)

	.text
/* r3 = offset, r4 = first entry, r5 = end; each entry is the site's offset. */
__fixup_a_pv_table:
	mov	r6, r3, lsr #24		@ offset bits 31-24
	mov	r0, r3, lsr #20
	and	r0, r0, #0xf
	mov	r0, r0, lsl #4		@ offset bits 23-20 in immediate bits 7-4
2:	cmp	r4, r5
	bxhs	lr
	ldr	r7, [r4]
	add	r7, r7, r4		@ site
	ldr	ip, [r7]
	bic	ip, ip, #0xff
	tst	ip, #0x800		@ top bit of the rotation field
	orreq	ip, ip, r6
	orrne	ip, ip, r0
	str	ip, [r7]
	add	r4, r4, #4
	b	2b
ENDPROC(__fixup_a_pv_table)

/* void fixup_pv_table(const void *table, unsigned long size) */
ENTRY(fixup_pv_table)
	stmfd	sp!, {r4 - r7, lr}
	ldr	r2, =__pv_offset
	ldr	r3, [r2]
	mov	r4, r0
	add	r5, r0, r1
	bl	__fixup_a_pv_table
	ldmfd	sp!, {r4 - r7, pc}
ENDPROC(fixup_pv_table)
	.ltorg

	.data
	.align	3
	.globl	__pv_offset
	.type	__pv_offset, %object
__pv_offset:
	.quad	0
	.size	__pv_offset, 8
	.globl	__pv_phys_pfn_offset
	.type	__pv_phys_pfn_offset, %object
__pv_phys_pfn_offset:
	.long	0
	.size	__pv_phys_pfn_offset, 4
	.globl	kernel_sec_start
	.type	kernel_sec_start, %object
kernel_sec_start:
	.quad	0
	.size	kernel_sec_start, 8
	.globl	kernel_sec_end
	.type	kernel_sec_end, %object
kernel_sec_end:
	.quad	0
	.size	kernel_sec_end, 8

/*
 * lookup_processor_type(main ID) from C: the record (virtual) or NULL.
 */
	.text
ENTRY(lookup_processor_type)
	stmfd	sp!, {r4 - r6, r9, lr}
	mov	r9, r0
	bl	__lookup_processor_type
	cmp	r5, #0
	movne	r0, r5
	moveq	r0, #0
	ldmfd	sp!, {r4 - r6, r9, pc}
ENDPROC(lookup_processor_type)

/*
 * Secondary CPUs enter here with the MMU off; secondary_data holds their
 * page tables, stack and idle task.
 */
	.arm
	.text
ENTRY(secondary_startup)
	bl	__hyp_stub_install_secondary
	safe_svcmode_maskall r9
	mrc	p15, 0, r9, c0, c0, 0
	bl	__lookup_processor_type
	movs	r10, r5
	beq	__error_p

	adr	r4, __secondary_data_loc
	ldmia	r4, {r5, r7}		@ ., secondary_data
	sub	lr, r4, r5		@ physical - virtual
	add	r3, r7, lr
	ldr	r4, [r3, #0]		@ pgdir, low word (translation table base 0)
	ldr	r8, [r3, #8]		@ swapper_pg_dir (translation table base 1)
	ldr	r13, =__secondary_switched
	adr	r3, 9f
	ldmia	r3, {r5, r6}
	sub	r5, r3, r5
	add	lr, r6, r5		@ physical address of __enable_mmu
	ldr	r12, [r10, #PROCINFO_INITFUNC]
	add	r12, r12, r10
	ret	r12
ENDPROC(secondary_startup)
	.ltorg
	.align	2
9:	.long	.
	.long	__enable_mmu

	.align	2
	.type	__secondary_data_loc, %object
__secondary_data_loc:
	.long	.
	.long	secondary_data

ENTRY(__secondary_switched)
	mrc	p15, 0, r0, c2, c0, 1	@ translation table base 1
	mcr	p15, 0, r0, c2, c0, 0	@ into base 0: leave the identity map
	isb
	ldr	r7, =secondary_data
	ldr	sp, [r7, #12]		@ stack
	ldr	r0, [r7, #16]		@ task
	mov	fp, #0
	b	secondary_start_kernel
ENDPROC(__secondary_switched)
	.ltorg

/*
 * r0 = control register value, r4 = translation table base 0 value,
 * r13 = virtual continuation address.
 */
ENTRY(__enable_mmu)
	bic	r0, r0, #(1 << 1)	@ no alignment checking
	mov	r5, #0x51		@ domains 0, 2, 3 client; 1 no access
	mcr	p15, 0, r5, c3, c0, 0
	mcr	p15, 0, r4, c2, c0, 0
	b	__turn_mmu_on
ENDPROC(__enable_mmu)

/*
 * Lies in its own identity-mapped section(s); must not cross into code
 * that is not identity mapped while the MMU changes.
 */
	.pushsection ".idmap.text", "ax"
	.align	5
ENTRY(__turn_mmu_on)
	mov	r0, r0
	isb
	mcr	p15, 0, r0, c1, c0, 0	@ control register: MMU on
	mrc	p15, 0, r3, c0, c0, 0	@ read main ID
	isb
	mov	r3, r3
	mov	r3, r13
	ret	r3
__turn_mmu_on_end:
ENDPROC(__turn_mmu_on)
	.popsection

/*
 * First code at virtual addresses: clear .bss, set the boot stack and the
 * current-task register, record the hand-off values, enter start_kernel.
 * r0 = control register value, r1 = machine, r2 = blob, r9 = main ID.
 */
	.section ".init.text", "ax"
__mmap_switched:
	ldr	r4, =__bss_start
	ldr	r5, =__bss_stop
	mov	r6, #0
1:	cmp	r4, r5
	strlo	r6, [r4], #4
	blo	1b

	ldr	sp, =init_thread_union + THREAD_START_SP
	ldr	r4, =init_task
	mcr	p15, 0, r4, c13, c0, 3	@ user read-only thread register

	ldr	r4, =processor_id
	str	r9, [r4]
	ldr	r4, =__machine_arch_type
	str	r1, [r4]
	ldr	r4, =__atags_pointer
	str	r2, [r4]
	ldr	r4, =cr_alignment
	str	r0, [r4]
	mov	fp, #0
	mov	lr, #0
	b	start_kernel
ENDPROC(__mmap_switched)
	.ltorg

	.data
	.align	2
	.globl	processor_id
processor_id:		.long	0
	.globl	__machine_arch_type
__machine_arch_type:	.long	0
	.globl	__atags_pointer
__atags_pointer:	.long	0
	.globl	cr_alignment
cr_alignment:		.long	0
