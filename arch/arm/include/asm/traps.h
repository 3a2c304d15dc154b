#pragma once
// Traps, undefined-instruction hooks and oops reports.
#include <telvo/types.h>
#include <telvo/list.h>
#include <telvo/percpu.h>

struct pt_regs;
struct task_struct;

// Claims the undefined instructions with (instr & instr_mask) == instr_val
// taken while (cpsr & cpsr_mask) == cpsr_val. fn returns 0 when it handled
// the instruction; the interrupted code then resumes at the saved PC, which
// fn must advance if the instruction is not to run again.
struct undef_hook {
	struct list_head node;
	u32 instr_mask;
	u32 instr_val;
	u32 cpsr_mask;
	u32 cpsr_val;
	int (*fn)(struct pt_regs *regs, unsigned int instr);
};

// Reasons of bad_mode.
#define BAD_PREFETCH 0
#define BAD_DATA 1
#define BAD_ADDREXCPTN 2
#define BAD_IRQ 3
#define BAD_UNDEFINSTR 4

// The permanently undefined instruction of BUG().
#define BUG_INSTR_VALUE 0xe7f001f2u
// Fills the unused parts of the vector page.
#define VECTORS_FILL_INSTR 0xe7fddef1u

// Per-CPU words the exception entry reads: the top of the interrupt stack,
// the task running (reloaded into the thread register on entry from user
// mode) and the top of the overflow stack.
DECLARE_PER_CPU(unsigned long, irq_stack_ptr);
DECLARE_PER_CPU(struct task_struct *, __entry_task);
DECLARE_PER_CPU(unsigned long, overflow_stack_ptr);

extern "C" {
void register_undef_hook(struct undef_hook *hook);
void unregister_undef_hook(struct undef_hook *hook);
void do_undefinstr(struct pt_regs *regs);
void arm_notify_die(const char *str, struct pt_regs *regs, int signo, int si_code, void *addr,
		    unsigned long err, unsigned long trap);
void die(const char *str, struct pt_regs *regs, int err);
__attribute__((noreturn)) void bad_mode(struct pt_regs *regs, int reason);
long arm_syscall(int no, struct pt_regs *regs);
void show_regs(struct pt_regs *regs);
void __show_regs(struct pt_regs *regs);
void __show_regs_alloc_free(struct pt_regs *regs);
void show_stack(struct task_struct *tsk, unsigned long *sp, const char *loglvl);
void dump_backtrace(struct pt_regs *regs, struct task_struct *tsk, const char *loglvl);
void dump_backtrace_entry(unsigned long where, unsigned long from, unsigned long frame, const char *loglvl);
void dump_mem(const char *lvl, const char *str, unsigned long bottom, unsigned long top);
void ptrace_break(struct pt_regs *regs);
void early_trap_init(void *vectors_base);
void handle_fiq_as_nmi(struct pt_regs *regs);
__attribute__((noreturn)) void handle_bad_stack(struct pt_regs *regs);
int allocate_overflow_stacks(void);
void __div0(void);
__attribute__((noreturn)) void __readwrite_bug(const char *fn);
void __pmd_error(const char *file, int line, unsigned long long pmd);
void __pgd_error(const char *file, int line, unsigned long long pgd);
// Hooks the breakpoint instructions of debuggers.
int ptrace_break_init(void);
// Called where the run-time library gives up; a BUG here.
__attribute__((noreturn)) void abort(void);

// The exception-entry text (vector stubs' handlers), for back-traces.
extern char __exception_text_start[], __exception_text_end[];
// The kuser helper block copied to the top of the vector page.
extern const u32 __kuser_helper_start[], __kuser_helper_end[];
}

static inline bool in_entry_text(unsigned long addr)
{
	return addr >= (unsigned long)__exception_text_start && addr < (unsigned long)__exception_text_end;
}
