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

/*
 * TODO: the position lock and f_version of open files, and the unsigned-
 * offset mode, once open files carry them (subsystem 14); only the
 * position checks are here.
 */
extern "C" loff_t vfs_setpos(struct file *file, loff_t offset, loff_t maxsize)
{
	if (offset < 0 || offset > maxsize)
		return -EINVAL;
	file->f_pos = offset;
	return offset;
}

extern "C" loff_t generic_file_llseek_size(struct file *file, loff_t offset, int whence, loff_t maxsize, loff_t eof)
{
	switch (whence) {
	case 2:
		offset += eof;
		break;
	case 1:
		// A position query changes nothing.
		if (offset == 0)
			return file->f_pos;
		offset += file->f_pos;
		break;
	case 3:
		if ((unsigned long long)offset >= (unsigned long long)eof)
			return -ENXIO;
		break;
	case 4:
		if ((unsigned long long)offset >= (unsigned long long)eof)
			return -ENXIO;
		offset = eof;
		break;
	}
	return vfs_setpos(file, offset, maxsize);
}
