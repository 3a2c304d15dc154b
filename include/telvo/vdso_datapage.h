#pragma once
// The time data page the vDSO reads: two records, one per counter base.
#include <telvo/types.h>

#define VDSO_BASES 12
#define CS_HRES_COARSE 0
#define CS_RAW 1
#define CS_BASES 2

struct vdso_timestamp {
	u64 sec;
	u64 nsec;
};

struct timens_offset {
	s64 sec;
	u64 nsec;
};

struct vdso_data {
	// Odd while an update is in progress.
	u32 seq;
	s32 clock_mode;
	u64 cycle_last;
	u64 mask;
	u32 mult;
	u32 shift;
	union {
		struct vdso_timestamp basetime[VDSO_BASES];
		struct timens_offset offset[VDSO_BASES];
	};
	s32 tz_minuteswest;
	s32 tz_dsttime;
	u32 hrtimer_res;
	u32 __unused;
};

// User space reads this layout.
static_assert(sizeof(struct vdso_data) == 240, "vdso_data layout");
static_assert(__builtin_offsetof(struct vdso_data, basetime) == 32, "vdso_data layout");
static_assert(__builtin_offsetof(struct vdso_data, tz_minuteswest) == 224, "vdso_data layout");

struct timekeeper;

extern "C" {
// The page's two records, CS_HRES_COARSE and CS_RAW.
extern struct vdso_data *vdso_data;
// Caller holds timekeeper_lock inside the timekeeper write section.
void update_vsyscall(struct timekeeper *tk);
unsigned long vdso_update_begin(void);
void vdso_update_end(unsigned long flags);
}
