#pragma once
// File type and permission bits of a mode.
#include <telvo/types.h>

#define S_IFMT 00170000
#define S_IFSOCK 0140000
#define S_IFLNK 0120000
#define S_IFREG 0100000
#define S_IFBLK 0060000
#define S_IFDIR 0040000
#define S_IFCHR 0020000
#define S_IFIFO 0010000

#define S_ISLNK(m) (((m) & S_IFMT) == S_IFLNK)
#define S_ISREG(m) (((m) & S_IFMT) == S_IFREG)
#define S_ISDIR(m) (((m) & S_IFMT) == S_IFDIR)
#define S_ISCHR(m) (((m) & S_IFMT) == S_IFCHR)
#define S_ISBLK(m) (((m) & S_IFMT) == S_IFBLK)
#define S_ISFIFO(m) (((m) & S_IFMT) == S_IFIFO)
#define S_ISSOCK(m) (((m) & S_IFMT) == S_IFSOCK)

#define S_IRWXU 00700
#define S_IRUSR 00400
#define S_IWUSR 00200
#define S_IXUSR 00100
#define S_IRWXG 00070
#define S_IRGRP 00040
#define S_IWGRP 00020
#define S_IXGRP 00010
#define S_IRWXO 00007
#define S_IROTH 00004
#define S_IWOTH 00002
#define S_IXOTH 00001

#define S_IRWXUGO (S_IRWXU | S_IRWXG | S_IRWXO)
#define S_IALLUGO (S_ISUID | S_ISGID | S_ISVTX | S_IRWXUGO)
#define S_IRUGO (S_IRUSR | S_IRGRP | S_IROTH)
#define S_IWUGO (S_IWUSR | S_IWGRP | S_IWOTH)
#define S_IXUGO (S_IXUSR | S_IXGRP | S_IXOTH)
#define S_ISUID 0004000
#define S_ISGID 0002000
#define S_ISVTX 0001000

#include <telvo/uidgid.h>
#include <telvo/time64.h>
#include <telvo/kdev_t.h>

#ifndef __user
#define __user
#endif

/*
 * What a stat reports of a file: filled by the filesystem's getattr or the
 * generic filler, then copied out in one of the user layouts.
 */
struct kstat {
	u32 result_mask; // STX_* fields that are valid
	umode_t mode;
	unsigned int nlink;
	u32 blksize;
	u64 attributes;
	u64 attributes_mask;
	u64 ino;
	dev_t dev; // the device holding it
	dev_t rdev;
	kuid_t uid;
	kgid_t gid;
	loff_t size;
	struct timespec64 atime;
	struct timespec64 mtime;
	struct timespec64 ctime;
	struct timespec64 btime;
	u64 blocks;
	u64 mnt_id;
	u32 dio_mem_align;
	u32 dio_offset_align;
};

// Fields of a stat request and answer.
#define STX_TYPE 0x1u
#define STX_MODE 0x2u
#define STX_NLINK 0x4u
#define STX_UID 0x8u
#define STX_GID 0x10u
#define STX_ATIME 0x20u
#define STX_MTIME 0x40u
#define STX_CTIME 0x80u
#define STX_INO 0x100u
#define STX_SIZE 0x200u
#define STX_BLOCKS 0x400u
#define STX_BASIC_STATS 0x7ffu
#define STX_BTIME 0x800u
#define STX_MNT_ID 0x1000u
#define STX_DIOALIGN 0x2000u
#define STX_RESERVED 0x80000000u

// Attribute bits.
#define STX_ATTR_IMMUTABLE 0x10ull
#define STX_ATTR_APPEND 0x20ull
#define STX_ATTR_AUTOMOUNT 0x1000ull
#define STX_ATTR_MOUNT_ROOT 0x2000ull
#define STX_ATTR_DAX 0x200000ull

struct path;
struct inode;
struct user_namespace;
struct filename;

extern "C" {
void generic_fillattr(struct user_namespace *mnt_userns, struct inode *inode, struct kstat *stat);
void generic_fill_statx_attr(struct inode *inode, struct kstat *stat);
[[nodiscard]] int vfs_getattr_nosec(const struct path *path, struct kstat *stat, u32 request_mask,
				    unsigned int query_flags);
[[nodiscard]] int vfs_getattr(const struct path *path, struct kstat *stat, u32 request_mask,
			      unsigned int query_flags);
[[nodiscard]] int vfs_fstat(int fd, struct kstat *stat);
[[nodiscard]] int vfs_fstatat(int dfd, const char __user *filename, struct kstat *stat, int flags);
}
