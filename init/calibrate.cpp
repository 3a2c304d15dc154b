/*
 * Delay-loop calibration: how many iterations of the architecture's delay
 * loop fill one tick, determined once per CPU and reported in BogoMIPS.
 */
#include <telvo/init.h>
#include <telvo/delay.h>
#include <telvo/jiffies.h>
#include <telvo/percpu.h>
#include <telvo/smp.h>
#include <telvo/printk.h>
#include <telvo/kstrtox.h>
#include <telvo/compiler.h>

#ifndef time_before_eq
#define time_before_eq(a, b) time_after_eq(b, a)
#endif

extern "C" {
// Before calibration: the converging method's starting point.
unsigned long loops_per_jiffy = 1UL << 12;
unsigned long preset_lpj;
unsigned long lpj_fine;
DEFINE_PER_CPU(unsigned long, cpu_loops_per_jiffy);
}

// Boot option "lpj=".
extern "C" int __init lpj_setup(char *str)
{
	preset_lpj = simple_strtoul(str, nullptr, 0);
	return 1;
}

namespace {
// Each attempt measures this many ticks.
constexpr unsigned long DELAY_CALIBRATION_TICKS = HZ < 100 ? 1 : HZ / 100;
constexpr int MAX_DIRECT_CALIBRATION_RETRIES = 5;
// The converging method refines to 8 bits.
constexpr unsigned int LPS_PREC = 8;

// Loops per tick measured against the delay timer, or 0.
unsigned long calibrate_delay_direct(void)
{
	unsigned long pre_start, start, post_start;
	unsigned long pre_end, end, post_end;
	unsigned long start_jiffies;
	unsigned long timer_rate_min, timer_rate_max;
	unsigned long good_timer_sum = 0;
	unsigned long good_timer_count = 0;
	unsigned long measured_times[MAX_DIRECT_CALIBRATION_RETRIES];
	int max = -1; // indexes of the largest and smallest good values
	int min = -1;
	int i;

	if (read_current_timer(&pre_start) < 0)
		return 0;

	for (i = 0; i < MAX_DIRECT_CALIBRATION_RETRIES; i++) {
		// The tick edge lies between pre_start and post_start; start is
		// on either side of it. Likewise for the end.
		pre_start = 0;
		read_current_timer(&start);
		start_jiffies = jiffies;
		while (time_before_eq(jiffies, start_jiffies + 1)) {
			pre_start = start;
			read_current_timer(&start);
		}
		read_current_timer(&post_start);

		pre_end = 0;
		end = post_start;
		while (time_before_eq(jiffies, start_jiffies + 1 + DELAY_CALIBRATION_TICKS)) {
			pre_end = end;
			read_current_timer(&end);
		}
		read_current_timer(&post_end);

		timer_rate_max = (post_end - pre_start) / DELAY_CALIBRATION_TICKS;
		timer_rate_min = (pre_end - post_start) / DELAY_CALIBRATION_TICKS;

		if (start >= post_end)
			printk(KERN_NOTICE "calibrate_delay_direct() ignoring timer_rate as we had a TSC wrap around start=%lu >=post_end=%lu\n",
			       start, post_end);
		// Bounds less than 12.5% apart make a good attempt.
		if (start < post_end && pre_start != 0 && pre_end != 0 &&
		    (timer_rate_max - timer_rate_min) < (timer_rate_max >> 3)) {
			good_timer_count++;
			good_timer_sum += timer_rate_max;
			measured_times[i] = timer_rate_max;
			if (max < 0 || timer_rate_max > measured_times[max])
				max = i;
			if (min < 0 || timer_rate_max < measured_times[min])
				min = i;
		} else {
			measured_times[i] = 0;
		}
	}

	// Values too far apart: drop the one farthest from the mean, retry.
	while (good_timer_count > 1) {
		unsigned long estimate = good_timer_sum / good_timer_count;
		unsigned long maxdiff = estimate >> 3;

		if ((measured_times[max] - measured_times[min]) < maxdiff)
			return estimate;

		good_timer_sum = 0;
		good_timer_count = 0;
		if ((measured_times[max] - estimate) < (estimate - measured_times[min])) {
			printk(KERN_NOTICE "calibrate_delay_direct() dropping min bogoMips estimate %d = %lu\n", min,
			       measured_times[min]);
			measured_times[min] = 0;
			min = max;
		} else {
			printk(KERN_NOTICE "calibrate_delay_direct() dropping max bogoMips estimate %d = %lu\n", max,
			       measured_times[max]);
			measured_times[max] = 0;
			max = min;
		}

		for (i = 0; i < MAX_DIRECT_CALIBRATION_RETRIES; i++) {
			if (measured_times[i] == 0)
				continue;
			good_timer_count++;
			good_timer_sum += measured_times[i];
			if (measured_times[i] < measured_times[min])
				min = i;
			if (measured_times[i] > measured_times[max])
				max = i;
		}
	}

	printk(KERN_NOTICE "calibrate_delay_direct() failed to get a good estimate for loops_per_jiffy.\n"
			   "Probably due to long platform interrupts. Consider using \"lpj=\" boot option.\n");
	return 0;
}

// Loops per tick by delaying against the tick itself.
unsigned long calibrate_delay_converge(void)
{
	unsigned long lpj, lpj_base, ticks, loopadd, loopadd_base, chop_limit;
	unsigned long trials = 0, band = 0, trial_in_band = 0;

	lpj = 1UL << 12;

	// Start at a tick edge.
	ticks = jiffies;
	while (ticks == jiffies)
		cpu_relax();
	// Accelerate until a tick passes: bands of 2^band trials of band x lpj.
	ticks = jiffies;
	do {
		if (++trial_in_band == (1UL << band)) {
			++band;
			trial_in_band = 0;
		}
		__delay(lpj * band);
		trials += band;
	} while (ticks == jiffies);

	// That overshot: retreat to an underestimate; the last step bounds
	// the undershoot.
	trials -= band;
	loopadd_base = lpj * band;
	lpj_base = lpj * trials;

recalibrate:
	lpj = lpj_base;
	loopadd = loopadd_base;

	// Binary approximation of one tick, to LPS_PREC bits.
	chop_limit = lpj >> LPS_PREC;
	while (loopadd > chop_limit) {
		lpj += loopadd;
		ticks = jiffies;
		while (ticks == jiffies)
			cpu_relax();
		ticks = jiffies;
		__delay(lpj);
		if (jiffies != ticks) // longer than a tick
			lpj -= loopadd;
		loopadd >>= 1;
	}
	// Every addition kept: the start was far too low.
	if (lpj + loopadd * 2 == lpj_base + loopadd_base * 2) {
		lpj_base = lpj;
		loopadd_base <<= 2;
		goto recalibrate;
	}
	return lpj;
}
} // namespace

extern "C" void calibrate_delay(void)
{
	static bool printed;
	unsigned int this_cpu = smp_processor_id();
	unsigned long lpj;

	if (per_cpu(cpu_loops_per_jiffy, this_cpu)) {
		lpj = per_cpu(cpu_loops_per_jiffy, this_cpu);
		if (!printed)
			pr_info("Calibrating delay loop (skipped) already calibrated this CPU");
	} else if (preset_lpj) {
		lpj = preset_lpj;
		if (!printed)
			pr_info("Calibrating delay loop (skipped) preset value.. ");
	} else if (!printed && lpj_fine) {
		lpj = lpj_fine;
		pr_info("Calibrating delay loop (skipped), value calculated using timer frequency.. ");
	} else if ((lpj = calibrate_delay_is_known())) {
		;
	} else if ((lpj = calibrate_delay_direct()) != 0) {
		if (!printed)
			pr_info("Calibrating delay using timer specific routine.. ");
	} else {
		if (!printed)
			pr_info("Calibrating delay loop... ");
		lpj = calibrate_delay_converge();
	}
	per_cpu(cpu_loops_per_jiffy, this_cpu) = lpj;
	if (!printed)
		pr_cont("%lu.%02lu BogoMIPS (lpj=%lu)\n", lpj / (500000 / HZ), (lpj / (5000 / HZ)) % 100, lpj);

	loops_per_jiffy = lpj;
	printed = true;

	calibration_delay_done();
}

__setup("lpj=", lpj_setup);
