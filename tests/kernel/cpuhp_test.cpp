/*
 * CPU hotplug seen from the boot CPU: its state, a dynamic ONLINE step run
 * in each CPU's hotplug thread, the control files, and asynchronous calls.
 */
#include "ktest.h"
#include <telvo/cpu.h>
#include <telvo/cpuhotplug.h>
#include <telvo/cpumask.h>
#include <telvo/async.h>
#include <telvo/sched.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>
#include <telvo/smp.h>
#include <telvo/errno.h>
#include <telvo/workqueue.h>
#include <telvo/completion.h>
#include <telvo/slab.h>
#include "../../kernel/cpuhp_internal.h"

namespace {

char text[4096];
volatile int online_calls;
volatile bool online_in_thread;

volatile int online_outside_thread;

// Each online CPU runs it in its own hotplug thread.
int online_cb(unsigned int cpu)
{
	char comm[16];

	snprintf(comm, sizeof(comm), "cpuhp/%u", cpu);
	online_calls++;
	if (!strcmp(current->comm, comm) && smp_processor_id() == cpu)
		online_in_thread = true;
	else
		online_outside_thread++;
	return 0;
}

} // namespace

KTEST(cpuhp, boot_cpu_walked_to_online)
{
	struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, 0);

	KEXPECT_EQ(st->state, CPUHP_ONLINE);
	KEXPECT_EQ(st->target, CPUHP_ONLINE);
	KEXPECT_EQ(st->fail, CPUHP_INVALID);
	KEXPECT_TRUE(cpu_online(0));
	KEXPECT_TRUE(cpu_present(0));
	KEXPECT_TRUE(st->thread != nullptr);
	KEXPECT_EQ(cpuhp_state_show(0, text), 4);
	KEXPECT_EQ(strcmp(text, "237\n"), 0);
}

// Registered with invoke, a dynamic ONLINE step runs at once on CPU 0, in
// its hotplug thread.
KTEST(cpuhp, dynamic_online_state_runs_in_the_hotplug_thread)
{
	online_calls = 0;
	online_in_thread = false;
	online_outside_thread = 0;
	int state = cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "ktest:online", online_cb, nullptr);
	KASSERT_TRUE(state >= CPUHP_AP_ONLINE_DYN && state <= CPUHP_AP_ONLINE_DYN_END);
	KEXPECT_EQ(online_calls, (int)num_online_cpus());
	KEXPECT_TRUE(online_in_thread);
	KEXPECT_EQ(online_outside_thread, 0);
	cpuhp_remove_state((enum cpuhp_state)state);
	KEXPECT_EQ(online_calls, (int)num_online_cpus());
}

KTEST(cpuhp, control_files_on_the_only_cpu)
{
	// Already there: the byte count, nothing changes.
	KEXPECT_EQ(cpuhp_target_store(0, "237", 4), 4L);
	// The only CPU cannot go (with others online, it is not tried here).
	if (num_online_cpus() == 1) {
		KEXPECT_EQ(cpuhp_target_store(0, "0", 2), (long)-EBUSY);
		KEXPECT_EQ(remove_cpu(0), -EBUSY);
	}
	KEXPECT_EQ(per_cpu_ptr(&cpuhp_state, 0)->state, CPUHP_ONLINE);
	KEXPECT_EQ(cpu_up(9, CPUHP_ONLINE), -EINVAL);

	long len = cpuhp_states_show(text);
	KEXPECT_GT(len, 0L);
	KEXPECT_TRUE(strstr(text, "  0: offline\n") != nullptr);
	KEXPECT_TRUE(strstr(text, " 49: slab:prepare\n") != nullptr);
	KEXPECT_TRUE(strstr(text, " 92: cpu:bringup\n") != nullptr);
	KEXPECT_TRUE(strstr(text, "153: ap:online\n") != nullptr);
	KEXPECT_TRUE(strstr(text, "237: online\n") != nullptr);

	KEXPECT_EQ(smt_control_show(text), 15L);
	KEXPECT_EQ(strcmp(text, "notimplemented\n"), 0);
	KEXPECT_EQ(smt_control_store("on", 3), (long)-ENODEV);
	KEXPECT_EQ(smt_active_show(text), 2L);
	KEXPECT_EQ(strcmp(text, "0\n"), 0);
}

namespace {

struct async_call {
	struct completion *gate; // waited for first, if set
	volatile bool done;
	volatile bool in_async;
};

void async_fn(void *data, async_cookie_t cookie)
{
	struct async_call *c = static_cast<struct async_call *>(data);

	c->in_async = current_is_async();
	if (c->gate)
		wait_for_completion(c->gate);
	c->done = true;
}

struct plain_work {
	struct work_struct work;
	volatile bool in_async;
};

void plain_fn(struct work_struct *work) { container_of(work, struct plain_work, work)->in_async = current_is_async(); }

} // namespace

// A wait for a cookie waits for the older calls only, whatever order they
// end in; the full wait for all of them.
KTEST(cpuhp, async_waits_in_cookie_order)
{
	static ASYNC_DOMAIN_EXCLUSIVE(domain);
	static struct async_call a, b, c;
	struct completion gate_a, gate_b;

	async_synchronize_full(); // nothing pending: returns
	KEXPECT_FALSE(current_is_async());
	init_completion(&gate_a);
	init_completion(&gate_b);
	a = { &gate_a, false, false };
	b = { &gate_b, false, false };
	c = { nullptr, false, false };
	async_cookie_t ca = async_schedule_domain(async_fn, &a, &domain);
	async_cookie_t cb = async_schedule_domain(async_fn, &b, &domain);
	async_cookie_t cc = async_schedule_domain(async_fn, &c, &domain);
	KEXPECT_EQ(cb, ca + 1);
	KEXPECT_EQ(cc, cb + 1);
	// An exclusive domain is not waited for by the full wait.
	async_synchronize_full();
	KEXPECT_FALSE(a.done);
	complete(&gate_b);
	complete(&gate_a);
	async_synchronize_cookie_domain(cc, &domain);
	KEXPECT_TRUE(a.done);
	KEXPECT_TRUE(b.done);
	async_synchronize_full_domain(&domain);
	KEXPECT_TRUE(c.done);
	KEXPECT_TRUE(a.in_async);

	// An ordinary work item is not an asynchronous call.
	struct plain_work w;
	INIT_WORK(&w.work, plain_fn);
	w.in_async = true;
	schedule_work(&w.work);
	flush_work(&w.work);
	KEXPECT_FALSE(w.in_async);
}
