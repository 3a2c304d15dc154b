/*
 * Page reclaim.
 *
 * TODO: the LRU scan, kswapd and the reclaimable counts; until they exist
 * reclaim makes no progress, so the allocator's retries stay bounded.
 */
#include <telvo/swap.h>

extern "C" unsigned long try_to_free_pages(struct zonelist *zonelist, int order, gfp_t gfp_mask,
					   struct nodemask *nodemask)
{
	return 0;
}

extern "C" unsigned long zone_reclaimable_pages(struct zone *zone) { return 0; }

#include <telvo/init.h>

// TODO: the kswapd threads; their start-up already picks the swap cluster.
static int __init kswapd_init(void)
{
	swap_setup();
	return 0;
}
device_initcall(kswapd_init);
