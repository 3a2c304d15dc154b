/*
 * The static identity map: a first-level table in which the code that
 * turns the MMU on and off sits at its physical address, for CPU bring-up,
 * suspend, kexec and restart.
 */
#include <telvo/init.h>
#include <telvo/printk.h>
#include <telvo/errno.h>
#include <telvo/pgtable.h>
#include <asm/mmu_context.h>
#include <asm/proc-fns.h>
#include <asm/procinfo.h>
#include <asm/cputype.h>
#include <asm/cacheflush.h>

extern "C" {
extern char __idmap_text_start[], __idmap_text_end[];

pgd_t *idmap_pgd;
s64 arch_phys_to_idmap_offset;
}

namespace {
// Section, writable by the kernel, domain 0, uncached: the code runs with
// the MMU being turned on or off.
constexpr u32 IDMAP_SECT = 0x402;
constexpr u32 SECTION_SIZE_1M = 1u << 20;

void identity_mapping_add(pgd_t *pgd, unsigned long start, unsigned long end)
{
	for (unsigned long addr = ALIGN_DOWN(start, PGDIR_SIZE); addr < end;) {
		pmd_t *pmd = pgd[pgd_index(addr)];
		pmd[0] = (u32)addr | IDMAP_SECT;
		pmd[1] = (u32)(addr + SECTION_SIZE_1M) | IDMAP_SECT;
		clean_pmd_entry(pmd);
		if (addr + PGDIR_SIZE < addr)
			break;
		addr += PGDIR_SIZE;
	}
}
} // namespace

extern "C" int init_static_idmap(void)
{
	idmap_pgd = pgd_alloc(&init_mm);
	if (!idmap_pgd)
		return -ENOMEM;

	unsigned long start = (unsigned long)__pa(__idmap_text_start);
	unsigned long end = (unsigned long)__pa(__idmap_text_end);
	if (arch_phys_to_idmap_offset) {
		start += (unsigned long)arch_phys_to_idmap_offset;
		end += (unsigned long)arch_phys_to_idmap_offset;
	}
	pr_info("Setting up static identity map for 0x%lx - 0x%lx\n", start, end);
	identity_mapping_add(idmap_pgd, start, end);

	// The walker may not look into the cache of the inner-shareable domain.
	if (!(elf_hwcap & HWCAP_LPAE))
		v7_flush_dcache_louis();
	return 0;
}
early_initcall(init_static_idmap);

extern "C" void setup_mm_for_reboot(void)
{
	cpu_do_switch_mm(__pa(idmap_pgd), &init_mm);
	local_flush_bp_tlb_all();
}
