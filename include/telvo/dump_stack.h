#pragma once
// Diagnostic dumps: the identification header and the current stack.
#include <telvo/compiler.h>

extern "C" {
// Describes the hardware in every dump header (set once at start-up).
extern char dump_stack_arch_desc_str[128];
void dump_stack_set_arch_desc(const char *fmt, ...) __printf(1, 2);
void dump_stack_print_info(const char *log_lvl);
void show_regs_print_info(const char *log_lvl);
void dump_stack_lvl(const char *log_lvl);
void dump_stack(void);
}
