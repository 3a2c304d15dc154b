#pragma once
/*
 * posix_fadvise advice values and the kernel side of the call.
 */
#include <telvo/types.h>

#define POSIX_FADV_NORMAL 0
#define POSIX_FADV_RANDOM 1
#define POSIX_FADV_SEQUENTIAL 2
#define POSIX_FADV_WILLNEED 3
#define POSIX_FADV_DONTNEED 4
#define POSIX_FADV_NOREUSE 5

struct file;

extern "C" {
// The file's own advice handler if it has one, else generic_fadvise.
[[nodiscard]] int vfs_fadvise(struct file *file, loff_t offset, loff_t len, int advice);
[[nodiscard]] int generic_fadvise(struct file *file, loff_t offset, loff_t len, int advice);
long ksys_fadvise64_64(int fd, long long offset, long long len, int advice);
long sys_fadvise64_64(int fd, long long offset, long long len, int advice);
// Readahead of a range: WILLNEED advice on readable page-cache files only.
long ksys_readahead(int fd, loff_t offset, size_t count);
long sys_readahead(int fd, loff_t offset, size_t count);
}
