#pragma once
// Symbol names of kernel addresses (kernel/kallsyms).
#include <telvo/types.h>

#define KSYM_NAME_LEN 512
#define MODULE_NAME_LEN (64 - sizeof(unsigned long))
#define BUILD_ID_SIZE_MAX 20
// Room for the longest symbol text: "name+0xoff/0xsize [module build-id]".
#define KSYM_SYMBOL_LEN                                                                            \
	(sizeof("%s+%#lx/%#lx [%s %s]") + (KSYM_NAME_LEN - 1) + 2 * (BITS_PER_LONG * 3 / 10) +      \
	 (MODULE_NAME_LEN - 1) + (BUILD_ID_SIZE_MAX * 2) + 1)

extern "C" {
// Each writes the symbol text for an address into a buffer of
// KSYM_SYMBOL_LEN bytes and returns its length; an address without a
// symbol is written as a hexadecimal number.
int sprint_symbol(char *buffer, unsigned long address);
int sprint_symbol_build_id(char *buffer, unsigned long address);
int sprint_symbol_no_offset(char *buffer, unsigned long address);
// For return addresses: the call that returns there is looked up.
int sprint_backtrace(char *buffer, unsigned long address);
int sprint_backtrace_build_id(char *buffer, unsigned long address);
}
