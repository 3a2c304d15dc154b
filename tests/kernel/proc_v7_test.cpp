// Processor records, operation tables and the Spectre set-up on the
// running processor model.
#include <telvo/system_state.h>
#include "ktest.h"
#include <asm/procinfo.h>
#include <asm/proc-fns.h>
#include <asm/spectre.h>
#include <asm/vectors.h>
#include <asm/asm-offsets.h>
#include <telvo/bpf.h>
#include <telvo/string.h>
#include <telvo/kernel.h>

extern "C" {
extern struct proc_info_list __v7_ca5mp_proc_info, __v7_ca9mp_proc_info, __v7_ca8_proc_info,
	__v7_pj4b_proc_info, __v7_cr7mp_proc_info, __v7_cr8mp_proc_info, __v7_ca7mp_proc_info,
	__v7_ca12mp_proc_info, __v7_ca15mp_proc_info, __v7_b15mp_proc_info, __v7_ca17mp_proc_info,
	__v7_ca73_proc_info, __v7_ca75_proc_info, __krait_proc_info, __v7_proc_info;
extern char __v7_setup[], __v7_ca5mp_setup[], __v7_ca9mp_setup[], __v7_cr7mp_setup[],
	__v7_cr8mp_setup[], __v7_ca7mp_setup[], __v7_ca12mp_setup[], __v7_ca15mp_setup[],
	__v7_b15mp_setup[], __v7_ca17mp_setup[], __v7_pj4b_setup[];
extern char v7wbi_tlb_fns[], v6_user_fns[], v7_cache_fns[], b15_cache_fns[];
}

namespace {

u32 read_midr() { u32 v; __asm__("mrc p15, 0, %0, c0, c0, 0" : "=r"(v)); return v; }

#define READ_CP15(op1, crn, crm, op2) ({                                                  \
	u32 __v;                                                                         \
	__asm__ volatile("mrc p15, " #op1 ", %0, " #crn ", " #crm ", " #op2 : "=r"(__v)); \
	__v; })

constexpr u32 part_mask = 0xff00fff0;
constexpr u32 insn_bx_lr = 0xe12fff1e;
constexpr u32 insn_nop = 0xe320f000;

struct record_case {
	const struct proc_info_list *rec;
	u32 val, mask;
	const char *setup;
	const struct processor *proc;
	const char *cache;
	u32 hwcap;
};

// The fifteen records in search order.
const record_case records[] = {
	{ &__v7_ca5mp_proc_info, 0x410fc050, 0xff0ffff0, __v7_ca5mp_setup, &v7_processor_functions, v7_cache_fns, 0x8097 },
	{ &__v7_ca9mp_proc_info, 0x410fc090, 0xff0ffff0, __v7_ca9mp_setup, &ca9mp_processor_functions, v7_cache_fns, 0x8097 },
	{ &__v7_ca8_proc_info, 0x410fc080, 0xff0ffff0, __v7_setup, &ca8_processor_functions, v7_cache_fns, 0x8097 },
	{ &__v7_pj4b_proc_info, 0x560f5800, 0xff0fff00, __v7_pj4b_setup, &pj4b_processor_functions, v7_cache_fns, 0x8097 },
	{ &__v7_cr7mp_proc_info, 0x410fc170, 0xff0ffff0, __v7_cr7mp_setup, &v7_processor_functions, v7_cache_fns, 0x8097 },
	{ &__v7_cr8mp_proc_info, 0x410fc180, 0xff0ffff0, __v7_cr8mp_setup, &v7_processor_functions, v7_cache_fns, 0x8097 },
	{ &__v7_ca7mp_proc_info, 0x410fc070, 0xff0ffff0, __v7_ca7mp_setup, &v7_processor_functions, v7_cache_fns, 0x8097 },
	{ &__v7_ca12mp_proc_info, 0x410fc0d0, 0xff0ffff0, __v7_ca12mp_setup, &v7_bpiall_processor_functions, v7_cache_fns, 0x8097 },
	{ &__v7_ca15mp_proc_info, 0x410fc0f0, 0xff0ffff0, __v7_ca15mp_setup, &ca15_processor_functions, v7_cache_fns, 0x8097 },
	{ &__v7_b15mp_proc_info, 0x420f00f0, 0xff0ffff0, __v7_b15mp_setup, &ca15_processor_functions, b15_cache_fns, 0x8097 },
	{ &__v7_ca17mp_proc_info, 0x410fc0e0, 0xff0ffff0, __v7_ca17mp_setup, &v7_bpiall_processor_functions, v7_cache_fns, 0x8097 },
	{ &__v7_ca73_proc_info, 0x410fd090, 0xff0ffff0, __v7_setup, &v7_bpiall_processor_functions, v7_cache_fns, 0x8097 },
	{ &__v7_ca75_proc_info, 0x410fd0a0, 0xff0ffff0, __v7_setup, &v7_bpiall_processor_functions, v7_cache_fns, 0x8097 },
	{ &__krait_proc_info, 0x510f0400, 0xff0ffc00, __v7_setup, &v7_processor_functions, v7_cache_fns, 0x78097 },
	{ &__v7_proc_info, 0x000f0000, 0x000f0000, __v7_setup, &v7_processor_functions, v7_cache_fns, 0x8097 },
};

// The hardening state of the system and of CPU 0.
struct spectre_state {
	unsigned int v2_state, v2_methods, bhb_method;
	harden_branch_predictor_fn_t fn;
	u8 warned;

	void save()
	{
		v2_state = spectre_v2_state;
		v2_methods = spectre_v2_methods;
		bhb_method = spectre_bhb_method;
		fn = per_cpu(harden_branch_predictor_fn, 0);
		warned = per_cpu(spectre_warned, 0);
	}
	void restore() const
	{
		spectre_v2_state = v2_state;
		spectre_v2_methods = v2_methods;
		spectre_bhb_method = bhb_method;
		per_cpu(harden_branch_predictor_fn, 0) = fn;
		per_cpu(spectre_warned, 0) = warned;
	}
};

void reset_spectre_state()
{
	spectre_v2_state = 0;
	spectre_v2_methods = 0;
	spectre_bhb_method = 0;
	per_cpu(harden_branch_predictor_fn, 0) = nullptr;
	per_cpu(spectre_warned, 0) = 0;
}

alignas(4096) u32 scratch_table[1024];
alignas(4096) u8 scratch_vectors[4096];

} // namespace

KTEST(proc_v7, record_for_running_cpu)
{
	u32 midr = read_midr();
	struct proc_info_list *list = lookup_processor_type(midr);
	KASSERT_TRUE(list != nullptr);
	KEXPECT_TRUE(lookup_processor(midr) == list);
	switch (midr & part_mask) {
	case 0x4100c0f0:
		KEXPECT_TRUE(list == &__v7_ca15mp_proc_info);
		KEXPECT_TRUE(list->proc == &ca15_processor_functions);
		break;
	case 0x4100c070:
		KEXPECT_TRUE(list == &__v7_ca7mp_proc_info);
		KEXPECT_TRUE(list->proc == &v7_processor_functions);
		break;
	case 0x4100c090:
		KEXPECT_TRUE(list == &__v7_ca9mp_proc_info);
		KEXPECT_TRUE(list->proc == &ca9mp_processor_functions);
		break;
	default:
		ktest_fail(test, __FILE__, __LINE__, "no expectation for main ID %08x", (unsigned int)midr);
	}
}

KTEST(proc_v7, record_fields)
{
	KASSERT_EQ((unsigned long)(__proc_info_end - __proc_info_begin), ARRAY_SIZE(records));
	u32 ram_flags = smp_on_up ? 0x11c0e : 0xc0e;
	for (unsigned int i = 0; i < ARRAY_SIZE(records); i++) {
		const record_case &c = records[i];
		const struct proc_info_list *r = c.rec;
		KEXPECT_TRUE(r == &__proc_info_begin[i]);
		KEXPECT_EQ(r->cpu_val, c.val);
		KEXPECT_EQ(r->cpu_mask, c.mask);
		KEXPECT_EQ(r->__cpu_mm_mmu_flags, ram_flags);
		KEXPECT_EQ(r->__cpu_io_mmu_flags, 0xc02ul);
		KEXPECT_TRUE((const char *)r + r->__cpu_flush == c.setup);
		KEXPECT_STREQ(r->arch_name, "armv7");
		KEXPECT_STREQ(r->elf_name, "v7");
		KEXPECT_STREQ(r->cpu_name, "ARMv7 Processor");
		KEXPECT_EQ(r->elf_hwcap, c.hwcap);
		KEXPECT_TRUE(r->proc == c.proc);
		KEXPECT_TRUE((char *)r->tlb == v7wbi_tlb_fns);
		KEXPECT_TRUE((char *)r->user == v6_user_fns);
		KEXPECT_TRUE((char *)r->cache == c.cache);
	}
}

KTEST(proc_v7, lookup_synthetic_ids)
{
	static const struct {
		u32 midr;
		const struct proc_info_list *rec;
	} cases[] = {
		{ 0x410fc051, &__v7_ca5mp_proc_info },
		{ 0x412fc09a, &__v7_ca9mp_proc_info },  // variant and revision ignored
		{ 0x413fc082, &__v7_ca8_proc_info },
		{ 0x562f5842, &__v7_pj4b_proc_info },   // low byte ignored
		{ 0x410fc175, &__v7_cr7mp_proc_info },
		{ 0x410fc180, &__v7_cr8mp_proc_info },
		{ 0x410fc075, &__v7_ca7mp_proc_info },
		{ 0x410fc0d0, &__v7_ca12mp_proc_info },
		{ 0x412fc0f3, &__v7_ca15mp_proc_info },
		{ 0x420f00f2, &__v7_b15mp_proc_info },
		{ 0x410fc0e1, &__v7_ca17mp_proc_info },
		{ 0x410fd090, &__v7_ca73_proc_info },
		{ 0x410fd0a0, &__v7_ca75_proc_info },
		{ 0x510f04d0, &__krait_proc_info },
		{ 0x511f06f0, &__krait_proc_info },
		// CPUID scheme without a specific record: the generic one.
		{ 0x411fd070, &__v7_proc_info },
		{ 0x4e0fc0f0, &__v7_proc_info },
		{ 0x000f0000, &__v7_proc_info },
		// Not the CPUID scheme: no record.
		{ 0x41069265, nullptr },
		{ 0x4107b362, nullptr },
		{ 0x00000000, nullptr },
	};
	for (const auto &c : cases) {
		struct proc_info_list *r = lookup_processor_type(c.midr);
		if (r != c.rec)
			ktest_fail(test, __FILE__, __LINE__, "main ID %08x: record %p, expected %p", (unsigned int)c.midr,
				   (void *)r, (const void *)c.rec);
	}
}

KTEST(proc_v7, operation_tables)
{
	static const struct {
		const struct processor *t;
		void (*check_bugs)(void);
		void (*switch_mm)(phys_addr_t, struct mm_struct *);
		void (*idle)(void);
		unsigned int suspend_size;
		void (*suspend)(void *);
		void (*resume)(void *, phys_addr_t);
	} tables[] = {
		{ &v7_processor_functions, cpu_v7_bugs_init, cpu_v7_switch_mm, cpu_v7_do_idle, 36,
		  cpu_v7_do_suspend, cpu_v7_do_resume },
		{ &ca8_processor_functions, cpu_v7_ca8_ibe, cpu_v7_bpiall_switch_mm, cpu_v7_do_idle, 36,
		  cpu_v7_do_suspend, cpu_v7_do_resume },
		{ &ca9mp_processor_functions, cpu_v7_bugs_init, cpu_v7_bpiall_switch_mm, cpu_v7_do_idle, 44,
		  cpu_ca9mp_do_suspend, cpu_ca9mp_do_resume },
		{ &v7_bpiall_processor_functions, cpu_v7_bugs_init, cpu_v7_bpiall_switch_mm, cpu_v7_do_idle, 36,
		  cpu_v7_do_suspend, cpu_v7_do_resume },
		{ &ca15_processor_functions, cpu_v7_ca15_ibe, cpu_v7_iciallu_switch_mm, cpu_v7_do_idle, 36,
		  cpu_v7_do_suspend, cpu_v7_do_resume },
		{ &pj4b_processor_functions, nullptr, cpu_v7_switch_mm, cpu_pj4b_do_idle, 56,
		  cpu_pj4b_do_suspend, cpu_pj4b_do_resume },
	};
	for (const auto &c : tables) {
		const struct processor *t = c.t;
		KEXPECT_TRUE(t->_data_abort == v7_early_abort);
		KEXPECT_TRUE(t->_prefetch_abort == v7_pabort);
		KEXPECT_TRUE(t->_proc_init == cpu_v7_proc_init);
		KEXPECT_TRUE(t->check_bugs == c.check_bugs);
		KEXPECT_TRUE(t->_proc_fin == cpu_v7_proc_fin);
		KEXPECT_TRUE(t->reset == cpu_v7_reset);
		KEXPECT_TRUE(t->_do_idle == c.idle);
		KEXPECT_TRUE(t->dcache_clean_area == cpu_v7_dcache_clean_area);
		KEXPECT_TRUE(t->switch_mm == c.switch_mm);
		KEXPECT_TRUE(t->set_pte_ext == cpu_v7_set_pte_ext);
		KEXPECT_EQ(t->suspend_size, c.suspend_size);
		KEXPECT_TRUE(t->do_suspend == c.suspend);
		KEXPECT_TRUE(t->do_resume == c.resume);
	}
}

// Software bits: 0 present, 1 young, 5-2 memory type, 6 dirty, 7 read-only,
// 8 user, 9 execute-never, 10 shared, 11 none.
KTEST(proc_v7, set_pte_ext)
{
	static const struct {
		u32 pte, ext, hw;
	} cases[] = {
		// Present, young, dirty, memory type 3: small page, AP0, writable.
		{ 0x4000104f, 0, 0x4000101e },
		// Memory-type bit 4, read-only, user, execute-never; nG from ext.
		{ 0x400013d3, 0x800, 0x40001a73 },
		// Clean (not dirty): read-only for the hardware until written.
		{ 0x40002003, 0, 0x40002212 },
		// Shared bit carried over; dirty and writable.
		{ 0x40004443, 0, 0x40004412 },
		// Present but not young, young but not present, none: faulting entries.
		{ 0x40003041, 0, 0 },
		{ 0x40003042, 0, 0 },
		{ 0x40003843, 0, 0 },
	};
	for (unsigned int i = 0; i < ARRAY_SIZE(cases); i++) {
		u32 *ptep = &scratch_table[i];
		scratch_table[i + 512] = 0xdeadbeef;
		scratch_table[i + 513] = 0xdeadbeef;
		cpu_v7_set_pte_ext(ptep, cases[i].pte, cases[i].ext);
		KEXPECT_EQ(*ptep, cases[i].pte);
		KEXPECT_EQ(scratch_table[i + 512], cases[i].hw);
		KEXPECT_EQ(scratch_table[i + 513], 0xdeadbeefu);
	}
	// Through the processor table as the page-table code calls it.
	struct processor saved = processor;
	processor = v7_processor_functions;
	cpu_set_pte_ext(&scratch_table[100], 0x5000104f, 0x400);
	KEXPECT_EQ(scratch_table[612], 0x5000141eu);
	processor = saved;
}

KTEST(proc_v7, dcache_clean_area_smp_or_up)
{
	const u32 *insn = (const u32 *)cpu_v7_dcache_clean_area;
	KEXPECT_EQ(insn[0], smp_on_up ? insn_bx_lr : insn_nop);
	// Both forms return, with unaligned start and length.
	cpu_v7_dcache_clean_area((char *)scratch_table + 3, 200);
	cpu_v7_dcache_clean_area(scratch_table, 0);
	KEXPECT_EQ(insn[0], smp_on_up ? insn_bx_lr : insn_nop);
}

// Switching to the current table with another ASID and back leaves the
// kernel's (global) mappings alone.
KTEST(proc_v7, switch_mm_restorable)
{
	u32 ttbr0 = READ_CP15(0, c2, c0, 0);
	u32 ctx = READ_CP15(0, c13, c0, 1);
	u32 attrs = smp_on_up ? 0x6a : 0x59;
	KEXPECT_EQ(ttbr0 & 0x7f, attrs);
	u32 base = ttbr0 & ~0x3fffu;
	alignas(8) u8 mm[64] = {};
	void (*const fns[])(phys_addr_t, struct mm_struct *) = {
		cpu_v7_switch_mm, cpu_v7_bpiall_switch_mm, cpu_v7_iciallu_switch_mm,
	};
	for (auto fn : fns) {
		u32 asid = 5;
		memcpy(mm + MM_CONTEXT_ID, &asid, sizeof(asid));
		fn(base, (struct mm_struct *)mm);
		KEXPECT_EQ(READ_CP15(0, c13, c0, 1), 5u);
		KEXPECT_EQ(READ_CP15(0, c2, c0, 0), base | attrs);
		memcpy(mm + MM_CONTEXT_ID, &ctx, sizeof(ctx));
		fn(base, (struct mm_struct *)mm);
		KEXPECT_EQ(READ_CP15(0, c13, c0, 1), ctx);
		KEXPECT_EQ(READ_CP15(0, c2, c0, 0), ttbr0);
	}
}

KTEST(proc_v7, suspend_save_area)
{
	u32 area[16];
	for (auto &w : area)
		w = 0xdeadbeef;
	cpu_v7_do_suspend(area);
	u32 tls = READ_CP15(0, c13, c0, 3);
	u32 expect[9] = {
		READ_CP15(0, c13, c0, 0), tls, tls, READ_CP15(0, c3, c0, 0), READ_CP15(0, c2, c0, 1),
		READ_CP15(0, c1, c0, 0), READ_CP15(0, c1, c0, 1), READ_CP15(0, c1, c0, 2),
		READ_CP15(0, c2, c0, 2),
	};
	for (unsigned int i = 0; i < 9; i++)
		KEXPECT_EQ(area[i], expect[i]);
	KEXPECT_EQ(area[9], 0xdeadbeefu);
	KEXPECT_EQ(v7_processor_functions.suspend_size, 9 * sizeof(u32));

	if ((read_midr() & part_mask) != 0x4100c090)
		return;
	// Cortex-A9: diagnostic and power control registers, then the v7 area.
	for (auto &w : area)
		w = 0xdeadbeef;
	cpu_ca9mp_do_suspend(area);
	KEXPECT_EQ(area[0], READ_CP15(0, c15, c0, 1));
	KEXPECT_EQ(area[1], READ_CP15(0, c15, c0, 0));
	for (unsigned int i = 0; i < 9; i++)
		KEXPECT_EQ(area[2 + i], expect[i]);
	KEXPECT_EQ(area[11], 0xdeadbeefu);
}

// The boot CPU's check_bugs, as arch_cpu_finalize_init runs it.
KTEST(proc_v7, spectre_state_of_boot_cpu)
{
	u32 midr = read_midr();
	struct proc_info_list *list = lookup_processor_type(midr);
	KASSERT_TRUE(list != nullptr);
	struct processor saved = processor;
	void *saved_vectors = vectors_page;
	struct spectre_state saved_state;
	saved_state.save();
	processor = *list->proc;
	memset(scratch_vectors, 0, sizeof(scratch_vectors));
	vectors_page = scratch_vectors;
	reset_spectre_state();
	// Start-up runs it while still single-threaded; the suites run later.
	enum system_states saved_system_state = system_state;
	system_state = SYSTEM_BOOTING;

	check_other_bugs();

	static const u8 zeros[32] = {};
	u32 actlr = READ_CP15(0, c1, c0, 1);
	char buf[128];
	switch (midr & part_mask) {
	case 0x4100c0f0:
		// ICIALLU only when the firmware enabled it (auxiliary control bit 0),
		// and the history loop in any case.
		if (actlr & 1) {
			KEXPECT_TRUE(per_cpu(harden_branch_predictor_fn, 0) == harden_branch_predictor_iciallu);
			KEXPECT_EQ(spectre_v2_methods, (unsigned)(SPECTRE_V2_METHOD_ICIALLU | SPECTRE_V2_METHOD_LOOP8));
			KEXPECT_EQ(per_cpu(spectre_warned, 0), 0);
		} else {
			KEXPECT_TRUE(per_cpu(harden_branch_predictor_fn, 0) == nullptr);
			KEXPECT_EQ(spectre_v2_methods, (unsigned)SPECTRE_V2_METHOD_LOOP8);
			KEXPECT_EQ(per_cpu(spectre_warned, 0), 1);
		}
		KEXPECT_EQ(spectre_v2_state, (unsigned)SPECTRE_MITIGATED);
		KEXPECT_EQ(spectre_bhb_method, (unsigned)SPECTRE_V2_METHOD_LOOP8);
		KEXPECT_EQ(memcmp(scratch_vectors, __vectors_bhb_loop8_start, 32), 0);
		break;
	case 0x4100c070:
		KEXPECT_TRUE(per_cpu(harden_branch_predictor_fn, 0) == nullptr);
		KEXPECT_EQ(spectre_v2_state, (unsigned)SPECTRE_UNAFFECTED);
		KEXPECT_EQ(spectre_v2_methods, 0u);
		KEXPECT_EQ(memcmp(scratch_vectors, zeros, 32), 0);
		cpu_show_spectre_v2(nullptr, nullptr, buf);
		KEXPECT_STREQ(buf, "Not affected\n");
		break;
	case 0x4100c090:
		KEXPECT_TRUE(per_cpu(harden_branch_predictor_fn, 0) == harden_branch_predictor_bpiall);
		KEXPECT_EQ(spectre_v2_state, (unsigned)SPECTRE_MITIGATED);
		KEXPECT_EQ(spectre_v2_methods, (unsigned)SPECTRE_V2_METHOD_BPIALL);
		KEXPECT_EQ(spectre_bhb_method, 0u);
		KEXPECT_EQ(memcmp(scratch_vectors, zeros, 32), 0);
		KEXPECT_TRUE(processor.switch_mm == cpu_v7_bpiall_switch_mm);
		if (sysctl_unprivileged_bpf_disabled) {
			cpu_show_spectre_v2(nullptr, nullptr, buf);
			KEXPECT_STREQ(buf, "Mitigation: Branch predictor hardening\n");
		}
		break;
	default:
		ktest_fail(test, __FILE__, __LINE__, "no expectation for main ID %08x", (unsigned int)midr);
	}

	// The installed routine runs; a second check (resume, hot-plug) changes nothing.
	harden_branch_predictor();
	harden_branch_predictor_fn_t fn = per_cpu(harden_branch_predictor_fn, 0);
	unsigned int state = spectre_v2_state, methods = spectre_v2_methods;
	check_other_bugs();
	KEXPECT_TRUE(per_cpu(harden_branch_predictor_fn, 0) == fn);
	KEXPECT_EQ(spectre_v2_state, state);
	KEXPECT_EQ(spectre_v2_methods, methods);

	system_state = saved_system_state;
	vectors_page = saved_vectors;
	processor = saved;
	saved_state.restore();
}

// What start-up installed, without running any check here: the boot CPU's
// operations, its hardening and the vector table in use. (The runner checks
// the boot's messages: the log may have wrapped by now.)
KTEST(proc_v7, boot_installed_the_hardening)
{
	u32 midr = read_midr();
	struct proc_info_list *list = lookup_processor_type(midr);
	KASSERT_TRUE(list != nullptr);
	const struct processor *rec = list->proc;
	KEXPECT_TRUE(processor.check_bugs == rec->check_bugs);
	KEXPECT_TRUE(processor._proc_init == rec->_proc_init);
	KEXPECT_TRUE(processor.set_pte_ext == rec->set_pte_ext);
	KEXPECT_TRUE(processor.do_resume == rec->do_resume);
	KEXPECT_TRUE(processor.switch_mm == rec->switch_mm); // no firmware method on these models

	const void *vectors = (const void *)0xffff0000;
	u32 actlr = READ_CP15(0, c1, c0, 1);
	char buf[128];
	switch (midr & part_mask) {
	case 0x4100c0f0:
		// The history loop in the vector page, and for variant 2 the
		// instruction-cache invalidation when the firmware enabled it.
		KEXPECT_EQ(memcmp(vectors, __vectors_bhb_loop8_start, 32), 0);
		KEXPECT_EQ(spectre_bhb_method, (unsigned)SPECTRE_V2_METHOD_LOOP8);
		KEXPECT_EQ(spectre_v2_state, (unsigned)SPECTRE_MITIGATED);
		if (actlr & 1) {
			KEXPECT_TRUE(per_cpu(harden_branch_predictor_fn, 0) == harden_branch_predictor_iciallu);
			KEXPECT_EQ(spectre_v2_methods, (unsigned)(SPECTRE_V2_METHOD_ICIALLU | SPECTRE_V2_METHOD_LOOP8));
		} else {
			KEXPECT_TRUE(per_cpu(harden_branch_predictor_fn, 0) == nullptr);
			KEXPECT_EQ(spectre_v2_methods, (unsigned)SPECTRE_V2_METHOD_LOOP8);
			KEXPECT_EQ(per_cpu(spectre_warned, 0), 1);
		}
		break;
	case 0x4100c090:
		KEXPECT_EQ(memcmp(vectors, __vectors_start, 32), 0);
		KEXPECT_TRUE(per_cpu(harden_branch_predictor_fn, 0) == harden_branch_predictor_bpiall);
		KEXPECT_EQ(spectre_v2_state, (unsigned)SPECTRE_MITIGATED);
		KEXPECT_EQ(spectre_v2_methods, (unsigned)SPECTRE_V2_METHOD_BPIALL);
		break;
	case 0x4100c070:
		KEXPECT_EQ(memcmp(vectors, __vectors_start, 32), 0);
		KEXPECT_TRUE(per_cpu(harden_branch_predictor_fn, 0) == nullptr);
		KEXPECT_EQ(spectre_v2_state, (unsigned)SPECTRE_UNAFFECTED);
		cpu_show_spectre_v2(nullptr, nullptr, buf);
		KEXPECT_STREQ(buf, "Not affected\n");
		break;
	default:
		ktest_fail(test, __FILE__, __LINE__, "no expectation for main ID %08x", (unsigned int)midr);
	}
}
