// What the boot entry leaves behind: patched tables, recorded hand-off
// values and the first page table.
#include "ktest.h"
#include <telvo/init.h>
#include <asm/procinfo.h>
#include <asm/memory.h>
#include <telvo/of_fdt.h>
#include <telvo/sections.h>
#include <telvo/jump_label.h>
#include <asm/pgtable.h>

extern "C" char stext[], __turn_mmu_on[];

namespace {
unsigned int read_midr() { unsigned int v; __asm__("mrc p15, 0, %0, c0, c0, 0" : "=r"(v)); return v; }
unsigned int read_mpidr() { unsigned int v; __asm__("mrc p15, 0, %0, c0, c0, 5" : "=r"(v)); return v; }
unsigned int read_ttbr0() { unsigned int v; __asm__ volatile("mrc p15, 0, %0, c2, c0, 0" : "=r"(v)); return v; }
unsigned int read_dacr() { unsigned int v; __asm__ volatile("mrc p15, 0, %0, c3, c0, 0" : "=r"(v)); return v; }

// Reads the snoop control unit's configuration through a temporary device
// section at an otherwise unused address.
u32 read_scu_config(phys_addr_t base)
{
	constexpr unsigned long window = 0xffd00000;
	volatile u32 *pgd = swapper_pg_dir;
	pgd[window >> 20] = (base & 0xfff00000) | 0xc02;
	__asm__ volatile("dsb\n\tmcr p15, 0, %0, c8, c7, 0\n\tdsb\n\tisb" : : "r"(0) : "memory");
	u32 v = *(volatile u32 *)(window + (base & 0xfffff) + 4);
	pgd[window >> 20] = 0;
	__asm__ volatile("dsb\n\tmcr p15, 0, %0, c8, c7, 0\n\tdsb\n\tisb" : : "r"(0) : "memory");
	return v;
}

// Ask the boot code's rule: is this processor a uniprocessor?
bool expect_uniprocessor()
{
	unsigned int midr = read_midr();
	if ((midr & 0x000f0000) != 0x000f0000)
		return true;
	unsigned int part = midr & 0xff00fff0;
	if (part == 0x4100b020)
		return false;
	if ((read_mpidr() & 0xc0000000) != 0x80000000)
		return true;
	if (part != 0x4100c090)
		return false;
	unsigned int cbar;
	__asm__("mrc p15, 4, %0, c15, c0, 0" : "=r"(cbar));
	if (!cbar)
		return true;
	return (read_scu_config(cbar) & 3) == 0;
}
} // namespace

KTEST(boot, handoff_values_recorded)
{
	KEXPECT_EQ(processor_id, read_midr());
	KEXPECT_NE(__atags_pointer, 0u); // QEMU always hands over a device tree
	KEXPECT_EQ(__atags_pointer & 3, 0u);
	KEXPECT_NE(initial_boot_params, nullptr);
	// The control register value the MMU was enabled with, without alignment checks.
	unsigned long sctlr;
	__asm__ volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(sctlr));
	KEXPECT_EQ(cr_alignment, sctlr);
	KEXPECT_EQ(cr_alignment & 1, 1u);
	KEXPECT_EQ(cr_alignment & 2, 0u);
	KEXPECT_EQ(read_dacr(), 0x51u);
	// QEMU enters in hypervisor mode when the processor has the
	// virtualization extensions enabled, otherwise in supervisor mode.
	unsigned int pfr1;
	__asm__("mrc p15, 0, %0, c0, c1, 1" : "=r"(pfr1));
	KEXPECT_EQ(__boot_cpu_mode & 0x1f, (pfr1 >> 12) & 0xf ? 0x1au : 0x13u);
	KEXPECT_EQ(__boot_cpu_mode >> 31, 0u); // all CPUs in the same mode
}

// Start-up turned static keys on once the command line was printed.
KTEST(boot, static_keys_initialised) { KEXPECT_TRUE(static_key_initialized); }

KTEST(boot, pv_offset_patched)
{
	phys_addr_t ram = (phys_addr_t)kernel_sec_start;
	KEXPECT_EQ(__pv_phys_pfn_offset, ram >> PAGE_SHIFT);
	KEXPECT_EQ((u32)__pv_offset, (u32)(ram - PAGE_OFFSET));
	KEXPECT_EQ((u32)(__pv_offset >> 32), ram < PAGE_OFFSET ? 0xffffffffu : 0u);
	// Conversions through the patched instructions, both directions.
	volatile unsigned long v = (unsigned long)stext;
	KEXPECT_EQ(__pa(v), ram + TEXT_OFFSET);
	KEXPECT_EQ(__phys_to_virt(ram + 0x123456), PAGE_OFFSET + 0x123456);
	KEXPECT_EQ(__pa(__va(ram + 0x1fff00)), ram + 0x1fff00);
}

KTEST(boot, first_page_table)
{
	phys_addr_t ram = (phys_addr_t)kernel_sec_start;
	KEXPECT_EQ(read_ttbr0() & ~0x3fffu, ram + 0x204000);
	KEXPECT_EQ((unsigned long)swapper_pg_dir, 0xc0204000ul);
	u32 flags = expect_uniprocessor() ? 0xc0e : 0x11c0e;
	// Kernel sections from 0xc0000000 up to the one holding _end - 1; text
	// and read-only data became read-only (APX) at the end of start-up.
	unsigned last = ((unsigned long)_end - 1) >> 20;
	unsigned ro_first = (unsigned long)_stext >> 20, ro_end = (unsigned long)__init_begin >> 20;
	for (unsigned s = 0xc00; s <= last; s++) {
		u32 apx = rodata_enabled && s >= ro_first && s < ro_end ? 0x8000 : 0;
		KEXPECT_EQ(swapper_pg_dir[s], (ram + ((s - 0xc00) << 20)) | flags | apx);
	}
	KEXPECT_EQ(kernel_sec_end, (u64)ram + ((last - 0xc00 + 1) << 20));
	// Identity section for the MMU switch.
	phys_addr_t idmap = __pa(__turn_mmu_on);
	KEXPECT_EQ(swapper_pg_dir[idmap >> 20], (idmap & 0xfff00000) | flags);
	// Boot-blob window: the section holding the blob and the next one.
	KEXPECT_EQ(swapper_pg_dir[0xff8], (__atags_pointer & 0xfff00000) | flags);
	KEXPECT_EQ(swapper_pg_dir[0xff9], ((__atags_pointer & 0xfff00000) + 0x100000) | flags);
	KEXPECT_EQ(*(const u32 *)(FDT_FIXED_BASE + (__atags_pointer & 0xfffff)), 0xedfe0dd0u);
}

KTEST(boot, smp_alternatives_follow_the_machine)
{
	bool up = expect_uniprocessor();
	KEXPECT_EQ(smp_on_up, up ? 0u : 1u);
	// Every site holds its uniprocessor replacement exactly when patched.
	for (const u32 *e = __smpalt_begin; e < __smpalt_end; e += 2) {
		const u32 *site = (const u32 *)((const char *)e + (s32)e[0]);
		if (up)
			KEXPECT_EQ(*site, e[1]);
		else
			KEXPECT_NE(*site, e[1]);
	}
	struct proc_info_list *p = lookup_processor_type(processor_id);
	KASSERT_TRUE(p != nullptr);
	KEXPECT_EQ(p->__cpu_mm_mmu_flags, up ? 0xc0eul : 0x11c0eul);
}

KTEST(boot, module_tables_patch_like_the_image)
{
	// A module's own tables: one SMP-alternative site and two conversions.
	static u32 site = 0x11111111;
	static u32 alt[2];
	alt[0] = (u32)((char *)&site - (char *)&alt[0]);
	alt[1] = 0x22222222;
	fixup_smp(alt, sizeof(alt));
	KEXPECT_EQ(site, 0x22222222u);

	// add r0, r1, #0x81000000 ; add r0, r0, #0x00810000 (stub immediates)
	static u32 insns[2] = { 0xe2810481, 0xe2800881 };
	static s32 pv[2];
	pv[0] = (s32)((char *)&insns[0] - (char *)&pv[0]);
	pv[1] = (s32)((char *)&insns[1] - (char *)&pv[1]);
	fixup_pv_table(pv, sizeof(pv));
	u32 off = (u32)__pv_offset;
	KEXPECT_EQ(insns[0], 0xe2810400u | (off >> 24));
	KEXPECT_EQ(insns[1], 0xe2800800u | (((off >> 20) & 0xf) << 4));
}
