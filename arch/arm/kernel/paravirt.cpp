// The paravirtual steal clock: native until a hypervisor guest driver
// installs its own.
#include <asm/paravirt.h>

static u64 native_steal_clock(int cpu)
{
	(void)cpu;
	return 0;
}

extern "C" {
bool paravirt_steal_enabled;
u64 (*pv_steal_clock_func)(int cpu) = native_steal_clock;

u64 pv_steal_clock(int cpu) { return pv_steal_clock_func(cpu); }
}
