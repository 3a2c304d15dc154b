#pragma once
// Taint flags, oops bracketing and the oops-to-panic switch.
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/atomic.h>

struct pt_regs;
struct atomic_notifier_head;

#define TAINT_PROPRIETARY_MODULE 0
#define TAINT_FORCED_MODULE 1
#define TAINT_CPU_OUT_OF_SPEC 2
#define TAINT_FORCED_RMMOD 3
#define TAINT_MACHINE_CHECK 4
#define TAINT_BAD_PAGE 5
#define TAINT_USER 6
#define TAINT_DIE 7
#define TAINT_OVERRIDDEN_ACPI_TABLE 8
#define TAINT_WARN 9
#define TAINT_CRAP 10
#define TAINT_FIRMWARE_WORKAROUND 11
#define TAINT_OOT_MODULE 12
#define TAINT_UNSIGNED_MODULE 13
#define TAINT_SOFTLOCKUP 14
#define TAINT_LIVEPATCH 15
#define TAINT_AUX 16
#define TAINT_RANDSTRUCT 17
#define TAINT_TEST 18
#define TAINT_FLAGS_COUNT 19

// Lock-debugging state passed to add_taint.
#define LOCKDEP_STILL_OK 0
#define LOCKDEP_NOW_UNRELIABLE 1

extern "C" {
extern unsigned long tainted_mask;
extern int panic_on_oops;
extern int panic_timeout;
extern unsigned long panic_print;
extern int pause_on_oops;
extern bool crash_kexec_post_notifiers;
extern unsigned long panic_on_taint;
extern bool panic_on_taint_nousertaint;
extern int oops_in_progress;
// The CPU that panics, -1 while none does.
extern atomic_t panic_cpu;
// Kernel parameter "panic_on_warn" and sysctl "warn_limit" (0: no limit).
extern int panic_on_warn;
extern unsigned int warn_limit;
// Warnings so far; only grows.
extern atomic_t warn_count;
// Sysctl "oops_all_cpu_backtrace": every CPU's backtrace with an oops.
extern int sysctl_oops_all_cpu_backtrace;
// Called with event 0 and the panic text.
extern struct atomic_notifier_head panic_notifier_list;
// Set by a driver to blink an LED while panic waits (state 0 or 1): the
// milliseconds it spent.
extern long (*panic_blink)(int state);

// After a warning: panics when panic_on_warn is set or warn_limit is reached.
void check_panic_on_warn(const char *origin);
// The canary of code built with stack protection, and what it calls when
// the canary was overwritten.
extern unsigned long __stack_chk_guard;
__noreturn void __stack_chk_fail(void);

void add_taint(unsigned flag, int lockdep_ok);
bool test_taint(unsigned flag);
unsigned long get_taint(void);
const char *print_tainted(void);
void oops_enter(void);
void oops_exit(void);
// False while another CPU's oops report is being paused on.
bool oops_may_print(void);
// Panics from a context that may race with another CPU's panic; returns
// when this CPU already owns the panic.
void nmi_panic(struct pt_regs *regs, const char *msg);
void bust_spinlocks(int yes);
}
