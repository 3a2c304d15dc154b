#pragma once
// Integer powers and square roots.
#include <telvo/types.h>

extern "C" {
u64 int_pow(u64 base, unsigned int exp);
unsigned long int_sqrt(unsigned long x);
u32 int_sqrt64(u64 x);
}
