#pragma once
// Counts of the ARM-layer maintenance the page-table code asked for.
extern unsigned long host_tlb_flushes, host_pmd_cleans, host_kernel_syncs;
