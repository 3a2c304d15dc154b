#pragma once
// The tests' control of the fake user memory behind asm/uaccess.h.
#include <cstddef>

// User space is [base, base + size); nothing registered: every address is
// user memory and nothing faults.
void host_user_window(void *base, size_t size);
// Every user byte at or above addr faults (nullptr: none does).
void host_user_fault_at(const void *addr);
// Back to no window and no fault.
void host_user_reset();
