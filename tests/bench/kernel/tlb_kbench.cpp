/*
 * One page of TLB maintenance as the generic code asks for it: a user page
 * of an address space and a kernel page. On one CPU both stay local (no
 * cross call); Cortex-A15 adds the erratum step.
 */
#include "kbench.h"
#include <asm/smp_tlb.h>
#include <telvo/mm_types.h>

namespace {
constinit struct mm_struct tlb_bench_mm = {};
constinit struct vm_area_struct tlb_bench_vma = {};
} // namespace

KBENCH(flush_tlb_page, empty_loop, 0, 1000)
{
	tlb_bench_vma.vm_mm = &tlb_bench_mm;
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++)
		flush_tlb_page(&tlb_bench_vma, 0x00c00000);
	kbench_stop(b);
}

KBENCH(flush_tlb_kernel_page, empty_loop, 0, 1000)
{
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++)
		flush_tlb_kernel_page(0xc0000000);
	kbench_stop(b);
}
