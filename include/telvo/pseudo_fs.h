#pragma once
// Kernel-internal filesystems that user space never mounts.
#include <telvo/fs.h>
#include <telvo/fs_context.h>

struct pseudo_fs_context {
	// Null: simple_super_operations.
	const struct super_operations *ops;
	const struct xattr_handler **xattr;
	const struct dentry_operations *dops;
	unsigned long magic;
};

extern "C" {
// Makes fc a global, not user-mountable pseudo filesystem; the caller
// fills in ops, xattr and dops. Null when memory is short.
struct pseudo_fs_context *init_pseudo(struct fs_context *fc, unsigned long magic);
}
