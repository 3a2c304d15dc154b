#pragma once
/*
 * Loadable modules.
 * TODO: the module loader; only the fields the bug and exception tables
 * read are there yet.
 */
#include <telvo/types.h>
#include <telvo/list.h>

struct bug_entry;
struct exception_table_entry;

// Where a group of a module's sections (its init code and data) lies.
struct module_layout {
	void *base;
	unsigned int size;
};

struct module {
	const char *name;
	// Member of module_bug_list while loaded.
	struct list_head bug_list;
	struct bug_entry *bug_table;
	unsigned int num_bugs;
	// The module's exception table, sorted at load.
	unsigned int num_exentries;
	struct exception_table_entry *extable;
	struct module_layout init_layout;
};

extern "C" {
// Lists the loaded modules (warning and oops reports).
void print_modules(void);
}
