/*
 * Managed device resources.
 *
 * TODO: the resource records proper (per-device lists in the device, groups,
 * devres_alloc/add/find/destroy, managed memory). Until the device core
 * exists, release actions wait on one list keyed by device and run, newest
 * first, when the device's resources are released.
 */
#include "base.h"
#include <telvo/slab.h>
#include <telvo/spinlock.h>
#include <telvo/errno.h>

namespace {

struct devres_action {
	struct devres_action *next;
	struct device *dev;
	void (*action)(void *);
	void *data;
};

DEFINE_RAW_SPINLOCK(devres_lock);
struct devres_action *devres_actions; // newest first

} // namespace

extern "C" int devm_add_action(struct device *dev, void (*action)(void *), void *data)
{
	auto *dr = (struct devres_action *)kmalloc(sizeof(struct devres_action), GFP_KERNEL);

	if (!dr)
		return -ENOMEM;
	dr->dev = dev;
	dr->action = action;
	dr->data = data;
	Guard<raw_spinlock_t, IrqSave> guard(&devres_lock);
	dr->next = devres_actions;
	devres_actions = dr;
	return 0;
}

// Runs and drops the device's actions, newest first; returns how many ran.
extern "C" int devres_release_all(struct device *dev)
{
	struct devres_action *mine = nullptr, **link = &devres_actions, *dr;
	Guard<raw_spinlock_t, IrqSave> guard(&devres_lock);
	int count = 0;

	while ((dr = *link)) {
		if (dr->dev == dev) {
			*link = dr->next;
			dr->next = nullptr;
			// Keep newest-first order on the private list.
			struct devres_action **tail = &mine;
			while (*tail)
				tail = &(*tail)->next;
			*tail = dr;
		} else {
			link = &dr->next;
		}
	}
	guard.unlock();


	while ((dr = mine)) {
		mine = dr->next;
		dr->action(dr->data);
		kfree(dr);
		count++;
	}
	return count;
}

// TODO: list_empty(&dev->devres_head) once the device holds its records.
extern "C" bool devres_pending(struct device *dev)
{
	Guard<raw_spinlock_t, IrqSave> guard(&devres_lock);

	for (struct devres_action *dr = devres_actions; dr; dr = dr->next)
		if (dr->dev == dev)
			return true;
	return false;
}
