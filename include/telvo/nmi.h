#pragma once
// Backtraces of other CPUs, through an interrupt they cannot mask.
#include <telvo/cpumask.h>

struct pt_regs;

extern "C" {
// Also dump CPUs that are idling (parameter "nmi_backtrace.backtrace_idle").
extern bool backtrace_idle;
// Asks the CPUs of mask (without this one when exclude_self) for their
// backtraces through raise and waits up to 10 seconds for them.
void nmi_trigger_cpumask_backtrace(const cpumask_t *mask, bool exclude_self, void (*raise)(cpumask_t *mask));
// On a CPU the request reached: true when it was asked and has printed.
bool nmi_cpu_backtrace(struct pt_regs *regs);
// The architecture's request for the backtraces of the CPUs of mask.
void arch_trigger_cpumask_backtrace(const cpumask_t *mask, bool exclude_self);
}
