#pragma once
// System-call handlers named by the architecture's table.

extern "C" {
long sys_ni_syscall(void);
}
