/*
 * The archive built into the test image: the plain 512-byte archive of
 * every image with a compressed archive of test entries after it. With no
 * file system to write into, unpacking walks every entry and reports each
 * as not created; what is checked here is the walk and its verdicts.
 */
#include "ktest.h"
#include <telvo/initrd.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>

namespace {
// One newc entry (header, name, its padding), data not included: its length.
size_t put_entry(char *p, unsigned ino, unsigned mode, unsigned nlink, unsigned size, const char *name)
{
	unsigned namesize = strlen(name) + 1;
	size_t n = snprintf(p, 111, "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", ino, mode, 0, 0,
			    nlink, 0, size, 0, 0, 0, 0, namesize, 0);
	memcpy(p + n, name, namesize);
	n += namesize;
	while (n & 3)
		p[n++] = '\0';
	return n;
}
} // namespace

KTEST(initramfs, built_in_archive_is_walked_whole)
{
	unsigned long size = __initramfs_end - __initramfs_start;
	KASSERT_NE(__initramfs_start, nullptr);
	KEXPECT_GT(size, 512UL);
	KEXPECT_EQ(memcmp(__initramfs_start, "070701", 6), 0);
	// The test entries follow the 512 bytes as a gzip stream.
	KEXPECT_EQ((unsigned char)__initramfs_start[512], 0x1fU);
	KEXPECT_EQ((unsigned char)__initramfs_start[513], 0x8bU);
	KEXPECT_EQ(unpack_to_rootfs(__initramfs_start, size), nullptr);
}

KTEST(initramfs, archive_cut_inside_an_entry_is_malformed)
{
	// A directory and a file of 10 bytes, cut after 4 of them.
	char buf[512];
	size_t n = put_entry(buf, 1, 040755, 2, 0, "d");
	n += put_entry(buf + n, 2, 0100644, 1, 10, "d/f");
	memcpy(buf + n, "0123", 4);
	const char *msg = unpack_to_rootfs(buf, n + 4);
	KASSERT_NE(msg, nullptr);
	KEXPECT_STREQ(msg, "malformed archive");
}
