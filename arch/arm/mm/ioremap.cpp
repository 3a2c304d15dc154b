/*
 * Mapping device memory into the kernel's address space.
 *
 * TODO: page-granular mappings in the vmalloc area through the kernel page
 * tables, unmapping, static mappings of the machine, memory types. Until
 * the kernel page tables are built, device memory is mapped with 1 MiB
 * sections of the boot page table, handed out once from the top of the
 * vmalloc area and never taken back.
 */
#include <asm/io.h>
#include <asm/memory.h>
#include <telvo/spinlock.h>
#include <telvo/kernel.h>
#include <asm/pgtable.h>

namespace {
constexpr unsigned long IOREMAP_START = 0xf0000000UL;
constexpr unsigned long IOREMAP_END = 0xff000000UL;
// Section, read/write for the kernel, never executable, strongly ordered.
constexpr u32 PMD_SECT_DEVICE = 0x2 | 0x10 | (1u << 10);

constinit unsigned long ioremap_next = IOREMAP_START;
constinit raw_spinlock_t ioremap_lock = __RAW_SPIN_LOCK_UNLOCKED(ioremap_lock);

void flush_tlb_all_local()
{
	__asm__ volatile("dsb ishst\n\tmcr p15, 0, %0, c8, c3, 0\n\tdsb ish\n\tisb" : : "r"(0) : "memory");
}
} // namespace

extern "C" void __iomem *ioremap(phys_addr_t phys_addr, size_t size)
{
	if (!size)
		return nullptr;
	u64 first = phys_addr & ~(SECTION_SIZE - 1);
	u64 last = ((u64)phys_addr + size - 1) & ~(u64)(SECTION_SIZE - 1);
	if (last > 0xffffffffULL)
		return nullptr;
	unsigned long sections = (unsigned long)((last - first) / SECTION_SIZE) + 1;

	Guard<raw_spinlock_t, IrqSave> guard(&ioremap_lock);
	if (sections > (IOREMAP_END - ioremap_next) / SECTION_SIZE)
		return nullptr;
	unsigned long virt = ioremap_next;
	ioremap_next += sections * SECTION_SIZE;
	for (unsigned long i = 0; i < sections; i++)
		swapper_pg_dir[(virt >> SECTION_SHIFT) + i] = (u32)(first + i * SECTION_SIZE) | PMD_SECT_DEVICE;
	// The table entries must reach memory before the walker looks.
	__asm__ volatile("dsb ishst" ::: "memory");
	flush_tlb_all_local();
	return (void __iomem *)(virt + (phys_addr & (SECTION_SIZE - 1)));
}

extern "C" void iounmap(volatile void __iomem *addr)
{
	// Sections are kept: see above.
}
