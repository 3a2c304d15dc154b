#pragma once
/*
 * The IOMMU core as devices see it.
 *
 * TODO: the IOMMU core; no IOMMU exists on the supported machines, so a
 * device has no group and no default domain to take.
 */
struct device;

extern "C" {
int iommu_device_use_default_domain(struct device *dev);
void iommu_device_unuse_default_domain(struct device *dev);
}
