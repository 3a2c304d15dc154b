/* Helpers for the ARM assembler sources. */
#pragma once
#ifdef __ASSEMBLER__

#define ENTRY(name) \
	.globl name; \
	.align 2; \
	.type name, %function; \
name:
#define ENDPROC(name) .size name, . - name
#define ENDDATA(name) .size name, . - name

/* Processor mode bits of the CPSR. */
#define USR_MODE 0x10
#define FIQ_MODE 0x11
#define IRQ_MODE 0x12
#define SVC_MODE 0x13
#define ABT_MODE 0x17
#define HYP_MODE 0x1a
#define UND_MODE 0x1b
#define SYSTEM_MODE 0x1f
#define MODE_MASK 0x1f
#define PSR_F_BIT 0x40
#define PSR_I_BIT 0x80
#define PSR_A_BIT 0x100

/*
 * SMP alternatives: ALT_SMP gives the instruction (or word) used on SMP
 * systems, the ALT_UP that follows records the replacement that the
 * uniprocessor fix-up writes over it. Entry: offset of the site relative to
 * the entry, then the replacement word.
 */
#define ALT_SMP(instr...) \
9998:	instr
#define ALT_UP(instr...) \
	.pushsection ".alt.smp.init", "a"; \
	.align 2; \
	.long 9998b - .; \
9997:	instr; \
	.if . - 9997b != 4; \
	.error "ALT_UP() content must assemble to exactly 4 bytes"; \
	.endif; \
	.popsection

	.macro ret, reg
	bx \reg
	.endm
	.macro reteq, reg
	bxeq \reg
	.endm
	.macro retne, reg
	bxne \reg
	.endm
	.macro reths, reg
	bxhs \reg
	.endm

/*
 * Enter supervisor mode with IRQ and FIQ masked. From hypervisor mode this
 * takes an exception return, which also masks asynchronous aborts.
 */
	.macro safe_svcmode_maskall, reg
	mrs	\reg, cpsr
	eor	\reg, \reg, #HYP_MODE
	tst	\reg, #MODE_MASK
	bic	\reg, \reg, #MODE_MASK
	orr	\reg, \reg, #(PSR_I_BIT | PSR_F_BIT | SVC_MODE)
	bne	1f
	orr	\reg, \reg, #PSR_A_BIT
	adr	lr, 2f
	msr	spsr_cxsf, \reg
	.inst	0xe12ef30e		@ msr elr_hyp, lr
	.inst	0xe160006e		@ eret
1:	msr	cpsr_c, \reg
2:
	.endm

/* Position-independent address of a symbol while the MMU is off. */
	.macro badr, reg, sym
	adr \reg, \sym
	.endm

#endif

@ Speculation barrier (emitted as a word for assemblers that lack the name).
	.macro	csdb
	.inst	0xe320f014
	.endm

/*
 * An instruction that touches user memory: a fault in it resumes at fixup
 * through the exception table.
 */
	.macro	uaccess_insn, fixup, instr:vararg
9999:	\instr
	.pushsection __ex_table, "a"
	.align	3
	.long	9999b, \fixup
	.popsection
	.endm
