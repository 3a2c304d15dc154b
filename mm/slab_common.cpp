// Start-up state of the object allocator.
#include <telvo/slab.h>

namespace {
constinit bool slab_up;
} // namespace

/*
 * TODO: the slab caches themselves; until they exist kmalloc serves from a
 * fixed arena, and this only records when start-up reaches the point from
 * which the allocator counts as available.
 */
extern "C" void kmem_cache_init(void)
{
	slab_up = true;
}

extern "C" void kmem_cache_init_late(void) {}

extern "C" bool slab_is_available(void)
{
	return slab_up;
}
