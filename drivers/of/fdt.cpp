/*
 * The flattened device tree: reading the boot loader's blob in place before
 * any allocator exists (machine, command line, initial RAM disk, memory),
 * and unflattening it into the live tree once memory can be allocated.
 *
 * The blob is outside input: every value is read within its stated length.
 */
#define pr_fmt(fmt) "OF: fdt: " fmt

#include <libfdt.h>
#include <telvo/of.h>
#include <telvo/of_fdt.h>
#include <telvo/printk.h>
#include <telvo/string.h>
#include <telvo/slab.h>
#include <telvo/bug.h>
#include <telvo/crc32.h>
#include <telvo/memblock.h>
#include <telvo/initrd.h>
#include <telvo/crash_dump.h>
#include <telvo/random.h>
#include <asm/memory.h>
#include "of_private.h"

extern "C" {
void *initial_boot_params;
phys_addr_t initial_boot_params_pa;
u32 of_fdt_crc32;
int dt_root_addr_cells;
int dt_root_size_cells;
// Offset of the chosen node, -1 until found.
int chosen_node_offset = -1;
char boot_command_line[COMMAND_LINE_SIZE];
}

// The command line used when the boot loader gives none.
static const char builtin_cmdline[] = "";

namespace {

constexpr phys_addr_t MAX_MEMBLOCK_ADDR = (phys_addr_t)~(phys_addr_t)0;
constexpr unsigned MAX_USABLE_RANGES = 2;
constexpr int FDT_MAX_DEPTH = 64;

/*
 * libfdt accepts a header whose structure and strings blocks overlap; such
 * a blob is malformed and refused here as well.
 */
bool fdt_header_ok(const void *blob)
{
	if (fdt_check_header(blob))
		return false;
	u64 st = fdt_off_dt_struct(blob), st_end = st + fdt_size_dt_struct(blob);
	u64 str = fdt_off_dt_strings(blob), str_end = str + fdt_size_dt_strings(blob);
	if (st < st_end && str < str_end && st < str_end && str < st_end)
		return false;
	return true;
}

/*
 * Every tag of the structure block must lead past itself: a property whose
 * length wraps the offset back makes libfdt's walks go round forever.
 * Returns 0, or the negative libfdt error of the first bad tag.
 */
int fdt_structure_check(const void *blob)
{
	int offset = 0, next;
	for (;;) {
		u32 tag = fdt_next_tag(blob, offset, &next);
		if (next < 0)
			return next;
		if (next <= offset)
			return -FDT_ERR_BADSTRUCTURE;
		if (tag == FDT_END)
			return 0;
		offset = next;
	}
}

// Is the value of a flat property a string terminated within its length?
bool flat_str(const void *p, int len) { return p && of_prop_is_string(p, len); }

// Compares the first string of a flat property with s.
bool flat_str_eq(const void *p, int len, const char *s)
{
	return flat_str(p, len) && !strcmp((const char *)p, s);
}

int fdt_find_chosen(const void *fdt)
{
	int node = fdt_path_offset(fdt, "/chosen");
	if (node < 0)
		node = fdt_path_offset(fdt, "/chosen@0");
	return node;
}

// Root cell counts as unsigned widths; 0 when they describe no entry.
u64 dt_root_entry_cells(void)
{
	return (u64)(u32)dt_root_addr_cells + (u64)(u32)dt_root_size_cells;
}

} // namespace

/* Verification */

extern "C" bool early_init_dt_verify(void *params)
{
	if (!params)
		return false;
	if (!fdt_header_ok(params) || fdt_structure_check(params))
		return false;
	initial_boot_params = params;
	of_fdt_crc32 = crc32_be(~0u, initial_boot_params, fdt_totalsize(initial_boot_params));
	return true;
}

/* Flat-tree queries */

extern "C" unsigned long of_get_flat_dt_root(void)
{
	return 0;
}

extern "C" const void *of_get_flat_dt_prop(unsigned long node, const char *name, int *size)
{
	return fdt_getprop(initial_boot_params, (int)node, name, size);
}

extern "C" u32 of_get_flat_dt_phandle(unsigned long node)
{
	return fdt_get_phandle(initial_boot_params, (int)node);
}

extern "C" int of_get_flat_dt_subnode_by_name(unsigned long node, const char *uname)
{
	return fdt_subnode_offset(initial_boot_params, (int)node, uname);
}

extern "C" int of_scan_flat_dt(int (*it)(unsigned long node, const char *uname, int depth, void *data), void *data)
{
	const void *blob = initial_boot_params;
	int offset, rc = 0, depth = -1;
	if (!blob)
		return 0;
	for (offset = fdt_next_node(blob, -1, &depth); offset >= 0 && depth >= 0 && !rc;
	     offset = fdt_next_node(blob, offset, &depth)) {
		const char *pathp = fdt_get_name(blob, offset, nullptr);
		rc = it((unsigned long)offset, pathp, depth, data);
	}
	return rc;
}

extern "C" int of_scan_flat_dt_subnodes(unsigned long parent,
					int (*it)(unsigned long node, const char *uname, void *data), void *data)
{
	const void *blob = initial_boot_params;
	int node;
	fdt_for_each_subnode(node, blob, (int)parent) {
		const char *pathp = fdt_get_name(blob, node, nullptr);
		int rc = it((unsigned long)node, pathp, data);
		if (rc)
			return rc;
	}
	return 0;
}

extern "C" int of_fdt_is_compatible(const void *blob, unsigned long node, const char *compat)
{
	int cplen;
	const char *cp = (const char *)fdt_getprop(blob, (int)node, "compatible", &cplen);
	if (!cp)
		return 0;
	int score = 0;
	while (cplen > 0) {
		score++;
		size_t l = strnlen(cp, (size_t)cplen);
		if ((int)l < cplen && !of_compat_cmp(cp, compat))
			return score;
		cp += l + 1;
		cplen -= (int)l + 1;
	}
	return 0;
}

extern "C" int of_flat_dt_is_compatible(unsigned long node, const char *compat)
{
	return of_fdt_is_compatible(initial_boot_params, node, compat);
}

extern "C" bool of_fdt_device_is_available(const void *blob, unsigned long node)
{
	int len;
	const char *status = (const char *)fdt_getprop(blob, (int)node, "status", &len);
	if (!status)
		return true;
	return flat_str_eq(status, len, "ok") || flat_str_eq(status, len, "okay");
}

// Smallest non-zero position of any of the compatible strings in the node's list.
static unsigned int of_flat_dt_match(unsigned long node, const char *const *compat)
{
	unsigned int score = 0;
	if (!compat)
		return 0;
	for (; *compat; compat++) {
		unsigned int tmp = (unsigned int)of_fdt_is_compatible(initial_boot_params, node, *compat);
		if (tmp && (score == 0 || tmp < score))
			score = tmp;
	}
	return score;
}

extern "C" const char *of_flat_dt_get_machine_name(void)
{
	unsigned long dt_root = of_get_flat_dt_root();
	int len;
	const char *name = (const char *)of_get_flat_dt_prop(dt_root, "model", &len);
	if (!flat_str(name, len))
		name = (const char *)of_get_flat_dt_prop(dt_root, "compatible", &len);
	return flat_str(name, len) ? name : nullptr;
}

extern "C" const void *of_flat_dt_match_machine(const void *default_match,
						const void *(*get_next_compat)(const char *const **))
{
	const void *data, *best_data = default_match;
	const char *const *compat;
	unsigned long dt_root = of_get_flat_dt_root();
	unsigned int best_score = ~1u;

	while ((data = get_next_compat(&compat))) {
		unsigned int score = of_flat_dt_match(dt_root, compat);
		if (score > 0 && score < best_score) {
			best_data = data;
			best_score = score;
		}
	}

	if (!best_data) {
		int size;
		const char *prop = (const char *)of_get_flat_dt_prop(dt_root, "compatible", &size);
		pr_err("\n unrecognized device tree list:\n[ ");
		while (prop && size > 0) {
			size_t l = strnlen(prop, (size_t)size);
			printk("'%.*s' ", (int)l, prop);
			size -= (int)l + 1;
			prop += l + 1;
		}
		printk("]\n\n");
		return nullptr;
	}

	pr_info("Machine model: %s\n", of_flat_dt_get_machine_name());
	return best_data;
}

/* Root, chosen and memory nodes */

extern "C" u64 dt_mem_next_cell(int s, const __be32 **cellp)
{
	const __be32 *p = *cellp;
	*cellp = p + s;
	return of_read_number(p, s);
}

extern "C" int early_init_dt_scan_root(void)
{
	const void *fdt = initial_boot_params;
	int node = fdt_path_offset(fdt, "/");
	int len;
	if (node < 0)
		return -ENODEV;

	dt_root_size_cells = OF_ROOT_NODE_SIZE_CELLS_DEFAULT;
	dt_root_addr_cells = OF_ROOT_NODE_ADDR_CELLS_DEFAULT;

	const void *prop = of_get_flat_dt_prop((unsigned long)node, "#size-cells", &len);
	if (prop && len >= 4)
		dt_root_size_cells = (int)of_be32(prop);
	pr_debug("dt_root_size_cells = %x\n", dt_root_size_cells);

	prop = of_get_flat_dt_prop((unsigned long)node, "#address-cells", &len);
	if (prop && len >= 4)
		dt_root_addr_cells = (int)of_be32(prop);
	pr_debug("dt_root_addr_cells = %x\n", dt_root_addr_cells);
	return 0;
}

static void early_init_dt_check_for_initrd(unsigned long node)
{
	int len;
	pr_debug("Looking for initrd properties... ");

	const __be32 *prop = (const __be32 *)of_get_flat_dt_prop(node, "telvo,initrd-start", &len);
	if (!prop)
		return;
	u64 start = of_read_number(prop, len / 4);

	prop = (const __be32 *)of_get_flat_dt_prop(node, "telvo,initrd-end", &len);
	if (!prop)
		return;
	u64 end = of_read_number(prop, len / 4);
	if (start > end)
		return;

	initrd_start = (unsigned long)__va((phys_addr_t)start);
	initrd_end = (unsigned long)__va((phys_addr_t)end);
	initrd_below_start_ok = 1;
	phys_initrd_start = (phys_addr_t)start;
	phys_initrd_size = (unsigned long)(end - start);
	pr_debug("initrd_start=0x%llx  initrd_end=0x%llx\n", start, end);
}

static void early_init_dt_check_for_elfcorehdr(unsigned long node)
{
	int len;
	pr_debug("Looking for elfcorehdr property... ");

	const __be32 *prop = (const __be32 *)of_get_flat_dt_prop(node, "telvo,elfcorehdr", &len);
	if (!prop || len < 0 || (u64)len / 4 < dt_root_entry_cells())
		return;
	elfcorehdr_addr = dt_mem_next_cell(dt_root_addr_cells, &prop);
	elfcorehdr_size = dt_mem_next_cell(dt_root_size_cells, &prop);
	pr_debug("elfcorehdr_start=0x%llx elfcorehdr_size=0x%llx\n", elfcorehdr_addr, elfcorehdr_size);
}

extern "C" int early_init_dt_scan_chosen(char *cmdline)
{
	void *fdt = initial_boot_params;
	int node = fdt_find_chosen(fdt);
	int l;

	if (node >= 0) {
		chosen_node_offset = node;
		early_init_dt_check_for_initrd((unsigned long)node);
		early_init_dt_check_for_elfcorehdr((unsigned long)node);

		// Boot-loader randomness is used once, then hidden from every later reader.
		const void *rng_seed = of_get_flat_dt_prop((unsigned long)node, "rng-seed", &l);
		if (rng_seed && l > 0) {
			add_bootloader_randomness(rng_seed, (size_t)l);
			fdt_nop_property(fdt, node, "rng-seed");
			of_fdt_crc32 = crc32_be(~0u, initial_boot_params, fdt_totalsize(initial_boot_params));
		}

		const char *p = (const char *)of_get_flat_dt_prop((unsigned long)node, "bootargs", &l);
		if (p && l > 0)
			(void)strscpy(cmdline, p, min(l, COMMAND_LINE_SIZE));
	}

	if (!cmdline[0])
		(void)strscpy(cmdline, builtin_cmdline, COMMAND_LINE_SIZE);

	pr_debug("Command line is: %s\n", cmdline);
	return 0;
}

extern "C" void early_init_dt_add_memory_arch(u64 base, u64 size)
{
	const u64 phys_offset = PHYS_OFFSET;
	const u64 page = PAGE_SIZE;

	if (size < page - (base & (page - 1))) {
		pr_warn("Ignoring memory block 0x%llx - 0x%llx\n", base, base + size);
		return;
	}
	if (base & (page - 1)) {
		u64 aligned = ALIGN(base, page);
		// In the last page of the 64-bit space there is no page boundary
		// to move to.
		if (aligned < base) {
			pr_warn("Ignoring memory block 0x%llx - 0x%llx\n", base, base + size);
			return;
		}
		size -= aligned - base;
		base = aligned;
	}
	size &= ~(page - 1);

	if (base > MAX_MEMBLOCK_ADDR) {
		pr_warn("Ignoring memory block 0x%llx - 0x%llx\n", base, base + size);
		return;
	}
	if (size && size - 1 > MAX_MEMBLOCK_ADDR - base) {
		pr_warn("Ignoring memory range 0x%llx - 0x%llx\n", (u64)MAX_MEMBLOCK_ADDR + 1, base + size);
		size = MAX_MEMBLOCK_ADDR - base + 1;
	}
	if (base + size < phys_offset) {
		pr_warn("Ignoring memory block 0x%llx - 0x%llx\n", base, base + size);
		return;
	}
	if (base < phys_offset) {
		pr_warn("Ignoring memory range 0x%llx - 0x%llx\n", base, phys_offset);
		size -= phys_offset - base;
		base = phys_offset;
	}
	memblock_add((phys_addr_t)base, (phys_addr_t)size);
}

extern "C" int early_init_dt_scan_memory(void)
{
	const void *fdt = initial_boot_params;
	int node, found_memory = 0;
	u64 entry = dt_root_entry_cells();

	fdt_for_each_subnode(node, fdt, 0) {
		int l, tlen;
		const char *type = (const char *)of_get_flat_dt_prop((unsigned long)node, "device_type", &tlen);

		if (!flat_str_eq(type, tlen, "memory"))
			continue;
		if (!of_fdt_device_is_available(fdt, (unsigned long)node))
			continue;

		const __be32 *reg = (const __be32 *)of_get_flat_dt_prop((unsigned long)node, "telvo,usable-memory", &l);
		if (!reg)
			reg = (const __be32 *)of_get_flat_dt_prop((unsigned long)node, "reg", &l);
		if (!reg)
			continue;
		// Cell counts that describe no entry would never end the walk.
		if (!entry)
			continue;

		const __be32 *endp = reg + l / 4;
		bool hotpluggable = of_get_flat_dt_prop((unsigned long)node, "hotpluggable", nullptr) != nullptr;
		pr_debug("memory scan node %s, reg size %d,\n", fdt_get_name(fdt, node, nullptr), l);

		while ((u64)(endp - reg) >= entry) {
			u64 base = dt_mem_next_cell(dt_root_addr_cells, &reg);
			u64 size = dt_mem_next_cell(dt_root_size_cells, &reg);
			if (size == 0)
				continue;
			pr_debug(" - %llx, %llx\n", base, size);
			early_init_dt_add_memory_arch(base, size);
			found_memory = 1;
			if (!hotpluggable)
				continue;
			if (memblock_mark_hotplug((phys_addr_t)base, (phys_addr_t)size))
				pr_warn("failed to mark hotplug range 0x%llx - 0x%llx\n", base, base + size);
		}
	}
	return found_memory;
}

extern "C" void early_init_dt_check_for_usable_mem_range(void)
{
	struct memblock_region rgn[MAX_USABLE_RANGES] = {};
	int len;
	u64 entry = dt_root_entry_cells();

	if (chosen_node_offset < 0)
		return;
	pr_debug("Looking for usable-memory-range property... \n");
	const __be32 *prop = (const __be32 *)of_get_flat_dt_prop((unsigned long)chosen_node_offset,
								"telvo,usable-memory-range", &len);
	if (!prop || !entry || len < 0 || ((u64)len % (entry * 4)))
		return;

	const __be32 *endp = prop + len / 4;
	for (unsigned i = 0; i < MAX_USABLE_RANGES && prop < endp; i++) {
		rgn[i].base = (phys_addr_t)dt_mem_next_cell(dt_root_addr_cells, &prop);
		rgn[i].size = (phys_addr_t)dt_mem_next_cell(dt_root_size_cells, &prop);
		pr_debug("cap_mem_regions[%d]: base=%pa, size=%pa\n", i, &rgn[i].base, &rgn[i].size);
	}

	memblock_cap_memory_range(rgn[0].base, rgn[0].size);
	for (unsigned i = 1; i < MAX_USABLE_RANGES && rgn[i].size; i++)
		memblock_add(rgn[i].base, rgn[i].size);
}

extern "C" void early_init_dt_scan_nodes(void)
{
	// Root cell counts first: the other nodes are read with them.
	early_init_dt_scan_root();
	if (early_init_dt_scan_chosen(boot_command_line))
		pr_warn("No chosen node found, continuing without\n");
	early_init_dt_scan_memory();
	early_init_dt_check_for_usable_mem_range();
}

extern "C" bool early_init_dt_scan(void *params)
{
	bool status = early_init_dt_verify(params);
	if (!status)
		return false;
	early_init_dt_scan_nodes();
	return true;
}

extern "C" void early_init_fdt_reserve_self(void)
{
	if (!initial_boot_params)
		return;
	phys_addr_t pa = initial_boot_params_pa ? initial_boot_params_pa : __pa(initial_boot_params);
	memblock_reserve(pa, fdt_totalsize(initial_boot_params));
}

extern "C" void of_fdt_limit_memory(int limit)
{
	void *fdt = initial_boot_params;
	int nr_address_cells = OF_ROOT_NODE_ADDR_CELLS_DEFAULT;
	int nr_size_cells = OF_ROOT_NODE_SIZE_CELLS_DEFAULT;
	int len;

	int root_offset = fdt_path_offset(fdt, "/");
	if (root_offset < 0)
		return;
	const void *p = fdt_getprop(fdt, root_offset, "#address-cells", &len);
	if (p && len >= 4)
		nr_address_cells = (int)of_be32(p);
	p = fdt_getprop(fdt, root_offset, "#size-cells", &len);
	if (p && len >= 4)
		nr_size_cells = (int)of_be32(p);
	u64 cell_size = 4 * ((u64)(u32)nr_address_cells + (u32)nr_size_cells);

	int memory = fdt_path_offset(fdt, "/memory");
	if (memory > 0) {
		const void *val = fdt_getprop(fdt, memory, "reg", &len);
		if (val && limit >= 0 && (u64)len > (u64)limit * cell_size) {
			len = (int)((u64)limit * cell_size);
			pr_debug("Limiting number of entries to %d\n", limit);
			fdt_setprop(fdt, memory, "reg", val, len);
		}
	}
}

/* The early console named by "stdout-path" */

extern "C" int early_init_dt_scan_chosen_stdout(void)
{
	const void *fdt = initial_boot_params;
	int l;

	int offset = fdt_find_chosen(fdt);
	if (offset < 0)
		return -ENOENT;
	const char *p = (const char *)fdt_getprop(fdt, offset, "stdout-path", &l);
	if (!p)
		p = (const char *)fdt_getprop(fdt, offset, "telvo,stdout-path", &l);
	if (!p || l <= 0 || !flat_str(p, l))
		return -ENOENT;

	// The path ends at the first ":", which starts the options.
	const char *q = strchrnul(p, ':');
	const char *options = *q ? q + 1 : nullptr;
	l = (int)(q - p);

	offset = fdt_path_offset_namelen(fdt, p, l);
	if (offset < 0) {
		pr_warn("earlycon: stdout-path %.*s not found\n", l, p);
		return 0;
	}

	for (const struct earlycon_id *match = __earlycon_table; match < __earlycon_table_end; match++) {
		if (!match->compatible[0])
			continue;
		if (fdt_node_check_compatible(fdt, offset, match->compatible))
			continue;
		int ret = of_setup_earlycon(match, (unsigned long)offset, options);
		if (!ret || ret == -EALREADY)
			return 0;
	}
	return -ENODEV;
}

/* Unflattening */

namespace {

// Advances the cursor to the next boundary of align and past size bytes.
void *unflatten_dt_alloc(uintptr_t *mem, size_t size, size_t align)
{
	*mem = ALIGN(*mem, (uintptr_t)align);
	void *res = (void *)*mem;
	*mem += size;
	return res;
}

void populate_properties(const void *blob, int offset, uintptr_t *mem, struct device_node *np,
			 const char *nodename, bool dryrun)
{
	struct property **pprev = nullptr;
	bool has_name = false;

	if (!dryrun)
		pprev = &np->properties;
	for (int cur = fdt_first_property_offset(blob, offset); cur >= 0; cur = fdt_next_property_offset(blob, cur)) {
		const char *pname;
		int sz;
		const void *val = fdt_getprop_by_offset(blob, cur, &pname, &sz);
		if (!val) {
			pr_warn("Cannot locate property at 0x%x\n", cur);
			continue;
		}
		if (!pname) {
			pr_warn("Cannot find property name at 0x%x\n", cur);
			continue;
		}
		if (!strcmp(pname, "name"))
			has_name = true;

		auto *pp = (struct property *)unflatten_dt_alloc(mem, sizeof(struct property), alignof(struct property));
		if (dryrun)
			continue;

		// The first of "phandle" and "telvo,phandle" wins; "ibm,phandle" overrides both.
		if (sz >= 4) {
			if (!strcmp(pname, "phandle") || !strcmp(pname, "telvo,phandle")) {
				if (!np->phandle)
					np->phandle = of_be32(val);
			}
			if (!strcmp(pname, "ibm,phandle"))
				np->phandle = of_be32(val);
		}
		pp->name = const_cast<char *>(pname);
		pp->length = sz;
		pp->value = const_cast<void *>(val);
		*pprev = pp;
		pprev = &pp->next;
	}

	// Blobs without "name" properties: make one from the unit name.
	if (!has_name) {
		size_t start = 0, at = SIZE_MAX, i;
		for (i = 0; nodename[i]; i++) {
			if (nodename[i] == '@')
				at = i;
			else if (nodename[i] == '/')
				start = i + 1;
		}
		if (at == SIZE_MAX || at < start)
			at = i;
		size_t len = at - start + 1;

		auto *pp = (struct property *)unflatten_dt_alloc(mem, sizeof(struct property) + len,
								 alignof(struct property));
		if (!dryrun) {
			pp->name = const_cast<char *>("name");
			pp->length = (int)len;
			pp->value = pp + 1;
			*pprev = pp;
			memcpy(pp->value, nodename + start, len - 1);
			((char *)pp->value)[len - 1] = 0;
			pr_debug("fixed up name for %s -> %s\n", nodename, (char *)pp->value);
		}
	}
}

int populate_node(const void *blob, int offset, uintptr_t *mem, struct device_node *dad, struct device_node **pnp,
		  bool dryrun)
{
	int len;
	const char *pathp = fdt_get_name(blob, offset, &len);
	if (!pathp) {
		*pnp = nullptr;
		return len;
	}

	size_t allocl = (size_t)len + 1;
	auto *np = (struct device_node *)unflatten_dt_alloc(mem, sizeof(struct device_node) + allocl,
							    alignof(struct device_node));
	if (!dryrun) {
		char *fn;
		of_node_init(np);
		np->full_name = fn = (char *)np + sizeof(*np);
		memcpy(fn, pathp, allocl - 1);
		fn[allocl - 1] = 0;
		if (dad) {
			np->parent = dad;
			np->sibling = dad->child;
			dad->child = np;
		}
	}

	populate_properties(blob, offset, mem, np, pathp, dryrun);
	if (!dryrun) {
		int nlen;
		const char *name = (const char *)__of_get_property(np, "name", &nlen);
		np->name = name ? name : "<NULL>";
	}

	*pnp = np;
	return 0;
}

} // namespace

extern "C" void reverse_nodes(struct device_node *parent)
{
	if (!parent)
		return;

	// In depth-first order, then this node's own list.
	for (struct device_node *child = parent->child; child; child = child->sibling)
		reverse_nodes(child);

	struct device_node *child = parent->child;
	parent->child = nullptr;
	while (child) {
		struct device_node *next = child->sibling;
		child->sibling = parent->child;
		parent->child = child;
		child = next;
	}
}

extern "C" int unflatten_dt_nodes(const void *blob, void *mem, struct device_node *dad, struct device_node **nodepp)
{
	struct device_node *nps[FDT_MAX_DEPTH];
	struct device_node *root = nullptr;
	uintptr_t base = (uintptr_t)mem, cur = base;
	bool dryrun = !mem;
	int offset, depth = 0, initial_depth = 0;

	if (nodepp)
		*nodepp = nullptr;

	// A sub-tree grafted under dad: the blob's top node becomes its child.
	if (dad)
		depth = initial_depth = 1;
	nps[depth] = dad;

	for (offset = 0; offset >= 0 && depth >= initial_depth; offset = fdt_next_node(blob, offset, &depth)) {
		if (WARN_ON_ONCE(depth >= FDT_MAX_DEPTH - 1))
			continue;

		int ret = populate_node(blob, offset, &cur, nps[depth], &nps[depth + 1], dryrun);
		if (ret < 0)
			return ret;

		if (!dryrun && nodepp && !*nodepp)
			*nodepp = nps[depth + 1];
		if (!dryrun && !root)
			root = nps[depth + 1];
	}

	if (offset < 0 && offset != -FDT_ERR_NOTFOUND) {
		pr_err("Error %d processing FDT\n", offset);
		return -EINVAL;
	}

	/*
	 * Children were prepended: put them back in blob order. Only the new
	 * sub-tree is reversed, so that dad's other children keep their order.
	 */
	if (!dryrun)
		reverse_nodes(root);

	return (int)(cur - base);
}

extern "C" void *__unflatten_device_tree(const void *blob, struct device_node *dad, struct device_node **mynodes,
					 void *(*dt_alloc)(u64 size, u64 align), bool detached)
{
	if (mynodes)
		*mynodes = nullptr;

	pr_debug(" -> unflatten_device_tree()\n");
	if (!blob) {
		pr_debug("No device tree pointer\n");
		return nullptr;
	}

	pr_debug("Unflattening device tree:\n");
	pr_debug("magic: %08x\n", (u32)fdt_magic(blob));
	pr_debug("size: %08x\n", (u32)fdt_totalsize(blob));
	pr_debug("version: %08x\n", (u32)fdt_version(blob));

	if (!fdt_header_ok(blob)) {
		pr_err("Invalid device tree blob header\n");
		return nullptr;
	}
	int err = fdt_structure_check(blob);
	if (err) {
		pr_err("Error %d processing FDT\n", err);
		return nullptr;
	}

	// First pass: the size of everything.
	int size = unflatten_dt_nodes(blob, nullptr, dad, nullptr);
	if (size <= 0)
		return nullptr;

	size = ALIGN(size, 4);
	pr_debug("  size is %d, allocating...\n", size);

	void *mem = dt_alloc((u64)size + 4, alignof(struct device_node));
	if (!mem)
		return nullptr;

	memset(mem, 0, (size_t)size);
	u32 marker = __builtin_bswap32(0xdeadbeef);
	memcpy((char *)mem + size, &marker, 4);
	pr_debug("  unflattening %p...\n", mem);

	// Second pass: do it for real.
	int ret = unflatten_dt_nodes(blob, mem, dad, mynodes);
	u32 end = of_be32((char *)mem + size);
	if (end != 0xdeadbeef)
		pr_warn("End of tree marker overwritten: %08x\n", end);
	if (ret <= 0)
		return nullptr;

	if (detached && mynodes && *mynodes) {
		of_node_set_flag(*mynodes, OF_DETACHED);
		pr_debug("unflattened tree is detached\n");
	}
	pr_debug(" <- unflatten_device_tree()\n");
	return mem;
}

extern "C" void *kernel_tree_alloc(u64 size, u64 align)
{
	if (size > SIZE_MAX)
		return nullptr;
	return kzalloc((size_t)size, GFP_KERNEL);
}

static DEFINE_MUTEX(of_fdt_unflatten_mutex);

extern "C" void *of_fdt_unflatten_tree(const unsigned long *blob, struct device_node *dad,
				       struct device_node **mynodes)
{
	Guard<mutex> guard(&of_fdt_unflatten_mutex);
	return __unflatten_device_tree(blob, dad, mynodes, kernel_tree_alloc, true);
}

extern "C" void *early_init_dt_alloc_memory_arch(u64 size, u64 align)
{
	void *ptr = memblock_alloc((phys_addr_t)size, (phys_addr_t)align);
	if (!ptr)
		panic("%s: Failed to allocate %llu bytes align=0x%llx\n", __func__, size, align);
	return ptr;
}

extern "C" void unflatten_device_tree(void)
{
	__unflatten_device_tree(initial_boot_params, nullptr, &of_root, early_init_dt_alloc_memory_arch, false);

	// Get pointer to "/chosen" and "/aliases" nodes for use everywhere.
	of_alias_scan(early_init_dt_alloc_memory_arch);
}

extern "C" void unflatten_and_copy_device_tree(void)
{
	if (!initial_boot_params) {
		pr_warn("No valid device tree found, continuing without\n");
		return;
	}
	size_t size = fdt_totalsize(initial_boot_params);
	// Aligned like the header's size rounded up to a power of two.
	void *dt = early_init_dt_alloc_memory_arch(size, 64);
	memcpy(dt, initial_boot_params, size);
	initial_boot_params = dt;
	initial_boot_params_pa = 0;
	unflatten_device_tree();
}

/* /sys/firmware/fdt */

extern "C" ssize_t of_fdt_raw_read(struct file *filp, struct kobject *kobj, struct bin_attribute *bin_attr,
				   char *buf, loff_t off, size_t count)
{
	size_t total = initial_boot_params ? fdt_totalsize(initial_boot_params) : 0;
	if (off < 0 || (u64)off >= total)
		return 0;
	count = min(count, total - (size_t)off);
	memcpy(buf, (const char *)initial_boot_params + off, count);
	return (ssize_t)count;
}

/*
 * TODO: create the file (mode 0400, the blob's size, read by
 * of_fdt_raw_read) under /sys/firmware once the driver core's start-up
 * makes that directory, and run this as a late initcall.
 */
extern "C" int of_fdt_raw_init(void)
{
	if (!initial_boot_params)
		return 0;
	if (of_fdt_crc32 != crc32_be(~0u, initial_boot_params, fdt_totalsize(initial_boot_params))) {
		pr_warn("not creating '/sys/firmware/fdt': CRC check failed\n");
		return 0;
	}
	return 0;
}
