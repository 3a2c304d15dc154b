/*
 * Logical I/O ports: memory-mapped PCI I/O windows get port numbers from the
 * bottom of the I/O space, indirect hosts from the top.
 *
 * TODO: the port accessors (inb/outb and their kin) that dispatch to the
 * window or to the indirect host's operations; RCU for the readers.
 */
#include <telvo/logic_pio.h>
#include <telvo/mutex.h>
#include <telvo/printk.h>
#include <telvo/errno.h>

static LIST_HEAD(io_range_list);
static DEFINE_MUTEX(io_range_mutex);

extern "C" int logic_pio_register_range(struct logic_pio_hwaddr *new_range)
{
	struct logic_pio_hwaddr *range;
	resource_size_t start, end, mmio_end = 0, iio_sz = MMIO_UPPER_LIMIT;

	if (!new_range || !new_range->fwnode || !new_range->size ||
	    (new_range->flags == LOGIC_PIO_INDIRECT && !new_range->ops))
		return -EINVAL;
	start = new_range->hw_start;
	end = new_range->hw_start + new_range->size;
	if (end < start)
		return -EINVAL;

	Guard<mutex> guard(&io_range_mutex);
	list_for_each_entry(range, &io_range_list, list) {
		if (range->fwnode == new_range->fwnode)
			return 0; // already registered
		if (range->flags == LOGIC_PIO_CPU_MMIO && new_range->flags == LOGIC_PIO_CPU_MMIO) {
			// For MMIO ranges, the CPU addresses must not overlap.
			if (start < range->hw_start + range->size && range->hw_start < end)
				return -EFAULT;
			mmio_end = range->io_start + range->size;
		} else if (range->flags == LOGIC_PIO_INDIRECT && new_range->flags == LOGIC_PIO_INDIRECT) {
			iio_sz += range->size;
		}
	}

	if (new_range->flags == LOGIC_PIO_CPU_MMIO) {
		if (mmio_end + new_range->size - 1 > MMIO_UPPER_LIMIT) {
			pr_err("logic_pio: MMIO: exceed the max size\n");
			return -EFAULT;
		}
		new_range->io_start = mmio_end;
	} else {
		if (iio_sz + new_range->size - 1 > IO_SPACE_LIMIT) {
			pr_err("logic_pio: indirect IO: exceed the max size\n");
			return -EFAULT;
		}
		new_range->io_start = iio_sz;
	}
	list_add_tail(&new_range->list, &io_range_list);
	return 0;
}

extern "C" void logic_pio_unregister_range(struct logic_pio_hwaddr *range)
{
	Guard<mutex> guard(&io_range_mutex);
	list_del(&range->list);
}

extern "C" struct logic_pio_hwaddr *find_io_range_by_fwnode(struct fwnode_handle *fwnode)
{
	struct logic_pio_hwaddr *range;
	Guard<mutex> guard(&io_range_mutex);
	list_for_each_entry(range, &io_range_list, list)
		if (range->fwnode == fwnode)
			return range;
	return nullptr;
}

extern "C" unsigned long logic_pio_trans_hwaddr(struct fwnode_handle *fwnode, resource_size_t addr,
					       resource_size_t size)
{
	struct logic_pio_hwaddr *range = find_io_range_by_fwnode(fwnode);
	if (!range || range->flags == LOGIC_PIO_CPU_MMIO) {
		pr_err("logic_pio: IO range not found or invalid\n");
		return ~0UL;
	}
	if (range->size < size) {
		pr_err("logic_pio: resource size 0x%llx cannot fit in IO range size 0x%llx\n", (u64)size,
		       (u64)range->size);
		return ~0UL;
	}
	if (addr < range->hw_start || addr - range->hw_start >= range->size)
		return ~0UL;
	return (unsigned long)(addr - range->hw_start + range->io_start);
}

extern "C" unsigned long logic_pio_trans_cpuaddr(resource_size_t addr)
{
	struct logic_pio_hwaddr *range;
	Guard<mutex> guard(&io_range_mutex);
	list_for_each_entry(range, &io_range_list, list) {
		if (range->flags != LOGIC_PIO_CPU_MMIO)
			continue;
		if (addr >= range->hw_start && addr - range->hw_start < range->size)
			return (unsigned long)(addr - range->hw_start + range->io_start);
	}
	pr_err("logic_pio: addr 0x%llx not registered in io_range\n", (u64)addr);
	return ~0UL;
}
