/*
 * The device core: for now its log messages, which name the driver and the
 * device and tag the log record with the device's subsystem and identity.
 *
 * TODO: devices proper (initialisation, adding and removal, names, files,
 * uevents, device links, device numbers, shutdown).
 */
#include "base.h"
#include <telvo/netdevice.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>
#include <telvo/printk.h>

extern "C" {
// TODO: created by the driver-core start-up (/sys/dev/char).
struct kobject *sysfs_dev_char_kobj;
}

namespace {

void set_dev_info(const struct device *dev, struct dev_printk_info *dev_info)
{
	const char *subsys;

	memset(dev_info, 0, sizeof(*dev_info));
	if (dev->class_)
		subsys = dev->class_->name;
	else if (dev->bus)
		subsys = dev->bus->name;
	else
		return;

	(void)strscpy(dev_info->subsystem, subsys, sizeof(dev_info->subsystem));

	// Block and character devices go by their device number, network
	// interfaces by their index, everything else by subsystem and name.
	if (MAJOR(dev->devt)) {
		char c = strcmp(subsys, "block") == 0 ? 'b' : 'c';

		snprintf(dev_info->device, sizeof(dev_info->device), "%c%u:%u", c, MAJOR(dev->devt),
			 MINOR(dev->devt));
	} else if (strcmp(subsys, "net") == 0) {
		snprintf(dev_info->device, sizeof(dev_info->device), "n%u", (unsigned int)to_net_dev(dev)->ifindex);
	} else {
		snprintf(dev_info->device, sizeof(dev_info->device), "+%s:%s", subsys, dev_name(dev));
	}
}

void __dev_printk(const char *level, const struct device *dev, struct va_format *vaf)
{
	if (dev) {
		int kern_level = printk_get_level(level);
		int lvl = kern_level >= '0' && kern_level <= '7' ? kern_level - '0' : LOGLEVEL_DEFAULT;

		dev_printk_emit(lvl, dev, "%s %s: %pV", dev_driver_string(dev), dev_name(dev), vaf);
	} else {
		printk("%s(NULL device *): %pV", level, vaf);
	}
}

} // namespace

extern "C" {

const char *dev_driver_string(const struct device *dev)
{
	// The driver may be unbound meanwhile; its name stays valid for the
	// caller as long as the driver stays registered.
	struct device_driver *drv = READ_ONCE(dev->driver);

	return drv ? drv->name : dev_bus_name(dev);
}

int dev_vprintk_emit(int level, const struct device *dev, const char *fmt, va_list args)
{
	struct dev_printk_info dev_info;

	set_dev_info(dev, &dev_info);
	return vprintk_emit(0, level, &dev_info, fmt, args);
}

int dev_printk_emit(int level, const struct device *dev, const char *fmt, ...)
{
	va_list args;
	int r;

	va_start(args, fmt);
	r = dev_vprintk_emit(level, dev, fmt, args);
	va_end(args);
	return r;
}

void _dev_printk(const char *level, const struct device *dev, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	__dev_printk(level, dev, &vaf);
	va_end(args);
}

#define define_dev_printk_level(func, kern_level)                   \
	void func(const struct device *dev, const char *fmt, ...)   \
	{                                                           \
		struct va_format vaf;                               \
		va_list args;                                       \
                                                                    \
		va_start(args, fmt);                                \
		vaf.fmt = fmt;                                      \
		vaf.va = &args;                                     \
		__dev_printk(kern_level, dev, &vaf);                \
		va_end(args);                                       \
	}

define_dev_printk_level(_dev_emerg, KERN_EMERG)
define_dev_printk_level(_dev_alert, KERN_ALERT)
define_dev_printk_level(_dev_crit, KERN_CRIT)
define_dev_printk_level(_dev_err, KERN_ERR)
define_dev_printk_level(_dev_warn, KERN_WARNING)
define_dev_printk_level(_dev_notice, KERN_NOTICE)
define_dev_printk_level(_dev_info, KERN_INFO)

} // extern "C"
