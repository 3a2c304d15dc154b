// The vDSO's time data: the counter parameters and each clock's base,
// published under the records' sequence count at every timekeeper update.
#include <telvo/vdso_datapage.h>
#include <telvo/timekeeper_internal.h>
#include <telvo/timekeeping.h>
#include <telvo/clocksource.h>
#include <telvo/hrtimer.h>
#include <telvo/time32.h>
#include <telvo/spinlock.h>
#include <telvo/atomic.h>
#include <telvo/mm.h>
#include <telvo/highmem.h>
#include "timekeeping_internal.h"

namespace {

/*
 * TODO: the architecture's vDSO data page, mapped into every process with
 * the vDSO. Until that exists the records live in this static page.
 */
alignas(PAGE_SIZE) constinit union {
	struct vdso_data data[CS_BASES];
	u8 page[PAGE_SIZE];
} vdso_data_store = {};

void vdso_write_begin(struct vdso_data *vd)
{
	WRITE_ONCE(vd[CS_HRES_COARSE].seq, vd[CS_HRES_COARSE].seq + 1);
	WRITE_ONCE(vd[CS_RAW].seq, vd[CS_RAW].seq + 1);
	smp_wmb();
}

void vdso_write_end(struct vdso_data *vd)
{
	smp_wmb();
	WRITE_ONCE(vd[CS_HRES_COARSE].seq, vd[CS_HRES_COARSE].seq + 1);
	WRITE_ONCE(vd[CS_RAW].seq, vd[CS_RAW].seq + 1);
}

// User mappings of another cache colour must see the new data.
void vdso_flush_page()
{
#if defined(__arm__)
	flush_dcache_page(virt_to_page(vdso_data));
#endif
}

// Adds whole seconds out of shifted nanoseconds.
void vdso_normalise(struct vdso_timestamp *ts, u32 shift)
{
	while (ts->nsec >= ((u64)NSEC_PER_SEC << shift)) {
		ts->nsec -= (u64)NSEC_PER_SEC << shift;
		ts->sec++;
	}
}

void update_vdso_data(struct vdso_data *vdata, const struct timekeeper *tk)
{
	struct vdso_timestamp *vdso_ts;

	vdata[CS_HRES_COARSE].cycle_last = tk->tkr_mono.cycle_last;
	vdata[CS_HRES_COARSE].mask = tk->tkr_mono.mask;
	vdata[CS_HRES_COARSE].mult = tk->tkr_mono.mult;
	vdata[CS_HRES_COARSE].shift = tk->tkr_mono.shift;
	vdata[CS_RAW].cycle_last = tk->tkr_raw.cycle_last;
	vdata[CS_RAW].mask = tk->tkr_raw.mask;
	vdata[CS_RAW].mult = tk->tkr_raw.mult;
	vdata[CS_RAW].shift = tk->tkr_raw.shift;

	vdso_ts = &vdata[CS_HRES_COARSE].basetime[CLOCK_MONOTONIC];
	vdso_ts->sec = tk->xtime_sec + (u64)tk->wall_to_monotonic.tv_sec;
	vdso_ts->nsec = tk->tkr_mono.xtime_nsec + ((u64)tk->wall_to_monotonic.tv_nsec << tk->tkr_mono.shift);
	vdso_normalise(vdso_ts, tk->tkr_mono.shift);
	const struct vdso_timestamp mono = *vdso_ts;

	vdso_ts = &vdata[CS_HRES_COARSE].basetime[CLOCK_BOOTTIME];
	vdso_ts->sec = mono.sec + (u64)tk->monotonic_to_boot.tv_sec;
	vdso_ts->nsec = mono.nsec + ((u64)tk->monotonic_to_boot.tv_nsec << tk->tkr_mono.shift);
	vdso_normalise(vdso_ts, tk->tkr_mono.shift);

	vdso_ts = &vdata[CS_RAW].basetime[CLOCK_MONOTONIC_RAW];
	vdso_ts->sec = tk->raw_sec;
	vdso_ts->nsec = tk->tkr_raw.xtime_nsec;

	vdso_ts = &vdata[CS_HRES_COARSE].basetime[CLOCK_TAI];
	vdso_ts->sec = tk->xtime_sec + (u64)(s64)tk->tai_offset;
	vdso_ts->nsec = tk->tkr_mono.xtime_nsec;
}

} // namespace

extern "C" {
constinit struct vdso_data *vdso_data = vdso_data_store.data;
}

extern "C" void update_vsyscall(struct timekeeper *tk)
{
	struct vdso_data *vdata = vdso_data;
	struct vdso_timestamp *vdso_ts;
	s32 clock_mode;
	u64 nsec;

	vdso_write_begin(vdata);

	clock_mode = tk->tkr_mono.clock->vdso_clock_mode;
	vdata[CS_HRES_COARSE].clock_mode = clock_mode;
	vdata[CS_RAW].clock_mode = clock_mode;

	vdso_ts = &vdata[CS_HRES_COARSE].basetime[CLOCK_REALTIME];
	vdso_ts->sec = tk->xtime_sec;
	vdso_ts->nsec = tk->tkr_mono.xtime_nsec;

	vdso_ts = &vdata[CS_HRES_COARSE].basetime[CLOCK_REALTIME_COARSE];
	vdso_ts->sec = tk->xtime_sec;
	vdso_ts->nsec = tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift;

	vdso_ts = &vdata[CS_HRES_COARSE].basetime[CLOCK_MONOTONIC_COARSE];
	vdso_ts->sec = tk->xtime_sec + (u64)tk->wall_to_monotonic.tv_sec;
	nsec = (tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift) + (u64)tk->wall_to_monotonic.tv_nsec;
	vdso_ts->nsec = nsec;
	vdso_normalise(vdso_ts, 0);

	WRITE_ONCE(vdata[CS_HRES_COARSE].hrtimer_res, hrtimer_resolution);

	// Without a counter user space can read, the rest stays behind.
	if (clock_mode != VDSO_CLOCKMODE_NONE)
		update_vdso_data(vdata, tk);

	vdso_write_end(vdata);
	vdso_flush_page();
}

extern "C" void update_vsyscall_tz(void)
{
	struct vdso_data *vdata = vdso_data;

	vdata[CS_HRES_COARSE].tz_minuteswest = sys_tz.tz_minuteswest;
	vdata[CS_HRES_COARSE].tz_dsttime = sys_tz.tz_dsttime;
	vdso_flush_page();
}

extern "C" unsigned long vdso_update_begin(void) __no_thread_safety_analysis
{
	unsigned long flags;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	vdso_write_begin(vdso_data);
	return flags;
}

extern "C" void vdso_update_end(unsigned long flags) __no_thread_safety_analysis
{
	vdso_write_end(vdso_data);
	vdso_flush_page();
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);
}
