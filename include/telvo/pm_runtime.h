#pragma once
/*
 * Runtime power management of devices.
 *
 * TODO: runtime suspend and resume proper. Until they exist runtime PM
 * behaves as disabled: the usage count and the status are kept, nothing is
 * ever suspended or resumed.
 */
#include <telvo/device.h>
#include <telvo/pm.h>

static inline void pm_runtime_get_noresume(struct device *dev) { __atomic_add_fetch(&dev->power.usage_count, 1, __ATOMIC_RELAXED); }

// Drops a usage reference, never below zero.
static inline void pm_runtime_put_noidle(struct device *dev)
{
	int old = __atomic_load_n(&dev->power.usage_count, __ATOMIC_RELAXED);
	while (old > 0 && !__atomic_compare_exchange_n(&dev->power.usage_count, &old, old - 1, false,
						      __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
	}
}

static inline int pm_runtime_get_sync(struct device *dev)
{
	pm_runtime_get_noresume(dev);
	return 0;
}

static inline int pm_runtime_put_sync(struct device *dev)
{
	pm_runtime_put_noidle(dev);
	return 0;
}

static inline int pm_runtime_set_active(struct device *dev)
{
	dev->power.runtime_status = RPM_ACTIVE;
	return 0;
}

static inline void pm_runtime_set_suspended(struct device *dev) { dev->power.runtime_status = RPM_SUSPENDED; }
static inline void pm_runtime_enable(struct device *dev)
{
	if (dev->power.disable_depth)
		dev->power.disable_depth--;
}
static inline void pm_runtime_disable(struct device *dev) { dev->power.disable_depth++; }
static inline void pm_runtime_irq_safe(struct device *dev) { dev->power.irq_safe = true; }
static inline bool pm_runtime_is_irq_safe(struct device *dev) { return dev->power.irq_safe; }
