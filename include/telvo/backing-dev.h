#pragma once
/*
 * Backing-device records: what writeback knows about the device behind a
 * filesystem.
 *
 * TODO: the writeback contexts, the dirty-limit domains, the "bdi" class
 * device with its attribute files and the statistics (subsystem 15 writeback);
 * a record holds its name, readahead sizes, capabilities and ratios until
 * then.
 */
#include <telvo/types.h>
#include <telvo/kref.h>
#include <telvo/compiler.h>
#include <stdarg.h>

struct backing_dev_info {
	// Largest readahead window and I/O size, in pages.
	unsigned long ra_pages;
	unsigned long io_pages;
	struct kref refcnt;
	unsigned int capabilities;
	// Share of the dirty limit reserved for and allowed to this device, in
	// percent; max_ratio also as a fraction of 1024.
	unsigned int min_ratio;
	unsigned int max_ratio;
	unsigned int max_prop_frac;
	char dev_name[64];
	bool registered;
};

// Capabilities: dirty pages are written back; dirty and writeback pages
// are counted per writeback context; the device is held to its own share.
#define BDI_CAP_WRITEBACK 0x1
#define BDI_CAP_WRITEBACK_ACCT 0x2
#define BDI_CAP_STRICTLIMIT 0x4

// Default readahead window: 128 KiB.
#define VM_READAHEAD_PAGES 32

extern "C" {
// Shared by filesystems without a device of their own.
extern struct backing_dev_info noop_backing_dev_info;
struct backing_dev_info *bdi_alloc(int node_id);
[[nodiscard]] int bdi_register_va(struct backing_dev_info *bdi, const char *fmt, va_list args) __printf(2, 0);
[[nodiscard]] int bdi_register(struct backing_dev_info *bdi, const char *fmt, ...) __printf(2, 3);
void bdi_unregister(struct backing_dev_info *bdi);
// The registered name, or "(unknown)".
const char *bdi_dev_name(struct backing_dev_info *bdi);
// Share of the dirty limit reserved for the device (the reservations of
// all devices stay below 100) and allowed to it, in percent.
[[nodiscard]] int bdi_set_min_ratio(struct backing_dev_info *bdi, unsigned int min_ratio);
[[nodiscard]] int bdi_set_max_ratio(struct backing_dev_info *bdi, unsigned int max_ratio);
void bdi_put(struct backing_dev_info *bdi);
}

static inline struct backing_dev_info *bdi_get(struct backing_dev_info *bdi)
{
	kref_get(&bdi->refcnt);
	return bdi;
}

struct inode;
struct address_space;
extern "C" {
// The device behind an inode: its superblock's, or the shared one.
struct backing_dev_info *inode_to_bdi(struct inode *inode);
// Whether dirty folios of the mapping are written back.
bool mapping_can_writeback(struct address_space *mapping);
}
