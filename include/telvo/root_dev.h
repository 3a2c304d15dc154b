#pragma once
// The root device and the mount of the real root.
#include <telvo/types.h>
#include <telvo/kdev_t.h>

struct fs_context;
struct file_system_type;

// Names of root devices that are not block devices.
enum {
	Root_NFS = MKDEV(0, 255),
	Root_CIFS = MKDEV(0, 254),
	Root_RAM0 = MKDEV(1, 0),
};

extern "C" {
// The root device: 0 until known.
extern dev_t ROOT_DEV;
// "root=", and the name the root is mounted by.
extern char saved_root_name[64];
extern char *root_device_name;
// "rootwait", "rootdelay=" (seconds), "rootflags=", "rootfstype=", "ro"/"rw".
extern int root_wait;
extern int root_delay;
extern char *root_mount_data;
extern char *root_fs_names;
extern int root_mountflags;
// Whether rootfs is built on tmpfs instead of ramfs.
extern bool is_tmpfs;
extern struct file_system_type rootfs_fs_type;

// The device a "root=" name stands for: 0 when it cannot be resolved now.
dev_t name_to_dev_t(const char *name);
// Decides what rootfs is built on, before it is mounted.
void init_rootfs(void);
int rootfs_init_fs_context(struct fs_context *fc);
// Mounts the real root on "/root", moves it onto "/" and enters it.
void prepare_namespace(void);
void mount_root(void);
void mount_block_root(const char *name, int flags);
[[nodiscard]] int do_mount_root(const char *name, const char *fs, const int flags, const void *data);
}
