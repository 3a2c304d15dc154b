/*
 * The architecture's part of a device's DMA set-up.
 *
 * TODO: the DMA operations (coherent allocation, streaming maps with their
 * cache maintenance); until they exist only the coherency is recorded.
 */
#include <telvo/dma-map-ops.h>
#include <telvo/device.h>

extern "C" void arch_setup_dma_ops(struct device *dev, u64 dma_base, u64 size, const struct iommu_ops *iommu,
				   bool coherent)
{
	dev->dma_coherent = coherent;
}
