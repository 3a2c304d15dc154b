/*
 * The initial RAM disk.
 *
 * TODO: loading the RAM disk as the root device and running its "/linuxrc".
 * Until then only its location, as the boot loader gave it, is kept.
 */
#include <telvo/initrd.h>

extern "C" {
unsigned long initrd_start, initrd_end;
int initrd_below_start_ok;
phys_addr_t phys_initrd_start;
unsigned long phys_initrd_size;
}
