/*
 * Memory statistics counters.
 *
 * A zone or node counter is an atomic total (kept for the zone or node and
 * for the whole system) plus a signed byte per CPU. Updates touch only the
 * CPU's byte until it passes the CPU's threshold; then the byte is folded
 * into the totals. Deferred per-CPU work folds what is left. Event counters
 * are plain per-CPU counters summed when read.
 */
#include <telvo/vmstat.h>
#include <telvo/mm.h>
#include <telvo/preempt.h>
#include <telvo/irqflags.h>
#include <telvo/string.h>
#include <telvo/workqueue.h>
#include <telvo/cpuhotplug.h>
#include <telvo/jiffies.h>
#include <telvo/system_state.h>
#include <telvo/printk.h>
#include "internal.h"

extern "C" {
atomic_long_t vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
atomic_long_t vm_node_stat[NR_VM_NODE_STAT_ITEMS];
DEFINE_PER_CPU(struct vm_event_state, vm_event_states);
// One second at 250 ticks a second.
int sysctl_stat_interval = HZ;
struct workqueue_struct *mm_percpu_wq;
}

namespace {

DEFINE_PER_CPU(struct delayed_work, vmstat_work);
void vmstat_shepherd(struct work_struct *w);
DECLARE_DELAYED_WORK(shepherd, vmstat_shepherd);

int fls_int(unsigned long x) { return x ? (int)(sizeof(long) * 8) - __builtin_clzl(x) : 0; }

void zone_page_state_add(long x, struct zone *zone, enum zone_stat_item item)
{
	atomic_long_add(x, &zone->vm_stat[item]);
	atomic_long_add(x, &vm_zone_stat[item]);
}

void node_page_state_add(long x, struct pglist_data *pgdat, enum node_stat_item item)
{
	atomic_long_add(x, &pgdat->vm_stat[item]);
	atomic_long_add(x, &vm_node_stat[item]);
}

// Records still shared by every zone (boot_zonestats) keep threshold 0.
bool zone_has_own_stats(const struct zone *zone) { return zone->per_cpu_zonestats != &boot_zonestats; }
bool node_has_own_stats(const struct pglist_data *pgdat)
{
	return pgdat->per_cpu_nodestats && pgdat->per_cpu_nodestats != &boot_nodestats;
}

// Moves one difference into the totals and the caller's sums.
template <typename T> int take_diff(T *diff)
{
	int v = *diff;

	*diff = 0;
	return v;
}

// Folds the differences of one CPU; with irqs, each take runs with interrupts off.
int fold_cpu(int cpu, bool irqs)
{
	int global_zone_diff[NR_VM_ZONE_STAT_ITEMS] = {};
	int global_node_diff[NR_VM_NODE_STAT_ITEMS] = {};
	struct pglist_data *pgdat;
	struct zone *zone;

	for_each_populated_zone(zone) {
		struct per_cpu_zonestat *pzstats = per_cpu_ptr(zone->per_cpu_zonestats, cpu);

		for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++) {
			unsigned long flags = 0;
			int v;

			if (irqs)
				local_irq_save(flags);
			v = take_diff(&pzstats->vm_stat_diff[i]);
			if (irqs)
				local_irq_restore(flags);
			if (v) {
				atomic_long_add(v, &zone->vm_stat[i]);
				global_zone_diff[i] += v;
			}
		}
	}

	for_each_online_pgdat(pgdat) {
		if (!pgdat->per_cpu_nodestats)
			continue;
		struct per_cpu_nodestat *p = per_cpu_ptr(pgdat->per_cpu_nodestats, cpu);

		for (int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++) {
			unsigned long flags = 0;
			int v;

			if (irqs)
				local_irq_save(flags);
			v = take_diff(&p->vm_node_stat_diff[i]);
			if (irqs)
				local_irq_restore(flags);
			if (v) {
				atomic_long_add(v, &pgdat->vm_stat[i]);
				global_node_diff[i] += v;
			}
		}
	}

	return fold_diff(global_zone_diff, global_node_diff);
}

} // namespace

extern "C" {

int calculate_normal_threshold(struct zone *zone)
{
	// Managed memory in 128 MiB units.
	unsigned long mem = zone_managed_pages(zone) >> (27 - PAGE_SHIFT);
	int threshold = 2 * fls_int(num_online_cpus()) * (1 + fls_int(mem));

	return min(threshold, VMSTAT_THRESHOLD_MAX);
}

int calculate_pressure_threshold(struct zone *zone)
{
	// The boost is in both watermarks and cancels.
	unsigned long watermark_distance = low_wmark_pages(zone) - min_wmark_pages(zone);
	int threshold = max(1, (int)(watermark_distance / num_online_cpus()));

	return min(threshold, VMSTAT_THRESHOLD_MAX);
}

void refresh_zone_stat_thresholds(void)
{
	struct pglist_data *pgdat;
	struct zone *zone;
	unsigned int cpu;
	int threshold;

	for_each_online_pgdat(pgdat) {
		if (!node_has_own_stats(pgdat))
			continue;
		for_each_online_cpu(cpu)
			per_cpu_ptr(pgdat->per_cpu_nodestats, cpu)->stat_threshold = 0;
	}

	for_each_populated_zone(zone) {
		struct pglist_data *node = zone->zone_pgdat;
		unsigned long max_drift, tolerate_drift;

		if (!zone_has_own_stats(zone))
			continue;

		threshold = calculate_normal_threshold(zone);

		for_each_online_cpu(cpu) {
			per_cpu_ptr(zone->per_cpu_zonestats, cpu)->stat_threshold = threshold;

			// A node uses the threshold of its largest zone.
			if (node_has_own_stats(node)) {
				struct per_cpu_nodestat *n = per_cpu_ptr(node->per_cpu_nodestats, cpu);

				n->stat_threshold = max(threshold, (int)n->stat_threshold);
			}
		}

		// Past this free count the drift could hide a watermark breach.
		tolerate_drift = low_wmark_pages(zone) - min_wmark_pages(zone);
		max_drift = num_online_cpus() * threshold;
		if (max_drift > tolerate_drift)
			zone->percpu_drift_mark = high_wmark_pages(zone) + max_drift;
	}
}

void set_pgdat_percpu_threshold(struct pglist_data *pgdat, int (*calculate_pressure)(struct zone *))
{
	for (int i = 0; i < pgdat->nr_zones; i++) {
		struct zone *zone = &pgdat->node_zones[i];
		unsigned int cpu;
		int threshold;

		if (!zone->percpu_drift_mark || !zone_has_own_stats(zone))
			continue;

		threshold = (*calculate_pressure)(zone);
		for_each_online_cpu(cpu)
			per_cpu_ptr(zone->per_cpu_zonestats, cpu)->stat_threshold = threshold;
	}
}

void __mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta)
{
	preempt_disable();
	struct per_cpu_zonestat *pcp = this_cpu_ptr(zone->per_cpu_zonestats);
	s8 *p = pcp->vm_stat_diff + item;
	long x = delta + *p;
	long t = pcp->stat_threshold;

	if (unlikely(x > t || x < -t)) {
		zone_page_state_add(x, zone, item);
		x = 0;
	}
	*p = (s8)x;
	preempt_enable();
}

void __mod_node_page_state(struct pglist_data *pgdat, enum node_stat_item item, long delta)
{
	if (vmstat_item_in_bytes(item))
		delta >>= PAGE_SHIFT;

	preempt_disable();
	struct per_cpu_nodestat *pcp = this_cpu_ptr(pgdat->per_cpu_nodestats);
	s8 *p = pcp->vm_node_stat_diff + item;
	long x = delta + *p;
	long t = pcp->stat_threshold;

	if (unlikely(x > t || x < -t)) {
		node_page_state_add(x, pgdat, item);
		x = 0;
	}
	*p = (s8)x;
	preempt_enable();
}

/*
 * Incrementing past the threshold folds half a threshold more than is
 * there, leaving room for the next increments before the next fold.
 */
void __inc_zone_state(struct zone *zone, enum zone_stat_item item)
{
	preempt_disable();
	struct per_cpu_zonestat *pcp = this_cpu_ptr(zone->per_cpu_zonestats);
	s8 *p = pcp->vm_stat_diff + item;
	int v = *p + 1;
	int t = pcp->stat_threshold;

	if (unlikely(v > t)) {
		int overstep = t >> 1;

		zone_page_state_add(v + overstep, zone, item);
		v = -overstep;
	}
	*p = (s8)v;
	preempt_enable();
}

void __dec_zone_state(struct zone *zone, enum zone_stat_item item)
{
	preempt_disable();
	struct per_cpu_zonestat *pcp = this_cpu_ptr(zone->per_cpu_zonestats);
	s8 *p = pcp->vm_stat_diff + item;
	int v = *p - 1;
	int t = pcp->stat_threshold;

	if (unlikely(v < -t)) {
		int overstep = t >> 1;

		zone_page_state_add(v - overstep, zone, item);
		v = overstep;
	}
	*p = (s8)v;
	preempt_enable();
}

void __inc_node_state(struct pglist_data *pgdat, enum node_stat_item item)
{
	preempt_disable();
	struct per_cpu_nodestat *pcp = this_cpu_ptr(pgdat->per_cpu_nodestats);
	s8 *p = pcp->vm_node_stat_diff + item;
	int v = *p + 1;
	int t = pcp->stat_threshold;

	if (unlikely(v > t)) {
		int overstep = t >> 1;

		node_page_state_add(v + overstep, pgdat, item);
		v = -overstep;
	}
	*p = (s8)v;
	preempt_enable();
}

void __dec_node_state(struct pglist_data *pgdat, enum node_stat_item item)
{
	preempt_disable();
	struct per_cpu_nodestat *pcp = this_cpu_ptr(pgdat->per_cpu_nodestats);
	s8 *p = pcp->vm_node_stat_diff + item;
	int v = *p - 1;
	int t = pcp->stat_threshold;

	if (unlikely(v < -t)) {
		int overstep = t >> 1;

		node_page_state_add(v - overstep, pgdat, item);
		v = overstep;
	}
	*p = (s8)v;
	preempt_enable();
}

void __inc_zone_page_state(struct page *page, enum zone_stat_item item) { __inc_zone_state(page_zone(page), item); }

void __dec_zone_page_state(struct page *page, enum zone_stat_item item) { __dec_zone_state(page_zone(page), item); }

void __inc_node_page_state(struct page *page, enum node_stat_item item) { __inc_node_state(page_pgdat(page), item); }

void __dec_node_page_state(struct page *page, enum node_stat_item item) { __dec_node_state(page_pgdat(page), item); }

void mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta)
{
	unsigned long flags;

	local_irq_save(flags);
	__mod_zone_page_state(zone, item, delta);
	local_irq_restore(flags);
}

void inc_zone_page_state(struct page *page, enum zone_stat_item item)
{
	unsigned long flags;

	local_irq_save(flags);
	__inc_zone_page_state(page, item);
	local_irq_restore(flags);
}

void dec_zone_page_state(struct page *page, enum zone_stat_item item)
{
	unsigned long flags;

	local_irq_save(flags);
	__dec_zone_page_state(page, item);
	local_irq_restore(flags);
}

void mod_node_page_state(struct pglist_data *pgdat, enum node_stat_item item, long delta)
{
	unsigned long flags;

	local_irq_save(flags);
	__mod_node_page_state(pgdat, item, delta);
	local_irq_restore(flags);
}

void inc_node_state(struct pglist_data *pgdat, enum node_stat_item item)
{
	unsigned long flags;

	local_irq_save(flags);
	__inc_node_state(pgdat, item);
	local_irq_restore(flags);
}

void inc_node_page_state(struct page *page, enum node_stat_item item)
{
	unsigned long flags;

	local_irq_save(flags);
	__inc_node_page_state(page, item);
	local_irq_restore(flags);
}

void dec_node_page_state(struct page *page, enum node_stat_item item)
{
	unsigned long flags;

	local_irq_save(flags);
	__dec_node_page_state(page, item);
	local_irq_restore(flags);
}

// Adds the folded sums to the system totals; returns how many changed.
int fold_diff(int *zone_diff, int *node_diff)
{
	int changes = 0;

	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++) {
		if (zone_diff[i]) {
			atomic_long_add(zone_diff[i], &vm_zone_stat[i]);
			changes++;
		}
	}
	for (int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++) {
		if (node_diff[i]) {
			atomic_long_add(node_diff[i], &vm_node_stat[i]);
			changes++;
		}
	}
	return changes;
}

int refresh_cpu_vm_stats(void)
{
	int changes;

	preempt_disable();
	changes = fold_cpu(smp_processor_id(), true);
	preempt_enable();
	return changes;
}

// For a CPU that has gone away: nothing can touch its differences any more.
void cpu_vm_stats_fold(int cpu) { fold_cpu(cpu, false); }

void drain_zonestat(struct zone *zone, struct per_cpu_zonestat *pzstats)
{
	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++) {
		if (pzstats->vm_stat_diff[i]) {
			int v = take_diff(&pzstats->vm_stat_diff[i]);

			zone_page_state_add(v, zone, (enum zone_stat_item)i);
		}
	}
}

bool need_update(int cpu)
{
	struct pglist_data *last_pgdat = nullptr;
	struct zone *zone;

	for_each_populated_zone(zone) {
		struct per_cpu_zonestat *pzstats = per_cpu_ptr(zone->per_cpu_zonestats, cpu);

		if (memchr_inv(pzstats->vm_stat_diff, 0, sizeof(pzstats->vm_stat_diff)))
			return true;

		// Each node once.
		if (last_pgdat == zone->zone_pgdat || !zone->zone_pgdat->per_cpu_nodestats)
			continue;
		last_pgdat = zone->zone_pgdat;
		struct per_cpu_nodestat *n = per_cpu_ptr(zone->zone_pgdat->per_cpu_nodestats, cpu);

		if (memchr_inv(n->vm_node_stat_diff, 0, sizeof(n->vm_node_stat_diff)))
			return true;
	}
	return false;
}

void sum_vm_events(unsigned long *ret)
{
	unsigned int cpu;

	memset(ret, 0, NR_VM_EVENT_ITEMS * sizeof(unsigned long));
	for_each_online_cpu(cpu) {
		struct vm_event_state *this_state = &per_cpu(vm_event_states, cpu);

		for (int i = 0; i < NR_VM_EVENT_ITEMS; i++)
			ret[i] += this_state->event[i];
	}
}

// TODO: under the CPU-hotplug read lock once CPUs come and go.
void all_vm_events(unsigned long *ret) { sum_vm_events(ret); }

void vm_events_fold_cpu(int cpu)
{
	struct vm_event_state *fold_state = &per_cpu(vm_event_states, cpu);

	for (int i = 0; i < NR_VM_EVENT_ITEMS; i++) {
		count_vm_events((enum vm_event_item)i, fold_state->event[i]);
		fold_state->event[i] = 0;
	}
}

} // extern "C"

namespace {

// Folds this CPU; while something changes it comes back after the interval.
void vmstat_update(struct work_struct *w)
{
	if (refresh_cpu_vm_stats())
		queue_delayed_work_on(smp_processor_id(), mm_percpu_wq, this_cpu_ptr(&vmstat_work),
				      round_jiffies_relative(sysctl_stat_interval));
}

// Restarts the folding work of CPUs that have differences again.
void vmstat_shepherd(struct work_struct *w)
{
	unsigned int cpu;

	cpus_read_lock();
	for_each_online_cpu(cpu) {
		struct delayed_work *dw = &per_cpu(vmstat_work, cpu);

		if (!delayed_work_pending(dw) && need_update(cpu))
			queue_delayed_work_on(cpu, mm_percpu_wq, dw, 0);
	}
	cpus_read_unlock();

	queue_delayed_work(system_wq, &shepherd, round_jiffies_relative(sysctl_stat_interval));
}

} // namespace

extern "C" {

// Thresholds follow the number of online CPUs.
int vmstat_cpu_online(unsigned int cpu)
{
	refresh_zone_stat_thresholds();
	return 0;
}

int vmstat_cpu_down_prep(unsigned int cpu)
{
	cancel_delayed_work_sync(&per_cpu(vmstat_work, cpu));
	return 0;
}

int vmstat_cpu_dead(unsigned int cpu)
{
	refresh_zone_stat_thresholds();
	return 0;
}

/*
 * Called when this CPU stops its tick: fold now what the pending work would
 * have folded, while the system runs normally.
 */
void quiet_vmstat(void)
{
	if (system_state != SYSTEM_RUNNING)
		return;
	if (!delayed_work_pending(this_cpu_ptr(&vmstat_work)))
		return;
	if (!need_update(smp_processor_id()))
		return;
	refresh_cpu_vm_stats();
}

void init_mm_internals(void)
{
	unsigned int cpu;
	int ret;

	mm_percpu_wq = alloc_workqueue("mm_percpu_wq", WQ_MEM_RECLAIM, 0);

	ret = cpuhp_setup_state_nocalls(CPUHP_MM_VMSTAT_DEAD, "mm/vmstat:dead", nullptr, vmstat_cpu_dead);
	if (ret < 0)
		pr_err("vmstat: failed to register 'dead' hotplug state\n");
	ret = cpuhp_setup_state_nocalls(CPUHP_AP_ONLINE_DYN, "mm/vmstat:online", vmstat_cpu_online,
					vmstat_cpu_down_prep);
	if (ret < 0)
		pr_err("vmstat: failed to register 'online' hotplug state\n");

	for_each_possible_cpu(cpu)
		INIT_DEFERRABLE_WORK(&per_cpu(vmstat_work, cpu), vmstat_update);
	queue_delayed_work(system_wq, &shepherd, round_jiffies_relative(sysctl_stat_interval));
	// TODO: the /proc files (vmstat, buddyinfo, pagetypeinfo, zoneinfo).
}

} // extern "C"
