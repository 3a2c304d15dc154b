#pragma once
/*
 * The system load average: 1-, 5- and 15-minute decaying averages of the
 * runnable and uninterruptible tasks, fixed point with 11 fraction bits.
 */
#include <telvo/types.h>
#include <telvo/jiffies.h>

#define FSHIFT 11
#define FIXED_1 (1 << FSHIFT)
// Sampled every five seconds plus one tick.
#define LOAD_FREQ (5 * HZ + 1)
// 1 / exp(5 s / 1 min), 1 / exp(5 s / 5 min), 1 / exp(5 s / 15 min), fixed point.
#define EXP_1 1884
#define EXP_5 2014
#define EXP_15 2037
// The sampling CPU waits this long after the window opens for the others' folds.
#define LOAD_FOLD_SLACK 10

// The printed form of a fixed-point average: integer and two decimals.
#define LOAD_INT(x) ((x) >> FSHIFT)
#define LOAD_FRAC(x) LOAD_INT(((x) & (FIXED_1 - 1)) * 100)

struct rq;

extern "C" {
extern unsigned long avenrun[3];
extern unsigned long calc_load_update;
void get_avenrun(unsigned long *loads, unsigned long offset, int shift);
// One averaging step: load * exp + active * (1 - exp), rounding up while rising.
unsigned long calc_load(unsigned long load, unsigned long exp, unsigned long active);
// n steps at once, for windows missed while tickless.
unsigned long calc_load_n(unsigned long load, unsigned long exp, unsigned long active, unsigned int n);
long calc_load_fold_active(struct rq *this_rq, long adjust);
void calc_global_load_tick(struct rq *this_rq);
void calc_load_nohz_start(void);
void calc_load_nohz_remote(struct rq *rq);
void calc_load_nohz_stop(void);
void calc_global_load(void);
}
