#pragma once
/*
 * Devices with device-tree nodes: matching, module aliases, uevent
 * variables and DMA set-up from the node, and registering a platform
 * device made from a node.
 */
#include <telvo/device.h>
#include <telvo/of.h>

struct platform_device;
struct kobj_uevent_env;

extern "C" {
const struct of_device_id *of_match_device(const struct of_device_id *matches, const struct device *dev);
int of_driver_match_device(struct device *dev, const struct device_driver *drv);
const void *of_device_get_match_data(const struct device *dev);
ssize_t of_device_modalias(struct device *dev, char *str, ssize_t len);
void of_device_uevent(const struct device *dev, struct kobj_uevent_env *env);
int of_device_uevent_modalias(const struct device *dev, struct kobj_uevent_env *env);
int of_dma_configure_id(struct device *dev, struct device_node *np, bool force_dma, const u32 *id);
int of_device_add(struct platform_device *pdev);
int of_device_register(struct platform_device *ofdev);
void of_device_unregister(struct platform_device *ofdev);
int of_device_request_module(struct device *dev);
// The part of the first "compatible" string after its vendor prefix.
int of_modalias_node(struct device_node *node, char *modalias, int len);
}

// DMA set-up from the device's node and the IOMMU default domain, for a bus's dma_configure/dma_cleanup.
extern "C" {
int bus_dma_configure_from_node(struct device *dev, bool driver_managed_dma);
void bus_dma_cleanup_default_domain(struct device *dev, bool driver_managed_dma);
}

static inline int of_dma_configure(struct device *dev, struct device_node *np, bool force_dma)
{
	return of_dma_configure_id(dev, np, force_dma, nullptr);
}
