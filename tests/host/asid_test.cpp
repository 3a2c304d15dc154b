// The ASID allocator on fake CPUs, checked against a model of each CPU's
// TLB: an entry tagged with an ASID survives until that CPU flushes, so a
// reused ASID met without a flush would hit another address space's entry.
#include "kernel_test.h"
#include <map>
#include <memory>
#include <random>
#include <vector>
#include <asm/mmu.h>

namespace {

constexpr unsigned int CPUS = 4;

struct Mm {
	mm_context_t ctx = {};
	struct cpumask cpus = {};
};

u64 generation()
{
	return (u64)atomic64_read(&asid_generation);
}

struct FakeCpus {
	// Per CPU: ASID -> the address space whose entries the TLB holds.
	std::map<u64, Mm *> tlb[CPUS];
	Mm *running[CPUS] = {};
	unsigned int flushes[CPUS] = {};

	u64 run(unsigned int cpu, Mm *mm)
	{
		bool flush = false;
		u64 id = asid_update_context(&mm->ctx, &mm->cpus, cpu, &flush);
		if (flush) {
			tlb[cpu].clear();
			flushes[cpu]++;
		}
		u64 asid = id & 0xff;
		EXPECT_NE(0u, asid) << "ASID 0 is the kernel-only table's";
		EXPECT_EQ(id >> 8, generation() >> 8) << "runs an old generation";
		auto it = tlb[cpu].find(asid);
		EXPECT_TRUE(it == tlb[cpu].end() || it->second == mm) << "stale TLB entry of a reused ASID";
		tlb[cpu][asid] = mm;
		running[cpu] = mm;
		return id;
	}

	// No two address spaces running now share an ASID.
	void check_distinct()
	{
		for (unsigned int a = 0; a < CPUS; a++)
			for (unsigned int b = a + 1; b < CPUS; b++)
				if (running[a] && running[b] && running[a] != running[b])
					EXPECT_NE(atomic64_read(&running[a]->ctx.id), atomic64_read(&running[b]->ctx.id));
	}
};

TEST(Asid, RolloverKeepsRunningAsidsAndFlushesEachCpuOnce)
{
	FakeCpus cpus;
	std::vector<std::unique_ptr<Mm>> mms;
	auto fresh = [&]() {
		mms.push_back(std::make_unique<Mm>());
		return mms.back().get();
	};
	Mm *keep[CPUS];
	u64 kept[CPUS];
	for (unsigned int c = 0; c < CPUS; c++) {
		keep[c] = fresh();
		kept[c] = cpus.run(c, keep[c]);
	}
	unsigned int before[CPUS];
	for (unsigned int c = 0; c < CPUS; c++)
		before[c] = cpus.flushes[c];

	// New address spaces on CPU 0 until the generation advances.
	u64 g = generation();
	unsigned int made = 0;
	while (generation() == g) {
		cpus.run(0, fresh());
		ASSERT_LT(++made, 300u);
		cpus.check_distinct();
	}
	EXPECT_EQ(g + 256, generation());
	EXPECT_EQ(before[0] + 1, cpus.flushes[0]);

	// The others flush once at their next switch and keep their ASIDs.
	for (unsigned int c = 1; c < CPUS; c++) {
		u64 id = cpus.run(c, keep[c]);
		EXPECT_EQ(kept[c] & 0xff, id & 0xff);
		EXPECT_EQ(before[c] + 1, cpus.flushes[c]);
		cpus.run(c, keep[c]);
		EXPECT_EQ(before[c] + 1, cpus.flushes[c]) << "one flush per rollover";
	}
}

TEST(Asid, ReservedAsidSurvivesTwoRollovers)
{
	FakeCpus cpus;
	std::vector<std::unique_ptr<Mm>> mms;
	Mm idle_mm;
	u64 id = cpus.run(3, &idle_mm);
	// CPU 3 stays idle in idle_mm while CPU 1 goes through two generations.
	u64 g = generation();
	while (generation() < g + 512) {
		mms.push_back(std::make_unique<Mm>());
		cpus.run(1, mms.back().get());
		ASSERT_LT(mms.size(), 600u);
	}
	u64 again = cpus.run(3, &idle_mm);
	EXPECT_EQ(id & 0xff, again & 0xff);
	EXPECT_EQ(generation(), again & ~0xffULL);
}

TEST(Asid, FastPathChangesNoSharedState)
{
	FakeCpus cpus;
	Mm a, b;
	cpus.run(2, &a);
	cpus.run(2, &b);
	u64 g = generation();
	u64 ida = (u64)atomic64_read(&a.ctx.id), idb = (u64)atomic64_read(&b.ctx.id);
	for (int i = 0; i < 50; i++) {
		bool flush = true;
		EXPECT_EQ(ida, asid_update_context(&a.ctx, &a.cpus, 2, &flush));
		EXPECT_FALSE(flush);
		EXPECT_EQ(idb, asid_update_context(&b.ctx, &b.cpus, 2, &flush));
	}
	EXPECT_EQ(g, generation());
	EXPECT_TRUE(cpumask_test_cpu(2, &a.cpus));
}

TEST(Asid, RandomSwitchesAgainstTheTlbModel)
{
	FakeCpus cpus;
	std::vector<std::unique_ptr<Mm>> mms;
	for (int i = 0; i < 400; i++)
		mms.push_back(std::make_unique<Mm>());
	std::mt19937 rng(12345);
	u64 g = generation();
	for (int step = 0; step < 20000; step++) {
		unsigned int cpu = rng() % CPUS;
		// Mostly a working set, sometimes a new or long-idle address space.
		size_t pick = rng() % 8 ? rng() % 40 : rng() % mms.size();
		cpus.run(cpu, mms[pick].get());
		cpus.check_distinct();
	}
	EXPECT_GT(generation(), g) << "the walk went through rollovers";

}

} // namespace
