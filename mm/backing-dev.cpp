/*
 * Backing-device records.
 *
 * TODO: writeback state and the "bdi" class devices (subsystem 15); a
 * record is only named and counted until then.
 */
#include <telvo/backing-dev.h>
#include <telvo/slab.h>
#include <telvo/sprintf.h>

constinit struct backing_dev_info noop_backing_dev_info = {
	.refcnt = KREF_INIT(1),
	.dev_name = "noop",
	.registered = true,
};

extern "C" {
struct backing_dev_info *bdi_alloc(int node_id)
{
	struct backing_dev_info *bdi = (struct backing_dev_info *)kzalloc(sizeof(*bdi), GFP_KERNEL);
	if (bdi)
		kref_init(&bdi->refcnt);
	return bdi;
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
