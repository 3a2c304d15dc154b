/*
 * The archive built into the image (INITRAMFS_IMAGE, made by the build from
 * a list with scripts/mknewc.py), kept in start-up memory.
 */
	.section .init.ramfs, "a"
	.balign 4
	.globl __initramfs_start
__initramfs_start:
	.incbin INITRAMFS_IMAGE
	.globl __initramfs_end
__initramfs_end:
