#pragma once
// Exception tables: instructions allowed to fault, and where to resume.
#include <telvo/types.h>

struct module;

struct exception_table_entry {
	unsigned long insn;  // the instruction that may fault
	unsigned long fixup; // where to continue when it does
};
#if __SIZEOF_LONG__ == 4
static_assert(sizeof(struct exception_table_entry) == 8, "layout of the exception tables");
#endif

extern "C" {
// The image's table; sorted once at start-up, constant afterwards.
extern struct exception_table_entry __start___ex_table[], __stop___ex_table[];

// Tables of the library: sorted by insn, searched for an exact insn.
void sort_extable(struct exception_table_entry *start, struct exception_table_entry *finish);
const struct exception_table_entry *search_extable(const struct exception_table_entry *base, size_t num,
						   unsigned long value);
// Drops the entries of a module's init code from both ends of its table.
void trim_init_extable(struct module *m);

void sort_main_extable(void);
const struct exception_table_entry *search_kernel_exception_table(unsigned long addr);
const struct exception_table_entry *search_module_extables(unsigned long addr);
// The image's, then the modules' entry for a faulting instruction, or null.
const struct exception_table_entry *search_exception_tables(unsigned long addr);

// Whether an address is kernel text: the image's (and its init text while
// start-up runs) or also module text.
int core_kernel_text(unsigned long addr);
int kernel_text_address(unsigned long addr);
int __kernel_text_address(unsigned long addr);
int func_ptr_is_kernel_text(void *ptr);
}
