// Page checks on the way into and out of the free lists: the reason texts,
// blocks withheld for good, the report limiter, the zeroing and poisoning
// switches and the poison checker.
#include "kernel_test.h"
#include <string>
#include <telvo/mm.h>
#include <telvo/gfp.h>
#include <telvo/vmstat.h>
#include <telvo/jiffies.h>
#include <telvo/highmem.h>
#include <telvo/poison.h>
#include <telvo/panic.h>
#include <telvo/string.h>
#include "mm_host.h"
#include "mm/internal.h"

namespace {


unsigned long free_total() { return global_zone_page_state(NR_FREE_PAGES) + host_pcp_count(); }

size_t count_of(const std::string &s, const std::string &what)
{
	size_t n = 0;
	for (size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + 1))
		n++;
	return n;
}

struct PageChecks : ::testing::Test {
	void SetUp() override
	{
		host_mm_boot_with(4 * 2048, 4 * 2048);
		gfp_allowed_mask = __GFP_BITS_MASK;
		saved_jiffies = jiffies_64;
		host_log_take();
	}
	void TearDown() override
	{
		jiffies_64 = saved_jiffies;
		init_on_alloc = 1;
		init_on_free = 0;
		_page_poisoning_enabled = 0;
		_init_on_alloc_enabled_early = true;
		_init_on_free_enabled_early = false;
		_page_poisoning_enabled_early = false;
		gfp_allowed_mask = GFP_BOOT_MASK;
		host_mm_boot();
		host_log_take();
	}
	u64 saved_jiffies = 0;
};

// Each broken expectation alone and in pairs: the last one tested names it.
TEST_F(PageChecks, ReasonTextsLastMatchWins)
{
	enum { MAPCOUNT = 1, MAPPING = 2, FLAGS = 4, MEMCG = 8 };
	const struct {
		int faults;
		const char *reason;
	} cases[] = {
		{ MAPCOUNT, "nonzero mapcount" },
		{ MAPPING, "non-NULL mapping" },
		{ FLAGS, "PAGE_FLAGS_CHECK_AT_FREE flag(s) set" },
		{ MEMCG, "page still charged to cgroup" },
		{ MAPCOUNT | MAPPING, "non-NULL mapping" },
		{ MAPPING | FLAGS, "PAGE_FLAGS_CHECK_AT_FREE flag(s) set" },
		{ MAPCOUNT | MEMCG, "page still charged to cgroup" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.reason);
		// Above the per-CPU orders, so the free checks the head at once.
		struct page *page = alloc_pages(GFP_KERNEL, 4);
		ASSERT_NE(page, nullptr);
		if (c.faults & MAPCOUNT)
			atomic_set(&page->_mapcount, 0);
		if (c.faults & MAPPING)
			page->mapping = (struct address_space *)0x1000;
		if (c.faults & FLAGS)
			SetPageLRU(page);
		if (c.faults & MEMCG)
			page->memcg_data = 0x40;
		unsigned long before = free_total();
		host_log_take();
		__free_pages(page, 4);
		std::string log = host_log_take();
		EXPECT_NE(log.find("BUG: Bad page state in process "), std::string::npos) << log;
		EXPECT_NE(log.find("page dumped because: " + std::string(c.reason)), std::string::npos) << log;
		EXPECT_EQ(free_total(), before) << "the block is withheld";
		EXPECT_EQ(atomic_read(&page->_mapcount), -1);
		EXPECT_TRUE(test_taint(TAINT_BAD_PAGE));
	}
}

// A bad tail withholds the whole block; only that tail is reported.
TEST_F(PageChecks, ABadTailWithholdsItsCompoundBlock)
{
	struct page *page = alloc_pages(GFP_KERNEL | __GFP_COMP, 2);
	ASSERT_NE(page, nullptr);
	SetPageLRU(page + 2);
	unsigned long before = free_total();
	host_log_take();
	__free_pages(page, 2);
	std::string log = host_log_take();
	EXPECT_EQ(count_of(log, "BUG: Bad page state"), 1u) << log;
	char pfn[32];
	snprintf(pfn, sizeof(pfn), "pfn:%05lx", page_to_pfn(page + 2));
	EXPECT_NE(log.find(pfn), std::string::npos) << log;
	EXPECT_NE(log.find("PAGE_FLAGS_CHECK_AT_FREE flag(s) set"), std::string::npos);
	EXPECT_EQ(free_total(), before);
	EXPECT_EQ((page + 1)->compound_head, 0UL) << "the other tails are cleaned";
}

// Sixty reports a minute, then silence, then one line counting the silence.
TEST_F(PageChecks, TheReportLimiterAcrossAMinute)
{
	struct page *page = alloc_page(GFP_KERNEL);
	// Forward from wherever earlier tests left the clock, so that an
	// earlier burst's end lies in the past.
	jiffies_64 += 1000000;
	// Earlier reports may have left a burst open: run it into silence.
	for (int i = 0; i < 130; i++) {
		bad_page(page, "test");
		if (count_of(host_log_take(), "BUG: Bad page state in process") == 0)
			break;
	}
	jiffies_64 += 61 * HZ;
	std::string log;
	bad_page(page, "test");
	log = host_log_take();
	EXPECT_NE(log.find("BUG: Bad page state: 1 messages suppressed"), std::string::npos) << log;
	for (int i = 0; i < 60; i++)
		bad_page(page, "test");
	log = host_log_take();
	EXPECT_EQ(count_of(log, "BUG: Bad page state in process"), 59u) << "sixty in the burst, the first above";
	jiffies_64 += 59 * HZ;
	bad_page(page, "test");
	EXPECT_EQ(count_of(host_log_take(), "BUG: Bad page state in process"), 0u);
	jiffies_64 += 2 * HZ;
	bad_page(page, "test");
	log = host_log_take();
	EXPECT_NE(log.find("BUG: Bad page state: 2 messages suppressed"), std::string::npos) << log;
	EXPECT_EQ(count_of(log, "BUG: Bad page state in process"), 1u);
	page_mapcount_reset(page);
	__free_page(page);
}

TEST_F(PageChecks, OptionsSettleTheSwitches)
{
	const struct {
		const char *alloc, *free, *poison;
		int init_on_alloc, init_on_free, poisoning;
		bool precedence_line;
	} cases[] = {
		{ "0", "1", "0", 0, 1, 0, false },
		{ "1", "0", "1", 0, 0, 1, true },
		{ "off", "off", "on", 0, 0, 1, false },
		{ "bogus", "0", "0", 1, 0, 0, false },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.alloc) + " " + c.free + " " + c.poison);
		_init_on_alloc_enabled_early = true;
		_init_on_free_enabled_early = false;
		_page_poisoning_enabled_early = false;
		_page_poisoning_enabled = 0;
		std::string a = c.alloc, f = c.free, p = c.poison;
		(void)early_init_on_alloc(a.data());
		(void)early_init_on_free(f.data());
		(void)early_page_poison_param(p.data());
		host_log_take();
		init_mem_debugging_and_hardening();
		std::string log = host_log_take();
		EXPECT_EQ(init_on_alloc, c.init_on_alloc);
		EXPECT_EQ(init_on_free, c.init_on_free);
		EXPECT_EQ(_page_poisoning_enabled, c.poisoning);
		EXPECT_EQ(log.find("mem auto-init: CONFIG_PAGE_POISONING is on") != std::string::npos, c.precedence_line);
	}
	std::string bad = "maybe";
	EXPECT_EQ(early_init_on_free(bad.data()), -EINVAL);
}

// Freed pages read zero with init_on_free; poisoned ones read 0xAA, and a
// __GFP_ZERO request is still zeroed.
TEST_F(PageChecks, FreedPagesAreZeroedOrPoisoned)
{
	init_on_alloc = 0;
	init_on_free = 1;
	struct page *page = alloc_page(GFP_KERNEL);
	memset(page_address(page), 0x5a, PAGE_SIZE);
	__free_page(page);
	EXPECT_EQ(memchr_inv(page_address(page), 0, PAGE_SIZE), nullptr);

	init_on_free = 0;
	_page_poisoning_enabled = 1;
	page = alloc_page(GFP_KERNEL);
	memset(page_address(page), 0x5a, PAGE_SIZE);
	__free_page(page);
	EXPECT_EQ(memchr_inv(page_address(page), PAGE_POISON, PAGE_SIZE), nullptr);
	struct page *again = alloc_page(GFP_KERNEL | __GFP_ZERO);
	ASSERT_NE(again, nullptr);
	EXPECT_EQ(memchr_inv(page_address(again), 0, PAGE_SIZE), nullptr);
	__free_page(again);
}

TEST_F(PageChecks, PoisonMismatchesAreReported)
{
	struct page *page = alloc_page(GFP_KERNEL);
	unsigned char *mem = (unsigned char *)page_address(page);
	__kernel_poison_pages(page, 1);
	host_log_take();
	__kernel_unpoison_pages(page, 1);
	EXPECT_EQ(host_log_take().find("pagealloc"), std::string::npos);

	mem[100] = 0xab;
	__kernel_unpoison_pages(page, 1);
	std::string log = host_log_take();
	EXPECT_NE(log.find("pagealloc: single bit error"), std::string::npos) << log;
	EXPECT_NE(log.find("page dumped because: pagealloc: corrupted page details"), std::string::npos);

	mem[100] = 0x00;
	mem[101] = 0x01;
	__kernel_unpoison_pages(page, 1);
	log = host_log_take();
	EXPECT_NE(log.find("pagealloc: memory corruption"), std::string::npos) << log;
	EXPECT_NE(log.find("00 01"), std::string::npos) << "a two-byte dump";
	__free_page(page);
}

TEST_F(PageChecks, DumpOfAPoisonedDescriptor)
{
	struct page fake;
	memset(&fake, 0xff, sizeof(fake));
	dump_page(&fake, "because");
	std::string log = host_log_take();
	EXPECT_NE(log.find("is uninitialized and poisoned"), std::string::npos) << log;
	EXPECT_NE(log.find("page dumped because: because"), std::string::npos);
}

} // namespace
