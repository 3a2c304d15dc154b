// Host register accesses: plain memory, or a test's fake device.
#include "io_host.h"
#include <string.h>

struct host_io_device *host_io_dev;

namespace {
struct host_io_device *claim(const volatile void *addr, unsigned long *off)
{
	struct host_io_device *d = host_io_dev;
	unsigned long a = (unsigned long)addr;
	if (!d || a < d->base || a >= d->base + d->size)
		return nullptr;
	*off = a - d->base;
	return d;
}
} // namespace

extern "C" u32 readl_relaxed(const volatile void __iomem *addr)
{
	unsigned long off;
	if (struct host_io_device *d = claim(addr, &off))
		return d->read(d, off, 4);
	return *(const volatile u32 *)addr;
}

extern "C" void writel_relaxed(u32 v, volatile void __iomem *addr)
{
	unsigned long off;
	if (struct host_io_device *d = claim(addr, &off))
		return d->write(d, off, v, 4);
	*(volatile u32 *)addr = v;
}

extern "C" u16 readw_relaxed(const volatile void __iomem *addr)
{
	unsigned long off;
	if (struct host_io_device *d = claim(addr, &off))
		return (u16)d->read(d, off, 2);
	return *(const volatile u16 *)addr;
}

extern "C" u8 readb_relaxed(const volatile void __iomem *addr)
{
	unsigned long off;
	if (struct host_io_device *d = claim(addr, &off))
		return (u8)d->read(d, off, 1);
	return *(const volatile u8 *)addr;
}

extern "C" void writew_relaxed(u16 v, volatile void __iomem *addr)
{
	unsigned long off;
	if (struct host_io_device *d = claim(addr, &off))
		return d->write(d, off, v, 2);
	*(volatile u16 *)addr = v;
}

extern "C" void writeb_relaxed(u8 v, volatile void __iomem *addr)
{
	unsigned long off;
	if (struct host_io_device *d = claim(addr, &off))
		return d->write(d, off, v, 1);
	*(volatile u8 *)addr = v;
}

// The boot CPU's entry mode, as the tests set it.
unsigned int __boot_cpu_mode = 0x13;

// The IPI block the interrupt controller hands over.
int host_ipi_base;
unsigned int host_nr_ipi;
extern "C" void set_smp_ipi_range(int ipi_base, int n)
{
	host_ipi_base = ipi_base;
	host_nr_ipi = (unsigned int)n;
}
