// What the path builders read from the filesystem core, for host programs
// that link them without it; the core's own definitions win where linked.
#include <telvo/dcache.h>
#include <telvo/seqlock.h>
#include <telvo/string.h>
#include <telvo/uaccess.h>
#include "fs/mount.h"

extern "C" {
[[gnu::weak]] constinit seqlock_t rename_lock = __SEQLOCK_UNLOCKED(rename_lock);
[[gnu::weak]] constinit seqlock_t mount_lock = __SEQLOCK_UNLOCKED(mount_lock);
[[gnu::weak]] constinit struct kmem_cache *names_cachep;

// Host names live in ordinary memory.
[[gnu::weak]] long copy_from_kernel_nofault(void *dst, const void *src, size_t size)
{
	memcpy(dst, src, size);
	return 0;
}
}
