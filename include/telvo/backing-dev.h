#pragma once
/*
 * Backing-device records: what writeback knows about the device behind a
 * filesystem.
 *
 * TODO: writeback state, limits and the sysfs device (subsystem 15); a
 * record is its name and reference count until then.
 */
#include <telvo/types.h>
#include <telvo/kref.h>
#include <telvo/compiler.h>
#include <stdarg.h>

struct backing_dev_info {
	struct kref refcnt;
	char dev_name[64];
	bool registered;
};

extern "C" {
// Shared by filesystems without a device of their own.
extern struct backing_dev_info noop_backing_dev_info;
struct backing_dev_info *bdi_alloc(int node_id);
[[nodiscard]] int bdi_register_va(struct backing_dev_info *bdi, const char *fmt, va_list args) __printf(2, 0);
void bdi_unregister(struct backing_dev_info *bdi);
void bdi_put(struct backing_dev_info *bdi);
}

static inline struct backing_dev_info *bdi_get(struct backing_dev_info *bdi)
{
	kref_get(&bdi->refcnt);
	return bdi;
}
