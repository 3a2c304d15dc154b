// Seeks and directory changes through their system-call entry points,
// against the bare system-call round trip: a position query, creating and
// removing a name in a cached directory, making and removing a directory.
#include "kbench.h"
#include <telvo/fs.h>
#include <telvo/file.h>
#include <telvo/fdtable.h>
#include <telvo/namei.h>
#include <telvo/mount.h>
#include <telvo/ramfs.h>
#include <telvo/stat.h>
#include <telvo/fcntl.h>
#include <telvo/init_syscalls.h>
#include <telvo/sched.h>
#include <telvo/string.h>
#include <telvo/err.h>
#include "../../kernel/ktest_user.h"

namespace {
constinit const struct file_operations bench_seek_fops = {
	.llseek = generic_file_llseek,
};
} // namespace

// lseek(fd, 0, SEEK_CUR) on a descriptor of a private table.
KBENCH(lseek_seek_cur, svc_round_trip, 0, 1000)
{
	struct vfsmount *mnt = kern_mount(&ramfs_fs_type);
	if (IS_ERR(mnt))
		return;
	struct inode *inode = ramfs_get_inode(mnt->mnt_sb, nullptr, S_IFREG | 0644, 0);
	struct file *file = inode ? alloc_file_pseudo(inode, mnt, "seek", O_RDWR, &bench_seek_fops) : nullptr;
	struct files_struct *files = dup_fd(&init_files, nullptr);
	if (IS_ERR_OR_NULL(file) || IS_ERR(files)) {
		if (IS_ERR_OR_NULL(file) && inode)
			iput(inode);
		kern_unmount(mnt);
		return;
	}
	struct files_struct *mine = current->files;
	current->files = files;
	int fd = get_unused_fd_flags(0);
	if (fd >= 0) {
		fd_install((unsigned)fd, get_file(file));
		kbench_start(b);
		for (unsigned long i = 0; i < b->ops; i++) {
			long pos = sys_lseek((unsigned)fd, 0, 1);
			kbench_keep(pos);
		}
		kbench_stop(b);
	}
	current->files = mine;
	put_files_struct(files);
	fput(file);
	flush_delayed_fput();
	kern_unmount(mnt);
}

namespace {
// Names in a user page; the directory they live in stays cached.
template <typename Op> void name_pair(struct kbench *b, Op op)
{
	user_pages up;
	if (!up.map(0x1) || init_mkdir("/kbench-dirops", 0755))
		return;
	strcpy((char *)up.alias(user_pages::base), "/kbench-dirops/n");
	const char __user *name = (const char __user *)user_pages::base;
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++)
		op(name);
	kbench_stop(b);
	(void)init_rmdir("/kbench-dirops");
}
} // namespace

// mknod of a new regular file, then unlink.
KBENCH(create_unlink, svc_round_trip, 0, 500)
{
	name_pair(b, [](const char __user *name) {
		long r = sys_mknod(name, S_IFREG | 0644, 0);
		r |= sys_unlink(name);
		kbench_keep(r);
	});
}

KBENCH(mkdir_rmdir, svc_round_trip, 0, 500)
{
	name_pair(b, [](const char __user *name) {
		long r = sys_mkdir(name, 0755);
		r |= sys_rmdir(name);
		kbench_keep(r);
	});
}
