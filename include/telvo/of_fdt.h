#pragma once
/*
 * The flattened device tree handed over by the boot loader: early scanning
 * in place, unflattening into the live tree, and the early consoles it names.
 */
#include <telvo/types.h>
#include <telvo/compiler.h>

#define COMMAND_LINE_SIZE 1024

struct device_node;
struct earlycon_device;
struct file;
struct kobject;
struct bin_attribute;

struct earlycon_id {
	char name[15];
	char name_term;
	char compatible[128];
	int (*setup)(struct earlycon_device *device, const char *options);
};

#define OF_EARLYCON_DECLARE(_name, compat, fn)                                          \
	static const struct earlycon_id __UNIQUE_ID(__earlycon_##_name) __used          \
		__section("__earlycon_table") __aligned(__alignof__(struct earlycon_id)) = { #_name, 0, compat, fn }

#ifdef TELVO_HOST
// The host linker names the bounds of the table section itself.
#define __earlycon_table __start___earlycon_table
#define __earlycon_table_end __stop___earlycon_table
#endif

extern "C" {
extern void *initial_boot_params;
// Where the blob lies in physical memory when it is read through a window
// outside the linear map; 0 when initial_boot_params is a linear-map address.
extern phys_addr_t initial_boot_params_pa;
extern u32 of_fdt_crc32;
extern int dt_root_addr_cells;
extern int dt_root_size_cells;
extern char boot_command_line[COMMAND_LINE_SIZE];
extern const struct earlycon_id __earlycon_table[], __earlycon_table_end[];

// Early scanning, before any allocator.
bool early_init_dt_verify(void *params);
void early_init_dt_scan_nodes(void);
bool early_init_dt_scan(void *params);
int early_init_dt_scan_root(void);
int early_init_dt_scan_chosen(char *cmdline);
int early_init_dt_scan_memory(void);
void early_init_dt_add_memory_arch(u64 base, u64 size);
void early_init_dt_check_for_usable_mem_range(void);
void early_init_fdt_reserve_self(void);
u64 dt_mem_next_cell(int s, const __be32 **cellp);
const void *of_flat_dt_match_machine(const void *default_match,
				     const void *(*get_next_compat)(const char *const **));
const char *of_flat_dt_get_machine_name(void);
int of_fdt_is_compatible(const void *blob, unsigned long node, const char *compat);
int of_flat_dt_is_compatible(unsigned long node, const char *compat);
bool of_fdt_device_is_available(const void *blob, unsigned long node);
int of_scan_flat_dt(int (*it)(unsigned long node, const char *uname, int depth, void *data), void *data);
int of_scan_flat_dt_subnodes(unsigned long parent, int (*it)(unsigned long node, const char *uname, void *data),
			     void *data);
int of_get_flat_dt_subnode_by_name(unsigned long node, const char *uname);
unsigned long of_get_flat_dt_root(void);
const void *of_get_flat_dt_prop(unsigned long node, const char *name, int *size);
u32 of_get_flat_dt_phandle(unsigned long node);
int early_init_dt_scan_chosen_stdout(void);
u64 of_flat_dt_translate_address(unsigned long node);
void of_fdt_limit_memory(int limit);

// Unflattening into the live tree.
void unflatten_device_tree(void);
void unflatten_and_copy_device_tree(void);
void *of_fdt_unflatten_tree(const unsigned long *blob, struct device_node *dad, struct device_node **mynodes);
int unflatten_dt_nodes(const void *blob, void *mem, struct device_node *dad, struct device_node **nodepp);
void reverse_nodes(struct device_node *parent);
void *kernel_tree_alloc(u64 size, u64 align);
void *early_init_dt_alloc_memory_arch(u64 size, u64 align);
int of_fdt_raw_init(void);
ssize_t of_fdt_raw_read(struct file *filp, struct kobject *kobj, struct bin_attribute *bin_attr, char *buf,
			loff_t off, size_t count);

// Early consoles (serial ports).
int of_setup_earlycon(const struct earlycon_id *match, unsigned long node, const char *options);
}
