/*
 * System calls whose arguments the ARM ABI lays out its own way.
 */
#include <telvo/types.h>

extern "C" {
long sys_mmap_pgoff(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
		    unsigned long fd, unsigned long pgoff);
long ksys_fadvise64_64(int fd, long long offset, long long len, int advice);
long sys_mmap2(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags, unsigned long fd,
	       unsigned long off_4k);
long sys_arm_fadvise64_64(int fd, int advice, long long offset, long long len);
}

// The offset comes in 4 KiB units, which are pages here.
extern "C" long sys_mmap2(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
			  unsigned long fd, unsigned long off_4k)
{
	return sys_mmap_pgoff(addr, len, prot, flags, fd, off_4k);
}

// advice comes second so that the 64-bit values fall on register pairs.
extern "C" long sys_arm_fadvise64_64(int fd, int advice, long long offset, long long len)
{
	return ksys_fadvise64_64(fd, offset, len, advice);
}
