#pragma once
// The architecture's start-up steps that the start-up sequence calls.

struct machine_desc;

extern "C" {
// Sets up the calling CPU's exception-mode stacks.
void cpu_init(void);
// Trims low memory to what the linear map can hold.
void adjust_lowmem_bounds(void);
// The cache policy of the boot mapping (its section flags).
void init_default_cache_policy(unsigned long pmd);
// Finishes the memory-type table after the early options.
void early_mm_init(const struct machine_desc *mdesc);
// Maps low memory and the vector pages.
void paging_init(const struct machine_desc *mdesc);
}
