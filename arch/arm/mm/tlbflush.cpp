// Kernel TLB maintenance over a range, inner shareable from this CPU.
#include <telvo/types.h>
#include <asm/cacheflush.h>
#include <asm/smp_tlb.h>

namespace {
// Past this many pages one whole flush costs less than the page loop.
constexpr unsigned long FULL_FLUSH_PAGES = 64;
} // namespace

extern "C" void local_flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	if (end <= start)
		return;
	if ((end - start) >> 12 > FULL_FLUSH_PAGES) {
		// Inner shareable: every CPU of the cluster drops its entries.
		__asm__ volatile("dsb ishst\n\t"
				 "mcr p15, 0, %0, c8, c3, 0\n\t"
				 "dsb ish\n\t"
				 "isb"
				 : : "r"(0) : "memory");
		return;
	}
	v7wbi_flush_kern_tlb_range(start, end);
}
