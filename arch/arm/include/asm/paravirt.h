#pragma once
// The paravirtual steal clock a hypervisor guest driver installs.
#include <telvo/types.h>

extern "C" {
// Set once a steal clock is installed.
extern bool paravirt_steal_enabled;
// The clock's implementation; the native one reports nothing stolen.
extern u64 (*pv_steal_clock_func)(int cpu);
// Nanoseconds stolen from cpu so far.
u64 pv_steal_clock(int cpu);
}
