#pragma once
// The kernel's random numbers.
#include <telvo/types.h>

extern "C" {
u32 get_random_u32(void);
// Uniform in [0, ceil) (0 for a ceiling of 0).
u32 __get_random_u32_below(u32 ceil);
void get_random_bytes(void *buf, size_t len);
// Randomness handed over by the boot loader (the device tree's seed).
void add_bootloader_randomness(const void *buf, size_t len);
// Whether the generator has been seeded with enough entropy.
bool rng_is_initialized(void);
// Mixes an interrupt's arrival into the pool; called after each handler run.
void add_interrupt_randomness(int irq);
}

static inline u32 get_random_u32_below(u32 ceil) { return __get_random_u32_below(ceil); }
