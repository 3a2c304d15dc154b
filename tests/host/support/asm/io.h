#pragma once
// Host stand-in for device-memory mappings: see of_host.cpp.
#include <telvo/types.h>

#ifndef __iomem
#define __iomem
#endif

extern "C" {
void __iomem *ioremap(phys_addr_t phys_addr, size_t size);
void iounmap(volatile void __iomem *addr);
// Register accesses go through io_host.cpp, where a test may put a fake device.
u32 readl_relaxed(const volatile void __iomem *addr);
void writel_relaxed(u32 v, volatile void __iomem *addr);
u8 readb_relaxed(const volatile void __iomem *addr);
u16 readw_relaxed(const volatile void __iomem *addr);
void writeb_relaxed(u8 v, volatile void __iomem *addr);
void writew_relaxed(u16 v, volatile void __iomem *addr);
}

static inline u32 readl(const volatile void __iomem *addr)
{
	return readl_relaxed(addr);
}
static inline void writel(u32 v, volatile void __iomem *addr)
{
	writel_relaxed(v, addr);
}
