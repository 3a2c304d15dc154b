// Clock sources: registration, conversion factors, selection, sysfs files.
#define pr_fmt(fmt) "clocksource: " fmt

#include <telvo/clocksource.h>
#include <telvo/init.h>
#include <telvo/kernel.h>
#include <telvo/math64.h>
#include <telvo/mutex.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>
#include <telvo/tick.h>
#include <telvo/timekeeping.h>
#include "tick-internal.h"

extern "C" {
constinit struct list_head clocksource_list = LIST_HEAD_INIT(clocksource_list);
constinit DEFINE_MUTEX(clocksource_mutex);
constinit struct clocksource *curr_clocksource;
constinit struct clocksource *suspend_clocksource;
constinit char override_name[CS_NAME_LEN] = {};
constinit int finished_booting;
constinit u64 suspend_start;
}

extern "C" void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec)
{
	u64 tmp;
	u32 sft, sftacc = 32;

	// Bits the multiplier may use so that maxsec seconds of input fit.
	tmp = ((u64)maxsec * from) >> 32;
	while (tmp) {
		tmp >>= 1;
		sftacc--;
	}

	// The largest shift whose multiplier still fits those bits.
	for (sft = 32; sft > 0; sft--) {
		tmp = (u64)to << sft;
		tmp += from / 2;
		tmp = div_u64(tmp, from);
		if ((tmp >> sftacc) == 0)
			break;
	}
	*mult = (u32)tmp;
	*shift = sft;
}

extern "C" u64 clocks_calc_max_nsecs(u32 mult, u32 shift, u32 maxadj, u64 mask, u64 *max_cyc)
{
	u64 max_nsecs, max_cycles;

	// The product with the most the multiplier may grow must fit 64 bits.
	max_cycles = div_u64(ULLONG_MAX, mult + maxadj);
	max_cycles = min(max_cycles, mask);
	// Converted with the most it may shrink.
	max_nsecs = clocksource_cyc2ns(max_cycles, mult - maxadj, shift);
	if (max_cyc)
		*max_cyc = max_cycles;
	// Half of it: a late reader still converts correctly.
	return max_nsecs >> 1;
}

extern "C" u32 clocksource_max_adjustment(struct clocksource *cs)
{
	return (u32)div_u64((u64)cs->mult * 11, 100);
}

extern "C" void __clocksource_update_freq_scale(struct clocksource *cs, u32 scale, u32 freq)
{
	u64 sec;

	if (freq) {
		sec = cs->mask;
		sec = div_u64(sec, freq);
		sec = div_u64(sec, scale);
		if (!sec)
			sec = 1;
		// Ten minutes bound wide counters, so the multiplier keeps precision.
		else if (sec > 600 && cs->mask > U32_MAX)
			sec = 600;
		clocks_calc_mult_shift(&cs->mult, &cs->shift, freq, NSEC_PER_SEC / scale, (u32)(sec * scale));
	}

	if (scale && freq && !cs->uncertainty_margin) {
		cs->uncertainty_margin = NSEC_PER_SEC / (scale * freq);
		if (cs->uncertainty_margin < CS_MIN_MARGIN_NS)
			cs->uncertainty_margin = CS_MIN_MARGIN_NS;
	} else if (!cs->uncertainty_margin) {
		cs->uncertainty_margin = CS_DEFAULT_MARGIN_NS;
	}
	WARN_ON_ONCE(cs->uncertainty_margin < CS_MIN_MARGIN_NS);

	// Halve the multiplier until mult +/- 11 % fits 32 bits.
	cs->maxadj = clocksource_max_adjustment(cs);
	while (freq && ((cs->mult + cs->maxadj < cs->mult) || (cs->mult - cs->maxadj > cs->mult))) {
		cs->mult >>= 1;
		cs->shift--;
		cs->maxadj = clocksource_max_adjustment(cs);
	}

	WARN_ONCE(cs->mult + cs->maxadj < cs->mult, "timekeeping: Clocksource %s might overflow on 11%% adjustment\n",
		  cs->name);

	cs->max_idle_ns = clocks_calc_max_nsecs(cs->mult, cs->shift, cs->maxadj, cs->mask, &cs->max_cycles);

	pr_info("%s: mask: 0x%llx max_cycles: 0x%llx, max_idle_ns: %lld ns\n", cs->name, cs->mask, cs->max_cycles,
		(long long)cs->max_idle_ns);
}

// Keeps the order by rating; an equal rating goes behind.
static void clocksource_enqueue(struct clocksource *cs)
{
	struct list_head *entry = &clocksource_list, *pos;

	// By list nodes: the head is no clock source, and its container's
	// address need not even be aligned as one.
	list_for_each(pos, &clocksource_list) {
		if (list_entry(pos, struct clocksource, list)->rating < cs->rating)
			break;
		entry = pos;
	}
	list_add(&cs->list, entry);
}

static struct clocksource *clocksource_find_best(bool oneshot, bool skipcur)
{
	struct clocksource *cs;

	if (!finished_booting || list_empty(&clocksource_list))
		return nullptr;
	list_for_each_entry(cs, &clocksource_list, list) {
		if (skipcur && cs == curr_clocksource)
			continue;
		if (oneshot && !(cs->flags & CLOCK_SOURCE_VALID_FOR_HRES))
			continue;
		return cs;
	}
	return nullptr;
}

static void __clocksource_select(bool skipcur)
{
	bool oneshot = tick_oneshot_mode_active();
	struct clocksource *best, *cs;

	best = clocksource_find_best(oneshot, skipcur);
	if (!best)
		return;

	if (override_name[0]) {
		list_for_each_entry(cs, &clocksource_list, list) {
			if (skipcur && cs == curr_clocksource)
				continue;
			if (strcmp(cs->name, override_name) != 0)
				continue;
			if (oneshot && !(cs->flags & CLOCK_SOURCE_VALID_FOR_HRES)) {
				if (cs->flags & CLOCK_SOURCE_UNSTABLE) {
					pr_warn("Override clocksource %s is unstable and not HRT compatible - cannot switch while in HRT/NOHZ mode\n",
						cs->name);
					override_name[0] = 0;
				} else {
					pr_info("Override clocksource %s is not currently HRT compatible - deferring\n",
						cs->name);
				}
			} else {
				best = cs;
			}
			break;
		}
	}

	if (curr_clocksource != best && !timekeeping_notify(best)) {
		pr_info("Switched to clocksource %s\n", best->name);
		curr_clocksource = best;
	}
}

static void clocksource_select(void) { __clocksource_select(false); }
static void clocksource_select_fallback(void) { __clocksource_select(true); }

static void __clocksource_suspend_select(struct clocksource *cs)
{
	if (!(cs->flags & CLOCK_SOURCE_SUSPEND_NONSTOP))
		return;
	if (cs->suspend || cs->resume)
		pr_warn("Nonstop clocksource %s should not supply suspend/resume interfaces\n", cs->name);
	if (!suspend_clocksource || cs->rating > suspend_clocksource->rating)
		suspend_clocksource = cs;
}

static void clocksource_suspend_select(bool fallback)
{
	struct clocksource *cs, *old_suspend = suspend_clocksource;

	if (fallback)
		suspend_clocksource = nullptr;
	list_for_each_entry(cs, &clocksource_list, list) {
		if (fallback && cs == old_suspend)
			continue;
		__clocksource_suspend_select(cs);
	}
}

extern "C" int __clocksource_register_scale(struct clocksource *cs, u32 scale, u32 freq)
{
	if (WARN_ON_ONCE((unsigned int)cs->id >= CSID_MAX))
		cs->id = CSID_GENERIC;
	if ((int)cs->vdso_clock_mode < 0 || cs->vdso_clock_mode >= VDSO_CLOCKMODE_MAX) {
		pr_warn("clocksource %s registered with invalid VDSO mode %d. Disabling VDSO support.\n", cs->name,
			(int)cs->vdso_clock_mode);
		cs->vdso_clock_mode = VDSO_CLOCKMODE_NONE;
	}

	__clocksource_update_freq_scale(cs, scale, freq);

	mutex_lock(&clocksource_mutex);
	clocksource_enqueue(cs);
	if (cs->flags & CLOCK_SOURCE_IS_CONTINUOUS)
		cs->flags |= CLOCK_SOURCE_VALID_FOR_HRES;
	clocksource_select();
	__clocksource_suspend_select(cs);
	mutex_unlock(&clocksource_mutex);
	return 0;
}

extern "C" void clocksource_change_rating(struct clocksource *cs, int rating)
{
	mutex_lock(&clocksource_mutex);
	list_del(&cs->list);
	cs->rating = rating;
	clocksource_enqueue(cs);
	clocksource_select();
	clocksource_suspend_select(false);
	mutex_unlock(&clocksource_mutex);
}

// Under clocksource_mutex.
static int clocksource_unbind(struct clocksource *cs)
{
	if (cs == curr_clocksource) {
		clocksource_select_fallback();
		if (curr_clocksource == cs)
			return -EBUSY;
	}
	if (cs == suspend_clocksource)
		clocksource_suspend_select(true);
	list_del_init(&cs->list);
	return 0;
}

extern "C" int clocksource_unregister(struct clocksource *cs)
{
	int ret = 0;

	mutex_lock(&clocksource_mutex);
	if (!list_empty(&cs->list))
		ret = clocksource_unbind(cs);
	mutex_unlock(&clocksource_mutex);
	return ret;
}

// There is no watchdog: nothing cross-checks a clock source.
extern "C" void clocksource_mark_unstable(struct clocksource *cs) {}
extern "C" void clocksource_touch_watchdog(void) {}

extern "C" void clocksource_suspend(void)
{
	struct clocksource *cs;

	list_for_each_entry_reverse(cs, &clocksource_list, list)
		if (cs->suspend)
			cs->suspend(cs);
}

extern "C" void clocksource_resume(void)
{
	struct clocksource *cs;

	list_for_each_entry(cs, &clocksource_list, list)
		if (cs->resume)
			cs->resume(cs);
}

extern "C" void clocksource_start_suspend_timing(struct clocksource *cs, u64 start_cycles)
{
	if (!suspend_clocksource)
		return;
	if (suspend_clocksource == cs) {
		suspend_start = start_cycles;
		return;
	}
	if (suspend_clocksource->enable && suspend_clocksource->enable(suspend_clocksource)) {
		pr_warn_once("Failed to enable the non-suspend-able clocksource.\n");
		return;
	}
	suspend_start = suspend_clocksource->read(suspend_clocksource);
}

// Cycles to ns for intervals that may exceed max_cycles: 96 bits of product.
static u64 cycles_to_nsec_safe(struct clocksource *cs, u64 start, u64 end)
{
	u64 delta = (end - start) & cs->mask;

	if (delta < cs->max_cycles)
		return clocksource_cyc2ns(delta, cs->mult, cs->shift);
	u64 lo = (delta & U32_MAX) * cs->mult;
	u64 hi = (delta >> 32) * cs->mult;
	// (hi << 32 + lo) >> shift, with shift below 64.
	u64 sum_lo = lo + (hi << 32);
	u64 carry = sum_lo < lo;
	u64 sum_hi = (hi >> 32) + carry;
	if (!cs->shift)
		return sum_lo;
	return (sum_lo >> cs->shift) | (sum_hi << (64 - cs->shift));
}

extern "C" u64 clocksource_stop_suspend_timing(struct clocksource *cs, u64 cycle_now)
{
	u64 now, nsec = 0;

	if (!suspend_clocksource)
		return 0;
	if (suspend_clocksource == cs)
		now = cycle_now;
	else
		now = suspend_clocksource->read(suspend_clocksource);
	if (now > suspend_start)
		nsec = cycles_to_nsec_safe(suspend_clocksource, suspend_start, now);
	if (suspend_clocksource != cs && suspend_clocksource->disable)
		suspend_clocksource->disable(suspend_clocksource);
	return nsec;
}

extern "C" int clocksource_done_booting(void)
{
	mutex_lock(&clocksource_mutex);
	curr_clocksource = clocksource_default_clock();
	finished_booting = 1;
	clocksource_select();
	mutex_unlock(&clocksource_mutex);
	return 0;
}
fs_initcall(clocksource_done_booting);

extern "C" ssize_t sysfs_get_uname(const char *buf, char *dst, size_t cnt)
{
	size_t ret = cnt;

	if (!cnt || cnt >= CS_NAME_LEN)
		return -EINVAL;
	if (buf[cnt - 1] == '\n')
		cnt--;
	if (cnt > 0)
		memcpy(dst, buf, cnt);
	dst[cnt] = 0;
	return (ssize_t)ret;
}

extern "C" ssize_t current_clocksource_show(char *buf)
{
	ssize_t count;

	mutex_lock(&clocksource_mutex);
	count = scnprintf(buf, CS_SYSFS_BUF_SIZE, "%s\n", curr_clocksource ? curr_clocksource->name : "");
	mutex_unlock(&clocksource_mutex);
	return count;
}

extern "C" ssize_t current_clocksource_store(const char *buf, size_t count)
{
	ssize_t ret;

	mutex_lock(&clocksource_mutex);
	ret = sysfs_get_uname(buf, override_name, count);
	if (ret >= 0)
		clocksource_select();
	mutex_unlock(&clocksource_mutex);
	return ret;
}

extern "C" ssize_t unbind_clocksource_store(const char *buf, size_t count)
{
	struct clocksource *cs;
	char name[CS_NAME_LEN];
	ssize_t ret;

	ret = sysfs_get_uname(buf, name, count);
	if (ret < 0)
		return ret;
	ret = -ENODEV;
	mutex_lock(&clocksource_mutex);
	list_for_each_entry(cs, &clocksource_list, list) {
		if (strcmp(cs->name, name) != 0)
			continue;
		ret = clocksource_unbind(cs);
		break;
	}
	mutex_unlock(&clocksource_mutex);
	return ret ? ret : (ssize_t)count;
}

extern "C" ssize_t available_clocksource_show(char *buf)
{
	struct clocksource *src;
	ssize_t count = 0;

	mutex_lock(&clocksource_mutex);
	list_for_each_entry(src, &clocksource_list, list) {
		// Only those usable in the tick's current mode.
		if (!tick_oneshot_mode_active() || (src->flags & CLOCK_SOURCE_VALID_FOR_HRES))
			count += scnprintf(buf + count, CS_SYSFS_BUF_SIZE - count, "%s ", src->name);
	}
	mutex_unlock(&clocksource_mutex);
	count += scnprintf(buf + count, CS_SYSFS_BUF_SIZE - count, "\n");
	return count;
}

/*
 * TODO: the files go under /sys/devices/system/clocksource/clocksource0
 * once the device model has system subsystems; the handlers above are what
 * they call.
 */
extern "C" int init_clocksource_sysfs(void) { return 0; }
device_initcall(init_clocksource_sysfs);

static int boot_override_clocksource(char *str)
{
	mutex_lock(&clocksource_mutex);
	if (str)
		(void)strscpy(override_name, str, sizeof(override_name));
	mutex_unlock(&clocksource_mutex);
	return 1;
}
__setup("clocksource=", boot_override_clocksource);

static int boot_override_clock(char *str)
{
	if (!strcmp(str, "pmtmr")) {
		pr_warn("clock=pmtmr is deprecated - use clocksource=acpi_pm\n");
		return boot_override_clocksource((char *)"acpi_pm");
	}
	pr_warn("clock= boot option is deprecated - use clocksource=xyz\n");
	return boot_override_clocksource(str);
}
__setup("clock=", boot_override_clock);
