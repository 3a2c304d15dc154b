// The driver core's start-up: the sysfs skeleton and the core buses, and
// the boot options of firmware links and probing.
#include <telvo/device.h>
#include <telvo/platform_device.h>
#include <telvo/init.h>
#include <telvo/backing-dev.h>
#include <telvo/kstrtox.h>
#include <telvo/string.h>
#include <telvo/printk.h>
#include <telvo/errno.h>
#include "base.h"

/*
 * Called once, before the first initcall level, in a fixed order. A step
 * that fails leaves its part of sysfs out and start-up goes on; later
 * registrations that need the missing part fail on their own.
 * TODO: devtmpfs_init, of_core_init, auxiliary_bus_init, cpu_dev_init and
 * container_dev_init, with their owners; their places are marked below.
 */
extern "C" void __init driver_init(void)
{
	// The shared no-op device gets its writeback context.
	(void)bdi_init(&noop_backing_dev_info);
	// devtmpfs_init.
	(void)devices_init();
	(void)buses_init();
	(void)classes_init();
	(void)firmware_init();
	(void)hypervisor_init();
	// of_core_init.
	(void)platform_bus_init();
	// auxiliary_bus_init, cpu_dev_init, container_dev_init.
}

// Boot options; the deferred-probe code keeps the probe timeout and the asynchronous list.
extern "C" {
u32 fw_devlink_flags = 0x120;
bool fw_devlink_strict = false;
}

// Link flags inferred from firmware, by mode.
static constexpr u32 FW_DEVLINK_FLAGS_PERMISSIVE = 0x180;
static constexpr u32 FW_DEVLINK_FLAGS_ON = 0x120;
static constexpr u32 FW_DEVLINK_FLAGS_RPM = 0x124;

static int __init fw_devlink_setup(char *arg)
{
	if (!arg)
		return -EINVAL;

	if (strcmp(arg, "off") == 0)
		fw_devlink_flags = 0;
	else if (strcmp(arg, "permissive") == 0)
		fw_devlink_flags = FW_DEVLINK_FLAGS_PERMISSIVE;
	else if (strcmp(arg, "on") == 0)
		fw_devlink_flags = FW_DEVLINK_FLAGS_ON;
	else if (strcmp(arg, "rpm") == 0)
		fw_devlink_flags = FW_DEVLINK_FLAGS_RPM;
	return 0;
}
early_param("fw_devlink", fw_devlink_setup);

static int __init fw_devlink_strict_setup(char *arg)
{
	return kstrtobool(arg, &fw_devlink_strict);
}
early_param("fw_devlink.strict", fw_devlink_strict_setup);

static int __init deferred_probe_timeout_setup(char *str)
{
	int timeout;

	if (!kstrtoint(str, 10, &timeout))
		driver_deferred_probe_timeout = timeout;
	return 1;
}
__setup("deferred_probe_timeout=", deferred_probe_timeout_setup);

static int __init save_async_options(char *buf)
{
	if (strlen(buf) >= sizeof(async_probe_drv_names))
		pr_warn("Too long list of driver names for 'driver_async_probe'!\n");

	(void)strscpy(async_probe_drv_names, buf, sizeof(async_probe_drv_names));
	// "*" among the names makes every driver probe asynchronously.
	async_probe_default = false;
	for (const char *p = async_probe_drv_names; *p;) {
		size_t len = strcspn(p, ",");

		if (len == 1 && *p == '*')
			async_probe_default = true;
		p += len;
		if (*p == ',')
			p++;
	}
	return 1;
}
__setup("driver_async_probe=", save_async_options);
