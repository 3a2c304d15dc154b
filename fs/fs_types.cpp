/*
 * Conversions between mode type bits, the file-type codes filesystems
 * store in their directories and the entry types directory reading
 * reports; and attribute copying for stacked filesystems.
 */
#include <telvo/fs_types.h>
#include <telvo/fs.h>
#include <telvo/spinlock.h>
#include <telvo/seqlock.h>
#include <telvo/preempt.h>
#include <telvo/pagemap.h>

extern "C" {
// Indexed by file-type code.
constinit const u8 fs_dtype_by_ftype[FT_MAX] = { DT_UNKNOWN, DT_REG, DT_DIR, DT_CHR, DT_BLK, DT_FIFO, DT_SOCK, DT_LNK };

// Indexed by entry type.
constinit const u8 fs_ftype_by_dtype[16] = {
	FT_UNKNOWN, FT_FIFO, FT_CHRDEV,	  FT_UNKNOWN, FT_DIR,  FT_UNKNOWN, FT_BLKDEV, FT_UNKNOWN,
	FT_REG_FILE, FT_UNKNOWN, FT_SYMLINK, FT_UNKNOWN, FT_SOCK, FT_UNKNOWN, FT_UNKNOWN, FT_UNKNOWN,
};
static_assert(DT_REG == 8 && DT_LNK == 10 && DT_SOCK == 12 && DT_BLK == 6 && DT_CHR == 2 && DT_FIFO == 1);

unsigned char fs_ftype_to_dtype(unsigned int filetype)
{
	if (filetype >= FT_MAX)
		return DT_UNKNOWN;
	return fs_dtype_by_ftype[filetype];
}

unsigned char fs_umode_to_ftype(umode_t mode)
{
	return fs_ftype_by_dtype[(mode & 0170000) >> 12];
}

unsigned char fs_umode_to_dtype(umode_t mode)
{
	return fs_ftype_to_dtype(fs_umode_to_ftype(mode));
}

void fsstack_copy_attr_all(struct inode *dest, const struct inode *src)
{
	dest->i_mode = src->i_mode;
	dest->i_uid = src->i_uid;
	dest->i_gid = src->i_gid;
	dest->i_rdev = src->i_rdev;
	dest->i_atime = src->i_atime;
	dest->i_mtime = src->i_mtime;
	dest->i_ctime = src->i_ctime;
	dest->i_blkbits = src->i_blkbits;
	dest->i_flags = src->i_flags;
	set_nlink(dest, src->i_nlink);
}

void fsstack_copy_inode_size(struct inode *dst, struct inode *src)
{
	loff_t i_size = i_size_read(src);
	u64 i_blocks;

	// Both halves of the 64-bit block count together.
	spin_lock(&src->i_lock);
	i_blocks = src->i_blocks;
	spin_unlock(&src->i_lock);

	spin_lock(&dst->i_lock);
	preempt_disable();
	write_seqcount_begin(&dst->i_size_seqcount);
	dst->i_size = i_size;
	write_seqcount_end(&dst->i_size_seqcount);
	preempt_enable();
	dst->i_blocks = i_blocks;
	spin_unlock(&dst->i_lock);
}
}
