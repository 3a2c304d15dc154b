// The clock framework's core (see clk.h for what is still missing).
#include "clk.h"

extern "C" const char *__clk_get_name(const struct clk *clk)
{
	return !clk ? nullptr : clk->core->name;
}

/*
 * TODO: clock providers. Until they register, a device-tree clock is the
 * node a "clocks" entry points at, with the rate of its "clock-frequency"
 * (the fixed clocks of the boards this kernel runs on).
 */
#include <telvo/of.h>
#include <telvo/slab.h>
#include <telvo/err.h>
#include <telvo/errno.h>

extern "C" struct clk *of_clk_get(struct device_node *np, int index)
{
	struct of_phandle_args spec;
	u32 rate = 0;

	if (!np)
		return (struct clk *)ERR_PTR(-ENOENT);
	if (__of_parse_phandle_with_args(np, "clocks", "#clock-cells", 0, index, &spec))
		return (struct clk *)ERR_PTR(-ENOENT);
	// A provider that is not a fixed clock has not registered yet.
	if (of_property_read_u32(spec.np, "clock-frequency", &rate)) {
		of_node_put(spec.np);
		return (struct clk *)ERR_PTR(-EPROBE_DEFER);
	}
	auto *clk = (struct clk *)kzalloc(sizeof(struct clk) + sizeof(struct clk_core), GFP_KERNEL);
	if (!clk) {
		of_node_put(spec.np);
		return (struct clk *)ERR_PTR(-ENOMEM);
	}
	clk->core = (struct clk_core *)(clk + 1);
	clk->core->name = spec.np->name;
	clk->core->rate = rate;
	of_node_put(spec.np);
	return clk;
}

extern "C" struct clk *of_clk_get_by_name(struct device_node *np, const char *name)
{
	int index = 0;
	if (name) {
		index = of_property_match_string(np, "clock-names", name);
		if (index < 0)
			return (struct clk *)ERR_PTR(-ENOENT);
	}
	return of_clk_get(np, index);
}

extern "C" void clk_put(struct clk *clk)
{
	if (!IS_ERR_OR_NULL(clk))
		kfree(clk);
}

extern "C" int clk_prepare(struct clk *clk)
{
	if (clk)
		clk->core->prepare_count++;
	return 0;
}

extern "C" void clk_unprepare(struct clk *clk)
{
	if (clk && clk->core->prepare_count)
		clk->core->prepare_count--;
}

extern "C" int clk_enable(struct clk *clk)
{
	if (clk)
		clk->core->enable_count++;
	return 0;
}

extern "C" void clk_disable(struct clk *clk)
{
	if (clk && clk->core->enable_count)
		clk->core->enable_count--;
}

extern "C" unsigned long clk_get_rate(struct clk *clk)
{
	return clk ? clk->core->rate : 0;
}

#include <telvo/device.h>

extern "C" struct clk *clk_get(struct device *dev, const char *con_id)
{
	if (!dev || !dev->of_node)
		return (struct clk *)ERR_PTR(-ENOENT);
	return of_clk_get_by_name(dev->of_node, con_id);
}

#include <telvo/devres.h>

static void devm_clk_release(void *clk)
{
	clk_put((struct clk *)clk);
}

extern "C" struct clk *devm_clk_get(struct device *dev, const char *con_id)
{
	struct clk *clk = clk_get(dev, con_id);

	if (IS_ERR(clk))
		return clk;
	int ret = devm_add_action_or_reset(dev, devm_clk_release, clk);
	return ret ? (struct clk *)ERR_PTR(ret) : clk;
}

// TODO: assigned-clocks, once providers can change parents and rates.
extern "C" int of_clk_set_defaults(struct device_node *node, bool clk_supplier)
{
	return 0;
}
