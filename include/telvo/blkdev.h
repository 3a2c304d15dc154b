#pragma once
// Disks and block devices.
#include <telvo/types.h>

#define DISK_NAME_LEN 32

/*
 * TODO: the block layer's disks and devices proper (queues, partitions
 * table, capacity, operations, inode, reference counts). Until it exists a
 * disk is its name and a block device its disk and partition number.
 */
struct gendisk {
	char disk_name[DISK_NAME_LEN];
};

struct block_device {
	struct gendisk *bd_disk;
	u8 bd_partno; // 0 for the whole disk
};
