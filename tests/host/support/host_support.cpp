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

static thread_local long alloc_fail_after = -1, alloc_fail_count;
static thread_local long alloc_calls;

void host_alloc_fail(long after, long count)
{
	alloc_fail_after = after;
	alloc_fail_count = count;
}

long host_alloc_calls() { return alloc_calls; }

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

// Allocation: the C library's heap, so that AddressSanitizer sees misuse.
// A test may make this thread's allocations fail (host_alloc_fail).

static bool host_alloc_should_fail()
{
	alloc_calls++;
	if (alloc_fail_after < 0)
		return false;
	if (alloc_fail_after > 0) {
		alloc_fail_after--;
		return false;
	}
	if (alloc_fail_count == 0) {
		alloc_fail_after = -1;
		return false;
	}
	if (alloc_fail_count > 0)
		alloc_fail_count--;
	return true;
}

// The kernel's kmalloc alignment: 64 bytes (for DMA), and a power-of-two
// size up to two pages aligned to itself.
static void *kmalloc_aligned(size_t size)
{
	size_t align = 64;
	if (size > align && size <= 8192 && !(size & (size - 1)))
		align = size;
	void *p = nullptr;
	return posix_memalign(&p, align, size ? size : 1) ? nullptr : p;
}

void *__kmalloc(size_t size, unsigned int flags)
{
	if (host_alloc_should_fail())
		return nullptr;
	void *p = kmalloc_aligned(size);
	if (p && (flags & 0x100u)) // __GFP_ZERO
		memset(p, 0, size);
	return p;
}

void kfree(const void *p)
{
	if ((unsigned long)p > 16)
		free(const_cast<void *>(p));
}

size_t ksize(const void *p)
{
	return (unsigned long)p > 16 ? malloc_usable_size(const_cast<void *>(p)) : 0;
}

void *krealloc(const void *p, size_t n, unsigned int flags)
{
	if (!n) {
		kfree(p);
		return (void *)16;
	}
	size_t old = ksize(p);
	void *r = kmalloc_aligned(n);
	if (!r)
		return nullptr;
	if (old)
		memcpy(r, p, old < n ? old : n);
	if ((flags & 0x100u) && n > old)
		memset((char *)r + old, 0, n - old);
	kfree(p);
	return r;
}

// Object caches: a record of size, alignment and constructor (the layout of
// struct kmem_cache); objects come from the heap, each constructed anew.
struct kmem_cache {
	const char *name;
	unsigned int size;
	unsigned int align;
	unsigned int flags;
	void (*ctor)(void *object);
};

struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align, unsigned int flags,
				     void (*ctor)(void *))
{
	if (flags & 0x2000u && align < 64) // SLAB_HWCACHE_ALIGN
		align = 64;
	return new kmem_cache{ name, size, align < sizeof(void *) ? (unsigned)sizeof(void *) : align, flags, ctor };
}

void kmem_cache_destroy(struct kmem_cache *s) { delete s; }

void *kmem_cache_alloc(struct kmem_cache *s, unsigned int flags)
{
	if (host_alloc_should_fail())
		return nullptr;
	void *p = nullptr;
	if (posix_memalign(&p, s->align, s->size))
		return nullptr;
	if (flags & 0x100u) // __GFP_ZERO
		memset(p, 0, s->size);
	if (s->ctor)
		s->ctor(p);
	return p;
}

void *kmem_cache_alloc_lru(struct kmem_cache *s, struct list_lru *lru, unsigned int flags)
{
	return kmem_cache_alloc(s, flags);
}

void kmem_cache_free(struct kmem_cache *s, void *object) { free(object); }

// Each host thread plays a distinct CPU (modulo the CPU count); all of
// them are online, as after bring-up.
unsigned int nr_cpu_ids = 8;
unsigned int raw_smp_processor_id(void)
{
	static std::atomic<unsigned> next;
	static thread_local unsigned id = next++ % 8;
	return id;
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
char __init_begin[1], __init_end[1];

static std::atomic<unsigned long long> clock_ns{0};

// A spinning waiter lets the thread it waits for run.
void host_cpu_yield(void) { std::this_thread::yield(); }

unsigned long long sched_clock(void)
{
	return clock_ns += 1000;
}
}
