/*
 * The initial RAM disk. This system never mounts it as a block device: its
 * contents are unpacked into rootfs as an initial RAM filesystem, whose
 * "/init" (or the "rdinit=" program) runs as the first user program.
 *
 * TODO: initrd_load (the "/dev/ram" node, removing "/initrd.image") with
 * the root mount. Until then only the location, as the boot loader gave
 * it, is kept.
 */
#include <telvo/initrd.h>

extern "C" {
unsigned long initrd_start, initrd_end;
int initrd_below_start_ok;
phys_addr_t phys_initrd_start;
unsigned long phys_initrd_size;
}
