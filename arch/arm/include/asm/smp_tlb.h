#pragma once
// Choices of the cross-CPU TLB maintenance, as plain functions of the ID registers.
#include <telvo/types.h>

enum a15_erratum_798181_fix {
	A15_ERRATUM_NONE,
	A15_ERRATUM_PARTIAL,
	A15_ERRATUM_FULL,
};

extern "C" {
// What erratum 798181 needs on a CPU with these main and revision ID registers.
enum a15_erratum_798181_fix erratum_a15_798181_fix(u32 midr, u32 revidr);
// True when the memory model feature register 3 says the hardware does not
// broadcast TLB maintenance to the other CPUs.
bool tlb_ops_need_broadcast_mmfr3(u32 mmfr3);
struct mm_struct;
struct vm_area_struct;
void flush_tlb_all(void);
void flush_tlb_mm(struct mm_struct *mm);
void flush_tlb_page(struct vm_area_struct *vma, unsigned long uaddr);
void flush_tlb_range(struct vm_area_struct *vma, unsigned long start, unsigned long end);
void flush_tlb_kernel_page(unsigned long kaddr);
void flush_tlb_kernel_range(unsigned long start, unsigned long end);
// The inner-shareable form on this CPU alone (a whole flush past 64 pages).
void local_flush_tlb_kernel_range(unsigned long start, unsigned long end);
void flush_bp_all(void);
}
