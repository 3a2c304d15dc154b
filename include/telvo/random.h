#pragma once
// The kernel's random numbers.
#include <telvo/types.h>

extern "C" {
u32 get_random_u32(void);
void get_random_bytes(void *buf, size_t len);
}
