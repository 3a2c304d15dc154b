#pragma once
/*
 * Per-CPU variables: one instance per possible CPU.
 * DEFINE_PER_CPU(type, name); per_cpu(name, cpu); this_cpu_ptr(&name);
 * per_cpu_ptr(ptr, cpu); alloc_percpu(type) / free_percpu(ptr).
 *
 * A per-CPU pointer lies in the static per-CPU section and is never
 * dereferenced itself: CPU c's copy lives at the pointer plus
 * __per_cpu_offset[c], inside c's unit of the per-CPU allocator.
 */
#include <telvo/types.h>
#include <telvo/gfp.h>
#include <telvo/smp.h>
#include <telvo/slab.h>

#define NR_CPUS 8

extern "C" {
extern unsigned long __per_cpu_offset[NR_CPUS];
void *__alloc_percpu(size_t size, size_t align);
void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp);
void *__alloc_reserved_percpu(size_t size, size_t align);
void free_percpu(void *ptr);
bool is_kernel_percpu_address(unsigned long addr);
bool __is_kernel_percpu_address(unsigned long addr, unsigned long *can_addr);
phys_addr_t per_cpu_ptr_to_phys(void *addr);
unsigned long pcpu_nr_pages(void);
void setup_per_cpu_areas(void);
}
#define per_cpu_offset(cpu) (__per_cpu_offset[(cpu)])

#ifdef TELVO_HOST
// Host programs have no per-CPU section: each variable holds every copy.
template <typename T> struct percpu {
	T v[NR_CPUS];
	T *local() { return &v[raw_smp_processor_id()]; }
	T *on(unsigned int cpu) { return &v[cpu]; }
};
#define DEFINE_PER_CPU(type, name) percpu<type> name
static_assert(NR_CPUS == 8);
#define PER_CPU_INIT(...) { { __VA_ARGS__, __VA_ARGS__, __VA_ARGS__, __VA_ARGS__, \
			      __VA_ARGS__, __VA_ARGS__, __VA_ARGS__, __VA_ARGS__ } }
#define alloc_percpu_gfp(type, gfp) \
	((percpu<type> *)__alloc_percpu_gfp(sizeof(percpu<type>), alignof(percpu<type>), (gfp)))
#else
template <typename T> struct percpu {
	T v;
	T *on(unsigned int cpu) { return (T *)((unsigned long)&v + __per_cpu_offset[cpu]); }
	T *local() { return on(raw_smp_processor_id()); }
};
// The load image is copied into every CPU's unit at boot.
#define DEFINE_PER_CPU(type, name) __attribute__((section(".data..percpu"))) percpu<type> name
#define PER_CPU_INIT(...) { __VA_ARGS__ }
#define alloc_percpu_gfp(type, gfp) ((percpu<type> *)__alloc_percpu_gfp(sizeof(type), alignof(type), (gfp)))
#endif

#define __percpu
#define DECLARE_PER_CPU(type, name) extern percpu<type> name
#define per_cpu(name, cpu) (*(name).on(cpu))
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

#define alloc_percpu(type) alloc_percpu_gfp(type, GFP_KERNEL)

#include <telvo/cpumask.h>
