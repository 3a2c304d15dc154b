// Machine identification from the device tree.
#include <asm/mach/arch.h>
#include <telvo/of_fdt.h>
#include <telvo/printk.h>
#include <telvo/dump_stack.h>

extern "C" {
const struct machine_desc *machine_desc;
}

// The record of every machine that the device tree describes fully.
static const char *const dt_generic_compat[] = { nullptr };
static const struct machine_desc generic_dt_machine = { ~0u, "Generic DT based system", dt_generic_compat, nullptr };

// TODO: walk the link-time table of machine records; there are none yet.
static const void *arch_get_next_mach(const char *const **match)
{
	return nullptr;
}

extern "C" const struct machine_desc *setup_machine_fdt(void *dt_virt)
{
	if (!dt_virt || !early_init_dt_verify(dt_virt))
		return nullptr;

	const struct machine_desc *mdesc =
		(const struct machine_desc *)of_flat_dt_match_machine(&generic_dt_machine, arch_get_next_mach);
	if (!mdesc)
		return nullptr;

	// The machine may correct its blob before anything reads it.
	if (mdesc->dt_fixup)
		mdesc->dt_fixup();

	// Every dump header names the board.
	const char *name = of_flat_dt_get_machine_name();
	if (name)
		dump_stack_set_arch_desc("%s", name);

	early_init_dt_scan_nodes();
	machine_desc = mdesc;
	return mdesc;
}
