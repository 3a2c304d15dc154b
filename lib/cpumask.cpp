/*
 * CPU-mask selection: the next CPU with wrap-around, round-robin picks per
 * calling CPU, and spreading over the online CPUs.
 */
#include <telvo/cpumask.h>
#include <telvo/bug.h>

extern "C" {

// The CPU that the distribute functions returned last on this CPU.
DEFINE_PER_CPU(unsigned int, distribute_cpu_mask_prev);

/*
 * The next CPU after n in mask, wrapping once past the end to the start;
 * nr_cpu_ids once the search, having wrapped (or told by wrap that it
 * already has), reaches or passes start again.
 */
unsigned int cpumask_next_wrap(int n, const struct cpumask *mask, int start, bool wrap)
{
	for (bool wrapped_here = false;; wrapped_here = true) {
		unsigned int next = cpumask_next(n, mask);

		if (wrap && n < start && next >= (unsigned int)start)
			return nr_cpumask_bits;
		if (next < nr_cpumask_bits)
			return next;
		// An empty mask, or a start beyond the last CPU: one lap is enough.
		if (wrapped_here)
			return nr_cpumask_bits;
		wrap = true;
		n = -1;
	}
}

} // extern "C"

namespace {

// The first bit set in both at or after offset, else the first one below
// offset, else size.
unsigned long find_next_and_bit_wrap(const unsigned long *addr1, const unsigned long *addr2, unsigned long size,
				     unsigned long offset)
{
	unsigned long bit = find_next_and_bit(addr1, addr2, size, offset);

	if (bit < size)
		return bit;
	bit = find_first_and_bit(addr1, addr2, min(offset, size));
	return bit < offset ? bit : size;
}

unsigned long find_next_bit_wrap(const unsigned long *addr, unsigned long size, unsigned long offset)
{
	unsigned long bit = find_next_bit(addr, size, offset);

	if (bit < size)
		return bit;
	bit = find_first_bit(addr, min(offset, size));
	return bit < offset ? bit : size;
}

} // namespace

extern "C" {

/*
 * Round robin per calling CPU: search from the CPU picked last here plus
 * one, wrapping to 0, so the first pick skips CPU 0. A preemption between
 * the read and the write only spoils the order.
 */
unsigned int cpumask_any_and_distribute(const struct cpumask *src1p, const struct cpumask *src2p)
{
	unsigned int prev = this_cpu_read(distribute_cpu_mask_prev);
	unsigned int next =
		find_next_and_bit_wrap(cpumask_bits(src1p), cpumask_bits(src2p), nr_cpumask_bits, prev + 1);

	if (next < nr_cpu_ids)
		this_cpu_write(distribute_cpu_mask_prev, next);
	return next;
}

unsigned int cpumask_any_distribute(const struct cpumask *srcp)
{
	unsigned int prev = this_cpu_read(distribute_cpu_mask_prev);
	unsigned int next = find_next_bit_wrap(cpumask_bits(srcp), nr_cpumask_bits, prev + 1);

	if (next < nr_cpu_ids)
		this_cpu_write(distribute_cpu_mask_prev, next);
	return next;
}

/*
 * The i-th online CPU, i taken modulo the number of online CPUs. Every
 * memory node's CPUs are all the online CPUs here, so a node changes
 * nothing: its own CPUs come first and they are all of them.
 */
unsigned int cpumask_local_spread(unsigned int i, int node)
{
	unsigned int online = num_online_cpus();
	unsigned int cpu;

	(void)node;
	BUG_ON(!online);
	cpu = cpumask_nth(i % online, cpu_online_mask);
	BUG_ON(cpu >= nr_cpu_ids);
	return cpu;
}

} // extern "C"
