// Timer probing: every timer of the device tree that a driver lists in the timer table.
#include <telvo/clocksource.h>
#include <telvo/of.h>
#include <telvo/errno.h>
#include <telvo/init.h>
#include <telvo/printk.h>

// Ends the timer table; the linker places it after every driver's rows.
static const struct of_device_id timer_of_match_end __attribute__((used))
__attribute__((section("__timer_of_table_end"))) = {};

extern "C" void __init timer_probe(void)
{
	struct device_node *np;
	const struct of_device_id *match;
	unsigned int timers = 0;

	for_each_matching_node_and_match(np, __timer_of_table, &match) {
		if (!of_device_is_available(np))
			continue;
		auto init_func_ret = (of_init_fn_1_ret)match->data;
		int ret = init_func_ret(np);
		if (ret) {
			// A deferred timer finishes through a device probe of its own.
			if (ret != -EPROBE_DEFER)
				pr_err("Failed to initialize '%pOF': %d\n", np, ret);
			continue;
		}
		timers++;
	}
	if (!timers)
		pr_crit("%s: no matching timers found\n", __func__);
}
