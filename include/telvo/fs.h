#pragma once
// Files and paths.
#include <telvo/types.h>
#include <telvo/path.h>

// TODO: the open-file object proper (operations, mode, position, flags,
// reference count, private data); until files are opened it is its path.
struct file {
	struct path f_path;
};

extern "C" {
// The file's path, built at the end of buf; an encoded error when it does
// not fit.
char *file_path(struct file *file, char *buf, int buflen);
// Copies what is left of from[*ppos .. available) into to, at most count
// bytes, and advances *ppos: bytes copied, 0 at the end, -EINVAL for a
// negative position.
ssize_t memory_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from, size_t available);
}
