/*
 * Writing inodes back.
 *
 * TODO: writeback lists, flusher work and waiting for writeback
 * (subsystem 30); memory-only filesystems have nothing to write, so
 * marking only records the state and writing calls the filesystem's
 * write_inode at once.
 */
#include <telvo/fs.h>
#include <telvo/backing-dev.h>

extern "C" {
void __mark_inode_dirty(struct inode *inode, int flags)
{
	const struct super_operations *sop = inode->i_sb->s_op;
	if ((flags & I_DIRTY_INODE) && sop->dirty_inode)
		sop->dirty_inode(inode, flags & I_DIRTY_INODE);
	Guard<spinlock_t> guard(&inode->i_lock);
	// Dirty metadata includes the timestamps.
	if (flags & I_DIRTY_INODE)
		inode->i_state &= ~I_DIRTY_TIME;
	inode->i_state |= flags;
}

int write_inode_now(struct inode *inode, int sync)
{
	const struct super_operations *sop = inode->i_sb->s_op;
	unsigned long dirty;
	{
		Guard<spinlock_t> guard(&inode->i_lock);
		dirty = inode->i_state & I_DIRTY_ALL;
		inode->i_state &= ~I_DIRTY_ALL;
	}
	if (!dirty || !sop->write_inode)
		return 0;
	return sop->write_inode(inode, nullptr);
}

void inode_wait_for_writeback(struct inode *inode) {}

// TODO: the flusher; with no writeback lists it finds nothing to do.
void wb_workfn(struct work_struct *work) {}
}
