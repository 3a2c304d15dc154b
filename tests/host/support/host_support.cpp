// Host stand-ins for kernel services: the architecture's block routines
// (forwarded to the C library), the kernel log (captured for the tests),
// and panic.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <malloc.h>
#include <thread>
#include <string>
#include "host_support.h"
#include <telvo/system_state.h>

struct task_struct;
struct list_lru;

static std::string host_log;

std::string host_log_take()
{
	std::string s;
	s.swap(host_log);
	return s;
}

extern "C" {
void *kernel_memcpy(void *d, const void *s, size_t n) { return memcpy(d, s, n); }
void *kernel_memmove(void *d, const void *s, size_t n) { return memmove(d, s, n); }
void *kernel_memset(void *d, int c, size_t n) { return memset(d, c, n); }
void *kernel_memchr(const void *s, int c, size_t n) { return const_cast<void *>(memchr(s, c, n)); }
char *kernel_strchr(const char *s, int c) { return const_cast<char *>(strchr(s, c)); }
char *kernel_strrchr(const char *s, int c) { return const_cast<char *>(strrchr(s, c)); }

int vprintk(const char *fmt, va_list args)
{
	char buf[1024];
	int n = kernel_vsnprintf(buf, sizeof(buf), fmt, args);
	host_log += buf;
	return n;
}

int _printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vprintk(fmt, ap);
	va_end(ap);
	return n;
}

// Each host thread plays a distinct CPU (modulo the CPU count); all of
// them are online, as after bring-up.
unsigned int nr_cpu_ids = 8;
static thread_local int cpu_override = -1;
unsigned int raw_smp_processor_id(void)
{
	static std::atomic<unsigned> next;
	static thread_local unsigned id = next++ % 8;
	return cpu_override >= 0 ? (unsigned)cpu_override : id;
}

void set_cpu_online(unsigned int cpu, bool online);
[[maybe_unused]] static const bool host_cpus_online = [] {
	for (unsigned int cpu = 0; cpu < 8; cpu++)
		set_cpu_online(cpu, true);
	return true;
}();

void warn_slowpath_fmt(const char *file, int line, unsigned taint, const char *fmt, ...)
{
	char buf[512];
	snprintf(buf, sizeof(buf), "WARNING: at %s:%d\n", file, line);
	host_log += buf;
	if (fmt) {
		va_list ap;
		va_start(ap, fmt);
		vprintk(fmt, ap);
		va_end(ap);
	}
}

[[noreturn]] void __bug(const char *file, int line)
{
	fprintf(stderr, "kernel BUG at %s:%d!\n", file, line);
	abort();
}

[[noreturn]] void panic(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vfprintf(stderr, fmt, ap);
	va_end(ap);
	abort();
}

/*
 * Start-up state and panic state (the tasks are in sched_host.cpp); the
 * clock advances on every read so that records get distinct, ordered time
 * stamps.
 */
enum system_states system_state = SYSTEM_BOOTING;
struct {
	int counter;
} panic_cpu = { -1 };
int oops_in_progress;
bool early_boot_irqs_disabled;
// Start-up option the driver core reads (init/initcalls.cpp in the image).
bool initcall_debug;
char __init_begin[1], __init_end[1];

static std::atomic<unsigned long long> clock_ns{0};

// A spinning waiter lets the thread it waits for run.
void host_cpu_yield(void) { std::this_thread::yield(); }

__attribute__((weak)) unsigned long long sched_clock(void)
{
	return clock_ns += 1000;
}
}

void host_set_cpu(int cpu) { cpu_override = cpu; }
