#pragma once
/*
 * Host tasks: each host thread is a task with its own current. schedule
 * blocks the thread until a wake-up matches its state; priorities changed
 * by priority inheritance are logged for the tests.
 */
#include <functional>
#include <utility>
#include <vector>

struct task_struct;

// The priorities rt_mutex_setprio gave, in order: (pid, new prio).
std::vector<std::pair<int, int>> host_prio_log_take();
// Sets p's own priority as the scheduler would (prio < 0: deadline, with
// the given absolute deadline) and passes the change along its lock chain.
void host_sched_setprio(struct task_struct *p, int prio, unsigned long long deadline = 0);
// Queues signal sig for p and wakes it as a sender would; clearing drops
// every pending signal of the calling task.
void host_send_signal(struct task_struct *p, int sig);
void host_clear_signals();
// Waits, off the CPU as far as lock spinning can tell, until done() holds.
void host_wait_until(const std::function<bool()> &done);
// Whether p sleeps in schedule, and how many sleeps it began so far.
bool host_task_sleeping(struct task_struct *p);
unsigned long host_task_sleeps(struct task_struct *p);
