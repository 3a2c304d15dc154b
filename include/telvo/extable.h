#pragma once
// Exception tables: instructions allowed to fault, and where to resume.

struct exception_table_entry {
	unsigned long insn;
	unsigned long fixup;
};

extern "C" {
extern const struct exception_table_entry __start___ex_table[], __stop___ex_table[];
const struct exception_table_entry *search_exception_tables(unsigned long addr);
}
