#pragma once
/*
 * Clock sources: free-running counters that timekeeping reads. Drivers
 * describe their counter and register it with its rate; the core keeps
 * them ordered by rating and hands the best one to timekeeping.
 */
#include <telvo/types.h>
#include <telvo/list.h>
#include <telvo/bitops.h>

struct module;

enum clocksource_ids {
	CSID_GENERIC = 0,
	CSID_ARM_ARCH_COUNTER = 1,
	CSID_MAX = 2,
};

enum vdso_clock_mode {
	VDSO_CLOCKMODE_NONE = 0,
	VDSO_CLOCKMODE_ARCHTIMER = 1,
	VDSO_CLOCKMODE_MAX = 2,
	// Reserved for time-namespace pages.
	VDSO_CLOCKMODE_TIMENS = 0x7fffffff,
};

struct clocksource {
	u64 (*read)(struct clocksource *cs);
	// Counter width; differences are taken modulo it.
	u64 mask;
	// ns = (cycles * mult) >> shift
	u32 mult;
	u32 shift;
	// Longest time between two reads: half of what still converts.
	u64 max_idle_ns;
	// How far timekeeping may steer mult (11 %).
	u32 maxadj;
	u32 uncertainty_margin;
	// Largest delta whose product with mult + maxadj fits 64 bits.
	u64 max_cycles;
	const char *name;
	// In clocksource_list; self-linked while not registered.
	struct list_head list;
	int rating;
	enum clocksource_ids id;
	enum vdso_clock_mode vdso_clock_mode;
	unsigned long flags;
	// Called before use; non-zero refuses.
	int (*enable)(struct clocksource *cs);
	void (*disable)(struct clocksource *cs);
	void (*suspend)(struct clocksource *cs);
	void (*resume)(struct clocksource *cs);
	void (*mark_unstable)(struct clocksource *cs);
	void (*tick_stable)(struct clocksource *cs);
	struct module *owner;
};

// Never stops or jumps while the system runs.
#define CLOCK_SOURCE_IS_CONTINUOUS 0x01
// Usable while the tick runs one-shot.
#define CLOCK_SOURCE_VALID_FOR_HRES 0x20
#define CLOCK_SOURCE_UNSTABLE 0x40
// Keeps counting in system suspend.
#define CLOCK_SOURCE_SUSPEND_NONSTOP 0x80

#define CLOCKSOURCE_MASK(bits) GENMASK_ULL((bits) - 1, 0)

static inline s64 clocksource_cyc2ns(u64 cycles, u32 mult, u32 shift) { return (s64)((cycles * mult) >> shift); }

extern "C" {
// Always 0. A freq of 0 keeps the record's own mult and shift.
int __clocksource_register_scale(struct clocksource *cs, u32 scale, u32 freq);
void __clocksource_update_freq_scale(struct clocksource *cs, u32 scale, u32 freq);
void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec);
u64 clocks_calc_max_nsecs(u32 mult, u32 shift, u32 maxadj, u64 mask, u64 *max_cycles);
u32 clocksource_max_adjustment(struct clocksource *cs);
// 0, or -EBUSY when it is current and nothing can replace it.
[[nodiscard]] int clocksource_unregister(struct clocksource *cs);
void clocksource_change_rating(struct clocksource *cs, int rating);
void clocksource_mark_unstable(struct clocksource *cs);
void clocksource_touch_watchdog(void);
void clocksource_suspend(void);
void clocksource_resume(void);
void clocksource_start_suspend_timing(struct clocksource *cs, u64 start_cycles);
u64 clocksource_stop_suspend_timing(struct clocksource *cs, u64 cycle_now);
// Copies a name written to a sysfs file: count, or -EINVAL.
ssize_t sysfs_get_uname(const char *buf, char *dst, size_t cnt);
int clocksource_done_booting(void);
int init_clocksource_sysfs(void);

// The sysfs files of clocksource0.
ssize_t current_clocksource_show(char *buf);
ssize_t current_clocksource_store(const char *buf, size_t count);
ssize_t unbind_clocksource_store(const char *buf, size_t count);
ssize_t available_clocksource_show(char *buf);

// The tick-based clock sources.
int init_jiffies_clocksource(void);
struct clocksource *clocksource_default_clock(void);
int register_refined_jiffies(long cycles_per_second);
u64 jiffies_read(struct clocksource *cs);
}

static inline int clocksource_register_hz(struct clocksource *cs, u32 hz)
{
	return __clocksource_register_scale(cs, 1, hz);
}
static inline int clocksource_register_khz(struct clocksource *cs, u32 khz)
{
	return __clocksource_register_scale(cs, 1000, khz);
}
static inline void __clocksource_update_freq_hz(struct clocksource *cs, u32 hz)
{
	__clocksource_update_freq_scale(cs, 1, hz);
}

// Timer drivers probed from the device tree at start-up.
#include <telvo/mod_devicetable.h>

struct device_node;
typedef int (*of_init_fn_1_ret)(struct device_node *);

// One row of the timer table: the timer's compatible string and its init function.
#define TIMER_OF_DECLARE(name, compat, fn)                                                                    \
	static const struct of_device_id __timer_of_table_##name __attribute__((used))                         \
		__attribute__((section("__timer_of_table"))) __attribute__((aligned(__alignof__(struct of_device_id)))) = \
			{ "", "", compat, (const void *)(of_init_fn_1_ret)(fn) }

extern "C" {
extern const struct of_device_id __timer_of_table[];
void timer_probe(void);
int clocksource_mmio_init(void *base, const char *name, unsigned long hz, int rating, unsigned int bits,
			  u64 (*read)(struct clocksource *));
u64 clocksource_mmio_readl_up(struct clocksource *c);
u64 clocksource_mmio_readl_down(struct clocksource *c);
u64 clocksource_mmio_readw_up(struct clocksource *c);
u64 clocksource_mmio_readw_down(struct clocksource *c);
}
