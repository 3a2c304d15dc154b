#pragma once
/*
 * Machine records: what start-up knows about each supported board.
 *
 * TODO: the per-machine hooks (memory reservation, early mappings, interrupt
 * and timer set-up, restart) and the link-time table of records.
 */
#include <telvo/types.h>

struct machine_desc {
	unsigned int nr;               // machine number
	const char *name;              // machine name
	const char *const *dt_compat;  // device-tree root compatible strings, NULL-terminated
	void (*dt_fixup)(void);        // fix-up of the blob before it is scanned
};

extern "C" {
extern const struct machine_desc *machine_desc;
const struct machine_desc *setup_machine_fdt(void *dt_virt);
}
