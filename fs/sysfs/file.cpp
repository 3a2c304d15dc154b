// sysfs attribute and binary files.
#include <telvo/sysfs.h>
#include <telvo/kobject.h>
#include <telvo/sprintf.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/bug.h>
#include <telvo/string.h>
#include <telvo/printk.h>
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

bool sysfs_remove_file_self(struct kobject *kobj, const struct attribute *attr)
{
	return kobj->sd && kernfs_remove_by_name(kobj->sd, attr->name) == 0;
}

// The attribute file of that name in the object's directory.
static struct attribute *sysfs_find_attr(struct kobject *kobj, const char *name, const struct sysfs_ops **ops)
{
	struct kernfs_node *kn;
	struct attribute *attr = nullptr;

	if (!kobj->sd || !kobj->ktype || !kobj->ktype->sysfs_ops)
		return nullptr;
	kn = kernfs_find_and_get(kobj->sd, name);
	if (!kn)
		return nullptr;
	if (kernfs_type(kn) == KERNFS_FILE)
		attr = (struct attribute *)kn->priv;
	kernfs_put(kn);
	*ops = kobj->ktype->sysfs_ops;
	return attr;
}

ssize_t sysfs_kf_read_attr(struct kobject *kobj, const char *name, char *buf)
{
	const struct sysfs_ops *ops;
	struct attribute *attr = sysfs_find_attr(kobj, name, &ops);
	ssize_t count;

	if (!attr)
		return -ENOENT;
	if (!ops->show)
		return -EIO;
	memset(buf, 0, PAGE_SIZE);
	count = ops->show(kobj, attr, buf);
	if (count < 0)
		return count;
	// A show routine that claims a page or more is cut to what the page holds.
	if (count >= (ssize_t)PAGE_SIZE) {
		printk("fill_read_buffer: %pS returned bad count\n", (void *)ops->show);
		count = PAGE_SIZE - 1;
	}
	return count;
}

ssize_t sysfs_kf_write_attr(struct kobject *kobj, const char *name, const char *buf, size_t count)
{
	const struct sysfs_ops *ops;
	struct attribute *attr = sysfs_find_attr(kobj, name, &ops);

	if (!attr)
		return -ENOENT;
	if (!ops->store)
		return -EIO;
	if (!count)
		return 0;
	return ops->store(kobj, attr, buf, count);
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
