/*
 * Backing-device records.
 *
 * TODO: writeback contexts and the "bdi" class devices (subsystem 15
 * writeback); registration only names a record until then.
 */
#include <telvo/backing-dev.h>
#include <telvo/slab.h>
#include <telvo/sprintf.h>
#include <telvo/fs.h>
#include <telvo/spinlock.h>
#include <telvo/guard.h>
#include <telvo/errno.h>

// Filesystems without a device: nothing written back, nothing read ahead.
constinit struct backing_dev_info noop_backing_dev_info = {
	.refcnt = KREF_INIT(1),
	.max_ratio = 100,
	.max_prop_frac = 1024,
	.dev_name = "noop",
	.registered = true,
};

// Guards the global reservation and each device's ratios.
static DEFINE_SPINLOCK(bdi_lock);
// Sum of the percentages of the dirty limit all devices reserve.
static unsigned int bdi_min_ratio;

extern "C" {
struct backing_dev_info *bdi_alloc(int node_id)
{
	struct backing_dev_info *bdi = (struct backing_dev_info *)kzalloc(sizeof(*bdi), GFP_KERNEL);
	if (!bdi)
		return nullptr;
	kref_init(&bdi->refcnt);
	bdi->ra_pages = VM_READAHEAD_PAGES;
	bdi->io_pages = VM_READAHEAD_PAGES;
	bdi->capabilities = BDI_CAP_WRITEBACK | BDI_CAP_WRITEBACK_ACCT;
	bdi->min_ratio = 0;
	bdi->max_ratio = 100;
	bdi->max_prop_frac = 1024;
	return bdi;
}

struct backing_dev_info *inode_to_bdi(struct inode *inode)
{
	if (!inode || !inode->i_sb || !inode->i_sb->s_bdi)
		return &noop_backing_dev_info;
	return inode->i_sb->s_bdi;
}

bool mapping_can_writeback(struct address_space *mapping)
{
	return inode_to_bdi(mapping->host)->capabilities & BDI_CAP_WRITEBACK;
}

int bdi_register_va(struct backing_dev_info *bdi, const char *fmt, va_list args)
{
	// Registered already: nothing changes.
	if (bdi->registered)
		return 0;
	vsnprintf(bdi->dev_name, sizeof(bdi->dev_name), fmt, args);
	bdi->registered = true;
	return 0;
}

int bdi_register(struct backing_dev_info *bdi, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	int ret = bdi_register_va(bdi, fmt, args);
	va_end(args);
	return ret;
}

void bdi_unregister(struct backing_dev_info *bdi)
{
	// Give the reservation back.
	if (bdi->min_ratio)
		(void)bdi_set_min_ratio(bdi, 0);
	bdi->registered = false;
}

const char *bdi_dev_name(struct backing_dev_info *bdi)
{
	if (!bdi || !bdi->registered)
		return "(unknown)";
	return bdi->dev_name;
}

int bdi_set_min_ratio(struct backing_dev_info *bdi, unsigned int min_ratio)
{
	Guard<spinlock_t, Bh> guard(&bdi_lock);

	if (min_ratio > bdi->max_ratio)
		return -EINVAL;
	if (min_ratio < bdi->min_ratio) {
		bdi_min_ratio -= bdi->min_ratio - min_ratio;
		bdi->min_ratio = min_ratio;
		return 0;
	}
	// The reservations of all devices stay below the whole limit.
	unsigned int increase = min_ratio - bdi->min_ratio;
	if (bdi_min_ratio + increase >= 100)
		return -EINVAL;
	bdi_min_ratio += increase;
	bdi->min_ratio = min_ratio;
	return 0;
}

int bdi_set_max_ratio(struct backing_dev_info *bdi, unsigned int max_ratio)
{
	if (max_ratio > 100)
		return -EINVAL;

	Guard<spinlock_t, Bh> guard(&bdi_lock);
	if (bdi->min_ratio > max_ratio)
		return -EINVAL;
	bdi->max_ratio = max_ratio;
	bdi->max_prop_frac = max_ratio * 1024 / 100;
	return 0;
}

void bdi_put(struct backing_dev_info *bdi)
{
	kref_put(&bdi->refcnt, [](struct kref *ref) {
		kfree(container_of(ref, struct backing_dev_info, refcnt));
	});
}
}
