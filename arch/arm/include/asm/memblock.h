#pragma once
// The ARM layer's boot-memory set-up.

struct machine_desc;

extern "C" {
// Registers what memory the kernel knows of and reserves what it occupies.
void arm_memblock_init(const struct machine_desc *mdesc);
}
