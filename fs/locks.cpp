/*
 * Leases and delegations as the name and attribute operations see them.
 *
 * TODO: file locks and leases; until they exist no inode carries a lease,
 * and only a test can stand for a delegation held elsewhere.
 */
#include <telvo/fs.h>
#include <telvo/test_hooks.h>
#include <telvo/errno.h>

#define LEASE_BREAK_NONBLOCK 0x800
#define LEASE_WRITE 1
#define LEASE_DELEG 4

namespace {
inline bool has_leases(struct inode *inode) { return inode->i_flctx || ktest_break_lease; }
} // namespace

extern "C" {
int __break_lease(struct inode *inode, unsigned int mode, unsigned int type)
{
	if (ktest_break_lease)
		return ktest_break_lease(inode, mode, type);
	return 0;
}

int try_break_deleg(struct inode *inode, struct inode **delegated_inode)
{
	int ret;

	if (!has_leases(inode))
		return 0;
	ret = __break_lease(inode, LEASE_WRITE | LEASE_BREAK_NONBLOCK, LEASE_DELEG);
	if (ret == -EWOULDBLOCK && delegated_inode) {
		// The caller waits for it with every lock dropped.
		*delegated_inode = inode;
		ihold(inode);
	}
	return ret;
}

int break_deleg_wait(struct inode **delegated_inode)
{
	int ret = 0;

	if (has_leases(*delegated_inode))
		ret = __break_lease(*delegated_inode, LEASE_WRITE, LEASE_DELEG);
	iput(*delegated_inode);
	*delegated_inode = nullptr;
	return ret;
}

// TODO: the lock lines of a descriptor's fdinfo come with the lock records;
// no descriptor holds a lock until then.
void show_fd_locks(struct seq_file *f, struct file *filp, struct files_struct *files) {}
}
