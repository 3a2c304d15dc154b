// Binding drivers to devices.
#include "base.h"
#include <telvo/slab.h>
#include <telvo/sprintf.h>

/*
 * TODO: probing, binding and the deferred-probe list with its timeout work.
 * Until the device core exists nothing can be deferred, so there is no
 * pending timeout to extend.
 */
extern "C" void deferred_probe_extend_timeout(void)
{
}

// No probe runs apart from its caller yet: none is ever in progress.
extern "C" int driver_probe_done(void)
{
	return 0;
}

extern "C" void wait_for_device_probe(void)
{
}

// TODO: unbinding comes with driver binding; nothing is bound yet.
extern "C" void device_release_driver(struct device *dev) {}

// TODO: the deferred-probe list; nothing is ever on it yet.
extern "C" void driver_deferred_probe_del(struct device *dev) {}

// TODO: probing is not yet blocked, as nothing probes.
extern "C" void device_block_probing(void) {}

// The newest reason replaces the one before.
extern "C" void device_set_deferred_probe_reason(const struct device *dev, struct va_format *vaf)
{
	if (!dev->p)
		return;
	kfree(dev->p->deferred_probe_reason);
	dev->p->deferred_probe_reason = kasprintf(GFP_KERNEL, "%pV", vaf);
}
