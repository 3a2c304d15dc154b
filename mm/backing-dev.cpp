/*
 * Backing-device records.
 *
 * TODO: writeback state and the "bdi" class devices (subsystem 15); a
 * record is only named and counted until then.
 */
#include <telvo/backing-dev.h>
#include <telvo/slab.h>
#include <telvo/sprintf.h>
#include <telvo/fs.h>

// Filesystems without a device: nothing written back, nothing read ahead.
constinit struct backing_dev_info noop_backing_dev_info = {
	.refcnt = KREF_INIT(1),
	.max_ratio = 100,
	.max_prop_frac = 1024,
	.dev_name = "noop",
	.registered = true,
};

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
	vsnprintf(bdi->dev_name, sizeof(bdi->dev_name), fmt, args);
	bdi->registered = true;
	return 0;
}

void bdi_unregister(struct backing_dev_info *bdi)
{
	bdi->registered = false;
}

void bdi_put(struct backing_dev_info *bdi)
{
	kref_put(&bdi->refcnt, [](struct kref *ref) {
		kfree(container_of(ref, struct backing_dev_info, refcnt));
	});
}
}
