#pragma once
/*
 * Host stand-ins for what the kernel log needs from start-up, panic, the
 * scheduler and the linker script. Include from exactly one translation
 * unit of each program that links the log (the printk tests, the printk
 * benchmark). Each host thread is a task with its own thread id.
 */
#include <atomic>
#include <cstdint>

struct task_struct;

namespace printk_host {
struct task {
	volatile long state;
	void *stack;
	unsigned int flags;
	char comm[16];
	int pid;
};
inline std::atomic<int> next_pid{1};
inline std::atomic<uint64_t> clock_ns{0};
} // namespace printk_host

extern "C" {
int system_state = 0; // booting
struct {
	int counter;
} panic_cpu = { -1 };
int oops_in_progress;
bool early_boot_irqs_disabled;
char __init_begin[1], __init_end[1];

struct task_struct *get_current(void)
{
	static thread_local printk_host::task t = { 0, nullptr, 0, "host", printk_host::next_pid++ };
	return reinterpret_cast<struct task_struct *>(&t);
}

int wake_up_process(struct task_struct *p)
{
	return 0;
}

// Advances on every call, so records get distinct, ordered time stamps.
unsigned long long sched_clock(void)
{
	return printk_host::clock_ns += 1000;
}
}
