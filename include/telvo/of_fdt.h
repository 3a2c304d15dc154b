#pragma once
// Flattened device tree: early scanning and early consoles.
#include <telvo/types.h>
#include <telvo/compiler.h>

#define COMMAND_LINE_SIZE 1024

struct earlycon_device;

struct earlycon_id {
	char name[15];
	char name_term;
	char compatible[128];
	int (*setup)(struct earlycon_device *device, const char *options);
};

#define OF_EARLYCON_DECLARE(_name, compat, fn)                                          \
	static const struct earlycon_id __UNIQUE_ID(__earlycon_##_name) __used          \
		__section("__earlycon_table") __aligned(4) = { #_name, 0, compat, fn }

extern "C" {
extern void *initial_boot_params;
extern char boot_command_line[COMMAND_LINE_SIZE];
extern const struct earlycon_id __earlycon_table[], __earlycon_table_end[];
bool early_init_dt_verify(void *params);
int early_init_dt_scan_chosen(char *cmdline);
int early_init_dt_scan_chosen_stdout(void);
int of_setup_earlycon(const struct earlycon_id *match, unsigned long node, const char *options);
}
