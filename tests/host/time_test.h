#pragma once
// The time core on a fake counter and fake clock-event devices.
#include "kernel_test.h"
#include <atomic>
#include <telvo/clocksource.h>
#include <telvo/clockchips.h>
#include <telvo/timekeeping.h>
#include <telvo/tick.h>
#include <telvo/jiffies.h>
#include <telvo/cpumask.h>
#include <telvo/init.h>
#include "kernel/time/tick-internal.h"
#include "kernel/time/timekeeping_internal.h"

// A free-running counter the tests move by hand.
inline std::atomic<u64> fake_cycles;

inline u64 fake_counter_read(struct clocksource *cs) { return fake_cycles.load() & cs->mask; }

// A counter source of the given width, rating and flags.
inline struct clocksource make_counter(const char *name, int rating, unsigned int bits,
				       unsigned long flags = CLOCK_SOURCE_IS_CONTINUOUS)
{
	struct clocksource cs = {};
	cs.read = fake_counter_read;
	cs.mask = CLOCKSOURCE_MASK(bits);
	cs.name = name;
	cs.rating = rating;
	cs.flags = flags;
	INIT_LIST_HEAD(&cs.list);
	return cs;
}

// Runs a "name=" boot option through the setup table.
inline int run_setup(const char *option, const char *value)
{
	for (const struct obs_kernel_param *p = __start_init_setup; p < __stop_init_setup; p++) {
		if (!strcmp(p->str, option)) {
			std::string v(value);
			return p->setup_func(v.data());
		}
	}
	return -1;
}

/*
 * The time core back at boot: no clock sources but "jiffies", timekeeping
 * on it, no tick devices, selection inert until done_booting().
 */
class TimeCore : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_cycles = 0;
		INIT_LIST_HEAD(&clocksource_list);
		curr_clocksource = nullptr;
		suspend_clocksource = nullptr;
		override_name[0] = 0;
		finished_booting = 0;
		INIT_LIST_HEAD(&clockevent_devices);
		INIT_LIST_HEAD(&clockevents_released);
		unsigned int cpu;
		for_each_possible_cpu(cpu)
			per_cpu(tick_cpu_device, cpu) = {};
		tick_do_timer_cpu = -2;
		tick_do_timer_boot_cpu = -1;
		tick_next_period = 0;
		saved_jiffies_ = jiffies_64;
		jiffies_64 = INITIAL_JIFFIES;
		memset(&tk_core.timekeeper, 0, sizeof(tk_core.timekeeper));
		memset(&shadow_timekeeper, 0, sizeof(shadow_timekeeper));
		EXPECT_EQ(init_jiffies_clocksource(), 0);
		timekeeping_init();
		host_log_take();
		// As at boot, before the stoppers: only this CPU runs, so a
		// clock-source change under stop_machine needs no other CPU.
		saved_online_ = __cpu_online_mask;
		cpumask_clear(&__cpu_online_mask);
		cpumask_set_cpu(smp_processor_id(), &__cpu_online_mask);
	}
	void TearDown() override
	{
		__cpu_online_mask = saved_online_;
		jiffies_64 = saved_jiffies_;
	}

	// The selection runs from here on, as after the fs initcalls.
	void done_booting() { EXPECT_EQ(clocksource_done_booting(), 0); }
	// One tick's worth of jiffies and the wall-time update.
	void jiffies_tick(unsigned long n = 1)
	{
		jiffies_64 += n;
		update_wall_time();
	}
	struct timekeeper &tk() { return tk_core.timekeeper; }

	u64 saved_jiffies_;
	struct cpumask saved_online_;
};
