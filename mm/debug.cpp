/*
 * Names of page flags, allocation flags and mapping flags, in the order in
 * which they are printed: combinations before their members, so that a
 * flag word prints by its best-known names.
 */
#include <telvo/mmdebug.h>

extern "C" {

constinit const struct trace_print_flags pageflag_names[] = {
	{ 0x1, "locked" },
	{ 0x80, "waiters" },
	{ 0x100, "error" },
	{ 0x2, "referenced" },
	{ 0x4, "uptodate" },
	{ 0x8, "dirty" },
	{ 0x10, "lru" },
	{ 0x20, "active" },
	{ 0x40, "workingset" },
	{ 0x200, "slab" },
	{ 0x400, "owner_priv_1" },
	{ 0x800, "arch_1" },
	{ 0x1000, "reserved" },
	{ 0x2000, "private" },
	{ 0x4000, "private_2" },
	{ 0x8000, "writeback" },
	{ 0x10000, "head" },
	{ 0x20000, "mappedtodisk" },
	{ 0x40000, "reclaim" },
	{ 0x80000, "swapbacked" },
	{ 0x100000, "unevictable" },
	{ 0x200000, "mlocked" },
	{ 0, nullptr },
};

constinit const struct trace_print_flags gfpflag_names[] = {
	{ 0x1C24CA, "GFP_TRANSHUGE" },
	{ 0x1C20CA, "GFP_TRANSHUGE_LIGHT" },
	{ 0x100CCA, "GFP_HIGHUSER_MOVABLE" },
	{ 0x100CC2, "GFP_HIGHUSER" },
	{ 0x100CC0, "GFP_USER" },
	{ 0x400CC0, "GFP_KERNEL_ACCOUNT" },
	{ 0xCC0, "GFP_KERNEL" },
	{ 0xC40, "GFP_NOFS" },
	{ 0xA20, "GFP_ATOMIC" },
	{ 0xC00, "GFP_NOIO" },
	{ 0x800, "GFP_NOWAIT" },
	{ 0x1, "GFP_DMA" },
	{ 0x2, "__GFP_HIGHMEM" },
	{ 0x4, "GFP_DMA32" },
	{ 0x20, "__GFP_HIGH" },
	{ 0x200, "__GFP_ATOMIC" },
	{ 0x40, "__GFP_IO" },
	{ 0x80, "__GFP_FS" },
	{ 0x2000, "__GFP_NOWARN" },
	{ 0x4000, "__GFP_RETRY_MAYFAIL" },
	{ 0x8000, "__GFP_NOFAIL" },
	{ 0x10000, "__GFP_NORETRY" },
	{ 0x40000, "__GFP_COMP" },
	{ 0x100, "__GFP_ZERO" },
	{ 0x80000, "__GFP_NOMEMALLOC" },
	{ 0x20000, "__GFP_MEMALLOC" },
	{ 0x100000, "__GFP_HARDWALL" },
	{ 0x200000, "__GFP_THISNODE" },
	{ 0x10, "__GFP_RECLAIMABLE" },
	{ 0x8, "__GFP_MOVABLE" },
	{ 0x400000, "__GFP_ACCOUNT" },
	{ 0x1000, "__GFP_WRITE" },
	{ 0xC00, "__GFP_RECLAIM" },
	{ 0x400, "__GFP_DIRECT_RECLAIM" },
	{ 0x800, "__GFP_KSWAPD_RECLAIM" },
	{ 0x800000, "__GFP_ZEROTAGS" },
	{ 0, nullptr },
};

constinit const struct trace_print_flags vmaflag_names[] = {
	{ 0x1, "read" },
	{ 0x2, "write" },
	{ 0x4, "exec" },
	{ 0x8, "shared" },
	{ 0x10, "mayread" },
	{ 0x20, "maywrite" },
	{ 0x40, "mayexec" },
	{ 0x80, "mayshare" },
	{ 0x100, "growsdown" },
	{ 0x200, "uffd_missing" },
	{ 0x400, "pfnmap" },
	{ 0x1000, "uffd_wp" },
	{ 0x2000, "locked" },
	{ 0x4000, "io" },
	{ 0x8000, "seqread" },
	{ 0x10000, "randread" },
	{ 0x20000, "dontcopy" },
	{ 0x40000, "dontexpand" },
	{ 0x80000, "lockonfault" },
	{ 0x100000, "account" },
	{ 0x200000, "noreserve" },
	{ 0x400000, "hugetlb" },
	{ 0x800000, "sync" },
	{ 0x1000000, "arch_1" },
	{ 0x2000000, "wipeonfork" },
	{ 0x4000000, "dontdump" },
	{ 0x10000000, "mixedmap" },
	{ 0x20000000, "hugepage" },
	{ 0x40000000, "nohugepage" },
	{ 0x80000000, "mergeable" },
	{ 0, nullptr },
};

} // extern "C"

/*
 * The state of one page descriptor, for reports. A compound link that
 * points far away is not followed: the page is then shown on its own.
 */
#include <telvo/mm.h>
#include <telvo/page-flags.h>
#include <telvo/printk.h>
#include <telvo/hex.h>

extern "C" void dump_page(struct page *page, const char *reason)
{
	if (page->flags == ~0UL) {
		pr_warn("page:%p is uninitialized and poisoned", (void *)page);
		goto out;
	}
	{
		struct page *head = compound_head(page);
		bool compound = PageCompound(page);
		bool cma = is_migrate_cma(get_pageblock_migratetype(page));
		struct address_space *mapping;
		int mapcount;

		if (page < head || page >= head + 2048) {
			unsigned long m = (unsigned long)page->mapping;
			mapping = (m & 1UL) ? nullptr : (struct address_space *)(m & ~3UL);
			head = page;
			compound = false;
		} else {
			mapping = folio_mapping(page_folio(page));
		}
		// A slab's mapcount word holds slab data.
		if (PageSlab(head))
			mapcount = 0;
		else if (compound)
			mapcount = __page_mapcount(page);
		else
			mapcount = atomic_read(&page->_mapcount) + 1;

		pr_warn("page:%p refcount:%d mapcount:%d mapping:%p index:%#lx pfn:%#lx\n", (void *)page,
			page_ref_count(head), mapcount, (void *)mapping, page->index, page_to_pfn(page));
		if (compound)
			pr_warn("head:%p order:%u compound_mapcount:%d compound_pincount:%d\n", (void *)head,
				PageHead(head) ? compound_order(head) : 0U,
				atomic_read(&head[1].compound_mapcount) + 1, atomic_read(&head[1].compound_pincount));
		if (head->memcg_data)
			pr_warn("memcg:%lx\n", head->memcg_data);

		unsigned long m = (unsigned long)head->mapping;
		const char *type = "";
		if ((m & 3UL) == 3UL)
			type = "ksm ";
		else if (m & 1UL)
			type = "anon ";
		// TODO: describe the address space (dump_mapping) once inodes print themselves.
		pr_warn("%sflags: %pGp%s\n", type, &head->flags, cma ? " CMA" : "");
		print_hex_dump(KERN_WARNING, "raw: ", DUMP_PREFIX_NONE, 32, 4, page, sizeof(struct page), false);
		if (head != page)
			print_hex_dump(KERN_WARNING, "head: ", DUMP_PREFIX_NONE, 32, 4, head, sizeof(struct page),
				       false);
	}
out:
	if (reason)
		pr_warn("page dumped because: %s\n", reason);
}
