#pragma once
// Services the kernel code expects, provided on the host for the tests.
#include <cstdarg>
#include <cstddef>
#include <string>

// The kernel's vsnprintf under its host name (see host_names.h).
extern "C" int kernel_vsnprintf(char *buf, size_t size, const char *fmt, va_list args);

// Everything printed through printk since the last call, level marks kept.
std::string host_log_take();

// Allocation failure injection for this thread: after `after` more
// allocations (kmalloc family and object caches) succeed, the next `count`
// fail (-1: all of them); host_alloc_fail(-1, 0) disarms.
void host_alloc_fail(long after, long count);
// Allocations attempted by this thread so far.
long host_alloc_calls();
// Lets this thread play the given CPU (-1: its own number again).
void host_set_cpu(int cpu);
