/*
 * The root device and the root mount: "root=" and its sibling options, the
 * translation of device names into numbers, the rootfs file-system type,
 * and prepare_namespace, which mounts the real root when the initial RAM
 * filesystem holds no early program.
 */
#include <telvo/init.h>
#include <telvo/initrd.h>
#include <telvo/init_syscalls.h>
#include <telvo/root_dev.h>
#include <telvo/highmem.h>
#include <telvo/fcntl.h>
#include <telvo/stat.h>
#include <telvo/fs.h>
#include <telvo/blkdev.h>
#include <telvo/device.h>
#include <telvo/async.h>
#include <telvo/ramfs.h>
#include <telvo/shmem_fs.h>
#include <telvo/kstrtox.h>
#include <telvo/sprintf.h>
#include <telvo/string.h>
#include <telvo/printk.h>
#include <telvo/gfp.h>
#include <telvo/mm.h>
#include <telvo/delay.h>
#include <telvo/bug.h>
#include <telvo/errno.h>

extern "C" {
char saved_root_name[64];
char *root_device_name;
dev_t ROOT_DEV;
int root_wait;
int root_delay;
char *root_mount_data;
char *root_fs_names;
int root_mountflags = MS_RDONLY | MS_SILENT;
bool is_tmpfs;

struct file_system_type rootfs_fs_type = {
	.name = "rootfs",
	.fs_flags = 0,
	.init_fs_context = rootfs_init_fs_context,
	.kill_sb = kill_litter_super,
	.owner = nullptr,
	.next = nullptr,
};
}

namespace {

int __init load_ramdisk(char *str)
{
	pr_warn("ignoring the deprecated load_ramdisk= option\n");
	return 1;
}
__setup("load_ramdisk=", load_ramdisk);

int __init readonly(char *str)
{
	if (*str)
		return 0;
	root_mountflags |= MS_RDONLY;
	return 1;
}
__setup("ro", readonly);

int __init readwrite(char *str)
{
	if (*str)
		return 0;
	root_mountflags &= ~MS_RDONLY;
	return 1;
}
__setup("rw", readwrite);

int __init root_dev_setup(char *line)
{
	(void)strscpy(saved_root_name, line, sizeof(saved_root_name));
	return 1;
}
__setup("root=", root_dev_setup);

int __init rootwait_setup(char *str)
{
	if (*str)
		return 0;
	root_wait = 1;
	return 1;
}
__setup("rootwait", rootwait_setup);

int __init root_data_setup(char *str)
{
	root_mount_data = str;
	return 1;
}
__setup("rootflags=", root_data_setup);

int __init fs_names_setup(char *str)
{
	root_fs_names = str;
	return 1;
}
__setup("rootfstype=", fs_names_setup);

int __init root_delay_setup(char *str)
{
	root_delay = simple_strtoul(str, nullptr, 0);
	return 1;
}
__setup("rootdelay=", root_delay_setup);

// A UUID given as text, compared over its own length.
struct uuidcmp {
	const char *uuid;
	int len;
};

int match_dev_by_uuid(struct device *dev, const void *data)
{
	struct block_device *bdev = dev_to_bdev(dev);
	const struct uuidcmp *cmp = (const struct uuidcmp *)data;
	if (!bdev->bd_meta_info || strncasecmp(cmp->uuid, bdev->bd_meta_info->uuid, cmp->len))
		return 0;
	return 1;
}

dev_t __init devt_from_partuuid(const char *uuid_str)
{
	struct uuidcmp cmp;
	int offset = 0;
	const char *slash;

	cmp.uuid = uuid_str;
	slash = strchr(uuid_str, '/');
	if (slash) {
		char c = 0;
		// Nothing may follow the offset.
		if (sscanf(slash + 1, "PARTNROFF=%d%c", &offset, &c) != 1)
			goto clear_root_wait;
		cmp.len = slash - uuid_str;
	} else {
		cmp.len = strlen(uuid_str);
	}
	if (!cmp.len)
		goto clear_root_wait;

	{
		struct device *dev = class_find_device(&block_class, nullptr, &cmp, match_dev_by_uuid);
		if (!dev)
			return 0;
		dev_t devt;
		if (offset)
			devt = part_devt(dev_to_disk(dev), dev_to_bdev(dev)->bd_partno + offset);
		else
			devt = dev->devt;
		put_device(dev);
		return devt;
	}

clear_root_wait:
	pr_err("VFS: PARTUUID= is invalid.\nExpected PARTUUID=<valid-uuid-id>[/PARTNROFF=%%d]\n");
	if (root_wait)
		pr_err("Disabling rootwait; root= is invalid.\n");
	root_wait = 0;
	return 0;
}

int match_dev_by_label(struct device *dev, const void *data)
{
	struct block_device *bdev = dev_to_bdev(dev);
	const char *label = (const char *)data;
	if (!bdev->bd_meta_info || strcmp(label, (const char *)bdev->bd_meta_info->volname))
		return 0;
	return 1;
}

dev_t __init devt_from_partlabel(const char *label)
{
	dev_t devt = 0;
	struct device *dev = class_find_device(&block_class, nullptr, label, match_dev_by_label);
	if (dev) {
		devt = dev->devt;
		put_device(dev);
	}
	return devt;
}

dev_t __init devt_from_devname(const char *name)
{
	dev_t devt = 0;
	int part;
	char s[32];
	char *p;

	if (strlen(name) > 31)
		return 0;
	(void)strscpy(s, name, sizeof(s));
	for (p = s; *p; p++) {
		if (*p == '/')
			*p = '!';
	}

	devt = blk_lookup_devt(s, 0);
	if (devt)
		return devt;

	// A partition: the disk's name followed by its number, which may not start with 0.
	while (p > s && p[-1] >= '0' && p[-1] <= '9')
		p--;
	if (p == s || !*p || *p == '0')
		return 0;

	part = simple_strtoul(p, nullptr, 10);
	*p = '\0';
	devt = blk_lookup_devt(s, part);
	if (devt)
		return devt;

	// A disk whose name ends in a digit puts a "p" before the partition number.
	if (p < s + 2 || p[-2] < '0' || p[-2] > '9' || p[-1] != 'p')
		return 0;
	p[-1] = '\0';
	return blk_lookup_devt(s, part);
}

dev_t __init devt_from_devnum(const char *name)
{
	unsigned maj, min, offset;
	dev_t devt = 0;
	char *p, dummy;

	if (sscanf(name, "%u:%u%c", &maj, &min, &dummy) == 2 ||
	    sscanf(name, "%u:%u:%u:%c", &maj, &min, &offset, &dummy) == 3) {
		devt = MKDEV(maj, min);
		if (maj != MAJOR(devt) || min != MINOR(devt))
			return 0;
	} else {
		devt = new_decode_dev(simple_strtoul(name, &p, 16));
		if (*p)
			return 0;
	}
	return devt;
}

} // namespace

extern "C" dev_t __init name_to_dev_t(const char *name)
{
	if (strcmp(name, "/dev/nfs") == 0)
		return Root_NFS;
	if (strcmp(name, "/dev/cifs") == 0)
		return Root_CIFS;
	if (strcmp(name, "/dev/ram") == 0)
		return Root_RAM0;
	if (strncmp(name, "PARTUUID=", 9) == 0)
		return devt_from_partuuid(name + 9);
	if (strncmp(name, "PARTLABEL=", 10) == 0)
		return devt_from_partlabel(name + 10);
	if (strncmp(name, "/dev/", 5) == 0)
		return devt_from_devname(name + 5);
	return devt_from_devnum(name);
}

namespace {

// Splits a comma-separated list in place into null-separated names, ending
// in an empty name: their number.
int __init split_fs_names(char *page, size_t size, const char *names)
{
	int count = 1;
	char *p = page;

	(void)strscpy(p, names, size);
	while (*p++) {
		if (p[-1] == ',') {
			p[-1] = '\0';
			count++;
		}
	}
	// The list ends in an empty name; the page is larger than any option.
	*p = '\0';
	return count;
}

} // namespace

extern "C" int __init do_mount_root(const char *name, const char *fs, const int flags, const void *data)
{
	struct page *p = nullptr;
	char *data_page = nullptr;
	int ret;

	if (data) {
		// The mount call reads a whole page of options.
		p = alloc_page(GFP_KERNEL | __GFP_ZERO);
		if (!p)
			return -ENOMEM;
		data_page = (char *)page_address(p);
		(void)strscpy(data_page, (const char *)data, PAGE_SIZE);
	}

	ret = init_mount(name, "/root", fs, flags, data_page);
	if (ret)
		goto out;

	ret = init_chdir("/root");
	if (ret)
		goto out;
	{
		struct kstat st;
		// TODO: the device and read-only flag of the superblock mounted
		// there, once superblocks exist; until then what a stat of it says.
		if (!init_stat(".", &st, 0))
			ROOT_DEV = st.dev;
		pr_info("VFS: Mounted root (%s filesystem)%s on device %u:%u.\n", fs,
			(flags & MS_RDONLY) ? " readonly" : "", MAJOR(ROOT_DEV), MINOR(ROOT_DEV));
	}
out:
	if (p)
		__free_page(p);
	return ret;
}

extern "C" void __init mount_block_root(const char *name, int flags)
{
	struct page *page = alloc_page(GFP_KERNEL);
	char *fs_names = page ? (char *)page_address(page) : nullptr;
	char b[32];
	int ret;

	if (!fs_names)
		panic("VFS: Unable to mount root fs: no memory for the list of types");
	scnprintf(b, sizeof(b), "unknown-block(%u,%u)", MAJOR(ROOT_DEV), MINOR(ROOT_DEV));
	if (root_fs_names)
		split_fs_names(fs_names, PAGE_SIZE, root_fs_names);
	else
		list_bdev_fs_names(fs_names, PAGE_SIZE);
retry:
	for (char *p = fs_names; *p; p += strlen(p) + 1) {
		ret = do_mount_root(name, p, flags, root_mount_data);
		switch (ret) {
		case 0:
			__free_page(page);
			return;
		case -EACCES:
		case -EINVAL:
			// This type does not fit the device: try the next.
			continue;
		}
		/*
		 * Allow the user to distinguish between failed open and bad
		 * superblock on the root device.
		 */
		printk("VFS: Cannot open root device \"%s\" or %s: error %d\n", root_device_name, b, ret);
		printk("Please append a correct \"root=\" boot option; here are the available partitions:\n");
		printk_all_partitions();
		panic("VFS: Unable to mount root fs on %s", b);
	}
	if (!(flags & MS_RDONLY)) {
		flags |= MS_RDONLY;
		goto retry;
	}

	printk("List of all partitions:\n");
	printk_all_partitions();
	printk("No filesystem could mount root, tried: ");
	for (char *p = fs_names; *p; p += strlen(p) + 1)
		printk(KERN_CONT " %s", p);
	printk(KERN_CONT "\n");
	panic("VFS: Unable to mount root fs on %s", b);
}

namespace {

// Creates a block special file for dev at name, replacing what was there.
int __init create_dev(const char *name, dev_t dev)
{
	init_unlink(name);
	return init_mknod(name, S_IFBLK | 0600, new_encode_dev(dev));
}

// A root without a device: the first type of "rootfstype=" that needs none.
bool __init mount_nodev_root(void)
{
	struct page *page = alloc_page(GFP_KERNEL);
	bool mounted = false;

	if (!page)
		return false;
	char *fs_names = (char *)page_address(page);
	split_fs_names(fs_names, PAGE_SIZE, root_fs_names);
	for (char *p = fs_names; *p; p += strlen(p) + 1) {
		struct file_system_type *fs_type = get_fs_type(p);
		if (!fs_type)
			continue;
		bool needs_dev = fs_type->fs_flags & FST_REQUIRES_DEV;
		put_filesystem(fs_type);
		if (needs_dev)
			continue;
		if (!do_mount_root(root_device_name, p, root_mountflags, root_mount_data)) {
			mounted = true;
			break;
		}
	}
	__free_page(page);
	return mounted;
}

} // namespace

extern "C" void __init mount_root(void)
{
	if (ROOT_DEV == 0 && root_device_name && root_fs_names) {
		if (mount_nodev_root())
			return;
	}
	int err = create_dev("/dev/root", ROOT_DEV);
	if (err < 0)
		pr_emerg("Failed to create /dev/root: %d\n", err);
	mount_block_root("/dev/root", root_mountflags);
}

extern "C" void __init prepare_namespace(void)
{
	if (root_delay) {
		pr_info("Waiting %d sec before mounting root device...\n", root_delay);
		for (int i = 0; i < root_delay; i++)
			msleep(1000);
	}

	// Devices found by asynchronous probes must be known before the name is resolved.
	wait_for_device_probe();

	if (saved_root_name[0]) {
		root_device_name = saved_root_name;
		if (!strncmp(root_device_name, "mtd", 3) || !strncmp(root_device_name, "ubi", 3)) {
			mount_block_root(root_device_name, root_mountflags);
			goto out;
		}
		ROOT_DEV = name_to_dev_t(root_device_name);
		if (strncmp(root_device_name, "/dev/", 5) == 0)
			root_device_name += 5;
	}

	if (initrd_load())
		goto out;

	// Wait for any asynchronous probing of the root device.
	if ((ROOT_DEV == 0) && root_wait) {
		pr_info("Waiting for root device %s...\n", saved_root_name);
		while (driver_probe_done() != 0 || (ROOT_DEV = name_to_dev_t(saved_root_name)) == 0)
			msleep(5);
		async_synchronize_full();
	}

	mount_root();
out:
	// TODO: devtmpfs_mount once devtmpfs is mounted automatically.
	// The new root is the current directory: it becomes "/".
	(void)init_mount(".", "/", nullptr, MS_MOVE, nullptr);
	(void)init_chroot(".");
}

extern "C" void __init init_rootfs(void)
{
	if (!saved_root_name[0] && !root_fs_names)
		is_tmpfs = true;
	else if (root_fs_names && strstr(root_fs_names, "tmpfs"))
		is_tmpfs = true;
}

extern "C" int rootfs_init_fs_context(struct fs_context *fc)
{
	if (is_tmpfs)
		return shmem_init_fs_context(fc);
	return ramfs_init_fs_context(fc);
}
