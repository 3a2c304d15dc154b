// The clock framework's core (see clk.h for what is still missing).
#include "clk.h"

extern "C" const char *__clk_get_name(const struct clk *clk)
{
	return !clk ? nullptr : clk->core->name;
}
