/*
 * Host stand-ins for what the device-tree code calls on the ARM image: the
 * physical start of the linear map, device mappings, and the early-console
 * set-up, which here only records its arguments.
 */
#include <telvo/of_fdt.h>
#include <telvo/string.h>
#include <asm/memory.h>
#include <asm/io.h>
#include <telvo/device.h>
#include <telvo/errno.h>
#include <telvo/dma-map-ops.h>
#include "of_host.h"

extern "C" {
phys_addr_t host_phys_offset = 0x40000000;
unsigned long host_linear_map = PAGE_OFFSET;

// A mapping is the physical address moved to a recognisable, never-touched range.
void __iomem *ioremap(phys_addr_t phys_addr, size_t size)
{
	return size ? (void __iomem *)(HOST_IOREMAP_BASE + (unsigned long)phys_addr) : nullptr;
}

void iounmap(volatile void __iomem *addr) {}

// No module loader on the host; programs that link the real one win.
__attribute__((weak)) int __request_module(bool wait, const char *fmt, ...)
{
	return -ENOENT;
}

// The architecture's DMA set-up: only the coherency is recorded.
void arch_setup_dma_ops(struct device *dev, u64 dma_base, u64 size, const struct iommu_ops *iommu, bool coherent)
{
	dev->dma_coherent = coherent;
}

struct host_earlycon_call host_earlycon_last;
int host_earlycon_calls;
int host_earlycon_result;

int of_setup_earlycon(const struct earlycon_id *match, unsigned long node, const char *options)
{
	host_earlycon_calls++;
	host_earlycon_last.match = match;
	host_earlycon_last.node = node;
	host_earlycon_last.addr = of_flat_dt_translate_address(node);
	host_earlycon_last.options[0] = 0;
	if (options) {
		size_t n = strnlen(options, sizeof(host_earlycon_last.options) - 1);
		memcpy(host_earlycon_last.options, options, n);
		host_earlycon_last.options[n] = 0;
	}
	return host_earlycon_result;
}
}

// The table section exists even when no test declares an early console.
OF_EARLYCON_DECLARE(none, "", nullptr);
