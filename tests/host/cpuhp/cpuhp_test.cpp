// The CPU-hotplug walk with fake steps: the architecture's start and
// take-down are played here on the calling thread, and with no hotplug
// thread the target's steps run synchronously in the caller.
#include "kernel_test.h"
#include "kernel/cpuhp_internal.h"
#include <telvo/cpumask.h>
#include <telvo/smpboot.h>
#include <telvo/sched.h>
#include <telvo/errno.h>

namespace {

constexpr unsigned int CPU = 3;

std::vector<std::string> calls;
int fail_state = -1, fail_err = 0;

std::string entry(const char *dir, int state) { return std::string(dir) + std::to_string(state); }

int fake_up_at(unsigned int cpu, int state)
{
	calls.push_back(entry("u", state));
	return state == fail_state ? fail_err : 0;
}

int fake_down_at(unsigned int cpu, int state)
{
	calls.push_back(entry("d", state));
	return 0;
}

// One startup and teardown per state, generated.
template <int S> int fake_up(unsigned int cpu) { return fake_up_at(cpu, S); }
template <int S> int fake_down(unsigned int cpu) { return fake_down_at(cpu, S); }

struct fake_instance {
	struct hlist_node node;
	int id;
	bool fail;
};

int multi_up(unsigned int cpu, struct hlist_node *node)
{
	auto *in = container_of(node, struct fake_instance, node);
	calls.push_back("mu" + std::to_string(in->id));
	return in->fail ? -EIO : 0;
}

int multi_down(unsigned int cpu, struct hlist_node *node)
{
	auto *in = container_of(node, struct fake_instance, node);
	calls.push_back("md" + std::to_string(in->id));
	return 0;
}

// The fake CPU's idle task.
struct task_struct fake_idle;

// The walk's states with fake callbacks: PREPARE, STARTING and ONLINE ones.
constexpr int PREPARE_A = 5, PREPARE_B = 47, STARTING_A = 95, STARTING_B = 120, ONLINE_A = 157, ONLINE_B = 198,
	      ONLINE_C = 236;

} // namespace

// The architecture, played here: the new CPU runs its STARTING steps and
// reaches its idle entry at once; the dying one goes offline.
extern "C" int __cpu_up(unsigned int cpu, struct task_struct *idle)
{
	host_set_cpu((int)cpu);
	notify_cpu_starting(cpu);
	set_cpu_online(cpu, true);
	cpuhp_online_idle(CPUHP_AP_ONLINE_IDLE);
	host_set_cpu(-1);
	return 0;
}

extern "C" int __cpu_disable(void)
{
	set_cpu_online(smp_processor_id(), false);
	return 0;
}

// Runs fn on the (one) CPU of the mask, then that CPU's idle loop reports
// it dead.
extern "C" int stop_machine_cpuslocked(int (*fn)(void *), void *data, const struct cpumask *cpus)
{
	host_set_cpu((int)cpumask_first(cpus));
	int ret = fn(data);
	if (!ret)
		cpuhp_report_idle_dead();
	host_set_cpu(-1);
	return ret;
}

// A cross-CPU call reaches its target at once; no stopper threads exist.
extern "C" int smp_call_function_single(int cpu, void (*func)(void *), void *info, int wait)
{
	func(info);
	return 0;
}

extern "C" void stop_machine_park(int cpu) {}
// RCU plays no part in these walks (its steps are out of the table too).
extern "C" void rcu_cpu_starting(unsigned int cpu) {}
extern "C" void rcu_report_dead(unsigned int cpu) {}
extern "C" void rcutree_migrate_callbacks(int cpu) {}
extern "C" void stop_machine_unpark(int cpu) {}

class Cpuhp : public ::testing::Test {
protected:
	struct cpuhp_step_table saved_steps;
	struct cpumask saved_present;

	void SetUp() override
	{
		saved_steps = cpuhp_hp_states;
		saved_present = __cpu_present_mask;
		// Only the two steps that start and stop the CPU stay.
		for (int i = CPUHP_OFFLINE; i <= CPUHP_ONLINE; i++) {
			if (i == CPUHP_BRINGUP_CPU || i == CPUHP_TEARDOWN_CPU)
				continue;
			cpuhp_hp_states[i] = {};
		}
		set_step(PREPARE_A, fake_up<PREPARE_A>, fake_down<PREPARE_A>);
		set_step(PREPARE_B, fake_up<PREPARE_B>, fake_down<PREPARE_B>);
		set_step(STARTING_A, fake_up<STARTING_A>, fake_down<STARTING_A>);
		set_step(STARTING_B, fake_up<STARTING_B>, nullptr);
		set_step(ONLINE_A, fake_up<ONLINE_A>, fake_down<ONLINE_A>);
		set_step(ONLINE_B, nullptr, fake_down<ONLINE_B>);
		set_step(ONLINE_C, fake_up<ONLINE_C>, fake_down<ONLINE_C>);
		cpuhp_hp_states[CPUHP_ONLINE].name = "online";

		for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
			struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);
			if (st->fail == 0) // never set up
				st->fail = CPUHP_INVALID;
			init_completion(&st->done_up);
			init_completion(&st->done_down);
			if (cpu != CPU)
				st->state = st->target = CPUHP_ONLINE;
		}
		struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, CPU);
		st->state = st->target = CPUHP_OFFLINE;
		st->fail = CPUHP_INVALID;
		set_cpu_online(CPU, false);
		cpumask_setall(&__cpu_present_mask);
		per_cpu(idle_threads, CPU) = &fake_idle;
		calls.clear();
		fail_state = -1;
		(void)host_log_take();
	}

	void TearDown() override
	{
		cpuhp_hp_states = saved_steps;
		__cpu_present_mask = saved_present;
		set_cpu_online(CPU, true);
		per_cpu(idle_threads, CPU) = nullptr;
	}

	static void set_step(int state, int (*up)(unsigned int), int (*down)(unsigned int))
	{
		cpuhp_hp_states[state].name = "fake";
		cpuhp_hp_states[state].startup = up;
		cpuhp_hp_states[state].teardown = down;
	}

	static struct cpuhp_cpu_state *st() { return per_cpu_ptr(&cpuhp_state, CPU); }

	static int up()
	{
		return cpu_up(CPU, CPUHP_ONLINE);
	}

	static int down() { return _cpu_down(CPU, 0, CPUHP_OFFLINE); }

	static std::string joined()
	{
		std::string s;
		for (const auto &c : calls)
			s += (s.empty() ? "" : " ") + c;
		return s;
	}
};

TEST_F(Cpuhp, WalksUpAndDownInStateOrder)
{
	ASSERT_EQ(up(), 0);
	EXPECT_EQ(joined(), "u5 u47 u95 u120 u157 u236");
	EXPECT_EQ(st()->state, CPUHP_ONLINE);
	EXPECT_TRUE(cpu_online(CPU));
	EXPECT_FALSE(cpu_dying(CPU));

	calls.clear();
	ASSERT_EQ(down(), 0);
	// Steps without a teardown (120) are passed without a call.
	EXPECT_EQ(joined(), "d236 d198 d157 d95 d47 d5");
	EXPECT_EQ(st()->state, CPUHP_OFFLINE);
	EXPECT_FALSE(cpu_online(CPU));
	EXPECT_TRUE(cpu_dying(CPU));
	EXPECT_EQ(host_log_take().find("WARNING"), std::string::npos);
}

TEST_F(Cpuhp, InjectedFailureRollsBackToTheStart)
{
	const struct {
		int fail;
		const char *log;
	} cases[] = {
		{ PREPARE_A, "" },
		{ PREPARE_B, "u5 d5" },
		{ ONLINE_A, "u5 u47 u95 u120 d95 d47 d5" },
		// The rollback calls every teardown on the way (198 has no startup).
		{ ONLINE_C, "u5 u47 u95 u120 u157 d198 d157 d95 d47 d5" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.fail);
		calls.clear();
		st()->fail = (enum cpuhp_state)c.fail;
		EXPECT_EQ(up(), -EAGAIN);
		EXPECT_EQ(joined(), c.log);
		EXPECT_EQ(st()->fail, CPUHP_INVALID);
		EXPECT_EQ(st()->state, CPUHP_OFFLINE);
		EXPECT_FALSE(cpu_online(CPU));
	}
	// Taking down fails at an ONLINE step and comes back up.
	ASSERT_EQ(up(), 0);
	calls.clear();
	st()->fail = (enum cpuhp_state)ONLINE_A;
	EXPECT_EQ(down(), -EAGAIN);
	EXPECT_EQ(joined(), "d236 d198 u236");
	EXPECT_EQ(st()->state, CPUHP_ONLINE);
	EXPECT_TRUE(cpu_online(CPU));
	EXPECT_FALSE(cpu_dying(CPU));
}

TEST_F(Cpuhp, MultiInstanceStepRollsBackOnlyTheInstancesDone)
{
	static struct fake_instance in[4];
	constexpr int MULTI = 210;

	cpuhp_hp_states[MULTI].name = "multi";
	cpuhp_hp_states[MULTI].multi_instance = true;
	cpuhp_hp_states[MULTI].startup = cpuhp_single_form(multi_up);
	cpuhp_hp_states[MULTI].teardown = cpuhp_single_form(multi_down);
	INIT_HLIST_HEAD(&cpuhp_hp_states[MULTI].list);
	// Added at the head: the walk meets 4, 3, 2, 1.
	for (int i = 0; i < 4; i++) {
		in[i] = { {}, i + 1, i == 1 };
		ASSERT_EQ(__cpuhp_state_add_instance((enum cpuhp_state)MULTI, &in[i].node, false), 0);
	}
	EXPECT_EQ(up(), -EIO);
	EXPECT_EQ(joined(), "u5 u47 u95 u120 u157 mu4 mu3 mu2 md4 md3 d198 d157 d95 d47 d5");
	EXPECT_EQ(st()->state, CPUHP_OFFLINE);
}

TEST_F(Cpuhp, StartingFailureFailsTheBringUp)
{
	fail_state = STARTING_A;
	fail_err = -EIO;
	EXPECT_EQ(up(), -EIO);
	// Logged, the walk went on, and the CPU was taken down again.
	EXPECT_EQ(joined(), "u5 u47 u95 u120 d95 d47 d5");
	EXPECT_NE(host_log_take().find("CPU 3 UP state fake (95) failed (-5)"), std::string::npos);
	EXPECT_EQ(st()->state, CPUHP_OFFLINE);
	EXPECT_FALSE(cpu_online(CPU));
}

TEST_F(Cpuhp, DynamicStatesRunOutAndAreReused)
{
	const struct {
		enum cpuhp_state dyn;
		int first, count;
	} ranges[] = {
		{ CPUHP_BP_PREPARE_DYN, 71, 21 },
		{ CPUHP_AP_ONLINE_DYN, 202, 31 },
	};
	for (const auto &r : ranges) {
		for (int i = 0; i < r.count; i++)
			EXPECT_EQ(__cpuhp_setup_state(r.dyn, "dyn", false, nullptr, nullptr, false), r.first + i);
		EXPECT_EQ(__cpuhp_setup_state(r.dyn, "dyn", false, nullptr, nullptr, false), -ENOSPC);
		EXPECT_NE(host_log_take().find("No more dynamic states available for CPU hotplug"), std::string::npos);
		__cpuhp_remove_state((enum cpuhp_state)(r.first + 4), false);
		EXPECT_EQ(__cpuhp_setup_state(r.dyn, "dyn", false, nullptr, nullptr, false), r.first + 4);
	}
	// Fixed states: taken, out of range, unnamed.
	EXPECT_EQ(__cpuhp_setup_state((enum cpuhp_state)PREPARE_A, "again", false, nullptr, nullptr, false), -EBUSY);
	EXPECT_EQ(__cpuhp_setup_state(CPUHP_ONLINE, "x", false, nullptr, nullptr, false), -EINVAL);
	EXPECT_EQ(__cpuhp_setup_state(CPUHP_OFFLINE, "x", false, nullptr, nullptr, false), -EINVAL);
	EXPECT_EQ(__cpuhp_setup_state((enum cpuhp_state)30, nullptr, false, nullptr, nullptr, false), -EINVAL);
}

// Registering with invoke calls the startup on the CPUs at or above the
// state only, and a failure rolls back the CPUs already called.
TEST_F(Cpuhp, InstallInvokesOnCpusPastTheState)
{
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		if (cpu != CPU)
			per_cpu_ptr(&cpuhp_state, cpu)->state = cpu < 5 ? CPUHP_ONLINE : CPUHP_OFFLINE;
	EXPECT_EQ(__cpuhp_setup_state((enum cpuhp_state)30, "late", true, fake_up<30>, fake_down<30>, false), 0);
	EXPECT_EQ(joined(), "u30 u30 u30 u30");

	calls.clear();
	fail_state = 31;
	fail_err = -ENOMEM;
	// Fails on the first CPU: nothing to roll back, the step is free again.
	EXPECT_EQ(__cpuhp_setup_state((enum cpuhp_state)31, "bad", true, fake_up<31>, fake_down<31>, false), -ENOMEM);
	EXPECT_EQ(cpuhp_hp_states[31].name, nullptr);
	EXPECT_EQ(joined(), "u31");
}

TEST_F(Cpuhp, FailAndTargetFilesValidate)
{
	const struct {
		const char *value;
		bool cpu_up;
		long result;
	} fail_cases[] = {
		{ "-1", true, 3 }, { "47", true, -EINVAL }, { "47", false, 3 }, { "120", false, -EINVAL },
		{ "238", false, -EINVAL }, { "30", false, -EINVAL }, // no callbacks
		{ "157", true, 4 }, { "x", true, -EINVAL },
	};
	for (const auto &c : fail_cases) {
		SCOPED_TRACE(c.value);
		st()->state = c.cpu_up ? CPUHP_ONLINE : CPUHP_OFFLINE;
		EXPECT_EQ(cpuhp_fail_store(CPU, c.value, strlen(c.value) + 1), c.result);
	}
	st()->fail = CPUHP_INVALID;

	st()->state = st()->target = CPUHP_ONLINE;
	EXPECT_EQ(cpuhp_target_store(CPU, "237", 4), 4);
	EXPECT_EQ(cpuhp_target_store(CPU, "100", 4), -EINVAL);
	EXPECT_EQ(cpuhp_target_store(CPU, "oops", 5), -EINVAL);
	char buf[4096];
	EXPECT_GT(cpuhp_target_show(CPU, buf), 0);
	EXPECT_STREQ(buf, "237\n");
}

TEST(CpuMitigations, OptionValues)
{
	const struct {
		const char *value;
		enum cpu_mitigations mode;
		bool rejected;
	} cases[] = {
		{ "off", CPU_MITIGATIONS_OFF, false },
		{ "auto,nosmt", CPU_MITIGATIONS_AUTO_NOSMT, false },
		{ "Off", CPU_MITIGATIONS_AUTO_NOSMT, true }, // unchanged
		{ "auto", CPU_MITIGATIONS_AUTO, false },
	};
	(void)host_log_take();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.value);
		char arg[16];
		strcpy(arg, c.value);
		EXPECT_EQ(mitigations_parse_cmdline(arg), 0);
		EXPECT_EQ(cpu_mitigations, c.mode);
		EXPECT_EQ(cpu_mitigations_off(), c.mode == CPU_MITIGATIONS_OFF);
		EXPECT_EQ(cpu_mitigations_auto_nosmt(), c.mode == CPU_MITIGATIONS_AUTO_NOSMT);
		std::string log = host_log_take();
		EXPECT_EQ(log.find("Unsupported mitigations=Off, system may still be vulnerable") != std::string::npos,
			  c.rejected);
	}
}

TEST(CpuHotplugDisable, UnbalancedEnableWarnsOnce)
{
	cpu_hotplug_disable();
	EXPECT_EQ(cpu_hotplug_disabled, 1);
	EXPECT_EQ(cpu_up(3, CPUHP_ONLINE), -EBUSY);
	cpu_hotplug_enable();
	EXPECT_EQ(cpu_hotplug_disabled, 0);
	(void)host_log_take();
	cpu_hotplug_enable();
	EXPECT_EQ(cpu_hotplug_disabled, 0);
	EXPECT_NE(host_log_take().find("Unbalanced cpu hotplug enable"), std::string::npos);
}
