#pragma once
// The initial RAM disk handed over by the boot loader, and the initial RAM
// filesystem unpacked from it and from the archive built into the image.
#include <telvo/types.h>
#include <telvo/compiler.h>

extern "C" {
// Kernel virtual start and end, and whether it may lie below the start of memory.
extern unsigned long initrd_start, initrd_end;
extern int initrd_below_start_ok;
// Physical location and size.
extern phys_addr_t phys_initrd_start;
extern unsigned long phys_initrd_size;
// "retain_initrd"/"keepinitrd": keep its memory after unpacking.
extern int do_retain_initrd;
// "initramfs_async=": unpack beside the later initcalls (default).
extern bool initramfs_async;
// "noinitrd" clears it.
extern int mount_initrd;

// The archive built into the image (weak: absent from host builds).
extern char __initramfs_start[] __weak, __initramfs_end[] __weak;

// Unpacks every archive in buf into the current root: null, or the first error.
char *unpack_to_rootfs(char *buf, unsigned long len);
// Returns once the initial RAM filesystem is unpacked.
void wait_for_initramfs(void);
// Reserves the RAM disk's memory at boot and sets initrd_start/initrd_end.
void reserve_initrd_mem(void);
// Cuts a boot-configuration trailer off the end of the RAM disk: whether one was cut.
bool get_boot_config_from_initrd(void);
// Gives the RAM disk's pages back to the page allocator.
void free_initrd_mem(unsigned long start, unsigned long end);
// The RAM-disk leftovers of the root mount: always false, nothing is loaded.
bool initrd_load(void);
}
