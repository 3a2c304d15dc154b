#pragma once
// The vector page at 0xffff0000 and its table variants.

extern "C" {
// The kernel's writable alias of the vector page.
extern void *vectors_page;
// The plain vector table (eight words).
extern const unsigned int __vectors_start[8];
// Hardened vector tables (eight words each) for the branch-history mitigations.
extern const unsigned int __vectors_bhb_loop8_start[8];
extern const unsigned int __vectors_bhb_bpiall_start[8];
}
