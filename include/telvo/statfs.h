#pragma once
// Filesystem statistics as statfs reports them.
#include <telvo/types.h>

// Counts of all ones are unknown.
struct kstatfs {
	s32 f_type; // the filesystem's magic number
	s32 f_bsize;
	u64 f_blocks;
	u64 f_bfree;
	u64 f_bavail;
	u64 f_files;
	u64 f_ffree;
	s32 f_fsid[2];
	s32 f_namelen;
	s32 f_frsize; // 0 from the filesystem: the block size
	s32 f_flags; // computed from the mount, never the filesystem's
	s32 f_spare[4];
};

// Mount flags statfs reports.
#define ST_RDONLY 0x0001
#define ST_NOSUID 0x0002
#define ST_NODEV 0x0004
#define ST_NOEXEC 0x0008
#define ST_SYNCHRONOUS 0x0010
#define ST_VALID 0x0020
#define ST_MANDLOCK 0x0040
#define ST_NOATIME 0x0400
#define ST_NODIRATIME 0x0800
#define ST_RELATIME 0x1000
#define ST_NOSYMFOLLOW 0x2000

struct path;
struct dentry;

extern "C" {
[[nodiscard]] int vfs_statfs(const struct path *path, struct kstatfs *buf);
[[nodiscard]] int vfs_get_fsid(struct dentry *dentry, s32 fsid[2]);
}
