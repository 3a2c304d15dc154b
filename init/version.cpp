// The version banner and the initial identity strings.
#include <telvo/utsname.h>
#include <telvo/user_namespace.h>
#include <telvo/init.h>
#include <telvo/string.h>
#include <telvo/printk.h>

#define TELVO_COMPILE_BY "(builder@telvo)"
#define TELVO_COMPILER "(g++ " __VERSION__ ", GNU ld)"

extern "C" {
struct uts_namespace init_uts_ns = {
	.name = {
		.sysname = UTS_SYSNAME,
		.nodename = "(none)",
		.release = UTS_RELEASE,
		.version = UTS_VERSION,
		.machine = "arm",
		.domainname = "(none)",
	},
	.user_ns = &init_user_ns,
	.ucounts = nullptr,
	.ns = { .stashed = nullptr, .ops = &utsns_operations, .inum = PROC_UTS_INIT_INO, .count = REFCOUNT_INIT(2) },
};

const char telvo_banner[] =
	UTS_SYSNAME " version " UTS_RELEASE " " TELVO_COMPILE_BY " " TELVO_COMPILER " " UTS_VERSION "\n";

const char telvo_proc_banner[] = "%s version %s " TELVO_COMPILE_BY " " TELVO_COMPILER " %s\n";
}

namespace {
int __init early_hostname(char *arg)
{
	if (!arg)
		return 0;
	size_t bufsize = sizeof(init_uts_ns.name.nodename);
	size_t maxlen = bufsize - 1;
	(void)strscpy(init_uts_ns.name.nodename, arg, bufsize);
	if (strlen(arg) > maxlen)
		pr_warn("hostname parameter exceeds %zd characters and will be truncated", maxlen);
	return 0;
}
early_param("hostname", early_hostname);
} // namespace
