// The root device: every form "root=" takes, resolved against the disks
// and partitions of a small block-layer fixture, and the rootfs type choice.
#include "kernel_test.h"
#include <algorithm>
#include "vfs_fake.h"
#include "kobject_fixture.h"
#include <telvo/root_dev.h>
#include <telvo/blkdev.h>
#include <telvo/device.h>
#include <telvo/slab.h>
#include <telvo/init.h>
#include <telvo/initrd.h>
#include <telvo/fs.h>
#include <telvo/errno.h>
#include "drivers/base/base.h"

namespace {

// A partition on the block class, with its metadata.
struct Part {
	struct gendisk disk = {};
	struct partition_meta_info meta = {};
	struct block_device bdev = {};
	struct device_private p = {};

	Part(const char *disk_name, u8 partno, dev_t devt, const char *uuid, const char *label)
	{
		strcpy(disk.disk_name, disk_name);
		strcpy(meta.uuid, uuid);
		strcpy((char *)meta.volname, label);
		bdev.bd_disk = &disk;
		bdev.bd_partno = partno;
		bdev.bd_meta_info = &meta;
		bdev.bd_device.devt = devt;
		bdev.bd_device.class_ = &block_class;
		p.device = &bdev.bd_device;
		bdev.bd_device.p = &p;
		// Lookups take references on the device; the object lives here.
		static const struct kobj_type held = { [](struct kobject *) {}, nullptr, nullptr, nullptr, nullptr, nullptr };
		kobject_init(&bdev.bd_device.kobj, &held);
		klist_add_tail(&p.knode_class, &block_class.p->klist_devices);
	}
	~Part() { klist_del(&p.knode_class); }
};

struct RootDev : ::testing::Test {
	void SetUp() override
	{
		uevent_sockets_up();
		if (!bus_kset)
			ASSERT_EQ(0, buses_init());
		if (!class_kset)
			ASSERT_EQ(0, classes_init());
		if (!block_class.p)
			ASSERT_EQ(0, class_register(&block_class));
		fake_vfs_reset();
		fake_vfs().disks = {
			{ "sda:0", MKDEV(8, 0) },	    { "sda:1", MKDEV(8, 1) },	      { "sda:2", MKDEV(8, 2) },
			{ "mmcblk0:0", MKDEV(179, 0) }, { "mmcblk0:2", MKDEV(179, 2) }, { "cciss!c0d0:1", MKDEV(104, 1) },
			{ "md0:0", MKDEV(9, 0) },
		};
		host_log_take();
		root_wait = 0;
	}
	void TearDown() override { fake_vfs_reset(); }
};

TEST_F(RootDev, NamesToNumbers)
{
	Part p1("sda", 1, MKDEV(8, 1), "0a1b2c3d-01", "boot");
	Part p2("sda", 2, MKDEV(8, 2), "0A1B2C3D-02", "rootfs");
	const struct {
		const char *name;
		dev_t want;
	} cases[] = {
		{ "/dev/nfs", MKDEV(0, 255) },
		{ "/dev/cifs", MKDEV(0, 254) },
		{ "/dev/ram", MKDEV(1, 0) },
		{ "/dev/ram0", 0 },
		// Partition UUIDs: without regard to case, a prefix matches, an offset moves on.
		{ "PARTUUID=0a1b2c3d-02", MKDEV(8, 2) },
		{ "PARTUUID=0a1b2c3d-01/PARTNROFF=1", MKDEV(8, 2) },
		{ "PARTUUID=0A1B2C3D-02/PARTNROFF=-1", MKDEV(8, 1) },
		{ "PARTUUID=0a1b2c3d-01/PARTNROFF=5", 0 },
		{ "PARTUUID=0a1b2c3d-0", MKDEV(8, 1) },
		{ "PARTUUID=ffffffff-01", 0 },
		{ "PARTLABEL=rootfs", MKDEV(8, 2) },
		{ "PARTLABEL=root", 0 },
		// Disks and partitions by name.
		{ "/dev/sda", MKDEV(8, 0) },
		{ "/dev/sda2", MKDEV(8, 2) },
		{ "/dev/sda0", 0 },
		{ "/dev/sda02", 0 },
		{ "/dev/sdb1", 0 },
		{ "/dev/mmcblk0p2", MKDEV(179, 2) },
		{ "/dev/mmcblk0p3", 0 },
		{ "/dev/md0", MKDEV(9, 0) },
		{ "/dev/cciss/c0d0p1", MKDEV(104, 1) },
		{ "/dev/123", 0 },
		{ "/dev/sdaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1", 0 },
		// Device numbers.
		{ "179:2", MKDEV(179, 2) },
		{ "8:1:7", MKDEV(8, 1) },
		{ "4096:0", 0 },
		{ "4095:1048575", MKDEV(4095, 1048575) },
		{ "1:1048576", 0 },
		{ "8:1x", 0 },
		{ "b302", MKDEV(0xb3, 2) },
		{ "B302", MKDEV(0xb3, 2) },
		{ "b302x", 0 },
		{ "1234567", MKDEV(0x345, 0x1267) },
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.want, name_to_dev_t(c.name)) << c.name;
	EXPECT_EQ("", host_log_take());
}

TEST_F(RootDev, MalformedPartUuidDisablesRootwait)
{
	const char *bad[] = { "PARTUUID=0a1b2c3d-01/foo", "PARTUUID=", "PARTUUID=/PARTNROFF=1",
			      "PARTUUID=0a1b2c3d-01/PARTNROFF=1x" };
	for (const char *name : bad) {
		root_wait = 1;
		EXPECT_EQ(0u, name_to_dev_t(name)) << name;
		EXPECT_EQ(0, root_wait) << name;
		std::string log = host_log_take();
		EXPECT_NE(std::string::npos,
			  log.find("VFS: PARTUUID= is invalid.\nExpected PARTUUID=<valid-uuid-id>[/PARTNROFF=%d]\n"))
			<< name << ": " << log;
		EXPECT_NE(std::string::npos, log.find("Disabling rootwait; root= is invalid.")) << name;
	}
	// Without rootwait only the first message.
	EXPECT_EQ(0u, name_to_dev_t("PARTUUID=x/y"));
	std::string log = host_log_take();
	EXPECT_NE(std::string::npos, log.find("PARTUUID= is invalid"));
	EXPECT_EQ(std::string::npos, log.find("Disabling rootwait"));
}

TEST_F(RootDev, RootfsIsTmpfsUnlessAnotherRootIsNamed)
{
	const struct {
		const char *root;
		const char *fstype;
		bool tmpfs;
	} cases[] = {
		{ "", nullptr, true },
		{ "/dev/sda2", nullptr, false },
		{ "", "ext4", false },
		{ "/dev/sda2", "ext4,tmpfs", true },
	};
	for (const auto &c : cases) {
		strcpy(saved_root_name, c.root);
		root_fs_names = const_cast<char *>(c.fstype);
		is_tmpfs = false;
		init_rootfs();
		EXPECT_EQ(c.tmpfs, is_tmpfs) << c.root << " " << (c.fstype ? c.fstype : "-");
	}
	saved_root_name[0] = '\0';
	root_fs_names = nullptr;
	is_tmpfs = false;
}

TEST_F(RootDev, BootOptionsAreTakenByTheRootMount)
{
	char line[] = "root=/dev/mmcblk0p2 rootwait rootflags=data=journal rootfstype=ext4,vfat rootdelay=0x3 rw "
		      "load_ramdisk=1 noinitrd retain_initrd initramfs_async=0";
	parse_boot_command_line(line);
	EXPECT_STREQ("/dev/mmcblk0p2", saved_root_name);
	EXPECT_EQ(1, root_wait);
	EXPECT_STREQ("data=journal", root_mount_data);
	EXPECT_STREQ("ext4,vfat", root_fs_names);
	EXPECT_EQ(3, root_delay);
	EXPECT_EQ(0x8000, root_mountflags) << "rw clears read-only and keeps silent";
	EXPECT_EQ(0, mount_initrd);
	EXPECT_EQ(1, do_retain_initrd);
	EXPECT_FALSE(initramfs_async);
	std::string log = host_log_take();
	EXPECT_NE(std::string::npos, log.find("ignoring the deprecated load_ramdisk= option"));
	EXPECT_EQ(std::string::npos, log.find("Unknown kernel command line")) << log;

	// "root=" keeps 63 characters; "ro" sets read-only again; a value that is
	// no boolean leaves the setting alone.
	std::string longroot = "root=/dev/" + std::string(70, 'x') + " ro initramfs_async=maybe";
	std::vector<char> line2(longroot.begin(), longroot.end());
	line2.push_back('\0');
	parse_boot_command_line(line2.data());
	EXPECT_EQ(63u, strlen(saved_root_name));
	EXPECT_EQ(0x8001, root_mountflags);
	EXPECT_FALSE(initramfs_async);

	saved_root_name[0] = '\0';
	root_wait = root_delay = 0;
	root_mount_data = root_fs_names = nullptr;
	mount_initrd = 1;
	do_retain_initrd = 0;
	initramfs_async = true;
	host_log_take();
}

// A fresh root-mount state for one "root=" and "rootfstype=".
void root_options(const char *root, const char *fstype)
{
	strcpy(saved_root_name, root);
	root_fs_names = const_cast<char *>(fstype);
	root_device_name = nullptr;
	root_mount_data = nullptr;
	root_mountflags = 0x8001;
	ROOT_DEV = 0;
}

bool has_call(const std::string &c)
{
	const auto &calls = fake_vfs().calls;
	return std::find(calls.begin(), calls.end(), c) != calls.end();
}

TEST_F(RootDev, TypesThatDoNotFitAreSkipped)
{
	// rootfstype=ext4,vfat with a vfat root: ext4 answers -EINVAL and vfat is mounted.
	root_options("/dev/mmcblk0p2", "ext4,vfat");
	fake_vfs().mount_result = { { "ext4", -EINVAL }, { "vfat", 0 } };
	fake_vfs().root_dev = MKDEV(179, 2);
	prepare_namespace();
	EXPECT_TRUE(has_call("mknod /dev/root 60600 0xb302"));
	EXPECT_TRUE(has_call("mount /dev/root /root ext4 0x8001 -"));
	EXPECT_TRUE(has_call("mount /dev/root /root vfat 0x8001 -"));
	EXPECT_TRUE(has_call("chdir /root"));
	auto &calls = fake_vfs().calls;
	ASSERT_GE(calls.size(), 2u);
	EXPECT_EQ("mount . / - 0x2000 -", calls[calls.size() - 2]);
	EXPECT_EQ("chroot .", calls.back());
	EXPECT_EQ(MKDEV(179, 2), ROOT_DEV);
	EXPECT_STREQ("mmcblk0p2", root_device_name);
	EXPECT_NE(std::string::npos,
		  host_log_take().find("VFS: Mounted root (vfat filesystem) readonly on device 179:2.\n"));
}

TEST_F(RootDev, RootsWithoutADeviceNumber)
{
	// root=ubi0:rootfs rootfstype=ubifs: mounted by name, no device file.
	root_options("ubi0:rootfs", "ubifs");
	fake_vfs().mount_result = { { "ubifs", 0 } };
	root_mount_data = const_cast<char *>("bulk_read");
	prepare_namespace();
	EXPECT_TRUE(has_call("mount ubi0:rootfs /root ubifs 0x8001 bulk_read"));
	EXPECT_FALSE(has_call("mknod /dev/root 60600 0"));

	// A type that needs no block device is tried first with the name itself.
	fake_vfs_reset();
	root_options("server:/export", "ext4,9p");
	fake_vfs().fs_types = { { "ext4", FST_REQUIRES_DEV }, { "9p", 0 } };
	fake_vfs().mount_result = { { "9p", 0 } };
	prepare_namespace();
	EXPECT_TRUE(has_call("mount server:/export /root 9p 0x8001 -"));
	EXPECT_FALSE(has_call("mount server:/export /root ext4 0x8001 -"));
	EXPECT_FALSE(has_call("mknod /dev/root 60600 0"));
	host_log_take();
}

TEST_F(RootDev, UnmountableRootPanics)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// Every type refuses: a read-only retry, then the list of what was tried.
	root_options("/dev/sda2", "ext4,vfat");
	root_mountflags = 0;
	fake_vfs().mount_result = { { "ext4", -EINVAL }, { "vfat", -EACCES } };
	EXPECT_DEATH(
		{
			prepare_namespace();
		},
		"VFS: Unable to mount root fs on unknown-block\\(8,2\\)");
	// Another error ends the search at once.
	fake_vfs().mount_result = { { "ext4", -ENXIO } };
	EXPECT_DEATH(prepare_namespace(), "VFS: Unable to mount root fs on unknown-block\\(8,2\\)");
	// No root= at all: no type needs a device, nothing to try.
	root_options("", nullptr);
	EXPECT_DEATH(prepare_namespace(), "VFS: Unable to mount root fs on unknown-block\\(0,0\\)");
	root_options("", nullptr);
}

} // namespace
