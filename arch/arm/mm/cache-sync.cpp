/*
 * The deferred data-cache clean of a page, done when a user mapping of
 * it is written: only executable mappings need the instruction side
 * coherent, and only once per kernel write.
 */
#include <telvo/highmem.h>
#include <telvo/mm.h>
#include <telvo/bitops.h>
#include <telvo/page-flags.h>
#include <asm/cacheflush.h>
#include <asm/pgtable.h>
#include <asm/io.h>
#include <telvo/vmalloc.h>
#include <telvo/gfp.h>
#include <telvo/printk.h>
#include <telvo/irqflags.h>
#include <telvo/preempt.h>
#include <telvo/string.h>
#include <telvo/init.h>

extern "C" void __flush_dcache_page(struct page *page)
{
	void *addr = kmap_local_page(page);
	v7_flush_kern_dcache_area(addr, PAGE_SIZE);
	kunmap_local(addr);
}

extern "C" void __sync_icache_dcache(u32 pteval)
{
	unsigned long pfn = pteval >> PAGE_SHIFT;

	if (pteval & L_PTE_XN)
		return;
	if (!pfn_valid(pfn))
		return;
	struct page *page = pfn_to_page(pfn);
	if (!test_and_set_bit(PG_arch_1, &page->flags))
		__flush_dcache_page(page);
	// Executable (not execute-never, checked above).
	v7_flush_icache_all();
	__asm__ volatile("dsb ishst" ::: "memory");
}

// After the caller's barrier: drain the outer cache and the SoC's buffers.
extern "C" void arm_heavy_mb(void)
{
	// TODO: the outer cache's sync operation and the machine's soc_mb hook;
	// no level-2 controller or machine hook is set up yet.
}

namespace {
inline void wb_mb()
{
	__asm__ volatile("dsb" ::: "memory");
	arm_heavy_mb();
}
} // namespace

/*
 * Two mappings of one page: a write through the second must be seen
 * through the first once the write buffers are drained.
 */
extern "C" void check_writebuffer_bugs(void)
{
	const char *reason;
	unsigned long v = 1;

	pr_info("CPU: Testing write buffer coherency: ");
	struct page *page = alloc_page(GFP_KERNEL);
	if (!page) {
		reason = "unable to grab page\n";
		goto fail;
	}
	{
		void *lin = page_address(page);
		// The linear map's lines must not be written back over the test.
		v7_flush_kern_dcache_area(lin, PAGE_SIZE);
		// Bufferable, execute-never windows; ioremap refuses RAM.
		pgprot_t prot = __pgprot((pgprot_kernel & ~L_PTE_MT_MASK) | L_PTE_MT_BUFFERABLE | L_PTE_XN);
		volatile unsigned long *p1 = (volatile unsigned long *)vmap(&page, 1, VM_IOREMAP, prot);
		volatile unsigned long *p2 = (volatile unsigned long *)vmap(&page, 1, VM_IOREMAP, prot);
		if (p1 && p2) {
			unsigned long flags;
			local_irq_save(flags);
			wb_mb();
			*p1 = 1;
			wb_mb();
			*p2 = 0;
			wb_mb();
			v = *p1;
			wb_mb();
			local_irq_restore(flags);
		}
		if (p1)
			vunmap((const void *)p1);
		if (p2)
			vunmap((const void *)p2);
		v7_flush_kern_dcache_area(lin, PAGE_SIZE);
		__free_page(page);
		if (!p1 || !p2) {
			reason = "unable to map memory\n";
			goto fail;
		}
	}
	if (v) {
		reason = "enabling work-around";
		goto fail;
	}
	pr_cont("ok\n");
	return;
fail:
	pr_cont("failed, %s\n", reason);
}

// Physically tagged caches: only an executable range needs the
// instruction cache dropped.
extern "C" void flush_cache_range(struct vm_area_struct *vma, unsigned long start, unsigned long end)
{
	if (vma->vm_flags & VM_EXEC) {
		v7_flush_icache_all();
		__asm__ volatile("dsb ishst" ::: "memory");
	}
}

// Only an ASID-tagged instruction cache keeps lines of the old page.
extern "C" void flush_cache_page(struct vm_area_struct *vma, unsigned long user_addr, unsigned long pfn)
{
	u32 ctr;
	__asm__("mrc p15, 0, %0, c0, c0, 1" : "=r"(ctr));
	// Cache type L1Ip (bits 15-14) 1: ASID-tagged virtual instruction cache.
	if (((ctr >> 14) & 3) == 1 && (vma->vm_flags & VM_EXEC)) {
		v7_flush_icache_all();
		__asm__ volatile("dsb ishst" ::: "memory");
	}
}

// A write into a user page through the kernel (ptrace): new instructions
// must reach instruction fetch.
extern "C" void copy_to_user_page(struct vm_area_struct *vma, struct page *page, unsigned long uaddr, void *dst,
				  const void *src, unsigned long len)
{
	preempt_disable();
	memcpy(dst, src, len);
	if (vma->vm_flags & VM_EXEC)
		v7_coherent_kern_range((unsigned long)dst, (unsigned long)dst + len);
	preempt_enable();
}

extern "C" void v6_clear_user_highpage_nonaliasing(struct page *page, unsigned long vaddr)
{
	void *kaddr = kmap_local_page(page);
	memset(kaddr, 0, PAGE_SIZE);
	kunmap_local(kaddr);
}

extern "C" void v6_copy_user_highpage_nonaliasing(struct page *to, struct page *from, unsigned long vaddr,
						  struct vm_area_struct *vma)
{
	void *kto = kmap_local_page(to);
	void *kfrom = kmap_local_page(from);
	memcpy(kto, kfrom, PAGE_SIZE);
	kunmap_local(kfrom);
	kunmap_local(kto);
}

// Nothing to set up without cache aliasing.
extern "C" int v6_userpage_init(void);
extern "C" int v6_userpage_init(void)
{
	return 0;
}
core_initcall(v6_userpage_init);
