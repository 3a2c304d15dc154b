/*
 * ASIDs: 8-bit tags of user TLB entries, handed out per generation so that
 * switching address spaces needs no TLB flush. When the 255 usable values
 * are taken the generation advances; the ASIDs running on each CPU keep
 * their values, and every CPU flushes its TLB once before it runs an ASID
 * of the new generation.
 */
#include <asm/mmu.h>
#include <asm/cputype.h>
#include <telvo/spinlock.h>
#include <telvo/bitops.h>
#include <telvo/bitmap.h>
#include <telvo/percpu.h>
#include <telvo/irqflags.h>
#include <telvo/guard.h>

extern "C" {
atomic64_t asid_generation = { ASID_FIRST_VERSION };
}

namespace {

DEFINE_RAW_SPINLOCK(cpu_asid_lock);
unsigned long asid_map[NUM_USER_ASIDS / (8 * sizeof(unsigned long))];
atomic64_t active_asids[NR_CPUS];
u64 reserved_asids[NR_CPUS];
struct cpumask tlb_flush_pending;
unsigned int cur_idx = 1;

bool cpu_possible(unsigned int cpu)
{
	return cpumask_test_cpu(cpu, cpu_possible_mask);
}

void flush_context(void)
{
	bitmap_zero(asid_map, NUM_USER_ASIDS);
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		if (!cpu_possible(cpu))
			continue;
		u64 asid = (u64)atomic64_xchg(&active_asids[cpu], 0);
		// A CPU that has not switched since the last rollover still runs
		// its reserved ASID.
		if (asid == 0)
			asid = reserved_asids[cpu];
		__set_bit((unsigned long)(asid & ~ASID_MASK), asid_map);
		reserved_asids[cpu] = asid;
	}
	cpumask_setall(&tlb_flush_pending);
	// TODO: invalidate all instruction caches when they are VIVT with ASID
	// tags (cacheid), with the cache maintenance of other CPUs.
}

bool check_update_reserved_asid(u64 asid, u64 newasid)
{
	bool hit = false;

	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		if (cpu_possible(cpu) && reserved_asids[cpu] == asid) {
			hit = true;
			reserved_asids[cpu] = newasid;
		}
	}
	return hit;
}

u64 new_context(mm_context_t *ctx, struct cpumask *mm_cpus)
{
	u64 asid = (u64)atomic64_read(&ctx->id);
	u64 generation = (u64)atomic64_read(&asid_generation);

	if (asid != 0) {
		u64 newasid = generation | (asid & ~ASID_MASK);
		if (check_update_reserved_asid(asid, newasid))
			return newasid;
		if (!__test_and_set_bit((unsigned long)(asid & ~ASID_MASK), asid_map))
			return newasid;
	}

	unsigned long idx = find_next_zero_bit(asid_map, NUM_USER_ASIDS, cur_idx);
	if (idx == NUM_USER_ASIDS) {
		generation = (u64)atomic64_add_return(ASID_FIRST_VERSION, &asid_generation);
		flush_context();
		// ASID 0 stays for the switch through the kernel-only table.
		idx = find_next_zero_bit(asid_map, NUM_USER_ASIDS, 1);
	}
	__set_bit(idx, asid_map);
	cur_idx = (unsigned int)idx;
	cpumask_clear(mm_cpus);
	return idx | generation;
}

} // namespace

extern "C" {

u64 asid_update_context(mm_context_t *ctx, struct cpumask *mm_cpus, unsigned int cpu, bool *flush_tlb)
{
	u64 asid = (u64)atomic64_read(&ctx->id);

	*flush_tlb = false;
	// Fast path: no lock, only this CPU's own word. A rollover elsewhere
	// zeroes it first, which sends this CPU down the slow path.
	if (!((asid ^ (u64)atomic64_read(&asid_generation)) >> ASID_BITS) &&
	    atomic64_xchg(&active_asids[cpu], (s64)asid))
		return asid;

	Guard<raw_spinlock_t, IrqSave> guard(&cpu_asid_lock);
	asid = (u64)atomic64_read(&ctx->id);
	if ((asid ^ (u64)atomic64_read(&asid_generation)) >> ASID_BITS) {
		asid = new_context(ctx, mm_cpus);
		atomic64_set(&ctx->id, (s64)asid);
	}
	if (cpumask_test_cpu(cpu, &tlb_flush_pending)) {
		cpumask_clear_cpu(cpu, &tlb_flush_pending);
		*flush_tlb = true;
	}
	atomic64_set(&active_asids[cpu], (s64)asid);
	cpumask_set_cpu(cpu, mm_cpus);
	return asid;
}

void a15_erratum_get_cpumask(unsigned int this_cpu, const mm_context_t *ctx, struct cpumask *mask)
{
	u64 context_id = (u64)atomic64_read(&ctx->id);
	Guard<raw_spinlock_t, IrqSave> guard(&cpu_asid_lock);

	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		if (!cpu_online(cpu) || cpu == this_cpu)
			continue;
		u64 asid = (u64)atomic64_read(&active_asids[cpu]);
		if (asid == 0)
			asid = reserved_asids[cpu];
		if (context_id == asid)
			cpumask_set_cpu(cpu, mask);
	}
}

} // extern "C"
