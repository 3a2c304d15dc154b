#pragma once
// Names of page, allocation and mapping flags, for printing (mm/debug).
#include <telvo/tracepoint-defs.h>

extern "C" {
extern const struct trace_print_flags pageflag_names[];
extern const struct trace_print_flags gfpflag_names[];
extern const struct trace_print_flags vmaflag_names[];
}
