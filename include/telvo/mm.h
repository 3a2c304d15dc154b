#pragma once
// Memory management services.
#include <telvo/types.h>

struct task_struct;

extern "C" {
// Copies up to buflen bytes of the task's argument area (arguments separated
// by NULs) and returns how many were copied.
int get_cmdline(struct task_struct *task, char *buffer, int buflen);
// The first virtual address above the linear map of low memory.
extern void *high_memory;
// Prints, as the rest of a log line, what kind of memory addr is.
void mem_dump_obj(void *object);
}
