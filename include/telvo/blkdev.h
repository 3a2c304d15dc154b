#pragma once
// Disks and block devices.
#include <telvo/types.h>
#include <telvo/kdev_t.h>
#include <telvo/device.h>
#include <telvo/kernel.h>

#define DISK_NAME_LEN 32
#define PARTITION_META_INFO_VOLNAMELTH 64
// The text form of a UUID with its null.
#define PARTITION_META_INFO_UUIDLTH 37

// What the partition table says of a partition.
struct partition_meta_info {
	char uuid[PARTITION_META_INFO_UUIDLTH];
	u8 volname[PARTITION_META_INFO_VOLNAMELTH];
};

/*
 * TODO: the block layer's disks and devices proper (queues, partitions
 * table, capacity, operations, inode, reference counts). Until it exists a
 * disk is its name and a block device its disk, partition number, device
 * and partition metadata.
 */
struct gendisk {
	char disk_name[DISK_NAME_LEN];
};

struct block_device {
	struct gendisk *bd_disk;
	u8 bd_partno; // 0 for the whole disk
	struct partition_meta_info *bd_meta_info;
	struct device bd_device;
};

#define dev_to_bdev(device) container_of((device), struct block_device, bd_device)
#define dev_to_disk(device) (dev_to_bdev(device)->bd_disk)

extern "C" {
extern struct class_ block_class;
// The disk or partition of that name and partition number: its number, or 0.
dev_t blk_lookup_devt(const char *name, int partno);
// The device number of a partition of the disk, or 0 when it has none such.
dev_t part_devt(struct gendisk *disk, u8 partno);
// Logs every partition with its size and name.
void printk_all_partitions(void);
}
