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
