#pragma once
// The out-of-memory killer as the page allocator sees it.
#include <telvo/gfp.h>
#include <telvo/mutex.h>

struct zonelist;
struct nodemask;
struct mem_cgroup;

struct oom_control {
	struct zonelist *zonelist;
	struct nodemask *nodemask;
	struct mem_cgroup *memcg;
	gfp_t gfp_mask;
	int order;
};

extern "C" {
// Serialises the killer; the allocator only try-locks it.
extern struct mutex oom_lock;
bool out_of_memory(struct oom_control *oc);
// A user fault ran out of memory.
void pagefault_out_of_memory(void);
}
