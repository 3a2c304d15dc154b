#pragma once
/*
 * Sets of CPUs: a bitmap of NR_CPUS bits (one word), searched up to the
 * number of CPU ids, nr_cpu_ids.
 */
#include <telvo/types.h>
#include <telvo/atomic.h>
#include <telvo/bitmap.h>
#include <telvo/percpu.h>
#include <telvo/smp.h>

#ifndef NUMA_NO_NODE
#define NUMA_NO_NODE (-1)
#endif

struct cpumask {
	DECLARE_BITMAP(bits, NR_CPUS);
};
typedef struct cpumask cpumask_t;

#define cpumask_bits(maskp) ((maskp)->bits)
#define nr_cpumask_bits nr_cpu_ids

extern "C" {
extern struct cpumask __cpu_online_mask;
extern struct cpumask __cpu_possible_mask;
extern struct cpumask __cpu_present_mask;
extern struct cpumask __cpu_active_mask;
extern struct cpumask __cpu_dying_mask;
extern atomic_t __num_online_cpus;
// Mask i holds only CPU i.
extern const struct cpumask cpu_bit_masks[NR_CPUS];

unsigned int cpumask_next_wrap(int n, const struct cpumask *mask, int start, bool wrap);
unsigned int cpumask_any_distribute(const struct cpumask *srcp);
unsigned int cpumask_any_and_distribute(const struct cpumask *src1p, const struct cpumask *src2p);
unsigned int cpumask_local_spread(unsigned int i, int node);
void set_cpu_online(unsigned int cpu, bool online);
void init_cpu_present(const struct cpumask *src);
void init_cpu_possible(const struct cpumask *src);
void init_cpu_online(const struct cpumask *src);
void boot_cpu_init(void);
}
#define cpu_online_mask ((const struct cpumask *)&__cpu_online_mask)
#define cpu_possible_mask ((const struct cpumask *)&__cpu_possible_mask)
#define cpu_present_mask ((const struct cpumask *)&__cpu_present_mask)
#define cpu_active_mask ((const struct cpumask *)&__cpu_active_mask)
#define cpu_dying_mask ((const struct cpumask *)&__cpu_dying_mask)

static inline unsigned int cpumask_first(const struct cpumask *srcp)
{
	return find_first_bit(cpumask_bits(srcp), nr_cpumask_bits);
}
// The next CPU after n (n = -1 starts at CPU 0).
static inline unsigned int cpumask_next(int n, const struct cpumask *srcp)
{
	return find_next_bit(cpumask_bits(srcp), nr_cpumask_bits, n + 1);
}
static inline unsigned int cpumask_next_and(int n, const struct cpumask *src1p, const struct cpumask *src2p)
{
	return find_next_and_bit(cpumask_bits(src1p), cpumask_bits(src2p), nr_cpumask_bits, n + 1);
}
static inline unsigned int cpumask_first_and(const struct cpumask *src1p, const struct cpumask *src2p)
{
	return cpumask_next_and(-1, src1p, src2p);
}
// A mask of the one CPU.
static inline const struct cpumask *cpumask_of(unsigned int cpu)
{
	return &cpu_bit_masks[cpu];
}
static inline unsigned int cpumask_nth(unsigned int cpu, const struct cpumask *srcp)
{
	return find_nth_bit(cpumask_bits(srcp), nr_cpumask_bits, cpu);
}
static inline void cpumask_set_cpu(unsigned int cpu, struct cpumask *dstp) { set_bit(cpu, cpumask_bits(dstp)); }
static inline void cpumask_clear_cpu(unsigned int cpu, struct cpumask *dstp) { clear_bit(cpu, cpumask_bits(dstp)); }
static inline bool cpumask_test_cpu(unsigned int cpu, const struct cpumask *srcp)
{
	return test_bit(cpu, cpumask_bits(srcp));
}
static inline bool cpumask_test_and_set_cpu(unsigned int cpu, struct cpumask *dstp)
{
	return test_and_set_bit(cpu, cpumask_bits(dstp));
}
static inline bool cpumask_test_and_clear_cpu(unsigned int cpu, struct cpumask *dstp)
{
	return test_and_clear_bit(cpu, cpumask_bits(dstp));
}
static inline void cpumask_clear(struct cpumask *dstp) { bitmap_zero(cpumask_bits(dstp), NR_CPUS); }
static inline void cpumask_setall(struct cpumask *dstp) { bitmap_fill(cpumask_bits(dstp), NR_CPUS); }
static inline unsigned int cpumask_weight(const struct cpumask *srcp)
{
	return bitmap_weight(cpumask_bits(srcp), nr_cpumask_bits);
}
static inline bool cpumask_empty(const struct cpumask *srcp)
{
	return bitmap_empty(cpumask_bits(srcp), nr_cpumask_bits);
}
static inline bool cpumask_and(struct cpumask *dstp, const struct cpumask *src1p, const struct cpumask *src2p)
{
	return bitmap_and(cpumask_bits(dstp), cpumask_bits(src1p), cpumask_bits(src2p), nr_cpumask_bits);
}
static inline void cpumask_copy(struct cpumask *dstp, const struct cpumask *srcp)
{
	bitmap_copy(cpumask_bits(dstp), cpumask_bits(srcp), NR_CPUS);
}
static inline bool cpumask_equal(const struct cpumask *src1p, const struct cpumask *src2p)
{
	return bitmap_equal(cpumask_bits(src1p), cpumask_bits(src2p), nr_cpumask_bits);
}
static inline unsigned int num_online_cpus(void) { return cpumask_weight(cpu_online_mask); }
static inline bool cpu_online(unsigned int cpu) { return cpumask_test_cpu(cpu, cpu_online_mask); }
static inline bool cpu_possible(unsigned int cpu) { return cpumask_test_cpu(cpu, cpu_possible_mask); }
static inline bool cpu_present(unsigned int cpu) { return cpumask_test_cpu(cpu, cpu_present_mask); }
static inline bool cpu_active(unsigned int cpu) { return cpumask_test_cpu(cpu, cpu_active_mask); }
static inline bool cpu_dying(unsigned int cpu) { return cpumask_test_cpu(cpu, cpu_dying_mask); }
static inline void set_cpu_possible(unsigned int cpu, bool on)
{
	on ? cpumask_set_cpu(cpu, &__cpu_possible_mask) : cpumask_clear_cpu(cpu, &__cpu_possible_mask);
}
static inline void set_cpu_present(unsigned int cpu, bool on)
{
	on ? cpumask_set_cpu(cpu, &__cpu_present_mask) : cpumask_clear_cpu(cpu, &__cpu_present_mask);
}
static inline void set_cpu_active(unsigned int cpu, bool on)
{
	on ? cpumask_set_cpu(cpu, &__cpu_active_mask) : cpumask_clear_cpu(cpu, &__cpu_active_mask);
}
static inline void set_cpu_dying(unsigned int cpu, bool on)
{
	on ? cpumask_set_cpu(cpu, &__cpu_dying_mask) : cpumask_clear_cpu(cpu, &__cpu_dying_mask);
}
#define for_each_present_cpu(cpu) for_each_cpu(cpu, cpu_present_mask)

#define for_each_cpu(cpu, mask) for_each_set_bit(cpu, cpumask_bits(mask), nr_cpumask_bits)
