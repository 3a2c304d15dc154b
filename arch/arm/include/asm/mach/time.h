#pragma once
// The architecture's time set-up at start-up, and the persistent clock.

struct timespec64;
struct pt_regs;

extern "C" {
void time_init(void);
typedef void (*clock_access_fn)(struct timespec64 *);
// The first non-null reader is kept (0); later calls get -EINVAL.
int register_persistent_clock(clock_access_fn read_persistent);
void read_persistent_clock64(struct timespec64 *ts);
// The PC a profiling tick is charged to.
unsigned long profile_pc(struct pt_regs *regs);
}
