#pragma once
/*
 * Per-CPU variables: one instance per possible CPU.
 * DEFINE_PER_CPU(type, name); per_cpu(name, cpu); this_cpu_ptr(&name);
 * per_cpu_ptr(ptr, cpu); alloc_percpu(type) / free_percpu(ptr).
 */
#include <telvo/types.h>
#include <telvo/smp.h>
#include <telvo/slab.h>

#define NR_CPUS 8

// TODO: per-CPU areas from the per-CPU allocator (one unit per CPU, offsets
// in a register); until then each variable is an array of NR_CPUS copies.
template <typename T> struct percpu {
	T v[NR_CPUS];
	T *local() { return &v[raw_smp_processor_id()]; }
	T *on(unsigned int cpu) { return &v[cpu]; }
};

#define __percpu
#define DEFINE_PER_CPU(type, name) percpu<type> name
#define DECLARE_PER_CPU(type, name) extern percpu<type> name
#define per_cpu(name, cpu) ((name).v[(cpu)])
#define per_cpu_ptr(ptr, cpu) ((ptr)->on(cpu))
#define this_cpu_ptr(ptr) ((ptr)->local())
#define raw_cpu_ptr(ptr) ((ptr)->local())
#define this_cpu_read(name) (*(name).local())
#define this_cpu_write(name, val) (*(name).local() = (val))
#define this_cpu_add(name, val) (*(name).local() += (val))
#define this_cpu_inc(name) this_cpu_add(name, 1)
#define this_cpu_dec(name) this_cpu_add(name, -1)
#define get_cpu_ptr(ptr) this_cpu_ptr(ptr)
#define put_cpu_ptr(ptr) do { (void)(ptr); } while (0)
#define for_each_possible_cpu(cpu) for ((cpu) = 0; (cpu) < nr_cpu_ids; (cpu)++)
// The online mask is in <telvo/cpumask.h>, which includes this header.
#define for_each_online_cpu(cpu) for_each_cpu(cpu, cpu_online_mask)

#define alloc_percpu_gfp(type, gfp) ((percpu<type> *)kzalloc(sizeof(percpu<type>), (gfp)))
#define alloc_percpu(type) alloc_percpu_gfp(type, GFP_KERNEL)
#define free_percpu(ptr) kfree(ptr)

#include <telvo/cpumask.h>
