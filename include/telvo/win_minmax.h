#pragma once
// Windowed running maximum and minimum: the best, second-best and
// third-best samples of the window, each younger than the one before.
#include <telvo/types.h>

struct minmax_sample {
	u32 t; // time
	u32 v; // value
};

struct minmax {
	struct minmax_sample s[3];
};

static inline u32 minmax_get(const struct minmax *m) { return m->s[0].v; }

static inline u32 minmax_reset(struct minmax *m, u32 t, u32 meas)
{
	struct minmax_sample val = { t, meas };

	m->s[2] = m->s[1] = m->s[0] = val;
	return m->s[0].v;
}

extern "C" {
u32 minmax_running_max(struct minmax *m, u32 win, u32 t, u32 meas);
u32 minmax_running_min(struct minmax *m, u32 win, u32 t, u32 meas);
}
