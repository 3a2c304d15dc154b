#pragma once
// Access checks of one task on another (debugging and /proc).
#include <telvo/types.h>

struct task_struct;
struct mm_struct;

#define PTRACE_MODE_READ 0x01
#define PTRACE_MODE_ATTACH 0x02
#define PTRACE_MODE_NOAUDIT 0x04
#define PTRACE_MODE_FSCREDS 0x08
#define PTRACE_MODE_REALCREDS 0x10
#define PTRACE_MODE_READ_FSCREDS (PTRACE_MODE_READ | PTRACE_MODE_FSCREDS)
#define PTRACE_MODE_ATTACH_FSCREDS (PTRACE_MODE_ATTACH | PTRACE_MODE_FSCREDS)

extern "C" {
bool ptrace_may_access(struct task_struct *task, unsigned int mode);
// The task's address space, referenced, when the caller may access it in mode.
struct mm_struct *mm_access(struct task_struct *task, unsigned int mode);
}
