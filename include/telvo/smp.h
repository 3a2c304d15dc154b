#pragma once
// Processor numbers.
#include <telvo/types.h>
#include <telvo/compiler.h>

extern "C" {
// TODO: read from the current thread once CPUs run threads; only the boot
// CPU runs kernel code yet.
unsigned int raw_smp_processor_id(void);
extern unsigned int nr_cpu_ids;
// Stops the calling CPU for good (a second CPU that panics).
__noreturn void panic_smp_self_stop(void);
// Stops every other CPU; the crash form does so once, for a crash dump.
void smp_send_stop(void);
void crash_smp_send_stop(void);
// The reschedule interrupt: cpu acts on its reschedule flags on the way
// out of it.
void smp_send_reschedule(int cpu);
}
#define smp_processor_id() raw_smp_processor_id()
