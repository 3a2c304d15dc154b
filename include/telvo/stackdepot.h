#pragma once
/*
 * The stack depot: call stacks stored once each, behind 32-bit handles.
 * Identical stacks share one record; records are never freed.
 */
#include <telvo/types.h>

typedef u32 depot_stack_handle_t;

// Bits of a handle that a caller may use for its own purposes.
#define STACK_DEPOT_EXTRA_BITS 5

extern "C" {
// The early option "stack_depot_disable=": nothing is stored when set.
extern bool stack_depot_disable;
int disable_stack_depot(char *str);

void stack_depot_want_early_init(void);
[[nodiscard]] int stack_depot_early_init(void);
[[nodiscard]] int stack_depot_init(void);

// The handle of the stored stack with extra_bits in bits 27-31; only the
// extra bits when nothing could be stored.
depot_stack_handle_t __stack_depot_save(unsigned long *entries, unsigned int nr_entries, unsigned int extra_bits,
					gfp_t alloc_flags, bool can_alloc);
depot_stack_handle_t stack_depot_save(unsigned long *entries, unsigned int nr_entries, gfp_t alloc_flags);
// The entries of a handle (valid for ever), or 0 and null.
unsigned int stack_depot_fetch(depot_stack_handle_t handle, unsigned long **entries);
unsigned int stack_depot_get_extra_bits(depot_stack_handle_t handle);
void stack_depot_print(depot_stack_handle_t stack);
int stack_depot_snprint(depot_stack_handle_t handle, char *buf, size_t size, int spaces);
}
