#pragma once
// The architecture's part of a device's DMA set-up.
struct device;

extern "C" {
void arch_teardown_dma_ops(struct device *dev);
}
