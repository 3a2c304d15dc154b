// Delay-loop calibration against a simulated delay timer and tick: the
// preset and timer-derived values, the direct method with its outlier and
// wrap handling, and the converging method. Each case runs in a child
// process: the BogoMIPS line is printed once per boot.
#include "kernel_test.h"
#include <telvo/sprintf.h>
#include <telvo/string.h>
#include <atomic>
#include <chrono>
#include <thread>
#include <telvo/delay.h>
#include <telvo/jiffies.h>
#include <telvo/percpu.h>
#include <telvo/errno.h>

extern "C" {
extern percpu<unsigned long> cpu_loops_per_jiffy;
}

namespace {

/*
 * The simulated machine: a counter (timer units, also delay-loop
 * iterations) and ticks of a programmable length in counter units. Each
 * timer read costs read_step units.
 */
struct Sim {
	std::atomic<unsigned long long> now{ 0 };
	unsigned long long counter_offset = 0;
	unsigned long read_step = 1;
	bool timer = true;
	unsigned long long (*tick_len)(unsigned long long tick) = [](unsigned long long) { return 1000ULL; };
	u64 jiffies_base = 0;
	std::atomic<bool> stop{ false };
} sim;

// The tick that contains time t and the time its successor starts.
void tick_of(unsigned long long t, unsigned long long *tick, unsigned long long *next_edge)
{
	unsigned long long j = 0, edge = sim.tick_len(0);
	while (edge <= t)
		edge += sim.tick_len(++j);
	*tick = j;
	*next_edge = edge;
}

void advance(unsigned long long units)
{
	unsigned long long t = sim.now += units, tick, edge;
	tick_of(t, &tick, &edge);
	__atomic_store_n(&jiffies_64, sim.jiffies_base + tick, __ATOMIC_SEQ_CST);
}

void start_sim()
{
	sim.jiffies_base = jiffies_64;
	advance(0);
}

/*
 * The tick itself for the converging method, which spins on jiffies: when
 * the counter has stood still for a while, time jumps to the next tick.
 */
void ticker()
{
	unsigned long long last = sim.now;
	while (!sim.stop) {
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
		unsigned long long t = sim.now, tick, edge;
		if (t == last) {
			tick_of(t, &tick, &edge);
			advance(edge - t);
		}
		last = sim.now;
	}
}

std::string run_calibration()
{
	host_log_take();
	calibrate_delay();
	return host_log_take();
}

std::string bogomips(unsigned long lpj)
{
	char buf[64];
	snprintf(buf, sizeof(buf), "%lu.%02lu BogoMIPS (lpj=%lu)\n", lpj / 2000, (lpj / 20) % 100, lpj);
	return buf;
}

// Runs f in a child process; its failures fail the test.
template <typename F> void in_child(F f)
{
	EXPECT_EXIT(
		{
			f();
			exit(::testing::Test::HasFailure() ? 1 : 0);
		},
		::testing::ExitedWithCode(0), "");
}

TEST(Calibrate, PresetValueAndCachedCpu)
{
	in_child([] {
		char value[] = "1000000";
		EXPECT_EQ(lpj_setup(value), 1);
		EXPECT_EQ(preset_lpj, 1000000ul);
		EXPECT_EQ(run_calibration(), "\0016Calibrating delay loop (skipped) preset value.. \001c500.00 BogoMIPS "
					     "(lpj=1000000)\n");
		EXPECT_EQ(loops_per_jiffy, 1000000ul);
		EXPECT_EQ(per_cpu(cpu_loops_per_jiffy, raw_smp_processor_id()), 1000000ul);

		// The same CPU again (hot-plugged back): its own value, silently.
		preset_lpj = 5;
		EXPECT_EQ(run_calibration(), "");
		EXPECT_EQ(loops_per_jiffy, 1000000ul);
	});
	in_child([] {
		char value[] = "0x1e240";
		EXPECT_EQ(lpj_setup(value), 1);
		EXPECT_EQ(preset_lpj, 123456ul);
		std::string log = run_calibration();
		EXPECT_NE(log.find("61.72 BogoMIPS (lpj=123456)\n"), std::string::npos) << log;
	});
}

TEST(Calibrate, ValueFromTheTimerFrequency)
{
	in_child([] {
		lpj_fine = 250000;
		EXPECT_EQ(run_calibration(),
			  "\0016Calibrating delay loop (skipped), value calculated using timer frequency.. \001c" +
				  bogomips(250000));
		EXPECT_EQ(bogomips(250000), "125.00 BogoMIPS (lpj=250000)\n");
		// Another CPU: the architecture hands out the same value, silently.
		std::thread other([] {
			EXPECT_EQ(run_calibration(), "");
			EXPECT_EQ(per_cpu(cpu_loops_per_jiffy, raw_smp_processor_id()), 250000ul);
		});
		other.join();
	});
}

TEST(Calibrate, DirectMethodDropsTheOutlier)
{
	in_child([] {
		// Attempt i measures ticks 4i + 2 and 4i + 3: make attempt 2 slow.
		sim.tick_len = [](unsigned long long j) { return (j == 10 || j == 11) ? 1500ULL : 1000ULL; };
		start_sim();
		std::string log = run_calibration();
		EXPECT_NE(log.find("calibrate_delay_direct() dropping max bogoMips estimate 2 = 150"), std::string::npos)
			<< log;
		EXPECT_EQ(log.find("dropping min"), std::string::npos) << log;
		EXPECT_GE(loops_per_jiffy, 1000ul);
		EXPECT_LE(loops_per_jiffy, 1004ul);
		EXPECT_NE(log.find("Calibrating delay using timer specific routine.. \001c" + bogomips(loops_per_jiffy)),
			  std::string::npos)
			<< log;
	});
	in_child([] {
		// A fast outlier is the minimum.
		sim.tick_len = [](unsigned long long j) { return (j == 6 || j == 7) ? 600ULL : 1000ULL; };
		start_sim();
		std::string log = run_calibration();
		EXPECT_NE(log.find("calibrate_delay_direct() dropping min bogoMips estimate 1 = 60"), std::string::npos)
			<< log;
		EXPECT_GE(loops_per_jiffy, 1000ul);
		EXPECT_LE(loops_per_jiffy, 1004ul);
	});
}

TEST(Calibrate, DirectMethodIgnoresACounterWrap)
{
	in_child([] {
		// The counter wraps during the first attempt.
		sim.counter_offset = ~0ULL - 2500;
		start_sim();
		std::string log = run_calibration();
		EXPECT_NE(log.find("calibrate_delay_direct() ignoring timer_rate as we had a TSC wrap around start="),
			  std::string::npos)
			<< log;
		EXPECT_GE(loops_per_jiffy, 1000ul);
		EXPECT_LE(loops_per_jiffy, 1004ul);
	});
}

TEST(Calibrate, ConvergingWithoutATimer)
{
	in_child([] {
		// No delay timer: no message from the direct method.
		sim.timer = false;
		sim.tick_len = [](unsigned long long) { return 1000000ULL; };
		start_sim();
		std::thread t(ticker);
		std::string log = run_calibration();
		sim.stop = true;
		t.join();
		EXPECT_EQ(log.find("calibrate_delay_direct()"), std::string::npos) << log;
		EXPECT_NE(log.find("Calibrating delay loop... \001c" + bogomips(loops_per_jiffy)), std::string::npos)
			<< log;
		// About eight bits of precision, from below.
		EXPECT_LT(loops_per_jiffy, 1000000ul);
		EXPECT_GE(loops_per_jiffy, 1000000ul - 1000000ul / 128);
	});
	in_child([] {
		// A timer too coarse for the direct method: its failure, then the
		// converging method.
		sim.read_step = 20000;
		sim.tick_len = [](unsigned long long) { return 100000ULL; };
		start_sim();
		std::thread t(ticker);
		std::string log = run_calibration();
		sim.stop = true;
		t.join();
		EXPECT_NE(log.find("calibrate_delay_direct() failed to get a good estimate for loops_per_jiffy.\n"
				   "Probably due to long platform interrupts. Consider using \"lpj=\" boot option.\n"),
			  std::string::npos)
			<< log;
		EXPECT_NE(log.find("Calibrating delay loop... "), std::string::npos) << log;
		EXPECT_LT(loops_per_jiffy, 100000ul);
		EXPECT_GE(loops_per_jiffy, 100000ul - 100000ul / 128);
	});
}

} // namespace

// The architecture's side, over the simulated machine.
extern "C" int read_current_timer(unsigned long *timer_val)
{
	if (!sim.timer)
		return -ENXIO;
	advance(sim.read_step);
	*timer_val = (unsigned long)(sim.now + sim.counter_offset);
	return 0;
}

extern "C" void __delay(unsigned long loops)
{
	advance(loops);
}

extern "C" unsigned long calibrate_delay_is_known(void)
{
	return lpj_fine;
}

extern "C" void calibration_delay_done(void) {}
