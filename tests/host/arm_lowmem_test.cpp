// Where low memory ends: the linear-map limit from the RAM layout and the
// vmalloc size, the no-map head of a first bank off a 2 MiB boundary, and
// the limit early allocations keep to.
#include "kernel_test.h"
#include <vector>
#include <telvo/memblock.h>
#include <telvo/mm.h>
#include <asm/memory.h>
#include <asm/setup.h>
#include "../../arch/arm/mm/mm.h"

namespace {

struct Lowmem : ::testing::Test {
	phys_addr_t saved_offset = host_phys_offset;
	unsigned long saved_vmalloc = vmalloc_size;
	phys_addr_t saved_limit = memblock.current_limit;

	void SetUp() override { (void)memblock_remove(0, 0xffffffff); }
	void TearDown() override
	{
		(void)memblock_remove(0, 0xffffffff);
		memblock_set_current_limit(saved_limit);
		host_phys_offset = saved_offset;
		vmalloc_size = saved_vmalloc;
	}
};

} // namespace

TEST_F(Lowmem, LimitsFromBanksAndVmallocSize)
{
	struct Case {
		const char *what;
		std::vector<std::pair<u64, u64>> banks; // start, size
		unsigned long vmalloc;
		u64 lowmem, memblock_limit, nomap_end;
	} cases[] = {
		{ "1 GiB, vmalloc=240M", { { 0x80000000, 0x40000000 } }, 240 << 20, 0xb0000000, 0xb0000000, 0 },
		{ "all of it low", { { 0x80000000, 0x10000000 } }, 240 << 20, 0x90000000, 0x90000000, 0 },
		{ "larger vmalloc", { { 0x80000000, 0x40000000 } }, 480 << 20, 0xa1000000, 0xa1000000, 0 },
		// The head up to 2 MiB is no-map; the end off 2 MiB bounds early
		// allocations below it.
		{ "first bank at 0x80100000", { { 0x80100000, 0x10000000 } }, 240 << 20, 0x90100000, 0x90000000,
		  0x80200000 },
		// A second bank beyond the vmalloc limit is high memory.
		{ "two banks", { { 0x80000000, 0x10000000 }, { 0xa0000000, 0x40000000 } }, 240 << 20, 0xb0000000,
		  0xb0000000, 0 },
		{ "bank above the limit", { { 0x80000000, 0x10000000 }, { 0xc0000000, 0x10000000 } }, 240 << 20,
		  0x90000000, 0x90000000, 0 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		(void)memblock_remove(0, 0xffffffff);
		host_phys_offset = c.banks[0].first & ~0xffffffULL;
		vmalloc_size = c.vmalloc;
		for (auto &b : c.banks)
			ASSERT_EQ(0, memblock_add(b.first, b.second));
		adjust_lowmem_bounds();
		EXPECT_EQ(c.lowmem, (u64)arm_lowmem_limit);
		EXPECT_EQ(c.memblock_limit, (u64)memblock_get_current_limit());
		EXPECT_EQ((unsigned long)__va(c.lowmem - 1) + 1, (unsigned long)high_memory);
		bool head_nomap = memblock_is_nomap(&memblock.memory.regions[0]);
		EXPECT_EQ(c.nomap_end != 0, head_nomap);
		if (c.nomap_end)
			EXPECT_EQ(c.nomap_end,
				  (u64)memblock.memory.regions[0].base + memblock.memory.regions[0].size);
	}
}
