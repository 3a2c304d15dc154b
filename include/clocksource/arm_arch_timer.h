#pragma once
// The ARM architected (generic) timer.
#include <telvo/types.h>
#include <telvo/compiler.h>

enum arch_timer_ppi_nr {
	ARCH_TIMER_PHYS_SECURE_PPI,
	ARCH_TIMER_PHYS_NONSECURE_PPI,
	ARCH_TIMER_VIRT_PPI,
	ARCH_TIMER_HYP_PPI,
	ARCH_TIMER_HYP_VIRT_PPI,
	ARCH_TIMER_MAX_TIMER_PPI
};

// Interrupts of a memory-mapped frame, by index.
#define ARCH_TIMER_PHYS_SPI 0
#define ARCH_TIMER_VIRT_SPI 1

#define ARCH_TIMER_CTRL_ENABLE (1u << 0)
#define ARCH_TIMER_CTRL_IT_MASK (1u << 1)
#define ARCH_TIMER_CTRL_IT_STAT (1u << 2)

#define ARCH_TIMER_USR_PCT_ACCESS_EN (1u << 0)
#define ARCH_TIMER_USR_VCT_ACCESS_EN (1u << 1)
#define ARCH_TIMER_VIRT_EVT_EN (1u << 2)
#define ARCH_TIMER_EVT_TRIGGER_SHIFT 4
#define ARCH_TIMER_EVT_TRIGGER_MASK (0xfu << ARCH_TIMER_EVT_TRIGGER_SHIFT)
#define ARCH_TIMER_USR_VT_ACCESS_EN (1u << 8)
#define ARCH_TIMER_USR_PT_ACCESS_EN (1u << 9)

#define ARCH_TIMER_EVT_STREAM_FREQ 10000
#define HWCAP_EVTSTRM (1u << 21)

// Enough counter bits for 40 years at rate, and at least 56.
static inline int arch_counter_get_width_for(u32 rate)
{
	u64 min_cycles = (u64)rate * 1261440000ULL;
	int width = 64 - __builtin_clzll(min_cycles - 1);
	return width < 56 ? 56 : width;
}

// The event-stream divider: the counter bit whose toggle gives about 10 kHz.
static inline int arch_timer_evtstrm_divider(u32 rate)
{
	u32 evt_stream_div = rate / ARCH_TIMER_EVT_STREAM_FREQ / 2;
	int lsb = evt_stream_div ? 31 - __builtin_clz(evt_stream_div) : -1;
	int pos = lsb;
	// Round to the nearer power of two.
	if (lsb > 0 && (evt_stream_div & (1u << (lsb - 1))))
		pos++;
	return pos < 0 ? 0 : pos > 15 ? 15 : pos;
}

struct timespec64;
struct clocksource;

extern "C" {
u64 arch_counter_get_cntpct(void);
u64 arch_counter_get_cntvct(void);
extern u64 (*arch_timer_read_counter)(void);
int kvm_arch_ptp_get_crosststamp(u64 *cycle, struct timespec64 *ts, struct clocksource **cs);
u32 arch_timer_get_rate(void);
bool arch_timer_evtstrm_available(void);
}
