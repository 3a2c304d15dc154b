#pragma once
// Device memory: mappings and accessors.
#include <telvo/types.h>

#ifndef __iomem
#define __iomem
#endif

extern "C" {
void __iomem *ioremap(phys_addr_t phys_addr, size_t size);
void iounmap(volatile void __iomem *addr);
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
