// Reclaim never runs in the host programs; the filesystem programs link the
// real shrinker registry. Kept apart from the heap stand-ins, so that a
// program with the real slab allocator can take this one alone.
#include <telvo/shrinker.h>

extern "C" __attribute__((weak)) int register_shrinker(struct shrinker *shrinker, const char *fmt, ...) { return 0; }
