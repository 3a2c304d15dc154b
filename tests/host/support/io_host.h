#pragma once
// A fake device behind a range of host addresses (see io_host.cpp).
#include <telvo/types.h>
#include <asm/io.h>

struct host_io_device {
	unsigned long base;
	unsigned long size;
	u32 (*read)(struct host_io_device *d, unsigned long off, int width);
	void (*write)(struct host_io_device *d, unsigned long off, u32 v, int width);
};

// At most one fake device at a time.
extern struct host_io_device *host_io_dev;
extern int host_ipi_base;
extern unsigned int host_nr_ipi;
extern "C" void set_smp_ipi_range(int ipi_base, int n);
