#pragma once
/*
 * Logical I/O ports: the I/O-port numbers of memory-mapped PCI I/O windows
 * and of hosts whose I/O space is reached indirectly.
 */
#include <telvo/types.h>
#include <telvo/list.h>
#include <telvo/ioport.h>

struct fwnode_handle;

enum {
	LOGIC_PIO_INDIRECT,  // reached through the host's operations
	LOGIC_PIO_CPU_MMIO,  // memory-mapped into the CPU's address space
};

struct logic_pio_host_ops;

struct logic_pio_hwaddr {
	struct list_head list;
	struct fwnode_handle *fwnode;
	resource_size_t hw_start;
	resource_size_t io_start;
	resource_size_t size;
	unsigned long flags;
	void *hostdata;
	const struct logic_pio_host_ops *ops;
};

#define IO_SPACE_LIMIT 0xfffff
#define PIO_INDIRECT_SIZE 0x4000
#define MMIO_UPPER_LIMIT (IO_SPACE_LIMIT - PIO_INDIRECT_SIZE)

extern "C" {
int logic_pio_register_range(struct logic_pio_hwaddr *new_range);
void logic_pio_unregister_range(struct logic_pio_hwaddr *range);
struct logic_pio_hwaddr *find_io_range_by_fwnode(struct fwnode_handle *fwnode);
unsigned long logic_pio_trans_hwaddr(struct fwnode_handle *fwnode, resource_size_t hw_addr, resource_size_t size);
unsigned long logic_pio_trans_cpuaddr(resource_size_t hw_addr);
}
