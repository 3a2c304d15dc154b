#pragma once
/*
 * Host tasks: each host thread is a task with its own current. schedule
 * blocks the thread until a wake-up matches its state; priorities changed
 * by priority inheritance are logged for the tests.
 */
#include <atomic>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

struct task_struct;
struct rt_mutex_base;

// A task of its own running fn in a new thread, at the given priority if
// one is given (as for host_sched_setprio); joined, off the CPU, on
// destruction.
class HostTask {
public:
	explicit HostTask(std::function<void()> fn) { start(std::move(fn), false, 0, 0); }
	HostTask(std::function<void()> fn, int prio, unsigned long long deadline = 0)
	{
		start(std::move(fn), true, prio, deadline);
	}
	HostTask(const HostTask &) = delete;
	HostTask &operator=(const HostTask &) = delete;
	~HostTask() { join(); }
	void join();
	struct task_struct *task() const { return task_.load(); }
	bool done() const { return done_.load(); }

private:
	void start(std::function<void()> fn, bool set_prio, int prio, unsigned long long deadline);
	std::thread thread_;
	std::atomic<struct task_struct *> task_{ nullptr };
	std::atomic<bool> done_{ false };
};

// The priorities rt_mutex_setprio gave, in order: (pid, new prio).
std::vector<std::pair<int, int>> host_prio_log_take();
// Sets p's own priority as the scheduler would (prio < 0: deadline, with
// the given absolute deadline) and passes the change along its lock chain.
void host_sched_setprio(struct task_struct *p, int prio, unsigned long long deadline = 0);
// Queues signal sig for p and wakes it as a sender would; clearing drops
// every pending signal of the calling task.
void host_send_signal(struct task_struct *p, int sig);
void host_clear_signals();
// Whether kthread_create_on_node makes host threads (off: it fails with
// -EAGAIN, as in the image until the scheduler runs threads).
void host_kthreads_enable(bool on);
// Waits, off the CPU as far as lock spinning can tell, until done() holds.
void host_wait_until(const std::function<bool()> &done);
// Drops p's reschedule request (set_tsk_need_resched), as a switch would.
void host_clear_need_resched(struct task_struct *p);
// Whether p sleeps in schedule, and how many sleeps it began so far.
bool host_task_sleeping(struct task_struct *p);
unsigned long host_task_sleeps(struct task_struct *p);
// Until p sleeps for the n-th time or later.
void host_wait_sleeping(struct task_struct *p, unsigned long n = 1);
// Until p sleeps blocked on lock, after more than sleeps sleeps so far.
void host_wait_blocked(struct task_struct *p, struct rt_mutex_base *lock, unsigned long sleeps = 0);
