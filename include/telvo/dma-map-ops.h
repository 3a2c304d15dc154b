#pragma once
// The architecture's part of a device's DMA set-up.
#include <telvo/types.h>

struct device;
struct iommu_ops;

extern "C" {
void arch_setup_dma_ops(struct device *dev, u64 dma_base, u64 size, const struct iommu_ops *iommu, bool coherent);
void arch_teardown_dma_ops(struct device *dev);
}
