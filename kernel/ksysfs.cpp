/*
 * /sys/kernel: the directory of kernel-wide objects.
 *
 * TODO: its attribute files (uevent_seqnum, profiling, notes...).
 */
#include <telvo/kobject.h>
#include <telvo/init.h>
#include <telvo/errno.h>

extern "C" {
struct kobject *kernel_kobj;
}

namespace {
int ksysfs_init(void)
{
	kernel_kobj = kobject_create_and_add("kernel", nullptr);
	return kernel_kobj ? 0 : -ENOMEM;
}
} // namespace

core_initcall(ksysfs_init);
