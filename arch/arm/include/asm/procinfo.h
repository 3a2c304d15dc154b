#pragma once
// Processor records searched by the boot code, back to back between
// __proc_info_begin and __proc_info_end.
#include <telvo/types.h>

struct processor;
struct cpu_tlb_fns;
struct cpu_user_fns;
struct cpu_cache_fns;

struct proc_info_list {
	unsigned int cpu_val;
	unsigned int cpu_mask;
	unsigned long __cpu_mm_mmu_flags;
	unsigned long __cpu_io_mmu_flags;
	long __cpu_flush; // set-up routine, relative to this record
	const char *arch_name;
	const char *elf_name;
	unsigned int elf_hwcap;
	const char *cpu_name;
	struct processor *proc;
	struct cpu_tlb_fns *tlb;
	struct cpu_user_fns *user;
	struct cpu_cache_fns *cache;
};
#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(struct proc_info_list) == 52, "the boot code reads records by position");
#endif

extern "C" {
extern struct proc_info_list __proc_info_begin[], __proc_info_end[];
struct proc_info_list *lookup_processor_type(unsigned int midr);
struct proc_info_list *lookup_processor(unsigned int midr);
void fixup_smp(const void *table, unsigned long size);
void fixup_pv_table(const void *table, unsigned long size);
extern unsigned int processor_id;
extern unsigned int __machine_arch_type;
extern unsigned int __atags_pointer;
extern unsigned long cr_alignment;
extern unsigned int smp_on_up;
extern u64 kernel_sec_start, kernel_sec_end;
extern unsigned int __boot_cpu_mode;
// Capabilities announced to user programs.
extern unsigned int elf_hwcap;
extern const u32 __smpalt_begin[], __smpalt_end[];
extern const s32 __pv_table_begin[], __pv_table_end[];
}
