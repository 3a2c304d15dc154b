/*
 * Memory compaction.
 *
 * TODO: the migration and free scanners; until they exist every request
 * is skipped, which the allocator treats as no progress.
 */
#include <telvo/compaction.h>

extern "C" enum compact_result try_to_compact_pages(gfp_t gfp_mask, unsigned int order, unsigned int alloc_flags,
						    const struct alloc_context *ac, enum compact_priority prio,
						    struct page **capture)
{
	return COMPACT_SKIPPED;
}

extern "C" bool compaction_zonelist_suitable(const struct alloc_context *ac, int order, int alloc_flags)
{
	return false;
}
