#pragma once
// CPU 0's run queue set up over the fake switch, with n task records for the
// benchmarks to queue by hand.
#include <chrono>
#include <memory>
#include <vector>
#include <cstring>
#include "host_names.h"
#include "fake_arch.h"
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include "kernel/sched/sched.h"

struct bench_task {
	struct task_struct t;
	unsigned long stack[16];
};

struct BenchRq {
	std::vector<std::unique_ptr<bench_task>> tasks;
	bench_task idle;
	struct rq *rq;

	explicit BenchRq(size_t n)
	{
		memset(&idle, 0, sizeof(idle));
		init(&idle.t);
		fake_set_current(&idle.t);
		fake_set_clock(1000);
		sched_init();
		rq = cpu_rq((int)smp_processor_id());
		for (size_t i = 0; i < n; i++) {
			auto b = std::make_unique<bench_task>();
			memset(b.get(), 0, sizeof(*b));
			init(&b->t);
			tasks.push_back(std::move(b));
		}
	}
	~BenchRq() { fake_set_current(nullptr); }

	static void init(struct task_struct *t)
	{
		raw_spin_lock_init(&t->pi_lock);
		t->cpus_ptr = &t->cpus_mask;
		cpumask_set_cpu(smp_processor_id(), &t->cpus_mask);
		t->nr_cpus_allowed = 1;
		t->normal_prio = t->prio = t->static_prio = DEFAULT_PRIO;
		t->thread_info.cpu = smp_processor_id();
		INIT_LIST_HEAD(&t->se.group_node);
		RB_CLEAR_NODE(&t->se.run_node);
		INIT_LIST_HEAD(&t->rt.run_list);
	}
};

using bench_clock = std::chrono::steady_clock;

// Nanoseconds since t0.
static inline double since(bench_clock::time_point t0)
{
	return std::chrono::duration<double, std::nano>(bench_clock::now() - t0).count();
}
