// The crash-kernel area: its resource and the "crashkernel=" option.
#include <telvo/crash_core.h>
#include <telvo/cmdline.h>
#include <telvo/string.h>
#include <telvo/errno.h>
#include <telvo/printk.h>
#include <telvo/init.h>

extern "C" {
struct resource crashk_res = { .start = 0, .end = 0, .name = "Crash kernel", .flags = IORESOURCE_BUSY | IORESOURCE_SYSTEM_RAM };

/*
 * TODO: the range-list form and the ",high"/",low" suffixes; only
 * size[@start] is read yet. The last option on the line wins.
 */
int parse_crashkernel(const char *cmdline, unsigned long long system_ram, unsigned long long *crash_size,
		      unsigned long long *crash_base)
{
	const char *opt = nullptr;

	*crash_size = 0;
	*crash_base = 0;
	for (const char *p = cmdline; (p = strstr(p, "crashkernel=")); p++)
		if (p == cmdline || p[-1] == ' ')
			opt = p + 12;
	if (!opt)
		return -ENOENT;

	char *cur;
	*crash_size = memparse(opt, &cur);
	if (opt == cur) {
		pr_warn("crashkernel: memory value expected\n");
		return -EINVAL;
	}
	if (*cur == '@') {
		*crash_base = memparse(cur + 1, &cur);
	} else if (*cur != ' ' && *cur != '\0') {
		pr_warn("crashkernel: unrecognized char: %c\n", *cur);
		return -EINVAL;
	}
	return 0;
}
}

namespace {
// Read by the architecture's memory set-up; known here so it is not handed to init.
int __init parse_crashkernel_dummy(char *arg)
{
	return 0;
}
early_param("crashkernel", parse_crashkernel_dummy);
} // namespace
