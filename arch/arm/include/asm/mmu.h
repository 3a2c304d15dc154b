#pragma once
// The architecture's part of an address space.
#include <telvo/types.h>
#include <telvo/atomic.h>
#include <telvo/cpumask.h>

typedef struct {
	atomic64_t id; // generation in bits 63-8, ASID in bits 7-0; 0: never assigned
	unsigned int vmalloc_seq;
	unsigned long sigpage;
	unsigned long vdso;
} mm_context_t;

#define ASID_BITS 8
#define ASID_MASK ((~0ULL) << ASID_BITS)
#define NUM_USER_ASIDS (1u << ASID_BITS)
#define ASID_FIRST_VERSION (1ULL << ASID_BITS)

extern "C" {
// The current generation, a multiple of 256.
extern atomic64_t asid_generation;
/*
 * Gives the address space an ASID of the current generation on this CPU and
 * marks it running there; *flush_tlb says whether the CPU must invalidate
 * its TLB and branch predictor before using it. Returns the context id.
 */
u64 asid_update_context(mm_context_t *ctx, struct cpumask *mm_cpus, unsigned int cpu, bool *flush_tlb);
// The other online CPUs running the context id of ctx.
void a15_erratum_get_cpumask(unsigned int this_cpu, const mm_context_t *ctx, struct cpumask *mask);
}
