/*
 * TODO: the path-based open belongs to the path walk (do_filp_open and
 * do_file_open_root in fs/namei.cpp); until it is merged no name resolves.
 * Drop this file when the walk provides them.
 */
#include <telvo/file.h>
#include <telvo/err.h>
#include <telvo/errno.h>

extern "C" {
__attribute__((weak)) struct file *do_filp_open(int dfd, struct filename *pathname, const struct open_flags *op)
{
	return (struct file *)ERR_PTR(-ENOENT);
}

__attribute__((weak)) struct file *do_file_open_root(const struct path *root, const char *name,
						      const struct open_flags *op)
{
	return (struct file *)ERR_PTR(-ENOENT);
}
}
