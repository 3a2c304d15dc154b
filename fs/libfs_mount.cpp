// Internal mounts shared by the users of one filesystem type: the first pin
// makes the mount, the last release forgets it.
#include <telvo/fs.h>
#include <telvo/mount.h>
#include <telvo/err.h>
#include <telvo/spinlock.h>

namespace {
constinit DEFINE_SPINLOCK(pin_fs_lock);
} // namespace

extern "C" int simple_pin_fs(struct file_system_type *type, struct vfsmount **mount, int *count)
{
	struct vfsmount *mnt = nullptr;

	spin_lock(&pin_fs_lock);
	if (unlikely(!*mount)) {
		spin_unlock(&pin_fs_lock);
		mnt = vfs_kern_mount(type, SBF_KERNMOUNT, type->name, nullptr);
		if (IS_ERR(mnt))
			return PTR_ERR(mnt);
		spin_lock(&pin_fs_lock);
		// A racer may have installed its own meanwhile: that one stays.
		if (!*mount)
			*mount = mnt;
	}
	mntget(*mount);
	++*count;
	spin_unlock(&pin_fs_lock);
	// The creation reference: a losing racer's mount goes away here.
	mntput(mnt);
	return 0;
}

extern "C" void simple_release_fs(struct vfsmount **mount, int *count)
{
	struct vfsmount *mnt;

	spin_lock(&pin_fs_lock);
	mnt = *mount;
	if (!--*count)
		*mount = nullptr;
	spin_unlock(&pin_fs_lock);
	mntput(mnt);
}
