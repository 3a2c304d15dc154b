// /sys/firmware, under which firmware interfaces publish their objects.
#include <telvo/device.h>
#include <telvo/kobject.h>
#include <telvo/init.h>
#include <telvo/errno.h>

extern "C" {
struct kobject *firmware_kobj;

int __init firmware_init(void)
{
	firmware_kobj = kobject_create_and_add("firmware", nullptr);
	if (!firmware_kobj)
		return -ENOMEM;
	return 0;
}
}
