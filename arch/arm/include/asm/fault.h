#pragma once
// Decoding of data and prefetch aborts.
#include <telvo/types.h>

struct pt_regs;
struct mm_struct;

// Handler of one fault-status row: 0 when the fault was handled.
typedef int (*fsr_fn_t)(unsigned long addr, unsigned int fsr, struct pt_regs *regs);

struct fsr_info {
	fsr_fn_t fn;
	int sig;
	int code;
	const char *name;
};

extern "C" {
// Rows selected by the short-descriptor fault status (status bit 10 gives row bit 4).
extern struct fsr_info fsr_info[32];
extern struct fsr_info ifsr_info[32];

void hook_fault_code(int nr, fsr_fn_t fn, int sig, int code, const char *name);
void hook_ifault_code(int nr, fsr_fn_t fn, int sig, int code, const char *name);
int exceptions_init(void);
void do_DataAbort(unsigned long addr, unsigned int fsr, struct pt_regs *regs);
void do_PrefetchAbort(unsigned long addr, unsigned int ifsr, struct pt_regs *regs);
void do_bad_area(unsigned long addr, unsigned int fsr, struct pt_regs *regs);
int fixup_exception(struct pt_regs *regs);
void show_pte(const char *lvl, struct mm_struct *mm, unsigned long addr);
void early_abt_enable(void);
__attribute__((noreturn)) void die_kernel_fault(const char *msg, struct mm_struct *mm, unsigned long addr,
						unsigned int fsr, struct pt_regs *regs);
}
