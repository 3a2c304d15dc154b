#pragma once
// Tunables under /proc/sys and their boot-command-line aliases.
#include <telvo/types.h>

struct ctl_table;

// Turns the text user space reads or writes into the value and back.
typedef int proc_handler_t(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

// One tunable; a table ends with an all-zero entry.
struct ctl_table {
	const char *procname;
	void *data;
	int maxlen;
	umode_t mode;
	proc_handler_t *proc_handler;
	void *extra1; // lower bound, if any
	void *extra2; // upper bound, if any
};

extern "C" {
// Registers a start-up table under path (e.g. "kernel").
void __register_sysctl_init(const char *path, struct ctl_table *table, const char *table_name);
// Whether a boot option is an old name of a tunable, applied by do_sysctl_args.
bool sysctl_is_alias(char *param);
// Applies the "sysctl." words of the command line.
void do_sysctl_args(void);
// One int, bounded by the ints at extra1 and extra2 when set: an
// out-of-range or malformed write fails with -EINVAL and stores nothing.
[[nodiscard]] int proc_dointvec_minmax(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
				       loff_t *ppos);
// The same for one unsigned long; a negative number is malformed.
[[nodiscard]] int proc_doulongvec_minmax(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
					 loff_t *ppos);
}

#define register_sysctl_init(path, table) __register_sysctl_init(path, table, #table)
