// Path names of files.
#include <telvo/fs.h>
#include <telvo/err.h>
#include <telvo/errno.h>

// TODO: the walk up the dentry tree to the root. No open file exists yet,
// so there is no path to build.
extern "C" char *file_path(struct file *file, char *buf, int buflen)
{
	return (char *)ERR_PTR(-ENAMETOOLONG);
}
