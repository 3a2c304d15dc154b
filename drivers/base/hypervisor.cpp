// /sys/hypervisor, for hypervisor interfaces.
#include <telvo/device.h>
#include <telvo/kobject.h>
#include <telvo/init.h>
#include <telvo/errno.h>

extern "C" {
struct kobject *hypervisor_kobj;

int __init hypervisor_init(void)
{
	hypervisor_kobj = kobject_create_and_add("hypervisor", nullptr);
	if (!hypervisor_kobj)
		return -ENOMEM;
	return 0;
}
}
