#pragma once
// The timekeeper's published copy, its shadow and its writers' lock.
#include <telvo/timekeeper_internal.h>
#include <telvo/seqlock.h>
#include <telvo/spinlock.h>

// Action bits of a publication.
#define TK_CLEAR_NTP (1 << 0)
#define TK_MIRROR (1 << 1)
#define TK_CLOCK_WAS_SET (1 << 2)

enum timekeeping_adv_mode {
	// The periodic call from the tick.
	TK_ADV_TICK = 0,
	// NTP changed the frequency or the tick length.
	TK_ADV_FREQ = 1,
};

struct tk_data {
	seqcount_t seq;
	struct timekeeper timekeeper;
};

extern "C" {
extern struct tk_data tk_core;
// Where the periodic update works before it publishes.
extern struct timekeeper shadow_timekeeper;
extern raw_spinlock_t timekeeper_lock;
extern int timekeeping_suspended;

// Caller holds timekeeper_lock inside the tk_core write section.
void timekeeping_update(struct timekeeper *tk, unsigned int action);
// True when a leap second changed the clock.
bool timekeeping_advance(enum timekeeping_adv_mode mode);
void tk_setup_internals(struct timekeeper *tk, struct clocksource *clock);
void tk_set_wall_to_mono(struct timekeeper *tk, struct timespec64 wtm);
void timekeeping_forward_now(struct timekeeper *tk);
}

// Counter difference modulo the counter's width.
static inline u64 clocksource_delta(u64 now, u64 last, u64 mask) { return (now - last) & mask; }

// Index of the highest set bit, -1 for 0.
static inline int tk_ilog2(u64 v) { return v ? 63 - __builtin_clzll(v) : -1; }
