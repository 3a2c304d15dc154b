#pragma once
// Counts of the ARM-layer maintenance the page-table code asked for.
extern unsigned long host_tlb_flushes, host_pmd_cleans, host_kernel_syncs;
// The range of the last kernel TLB flush.
extern unsigned long host_kernel_flush_start, host_kernel_flush_end;
