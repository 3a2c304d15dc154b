// Read-modify-write of device registers, and byte-wise device copies.
#include <asm/io.h>
#include <telvo/spinlock.h>
#include <telvo/types.h>

extern "C" {
void atomic_io_modify_relaxed(void __iomem *reg, u32 mask, u32 set);
void atomic_io_modify(void __iomem *reg, u32 mask, u32 set);
void _memcpy_fromio(void *to, const volatile void __iomem *from, size_t count);
void _memcpy_toio(volatile void __iomem *to, const void *from, size_t count);
void _memset_io(volatile void __iomem *dst, int c, size_t count);

DEFINE_RAW_SPINLOCK(__io_lock);
}

namespace {

u32 modify(void __iomem *reg, u32 mask, u32 set, bool barrier)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&__io_lock, flags);
	u32 value = (readl_relaxed(reg) & ~mask) | (set & mask);
	// TODO: the outer cache's sync with the level-2 cache controller.
	if (barrier)
		__asm__ volatile("dsb st" : : : "memory");
	writel_relaxed(value, reg);
	raw_spin_unlock_irqrestore(&__io_lock, flags);
	return value;
}

} // namespace

extern "C" {

void atomic_io_modify_relaxed(void __iomem *reg, u32 mask, u32 set)
{
	(void)modify(reg, mask, set, false);
}

void atomic_io_modify(void __iomem *reg, u32 mask, u32 set)
{
	(void)modify(reg, mask, set, true);
}

void _memcpy_fromio(void *to, const volatile void __iomem *from, size_t count)
{
	u8 *dst = static_cast<u8 *>(to);

	while (count--) {
		*dst++ = readb_relaxed(from);
		__asm__ volatile("dsb" : : : "memory");
		from = (const volatile u8 *)from + 1;
	}
}

void _memcpy_toio(volatile void __iomem *to, const void *from, size_t count)
{
	const u8 *src = static_cast<const u8 *>(from);

	while (count--) {
		__asm__ volatile("dsb st" : : : "memory");
		writeb_relaxed(*src++, to);
		to = (volatile u8 *)to + 1;
	}
}

void _memset_io(volatile void __iomem *dst, int c, size_t count)
{
	while (count--) {
		__asm__ volatile("dsb st" : : : "memory");
		writeb_relaxed((u8)c, dst);
		dst = (volatile u8 *)dst + 1;
	}
}

} // extern "C"
