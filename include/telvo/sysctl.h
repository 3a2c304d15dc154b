#pragma once
// Tunables under /proc/sys and their boot-command-line aliases.
#include <telvo/types.h>

extern "C" {
// Whether a boot option is an old name of a tunable, applied by do_sysctl_args.
bool sysctl_is_alias(char *param);
// Applies the "sysctl." words of the command line.
void do_sysctl_args(void);
}
