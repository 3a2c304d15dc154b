#pragma once
// The architecture's start-up steps that the start-up sequence calls.

#include <telvo/types.h>
#include <telvo/compiler.h>

struct machine_desc;
struct mpidr_hash;

extern "C" {
// The architecture's share of start-up: processor, machine, memory.
void smp_setup_processor_id(void);
void setup_arch(char **cmdline_p);
// Sets up the calling CPU's exception-mode stacks.
void cpu_init(void);
// Trims low memory to what the linear map can hold.
void adjust_lowmem_bounds(void);
// The cache policy of the boot mapping (its section flags).
void init_default_cache_policy(unsigned long pmd);
// Finishes the memory-type table after the early options.
void early_mm_init(const struct machine_desc *mdesc);
// Maps low memory and the vector pages.
void paging_init(const struct machine_desc *mdesc);
// Adds a RAM bank inside the 32-bit physical space above the RAM base.
[[nodiscard]] int arm_add_memory(u64 start, u64 size);
// A "mem=" option: the first one drops every bank found so far.
int arm_mem_option(const char *p, bool *usermem);
void hyp_mode_check(void);
void early_print(const char *str, ...) __printf(1, 2);
int cpu_architecture(void);
extern unsigned int elf_hwcap2;
extern unsigned int cacheid;
extern char elf_platform[8];
extern const char *cpu_name;
extern const char *system_serial;
extern const char *machine_name;
// Architecture names by cpu_architecture() code.
extern const char *const proc_arch[17];
struct seq_operations;
// /proc/cpuinfo: one record of every online CPU.
extern const struct seq_operations cpuinfo_op;
extern unsigned int system_rev, system_serial_low, system_serial_high;
extern u32 __cpu_logical_map[];
extern struct mpidr_hash mpidr_hash;
// The machine's own restart, when it has one.
extern void (*__arm_pm_restart)(int mode, const char *cmd);
}
