#pragma once
/*
 * Structure offsets used by assembler code, fixed by hand;
 * arch/arm/kernel/asm-offsets.cpp checks them against the structures.
 */
// mm_struct.context.id (low word: ASID and generation bits).
#define MM_CONTEXT_ID 0

/*
 * The saved register frame (struct pt_regs, struct svc_pt_regs) and the
 * thread information (struct thread_info); arch/arm/kernel/asm-offsets.cpp
 * checks these against the structures.
 */
#define S_R0 0
#define S_R1 4
#define S_R2 8
#define S_R3 12
#define S_R4 16
#define S_R5 20
#define S_R6 24
#define S_R7 28
#define S_R8 32
#define S_R9 36
#define S_R10 40
#define S_FP 44
#define S_IP 48
#define S_SP 52
#define S_LR 56
#define S_PC 60
#define S_PSR 64
#define S_OLD_R0 68
#define PT_REGS_SIZE 72
#define SVC_DACR 72
#define SVC_REGS_SIZE 76

#define TI_FLAGS 0
#define TI_PREEMPT 4
#define TI_PREEMPT_LAZY 8
#define TI_CPU 12
#define TI_CPU_DOMAIN 16
#define TI_CPU_SAVE 20
#define TI_ABI_SYSCALL 68
#define TI_USED_CP 72
#define TI_TP_VALUE 88
#define TI_VFPSTATE 96
#define TI_FPSTATE 376
