#pragma once
// Page reclaim as the page allocator sees it.
#include <telvo/gfp.h>

struct zonelist;
struct nodemask;
struct zone;

extern "C" {
// Pages reclaimed for the request.
unsigned long try_to_free_pages(struct zonelist *zonelist, int order, gfp_t gfp_mask, struct nodemask *nodemask);
unsigned long zone_reclaimable_pages(struct zone *zone);
}
