// sysfs attribute and binary files.
#include <telvo/sysfs.h>
#include <telvo/kobject.h>
#include <telvo/sprintf.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/bug.h>
#include <asm/memory.h>

extern "C" {

int sysfs_add_file_mode_ns(struct kernfs_node *parent, const struct attribute *attr, umode_t mode, kuid_t uid,
			   kgid_t gid, const void *ns)
{
	struct kernfs_node *kn = kernfs_create_file_ns(parent, attr->name, mode, uid, gid, PAGE_SIZE,
						       const_cast<struct attribute *>(attr), ns);

	if (IS_ERR(kn)) {
		if (PTR_ERR(kn) == -EEXIST)
			sysfs_warn_dup(parent, attr->name);
		return (int)PTR_ERR(kn);
	}
	return 0;
}

int sysfs_add_bin_file_mode_ns(struct kernfs_node *parent, const struct bin_attribute *battr, umode_t mode,
			       kuid_t uid, kgid_t gid, const void *ns)
{
	struct kernfs_node *kn = kernfs_create_file_ns(parent, battr->attr.name, mode, uid, gid, (loff_t)battr->size,
						       const_cast<struct bin_attribute *>(battr), ns);

	if (IS_ERR(kn)) {
		if (PTR_ERR(kn) == -EEXIST)
			sysfs_warn_dup(parent, battr->attr.name);
		return (int)PTR_ERR(kn);
	}
	return 0;
}

int sysfs_create_file_ns(struct kobject *kobj, const struct attribute *attr, const void *ns)
{
	kuid_t uid;
	kgid_t gid;

	if (WARN_ON(!kobj || !kobj->sd || !attr))
		return -EINVAL;
	kobject_get_ownership(kobj, &uid, &gid);
	return sysfs_add_file_mode_ns(kobj->sd, attr, attr->mode, uid, gid, ns);
}

void sysfs_remove_file_ns(struct kobject *kobj, const struct attribute *attr, const void *ns)
{
	if (kobj->sd)
		(void)kernfs_remove_by_name_ns(kobj->sd, attr->name, ns);
}

int sysfs_create_bin_file(struct kobject *kobj, const struct bin_attribute *attr)
{
	kuid_t uid;
	kgid_t gid;

	if (WARN_ON(!kobj || !kobj->sd || !attr))
		return -EINVAL;
	kobject_get_ownership(kobj, &uid, &gid);
	return sysfs_add_bin_file_mode_ns(kobj->sd, attr, attr->attr.mode, uid, gid, nullptr);
}

void sysfs_remove_bin_file(struct kobject *kobj, const struct bin_attribute *attr)
{
	if (kobj->sd)
		(void)kernfs_remove_by_name(kobj->sd, attr->attr.name);
}

int sysfs_emit(char *buf, const char *fmt, ...)
{
	va_list args;
	int len;

	if (WARN(!buf || ((uintptr_t)buf & (PAGE_SIZE - 1)), "invalid sysfs_emit: buf:%p\n", buf))
		return 0;
	va_start(args, fmt);
	len = vscnprintf(buf, PAGE_SIZE, fmt, args);
	va_end(args);
	return len;
}

int sysfs_emit_at(char *buf, int at, const char *fmt, ...)
{
	va_list args;
	int len;

	if (WARN(!buf || ((uintptr_t)buf & (PAGE_SIZE - 1)) || at < 0 || at >= (int)PAGE_SIZE, "invalid sysfs_emit_at: buf:%p at:%d\n",
		 buf, at))
		return 0;
	va_start(args, fmt);
	len = vscnprintf(buf + at, PAGE_SIZE - at, fmt, args);
	va_end(args);
	return len;
}

} // extern "C"
