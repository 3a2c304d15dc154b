/*
 * Interrupt-controller probing at start-up: every controller of the device
 * tree that a driver lists in the boot table, parents before children.
 */
#include <telvo/irqchip.h>
#include <telvo/of_irq.h>
#include <telvo/compiler.h>

// Ends the boot table; the linker places it after every driver's rows.
static const struct of_device_id irqchip_of_match_end __used __section("__irqchip_of_table_end") = {};

extern "C" void irqchip_init(void)
{
	of_irq_init(__irqchip_of_table);
}
