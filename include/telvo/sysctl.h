#pragma once
// Tunables under /proc/sys and their boot-command-line aliases.
#include <telvo/types.h>

struct ctl_table;
typedef int proc_handler_t(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

// One tunable of a table; a table ends with an empty entry.
struct ctl_table {
	const char *procname;
	void *data;
	int maxlen;
	umode_t mode;
	proc_handler_t *proc_handler;
	// Bounds of the bounded handlers.
	void *extra1;
	void *extra2;
};

extern "C" {
// Registers a start-up table under path (e.g. "kernel").
void __register_sysctl_init(const char *path, struct ctl_table *table, const char *table_name);
// Whether a boot option is an old name of a tunable, applied by do_sysctl_args.
bool sysctl_is_alias(char *param);
// Applies the "sysctl." words of the command line.
void do_sysctl_args(void);
}

#define register_sysctl_init(path, table) __register_sysctl_init(path, table, #table)
