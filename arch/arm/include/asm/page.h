#pragma once
// Whole-page operations of the ARM layer.

extern "C" {
// Copies one page; both addresses are page-aligned kernel addresses.
void copy_page(void *to, const void *from);
}
