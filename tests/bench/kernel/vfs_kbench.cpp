// The inode cache: the iget_locked hit path (hash lock, bucket walk,
// reference) and the put that follows it.
#include "kbench.h"
#include <telvo/fs.h>
#include <telvo/dcache.h>
#include <telvo/fs_context.h>
#include <telvo/user_namespace.h>
#include <telvo/err.h>

namespace {
constinit struct file_system_type kbench_fs_type = {
	.name = "kbenchfs",
	.kill_sb = kill_anon_super,
};
} // namespace

KBENCH(iget_locked_hit, call, 0, 1000)
{
	if (register_filesystem(&kbench_fs_type))
		return;
	struct fs_context fc = {};
	fc.fs_type = &kbench_fs_type;
	fc.user_ns = &init_user_ns;
	struct super_block *sb = sget_fc(&fc, nullptr, set_anon_super_fc);
	if (IS_ERR(sb)) {
		(void)unregister_filesystem(&kbench_fs_type);
		return;
	}
	sb->s_root = d_alloc_anon(sb);
	sb->s_flags |= SBF_ACTIVE | SBF_BORN;
	up_write(&sb->s_umount);

	// Sixteen cached inodes; the hits cycle over them.
	for (unsigned long ino = 1; ino <= 16; ino++) {
		struct inode *inode = iget_locked(sb, ino);
		if (inode && (inode->i_state & I_NEW))
			unlock_new_inode(inode);
		iput(inode);
	}
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		struct inode *inode = iget_locked(sb, 1 + (i & 15));
		kbench_keep(inode);
		iput(inode);
	}
	kbench_stop(b);
	deactivate_super(sb);
	(void)unregister_filesystem(&kbench_fs_type);
}
