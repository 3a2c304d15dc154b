// Checks the hand-written offsets of <asm/asm-offsets.h> against the
// structures the assembler code reads through them.
#include <asm/asm-offsets.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <telvo/sched.h>
#include <telvo/mm_types.h>

#define CHECK_OFFSET(sym, type, member) \
	static_assert(sym == __builtin_offsetof(type, member), #sym " does not match " #type "." #member)

CHECK_OFFSET(MM_CONTEXT_ID, struct mm_struct, context.id);

CHECK_OFFSET(S_R0, struct pt_regs, ARM_r0);
CHECK_OFFSET(S_R1, struct pt_regs, ARM_r1);
CHECK_OFFSET(S_R2, struct pt_regs, ARM_r2);
CHECK_OFFSET(S_R3, struct pt_regs, ARM_r3);
CHECK_OFFSET(S_R4, struct pt_regs, ARM_r4);
CHECK_OFFSET(S_R5, struct pt_regs, ARM_r5);
CHECK_OFFSET(S_R6, struct pt_regs, ARM_r6);
CHECK_OFFSET(S_R7, struct pt_regs, ARM_r7);
CHECK_OFFSET(S_R8, struct pt_regs, ARM_r8);
CHECK_OFFSET(S_R9, struct pt_regs, ARM_r9);
CHECK_OFFSET(S_R10, struct pt_regs, ARM_r10);
CHECK_OFFSET(S_FP, struct pt_regs, ARM_fp);
CHECK_OFFSET(S_IP, struct pt_regs, ARM_ip);
CHECK_OFFSET(S_SP, struct pt_regs, ARM_sp);
CHECK_OFFSET(S_LR, struct pt_regs, ARM_lr);
CHECK_OFFSET(S_PC, struct pt_regs, ARM_pc);
CHECK_OFFSET(S_PSR, struct pt_regs, ARM_cpsr);
CHECK_OFFSET(S_OLD_R0, struct pt_regs, ARM_ORIG_r0);
static_assert(PT_REGS_SIZE == sizeof(struct pt_regs));
CHECK_OFFSET(SVC_DACR, struct svc_pt_regs, dacr);
static_assert(SVC_REGS_SIZE == sizeof(struct svc_pt_regs));

CHECK_OFFSET(TI_FLAGS, struct thread_info, flags);
CHECK_OFFSET(TI_PREEMPT, struct thread_info, preempt_count);
CHECK_OFFSET(TI_PREEMPT_LAZY, struct thread_info, preempt_lazy_count);
CHECK_OFFSET(TI_CPU, struct thread_info, cpu);
CHECK_OFFSET(TI_CPU_DOMAIN, struct thread_info, cpu_domain);
CHECK_OFFSET(TI_CPU_SAVE, struct thread_info, cpu_context);
CHECK_OFFSET(TI_ABI_SYSCALL, struct thread_info, abi_syscall);
CHECK_OFFSET(TI_USED_CP, struct thread_info, used_cp);
CHECK_OFFSET(TI_TP_VALUE, struct thread_info, tp_value);
CHECK_OFFSET(TI_VFPSTATE, struct thread_info, vfpstate);
static_assert(TI_FPSTATE == sizeof(struct thread_info), "the emulator state follows the VFP state");
static_assert(__builtin_offsetof(struct task_struct, thread_info) == 0, "current is also its thread_info");
