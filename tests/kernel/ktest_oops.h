#pragma once
// Tests that provoke an oops or a warning on purpose, and read the log.
#include <telvo/types.h>
#include <telvo/compiler.h>

struct ktest_jmp_buf {
	u32 regs[11]; // r4-r11, sp, lr, cpsr
};

extern "C" {
int ktest_setjmp(struct ktest_jmp_buf *jb) __attribute__((returns_twice));
__noreturn void ktest_longjmp(struct ktest_jmp_buf *jb, int val);

// The entry tests' assembler helpers, beside ktest_setjmp.
// Stores the address of its trapping instruction in insn_addr[0], loads the
// patterns and executes an undefined instruction nothing claims.
__noreturn void ktest_trap_with_patterns(u32 *insn_addr);
// Spins with IRQs enabled until *flag is set or spins run out, then stores
// r0-r12 and the stack pointer after and before the wait in out.
void ktest_irq_probe(u32 out[15], volatile u32 *flag, u32 spins);
// Calls the kuser helper at fn with a0-a2; the status after it in *cpsr_out.
u32 ktest_kuser_call(u32 fn, u32 a0, u32 a1, u32 a2, u32 *cpsr_out);
}

// Start of the log records of the last expect_oops, the taint it left and
// the signal that would have ended the task.
extern u64 oops_log_start;
extern unsigned long oops_taint;
extern int oops_signr;

// True when a log record from sequence number start on contains needle.
bool log_has_from(u64 start, const char *needle);
// How many log records from start on contain needle.
int log_count_from(u64 start, const char *needle);
// The sequence number the next log record will get.
u64 log_next_seq(void);
// Runs fn(arg), which must oops; true when it did. The report's records
// start at oops_log_start. State an oops changes for good is put back.
bool expect_oops(void (*fn)(void *), void *arg);
bool oops_log_has(const char *needle);
