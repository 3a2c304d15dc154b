#pragma once
// Host stand-in for device-memory mappings: see of_host.cpp.
#include <telvo/types.h>

#ifndef __iomem
#define __iomem
#endif

extern "C" {
void __iomem *ioremap(phys_addr_t phys_addr, size_t size);
void iounmap(volatile void __iomem *addr);
}
