// A put/pick/set round of the run queue (the running fair task put back,
// the next one picked and set running, under the run-queue lock with the
// clock moved on a millisecond) over 1, 8 and 64 queued tasks, against the
// rotation of a std::deque under a std::mutex: "kernel/deque" is how many
// times slower the run queue is, and should stay flat in the task count.
#include <benchmark/benchmark.h>
#include <deque>
#include <mutex>
#include "bench_rq.h"
#include <telvo/sched/syscalls.h>

namespace {

void BM_PutPickSetVsDeque(benchmark::State &state)
{
	BenchRq s((size_t)state.range(0));
	std::deque<struct task_struct *> dq;
	std::mutex dq_lock;
	struct rq_flags rf;
	u64 clock = 1000;
	size_t sink = 0;
	double tk = 0, td = 0;

	rq_lock(s.rq, &rf);
	update_rq_clock(s.rq);
	for (auto &b : s.tasks) {
		struct task_struct *t = &b->t;
		t->policy = SCHED_NORMAL;
		set_load_weight(t, false);
		(void)sched_fork(0, t);
		t->sched_class = &fair_sched_class;
		sched_cgroup_fork(t, nullptr);
		t->__state = TASK_STATE_RUNNING;
		activate_task(s.rq, t, EQ_NOCLOCK);
		dq.push_back(t);
	}
	struct task_struct *curr = __pick_next_task_fair(s.rq);
	set_next_task_fair(s.rq, curr, true);
	s.rq->curr = curr;
	rq_unlock(s.rq, &rf);

	constexpr int rounds = 1000;
	for (auto _ : state) {
		auto t0 = bench_clock::now();
		for (int r = 0; r < rounds; r++) {
			clock += 1000000;
			fake_set_clock(clock);
			rq_lock(s.rq, &rf);
			update_rq_clock(s.rq);
			put_prev_task_fair(s.rq, curr);
			curr = __pick_next_task_fair(s.rq);
			set_next_task_fair(s.rq, curr, true);
			s.rq->curr = curr;
			rq_unlock(s.rq, &rf);
			sink += (size_t)curr->pid;
		}
		tk += since(t0);

		t0 = bench_clock::now();
		for (int r = 0; r < rounds; r++) {
			std::lock_guard<std::mutex> g(dq_lock);
			struct task_struct *t = dq.front();
			dq.pop_front();
			dq.push_back(t);
			sink += (size_t)dq.front()->pid;
		}
		td += since(t0);
	}
	benchmark::DoNotOptimize(sink);
	s.rq->curr = &s.idle.t;
	double n = (double)state.iterations() * rounds;
	state.counters["kernel_ns/round"] = tk / n;
	state.counters["deque_ns/round"] = td / n;
	state.counters["kernel/deque"] = tk / td;
}
BENCHMARK(BM_PutPickSetVsDeque)->Arg(1)->Arg(8)->Arg(64);

} // namespace
