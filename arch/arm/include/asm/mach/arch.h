#pragma once
// Machine records: what start-up knows about each supported board.
#include <telvo/types.h>

struct pt_regs;
struct smp_operations;
struct tag;

struct machine_desc {
	unsigned int nr;               // machine number, ~0 for device-tree-only records
	const char *name;              // machine name
	unsigned long atag_offset;     // default tag list, from the start of RAM
	const char *const *dt_compat;  // device-tree root compatible strings, NULL-terminated
	unsigned int nr_irqs;
	phys_addr_t dma_zone_size;
	unsigned int video_start;
	unsigned int video_end;
	unsigned char reserve_lp0 : 1;
	unsigned char reserve_lp1 : 1;
	unsigned char reserve_lp2 : 1;
	int reboot_mode;
	u32 l2c_aux_val;
	u32 l2c_aux_mask;
	void (*l2c_write_sec)(unsigned long val, unsigned int reg);
	const struct smp_operations *smp;
	bool (*smp_init)(void);
	void (*fixup)(struct tag *tags, char **from);
	void (*dt_fixup)(void);
	long long (*pv_fixup)(void);
	void (*reserve)(void);
	void (*map_io)(void);
	void (*init_early)(void);
	void (*init_irq)(void);
	void (*init_time)(void);
	void (*init_machine)(void);
	void (*init_late)(void);
	void (*handle_irq)(struct pt_regs *regs);
	void (*restart)(int mode, const char *cmd);
};

extern "C" {
extern const struct machine_desc *machine_desc;
extern const char *machine_name;
// The machine table, collected at link time.
extern const struct machine_desc __arch_info_begin[], __arch_info_end[];
const struct machine_desc *setup_machine_fdt(void *dt_virt);
const struct machine_desc *setup_machine_tags(void *atags_vaddr, unsigned int machine_nr);
void arm_dt_init_cpu_maps(void);
bool arch_match_cpu_phys_id(int cpu, u64 phys_id);
[[noreturn]] void dump_machine_table(void);
}
