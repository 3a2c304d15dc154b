#pragma once
/*
 * Interrupt-controller probing: the boot table of device-tree controllers
 * and the probe helper of controllers that are platform devices.
 */
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/mod_devicetable.h>
#include <telvo/of_irq.h>

struct platform_device;

// One boot-table row: the controller's compatible string and its init function.
#define IRQCHIP_DECLARE(name, compat, fn)                                                                      \
	static const struct of_device_id __irqchip_of_table_##name __used __section("__irqchip_of_table")       \
		__aligned(__alignof__(struct of_device_id)) = { "", "", compat, (const void *)(of_irq_init_cb_t)(fn) }

extern "C" {
extern const struct of_device_id __irqchip_of_table[];
void irqchip_init(void);
int platform_irqchip_probe(struct platform_device *pdev);
}
