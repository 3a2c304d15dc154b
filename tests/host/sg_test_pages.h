#pragma once
/*
 * Tests of code that turns kernel addresses back into pages (virt_to_page).
 * Where the page allocator's pages have descriptors outside the page map,
 * the linear map and the page map are pointed at its lowest free page for
 * the length of a test, so that the address of any page handed out during
 * the test maps back to that page. Include it right after kernel_test.h.
 */
#include "kernel_test.h"
#include <algorithm>
#include <random>
#include <utility>
#include <telvo/mm.h>
#include <telvo/gfp.h>
#include <telvo/highmem.h>

class SgPagesTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved_map_ = mem_map;
		saved_linear_ = host_linear_map;
		saved_phys_ = host_phys_offset;
		struct page *first = alloc_page(GFP_KERNEL);
		ASSERT_NE(first, nullptr);
		bool mapped = maps_back(first);
		__free_page(first);
		if (mapped)
			return;
		// Pages of their own: aim the maps at the lowest free one.
		std::vector<struct page *> all;
		while (struct page *p = alloc_page(GFP_KERNEL))
			all.push_back(p);
		struct page *low = *std::min_element(all.begin(), all.end());
		mem_map = low;
		host_linear_map = (unsigned long)page_address(low);
		host_phys_offset = 0x40000000;
		for (struct page *p : all)
			__free_page(p);
	}
	void TearDown() override
	{
		for (auto &b : blocks_)
			__free_pages(b.first, b.second);
		blocks_.clear();
		mem_map = saved_map_;
		host_linear_map = saved_linear_;
		host_phys_offset = saved_phys_;
		host_alloc_fail(-1, 0);
		host_log_take();
	}

	// A block of 2^order contiguous pages filled with a pattern, freed
	// when the test ends.
	struct page *block(unsigned int order, unsigned seed)
	{
		struct page *p = alloc_pages(GFP_KERNEL, order);
		EXPECT_NE(p, nullptr);
		if (!p)
			return nullptr;
		std::mt19937 rng(seed);
		u8 *a = (u8 *)page_address(p);
		for (unsigned long i = 0; i < (PAGE_SIZE << order); i++)
			a[i] = (u8)rng();
		blocks_.emplace_back(p, order);
		return p;
	}

private:
	// Whether the page's address already maps back to it (compared as
	// numbers: mem_map may be unset).
	static bool maps_back(struct page *p)
	{
		uintptr_t base = (uintptr_t)mem_map, at = (uintptr_t)p;
		return base && at >= base &&
		       (at - base) / sizeof(struct page) + ARCH_PFN_OFFSET == PHYS_PFN(__pa(page_address(p)));
	}

	std::vector<std::pair<struct page *, unsigned int>> blocks_;
	struct page *saved_map_;
	unsigned long saved_linear_;
	phys_addr_t saved_phys_;
};
