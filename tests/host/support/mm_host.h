#pragma once
// Host helpers for the memory-management tests.

extern "C" {
// Back to the state at load: both tables empty with their static arrays,
// top-down, no limit, arrays unable to grow.
void host_memblock_reset(void);

// The standard memory of the tests: HOST_MM_PAGES pages of low memory,
// booted with free lists, per-CPU lists and watermarks. host_mm_boot_with
// boots another size (pages above low_pages are high memory);
// host_mm_shutdown leaves nothing set up, for tests that build their own.
#define HOST_MM_PAGES (8 * 2048UL)
void host_mm_boot(void);
void host_mm_boot_with(unsigned long nr_pages, unsigned long low_pages);
void host_mm_shutdown(void);
// When set, booting stops before the per-CPU lists and watermarks (which
// allocate per-CPU records); host_mm_boot_late does the rest, as start-up
// does once the slab allocator is up.
extern bool host_mm_boot_stops_early;
void host_mm_boot_late(void);
// Free pages waiting on the per-CPU lists of every zone.
unsigned long host_pcp_count(void);
}
