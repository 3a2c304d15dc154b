/*
 * Mapping device memory into the kernel's address space.
 *
 * Once the vmalloc area works, device memory gets a page-granular area of
 * its own there. Before that, it is mapped with 1 MiB sections of the boot
 * page table, handed out once from a window at the start of the vmalloc
 * space and never taken back; the window is registered as an early area so
 * that the vmalloc area stays clear of it.
 * TODO: static mappings of the machine and the other memory types.
 */
#include <asm/io.h>
#include <asm/memory.h>
#include <telvo/spinlock.h>
#include <telvo/kernel.h>
#include <asm/pgtable.h>
#include <telvo/vmalloc.h>
#include <telvo/mm.h>
#include "mm.h"

namespace {
constexpr unsigned long IOREMAP_START = 0xf0000000UL;
constexpr unsigned long IOREMAP_END = 0xff000000UL;
// Section, read/write for the kernel, never executable, strongly ordered.
constexpr u32 PMD_SECT_DEVICE = 0x2 | 0x10 | (1u << 10);

constinit unsigned long ioremap_next = IOREMAP_START;
// The sections handed out before the vmalloc area existed, in whole pmds.
constinit struct vm_struct early_io_area = {};

void __iomem *ioremap_pages(phys_addr_t phys_addr, size_t size, const void *caller)
{
	phys_addr_t first = phys_addr & ~(phys_addr_t)(PAGE_SIZE - 1);
	unsigned long offset = (unsigned long)(phys_addr - first);
	unsigned long span = PAGE_ALIGN(offset + size);

	if (span < size)
		return nullptr;
	struct vm_struct *area = get_vm_area_caller(span, VM_IOREMAP, caller);
	if (!area)
		return nullptr;
	area->phys_addr = first;
	unsigned long addr = (unsigned long)area->addr;
	if (ioremap_page_range(addr, addr + span, first, mem_types[MT_DEV_SHARED].prot_pte)) {
		vunmap(area->addr);
		return nullptr;
	}
	return (void __iomem *)(addr + offset);
}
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
	if (vmap_initialized)
		return ioremap_pages(phys_addr, size, __builtin_return_address(0));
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
	// A PTE table is installed per pmd pair: the window covers whole pairs.
	early_io_area.size = ALIGN(ioremap_next, PMD_SIZE) - IOREMAP_START;
	if (!early_io_area.addr) {
		early_io_area.addr = (void *)IOREMAP_START;
		early_io_area.flags = VM_IOREMAP;
		vm_area_add_early(&early_io_area);
	}
	for (unsigned long i = 0; i < sections; i++)
		swapper_pg_dir[(virt >> SECTION_SHIFT) + i] = (u32)(first + i * SECTION_SIZE) | PMD_SECT_DEVICE;
	// The table entries must reach memory before the walker looks.
	__asm__ volatile("dsb ishst" ::: "memory");
	flush_tlb_all_local();
	return (void __iomem *)(virt + (phys_addr & (SECTION_SIZE - 1)));
}

extern "C" void iounmap(volatile void __iomem *addr)
{
	void *page = (void *)((unsigned long)addr & PAGE_MASK);
	struct vm_struct *area = is_vmalloc_addr(page) ? find_vm_area(page) : nullptr;

	// The early sections are kept: see above.
	if (area && area != &early_io_area && (area->flags & VM_IOREMAP))
		vunmap(area->addr);
}
