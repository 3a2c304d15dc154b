#pragma once
/*
 * The signal frame as user space sees it: the saved registers, the
 * coprocessor blocks behind them, and the two frame forms.
 */
#include <telvo/types.h>
#include <telvo/signal.h>

struct sigcontext {
	unsigned long trap_no;
	unsigned long error_code;
	unsigned long oldmask;
	unsigned long arm_r0, arm_r1, arm_r2, arm_r3, arm_r4, arm_r5, arm_r6, arm_r7, arm_r8, arm_r9, arm_r10;
	unsigned long arm_fp;
	unsigned long arm_ip;
	unsigned long arm_sp;
	unsigned long arm_lr;
	unsigned long arm_pc;
	unsigned long arm_cpsr;
	unsigned long fault_address;
};

// struct user_stack (the user's stack_t) comes from telvo/signal.h.

#define IWMMXT_MAGIC 0x12ef842a
#define DUMMY_MAGIC 0xb0d9ed01
#define VFP_MAGIC 0x56465001
#define IWMMXT_STORAGE_SIZE 152

struct iwmmxt_sigframe {
	unsigned long magic;
	unsigned long size;
	u8 storage[IWMMXT_STORAGE_SIZE];
};

struct user_vfp {
	u64 fpregs[32];
	unsigned long fpscr;
} __attribute__((aligned(8)));

struct user_vfp_exc {
	unsigned long fpexc;
	unsigned long fpinst;
	unsigned long fpinst2;
};

struct vfp_sigframe {
	unsigned long magic;
	unsigned long size;
	struct user_vfp ufp;
	struct user_vfp_exc ufp_exc;
} __attribute__((aligned(8)));

struct aux_sigframe {
	struct iwmmxt_sigframe iwmmxt;
	struct vfp_sigframe vfp;
	unsigned long end_magic;
} __attribute__((aligned(8)));

struct ucontext {
	unsigned long uc_flags;
	u32 uc_link;
	struct user_stack uc_stack;
	struct sigcontext uc_mcontext;
	sigset_t uc_sigmask;
	int __unused[32 - (sizeof(sigset_t) / sizeof(int))];
	unsigned long uc_regspace[128] __attribute__((aligned(8)));
};

struct sigframe {
	struct ucontext uc;
	unsigned long retcode[4];
};

struct rt_sigframe {
	u8 info[128];
	struct sigframe sig;
};

// uc_flags of a plain frame: a value no trap number takes.
#define SIGFRAME_UC_FLAGS 0x5ac3c35a

static_assert(sizeof(struct sigcontext) == 84);
static_assert(__builtin_offsetof(struct sigcontext, arm_r0) == 12);
static_assert(__builtin_offsetof(struct sigcontext, arm_cpsr) == 76);
static_assert(sizeof(struct user_stack) == 12);
static_assert(sizeof(struct iwmmxt_sigframe) == 160);
static_assert(sizeof(struct user_vfp) == 264);
static_assert(sizeof(struct vfp_sigframe) == 288);
static_assert(__builtin_offsetof(struct vfp_sigframe, ufp) == 8);
static_assert(__builtin_offsetof(struct vfp_sigframe, ufp_exc) == 272);
static_assert(sizeof(struct aux_sigframe) == 456);
static_assert(__builtin_offsetof(struct aux_sigframe, vfp) == 160);
static_assert(__builtin_offsetof(struct aux_sigframe, end_magic) == 448);
static_assert(__builtin_offsetof(struct ucontext, uc_stack) == 8);
static_assert(__builtin_offsetof(struct ucontext, uc_mcontext) == 20);
static_assert(__builtin_offsetof(struct ucontext, uc_sigmask) == 104);
static_assert(__builtin_offsetof(struct ucontext, __unused) == 112);
static_assert(__builtin_offsetof(struct ucontext, uc_regspace) == 232);
static_assert(sizeof(struct ucontext) == 744);
static_assert(sizeof(struct aux_sigframe) <= sizeof(((struct ucontext *)0)->uc_regspace));
static_assert(__builtin_offsetof(struct sigframe, retcode) == 744);
static_assert(sizeof(struct sigframe) == 760);
static_assert(__builtin_offsetof(struct rt_sigframe, sig) == 128);
static_assert(sizeof(struct rt_sigframe) == 888);

struct pt_regs;
struct ksignal;

extern "C" {
// The return sequences copied into the signal-return page.
extern const unsigned long sigreturn_codes[17];
extern unsigned long signal_return_offset;
struct page *get_signal_page(void);
int setup_frame(struct ksignal *ksig, sigset_t *set, struct pt_regs *regs);
int setup_rt_frame(struct ksignal *ksig, sigset_t *set, struct pt_regs *regs);
long sys_sigreturn(struct pt_regs *regs);
long sys_rt_sigreturn(struct pt_regs *regs);

struct mm_struct;
struct vm_area_struct;
struct telvo_binprm;
int gate_vma_init(void);
struct vm_area_struct *get_gate_vma(struct mm_struct *mm);
int in_gate_area(struct mm_struct *mm, unsigned long addr);
int in_gate_area_no_mm(unsigned long addr);
const char *arch_vma_name(struct vm_area_struct *vma);
unsigned long sigpage_addr(unsigned long stack_start, unsigned int npages);
int arch_setup_additional_pages(struct telvo_binprm *bprm, int uses_interp);
}
