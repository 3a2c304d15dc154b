/*
 * Power domains of devices and the generic power-management callbacks.
 *
 * TODO: power domains and runtime power management proper. No domain
 * provider exists yet, so a device has no domain to attach to.
 */
#include <telvo/device.h>
#include <telvo/pm.h>

extern "C" {

int dev_pm_domain_attach(struct device *dev, bool power_on)
{
	return 0;
}

void dev_pm_domain_detach(struct device *dev, bool power_off) {}

} // extern "C"

namespace {

template <int (*const dev_pm_ops::*Op)(struct device *)>
int pm_generic_call(struct device *dev)
{
	const struct dev_pm_ops *pm = dev->driver ? dev->driver->pm : nullptr;

	return pm && pm->*Op ? (pm->*Op)(dev) : 0;
}

} // namespace

extern "C" {

int pm_generic_suspend(struct device *dev) { return pm_generic_call<&dev_pm_ops::suspend>(dev); }
int pm_generic_resume(struct device *dev) { return pm_generic_call<&dev_pm_ops::resume>(dev); }
int pm_generic_freeze(struct device *dev) { return pm_generic_call<&dev_pm_ops::freeze>(dev); }
int pm_generic_thaw(struct device *dev) { return pm_generic_call<&dev_pm_ops::thaw>(dev); }
int pm_generic_poweroff(struct device *dev) { return pm_generic_call<&dev_pm_ops::poweroff>(dev); }
int pm_generic_restore(struct device *dev) { return pm_generic_call<&dev_pm_ops::restore>(dev); }
int pm_generic_runtime_suspend(struct device *dev) { return pm_generic_call<&dev_pm_ops::runtime_suspend>(dev); }
int pm_generic_runtime_resume(struct device *dev) { return pm_generic_call<&dev_pm_ops::runtime_resume>(dev); }

} // extern "C"
