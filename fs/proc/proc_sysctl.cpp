// Boot-command-line access to the tunables.
#include <telvo/sysctl.h>
#include <telvo/moduleparam.h>

namespace {
// Boot options that are old names of tunables.
constexpr const char *sysctl_aliases[] = {
	"hardlockup_all_cpu_backtrace",
	"hung_task_panic",
	"numa_zonelist_order",
	"softlockup_all_cpu_backtrace",
};
} // namespace

extern "C" bool sysctl_is_alias(char *param)
{
	for (const char *alias : sysctl_aliases)
		if (parameq(param, alias))
			return true;
	return false;
}

// TODO: writes the "sysctl." words into /proc/sys once the tunables exist.
extern "C" void do_sysctl_args(void) {}

// TODO: the tables under /proc/sys; start-up tables register quietly until then.
extern "C" void __register_sysctl_init(const char *path, struct ctl_table *table, const char *table_name)
{
	(void)path;
	(void)table;
	(void)table_name;
}
