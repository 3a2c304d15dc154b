#pragma once
// Inode attribute flags in their two encodings, and extent maps.
#include <telvo/types.h>
#include <telvo/compiler.h>

#ifndef __user
#define __user
#endif

// Flag encoding.
#define FS_SYNC_FL 0x00000008
#define FS_IMMUTABLE_FL 0x00000010
#define FS_APPEND_FL 0x00000020
#define FS_NODUMP_FL 0x00000040
#define FS_NOATIME_FL 0x00000080
#define FS_DAX_FL 0x02000000
#define FS_PROJINHERIT_FL 0x20000000
// Extended encoding.
#define FS_XFLAG_SYNC 0x00000020
#define FS_XFLAG_IMMUTABLE 0x00000008
#define FS_XFLAG_APPEND 0x00000010
#define FS_XFLAG_NODUMP 0x00000080
#define FS_XFLAG_NOATIME 0x00000040
#define FS_XFLAG_DAX 0x00008000
#define FS_XFLAG_PROJINHERIT 0x00000200
#define FS_XFLAG_EXTSIZE 0x00000800
#define FS_XFLAG_EXTSZINHERIT 0x00001000
#define FS_XFLAG_COWEXTSIZE 0x00010000

// The attributes both encodings share.
#define FS_COMMON_FL 0x220000f8u
#define FS_XFLAG_COMMON 0x82f8u

struct fileattr {
	u32 flags;
	u32 fsx_xflags;
	u32 fsx_extsize;
	u32 fsx_nextents;
	u32 fsx_projid;
	u32 fsx_cowextsize;
	bool flags_valid : 1;
	bool fsx_valid : 1;
};

struct fsxattr {
	u32 fsx_xflags;
	u32 fsx_extsize;
	u32 fsx_nextents;
	u32 fsx_projid;
	u32 fsx_cowextsize;
	unsigned char fsx_pad[8];
};
static_assert(sizeof(struct fsxattr) == 28);

#define FIEMAP_FLAG_SYNC 0x1
#define FIEMAP_FLAG_XATTR 0x2
#define FIEMAP_FLAGS_COMPAT (FIEMAP_FLAG_SYNC | FIEMAP_FLAG_XATTR)

#define FIEMAP_EXTENT_LAST 0x1
#define FIEMAP_EXTENT_UNKNOWN 0x2
#define FIEMAP_EXTENT_DELALLOC 0x4
#define FIEMAP_EXTENT_ENCODED 0x8
#define FIEMAP_EXTENT_DATA_ENCRYPTED 0x80
#define FIEMAP_EXTENT_NOT_ALIGNED 0x100
#define FIEMAP_EXTENT_DATA_INLINE 0x200
#define FIEMAP_EXTENT_DATA_TAIL 0x400

// The largest extent array below 4 GiB.
#define FIEMAP_MAX_EXTENTS 0x4924924u

struct fiemap_extent {
	u64 fe_logical;
	u64 fe_physical;
	u64 fe_length;
	u64 fe_reserved64[2];
	u32 fe_flags;
	u32 fe_reserved[3];
};
static_assert(sizeof(struct fiemap_extent) == 56);

struct fiemap {
	u64 fm_start;
	u64 fm_length;
	u32 fm_flags;
	u32 fm_mapped_extents;
	u32 fm_extent_count;
	u32 fm_reserved;
	struct fiemap_extent fm_extents[];
};
static_assert(sizeof(struct fiemap) == 32);

struct fiemap_extent_info {
	u32 fi_flags;
	u32 fi_extents_mapped;
	u32 fi_extents_max;
	struct fiemap_extent __user *fi_extents_start;
};

struct inode;
struct dentry;
struct user_namespace;

extern "C" {
[[nodiscard]] int fiemap_prep(struct inode *inode, struct fiemap_extent_info *fieinfo, u64 start, u64 *len,
			      u32 supported_flags);
[[nodiscard]] int fiemap_fill_next_extent(struct fiemap_extent_info *info, u64 logical, u64 phys, u64 len,
					  u32 flags);
void fileattr_fill_xflags(struct fileattr *fa, u32 xflags);
void fileattr_fill_flags(struct fileattr *fa, u32 flags);
[[nodiscard]] int vfs_fileattr_get(struct dentry *dentry, struct fileattr *fa);
[[nodiscard]] int vfs_fileattr_set(struct user_namespace *mnt_userns, struct dentry *dentry, struct fileattr *fa);
[[nodiscard]] int copy_fsxattr_to_user(const struct fileattr *fa, struct fsxattr __user *ufa);
long vfs_ioctl(struct file *filp, unsigned int cmd, unsigned long arg);
}
