// The time core in the image: jiffies, the tick, a counter clock source.
#include "ktest.h"
#include "ktest_tick.h"
#include <telvo/clocksource.h>
#include <telvo/clockchips.h>
#include <telvo/timekeeping.h>
#include <telvo/tick.h>
#include <telvo/jiffies.h>
#include <telvo/kmsg_dump.h>
#include <telvo/string.h>
#include <telvo/irqflags.h>
#include <telvo/irq_regs.h>
#include <clocksource/arm_arch_timer.h>
#include <telvo/vdso_datapage.h>
#include <telvo/delay.h>
#include <telvo/hrtimer.h>
#include <telvo/sched.h>
#include "kernel/time/tick-internal.h"
#include "kernel/time/timekeeping_internal.h"

namespace {

bool log_has(const char *needle)
{
	static char line[512];
	struct kmsg_dump_iter iter = { 0, 0 };
	size_t len;

	while (kmsg_dump_get_line(&iter, false, line, sizeof(line) - 1, &len)) {
		line[min(len, sizeof(line) - 1)] = 0;
		if (strstr(line, needle))
			return true;
	}
	return false;
}

void fire(struct clock_event_device *dev) { ktest_fire_tick(dev); }

constinit struct cpumask this_cpu_mask;
const struct cpumask *local_mask(void)
{
	cpumask_clear(&this_cpu_mask);
	cpumask_set_cpu(smp_processor_id(), &this_cpu_mask);
	return &this_cpu_mask;
}

unsigned int programs;
unsigned long last_ticks;
int fake_next_event(unsigned long ticks, struct clock_event_device *dev)
{
	programs++;
	last_ticks = ticks;
	return 0;
}

constinit struct clock_event_device periodic_dev = {
	.set_next_event = fake_next_event,
	.features = CLOCK_EVT_FEAT_PERIODIC,
	.name = "ktest-periodic",
	.rating = 100,
	.irq = -1,
};

constinit struct clock_event_device oneshot_dev = {
	.set_next_event = fake_next_event,
	.features = CLOCK_EVT_FEAT_ONESHOT,
	.name = "ktest-oneshot",
	.rating = 200,
	.irq = -1,
};

// The processor's generic timer, when it has one.
bool has_generic_timer(void)
{
	u32 pfr1;
	__asm__("mrc p15, 0, %0, c0, c1, 1" : "=r"(pfr1));
	return (pfr1 >> 16) & 0xf;
}

u32 cntfrq(void)
{
	u32 v;
	__asm__ volatile("mrc p15, 0, %0, c14, c0, 0" : "=r"(v));
	return v;
}

u64 cntvct_read(struct clocksource *cs)
{
	u32 lo, hi;
	__asm__ volatile("isb\n\tmrrc p15, 1, %0, %1, c14" : "=r"(lo), "=r"(hi) : : "memory");
	return ((u64)hi << 32) | lo;
}

constinit struct clocksource cntvct_cs = {
	.read = cntvct_read,
	.mask = CLOCKSOURCE_MASK(56),
	.name = "ktest-cntvct",
	.list = LIST_HEAD_INIT(cntvct_cs.list),
	// Better than the generic timer's own clock source.
	.rating = 401,
	.flags = CLOCK_SOURCE_IS_CONTINUOUS,
};

// Reads that must never go back; returns how many did.
int backward_reads(int n)
{
	ktime_t last = ktime_get();
	int bad = 0;

	for (int i = 0; i < n; i++) {
		ktime_t now = ktime_get();
		bad += now < last;
		last = now;
	}
	return bad;
}

} // namespace

// Jiffies, unless the generic timer gave a counter.
KTEST(time, boot_clock_source)
{
	// The registration line itself is checked on the console of every boot.
	KEXPECT_EQ(finished_booting, 1);
	if (arch_timer_get_rate())
		KEXPECT_STREQ(curr_clocksource->name, "arch_sys_counter");
	else
		KEXPECT_EQ(curr_clocksource, clocksource_default_clock());
	KEXPECT_EQ(tk_core.timekeeper.tkr_mono.clock, curr_clocksource);
	KEXPECT_EQ(clocksource_default_clock()->max_idle_ns, 7645041785100000ull);
}

// The suites run in any order: one case owns both devices.
KTEST(time, periodic_then_emulated_tick)
{
	// A real timer owns the tick (the gic suite checks it): the test
	// devices could not take over.
	if (tick_get_device(smp_processor_id())->evtdev)
		return;
	periodic_dev.cpumask = local_mask();
	clockevents_config_and_register(&periodic_dev, 1000000, 1, 0x7fffffff);
	KASSERT_EQ(tick_get_device(smp_processor_id())->evtdev, &periodic_dev);
	KEXPECT_TRUE(clockevent_state_periodic(&periodic_dev));
	KEXPECT_EQ(tick_do_timer_cpu, (int)smp_processor_id());

	u64 j = get_jiffies_64();
	ktime_t t = ktime_get();
	for (int i = 0; i < 3; i++)
		fire(&periodic_dev);
	KEXPECT_EQ(get_jiffies_64(), j + 3);
	// On the jiffies clock source time moves by whole ticks.
	KEXPECT_EQ(ktime_get() - t, 3 * TICK_NSEC);

	oneshot_dev.cpumask = local_mask();
	clockevents_config_and_register(&oneshot_dev, 1000000, 1, 0x7fffffff);
	// The better one-shot device takes over and emulates the period.
	KASSERT_EQ(tick_get_device(smp_processor_id())->evtdev, &oneshot_dev);
	KEXPECT_TRUE(clockevent_state_detached(&periodic_dev));
	KEXPECT_TRUE(clockevent_state_oneshot(&oneshot_dev));

	j = get_jiffies_64();
	for (int i = 0; i < 3; i++) {
		ktime_t next = oneshot_dev.next_event;
		unsigned int before = programs;
		fire(&oneshot_dev);
		KEXPECT_EQ(oneshot_dev.next_event, next + TICK_NSEC);
		KEXPECT_EQ(programs, before + 1);
	}
	KEXPECT_EQ(get_jiffies_64(), j + 3);
	// 4 ms at 1 MHz.
	KEXPECT_GE(last_ticks, 3999ul);
	KEXPECT_LE(last_ticks, 4000ul);
}

KTEST(time, better_clocksource_takes_over)
{
	if (!has_generic_timer())
		return; // no counter to read on this processor
	struct clocksource *boot_cs = curr_clocksource;
	KEXPECT_EQ(backward_reads(50000), 0);
	KEXPECT_EQ(clocksource_register_hz(&cntvct_cs, cntfrq()), 0);
	KEXPECT_EQ(curr_clocksource, &cntvct_cs);
	KEXPECT_TRUE(log_has("clocksource: Switched to clocksource ktest-cntvct"));
	ktime_t t = ktime_get();
	KEXPECT_EQ(backward_reads(50000), 0);
	// The counter runs without the tick.
	KEXPECT_GT(ktime_get(), t);
	KEXPECT_TRUE(timekeeping_valid_for_hres());

	// Back to jiffies through the sysfs file, and the override cleared;
	// in one-shot (high-resolution) mode jiffies is refused.
	KEXPECT_EQ(current_clocksource_store("jiffies\n", 8), 8);
	if (tick_oneshot_mode_active())
		KEXPECT_EQ(curr_clocksource, &cntvct_cs);
	else
		KEXPECT_EQ(curr_clocksource, clocksource_default_clock());
	KEXPECT_EQ(backward_reads(1000), 0);
	KEXPECT_EQ(clocksource_unregister(&cntvct_cs), 0);
	KEXPECT_EQ(current_clocksource_store("\n", 1), 1);
	KEXPECT_EQ(curr_clocksource, boot_cs);
}

// msleep(1) asks for two jiffies: never less than one full tick beyond the
// millisecond asked, and within three ticks unless background work delays
// the wake-up (so the shortest of a few runs is checked).
KTEST(time, msleep_one_by_the_counter)
{
	if (!has_generic_timer())
		return;
	u64 rate = cntfrq(), shortest = ~0ull;
	for (int i = 0; i < 5; i++) {
		u64 t0 = cntvct_read(nullptr);
		unsigned long j0 = jiffies;
		msleep(1);
		u64 us = (cntvct_read(nullptr) - t0) * 1000000 / rate;
		// One millisecond rounds up to a jiffy, plus one for the partial
		// jiffy at the start. A late tick catches jiffies up in one step,
		// so the counter may show less than two periods; jiffies may not.
		KEXPECT_GE(jiffies - j0, 2ul);
		if (us < shortest)
			shortest = us;
	}
	KEXPECT_LE(shortest, 12500ull);
}

// Sleeps need a tick: the machines without a timer driver yet have none.
static bool ticking()
{
	return tick_get_device(raw_smp_processor_id())->evtdev != nullptr;
}

KTEST(time, usleep_range_never_early)
{
	if (!ticking())
		return;
	for (int i = 0; i < 20; i++) {
		ktime_t t0 = ktime_get();
		usleep_range_state(100, 200, TASK_STATE_UNINTERRUPTIBLE);
		KEXPECT_GE(ktime_get() - t0, 100000);
	}
}

// The vDSO page: counter mode on the generic timer's counter, none on
// jiffies, whose coarse clocks still move.
KTEST(time, vdso_page_follows_the_clock_source)
{
	struct vdso_data *vd = vdso_data;
	bool counter = !strcmp(curr_clocksource->name, "arch_sys_counter");
	KEXPECT_EQ(vd[CS_HRES_COARSE].clock_mode, counter ? VDSO_CLOCKMODE_ARCHTIMER : VDSO_CLOCKMODE_NONE);
	KEXPECT_EQ(vd[CS_RAW].clock_mode, vd[CS_HRES_COARSE].clock_mode);
	if (!ticking())
		return;
	u64 coarse = vd[CS_HRES_COARSE].basetime[CLOCK_MONOTONIC_COARSE].sec * NSEC_PER_SEC +
		     vd[CS_HRES_COARSE].basetime[CLOCK_MONOTONIC_COARSE].nsec;
	msleep(20);
	u64 later = vd[CS_HRES_COARSE].basetime[CLOCK_MONOTONIC_COARSE].sec * NSEC_PER_SEC +
		    vd[CS_HRES_COARSE].basetime[CLOCK_MONOTONIC_COARSE].nsec;
	KEXPECT_GE(later - coarse, 12000000ull);
	if (counter) {
		// The monotonic base is at most a few ticks behind the clock.
		const struct vdso_timestamp &b = vd[CS_HRES_COARSE].basetime[CLOCK_MONOTONIC];
		s64 base = (s64)(b.sec * NSEC_PER_SEC + (b.nsec >> vd[CS_HRES_COARSE].shift));
		s64 now = ktime_get();
		KEXPECT_LE(base, now);
		KEXPECT_LT(now - base, 1000000000ll);
		KEXPECT_EQ(vd[CS_HRES_COARSE].mult, tk_core.timekeeper.tkr_mono.mult);
	}
}
