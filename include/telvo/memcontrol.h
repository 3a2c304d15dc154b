#pragma once
/*
 * The memory controller as the page cache calls it.
 * TODO: memory cgroups (subsystem 29); charging and uncharging succeed at
 * once until then.
 */
#include <telvo/gfp.h>

struct folio;
struct mm_struct;

static inline bool mem_cgroup_disabled(void) { return true; }
[[nodiscard]] static inline int __mem_cgroup_charge(struct folio *folio, struct mm_struct *mm, gfp_t gfp)
{
	return 0;
}
static inline void mem_cgroup_uncharge(struct folio *folio) {}
static inline void mem_cgroup_migrate(struct folio *old_folio, struct folio *new_folio) {}
