#pragma once
// Host helpers for the memory-management tests.

extern "C" {
// Back to the state at load: both tables empty with their static arrays,
// top-down, no limit, arrays unable to grow.
void host_memblock_reset(void);
}
