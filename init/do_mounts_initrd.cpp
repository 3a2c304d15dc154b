/*
 * The initial RAM disk. This system never mounts it as a block device: its
 * contents are unpacked into rootfs as an initial RAM filesystem, whose
 * "/init" (or the "rdinit=" program) runs as the first user program.
 */
#include <telvo/initrd.h>
#include <telvo/init.h>
#include <telvo/init_syscalls.h>
#include <telvo/root_dev.h>
#include <telvo/cmdline.h>
#include <telvo/stat.h>

extern "C" {
unsigned long initrd_start, initrd_end;
int initrd_below_start_ok;
phys_addr_t phys_initrd_start;
unsigned long phys_initrd_size;
int mount_initrd = 1;
// TODO: the "real-root-dev" tunable in the "kernel" directory
// (kernel_do_mounts_initrd_sysctls_init), once tunables can be registered.
int real_root_dev;
}

namespace {

int __init no_initrd(char *str)
{
	mount_initrd = 0;
	return 1;
}
__setup("noinitrd", no_initrd);

// start,size: only with both does the option place the RAM disk.
int __init early_initrdmem(char *p)
{
	char *endp;
	if (!p)
		return 0;
	phys_addr_t start = memparse(p, &endp);
	if (*endp == ',') {
		unsigned long size = memparse(endp + 1, nullptr);
		phys_initrd_start = start;
		phys_initrd_size = size;
	}
	return 0;
}
early_param("initrdmem", early_initrdmem);

int __init early_initrd(char *p)
{
	return early_initrdmem(p);
}
early_param("initrd", early_initrd);

} // namespace

extern "C" bool __init initrd_load(void)
{
	if (mount_initrd) {
		init_unlink("/dev/ram");
		init_mknod("/dev/ram", S_IFBLK | 0600, new_encode_dev(Root_RAM0));
	}
	// A RAM disk that was not an archive is not loaded as a block device.
	init_unlink("/initrd.image");
	return false;
}
