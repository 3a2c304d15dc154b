// The per-CPU allocator as the image boots it: static variables in their
// units, dynamic allocations from the first chunk, and the failure reports.
#include "ktest.h"
#include "ktest_oops.h"
#include <telvo/percpu.h>
#include <telvo/printk.h>
#include <telvo/string.h>
#include <telvo/gfp.h>
#include "kernel/printk/internal.h"
#include "mm/percpu-internal.h"

namespace {
DEFINE_PER_CPU(unsigned long, ktest_pcpu_word);
}

KTEST(percpu, static_variables_have_a_copy_per_cpu)
{
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		unsigned long *p = per_cpu_ptr(&ktest_pcpu_word, cpu);
		KEXPECT_EQ((unsigned long)p, (unsigned long)&ktest_pcpu_word.v + per_cpu_offset(cpu));
		*p = 0x5000 + cpu;
		KEXPECT_TRUE(is_kernel_percpu_address((unsigned long)p));
		for (unsigned int other = 0; other < cpu; other++)
			KEXPECT_NE((unsigned long)p, (unsigned long)per_cpu_ptr(&ktest_pcpu_word, other));
	}
	for_each_possible_cpu(cpu)
		KEXPECT_EQ(per_cpu(ktest_pcpu_word, cpu), 0x5000UL + cpu);
	KEXPECT_EQ(this_cpu_read(ktest_pcpu_word), 0x5000UL + raw_smp_processor_id());

	unsigned long *dyn = (unsigned long *)__alloc_percpu(sizeof(long), sizeof(long));
	KASSERT_TRUE(dyn != nullptr);
	KEXPECT_FALSE(is_kernel_percpu_address((unsigned long)per_cpu_ptr((percpu<unsigned long> *)dyn, 0)));
	free_percpu(dyn);
}

KTEST(percpu, reused_areas_are_zero_in_every_copy)
{
	static const size_t sizes[] = { 4, 8, 12, 60, 100, 1000, 3000 };
	static const size_t aligns[] = { 1, 4, 8, 64, 4096 };
	unsigned int cpu;

	for (int round = 0; round < 3; round++) {
		for (size_t size : sizes) {
			for (size_t align : aligns) {
				char *p = (char *)__alloc_percpu(size, align);
				KASSERT_TRUE(p != nullptr);
				KEXPECT_EQ((unsigned long)p % (align < 4 ? 4 : align), 0u);
				for_each_possible_cpu(cpu) {
					char *copy = per_cpu_ptr((percpu<char> *)p, cpu);
					for (size_t i = 0; i < size; i++)
						if (copy[i]) {
							KEXPECT_EQ((int)copy[i], 0);
							break;
						}
					memset(copy, 0xa5, size);
				}
				free_percpu(p);
			}
		}
	}
	free_percpu(nullptr);
}

KTEST(percpu, illegal_requests_fail_with_a_warning)
{
	static const struct {
		size_t size, align;
	} bad[] = { { 0, 4 }, { 32772, 4 }, { 8, 8192 }, { 8, 3 } };

	for (const auto &b : bad) {
		u64 start = prb_next_seq(prb);
		KEXPECT_TRUE(__alloc_percpu(b.size, b.align) == nullptr);
		KEXPECT_TRUE(log_has_from(start, "for percpu allocation"));
		start = prb_next_seq(prb);
		KEXPECT_TRUE(__alloc_percpu_gfp(b.size, b.align, GFP_KERNEL | __GFP_NOWARN) == nullptr);
		KEXPECT_FALSE(log_has_from(start, "for percpu allocation"));
	}
}

// Requests without all of GFP_KERNEL's bits are atomic: populated space
// only, no new chunks, no report.
KTEST(percpu, atomic_requests_fail_silently_when_space_runs_out)
{
	constexpr int MAX = 4096;
	static void *held[MAX];
	int n = 0;
	// The balance work would refill populated space behind the loop.
	bool async = pcpu_async_enabled;

	pcpu_async_enabled = false;
	while (n < MAX && (held[n] = __alloc_percpu_gfp(64, 4, GFP_NOWAIT | __GFP_NOWARN)))
		n++;
	KEXPECT_LT(n, MAX);
	u64 start = prb_next_seq(prb);
	pcpu_atomic_alloc_failed = false;
	KEXPECT_TRUE(__alloc_percpu_gfp(64, 4, GFP_NOFS) == nullptr);
	KEXPECT_FALSE(log_has_from(start, "percpu: allocation failed"));
	KEXPECT_TRUE(pcpu_atomic_alloc_failed);
	pcpu_async_enabled = async;
	while (n > 0)
		free_percpu(held[--n]);
	void *again = __alloc_percpu_gfp(64, 4, GFP_NOFS);
	KEXPECT_TRUE(again != nullptr);
	free_percpu(again);
}

KTEST(percpu, first_chunk_layout)
{
	KASSERT_TRUE(pcpu_first_chunk != nullptr);
	KASSERT_TRUE(pcpu_reserved_chunk != nullptr);
	KEXPECT_TRUE(pcpu_first_chunk->immutable);
	KEXPECT_EQ(pcpu_first_chunk->nr_populated, pcpu_first_chunk->nr_pages);
	KEXPECT_EQ(pcpu_unit_size % 4096, 0);
	KEXPECT_GE(pcpu_unit_size, 32768);
	KEXPECT_EQ((unsigned long)pcpu_reserved_chunk->base_addr % 4096, 0u);
	KEXPECT_EQ(pcpu_nr_slots, pcpu_free_slot + 2);
	void *r = __alloc_reserved_percpu(16, 4);
	KASSERT_TRUE(r != nullptr);
	// Only the static section counts as kernel per-CPU data.
	KEXPECT_FALSE(is_kernel_percpu_address((unsigned long)per_cpu_ptr((percpu<char> *)r, 0)));
	free_percpu(r);
	KEXPECT_GT(pcpu_nr_pages(), 0u);
}
