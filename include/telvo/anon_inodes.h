#pragma once
// Files with no name in any mounted filesystem, on the shared anonymous inode.
#include <telvo/types.h>

struct file;
struct file_operations;
struct inode;

extern "C" {
[[nodiscard]] struct file *anon_inode_getfile(const char *name, const struct file_operations *fops, void *priv,
					      int flags);
[[nodiscard]] struct file *anon_inode_getfile_secure(const char *name, const struct file_operations *fops, void *priv,
						     int flags, const struct inode *context_inode);
[[nodiscard]] int anon_inode_getfd(const char *name, const struct file_operations *fops, void *priv, int flags);
// Start-up: the internal mount and the shared inode.
int anon_inode_init(void);
[[nodiscard]] int anon_inode_getfd_secure(const char *name, const struct file_operations *fops, void *priv, int flags,
					  const struct inode *context_inode);
}
