#pragma once
/*
 * The unpacker's steps apart, for its tests: set up as unpack_to_rootfs
 * does, feed windows of archive data as a decompressor hands them over,
 * and finish (the first error, or null).
 */
void initramfs_begin(void);
long initramfs_flush(void *buf, unsigned long len);
char *initramfs_end(void);
