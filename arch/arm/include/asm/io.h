#pragma once
// Device memory: mappings and accessors.
#include <telvo/types.h>

#ifndef __iomem
#define __iomem
#endif

struct resource;
struct mem_type;
struct pci_dev;

extern "C" {
// Memory types of device mappings: MT_DEV_SHARED and its siblings.
void __iomem *ioremap(phys_addr_t phys_addr, size_t size);
void __iomem *ioremap_cache(phys_addr_t phys_addr, size_t size);
void __iomem *ioremap_wc(phys_addr_t phys_addr, size_t size);
void __iomem *pci_remap_cfgspace(phys_addr_t phys_addr, size_t size);
void *arch_memremap_wb(phys_addr_t phys_addr, size_t size);
bool arch_memremap_can_ram_remap(phys_addr_t phys_addr, size_t size, unsigned long flags);
void __iomem *__arm_ioremap_exec(phys_addr_t phys_addr, size_t size, bool cached);
void __iomem *__arm_ioremap_caller(phys_addr_t phys_addr, size_t size, unsigned int mtype, void *caller);
void __iomem *__arm_ioremap_pfn(unsigned long pfn, unsigned long offset, size_t size, unsigned int mtype);
// A machine may wrap the mapping routine at start-up.
extern void __iomem *(*arch_ioremap_caller)(phys_addr_t, size_t, unsigned int, void *);
void iounmap(volatile void __iomem *addr);
int ioremap_page(unsigned long virt, unsigned long phys, const struct mem_type *mtype);

extern unsigned int pci_ioremap_mem_type;
extern unsigned long pcibios_min_io;
extern unsigned long pcibios_min_mem;
extern unsigned int vga_base;
void pci_ioremap_set_mem_type(int mem_type);
[[nodiscard]] int pci_remap_iospace(const struct resource *res, phys_addr_t phys_addr);
void __iomem *ioport_map(unsigned long port, unsigned int nr);
void ioport_unmap(void __iomem *addr);
void pci_iounmap(struct pci_dev *dev, void __iomem *addr);

// memcpy and memset for device memory (the same assembler routines).
void *mmiocpy(void *dst, const void *src, size_t n);
void *mmioset(void *dst, int c, size_t n);
}

// Relaxed accessors: ordered against each other only.
static inline u32 readl_relaxed(const volatile void __iomem *addr)
{
	u32 v;
	__asm__ volatile("ldr %0, %1" : "=r"(v) : "Qo"(*(const volatile u32 *)addr));
	return v;
}
static inline void writel_relaxed(u32 v, volatile void __iomem *addr)
{
	__asm__ volatile("str %1, %0" : "+Qo"(*(volatile u32 *)addr) : "r"(v));
}

static inline u16 readw_relaxed(const volatile void __iomem *addr)
{
	u16 v;
	__asm__ volatile("ldrh %0, %1" : "=r"(v) : "Q"(*(const volatile u16 *)addr));
	return v;
}
static inline u8 readb_relaxed(const volatile void __iomem *addr)
{
	u8 v;
	__asm__ volatile("ldrb %0, %1" : "=r"(v) : "Qo"(*(const volatile u8 *)addr));
	return v;
}
static inline void writew_relaxed(u16 v, volatile void __iomem *addr)
{
	__asm__ volatile("strh %1, %0" : "+Q"(*(volatile u16 *)addr) : "r"(v));
}
static inline void writeb_relaxed(u8 v, volatile void __iomem *addr)
{
	__asm__ volatile("strb %1, %0" : "+Qo"(*(volatile u8 *)addr) : "r"(v));
}

// Ordered accessors: a load completes before later accesses, a store after earlier ones.
static inline u32 readl(const volatile void __iomem *addr)
{
	u32 v = readl_relaxed(addr);
	__asm__ volatile("dsb" ::: "memory");
	return v;
}
static inline void writel(u32 v, volatile void __iomem *addr)
{
	__asm__ volatile("dsb st" ::: "memory");
	writel_relaxed(v, addr);
}
