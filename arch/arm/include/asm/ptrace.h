#pragma once
/*
 * The saved register frame of an exception or system call. Its layout is
 * also the general register set that tracers and core dumps see, and the
 * entry code addresses it by the offsets in <asm/asm-offsets.h>.
 */
#include <telvo/types.h>

// Processor status bits.
#define USR_MODE 0x00000010
#define FIQ_MODE 0x00000011
#define IRQ_MODE 0x00000012
#define SVC_MODE 0x00000013
#define MON_MODE 0x00000016
#define ABT_MODE 0x00000017
#define HYP_MODE 0x0000001a
#define UND_MODE 0x0000001b
#define SYSTEM_MODE 0x0000001f
#define MODE32_BIT 0x00000010
#define MODE_MASK 0x0000001f
#define PSR_T_BIT 0x00000020
#define PSR_F_BIT 0x00000040
#define PSR_I_BIT 0x00000080
#define PSR_A_BIT 0x00000100
#define PSR_E_BIT 0x00000200
#define PSR_J_BIT 0x01000000
#define PSR_Q_BIT 0x08000000
#define PSR_V_BIT 0x10000000
#define PSR_C_BIT 0x20000000
#define PSR_Z_BIT 0x40000000
#define PSR_N_BIT 0x80000000

// Domain access control values: user domain closed while the kernel runs,
// open on the way back to user mode.
#define DACR_UACCESS_DISABLE 0x51
#define DACR_UACCESS_ENABLE 0x55

struct pt_regs {
	unsigned long uregs[18];
};

// A kernel-mode frame also keeps the domain access value of the
// interrupted code, restored on return.
struct svc_pt_regs {
	struct pt_regs regs;
	u32 dacr;
};

#define ARM_cpsr uregs[16]
#define ARM_pc uregs[15]
#define ARM_lr uregs[14]
#define ARM_sp uregs[13]
#define ARM_ip uregs[12]
#define ARM_fp uregs[11]
#define ARM_r10 uregs[10]
#define ARM_r9 uregs[9]
#define ARM_r8 uregs[8]
#define ARM_r7 uregs[7]
#define ARM_r6 uregs[6]
#define ARM_r5 uregs[5]
#define ARM_r4 uregs[4]
#define ARM_r3 uregs[3]
#define ARM_r2 uregs[2]
#define ARM_r1 uregs[1]
#define ARM_r0 uregs[0]
#define ARM_ORIG_r0 uregs[17]

#if __SIZEOF_LONG__ == 4
static_assert(sizeof(struct pt_regs) == 18 * 4, "user-visible register set");
static_assert(__builtin_offsetof(struct pt_regs, ARM_sp) == 52, "entry code offsets");
static_assert(__builtin_offsetof(struct pt_regs, ARM_pc) == 60, "entry code offsets");
static_assert(__builtin_offsetof(struct pt_regs, ARM_cpsr) == 64, "entry code offsets");
static_assert(__builtin_offsetof(struct pt_regs, ARM_ORIG_r0) == 68, "entry code offsets");
static_assert(sizeof(struct svc_pt_regs) == 76, "entry code frame size");
static_assert(__builtin_offsetof(struct svc_pt_regs, dacr) == 72, "entry code offsets");
#endif

#define to_svc_pt_regs(r) ((struct svc_pt_regs *)(r))

#define processor_mode(regs) ((regs)->ARM_cpsr & MODE_MASK)
#define user_mode(regs) (((regs)->ARM_cpsr & 0xf) == 0)
#define thumb_mode(regs) (((regs)->ARM_cpsr & PSR_T_BIT) != 0)
#define isa_mode(regs) ((((regs)->ARM_cpsr & PSR_J_BIT) >> 23) | (((regs)->ARM_cpsr & PSR_T_BIT) >> 5))
#define interrupts_enabled(regs) (!((regs)->ARM_cpsr & PSR_I_BIT))
#define fast_interrupts_enabled(regs) (!((regs)->ARM_cpsr & PSR_F_BIT))
#define instruction_pointer(regs) ((regs)->ARM_pc)
#define user_stack_pointer(regs) ((regs)->ARM_sp)
#define frame_pointer(regs) ((regs)->ARM_fp)
