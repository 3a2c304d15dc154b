#pragma once
/*
 * PCI.
 *
 * TODO: the PCI core (buses, devices, configuration space, resources,
 * drivers). Until it is built only the registry of memory-mapped PCI I/O
 * windows exists, which device-tree range parsing fills.
 */
#include <telvo/types.h>
#include <telvo/ioport.h>

struct fwnode_handle;

// Offset of the first base-address register in configuration space.
#define PCI_BASE_ADDRESS_0 0x10

extern "C" {
int pci_register_io_range(struct fwnode_handle *fwnode, phys_addr_t addr, resource_size_t size);
unsigned long pci_address_to_pio(phys_addr_t addr);
}
