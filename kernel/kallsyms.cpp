/*
 * Symbol names of kernel addresses.
 *
 * TODO: the compressed symbol table of the image and the module symbol
 * lookups. Until the build produces a symbol table no address has a symbol,
 * and every form writes the address as a hexadecimal number.
 */
#include <telvo/kallsyms.h>
#include <telvo/sprintf.h>

namespace {

int sprint_address(char *buffer, unsigned long address)
{
	return sprintf(buffer, "0x%lx", address);
}

} // namespace

extern "C" {

int sprint_symbol(char *buffer, unsigned long address) { return sprint_address(buffer, address); }
int sprint_symbol_build_id(char *buffer, unsigned long address) { return sprint_address(buffer, address); }
int sprint_symbol_no_offset(char *buffer, unsigned long address) { return sprint_address(buffer, address); }
int sprint_backtrace(char *buffer, unsigned long address) { return sprint_address(buffer, address); }
int sprint_backtrace_build_id(char *buffer, unsigned long address) { return sprint_address(buffer, address); }

} // extern "C"
