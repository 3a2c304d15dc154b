#pragma once
/*
 * Inside the clock framework.
 *
 * TODO: the clock tree (providers, parents, rates, enable and prepare
 * counts, notifiers, debugfs). Until it exists a clock is a consumer handle
 * on a core that has only a name.
 */
#include <telvo/clk.h>

struct clk_core {
	const char *name;
};

struct clk {
	struct clk_core *core;
	const char *dev_id;
	const char *con_id;
};
