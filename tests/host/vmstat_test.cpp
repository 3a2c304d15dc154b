// Memory statistics counters: per-CPU differences, thresholds and folding.
#include "kernel_test.h"
#include <thread>
#include <telvo/vmstat.h>
#include <telvo/mm.h>
#include <telvo/workqueue.h>
#include <telvo/string.h>
#include <telvo/system_state.h>
#include "mm/internal.h"
#include "mm_host.h"

namespace {

// One populated zone (Normal) and the node, each with per-CPU records of
// their own, on the host's CPUs.
struct Vmstat : ::testing::Test {
	percpu<struct per_cpu_zonestat> zonestats = {};
	percpu<struct per_cpu_nodestat> nodestats = {};
	unsigned int saved_cpus = nr_cpu_ids;
	struct zone *z = &contig_page_data.node_zones[ZONE_NORMAL];
	pg_data_t *pgdat = &contig_page_data;

	void SetUp() override
	{
		host_mm_shutdown();
		for (int i = 0; i < MAX_NR_ZONES; i++) {
			contig_page_data.node_zones[i].zone_pgdat = pgdat;
			contig_page_data.node_zones[i].per_cpu_zonestats = &boot_zonestats;
		}
		z->present_pages = 1;
		z->per_cpu_zonestats = &zonestats;
		pgdat->per_cpu_nodestats = &nodestats;
		pgdat->nr_zones = 2;
		memset(vm_zone_stat, 0, sizeof(vm_zone_stat));
		memset(vm_node_stat, 0, sizeof(vm_node_stat));
	}
	void TearDown() override
	{
		nr_cpu_ids = saved_cpus;
		host_mm_boot();
		host_log_take();
	}
	void set_threshold(int t)
	{
		for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
			per_cpu_ptr(&zonestats, cpu)->stat_threshold = t;
			per_cpu_ptr(&nodestats, cpu)->stat_threshold = t;
		}
	}
	s8 &diff(enum zone_stat_item item) { return this_cpu_ptr(&zonestats)->vm_stat_diff[item]; }
	long total(enum zone_stat_item item) { return atomic_long_read(&z->vm_stat[item]); }
	long global(enum zone_stat_item item) { return atomic_long_read(&vm_zone_stat[item]); }
};

TEST_F(Vmstat, NormalAndPressureThresholds)
{
	struct {
		unsigned int cpus;
		unsigned long managed;
		int want;
	} normal[] = { { 4, 786432, 36 }, { 1, 262144, 10 }, { 1, 0, 2 }, { 8, 1UL << 22, 72 }, { 8, 1UL << 30, 125 } };
	for (auto c : normal) {
		nr_cpu_ids = c.cpus;
		atomic_long_set(&z->managed_pages, c.managed);
		EXPECT_EQ(calculate_normal_threshold(z), c.want) << c.cpus << " " << c.managed;
	}
	nr_cpu_ids = 4;
	z->_watermark[WMARK_MIN] = 100;
	z->_watermark[WMARK_LOW] = 103;
	z->watermark_boost = 1000;
	EXPECT_EQ(calculate_pressure_threshold(z), 1);
	z->_watermark[WMARK_LOW] = 180;
	EXPECT_EQ(calculate_pressure_threshold(z), 20);
	z->_watermark[WMARK_LOW] = 10000;
	EXPECT_EQ(calculate_pressure_threshold(z), 125);
}

TEST_F(Vmstat, ThresholdZeroGoesStraightToTheTotals)
{
	__mod_zone_page_state(z, NR_FREE_PAGES, 5);
	__inc_zone_state(z, NR_MLOCK);
	__dec_zone_state(z, NR_BOUNCE);
	EXPECT_EQ(total(NR_FREE_PAGES), 5);
	EXPECT_EQ(global(NR_FREE_PAGES), 5);
	EXPECT_EQ(total(NR_MLOCK), 1);
	EXPECT_EQ(total(NR_BOUNCE), -1);
	EXPECT_EQ(zone_page_state(z, NR_BOUNCE), 0u);
	EXPECT_EQ(diff(NR_FREE_PAGES), 0);
	EXPECT_EQ(diff(NR_MLOCK), 0);
}

TEST_F(Vmstat, UpdatesStayPerCpuUntilThresholdThenFold)
{
	set_threshold(36);
	__mod_zone_page_state(z, NR_FREE_PAGES, 36);
	EXPECT_EQ(diff(NR_FREE_PAGES), 36);
	EXPECT_EQ(total(NR_FREE_PAGES), 0);
	EXPECT_EQ(zone_page_state_snapshot(z, NR_FREE_PAGES), 36u);
	__mod_zone_page_state(z, NR_FREE_PAGES, 1);
	EXPECT_EQ(total(NR_FREE_PAGES), 37);
	EXPECT_EQ(diff(NR_FREE_PAGES), 0);
	__mod_zone_page_state(z, NR_FREE_PAGES, -2048);
	EXPECT_EQ(total(NR_FREE_PAGES), 37 - 2048);

	// Incrementing past 36 folds 37 + 18 and leaves -18.
	for (int i = 0; i < 36; i++)
		__inc_zone_state(z, NR_MLOCK);
	EXPECT_EQ(total(NR_MLOCK), 0);
	__inc_zone_state(z, NR_MLOCK);
	EXPECT_EQ(total(NR_MLOCK), 55);
	EXPECT_EQ(global(NR_MLOCK), 55);
	EXPECT_EQ(diff(NR_MLOCK), -18);
	EXPECT_EQ(zone_page_state_snapshot(z, NR_MLOCK), 37u);
	// Decrementing below -36 mirrors it.
	for (int i = 0; i < 18; i++)
		__dec_zone_state(z, NR_MLOCK);
	EXPECT_EQ(diff(NR_MLOCK), -36);
	__dec_zone_state(z, NR_MLOCK);
	EXPECT_EQ(total(NR_MLOCK), 55 - 37 - 18);
	EXPECT_EQ(diff(NR_MLOCK), 18);
	EXPECT_EQ(zone_page_state_snapshot(z, NR_MLOCK), 18u);
}

TEST_F(Vmstat, NodeCountersAndSlabBytes)
{
	set_threshold(10);
	__mod_node_page_state(pgdat, NR_SLAB_RECLAIMABLE_B, 4096);
	EXPECT_EQ(this_cpu_ptr(&nodestats)->vm_node_stat_diff[NR_SLAB_RECLAIMABLE_B], 1);
	__mod_node_page_state(pgdat, NR_SLAB_RECLAIMABLE_B, 100 * 4096);
	EXPECT_EQ(node_page_state(pgdat, NR_SLAB_RECLAIMABLE_B), 101u);
	EXPECT_EQ(global_node_page_state(NR_SLAB_RECLAIMABLE_B), 101u);
	__mod_node_page_state(pgdat, NR_SLAB_UNRECLAIMABLE_B, -8192);
	EXPECT_EQ(this_cpu_ptr(&nodestats)->vm_node_stat_diff[NR_SLAB_UNRECLAIMABLE_B], -2);

	struct page p = {};
	set_page_zone(&p, ZONE_NORMAL);
	for (int i = 0; i < 11; i++)
		inc_node_page_state(&p, NR_FILE_PAGES);
	EXPECT_EQ(node_page_state(pgdat, NR_FILE_PAGES), 16u);
	dec_node_page_state(&p, NR_FILE_PAGES);
	inc_zone_page_state(&p, NR_ZONE_WRITE_PENDING);
	EXPECT_EQ(diff(NR_ZONE_WRITE_PENDING), 1);
	mod_zone_page_state(z, NR_ZONE_WRITE_PENDING, -12);
	EXPECT_EQ(total(NR_ZONE_WRITE_PENDING), -11);
}

TEST_F(Vmstat, FoldingThisCpuAndDeadCpus)
{
	set_threshold(100);
	__mod_zone_page_state(z, NR_FREE_PAGES, 40);
	__mod_node_page_state(pgdat, NR_ANON_MAPPED, -7);
	unsigned int cpu = raw_smp_processor_id();
	EXPECT_TRUE(need_update(cpu));
	EXPECT_EQ(refresh_cpu_vm_stats(), 2);
	EXPECT_EQ(total(NR_FREE_PAGES), 40);
	EXPECT_EQ(global(NR_FREE_PAGES), 40);
	EXPECT_EQ(atomic_long_read(&vm_node_stat[NR_ANON_MAPPED]), -7);
	EXPECT_FALSE(need_update(cpu));
	EXPECT_EQ(refresh_cpu_vm_stats(), 0);

	// Another CPU's differences, folded after it went away.
	unsigned int other = (cpu + 1) % nr_cpu_ids;
	per_cpu_ptr(&zonestats, other)->vm_stat_diff[NR_BOUNCE] = 9;
	per_cpu_ptr(&nodestats, other)->vm_node_stat_diff[NR_SHMEM] = -3;
	EXPECT_TRUE(need_update(other));
	cpu_vm_stats_fold(other);
	EXPECT_EQ(total(NR_BOUNCE), 9);
	EXPECT_EQ(global(NR_BOUNCE), 9);
	EXPECT_EQ(atomic_long_read(&pgdat->vm_stat[NR_SHMEM]), -3);
	EXPECT_FALSE(need_update(other));

	per_cpu_ptr(&zonestats, other)->vm_stat_diff[NR_MLOCK] = -4;
	drain_zonestat(z, per_cpu_ptr(&zonestats, other));
	EXPECT_EQ(total(NR_MLOCK), -4);
	EXPECT_EQ(global(NR_MLOCK), -4);
	EXPECT_EQ(per_cpu_ptr(&zonestats, other)->vm_stat_diff[NR_MLOCK], 0);
}

TEST_F(Vmstat, RefreshingThresholds)
{
	nr_cpu_ids = 4;
	atomic_long_set(&z->managed_pages, 786432);
	z->_watermark[WMARK_MIN] = 1000;
	z->_watermark[WMARK_LOW] = 1100;
	z->_watermark[WMARK_HIGH] = 1200;
	refresh_zone_stat_thresholds();
	for (unsigned int cpu = 0; cpu < 4; cpu++) {
		EXPECT_EQ(per_cpu_ptr(&zonestats, cpu)->stat_threshold, 36);
		EXPECT_EQ(per_cpu_ptr(&nodestats, cpu)->stat_threshold, 36);
	}
	// 4 CPUs may drift by 144 > 100 pages between low and min.
	EXPECT_EQ(z->percpu_drift_mark, 1200u + 144);
	// Zones still on the shared boot records keep threshold 0.
	EXPECT_EQ(per_cpu_ptr(&boot_zonestats, 0)->stat_threshold, 0);

	// Under pressure the thresholds shrink; nodes keep theirs.
	set_pgdat_percpu_threshold(pgdat, calculate_pressure_threshold);
	EXPECT_EQ(per_cpu_ptr(&zonestats, 2)->stat_threshold, 25);
	EXPECT_EQ(per_cpu_ptr(&nodestats, 2)->stat_threshold, 36);
	set_pgdat_percpu_threshold(pgdat, calculate_normal_threshold);
	EXPECT_EQ(per_cpu_ptr(&zonestats, 2)->stat_threshold, 36);
}

TEST_F(Vmstat, EventsPerCpuSummedAndFolded)
{
	unsigned long before[NR_VM_EVENT_ITEMS], after[NR_VM_EVENT_ITEMS];
	sum_vm_events(before);
	count_vm_event(PGFAULT);
	count_vm_events(PGFREE, 5);
	__count_zid_vm_events(PGALLOC, ZONE_HIGHMEM, 2);
	std::thread([] { count_vm_events(PGFREE, 7); }).join();
	all_vm_events(after);
	EXPECT_EQ(after[PGFAULT] - before[PGFAULT], 1u);
	EXPECT_EQ(after[PGFREE] - before[PGFREE], 12u);
	EXPECT_EQ(after[PGALLOC_HIGH] - before[PGALLOC_HIGH], 2u);

	unsigned int other = (raw_smp_processor_id() + 3) % nr_cpu_ids;
	per_cpu(vm_event_states, other).event[OOM_KILL] += 4;
	vm_events_fold_cpu(other);
	EXPECT_EQ(per_cpu(vm_event_states, other).event[OOM_KILL], 0u);
	EXPECT_EQ(this_cpu_ptr(&vm_event_states)->event[OOM_KILL] >= 4, true);
	sum_vm_events(after);
	EXPECT_EQ(after[OOM_KILL] - before[OOM_KILL], 4u);
}

// Start-up creates the folding workqueue; a CPU going idle folds nothing
// unless its folding work is pending.
TEST_F(Vmstat, StartUpAndQuietCpus)
{
	set_threshold(100);
	init_mm_internals();
	ASSERT_NE(mm_percpu_wq, nullptr);
	EXPECT_STREQ(mm_percpu_wq->name, "mm_percpu_wq");
	EXPECT_EQ(host_log_take().find("vmstat: failed"), std::string::npos);
	__mod_zone_page_state(z, NR_FREE_PAGES, 3);
	enum system_states saved = system_state;
	system_state = SYSTEM_RUNNING;
	quiet_vmstat();
	system_state = saved;
	EXPECT_EQ(diff(NR_FREE_PAGES), 3);
	EXPECT_EQ(total(NR_FREE_PAGES), 0);
}

} // namespace
