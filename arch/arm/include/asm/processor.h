#pragma once
// Per-task architecture state kept in the task (not in thread_info).
#include <telvo/types.h>

// What the last fault of the task was; signal frames and core dumps report it.
struct thread_struct {
	unsigned long address;
	unsigned long trap_no;
	unsigned long error_code;
};
