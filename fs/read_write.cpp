/*
 * Reading and writing open files.
 *
 * TODO: the file operations (subsystem 14); no file can be opened yet.
 */
#include <telvo/fs.h>
#include <telvo/errno.h>

extern "C" ssize_t kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos)
{
	return -EBADF;
}
