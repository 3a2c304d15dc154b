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

#include <telvo/uaccess.h>
#include "../../kernel/ktest_user.h"

namespace {
constexpr char bench_name[] = "usr/lib/libc.so.6.xx"; // 20 characters
static_assert(sizeof(bench_name) == 21);
} // namespace

// A 20-character name from user memory into a name record and back.
KBENCH(getname_putname_20, call, 0, 1000)
{
	user_pages up;
	if (!up.map(0x1))
		return;
	memcpy(up.alias(user_pages::base), bench_name, sizeof(bench_name));
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		struct filename *f = getname((const char __user *)user_pages::base);
		kbench_keep(f);
		putname(f);
	}
	kbench_stop(b);
}

// The same name copied into a stack buffer: the floor getname is held to.
KBENCH(strncpy_from_user_20, call, 0, 1000)
{
	user_pages up;
	if (!up.map(0x1))
		return;
	memcpy(up.alias(user_pages::base), bench_name, sizeof(bench_name));
	char buf[64];
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		long n = strncpy_from_user(buf, (const char __user *)user_pages::base, sizeof(buf));
		kbench_keep(n);
	}
	kbench_stop(b);
}
