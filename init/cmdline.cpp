/*
 * The boot command line: its copies, the early and the ordinary boot
 * options, and the words no option claims, which go to the first user
 * program as arguments or environment entries.
 */
#include <telvo/init.h>
#include <telvo/moduleparam.h>
#include <telvo/of_fdt.h>
#include <telvo/memblock.h>
#include <telvo/cmdline.h>
#include <telvo/string.h>
#include <telvo/printk.h>
#include <telvo/panic.h>
#include <telvo/sysctl.h>
#include <telvo/errno.h>
#include <telvo/err.h>
#include <telvo/sprintf.h>
#include <telvo/bug.h>

extern "C" {
const char *argv_init[MAX_INIT_ARGS + 2] = { "init", nullptr };
const char *envp_init[MAX_INIT_ARGS + 2] = { "HOME=/", "TERM=telvo", nullptr };
const char *panic_later, *panic_param;
char *execute_command;
char *ramdisk_execute_command = const_cast<char *>("/init");
// An untouched copy for the initcall levels and /proc/cmdline.
char *saved_command_line;
// Cut into words by the main pass; the init vectors point into it.
char *static_command_line;
int reset_devices;
bool rodata_enabled = true;
}

namespace {

__initdata char tmp_cmdline[COMMAND_LINE_SIZE];
__initdata int done;

void *alloc_or_panic(const char *func, size_t len)
{
	void *p = memblock_alloc(len, SMP_CACHE_BYTES);
	if (!p)
		panic("%s: Failed to allocate %zu bytes\n", func, len);
	return p;
}

int __init set_reset_devices(char *str)
{
	reset_devices = 1;
	return 1;
}
__setup("reset_devices", set_reset_devices);

int __init debug_kernel(char *str)
{
	console_loglevel = CONSOLE_LOGLEVEL_DEBUG;
	return 0;
}
early_param("debug", debug_kernel);

int __init quiet_kernel(char *str)
{
	console_loglevel = CONSOLE_LOGLEVEL_QUIET;
	return 0;
}
early_param("quiet", quiet_kernel);

int __init loglevel(char *str)
{
	int newlevel;
	// Only a number counts; anything else is a malformed option.
	if (get_option(&str, &newlevel)) {
		console_loglevel = newlevel;
		return 0;
	}
	return -EINVAL;
}
early_param("loglevel", loglevel);

// The words before init= or rdinit= belong to the kernel, not to the program.
void clear_init_args(void)
{
	for (unsigned i = 1; i < MAX_INIT_ARGS; i++)
		argv_init[i] = nullptr;
}

int __init init_setup(char *str)
{
	execute_command = str;
	clear_init_args();
	return 1;
}
__setup("init=", init_setup);

int __init rdinit_setup(char *str)
{
	ramdisk_execute_command = str;
	clear_init_args();
	return 1;
}
__setup("rdinit=", rdinit_setup);

int __init warn_bootconfig(char *str)
{
	pr_warn("WARNING: 'bootconfig' found on the kernel command line but CONFIG_BOOT_CONFIG is not set.\n");
	return 0;
}
early_param("bootconfig", warn_bootconfig);

int __init set_debug_rodata(char *str)
{
	if (str && strcmp(str, "on") == 0)
		rodata_enabled = true;
	else if (str && strcmp(str, "off") == 0)
		rodata_enabled = false;
	else
		pr_warn("Invalid option string for rodata: '%s'\n", str);
	return 0;
}
early_param("rodata", set_debug_rodata);

// Stores a word in the first free slot of the argument vector.
void add_init_arg(char *param)
{
	unsigned i;
	for (i = 0; argv_init[i]; i++) {
		if (i == MAX_INIT_ARGS) {
			panic_later = "init";
			panic_param = param;
			return;
		}
	}
	argv_init[i] = param;
}
} // namespace

extern "C" void __init setup_command_line(char *command_line)
{
	size_t len = strnlen(boot_command_line, COMMAND_LINE_SIZE - 1) + 1;
	saved_command_line = static_cast<char *>(alloc_or_panic(__func__, len));
	size_t ilen = strlen(command_line) + 1;
	static_command_line = static_cast<char *>(alloc_or_panic(__func__, ilen));
	memcpy(saved_command_line, boot_command_line, len - 1);
	saved_command_line[len - 1] = 0;
	memcpy(static_command_line, command_line, ilen);
}

extern "C" int __init do_early_param(char *param, char *val, const char *unused, void *arg)
{
	for (const struct obs_kernel_param *p = __setup_start; p < __setup_end; p++) {
		// Every matching entry runs; console= also reaches every earlycon entry.
		if ((p->early && parameq(param, p->str)) ||
		    (strcmp(param, "console") == 0 && strcmp(p->str, "earlycon") == 0)) {
			if (p->setup_func(val) != 0)
				pr_warn("Malformed early option '%s'\n", param);
		}
	}
	return 0;
}

extern "C" void __init parse_early_options(char *cmdline)
{
	char *ret = parse_args("early options", cmdline, nullptr, 0, 0, 0, nullptr, do_early_param);
	(void)ret;
}

extern "C" void __init parse_early_param(void)
{
	if (done)
		return;
	(void)strscpy(tmp_cmdline, boot_command_line, COMMAND_LINE_SIZE);
	parse_early_options(tmp_cmdline);
	done = 1;
}

extern "C" void __init repair_env_string(char *param, char *val)
{
	if (!val)
		return;
	// parse_args cut "name=value" at the "="; an opening quote may sit before the value.
	if (val == param + strlen(param) + 1) {
		val[-1] = '=';
	} else if (val == param + strlen(param) + 2) {
		val[-2] = '=';
		memmove(val - 1, val, strlen(val) + 1);
	} else {
		BUG();
	}
}

extern "C" bool __init obsolete_checksetup(char *line)
{
	bool had_early_param = false;

	for (const struct obs_kernel_param *p = __setup_start; p < __setup_end; p++) {
		size_t n = strlen(p->str);
		if (!parameqn(line, p->str, n))
			continue;
		if (p->early) {
			// The early pass handled it; only an exact name counts.
			if (line[n] == '\0' || line[n] == '=')
				had_early_param = true;
		} else if (!p->setup_func) {
			pr_warn("Parameter %s is obsolete, ignored\n", p->str);
			return true;
		} else if (p->setup_func(line + n)) {
			return true;
		}
	}
	return had_early_param;
}

extern "C" int __init unknown_bootoption(char *param, char *val, const char *unused, void *arg)
{
	size_t len = strlen(param);

	// Applied later by do_sysctl_args.
	if (sysctl_is_alias(param))
		return 0;
	repair_env_string(param, val);
	if (obsolete_checksetup(param))
		return 0;
	// A parameter of a module that is not built in: dropped.
	if (strnchr(param, len, '.'))
		return 0;
	if (panic_later)
		return 0;

	if (val) {
		// Environment entry: a later name=value replaces an earlier one.
		unsigned i;
		for (i = 0; envp_init[i]; i++) {
			if (i == MAX_INIT_ARGS) {
				panic_later = "env";
				panic_param = param;
			}
			if (!strncmp(param, envp_init[i], len + 1))
				break;
		}
		if (i <= MAX_INIT_ARGS)
			envp_init[i] = param;
	} else {
		add_init_arg(param);
	}
	return 0;
}

extern "C" int __init set_init_arg(char *param, char *val, const char *unused, void *arg)
{
	if (panic_later)
		return 0;
	repair_env_string(param, val);
	add_init_arg(param);
	return 0;
}

extern "C" void __init print_unknown_bootoptions(void)
{
	if (!argv_init[1] && !envp_init[2])
		return;

	// Each word is printed after a blank; one more byte for the end.
	size_t len = 1;
	for (const char *const *p = &argv_init[1]; *p; p++)
		len += strlen(*p) + 1;
	for (const char *const *p = &envp_init[2]; *p; p++)
		len += strlen(*p) + 1;

	char *unknown_options = static_cast<char *>(memblock_alloc(len, SMP_CACHE_BYTES));
	if (!unknown_options) {
		pr_err("%s: Failed to allocate %zu bytes\n", __func__, len);
		return;
	}
	char *end = unknown_options;
	for (const char *const *p = &argv_init[1]; *p; p++)
		end += sprintf(end, " %s", *p);
	for (const char *const *p = &envp_init[2]; *p; p++)
		end += sprintf(end, " %s", *p);

	pr_notice("Unknown kernel command line parameters \"%s\", will be passed to user space.\n",
		  &unknown_options[1]);
	memblock_free(unknown_options, len);
}

extern "C" void __init parse_boot_command_line(char *command_line)
{
	char *after_dashes = parse_args("Booting kernel", command_line, __start___param,
					(unsigned)(__stop___param - __start___param), -1, -1, nullptr,
					unknown_bootoption);
	print_unknown_bootoptions();
	if (!IS_ERR_OR_NULL(after_dashes)) {
		char *ret = parse_args("Setting init args", after_dashes, nullptr, 0, -1, -1, nullptr, set_init_arg);
		(void)ret;
	}
}
