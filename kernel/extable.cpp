// The kernel's exception table.
#include <telvo/extable.h>

/*
 * TODO: sort the table at start-up and search it by bisection, and search
 * the tables of loaded modules. Until then the few entries of the image
 * are searched in order.
 */
extern "C" const struct exception_table_entry *search_exception_tables(unsigned long addr)
{
	for (const struct exception_table_entry *e = __start___ex_table; e < __stop___ex_table; e++)
		if (e->insn == addr)
			return e;
	return nullptr;
}
