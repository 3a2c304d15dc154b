#pragma once
// Filesystem statistics as statfs reports them.
#include <telvo/types.h>

// TODO: the statfs calls and their user records (subsystem 13); only the
// kernel record the filesystems fill is here.
struct kstatfs {
	long f_type;
	long f_bsize;
	u64 f_blocks;
	u64 f_bfree;
	u64 f_bavail;
	u64 f_files;
	u64 f_ffree;
	u32 f_fsid[2];
	long f_namelen;
	long f_frsize;
	long f_flags;
	long f_spare[4];
};
