#pragma once
// Clocks as their consumers see them (drivers/clk).
#include <telvo/types.h>

struct clk;
struct device_node;
struct device;

extern "C" {
// The clock's name; NULL for a NULL clock.
const char *__clk_get_name(const struct clk *clk);
struct clk *of_clk_get(struct device_node *np, int index);
// The device's clock of that connection name (its node's "clock-names").
struct clk *clk_get(struct device *dev, const char *con_id);
// Applies the node's assigned-clocks settings.
int of_clk_set_defaults(struct device_node *node, bool clk_supplier);
struct clk *of_clk_get_by_name(struct device_node *np, const char *name);
void clk_put(struct clk *clk);
[[nodiscard]] int clk_prepare(struct clk *clk);
void clk_unprepare(struct clk *clk);
[[nodiscard]] int clk_enable(struct clk *clk);
void clk_disable(struct clk *clk);
unsigned long clk_get_rate(struct clk *clk);
// clk_get whose clock is put when the device is unbound.
struct clk *devm_clk_get(struct device *dev, const char *con_id);
}

[[nodiscard]] static inline int clk_prepare_enable(struct clk *clk)
{
	int ret = clk_prepare(clk);
	if (ret)
		return ret;
	ret = clk_enable(clk);
	if (ret)
		clk_unprepare(clk);
	return ret;
}

static inline void clk_disable_unprepare(struct clk *clk)
{
	clk_disable(clk);
	clk_unprepare(clk);
}
