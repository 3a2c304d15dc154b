#pragma once
// Declarations shared by the memory-management units only.
#include <telvo/mm.h>
#include <telvo/percpu.h>

struct vmem_altmap;

extern "C" {
// Every zone and the node point at these until the per-CPU records exist:
// high 0 and batch 1 (nothing is cached), thresholds 0 (every update goes
// to the totals).
DECLARE_PER_CPU(struct per_cpu_pages, boot_pageset);
DECLARE_PER_CPU(struct per_cpu_zonestat, boot_zonestats);
DECLARE_PER_CPU(struct per_cpu_nodestat, boot_nodestats);

// Boot-time zone layout (mm_init).
extern int mminit_loglevel;
extern unsigned long arch_zone_lowest_possible_pfn[MAX_NR_ZONES];
extern unsigned long arch_zone_highest_possible_pfn[MAX_NR_ZONES];
extern unsigned long zone_movable_pfn[MAX_NUMNODES];
extern unsigned long required_kernelcore;
extern unsigned long required_kernelcore_percent;
extern unsigned long required_movablecore;
extern unsigned long required_movablecore_percent;
extern unsigned long dma_reserve;

void __init_single_page(struct page *page, unsigned long pfn, unsigned long zone, int nid);
void memmap_init_range(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn,
		       unsigned long zone_end_pfn, enum meminit_context context, struct vmem_altmap *altmap,
		       int migratetype);
void init_currently_empty_zone(struct zone *zone, unsigned long zone_start_pfn, unsigned long size);
void mminit_verify_pageflags_layout(void);

// Boot options.
int set_mminit_loglevel(char *str);
int cmdline_parse_kernelcore(char *p);
int cmdline_parse_movablecore(char *p);

// Per-CPU page lists (page_alloc).
int zone_batchsize(struct zone *zone);
}
