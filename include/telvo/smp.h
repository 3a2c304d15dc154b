#pragma once
// Processor numbers.
#include <telvo/types.h>

extern "C" {
// TODO: read from the current thread once CPUs run threads; only the boot
// CPU runs kernel code yet.
unsigned int raw_smp_processor_id(void);
extern unsigned int nr_cpu_ids;
}
#define smp_processor_id() raw_smp_processor_id()
