/*
 * Mapping device memory into the kernel's address space.
 *
 * A request wholly inside one of the machine's static mappings of the same
 * memory type is served from it; anything else gets page mappings in a
 * vmalloc-area range of its own. Before the vmalloc area works, device
 * memory is mapped with 1 MiB sections of the boot page table, handed out
 * once from a window at the start of the vmalloc space and never taken
 * back; the window is registered as an early area so that the vmalloc area
 * stays clear of it. The PCI I/O ports have a fixed 1 MiB window.
 */
#include <asm/io.h>
#include <asm/memory.h>
#include <asm/cputype.h>
#include <asm/setup.h>
#include <asm/cacheflush.h>
#include <asm/mach/map.h>
#include <telvo/spinlock.h>
#include <telvo/kernel.h>
#include <asm/pgtable.h>
#include <telvo/vmalloc.h>
#include <telvo/memblock.h>
#include <telvo/ioport.h>
#include <telvo/logic_pio.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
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
// The PCI I/O ports (up to IO_SPACE_LIMIT) have a fixed 1 MiB window.
constexpr unsigned long PCI_IO_VIRT_BASE = 0xfee00000UL;

constinit raw_spinlock_t ioremap_lock = __RAW_SPIN_LOCK_UNLOCKED(ioremap_lock);

void flush_tlb_all_local()
{
	__asm__ volatile("dsb ishst\n\tmcr p15, 0, %0, c8, c3, 0\n\tdsb ish\n\tisb" : : "r"(0) : "memory");
}

// Boot-time device mappings, before the vmalloc area can hand out ranges.
void __iomem *ioremap_early_sections(phys_addr_t phys_addr, size_t size)
{
	u64 first = phys_addr & ~(SECTION_SIZE - 1);
	u64 last = ((u64)phys_addr + size - 1) & ~(u64)(SECTION_SIZE - 1);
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

// The static area of type mtype holding [paddr, paddr + size), if any.
struct static_vm *find_static_vm_paddr(phys_addr_t paddr, size_t size, unsigned int mtype)
{
	struct static_vm *svm;

	list_for_each_entry(svm, &static_vmlist, list) {
		struct vm_struct *vm = &svm->vm;

		if (!(vm->flags & VM_ARM_STATIC_MAPPING))
			continue;
		if ((vm->flags & VM_ARM_MTYPE_MASK) != VM_ARM_MTYPE(mtype))
			continue;
		if (vm->phys_addr > paddr || (u64)paddr + size - 1 > (u64)vm->phys_addr + vm->size - 1)
			continue;
		return svm;
	}
	return nullptr;
}

void __iomem *__arm_ioremap_pfn_caller(unsigned long pfn, unsigned long offset, size_t size, unsigned int mtype,
				       const void *caller)
{
	const struct mem_type *type;
	phys_addr_t paddr = (phys_addr_t)((u64)pfn << PAGE_SHIFT);

	// Frames above 4 GB only come in 16 MB supersections; with 32-bit
	// physical addresses this kernel cannot map them at all.
	if (pfn >= 0x100000)
		return nullptr;
	type = get_mem_type(mtype);
	if (!type)
		return nullptr;
	size = PAGE_ALIGN(offset + size);

	if (size) {
		struct static_vm *svm = find_static_vm_paddr(paddr, size, mtype);
		if (svm) {
			unsigned long addr = (unsigned long)svm->vm.addr;
			addr += paddr - svm->vm.phys_addr;
			return (void __iomem *)(offset + addr);
		}
	}

	// RAM must not be mapped with other attributes than its own.
	if (WARN_ON(memblock_is_map_memory(paddr) && mtype != MT_MEMORY_RW))
		return nullptr;

	if (!vmap_initialized) {
		if (mtype != MT_DEV_SHARED)
			return nullptr;
		return ioremap_early_sections(paddr + offset, size - offset);
	}

	struct vm_struct *area = get_vm_area_caller(size, VM_IOREMAP, caller);
	if (!area)
		return nullptr;
	unsigned long addr = (unsigned long)area->addr;
	area->phys_addr = paddr;

	if (ioremap_page_range(addr, addr + size, paddr, type->prot_pte)) {
		vunmap(area->addr);
		return nullptr;
	}
	// Non-aliasing caches only need the table stores published.
	if (cacheid & CACHEID_VIPT_NONALIASING)
		__asm__ volatile("dsb ishst" ::: "memory");
	else
		v7_flush_kern_cache_all();
	return (void __iomem *)(offset + addr);
}

void __iomem *__arm_ioremap_caller_checked(phys_addr_t phys_addr, size_t size, unsigned int mtype, void *caller)
{
	phys_addr_t last_addr;
	unsigned long offset = phys_addr & ~PAGE_MASK;
	unsigned long pfn = (unsigned long)(phys_addr >> PAGE_SHIFT);

	// Nothing, or a range wrapping past the end of the address space.
	last_addr = phys_addr + size - 1;
	if (!size || last_addr < phys_addr)
		return nullptr;
	return __arm_ioremap_pfn_caller(pfn, offset, size, mtype, caller);
}


} // namespace

extern "C" {

void __iomem *__arm_ioremap_caller(phys_addr_t phys_addr, size_t size, unsigned int mtype, void *caller)
{
	return __arm_ioremap_caller_checked(phys_addr, size, mtype, caller);
}

void __iomem *(*arch_ioremap_caller)(phys_addr_t, size_t, unsigned int, void *) = __arm_ioremap_caller;

unsigned int pci_ioremap_mem_type = MT_DEV_SHARED;
unsigned long pcibios_min_io = 0x1000;
unsigned long pcibios_min_mem = 0x01000000;
unsigned int vga_base;

void __iomem *__arm_ioremap_pfn(unsigned long pfn, unsigned long offset, size_t size, unsigned int mtype)
{
	return __arm_ioremap_pfn_caller(pfn, offset, size, mtype, __builtin_return_address(0));
}

void __iomem *ioremap(phys_addr_t phys_addr, size_t size)
{
	return arch_ioremap_caller(phys_addr, size, MT_DEV_SHARED, __builtin_return_address(0));
}

void __iomem *ioremap_cache(phys_addr_t phys_addr, size_t size)
{
	return arch_ioremap_caller(phys_addr, size, MT_DEV_CACHED, __builtin_return_address(0));
}

void __iomem *ioremap_wc(phys_addr_t phys_addr, size_t size)
{
	return arch_ioremap_caller(phys_addr, size, MT_DEV_WRITECOMBINE, __builtin_return_address(0));
}

void __iomem *pci_remap_cfgspace(phys_addr_t phys_addr, size_t size)
{
	return arch_ioremap_caller(phys_addr, size, MT_UNCACHED, __builtin_return_address(0));
}

void *arch_memremap_wb(phys_addr_t phys_addr, size_t size)
{
	return (void *)arch_ioremap_caller(phys_addr, size, MT_MEMORY_RW, __builtin_return_address(0));
}

void __iomem *__arm_ioremap_exec(phys_addr_t phys_addr, size_t size, bool cached)
{
	return __arm_ioremap_caller(phys_addr, size, cached ? MT_MEMORY_RWX : MT_MEMORY_RWX_NONCACHED,
				    __builtin_return_address(0));
}

bool arch_memremap_can_ram_remap(phys_addr_t phys_addr, size_t size, unsigned long flags)
{
	return memblock_is_map_memory(phys_addr);
}

void iounmap(volatile void __iomem *io_addr)
{
	void *addr = (void *)((unsigned long)io_addr & PAGE_MASK);
	struct static_vm *svm;

	// Static areas and the early sections are kept.
	svm = find_static_vm_vaddr(addr);
	if (svm)
		return;
	struct vm_struct *area = is_vmalloc_addr(addr) ? find_vm_area(addr) : nullptr;
	if (area && area != &early_io_area && (area->flags & VM_IOREMAP))
		vunmap(addr);
}

int ioremap_page(unsigned long virt, unsigned long phys, const struct mem_type *mtype)
{
	return ioremap_page_range(virt, virt + PAGE_SIZE, phys, mtype->prot_pte);
}

void pci_ioremap_set_mem_type(int mem_type)
{
	pci_ioremap_mem_type = (unsigned int)mem_type;
}

int pci_remap_iospace(const struct resource *res, phys_addr_t phys_addr)
{
	unsigned long vaddr = PCI_IO_VIRT_BASE + res->start;

	if (!(res->flags & IORESOURCE_IO))
		return -EINVAL;
	if (res->end > IO_SPACE_LIMIT)
		return -EINVAL;
	return ioremap_page_range(vaddr, vaddr + resource_size(res), phys_addr,
				  get_mem_type(pci_ioremap_mem_type)->prot_pte);
}

void __iomem *ioport_map(unsigned long port, unsigned int nr)
{
	return (void __iomem *)(PCI_IO_VIRT_BASE + (port & IO_SPACE_LIMIT));
}

void ioport_unmap(void __iomem *addr) {}

void pci_iounmap(struct pci_dev *dev, void __iomem *addr)
{
	// Port-window addresses lie outside the vmalloc area.
	if ((unsigned long)addr >= VMALLOC_START && (unsigned long)addr < VMALLOC_END)
		iounmap(addr);
}

} // extern "C"
