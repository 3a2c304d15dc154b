#pragma once
// The tick counter.
#include <telvo/types.h>
#include <telvo/compiler.h>

#define HZ 250
// One tick in nanoseconds.
#define TICK_NSEC 4000000L
// The counter starts five minutes before its low word wraps, so that
// wrap-around faults show early.
#define INITIAL_JIFFIES ((unsigned long)(unsigned int)(-300 * HZ))

extern "C" {
// Advanced by the tick under jiffies_lock and jiffies_seq.
extern u64 jiffies_64;
// The whole 64-bit count, both halves from the same moment.
u64 get_jiffies_64(void);
}
#define jiffies ((unsigned long)READ_ONCE(jiffies_64))

#define time_after(a, b) ((long)((b) - (a)) < 0)
#define time_before(a, b) time_after(b, a)
#define time_after_eq(a, b) ((long)((a) - (b)) >= 0)
#define time_before_eq(a, b) time_after_eq(b, a)
#define time_is_after_jiffies(a) time_before(jiffies, a)
#define time_is_before_jiffies(a) time_after(jiffies, a)

// Conversions at HZ 250; a negative or too large delay saturates at
// MAX_JIFFY_OFFSET, which stands for an unbounded wait.
#define MAX_JIFFY_OFFSET ((unsigned long)((0x7fffffffUL >> 1) - 1))
#define USER_HZ 100

struct timespec64;

extern "C" {
unsigned int jiffies_to_msecs(unsigned long j);
unsigned int jiffies_to_usecs(unsigned long j);
unsigned long __msecs_to_jiffies(unsigned int m);
unsigned long __usecs_to_jiffies(unsigned int u);
u64 jiffies64_to_nsecs(u64 j);
u64 jiffies64_to_msecs(u64 j);
u64 nsecs_to_jiffies64(u64 n);
unsigned long nsecs_to_jiffies(u64 n);
unsigned long timespec64_to_jiffies(const struct timespec64 *value);
void jiffies_to_timespec64(unsigned long j, struct timespec64 *value);
long jiffies_to_clock_t(unsigned long x);
u64 jiffies_64_to_clock_t(u64 x);
u64 nsec_to_clock_t(u64 x);
unsigned long clock_t_to_jiffies(unsigned long x);

unsigned long round_jiffies(unsigned long j);
unsigned long round_jiffies_relative(unsigned long j);
unsigned long round_jiffies_up(unsigned long j);
unsigned long round_jiffies_up_relative(unsigned long j);
}

static inline unsigned long msecs_to_jiffies(unsigned int m) { return __msecs_to_jiffies(m); }
static inline unsigned long usecs_to_jiffies(unsigned int u) { return __usecs_to_jiffies(u); }
