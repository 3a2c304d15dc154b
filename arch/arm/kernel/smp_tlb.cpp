/*
 * System-wide TLB and branch-predictor maintenance: the inner-shareable
 * local forms where the hardware broadcasts them, cross-CPU calls where it
 * does not; then the barrier that Cortex-A15 erratum 798181 asks of the
 * other CPUs.
 */
#include <asm/smp_tlb.h>
#include <asm/smp.h>
#include <asm/procinfo.h>
#include <telvo/smp.h>
#include <telvo/cpumask.h>
#include <telvo/preempt.h>
#include <telvo/init.h>
#if defined(__arm__)
#include <telvo/mm_types.h>
#include <asm/mmu.h>
#include <asm/uaccess.h>
#include <asm/cacheflush.h>
#endif

#if defined(__arm__)
namespace {

bool (*erratum_a15_798181_handler)(void);

struct tlb_args {
	struct vm_area_struct *ta_vma;
	unsigned long ta_start;
	unsigned long ta_end;
};

u32 read_mmfr3(void)
{
	u32 v;
	__asm__("mrc p15, 0, %0, c0, c1, 7" : "=r"(v));
	return v;
}

bool tlb_ops_need_broadcast(void)
{
	return smp_on_up && tlb_ops_need_broadcast_mmfr3(read_mmfr3());
}

void local_flush_tlb_all_is(void)
{
	__asm__ volatile("dsb ishst\n\tmcr p15, 0, %0, c8, c3, 0\n\tdsb ish\n\tisb" : : "r"(0) : "memory");
}

void local_flush_tlb_all_local(void)
{
	__asm__ volatile("dsb nshst\n\tmcr p15, 0, %0, c8, c7, 0\n\tdsb nsh\n\tisb" : : "r"(0) : "memory");
}

void local_flush_tlb_kernel_page_is(unsigned long kaddr)
{
	__asm__ volatile("dsb ishst\n\tmcr p15, 0, %0, c8, c3, 1\n\tdsb ish\n\tisb"
			 : : "r"(kaddr & ~0xfffUL) : "memory");
}

void local_flush_tlb_kernel_page_local(unsigned long kaddr)
{
	__asm__ volatile("dsb nshst\n\tmcr p15, 0, %0, c8, c7, 1\n\tdsb nsh\n\tisb"
			 : : "r"(kaddr & ~0xfffUL) : "memory");
}

void local_flush_bp_all_is(void)
{
	__asm__ volatile("mcr p15, 0, %0, c7, c1, 6\n\tdsb ish\n\tisb" : : "r"(0) : "memory");
}

unsigned long mm_asid(const struct mm_struct *mm)
{
	return (unsigned long)(atomic64_read(&mm->context.id) & ~ASID_MASK);
}

// One address space's entries, by its ASID.
void local_flush_tlb_mm_is(const struct mm_struct *mm)
{
	__asm__ volatile("dsb ishst\n\tmcr p15, 0, %0, c8, c3, 2\n\tdsb ish" : : "r"(mm_asid(mm)) : "memory");
}

void local_flush_tlb_mm_local(const struct mm_struct *mm)
{
	__asm__ volatile("dsb nshst\n\tmcr p15, 0, %0, c8, c7, 2\n\tdsb nsh" : : "r"(mm_asid(mm)) : "memory");
}

// One user page of an address space: the page address with the ASID.
void local_flush_tlb_page_is(const struct mm_struct *mm, unsigned long uaddr)
{
	__asm__ volatile("dsb ishst\n\tmcr p15, 0, %0, c8, c3, 1\n\tdsb ish"
			 : : "r"((uaddr & ~0xfffUL) | mm_asid(mm)) : "memory");
}

void local_flush_tlb_page_local(const struct mm_struct *mm, unsigned long uaddr)
{
	__asm__ volatile("dsb nshst\n\tmcr p15, 0, %0, c8, c7, 1\n\tdsb nsh"
			 : : "r"((uaddr & ~0xfffUL) | mm_asid(mm)) : "memory");
}

void ipi_flush_tlb_mm(void *arg)
{
	local_flush_tlb_mm_local(static_cast<struct mm_struct *>(arg));
}

void ipi_flush_tlb_page(void *arg)
{
	auto *ta = static_cast<struct tlb_args *>(arg);
	unsigned int ua = uaccess_save_and_enable();
	local_flush_tlb_page_local(ta->ta_vma->vm_mm, ta->ta_start);
	uaccess_restore(ua);
}

void ipi_flush_tlb_range(void *arg)
{
	auto *ta = static_cast<struct tlb_args *>(arg);
	unsigned int ua = uaccess_save_and_enable();
	v7wbi_flush_user_tlb_range(ta->ta_start, ta->ta_end, ta->ta_vma);
	uaccess_restore(ua);
}

void ipi_flush_tlb_kernel_range(void *arg)
{
	auto *ta = static_cast<struct tlb_args *>(arg);
	v7wbi_flush_kern_tlb_range(ta->ta_start, ta->ta_end);
}

void ipi_flush_tlb_all(void *ignored)
{
	(void)ignored;
	local_flush_tlb_all_local();
}

void ipi_flush_tlb_kernel_page(void *arg)
{
	local_flush_tlb_kernel_page_local(static_cast<struct tlb_args *>(arg)->ta_start);
}

void ipi_flush_bp_all(void *ignored)
{
	(void)ignored;
	__asm__ volatile("mcr p15, 0, %0, c7, c5, 6\n\tdsb nsh\n\tisb" : : "r"(0) : "memory");
}

void ipi_flush_tlb_a15_erratum(void *arg)
{
	(void)arg;
	__asm__ volatile("dmb" : : : "memory");
}

// The dummy invalidate the erratum needs on this CPU.
void dummy_flush_tlb_a15_erratum(void)
{
	__asm__ volatile("mcr p15, 0, %0, c8, c3, 1\n\tdsb ish" : : "r"(0) : "memory");
}

bool erratum_a15_798181_partial(void)
{
	dummy_flush_tlb_a15_erratum();
	return false;
}

bool erratum_a15_798181_broadcast(void)
{
	dummy_flush_tlb_a15_erratum();
	return true;
}

void broadcast_tlb_a15_erratum(void)
{
	if (!erratum_a15_798181_handler)
		return;
	if (erratum_a15_798181_handler())
		smp_call_function(ipi_flush_tlb_a15_erratum, nullptr, 1);
}

// Only the other CPUs that may hold entries of mm get the barrier.
void broadcast_tlb_mm_a15_erratum(struct mm_struct *mm)
{
	if (!erratum_a15_798181_handler)
		return;
	if (!erratum_a15_798181_handler())
		return;
	struct cpumask mask;
	cpumask_clear(&mask);
	preempt_disable();
	unsigned int this_cpu = smp_processor_id();
	a15_erratum_get_cpumask(this_cpu, &mm->context, &mask);
	smp_call_function_many(&mask, ipi_flush_tlb_a15_erratum, nullptr, true);
	preempt_enable();
}

} // namespace
#endif

extern "C" {

enum a15_erratum_798181_fix erratum_a15_798181_fix(u32 midr, u32 revidr)
{
	switch (midr & 0xff0ffff0) {
	case 0x420f00f0: // Brahma-B15
		return midr <= 0x420f00f2 ? A15_ERRATUM_FULL : A15_ERRATUM_NONE;
	case 0x410fc0f0: // Cortex-A15
		if (midr < 0x412fc0f2)
			return A15_ERRATUM_FULL;
		if (midr < 0x412fc0f4)
			return (revidr & 0x10) ? A15_ERRATUM_PARTIAL : A15_ERRATUM_FULL;
		if (midr < 0x413fc0f3) {
			if (revidr & 0x10)
				return A15_ERRATUM_PARTIAL;
			return (revidr & 0x200) ? A15_ERRATUM_NONE : A15_ERRATUM_FULL;
		}
		if (midr < 0x414fc0f0)
			return (revidr & 0x200) ? A15_ERRATUM_NONE : A15_ERRATUM_PARTIAL;
		return A15_ERRATUM_NONE;
	}
	return A15_ERRATUM_NONE;
}

bool tlb_ops_need_broadcast_mmfr3(u32 mmfr3)
{
	return ((mmfr3 >> 12) & 0xf) < 2;
}

#if defined(__arm__)

void __init erratum_a15_798181_init(void)
{
	u32 revidr;

	__asm__("mrc p15, 0, %0, c0, c0, 6" : "=r"(revidr));
	switch (erratum_a15_798181_fix(processor_id, revidr)) {
	case A15_ERRATUM_FULL:
		erratum_a15_798181_handler = erratum_a15_798181_broadcast;
		break;
	case A15_ERRATUM_PARTIAL:
		erratum_a15_798181_handler = erratum_a15_798181_partial;
		break;
	case A15_ERRATUM_NONE:
		break;
	}
}

void flush_tlb_all(void)
{
	if (tlb_ops_need_broadcast())
		on_each_cpu_cond_mask(nullptr, ipi_flush_tlb_all, nullptr, true, cpu_online_mask);
	else
		local_flush_tlb_all_is();
	broadcast_tlb_a15_erratum();
}

void flush_tlb_kernel_page(unsigned long kaddr)
{
	if (tlb_ops_need_broadcast()) {
		struct tlb_args ta = { .ta_start = kaddr, .ta_end = 0 };
		on_each_cpu_cond_mask(nullptr, ipi_flush_tlb_kernel_page, &ta, true, cpu_online_mask);
	} else {
		local_flush_tlb_kernel_page_is(kaddr);
	}
	broadcast_tlb_a15_erratum();
}

void flush_tlb_mm(struct mm_struct *mm)
{
	if (tlb_ops_need_broadcast())
		on_each_cpu_cond_mask(nullptr, ipi_flush_tlb_mm, mm, true, &mm->cpu_vm_mask);
	else
		local_flush_tlb_mm_is(mm);
	broadcast_tlb_mm_a15_erratum(mm);
}

void flush_tlb_page(struct vm_area_struct *vma, unsigned long uaddr)
{
	if (tlb_ops_need_broadcast()) {
		struct tlb_args ta = { .ta_vma = vma, .ta_start = uaddr, .ta_end = 0 };
		on_each_cpu_cond_mask(nullptr, ipi_flush_tlb_page, &ta, true, &vma->vm_mm->cpu_vm_mask);
	} else {
		local_flush_tlb_page_is(vma->vm_mm, uaddr);
	}
	broadcast_tlb_mm_a15_erratum(vma->vm_mm);
}

void flush_tlb_range(struct vm_area_struct *vma, unsigned long start, unsigned long end)
{
	if (tlb_ops_need_broadcast()) {
		struct tlb_args ta = { .ta_vma = vma, .ta_start = start, .ta_end = end };
		on_each_cpu_cond_mask(nullptr, ipi_flush_tlb_range, &ta, true, &vma->vm_mm->cpu_vm_mask);
	} else {
		v7wbi_flush_user_tlb_range(start, end, vma);
	}
	broadcast_tlb_mm_a15_erratum(vma->vm_mm);
}

void flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	if (tlb_ops_need_broadcast()) {
		struct tlb_args ta = { .ta_vma = nullptr, .ta_start = start, .ta_end = end };
		on_each_cpu_cond_mask(nullptr, ipi_flush_tlb_kernel_range, &ta, true, cpu_online_mask);
	} else {
		local_flush_tlb_kernel_range(start, end);
	}
	broadcast_tlb_a15_erratum();
}

void flush_bp_all(void)
{
	if (tlb_ops_need_broadcast())
		on_each_cpu_cond_mask(nullptr, ipi_flush_bp_all, nullptr, true, cpu_online_mask);
	else
		local_flush_bp_all_is();
}

#endif

} // extern "C"
