#pragma once
// The vector page at 0xffff0000 and its table variants.
#include <telvo/types.h>

extern "C" {
// The kernel's writable alias of the vector page.
extern void *vectors_page;
// The plain vector table (eight words), its end, and the stubs the vector
// page is filled from.
extern const unsigned int __vectors_start[8];
extern const u32 __vectors_end[], __stubs_start[], __stubs_end[];
// The system-call entry the vector stubs branch to.
void vector_swi(void);
// Hardened vector tables (eight words each) for the branch-history mitigations.
extern const unsigned int __vectors_bhb_loop8_start[8];
extern const unsigned int __vectors_bhb_bpiall_start[8];
}
