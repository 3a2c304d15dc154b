// The driver core's start-up: the sysfs skeleton and the core buses.
#include <telvo/device.h>
#include <telvo/init.h>
#include <telvo/backing-dev.h>

/*
 * Called once, before the first initcall level, in a fixed order.
 * TODO: devtmpfs_init, firmware_init, hypervisor_init,
 * of_core_init, platform_bus_init, auxiliary_bus_init, cpu_dev_init and
 * container_dev_init, with their owners; their places are marked below.
 */
extern "C" void __init driver_init(void)
{
	// devtmpfs_init.
	// Set-up failures here leave those parts of sysfs out; start-up goes on.
	(void)devices_init();
	(void)buses_init();
	(void)classes_init();
	// The shared no-op device gets its writeback context.
	(void)bdi_init(&noop_backing_dev_info);
	// firmware_init, hypervisor_init, of_core_init, platform_bus_init,
	// auxiliary_bus_init, cpu_dev_init, container_dev_init.
}
