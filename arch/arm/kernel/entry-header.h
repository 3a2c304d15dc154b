/*
 * Macros shared by the exception entry (entry-armv.S) and the system-call
 * entry (entry-common.S).
 */
#pragma once
#include <asm/assembler.h>
#include <asm/asm-offsets.h>
#include <asm/thread_info.h>

#define PSR_T_BIT 0x20
#define DACR_UACCESS_DISABLE 0x51
#define DACR_UACCESS_ENABLE 0x55
#define BUG_INSTR_VALUE 0xe7f001f2

@ Registers with a fixed role on the user-return paths.
why	.req	r8		@ non-zero: returning from a system call
tsk	.req	r9		@ the current thread_info

	.macro	get_thread_info, rd
	mrc	p15, 0, \rd, c13, c0, 3		@ current task = its thread_info
	.endm

	.macro	disable_irq_notrace
	cpsid	i
	.endm

	.macro	enable_irq_notrace
	cpsie	i
	.endm

@ Close (0x51) or open (0x55) the user domain.
	.macro	uaccess_disable, tmp, isb=1
	mov	\tmp, #DACR_UACCESS_DISABLE
	mcr	p15, 0, \tmp, c3, c0, 0
	.if	\isb
	isb
	.endif
	.endm

	.macro	uaccess_enable, tmp, isb=1
	mov	\tmp, #DACR_UACCESS_ENABLE
	mcr	p15, 0, \tmp, c3, c0, 0
	.if	\isb
	isb
	.endif
	.endm

/*
 * Per-CPU words: the privileged thread register holds the offset of this
 * CPU's per-CPU unit from the static per-CPU section.
 */

@ rd = this CPU's copy of the word-sized per-CPU variable sym; tmp is clobbered.
	.macro	ldr_this_cpu, rd, sym, tmp
	movw	\rd, #:lower16:\sym
	movt	\rd, #:upper16:\sym
	mrc	p15, 0, \tmp, c13, c0, 4
	ldr	\rd, [\rd, \tmp]
	.endm

/*
 * The same with rd as the only register (the stack-overflow path has no
 * other): pc-relative, over three group relocations. Each relocation takes
 * sym minus its own instruction's address, plus the immediate written in
 * the instruction; the immediates, computed from the labels, bring all
 * three back to sym minus the pc value that the add reads.
 */
	.macro	ldr_this_cpu_pcrel, rd, sym
	mrc	p15, 0, \rd, c13, c0, 4
.Lthis_cpu_pc_\@:
	add	\rd, \rd, pc
	.reloc	.Lthis_cpu0_\@, R_ARM_ALU_PC_G0_NC, \sym
	.reloc	.Lthis_cpu1_\@, R_ARM_ALU_PC_G1_NC, \sym
	.reloc	.Lthis_cpu2_\@, R_ARM_LDR_PC_G2, \sym
.Lthis_cpu0_\@:
	sub	\rd, \rd, #(.Lthis_cpu_pc_\@ + 8 - .Lthis_cpu0_\@)
.Lthis_cpu1_\@:
	add	\rd, \rd, #(.Lthis_cpu1_\@ - .Lthis_cpu_pc_\@ - 8)
.Lthis_cpu2_\@:
	ldr	\rd, [\rd, #(.Lthis_cpu2_\@ - .Lthis_cpu_pc_\@ - 8)]
	.endm

/*
 * Final return to user mode from the frame at sp: the user TLS value into
 * the read-only thread register, user domain open, a kernel bug trap if the
 * frame's status is not user mode with IRQs enabled, the exclusive monitor
 * cleared, then all user registers reloaded. IRQs must be masked.
 */
	.macro	restore_user_regs
	ldr	r1, [tsk, #TI_TP_VALUE]
	mcr	p15, 0, r1, c13, c0, 3
	uaccess_enable r1, isb=0
	ldr	r1, [sp, #S_PSR]
	tst	r1, #0x8f		@ mode bits 3-0 and the IRQ mask
	beq	1f
	.inst	BUG_INSTR_VALUE
1:	msr	spsr_cxsf, r1
	sub	r2, sp, #4
	strex	r1, r2, [r2]		@ clear the exclusive monitor (free stack below the frame)
	ldmia	sp, {r0 - lr}^		@ user registers
	add	sp, sp, #PT_REGS_SIZE
	ldr	lr, [sp, #S_PC - PT_REGS_SIZE]
	movs	pc, lr			@ back to user mode
	.endm
