#pragma once
// The system clocks: monotonic, realtime, boot time, TAI and raw time.
#include <telvo/types.h>
#include <telvo/ktime.h>
#include <telvo/time64.h>

struct clocksource;
struct notifier_block;

enum tk_offsets {
	TK_OFFS_REAL = 0,
	TK_OFFS_BOOT = 1,
	TK_OFFS_TAI = 2,
	TK_OFFS_MAX = 3,
};

// A counter value with the realtime and raw time it stands for.
struct system_time_snapshot {
	u64 cycles;
	ktime_t real;
	ktime_t raw;
	int cs_id;
	unsigned int clock_was_set_seq;
	u8 cs_was_changed_seq;
};

// A system counter value a device captured with its own time.
struct system_counterval_t {
	u64 cycles;
	struct clocksource *cs;
};

struct system_device_crosststamp {
	ktime_t device;
	ktime_t sys_realtime;
	ktime_t sys_monoraw;
};

struct ktime_timestamps {
	u64 mono;
	u64 boot;
	u64 real;
};

extern "C" {
ktime_t ktime_get(void);
ktime_t ktime_get_with_offset(enum tk_offsets offs);
ktime_t ktime_get_coarse_with_offset(enum tk_offsets offs);
ktime_t ktime_mono_to_any(ktime_t tmono, enum tk_offsets offs);
ktime_t ktime_get_raw(void);
u32 ktime_get_resolution_ns(void);
void ktime_get_real_ts64(struct timespec64 *ts);
void ktime_get_ts64(struct timespec64 *ts);
void ktime_get_raw_ts64(struct timespec64 *ts);
void ktime_get_coarse_real_ts64(struct timespec64 *ts);
void ktime_get_coarse_ts64(struct timespec64 *ts);
time64_t ktime_get_seconds(void);
time64_t ktime_get_real_seconds(void);
time64_t __ktime_get_real_seconds(void);
void getboottime64(struct timespec64 *ts);
void ktime_get_snapshot(struct system_time_snapshot *systime_snapshot);
// Safe from any context, also while suspended; may lag an update.
u64 ktime_get_mono_fast_ns(void);
u64 ktime_get_raw_fast_ns(void);
u64 ktime_get_boot_fast_ns(void);
u64 ktime_get_tai_fast_ns(void);
u64 ktime_get_real_fast_ns(void);
void ktime_get_fast_timestamps(struct ktime_timestamps *snap);
unsigned long random_get_entropy_fallback(void);
int pvclock_gtod_register_notifier(struct notifier_block *nb);
int pvclock_gtod_unregister_notifier(struct notifier_block *nb);

ktime_t ktime_get_update_offsets_now(unsigned int *cwsseq, ktime_t *offs_real, ktime_t *offs_boot,
				     ktime_t *offs_tai);
// 0 when the timekeeper uses clock afterwards, else -1.
int timekeeping_notify(struct clocksource *clock);
u64 timekeeping_max_deferment(void);
int timekeeping_valid_for_hres(void);
void update_wall_time(void);
// Caller holds jiffies_lock and the jiffies_seq write section.
void do_timer(unsigned long ticks);
void timekeeping_init(void);
// Sets the real-time clock; -EINVAL for a time not valid for setting.
[[nodiscard]] int do_settimeofday64(const struct timespec64 *ts);
void timekeeping_warp_clock(void);
// Shifts realtime by ts (nanoseconds 0 .. 999999999); -EINVAL before boot.
[[nodiscard]] int timekeeping_inject_offset(const struct timespec64 *ts);
void timekeeping_inject_sleeptime64(const struct timespec64 *delta);
bool timekeeping_rtc_skipresume(void);
bool timekeeping_rtc_skipsuspend(void);
int timekeeping_suspend(void);
void timekeeping_resume(void);
// The battery-backed clock (zero without one) and the time since the counters started.
void read_persistent_clock64(struct timespec64 *ts);
void read_persistent_wall_and_boot_offset(struct timespec64 *wall_time, struct timespec64 *boot_offset);
void update_vsyscall_tz(void);
// The system times of the counter value get_time_fn reports; one from an
// earlier interval is interpolated against history_begin.
int get_device_system_crosststamp(int (*get_time_fn)(ktime_t *device_time, struct system_counterval_t *sys_counterval,
						     void *ctx),
				  void *ctx, struct system_time_snapshot *history_begin,
				  struct system_device_crosststamp *xtstamp);
// The battery clock keeps local time (the time-zone warp was applied).
extern int persistent_clock_is_local;
extern bool persistent_clock_exists;
}

static inline ktime_t ktime_get_real(void) { return ktime_get_with_offset(TK_OFFS_REAL); }
static inline ktime_t ktime_get_boottime(void) { return ktime_get_with_offset(TK_OFFS_BOOT); }
static inline ktime_t ktime_get_clocktai(void) { return ktime_get_with_offset(TK_OFFS_TAI); }
static inline ktime_t ktime_get_coarse_real(void) { return ktime_get_coarse_with_offset(TK_OFFS_REAL); }
static inline ktime_t ktime_get_coarse_boottime(void) { return ktime_get_coarse_with_offset(TK_OFFS_BOOT); }
static inline u64 ktime_get_ns(void) { return (u64)ktime_get(); }
static inline u64 ktime_get_real_ns(void) { return (u64)ktime_get_real(); }
static inline u64 ktime_get_boottime_ns(void) { return (u64)ktime_get_boottime(); }
static inline u64 ktime_get_raw_ns(void) { return (u64)ktime_get_raw(); }
static inline void ktime_get_boottime_ts64(struct timespec64 *ts) { *ts = ktime_to_timespec64(ktime_get_boottime()); }
static inline void ktime_get_clocktai_ts64(struct timespec64 *ts) { *ts = ktime_to_timespec64(ktime_get_clocktai()); }
static inline ktime_t ktime_get_coarse(void)
{
	struct timespec64 ts;

	ktime_get_coarse_ts64(&ts);
	return timespec64_to_ktime(ts);
}
