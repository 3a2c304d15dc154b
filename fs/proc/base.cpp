// TODO: the process and thread directories; placeholder while they are built.
#include "internal.h"
#include <telvo/err.h>
#include <telvo/errno.h>
extern "C" {
struct dentry *proc_pid_lookup(struct dentry *dentry, unsigned int flags) { return (struct dentry *)ERR_PTR(-ENOENT); }
int proc_pid_readdir(struct file *file, struct dir_context *ctx) { return 0; }
void set_proc_pid_nlink(void) {}
}
