/*
 * CPU hot-plug state registration.
 *
 * TODO: the hot-plug state machine (bring-up and tear-down threads, the
 * per-CPU state, rollback, multi-instance states, sysfs files). Until CPUs
 * come and go, registration only records the callbacks, allocates dynamic
 * states and, when asked, runs the start-up callback for the CPUs already
 * online.
 */
#include <telvo/cpuhotplug.h>
#include <telvo/cpumask.h>
#include <telvo/smp.h>
#include <telvo/mutex.h>
#include <telvo/printk.h>
#include <telvo/errno.h>

struct cpuhp_step {
	const char *name;
	int (*startup)(unsigned int cpu);
	int (*teardown)(unsigned int cpu);
	bool multi_instance;
};

static struct cpuhp_step cpuhp_steps[CPUHP_ONLINE + 1];
static DEFINE_MUTEX(cpuhp_state_mutex);

extern "C" {
bool cpuhp_tasks_frozen;
}

static int cpuhp_reserve_state(enum cpuhp_state state)
{
	int first, last;

	if (state == CPUHP_AP_ONLINE_DYN) {
		first = CPUHP_AP_ONLINE_DYN;
		last = CPUHP_AP_ONLINE_DYN_END;
	} else {
		first = CPUHP_BP_PREPARE_DYN;
		last = CPUHP_BP_PREPARE_DYN_END;
	}
	for (int i = first; i <= last; i++)
		if (!cpuhp_steps[i].name)
			return i;
	pr_warn("No more dynamic states available for CPU hotplug\n");
	return -ENOSPC;
}

extern "C" int __cpuhp_setup_state(enum cpuhp_state state, const char *name, bool invoke,
				   int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu),
				   bool multi_instance)
{
	bool dynamic = state == CPUHP_AP_ONLINE_DYN || state == CPUHP_BP_PREPARE_DYN;
	int ret = 0;

	if (state <= CPUHP_OFFLINE || state >= CPUHP_ONLINE)
		return -EINVAL;

	Guard<mutex> guard(&cpuhp_state_mutex);
	if (name && dynamic) {
		ret = cpuhp_reserve_state(state);
		if (ret < 0)
			return ret;
		state = (enum cpuhp_state)ret;
	}
	if (name && cpuhp_steps[state].name)
		return -EBUSY;
	cpuhp_steps[state] = { name, startup, teardown, multi_instance };

	if (invoke && startup) {
		unsigned int cpu;

		for_each_online_cpu(cpu) {
			int r = startup(cpu);
			if (r) {
				cpuhp_steps[state] = {};
				return r;
			}
		}
	}
	return dynamic ? ret : 0;
}

// TODO: CPU bring-up and hot-plug maintain the online mask; until they
// exist only the boot CPU runs, and it is the only one online.
extern "C" {
struct cpumask __cpu_possible_mask = { { (1UL << NR_CPUS) - 1 } };
struct cpumask __cpu_online_mask;

namespace {
constexpr struct cpumask one_cpu(unsigned int cpu)
{
	struct cpumask m = {};
	m.bits[0] = 1UL << cpu;
	return m;
}
} // namespace

static_assert(NR_CPUS == 8, "one mask per CPU below");
extern "C" const struct cpumask cpu_bit_masks[NR_CPUS] = {
#define ONE(n) one_cpu(n)
	ONE(0), ONE(1), ONE(2), ONE(3), ONE(4), ONE(5), ONE(6), ONE(7),
#undef ONE
};

void set_cpu_online(unsigned int cpu, bool online)
{
	if (online)
		cpumask_set_cpu(cpu, &__cpu_online_mask);
	else
		cpumask_clear_cpu(cpu, &__cpu_online_mask);
}

void boot_cpu_init(void)
{
	unsigned int cpu = smp_processor_id();

	set_cpu_online(cpu, true);
	cpumask_set_cpu(cpu, &__cpu_possible_mask);
}
}
