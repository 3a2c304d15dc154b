// Early scanning of the flattened device tree handed over by the boot loader.
#include <telvo/kernel.h>
#include <telvo/string.h>
#include <telvo/errno.h>
#include <telvo/printk.h>
#include <telvo/of_fdt.h>
#include <libfdt.h>

extern "C" {
void *initial_boot_params;
char boot_command_line[COMMAND_LINE_SIZE];
}

extern "C" bool early_init_dt_verify(void *params)
{
	if (!params || fdt_check_header(params))
		return false;
	initial_boot_params = params;
	return true;
}

static int fdt_find_chosen(const void *fdt)
{
	int node = fdt_path_offset(fdt, "/chosen");
	if (node < 0)
		node = fdt_path_offset(fdt, "/chosen@0");
	return node;
}

// TODO: initrd properties, the random seed, rng-seed and the built-in
// command line policies; only "bootargs" is taken for now.
extern "C" int early_init_dt_scan_chosen(char *cmdline)
{
	const void *fdt = initial_boot_params;
	if (!fdt)
		return -ENOENT;
	int node = fdt_find_chosen(fdt);
	if (node < 0)
		return -ENOENT;
	int len;
	const char *p = (const char *)fdt_getprop(fdt, node, "bootargs", &len);
	if (p && len > 0) {
		size_t n = min((size_t)len, (size_t)COMMAND_LINE_SIZE);
		memcpy(cmdline, p, n);
		cmdline[n - 1] = 0;
	}
	return 0;
}

extern "C" int early_init_dt_scan_chosen_stdout(void)
{
	const void *fdt = initial_boot_params;
	if (!fdt)
		return -ENOENT;
	int chosen = fdt_find_chosen(fdt);
	if (chosen < 0)
		return -ENOENT;
	int len;
	const char *path = (const char *)fdt_getprop(fdt, chosen, "stdout-path", &len);
	if (!path)
		path = (const char *)fdt_getprop(fdt, chosen, "telvo,stdout-path", &len);
	if (!path)
		return -ENOENT;
	const char *colon = strchr(path, ':');
	int plen = colon ? (int)(colon - path) : (int)strlen(path);
	int node = fdt_path_offset_namelen(fdt, path, plen);
	if (node < 0) {
		pr_warn("OF: fdt: earlycon: stdout-path %.*s not found\n", plen, path);
		return 0;
	}
	const char *options = colon ? colon + 1 : nullptr;
	for (const struct earlycon_id *match = __earlycon_table; match < __earlycon_table_end; match++) {
		if (!match->compatible[0])
			continue;
		if (fdt_node_check_compatible(fdt, node, match->compatible))
			continue;
		int err = of_setup_earlycon(match, node, options);
		if (err == 0 || err == -EALREADY)
			return 0;
	}
	return -ENODEV;
}
