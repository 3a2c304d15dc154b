/*
 * Memory start-up of the ARM layer: what the kernel occupies, the zone
 * limits handed to the page map, and which frames have page descriptors.
 *
 * TODO: the machine's DMA zone (setup_dma_zone), the
 * machine's reserve hook, the device tree's reserved-memory nodes, the
 * contiguous-DMA area, stealing memory, the bounce buffers of mem_init
 * and the mmap area search.
 */
#include <telvo/memblock.h>
#include <telvo/mm.h>
#include <asm/memory.h>
#include <asm/procinfo.h>
#include <asm/mach/arch.h>
#include <asm/memblock.h>
#include <telvo/sections.h>
#include <telvo/initrd.h>
#include <telvo/stop_machine.h>
#include <telvo/init.h>
#include <telvo/vmalloc.h>
#include <telvo/pgtable.h>
#include <telvo/sched.h>
#include <telvo/printk.h>
#include "mm.h"

extern "C" {
// No machine has a DMA limit yet: the DMA zone reaches the end of low memory.
phys_addr_t arm_dma_zone_size;
phys_addr_t arm_dma_limit = 0xffffffff;
unsigned long arm_dma_pfn_limit = 0xffffffffUL >> PAGE_SHIFT;
bool arm_memblock_steal_permitted = true;
}

extern "C" void arm_memblock_init(const struct machine_desc *mdesc)
{
	// TODO: the memory tags of a tag list. Without a description of memory
	// the kernel's own sections are all it knows to be RAM.
	if (!memblock_phys_mem_size())
		memblock_add((phys_addr_t)kernel_sec_start, (phys_addr_t)(kernel_sec_end - kernel_sec_start));

	// The image from its first byte: the entry code lies below _stext.
	memblock_reserve(__pa(_text), (phys_addr_t)(_end - _text));
	arm_mm_memblock_reserve();
	reserve_initrd_mem();

	arm_memblock_steal_permitted = false;
	memblock_dump_all();
}

namespace {
// Freed start-up memory reads as an undefined instruction.
constexpr u32 POISON_FREE_INITMEM = 0xe7fddef0;

void poison_init_mem(void *s, size_t count)
{
	u32 *p = (u32 *)s;
	for (count /= 4; count; count--)
		*p++ = POISON_FREE_INITMEM;
}
} // namespace

// The RAM disk was reserved in whole pages: give back the pages at its ends too.
extern "C" void free_initrd_mem(unsigned long start, unsigned long end)
{
	if (start == initrd_start)
		start = ALIGN_DOWN(start, PAGE_SIZE);
	if (end == initrd_end)
		end = ALIGN(end, PAGE_SIZE);
	poison_init_mem((void *)start, ALIGN(end, PAGE_SIZE) - start);
	free_reserved_area((void *)start, (void *)end, -1, "initrd");
}

extern "C" void bootmem_init(void)
{
	unsigned long max_zone_pfn[MAX_NR_ZONES] = {};

	memblock_allow_resize();

	min_low_pfn = PFN_UP((u64)memblock_start_of_DRAM());
	max_low_pfn = PFN_DOWN((u64)memblock_get_current_limit());
	max_pfn = PFN_DOWN((u64)memblock_end_of_DRAM());

	max_zone_pfn[ZONE_DMA] = min(arm_dma_pfn_limit, max_low_pfn);
	max_zone_pfn[ZONE_NORMAL] = max_low_pfn;
	max_zone_pfn[ZONE_HIGHMEM] = max_pfn;
	free_area_init(max_zone_pfn);
}

/*
 * Free high memory is not in the boot allocator's release. It goes the
 * same way, in the largest aligned blocks, rather than page by page: a
 * single page passes the per-CPU list and merges with its buddies one
 * order at a time, several times the work per page.
 */
static void free_highpages(void)
{
	unsigned long max_low = max_low_pfn, pages = 0;
	phys_addr_t range_start, range_end;
	u64 i;

	for_each_free_mem_range(i, NUMA_NO_NODE, MEMBLOCK_NONE, &range_start, &range_end, nullptr) {
		unsigned long start = PFN_UP((u64)range_start);
		unsigned long end = PFN_DOWN((u64)range_end);

		if (end <= max_low)
			continue;
		if (start < max_low)
			start = max_low;
		__free_pages_memory(start, end);
		pages += end - start;
	}
	totalram_pages_add(pages);
	atomic_long_add(pages, &_totalhigh_pages);
}

// Hands free memory to the page allocator and reports it.
extern "C" void mem_init(void)
{
	memblock_free_all();
	free_highpages();
	mem_init_print_info();
}

// A frame has a descriptor when its pageblock overlaps memory.
extern "C" int pfn_valid(unsigned long pfn)
{
	const phys_addr_t pageblock_size = PAGE_SIZE * pageblock_nr_pages;
	u64 addr = (u64)pfn << PAGE_SHIFT;

	if (addr >> 32)
		return 0;
	return memblock_overlaps_region(&memblock.memory, ALIGN_DOWN((phys_addr_t)addr, pageblock_size),
					pageblock_size);
}

/*
 * Section permissions of the kernel image: text and read-only data become
 * read-only once start-up is over, everything else in the image stops
 * being executable. Each row is whole 1 MiB sections (the image is laid
 * out on such boundaries) and changes the kernel's section words in place.
 */
namespace {

struct section_perm {
	const char *name;
	unsigned long start;
	unsigned long end;
	u32 mask;  // section-word bits kept
	u32 prot;  // bits set
	u32 clear; // bits set when the permission is relaxed again
};

constexpr u32 PMD_SECT_XN = 1u << 4;
constexpr u32 PMD_SECT_AP_WRITE = 1u << 10;
constexpr u32 PMD_SECT_APX = 1u << 15;
constexpr u32 CR_XP = 1u << 23;

void section_update(struct mm_struct *mm, unsigned long addr, u32 mask, u32 prot)
{
	pmd_t *pmd = pgd_offset(mm, addr)[0];
	// The odd megabyte is the second word of the pair.
	unsigned int i = (addr & SECTION_SIZE) ? 1 : 0;

	pmd[i] = (pmd[i] & mask) | prot;
	clean_pmd_entry(pmd);
	flush_tlb_kernel_range(addr, addr + SECTION_SIZE);
}

void set_section_perms(const struct section_perm *perms, unsigned int n, struct mm_struct *mm)
{
	if (!(cr_alignment & CR_XP))
		return;
	for (unsigned int i = 0; i < n; i++) {
		const struct section_perm *p = &perms[i];
		if (!IS_ALIGNED(p->start, SECTION_SIZE) || !IS_ALIGNED(p->end, SECTION_SIZE)) {
			pr_err("BUG: %s section %lx-%lx not aligned to %lx\n", p->name, p->start, p->end,
			       (unsigned long)SECTION_SIZE);
			continue;
		}
		for (unsigned long addr = p->start; addr < p->end; addr += SECTION_SIZE)
			section_update(mm, addr, p->mask, p->prot);
	}
}

struct perm_table {
	const struct section_perm *perms;
	unsigned int n;
};

/*
 * Every table that holds a copy of the kernel half gets the change.
 * TODO: walk the processes and their threads' address spaces once there
 * is a process list; until then the running task's and the kernel's.
 */
int update_sections_early(void *data)
{
	const auto *t = (const struct perm_table *)data;
	struct mm_struct *active = current->active_mm;

	if (active && active != &init_mm)
		set_section_perms(t->perms, t->n, active);
	set_section_perms(t->perms, t->n, &init_mm);
	return 0;
}

void apply_under_stop_machine(const struct section_perm *perms, unsigned int n)
{
	struct perm_table t = { perms, n };

	stop_machine(update_sections_early, &t, nullptr);
}

} // namespace

extern "C" void free_initmem(void)
{
	const struct section_perm nx_perms[] = {
		{ "pre-text NX", PAGE_OFFSET, (unsigned long)_stext, ~PMD_SECT_XN, PMD_SECT_XN, 0 },
		{ "init NX", (unsigned long)__init_begin, (unsigned long)_sdata, ~PMD_SECT_XN, PMD_SECT_XN, 0 },
		{ "rodata NX", (unsigned long)__start_rodata, (unsigned long)__init_begin, ~PMD_SECT_XN, PMD_SECT_XN, 0 },
	};

	apply_under_stop_machine(nx_perms, ARRAY_SIZE(nx_perms));
	poison_init_mem(__init_begin, __init_end - __init_begin);
	free_reserved_area(__init_begin, __init_end, -1, "unused kernel image (initmem)");
}

extern "C" void mark_rodata_ro(void)
{
	const struct section_perm ro_perms[] = {
		{ "text/rodata RO", (unsigned long)_stext, (unsigned long)__init_begin,
		  ~(PMD_SECT_APX | PMD_SECT_AP_WRITE), PMD_SECT_APX | PMD_SECT_AP_WRITE, PMD_SECT_AP_WRITE },
	};

	apply_under_stop_machine(ro_perms, ARRAY_SIZE(ro_perms));
	// TODO: ptdump_check_wx, with the page-table dump.
}
