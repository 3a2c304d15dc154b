/*
 * Fuzzes the device-tree code with arbitrary blobs, which reach the kernel
 * from the boot loader: the early scans of the flat blob, unflattening, and
 * the lookups, readers and translations over the tree it builds. Any read
 * outside the blob or the tree is caught by AddressSanitizer.
 */
#include <climits>
#include <string>
#include "fuzz_target.h"
#include <telvo/of.h>
#include <telvo/of_fdt.h>
#include <telvo/of_address.h>
#include <telvo/of_irq.h>
#include <telvo/memblock.h>
#include <telvo/slab.h>
#include <telvo/device.h>
#include <libfdt.h>
#include "drivers/of/of_private.h"

namespace {

void *alias_alloc(u64 size, u64 align)
{
	return kzalloc((size_t)size, GFP_KERNEL);
}

void forget_tree(struct device_node *root)
{
	for (struct device_node *np = root; np; np = __of_find_all_nodes(np))
		__of_phandle_cache_inv_entry(np->phandle);
	struct alias_prop *ap, *tmp;
	list_for_each_entry_safe(ap, tmp, &aliases_lookup, link) {
		list_del(&ap->link);
		kfree(ap);
	}
	of_root = of_chosen = of_aliases = of_stdout = nullptr;
	of_stdout_options = nullptr;
}

void exercise_node(struct device_node *np)
{
	struct property *pp;
	for_each_property_of_node(np, pp) {
		const char *s;
		u32 v32;
		u64 v64;
		of_property_read_string(np, pp->name, &s);
		of_property_count_strings(np, pp->name);
		of_property_match_string(np, pp->name, "okay");
		of_property_read_u32(np, pp->name, &v32);
		of_property_read_u64(np, pp->name, &v64);
		of_property_count_u32_elems(np, pp->name);
		const __be32 *cur = nullptr;
		while ((cur = of_prop_next_u32(pp, cur, &v32)))
			;
		const char *str = nullptr;
		while ((str = of_prop_next_string(pp, str)))
			;
	}

	of_device_is_available(np);
	of_device_is_compatible(np, "arm,pl011");
	of_node_name_eq(np, "serial");
	of_n_addr_cells(np);
	of_n_size_cells(np);

	struct resource r;
	for (int i = 0; i < 3; i++)
		of_address_to_resource(np, i, &r);

	struct of_phandle_args args;
	for (int i = 0; i < 3; i++)
		of_irq_parse_one(np, i, &args);
	of_irq_count(np);
	of_count_phandle_with_args(np, "clocks", "#clock-cells");
	of_parse_phandle_with_args_map(np, "gpios", "gpio", 0, &args);

	struct device_node *target = nullptr;
	u32 id_out;
	of_map_id(np, 0x10, "msi-map", "msi-map-mask", &target, &id_out);

	struct of_pci_range_parser parser;
	struct of_pci_range range;
	if (!of_pci_range_parser_init(&parser, np))
		for_each_of_pci_range(&parser, &range)
			of_pci_range_to_resource(&range, np, &r);
	const struct bus_dma_region *map = nullptr;
	if (!of_dma_get_range(np, &map))
		kfree(map);
	of_dma_is_coherent(np);

	of_graph_get_endpoint_count(np);
	of_graph_get_remote_node(np, 0, 0);
}

const void *no_machines(const char *const **compat)
{
	return nullptr;
}

void early_scans(void *blob)
{
	if (!early_init_dt_verify(blob))
		return;
	static const int generic = 0;
	of_flat_dt_match_machine(&generic, no_machines);
	memblock.memory.cnt = memblock.reserved.cnt = 1;
	memblock.memory.regions[0] = memblock.reserved.regions[0] = {};
	memblock.memory.total_size = memblock.reserved.total_size = 0;
	early_init_dt_scan_nodes();
	early_init_dt_scan_chosen_stdout();
	initial_boot_params = nullptr;
	memset(boot_command_line, 0, sizeof(boot_command_line));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < sizeof(struct fdt_header) || size > (1u << 20))
		return 0;

	// The blob as the boot loader leaves it: a region of exactly its size.
	void *blob = malloc(size);
	memcpy(blob, data, size);
	if (fdt_totalsize(blob) > size) {
		free(blob);
		return 0;
	}

	struct device_node *root;
	void *mem = of_fdt_unflatten_tree((const unsigned long *)blob, nullptr, &root);
	if (mem) {
		// Lookups by phandle and path search the live tree.
		of_root = root;
		of_alias_scan(alias_alloc);
		of_find_node_by_path("serial0:115200");
		of_find_node_by_path("/chosen/x:y");
		for (struct device_node *np = root; np; np = __of_find_all_nodes(np))
			exercise_node(np);
		forget_tree(root);
		kfree(mem);
	}

	early_scans(blob);
	free(blob);
	host_log_take();
	return 0;
}
