#pragma once
// File-type codes of directory formats and the entry types directory
// reading reports (a mode's type bits shifted right by 12).
#include <telvo/types.h>

#define FT_UNKNOWN 0
#define FT_REG_FILE 1
#define FT_DIR 2
#define FT_CHRDEV 3
#define FT_BLKDEV 4
#define FT_FIFO 5
#define FT_SOCK 6
#define FT_SYMLINK 7
#define FT_MAX 8

struct inode;

extern "C" {
extern const u8 fs_dtype_by_ftype[FT_MAX];
extern const u8 fs_ftype_by_dtype[16];
unsigned char fs_ftype_to_dtype(unsigned int filetype);
unsigned char fs_umode_to_ftype(umode_t mode);
unsigned char fs_umode_to_dtype(umode_t mode);
// Stacked filesystems: the lower inode's attributes and size.
void fsstack_copy_attr_all(struct inode *dest, const struct inode *src);
void fsstack_copy_inode_size(struct inode *dst, struct inode *src);
}
