/*
 * Disks and their partitions.
 *
 * TODO: disks, partitions and their registration (subsystem 28). Until the
 * block layer exists the block class is registered but holds no device,
 * and every lookup finds nothing.
 */
#include <telvo/blkdev.h>
#include <telvo/init.h>

extern "C" {
struct class_ block_class = { .name = "block" };

dev_t blk_lookup_devt(const char *name, int partno)
{
	return 0;
}

dev_t part_devt(struct gendisk *disk, u8 partno)
{
	return 0;
}

void printk_all_partitions(void) {}
}

namespace {
int __init genhd_device_init(void)
{
	return class_register(&block_class);
}
subsys_initcall(genhd_device_init);
} // namespace
