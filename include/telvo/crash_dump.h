#pragma once
// Crash dumps: what a capture kernel knows about the kernel that crashed.
#include <telvo/types.h>

#define ELFCORE_ADDR_MAX (-1ULL)

extern "C" {
// Location and size of the crashed kernel's ELF core header (size 0: none).
extern unsigned long long elfcorehdr_addr;
extern unsigned long long elfcorehdr_size;
}
