#pragma once
// Flag-name tables: (mask, name) pairs ended by an entry without a name.

struct trace_print_flags {
	unsigned long mask;
	const char *name;
};
