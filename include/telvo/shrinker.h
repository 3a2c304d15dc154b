#pragma once
/*
 * Shrinkers: callbacks that count and free cached objects under memory
 * pressure.
 *
 * TODO: reclaim calls them (subsystem 29); until then shrinkers are
 * prepared, registered and unregistered, and nothing calls them.
 */
#include <telvo/types.h>
#include <telvo/list.h>
#include <telvo/gfp.h>
#include <telvo/compiler.h>

struct mem_cgroup;

struct shrink_control {
	gfp_t gfp_mask;
	int nid;
	// In: how many objects to look at; the callee may lower it.
	unsigned long nr_to_scan;
	unsigned long nr_scanned;
	struct mem_cgroup *memcg;
};

// A count callback's "nothing cached", a scan callback's "stop".
#define SHRINK_EMPTY (~0UL - 1)
#define SHRINK_STOP (~0UL)

#define DEFAULT_SEEKS 2

// Flags.
#define SHRINKER_REGISTERED 0x1
#define SHRINKER_NUMA_AWARE 0x2
#define SHRINKER_MEMCG_AWARE 0x4

struct shrinker {
	unsigned long (*count_objects)(struct shrinker *, struct shrink_control *sc);
	unsigned long (*scan_objects)(struct shrinker *, struct shrink_control *sc);
	long batch; // objects per scan call; 0 means the default
	int seeks;
	unsigned flags;
	struct list_head list;
	// Identifier of a memory-cgroup aware shrinker, -1 otherwise.
	int id;
	const char *name;
};

extern "C" {
[[nodiscard]] int prealloc_shrinker(struct shrinker *shrinker, const char *fmt, ...) __printf(2, 3);
void register_shrinker_prepared(struct shrinker *shrinker);
[[nodiscard]] int register_shrinker(struct shrinker *shrinker, const char *fmt, ...) __printf(2, 3);
// No callback runs once it has returned.
void unregister_shrinker(struct shrinker *shrinker);
void free_prealloced_shrinker(struct shrinker *shrinker);
}
