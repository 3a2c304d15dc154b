#pragma once
// Export operations: how a filesystem turns its objects into file handles
// and back.
#include <telvo/types.h>

struct dentry;
struct inode;
struct super_block;
struct vfsmount;

// Handle types.
#define FILEID_ROOT 0
#define FILEID_INO32_GEN 1
#define FILEID_INO32_GEN_PARENT 2
#define FILEID_INVALID 255

// A handle body in 32-bit words.
struct fid {
	union {
		struct {
			u32 ino;
			u32 gen;
			u32 parent_ino;
			u32 parent_gen;
		} i32;
		u32 raw[0];
	};
};

struct export_operations {
	// The handle type, or FILEID_INVALID with the needed words in *max_len.
	int (*encode_fh)(struct inode *inode, u32 *fh, int *max_len, struct inode *parent);
	struct dentry *(*fh_to_dentry)(struct super_block *sb, struct fid *fid, int fh_len, int fh_type);
	struct dentry *(*fh_to_parent)(struct super_block *sb, struct fid *fid, int fh_len, int fh_type);
};

extern "C" {
int exportfs_encode_fh(struct dentry *dentry, struct fid *fid, int *max_len, int connectable);
struct dentry *exportfs_decode_fh(struct vfsmount *mnt, struct fid *fid, int fh_len, int fileid_type,
				  int (*acceptable)(void *, struct dentry *), void *context);
}
