/*
 * The vDSO's time functions: user code, position independent, reading the
 * time data page just below the image and the CPU's virtual counter. What
 * the page cannot answer goes to the system calls.
 */
#include <telvo/vdso_datapage.h>
#include <telvo/time64.h>

namespace {

struct old_timespec32 {
	s32 tv_sec;
	s32 tv_nsec;
};
struct kernel_timespec64 {
	s64 tv_sec;
	s64 tv_nsec;
};
struct old_timeval32 {
	s32 tv_sec;
	s32 tv_usec;
};
struct timezone_rec {
	s32 tz_minuteswest;
	s32 tz_dsttime;
};

constexpr long NR_gettimeofday = 78, NR_clock_gettime = 263, NR_clock_getres = 264, NR_clock_gettime64 = 403;
constexpr u32 LOW_RES_NSEC = 4000000; // one tick at 250 Hz

long syscall2(long nr, long a0, long a1)
{
	register long r0 __asm__("r0") = a0;
	register long r1 __asm__("r1") = a1;
	register long r7 __asm__("r7") = nr;
	__asm__ volatile("svc #0" : "+r"(r0) : "r"(r1), "r"(r7) : "memory");
	return r0;
}

} // namespace

// The data page, one page below the image (the linker script places it).
extern "C" const struct vdso_data _vdso_data[CS_BASES] __attribute__((visibility("hidden")));

namespace {

u32 read_seq_begin(const struct vdso_data *vd)
{
	u32 seq;
	while ((seq = __atomic_load_n(&vd->seq, __ATOMIC_RELAXED)) & 1) {
		__asm__ volatile("dmb ish\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop" ::: "memory");
	}
	__asm__ volatile("dmb ish" ::: "memory");
	return seq;
}

bool read_seq_retry(const struct vdso_data *vd, u32 seq)
{
	__asm__ volatile("dmb ish" ::: "memory");
	return __atomic_load_n(&vd->seq, __ATOMIC_RELAXED) != seq;
}

u64 read_cntvct()
{
	u64 v;
	__asm__ volatile("isb\n\tmrrc p15, 1, %Q0, %R0, c14" : "=r"(v) : : "memory");
	return v;
}

// High-resolution read; false when the counter is not usable from here.
bool do_hres(const struct vdso_data *vd, clockid_t clk, u64 *sec, u64 *nsec)
{
	const struct vdso_timestamp *vts = &vd->basetime[clk];
	u64 ns, s;
	u32 seq;

	do {
		seq = read_seq_begin(vd);
		if (vd->clock_mode == 0)
			return false;
		u64 cycles = read_cntvct();
		ns = vts->nsec;
		s = vts->sec;
		ns += ((cycles - vd->cycle_last) & vd->mask) * vd->mult;
		ns >>= vd->shift;
	} while (read_seq_retry(vd, seq));

	while (ns > 999999999) {
		ns -= 1000000000;
		s++;
	}
	*sec = s;
	*nsec = ns;
	return true;
}

void do_coarse(const struct vdso_data *vd, clockid_t clk, u64 *sec, u64 *nsec)
{
	const struct vdso_timestamp *vts = &vd->basetime[clk];
	u32 seq;

	do {
		seq = read_seq_begin(vd);
		*sec = vts->sec;
		*nsec = vts->nsec;
	} while (read_seq_retry(vd, seq));
}

// Which record serves a clock: 0 high resolution, 1 coarse, -1 the kernel.
const struct vdso_data *clock_record(clockid_t clk, bool *coarse)
{
	*coarse = false;
	switch (clk) {
	case CLOCK_REALTIME:
	case CLOCK_MONOTONIC:
	case CLOCK_BOOTTIME:
	case CLOCK_TAI:
		return &_vdso_data[CS_HRES_COARSE];
	case CLOCK_MONOTONIC_RAW:
		return &_vdso_data[CS_RAW];
	case CLOCK_REALTIME_COARSE:
	case CLOCK_MONOTONIC_COARSE:
		*coarse = true;
		return &_vdso_data[CS_HRES_COARSE];
	default:
		return nullptr;
	}
}

bool read_clock(clockid_t clk, u64 *sec, u64 *nsec)
{
	bool coarse;
	if ((u32)clk >= MAX_CLOCKS)
		return false;
	const struct vdso_data *vd = clock_record(clk, &coarse);
	if (!vd)
		return false;
	if (coarse) {
		do_coarse(vd, clk, sec, nsec);
		return true;
	}
	return do_hres(vd, clk, sec, nsec);
}

// ns / 1000 for ns below 2^32, without a division routine.
u32 ns_to_us(u32 ns) { return (u32)(((u64)ns * 0x10624dd3u) >> 38); }

} // namespace

extern "C" {

__attribute__((visibility("default"))) int __vdso_clock_gettime(clockid_t clock, struct old_timespec32 *ts)
{
	u64 sec, nsec;
	if (!read_clock(clock, &sec, &nsec))
		return (int)syscall2(NR_clock_gettime, clock, (long)ts);
	ts->tv_sec = (s32)sec;
	ts->tv_nsec = (s32)nsec;
	return 0;
}

__attribute__((visibility("default"))) int __vdso_clock_gettime64(clockid_t clock, struct kernel_timespec64 *ts)
{
	u64 sec, nsec;
	if (!read_clock(clock, &sec, &nsec))
		return (int)syscall2(NR_clock_gettime64, clock, (long)ts);
	ts->tv_sec = (s64)sec;
	ts->tv_nsec = (s64)nsec;
	return 0;
}

__attribute__((visibility("default"))) int __vdso_gettimeofday(struct old_timeval32 *tv, struct timezone_rec *tz)
{
	const struct vdso_data *vd = &_vdso_data[CS_HRES_COARSE];

	if (tv) {
		u64 sec, nsec;
		if (!do_hres(vd, CLOCK_REALTIME, &sec, &nsec))
			return (int)syscall2(NR_gettimeofday, (long)tv, (long)tz);
		tv->tv_sec = (s32)sec;
		tv->tv_usec = (s32)ns_to_us((u32)nsec);
	}
	if (tz) {
		tz->tz_minuteswest = vd->tz_minuteswest;
		tz->tz_dsttime = vd->tz_dsttime;
	}
	return 0;
}

__attribute__((visibility("default"))) int __vdso_clock_getres(clockid_t clock, struct old_timespec32 *res)
{
	u32 ns;

	switch (clock) {
	case CLOCK_REALTIME:
	case CLOCK_MONOTONIC:
	case CLOCK_MONOTONIC_RAW:
	case CLOCK_BOOTTIME:
	case CLOCK_TAI:
		ns = __atomic_load_n(&_vdso_data[CS_HRES_COARSE].hrtimer_res, __ATOMIC_RELAXED);
		break;
	case CLOCK_REALTIME_COARSE:
	case CLOCK_MONOTONIC_COARSE:
		ns = LOW_RES_NSEC;
		break;
	default:
		return (int)syscall2(NR_clock_getres, clock, (long)res);
	}
	if (res) {
		res->tv_sec = 0;
		res->tv_nsec = (s32)ns;
	}
	return 0;
}

} // extern "C"
