#pragma once
/*
 * Inside the clock framework.
 *
 * TODO: the clock tree (providers, parents, rates, notifiers, debugfs).
 * Until it exists a clock is a consumer handle on a core that has a name,
 * the fixed rate of its device-tree node and its use counts.
 */
#include <telvo/clk.h>

struct clk_core {
	const char *name;
	unsigned long rate;
	unsigned int prepare_count;
	unsigned int enable_count;
};

struct clk {
	struct clk_core *core;
	const char *dev_id;
	const char *con_id;
};
