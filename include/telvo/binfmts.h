#pragma once
// Executing programs.

extern "C" {
// Runs a program from kernel space in place of the current thread: 0 or a
// negative error number.
int kernel_execve(const char *filename, const char *const *argv, const char *const *envp);
}
