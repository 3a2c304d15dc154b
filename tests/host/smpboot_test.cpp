// The CPU death handshake between a survivor and a dying CPU, each played
// by a host thread (and so by a CPU of its own, see host_support.cpp).
#include <atomic>
#include <chrono>
#include <thread>
#include "kernel_test.h"
#include "sched_host.h"
#include <telvo/smpboot.h>
#include <telvo/errno.h>

namespace {

struct HandshakeCase {
	const char *name;
	// When the dying CPU reports: before the survivor waits, after this
	// many milliseconds of its wait, or never within the wait.
	int report_after_ms;
	int seconds;
	bool wait_result;
	int state_after_wait;
	bool report_result;
	int state_after_report;
	int check_up_prepare_after;
};

constexpr int BEFORE = -1;
constexpr int LATE = -2;

const HandshakeCase cases[] = {
	{ "dead before the wait", BEFORE, 1, true, CPU_POST_DEAD, true, CPU_POST_DEAD, 0 },
	{ "dead during the wait", 30, 1, true, CPU_POST_DEAD, true, CPU_POST_DEAD, 0 },
	{ "dead after the survivor gave up", LATE, 1, false, CPU_BROKEN, false, CPU_DEAD_FROZEN, -EBUSY },
};

TEST(CpuDeathHandshake, SurvivorAndDyingCpuAgree)
{
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::atomic<int> cpu{ -1 };
		std::atomic<bool> go{ false }, reported{ false };
		std::atomic<bool> report_result{ false };

		std::thread dying([&] {
			cpu.store((int)smp_processor_id());
			while (!go.load())
				std::this_thread::yield();
			report_result.store(cpu_report_death());
			reported.store(true);
		});
		while (cpu.load() < 0)
			std::this_thread::yield();
		int n = cpu.load();

		// Brought up, as before a death.
		per_cpu(cpu_hotplug_state, n) = CPU_POST_DEAD;
		ASSERT_EQ(cpu_check_up_prepare(n), 0);
		cpu_set_state_online(n);
		ASSERT_EQ(cpu_report_state(n), CPU_ONLINE);

		if (c.report_after_ms == BEFORE) {
			go.store(true);
			while (!reported.load())
				std::this_thread::yield();
		}
		bool wait_result = !c.wait_result;
		std::thread timer;
		if (c.report_after_ms >= 0)
			timer = std::thread([&] {
				std::this_thread::sleep_for(std::chrono::milliseconds(c.report_after_ms));
				go.store(true);
			});
		{
			HostTask survivor([&] { wait_result = cpu_wait_death((unsigned int)n, c.seconds); });
		}
		if (timer.joinable())
			timer.join();
		EXPECT_EQ(wait_result, c.wait_result);
		if (c.report_after_ms == LATE) {
			EXPECT_EQ(cpu_report_state(n), c.state_after_wait);
			go.store(true);
		}
		dying.join();
		EXPECT_EQ(report_result.load(), c.report_result);
		EXPECT_EQ(cpu_report_state(n), c.state_after_report);
		EXPECT_EQ(cpu_check_up_prepare(n), c.check_up_prepare_after);
		// A bring-up after a late death resets the state.
		cpu_set_state_online(n);
		EXPECT_EQ(cpu_report_state(n), CPU_ONLINE);
		per_cpu(cpu_hotplug_state, n) = CPU_POST_DEAD;
	}
}

} // namespace
