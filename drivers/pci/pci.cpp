/*
 * PCI I/O space: memory-mapped windows of host bridges get logical port
 * numbers.
 *
 * TODO: the rest of the PCI core.
 */
#include <telvo/pci.h>
#include <telvo/logic_pio.h>
#include <telvo/slab.h>
#include <telvo/errno.h>

extern "C" int pci_register_io_range(struct fwnode_handle *fwnode, phys_addr_t addr, resource_size_t size)
{
	if (!size || addr + size - 1 < addr)
		return -EINVAL;
	auto *range = (struct logic_pio_hwaddr *)kzalloc(sizeof(struct logic_pio_hwaddr), GFP_ATOMIC);
	if (!range)
		return -ENOMEM;
	range->fwnode = fwnode;
	range->size = size;
	range->hw_start = addr;
	range->flags = LOGIC_PIO_CPU_MMIO;
	int ret = logic_pio_register_range(range);
	// A range already registered for the node counts as success.
	if (ret || range->list.next == nullptr)
		kfree(range);
	return ret;
}

extern "C" unsigned long pci_address_to_pio(phys_addr_t address)
{
	return logic_pio_trans_cpuaddr(address);
}
