// The per-CPU allocator's chunk maps against a plain granule oracle, and
// the boot layout of the first chunk for a 46944-byte static section.
#include "kernel_test.h"
#include <csignal>
#include <cstdio>
#include <random>
#include <unistd.h>
#include <string>
#include <vector>
#include <telvo/percpu.h>
#include <telvo/bitmap.h>
#include <telvo/cpumask.h>
#include <telvo/memblock.h>
#include <telvo/mm.h>
#include <telvo/printk.h>
#include <telvo/err.h>
#include "host_support.h"
#include "mm_host.h"
#include "mm/percpu-internal.h"

// A static per-CPU section of the size of the worked example.
asm(".pushsection .data\n"
    ".balign 4096\n"
    ".globl __per_cpu_start\n.globl __per_cpu_load\n"
    "__per_cpu_start:\n__per_cpu_load:\n"
    ".space 46944\n"
    ".globl __per_cpu_end\n__per_cpu_end:\n"
    ".popsection\n");

namespace {

// The log without its level and continuation marks.
std::string plain_log()
{
	std::string in = host_log_take(), out;
	for (size_t i = 0; i < in.size(); i++) {
		if (in[i] == '\001') {
			i++;
			continue;
		}
		out += in[i];
	}
	return out;
}

std::string regex_quote(const char *text)
{
	std::string out;
	for (const char *p = text; *p; p++) {
		if (strchr("()[]\\.*+?^$|{}", *p))
			out += '\\';
		out += *p;
	}
	return out;
}

// A fatal check in a death-test child: the log goes to stderr before exit.
void log_on_abort(int)
{
	fputs(plain_log().c_str(), stderr);
	_exit(1);
}

constexpr int BLOCK = PCPU_BITMAP_BLOCK_BITS;
// Physical address of the boot memory these tests add.
constexpr phys_addr_t BOOT_MEM_BASE = 0x40000000;

// A chunk over host memory; isolated, so that slot lists and global
// counts stay out of the picture.
struct TestChunk {
	struct pcpu_chunk *c;
	explicit TestChunk(int nr_pages, int start_offset = 0, int map_size = -1, unsigned long populated = ~0UL)
	{
		int bits = nr_pages * BLOCK;
		c = (struct pcpu_chunk *)calloc(1, sizeof(*c) + BITS_TO_LONGS(nr_pages) * sizeof(long));
		INIT_LIST_HEAD(&c->list);
		c->nr_pages = nr_pages;
		c->alloc_map = (unsigned long *)calloc(BITS_TO_LONGS(bits), sizeof(long));
		c->bound_map = (unsigned long *)calloc(BITS_TO_LONGS(bits + 1), sizeof(long));
		c->md_blocks = (struct pcpu_block_md *)calloc(nr_pages, sizeof(struct pcpu_block_md));
		c->isolated = true;
		pcpu_init_md_blocks(c);
		for (int i = 0; i < nr_pages; i++)
			if (populated & (1UL << i)) {
				__set_bit(i, c->populated);
				c->nr_populated++;
				c->nr_empty_pop_pages++;
			}
		if (map_size < 0)
			map_size = nr_pages * PAGE_SIZE - start_offset;
		pcpu_hide_head_tail(c, start_offset, map_size);
	}
	~TestChunk()
	{
		free(c->alloc_map);
		free(c->bound_map);
		free(c->md_blocks);
		free(c);
	}
};

// Granule model of one chunk: true = in use or hidden.
struct Oracle {
	std::vector<bool> used;
	int largest(int from, int to, int *start = nullptr) const
	{
		int best = 0, run = 0;
		for (int i = from; i < to; i++) {
			run = used[i] ? 0 : run + 1;
			if (run > best) {
				best = run;
				if (start)
					*start = i - run + 1;
			}
		}
		return best;
	}
	int run_from(int from, int to) const
	{
		int n = 0;
		while (from + n < to && !used[from + n])
			n++;
		return n;
	}
	int run_to(int from, int to) const
	{
		int n = 0;
		while (to - n - 1 >= from && !used[to - n - 1])
			n++;
		return n;
	}
	bool all_free(int start, int len) const
	{
		for (int i = start; i < start + len; i++)
			if (used[i])
				return false;
		return true;
	}
};

Oracle oracle_of(const struct pcpu_chunk *c, int start_offset, int map_size)
{
	Oracle o;
	int bits = c->nr_pages * BLOCK;
	o.used.assign(bits, false);
	for (int i = 0; i < start_offset / 4; i++)
		o.used[i] = true;
	for (int i = (start_offset + map_size) / 4; i < bits; i++)
		o.used[i] = true;
	return o;
}

// Every hint against a full recount of the oracle.
void expect_hints(const struct pcpu_chunk *c, const Oracle &o, bool count_empty, const std::string &what)
{
	int bits = c->nr_pages * BLOCK;
	int empty = 0;
	for (int b = 0; b < c->nr_pages; b++) {
		const struct pcpu_block_md *md = &c->md_blocks[b];
		int from = b * BLOCK, to = from + BLOCK;
		SCOPED_TRACE(what + " block " + std::to_string(b));
		// Lower bounds: a scan hint is the largest run known before the
		// largest one, not always the largest there is, and a rescan after
		// promoting it starts behind it; an exact search also plants skipped
		// runs as scan hints. Hints may fall short, never overshoot.
		ASSERT_LE(md->contig_hint, o.largest(from, to));
		ASSERT_LE(md->left_free, o.run_from(from, to));
		ASSERT_LE(md->right_free, o.run_to(from, to));
		int first = from;
		while (first < to && o.used[first])
			first++;
		ASSERT_LE(md->first_free, first - from);
		if (md->contig_hint)
			ASSERT_TRUE(o.all_free(from + md->contig_hint_start, md->contig_hint));
		if (md->scan_hint)
			ASSERT_TRUE(o.all_free(from + md->scan_hint_start, md->scan_hint));
		if (md->contig_hint == BLOCK && test_bit(b, c->populated))
			empty++;
	}
	SCOPED_TRACE(what + " chunk");
	const struct pcpu_block_md *md = &c->chunk_md;
	ASSERT_LE(md->contig_hint, o.largest(0, bits));
	ASSERT_TRUE(o.all_free(md->contig_hint_start, md->contig_hint));
	int first = 0;
	while (first < bits && o.used[first])
		first++;
	ASSERT_LE(md->first_free, first);
	if (count_empty)
		ASSERT_EQ(c->nr_empty_pop_pages, empty);
}

int bound_size(const struct pcpu_chunk *c, int off_bits)
{
	int bits = c->nr_pages * BLOCK;
	int end = off_bits + 1;
	while (end < bits && !test_bit(end, c->bound_map))
		end++;
	return end - off_bits;
}

TEST(PercpuMaps, RandomAllocationsAndFreesKeepHintsSound)
{
	std::mt19937 rng(46);
	for (int round = 0; round < 60; round++) {
		int nr_pages = 1 + round % 19;
		int start_offset = (round % 3 == 0) ? 4 * (int)(rng() % 1024) : 0;
		int tail = (round % 4 == 1) ? 4 * (int)(rng() % 1024) : 0;
		int map_size = nr_pages * PAGE_SIZE - start_offset - tail;
		if (map_size <= 0)
			continue;
		// Some rounds leave pages unpopulated for the pop_only searches.
		unsigned long populated = (round % 5 == 2) ? (unsigned long)rng() | 1 : ~0UL;
		bool all_populated = (populated & ((1UL << nr_pages) - 1)) == (1UL << nr_pages) - 1;
		TestChunk t(nr_pages, start_offset, map_size, populated);
		Oracle o = oracle_of(t.c, start_offset, map_size);
		struct Area {
			int off, bits;
		};
		std::vector<Area> live;
		expect_hints(t.c, o, all_populated, "set-up");

		for (int step = 0; step < 400; step++) {
			std::string what = "round " + std::to_string(round) + " step " + std::to_string(step);
			if (live.empty() || rng() % 3) {
				int size = (rng() % 8) ? 4 + 4 * (int)(rng() % 64) : 4 + 4 * (int)(rng() % 8192);
				int align = 4 << (rng() % 11);
				int bits = size / 4, align_bits = align / 4;
				bool pop_only = !all_populated && rng() % 2;
				int start = pcpu_find_block_fit(t.c, bits, align_bits, pop_only);
				if (start < 0)
					continue;
				int off = pcpu_alloc_area(t.c, bits, align_bits, start);
				if (off < 0)
					continue;
				int b = off / 4;
				ASSERT_EQ(b % align_bits, 0) << what;
				ASSERT_LE(b + bits, (int)o.used.size()) << what;
				ASSERT_TRUE(o.all_free(b, bits)) << what;
				if (pop_only) {
					int pages_start = b * 4 / PAGE_SIZE;
					int pages_end = (int)PFN_UP((unsigned long)(b + bits) * 4);
					for (int p = pages_start; p < pages_end; p++)
						ASSERT_TRUE(test_bit(p, t.c->populated)) << what << " page " << p;
				}
				for (int i = b; i < b + bits; i++)
					o.used[i] = true;
				what += " alloc " + std::to_string(b) + "+" + std::to_string(bits);
				live.push_back({ b, bits });
				ASSERT_EQ(bound_size(t.c, b), bits) << what;
			} else {
				size_t k = rng() % live.size();
				Area a = live[k];
				live.erase(live.begin() + k);
				ASSERT_EQ(pcpu_free_area(t.c, a.off * 4), a.bits * 4) << what;
				for (int i = a.off; i < a.off + a.bits; i++)
					o.used[i] = false;
				what += " free " + std::to_string(a.off) + "+" + std::to_string(a.bits);
			}
			expect_hints(t.c, o, all_populated, what);
			if (HasFatalFailure())
				return;
		}
	}
}

TEST(PercpuMaps, EqualRunsPreferTheBetterAlignedStart)
{
	struct pcpu_block_md md;
	md = { 0, 0, 0, 0, 0, 0, BLOCK, BLOCK };
	pcpu_block_update(&md, 3, 11);
	pcpu_block_update(&md, 64, 72);
	EXPECT_EQ(md.contig_hint_start, 64);
	EXPECT_EQ(md.contig_hint, 8);
	// A worse aligned run of the same size only becomes the scan hint.
	pcpu_block_update(&md, 129, 137);
	EXPECT_EQ(md.contig_hint_start, 64);
	EXPECT_EQ(md.scan_hint_start, 129);
	EXPECT_EQ(md.scan_hint, 8);
}

TEST(PercpuMaps, FreeingBesideTheLargestRunMergesWithIt)
{
	TestChunk t(1);
	int a = pcpu_alloc_area(t.c, 16, 1, 0);
	int b = pcpu_alloc_area(t.c, 16, 1, 16);
	int c = pcpu_alloc_area(t.c, 1024 - 32, 1, 32);
	ASSERT_EQ(a, 0);
	ASSERT_EQ(b, 64);
	ASSERT_EQ(c, 128);
	pcpu_free_area(t.c, 0);
	EXPECT_EQ(t.c->md_blocks[0].contig_hint, 16);
	// b exactly follows the largest run [0, 16): the run grows without a scan.
	pcpu_free_area(t.c, 64);
	EXPECT_EQ(t.c->md_blocks[0].contig_hint_start, 0);
	EXPECT_EQ(t.c->md_blocks[0].contig_hint, 32);
	EXPECT_EQ(t.c->chunk_md.contig_hint, 32);
}

TEST(PercpuMaps, AnAllocationEndingOnAPageBoundaryUsesUpTheLastBlock)
{
	TestChunk t(3);
	ASSERT_EQ(t.c->nr_empty_pop_pages, 3);
	int off = pcpu_alloc_area(t.c, BLOCK + 512, 1, 512);
	ASSERT_EQ(off, 512 * 4);
	const struct pcpu_block_md *last = &t.c->md_blocks[1];
	EXPECT_EQ(last->contig_hint, 0);
	EXPECT_EQ(last->left_free, 0);
	EXPECT_EQ(last->right_free, 0);
	EXPECT_EQ(t.c->nr_empty_pop_pages, 1);
	// Freeing the only allocation empties both blocks again.
	EXPECT_EQ(pcpu_free_area(t.c, off), (BLOCK + 512) * 4);
	EXPECT_EQ(t.c->nr_empty_pop_pages, 3);
	EXPECT_EQ(t.c->md_blocks[1].contig_hint, BLOCK);
}

TEST(PercpuMaps, PopOnlySkipsARunOverAnUnpopulatedPage)
{
	// Page 1 is not populated: runs over it are skipped, the search resumes at page 2.
	TestChunk t(4, 0, -1, 0b1101);
	EXPECT_EQ(pcpu_find_block_fit(t.c, 2 * BLOCK, 1, true), 2 * BLOCK);
	EXPECT_EQ(pcpu_find_block_fit(t.c, BLOCK + 1, 1, true), 2 * BLOCK);
	EXPECT_EQ(pcpu_find_block_fit(t.c, 3 * BLOCK, 1, true), -1);
	EXPECT_EQ(pcpu_find_block_fit(t.c, 2 * BLOCK, 1, false), 0);
}

/*
 * The boot layout: units of 19 pages, the reserved and first chunks in the
 * middle of page 11.
 */
class PercpuBoot : public ::testing::TestWithParam<unsigned int> {
protected:
	void SetUp() override
	{
		host_mm_shutdown();
		backing = (unsigned char *)aligned_alloc(PAGE_SIZE, BACKING);
		host_phys_offset = BOOT_MEM_BASE;
		host_linear_map = (unsigned long)backing;
		memblock_add(BOOT_MEM_BASE, BACKING);
		saved_ids = nr_cpu_ids;
		nr_cpu_ids = GetParam();
		cpumask_clear(&__cpu_possible_mask);
		for (unsigned int cpu = 0; cpu < GetParam(); cpu++)
			cpumask_set_cpu(cpu, &__cpu_possible_mask);
	}
	void TearDown() override
	{
		nr_cpu_ids = saved_ids;
		cpumask_clear(&__cpu_possible_mask);
		for (unsigned int cpu = 0; cpu < saved_ids; cpu++)
			cpumask_set_cpu(cpu, &__cpu_possible_mask);
		host_mm_shutdown();
		free(backing);
	}
	static constexpr size_t BACKING = 4UL << 20;
	unsigned char *backing = nullptr;
	unsigned int saved_ids = 0;
};

TEST_P(PercpuBoot, EmbedsTheWorkedLayout)
{
	unsigned int cpus = GetParam();
	host_log_take();
	ASSERT_EQ(pcpu_embed_first_chunk(8192, 20480, PAGE_SIZE, nullptr, nullptr), 0);
	std::string log = plain_log();

	EXPECT_NE(log.find("percpu: Embedded 19 pages/cpu s46944 r8192 d22688 u77824\n"), std::string::npos) << log;
	EXPECT_NE(log.find("pcpu-alloc: s46944 r8192 d22688 u77824 alloc=19*4096\n"), std::string::npos) << log;
	std::string units = "pcpu-alloc: ";
	for (unsigned int cpu = 0; cpu < cpus; cpu++)
		units += "[0] " + std::to_string(cpu) + " ";
	EXPECT_NE(log.find(units + "\n"), std::string::npos) << log;

	EXPECT_EQ(pcpu_unit_size, 77824);
	EXPECT_EQ(pcpu_unit_pages, 19);
	EXPECT_EQ(pcpu_nr_units, (int)cpus);
	EXPECT_EQ(pcpu_sidelined_slot, 15);
	EXPECT_EQ(pcpu_free_slot, 16);
	EXPECT_EQ(pcpu_to_depopulate_slot, 17);
	EXPECT_EQ(pcpu_nr_slots, 18);
	ASSERT_NE(pcpu_reserved_chunk, nullptr);
	EXPECT_EQ(pcpu_reserved_chunk->start_offset, 1888);
	EXPECT_EQ(pcpu_reserved_chunk->end_offset, 2208);
	EXPECT_EQ(pcpu_reserved_chunk->nr_pages, 3);
	EXPECT_EQ((char *)pcpu_reserved_chunk->base_addr, (char *)pcpu_base_addr + 11 * PAGE_SIZE);
	EXPECT_EQ(pcpu_first_chunk->start_offset, 1888);
	EXPECT_EQ(pcpu_first_chunk->end_offset, 0);
	EXPECT_EQ(pcpu_first_chunk->nr_pages, 6);
	EXPECT_EQ((char *)pcpu_first_chunk->base_addr, (char *)pcpu_base_addr + 13 * PAGE_SIZE);
	EXPECT_EQ(pcpu_first_chunk->free_bytes, 22688);
	for (unsigned int cpu = 0; cpu < cpus; cpu++)
		EXPECT_EQ(pcpu_unit_offsets[cpu], cpu * 77824UL);
	EXPECT_EQ(pcpu_low_unit_cpu, 0);
	EXPECT_EQ(pcpu_high_unit_cpu, (int)cpus - 1);

	// The first allocation lands on the first free granule after the head.
	int off = pcpu_find_block_fit(pcpu_first_chunk, 2, 1, true);
	EXPECT_EQ(off, 1888 / 4);
}

INSTANTIATE_TEST_SUITE_P(Cpus, PercpuBoot, ::testing::Values(1u, 2u, 4u, 8u));

TEST(PercpuBootDump, UnitsWithoutACpuPrintTheCutMarker)
{
	alignas(struct pcpu_alloc_info) unsigned char buf[sizeof(struct pcpu_alloc_info) +
							  sizeof(struct pcpu_group_info)] = {};
	auto *ai = (struct pcpu_alloc_info *)buf;
	unsigned int map[4] = { 0, 1, 2, NR_CPUS };
	ai->static_size = 46944;
	ai->reserved_size = 8192;
	ai->dyn_size = 22688;
	ai->unit_size = 77824;
	ai->atom_size = 4096;
	ai->alloc_size = 2 * 77824;
	ai->nr_groups = 1;
	ai->groups[0] = { 4, 0, map };
	host_log_take();
	pcpu_dump_alloc_info(KERN_INFO, ai);
	std::string log = plain_log();
	// Eight possible CPUs: one digit, so the marker is cut to "-".
	EXPECT_NE(log.find("pcpu-alloc: s46944 r8192 d22688 u77824 alloc=38*4096\n"), std::string::npos) << log;
	EXPECT_NE(log.find("pcpu-alloc: [0] 0 1 [0] 2 - \n"), std::string::npos) << log;
}

using PercpuBootDeathTest = PercpuBoot;

TEST_P(PercpuBootDeathTest, InconsistentLayoutsStopWithTheirCheck)
{
	struct Case {
		const char *text;
		void (*spoil)(struct pcpu_alloc_info *ai);
	};
	static const Case cases[] = {
		{ "ai->nr_groups <= 0", [](struct pcpu_alloc_info *ai) { ai->nr_groups = 0; } },
		{ "!ai->static_size", [](struct pcpu_alloc_info *ai) { ai->static_size = 0; } },
		{ "ai->unit_size < size_sum", [](struct pcpu_alloc_info *ai) { ai->dyn_size += PAGE_SIZE * 4; } },
		{ "offset_in_page(ai->unit_size)", [](struct pcpu_alloc_info *ai) { ai->unit_size += 4; } },
		{ "ai->dyn_size < PERCPU_DYNAMIC_EARLY_SIZE", [](struct pcpu_alloc_info *ai) { ai->dyn_size = 4096; } },
		{ "!IS_ALIGNED(ai->reserved_size, PCPU_MIN_ALLOC_SIZE)",
		  [](struct pcpu_alloc_info *ai) { ai->reserved_size = 8190; } },
		{ "unit_map[cpu] != UINT_MAX", [](struct pcpu_alloc_info *ai) { ai->groups[0].cpu_map[1] = 0; } },
	};
	for (const Case &c : cases) {
		if (GetParam() < 2 && std::string(c.text).find("unit_map") != std::string::npos)
			continue;
		struct pcpu_alloc_info *ai = pcpu_build_alloc_info(8192, 20480, PAGE_SIZE);
		ASSERT_FALSE(IS_ERR(ai));
		c.spoil(ai);
		void *base = memblock_alloc(ai->unit_size * ai->groups[0].nr_units, PAGE_SIZE);
		EXPECT_DEATH(
			{
				signal(SIGABRT, log_on_abort);
				host_log_take();
				pcpu_setup_first_chunk(ai, base);
			},
			     std::string("percpu: failed to initialize, ") + regex_quote(c.text));
	}
}

INSTANTIATE_TEST_SUITE_P(Cpus, PercpuBootDeathTest, ::testing::Values(1u, 2u));

} // namespace
