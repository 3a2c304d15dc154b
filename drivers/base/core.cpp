/*
 * The device core: the device object, its registration and removal with
 * its sysfs directory, links and device number, its release, shutdown, and
 * the device log messages.
 */
#include "base.h"
#include <telvo/netdevice.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>
#include <telvo/printk.h>
#include <telvo/slab.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/sysfs.h>
#include <telvo/kernfs.h>
#include <telvo/of.h>
#include <telvo/sched.h>
#include <telvo/sched/signal.h>
#include <telvo/init.h>
#include <telvo/bug.h>
#include <telvo/guard.h>
#include <telvo/property.h>
#include <telvo/devres.h>
#include <telvo/kstrtox.h>
#include <telvo/delay.h>
#include <telvo/user_namespace.h>
#include <asm/memory.h>

struct device_type;

extern "C" {
struct kset *devices_kset;
struct kobject *dev_kobj;
struct kobject *sysfs_dev_block_kobj;
struct kobject *sysfs_dev_char_kobj;
int (*platform_notify)(struct device *dev);
int (*platform_notify_remove)(struct device *dev);
// TODO: the block layer's partition type; partitions get no "device" link.
extern const struct device_type part_type __weak;
// Test builds make the chosen registration step fail.
enum device_add_step device_add_fail_at;
}

namespace {

bool inject(enum device_add_step step)
{
	return device_add_fail_at == step;
}

DEFINE_MUTEX(gdp_mutex);
DEFINE_MUTEX(virtual_dir_mutex);
struct kobject *virtual_dir;

struct device_attribute *to_dev_attr(struct attribute *a)
{
	return container_of(a, struct device_attribute, attr);
}

// A count of a page or more is reported; the read path clamps it.
ssize_t dev_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct device_attribute *dev_attr = to_dev_attr(attr);
	ssize_t ret;

	if (!dev_attr->show)
		return -EIO;
	ret = dev_attr->show(kobj_to_dev(kobj), dev_attr, buf);
	if (ret >= (ssize_t)PAGE_SIZE)
		printk("dev_attr_show: %pS returned bad count\n", (void *)dev_attr->show);
	return ret;
}

ssize_t dev_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct device_attribute *dev_attr = to_dev_attr(attr);

	if (!dev_attr->store)
		return -EIO;
	return dev_attr->store(kobj_to_dev(kobj), dev_attr, buf, count);
}

const struct sysfs_ops dev_sysfs_ops = { dev_attr_show, dev_attr_store };

void device_release(struct kobject *kobj)
{
	struct device *dev = kobj_to_dev(kobj);
	struct device_private *p = dev->p;

	// Drivers may add resources after the device was deleted.
	devres_release_all(dev);
	kfree(dev->dma_range_map);

	if (dev->release)
		dev->release(dev);
	else if (dev->type && dev->type->release)
		dev->type->release(dev);
	else if (dev->class_ && dev->class_->dev_release)
		dev->class_->dev_release(dev);
	else
		WARN(1, KERN_ERR "Device '%s' does not have a release() function, it is broken and must be fixed. See Documentation/core-api/kobject.rst.\n",
		     dev_name(dev));
	if (p) {
		kfree(p->deferred_probe_reason);
		kfree(p);
	}
}

const void *device_namespace(const struct kobject *kobj)
{
	const struct device *dev = container_of(kobj, struct device, kobj);

	if (dev->class_ && dev->class_->ns_type && dev->class_->namespace_)
		return dev->class_->namespace_(dev);
	return nullptr;
}

void device_get_ownership(const struct kobject *kobj, kuid_t *uid, kgid_t *gid)
{
	const struct device *dev = container_of(kobj, struct device, kobj);

	if (dev->class_ && dev->class_->get_ownership)
		dev->class_->get_ownership(dev, uid, gid);
}

const struct kobj_type device_ktype = {
	device_release, &dev_sysfs_ops, nullptr, nullptr, device_namespace, device_get_ownership,
};

// A directory grouping one class's devices under a parent.
struct class_dir {
	struct kobject kobj;
	struct class_ *class_;
};

void class_dir_release(struct kobject *kobj)
{
	kfree(container_of(kobj, struct class_dir, kobj));
}

const struct kobj_ns_type_operations *class_dir_child_ns_type(const struct kobject *kobj)
{
	return container_of(kobj, struct class_dir, kobj)->class_->ns_type;
}

const struct kobj_type class_dir_ktype = {
	class_dir_release, &kobj_sysfs_ops, nullptr, class_dir_child_ns_type, nullptr, nullptr,
};

struct kobject *class_dir_create_and_add(struct class_ *cls, struct kobject *parent_kobj)
{
	auto *dir = (struct class_dir *)kzalloc(sizeof(struct class_dir), GFP_KERNEL);

	if (!dir)
		return (struct kobject *)ERR_PTR(-ENOMEM);
	dir->class_ = cls;
	kobject_init(&dir->kobj, &class_dir_ktype);
	dir->kobj.kset = &cls->p->glue_dirs;
	int retval = kobject_add(&dir->kobj, parent_kobj, "%s", cls->name);
	if (retval) {
		kobject_put(&dir->kobj);
		return (struct kobject *)ERR_PTR(retval);
	}
	return &dir->kobj;
}

} // namespace

struct kobject *virtual_device_parent(void)
{
	Guard<mutex> guard(&virtual_dir_mutex);
	if (!virtual_dir)
		virtual_dir = kobject_create_and_add("virtual", &devices_kset->kobj);
	return virtual_dir;
}

namespace {

struct kobject *get_device_parent(struct device *dev, struct device *parent)
{
	if (dev->class_) {
		struct kobject *parent_kobj;

		if (!parent) {
			parent_kobj = virtual_device_parent();
			if (!parent_kobj)
				return (struct kobject *)ERR_PTR(-ENOMEM);
		} else if (parent->class_ && !dev->class_->ns_type) {
			return &parent->kobj;
		} else {
			parent_kobj = &parent->kobj;
		}

		Guard<mutex> guard(&gdp_mutex);
		struct kset *glue = &dev->class_->p->glue_dirs;
		struct kobject *k, *kobj = nullptr;
		{
			Guard<spinlock_t> list_guard(&glue->list_lock);
			list_for_each_entry(k, &glue->list, entry) {
				if (k->parent == parent_kobj) {
					kobj = kobject_get(k);
					break;
				}
			}
		}
		if (kobj)
			return kobj;
		return class_dir_create_and_add(dev->class_, parent_kobj);
	}

	if (!parent && dev->bus && dev->bus->dev_root)
		return &dev->bus->dev_root->kobj;
	return parent ? &parent->kobj : nullptr;
}

bool live_in_glue_dir(struct kobject *kobj, struct device *dev)
{
	return kobj && dev->class_ && kobj->kset == &dev->class_->p->glue_dirs;
}

bool kobject_has_children(struct kobject *kobj)
{
	return kobj->sd && !list_empty(&kobj->sd->children);
}

void cleanup_glue_dir(struct device *dev, struct kobject *glue_dir)
{
	if (!live_in_glue_dir(glue_dir, dev))
		return;

	Guard<mutex> guard(&gdp_mutex);
	unsigned int ref = kref_read(&glue_dir->kref);
	WARN_ON_ONCE(!ref);
	if (!kobject_has_children(glue_dir) && ref == 1)
		kobject_del(glue_dir);
	kobject_put(glue_dir);
}

void klist_children_get(struct klist_node *n)
{
	get_device(to_device_private_parent(n)->device);
}

void klist_children_put(struct klist_node *n)
{
	put_device(to_device_private_parent(n)->device);
}

int device_private_init(struct device *dev)
{
	dev->p = (struct device_private *)kzalloc(sizeof(*dev->p), GFP_KERNEL);
	if (!dev->p)
		return -ENOMEM;
	dev->p->device = dev;
	klist_init(&dev->p->klist_children, klist_children_get, klist_children_put);
	INIT_LIST_HEAD(&dev->p->deferred_probe);
	return 0;
}

// Only devices on a bus or in a class announce themselves.
int dev_uevent_filter(const struct kobject *kobj)
{
	const struct kobj_type *ktype = get_ktype(kobj);

	if (ktype == &device_ktype) {
		const struct device *dev = container_of(kobj, struct device, kobj);

		if (dev->bus)
			return 1;
		if (dev->class_)
			return 1;
	}
	return 0;
}

const char *dev_uevent_name(const struct kobject *kobj)
{
	const struct device *dev = container_of(kobj, struct device, kobj);

	if (dev->bus)
		return dev->bus->name;
	if (dev->class_)
		return dev->class_->name;
	return nullptr;
}

int dev_uevent(const struct kobject *kobj, struct kobj_uevent_env *env)
{
	const struct device *dev = container_of(kobj, struct device, kobj);
	int retval = 0;

	if (MAJOR(dev->devt)) {
		const char *tmp;
		const char *name;
		umode_t mode = 0;
		kuid_t uid = GLOBAL_ROOT_UID;
		kgid_t gid = GLOBAL_ROOT_GID;

		(void)add_uevent_var(env, "MAJOR=%u", MAJOR(dev->devt));
		(void)add_uevent_var(env, "MINOR=%u", MINOR(dev->devt));
		name = device_get_devnode(dev, &mode, &uid, &gid, &tmp);
		if (name) {
			(void)add_uevent_var(env, "DEVNAME=%s", name);
			if (mode)
				(void)add_uevent_var(env, "DEVMODE=%#o", mode & 0777);
			if (!uid_eq(uid, GLOBAL_ROOT_UID))
				(void)add_uevent_var(env, "DEVUID=%u", from_kuid(&init_user_ns, uid));
			if (!gid_eq(gid, GLOBAL_ROOT_GID))
				(void)add_uevent_var(env, "DEVGID=%u", from_kgid(&init_user_ns, gid));
			kfree(tmp);
		}
	}

	if (dev->type && dev->type->name)
		(void)add_uevent_var(env, "DEVTYPE=%s", dev->type->name);
	if (dev->driver)
		(void)add_uevent_var(env, "DRIVER=%s", dev->driver->name);

	// TODO: of_device_uevent, the device-tree keys, with the device-tree
	// device code.

	if (dev->bus && dev->bus->uevent) {
		retval = dev->bus->uevent(dev, env);
		if (retval)
			pr_debug("device: '%s': %s: bus uevent() returned %d\n", dev_name(dev), "dev_uevent", retval);
	}
	if (dev->class_ && dev->class_->dev_uevent) {
		retval = dev->class_->dev_uevent(dev, env);
		if (retval)
			pr_debug("device: '%s': %s: class uevent() returned %d\n", dev_name(dev), "dev_uevent", retval);
	}
	if (dev->type && dev->type->uevent) {
		retval = dev->type->uevent(dev, env);
		if (retval)
			pr_debug("device: '%s': %s: dev_type uevent() returned %d\n", dev_name(dev), "dev_uevent",
				 retval);
	}
	return retval;
}

ssize_t uevent_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct kobject *top_kobj;
	struct kset *kset;
	struct kobj_uevent_env *env = nullptr;
	int i;
	int len = 0;
	int retval;

	// The kset of the device, else of its nearest ancestor.
	top_kobj = &dev->kobj;
	while (!top_kobj->kset && top_kobj->parent)
		top_kobj = top_kobj->parent;
	if (!top_kobj->kset)
		goto out;

	kset = top_kobj->kset;
	if (!kset->uevent_ops || !kset->uevent_ops->uevent)
		goto out;
	if (kset->uevent_ops->filter && !kset->uevent_ops->filter(&dev->kobj))
		goto out;

	env = (struct kobj_uevent_env *)kzalloc(sizeof(struct kobj_uevent_env), GFP_KERNEL);
	if (!env)
		return -ENOMEM;

	// Not while a probe changes what the keys say.
	device_lock(dev);
	retval = kset->uevent_ops->uevent(&dev->kobj, env);
	device_unlock(dev);
	if (retval)
		goto out;

	for (i = 0; i < env->envp_idx; i++)
		len += sysfs_emit_at(buf, len, "%s\n", env->envp[i]);
out:
	kfree(env);
	return len;
}

ssize_t uevent_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count)
{
	int rc = kobject_synth_uevent(&dev->kobj, buf, count);

	if (rc) {
		dev_err(dev, "uevent: failed to send synthetic uevent: %d\n", rc);
		return rc;
	}
	return (ssize_t)count;
}

const struct device_attribute dev_attr_uevent = __ATTR(uevent, 0644, uevent_show, uevent_store);

ssize_t dev_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return sysfs_emit(buf, "%u:%u\n", MAJOR(dev->devt), MINOR(dev->devt));
}

const struct device_attribute dev_attr_dev = __ATTR_RO(dev);

ssize_t online_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	bool val;

	device_lock(dev);
	val = !dev->offline;
	device_unlock(dev);
	return sysfs_emit(buf, "%u\n", val);
}

ssize_t online_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count)
	__no_thread_safety_analysis
{
	bool val;
	int ret;

	ret = kstrtobool(buf, &val);
	if (ret < 0)
		return ret;
	ret = lock_device_hotplug_sysfs();
	if (ret)
		return ret;
	ret = val ? device_online(dev) : device_offline(dev);
	unlock_device_hotplug();
	return ret < 0 ? ret : (ssize_t)count;
}

const struct device_attribute dev_attr_online = __ATTR_RW(online);

DEFINE_MUTEX(device_hotplug_lock);

// The payload of a managed group: one group or one NULL-terminated array.
union device_attr_group_devres {
	const struct attribute_group *group;
	const struct attribute_group **groups;
};

int devm_attr_group_match(struct device *dev, void *res, void *data)
{
	return ((union device_attr_group_devres *)res)->group == data;
}

void devm_attr_group_remove(struct device *dev, void *res)
{
	const struct attribute_group *group = ((union device_attr_group_devres *)res)->group;

	dev_dbg(dev, "%s: removing group %p\n", "devm_attr_group_remove", group);
	sysfs_remove_group(&dev->kobj, group);
}

void devm_attr_groups_remove(struct device *dev, void *res)
{
	const struct attribute_group **groups = ((union device_attr_group_devres *)res)->groups;

	dev_dbg(dev, "%s: removing groups %p\n", "devm_attr_groups_remove", groups);
	sysfs_remove_groups(&dev->kobj, groups);
}

// One group or an array (by the release), created and recorded as a resource.
int devm_attr_group_add(struct device *dev, dr_release_t release, union device_attr_group_devres what)
{
	bool one = release == devm_attr_group_remove;
	auto *devres = (union device_attr_group_devres *)__devres_alloc_node(
		release, sizeof(what), GFP_KERNEL, -1, one ? "devm_attr_group_remove" : "devm_attr_groups_remove");
	int error;

	if (!devres)
		return -ENOMEM;
	if (one)
		error = sysfs_create_group(&dev->kobj, what.group);
	else
		error = sysfs_create_groups(&dev->kobj, what.groups);
	if (error) {
		devres_free(devres);
		return error;
	}
	*devres = what;
	devres_add(dev, devres);
	return 0;
}

bool device_supports_offline(const struct device *dev)
{
	return dev->bus && dev->bus->online && dev->bus->offline;
}

// -EBUSY when a child (at any depth) could go offline and has not.
int device_check_offline(struct device *dev)
{
	struct klist_iter i;
	struct klist_node *n;
	int ret = 0;

	if (!dev->p)
		return 0;
	klist_iter_init(&dev->p->klist_children, &i);
	while (!ret && (n = klist_next(&i))) {
		struct device *child = to_device_private_parent(n)->device;

		ret = device_check_offline(child);
		if (!ret && device_supports_offline(child) && !child->offline)
			ret = -EBUSY;
	}
	klist_iter_exit(&i);
	return ret;
}

ssize_t removable_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	const char *loc;

	switch (dev->removable) {
	case DEVICE_REMOVABLE:
		loc = "removable";
		break;
	case DEVICE_FIXED:
		loc = "fixed";
		break;
	default:
		loc = "unknown";
	}
	return sysfs_emit(buf, "%s\n", loc);
}

const struct device_attribute dev_attr_removable = __ATTR_RO(removable);

void device_platform_notify(struct device *dev)
{
	software_node_notify(dev);
	if (platform_notify)
		platform_notify(dev);
}

void device_platform_notify_remove(struct device *dev)
{
	software_node_notify_remove(dev);
	if (platform_notify_remove)
		platform_notify_remove(dev);
}

bool device_is_not_partition(struct device *dev)
{
	return !(dev->type && dev->type == &part_type);
}

int device_add_class_symlinks(struct device *dev)
{
	struct device_node *of_node = dev->of_node;
	int error;

	if (of_node) {
		error = sysfs_create_link(&dev->kobj, &of_node->kobj, "of_node");
		if (error)
			dev_warn(dev, "Error %d creating of_node link\n", error);
	}
	if (!dev->class_)
		return 0;

	error = inject(DEV_ADD_SUBSYSTEM_LINK) ? -ENOMEM :
		sysfs_create_link(&dev->kobj, &dev->class_->p->subsys.kobj, "subsystem");
	if (error)
		goto out_devnode;

	if (dev->parent && device_is_not_partition(dev)) {
		error = inject(DEV_ADD_DEVICE_LINK) ? -ENOMEM :
			sysfs_create_link(&dev->kobj, &dev->parent->kobj, "device");
		if (error)
			goto out_subsys;
	}

	error = inject(DEV_ADD_CLASS_LINK) ? -ENOMEM :
		sysfs_create_link(&dev->class_->p->subsys.kobj, &dev->kobj, dev_name(dev));
	if (error)
		goto out_device;
	return 0;

out_device:
	if (dev->parent && device_is_not_partition(dev))
		sysfs_remove_link(&dev->kobj, "device");
out_subsys:
	sysfs_remove_link(&dev->kobj, "subsystem");
out_devnode:
	if (of_node)
		sysfs_remove_link(&dev->kobj, "of_node");
	return error;
}

void device_remove_class_symlinks(struct device *dev)
{
	if (dev->of_node)
		sysfs_remove_link(&dev->kobj, "of_node");
	if (!dev->class_)
		return;
	if (dev->parent && device_is_not_partition(dev))
		sysfs_remove_link(&dev->kobj, "device");
	sysfs_remove_link(&dev->kobj, "subsystem");
	sysfs_remove_link(&dev->class_->p->subsys.kobj, dev_name(dev));
}

bool dev_removable_is_valid(struct device *dev)
{
	return dev->removable != DEVICE_REMOVABLE_NOT_SUPPORTED;
}

int device_add_attrs(struct device *dev)
{
	const struct class_ *cls = dev->class_;
	const struct device_type *type = dev->type;
	int error;

	if (inject(DEV_ADD_ATTRS))
		return -ENOMEM;
	if (cls) {
		error = sysfs_create_groups(&dev->kobj, cls->dev_groups);
		if (error)
			return error;
	}
	if (type) {
		error = sysfs_create_groups(&dev->kobj, type->groups);
		if (error)
			goto err_remove_class_groups;
	}
	error = sysfs_create_groups(&dev->kobj, dev->groups);
	if (error)
		goto err_remove_type_groups;

	if (device_supports_offline(dev) && !dev->offline_disabled) {
		error = device_create_file(dev, &dev_attr_online);
		if (error)
			goto err_remove_dev_groups;
	}
	// Links from firmware nodes are off: no "waiting_for_supplier" file.
	if (dev_removable_is_valid(dev)) {
		error = device_create_file(dev, &dev_attr_removable);
		if (error)
			goto err_remove_dev_online;
	}
	return 0;

err_remove_dev_online:
	device_remove_file(dev, &dev_attr_online);
err_remove_dev_groups:
	sysfs_remove_groups(&dev->kobj, dev->groups);
err_remove_type_groups:
	if (type)
		sysfs_remove_groups(&dev->kobj, type->groups);
err_remove_class_groups:
	if (cls)
		sysfs_remove_groups(&dev->kobj, cls->dev_groups);
	return error;
}

void device_remove_attrs(struct device *dev)
{
	const struct class_ *cls = dev->class_;
	const struct device_type *type = dev->type;

	device_remove_file(dev, &dev_attr_removable);
	device_remove_file(dev, &dev_attr_online);
	sysfs_remove_groups(&dev->kobj, dev->groups);
	if (type)
		sysfs_remove_groups(&dev->kobj, type->groups);
	if (cls)
		sysfs_remove_groups(&dev->kobj, cls->dev_groups);
}

struct kobject *device_to_dev_kobj(struct device *dev)
{
	return dev->class_ ? dev->class_->dev_kobj : sysfs_dev_char_kobj;
}

int device_create_sys_dev_entry(struct device *dev)
{
	struct kobject *kobj = device_to_dev_kobj(dev);
	char devt_str[15];

	if (inject(DEV_ADD_SYS_ENTRY))
		return -ENOMEM;
	if (!kobj)
		return 0;
	snprintf(devt_str, sizeof(devt_str), "%u:%u", MAJOR(dev->devt), MINOR(dev->devt));
	return sysfs_create_link(kobj, &dev->kobj, devt_str);
}

void device_remove_sys_dev_entry(struct device *dev)
{
	struct kobject *kobj = device_to_dev_kobj(dev);
	char devt_str[15];

	if (!kobj)
		return;
	snprintf(devt_str, sizeof(devt_str), "%u:%u", MAJOR(dev->devt), MINOR(dev->devt));
	sysfs_remove_link(kobj, devt_str);
}

// TODO: power management of devices: the PM list and its sysfs files.
int dpm_sysfs_add(struct device *dev)
{
	return inject(DEV_ADD_DPM) ? -ENOMEM : 0;
}
void dpm_sysfs_remove(struct device *dev) {}
void device_pm_add(struct device *dev) {}
void device_pm_remove(struct device *dev) {}

// TODO: devtmpfs; there are no device nodes yet.
int devtmpfs_create_node(struct device *dev)
{
	return 0;
}
void devtmpfs_delete_node(struct device *dev) {}

// TODO: device links and links from firmware nodes.
void device_links_purge(struct device *dev) {}

bool fwnode_is_primary(struct fwnode_handle *fwnode)
{
	return fwnode && !IS_ERR(fwnode->secondary);
}

void shutdown_one_device(struct device *dev)
{
	device_lock(dev);
	// TODO: hold off runtime suspend (pm_runtime_get_noresume and the
	// barrier) once runtime power management exists.
	if (dev->class_ && dev->class_->shutdown_pre) {
		if (initcall_debug)
			dev_info(dev, "shutdown_pre\n");
		dev->class_->shutdown_pre(dev);
	}
	if (dev->bus && dev->bus->shutdown) {
		if (initcall_debug)
			dev_info(dev, "shutdown\n");
		dev->bus->shutdown(dev);
	} else if (dev->driver && dev->driver->shutdown) {
		if (initcall_debug)
			dev_info(dev, "shutdown\n");
		dev->driver->shutdown(dev);
	}
	device_unlock(dev);
}

} // namespace

extern "C" {

const struct kset_uevent_ops device_uevent_ops = {
	.filter = dev_uevent_filter,
	.name = dev_uevent_name,
	.uevent = dev_uevent,
};

int devices_init(void)
{
	devices_kset = kset_create_and_add("devices", &device_uevent_ops, nullptr);
	if (!devices_kset)
		return -ENOMEM;
	dev_kobj = kobject_create_and_add("dev", nullptr);
	if (!dev_kobj)
		goto dev_kobj_err;
	sysfs_dev_block_kobj = kobject_create_and_add("block", dev_kobj);
	if (!sysfs_dev_block_kobj)
		goto block_kobj_err;
	sysfs_dev_char_kobj = kobject_create_and_add("char", dev_kobj);
	if (!sysfs_dev_char_kobj)
		goto char_kobj_err;
	return 0;

char_kobj_err:
	kobject_put(sysfs_dev_block_kobj);
	sysfs_dev_block_kobj = nullptr;
block_kobj_err:
	kobject_put(dev_kobj);
	dev_kobj = nullptr;
dev_kobj_err:
	kset_unregister(devices_kset);
	devices_kset = nullptr;
	return -ENOMEM;
}

struct device *get_device(struct device *dev)
{
	return dev ? kobj_to_dev(kobject_get(&dev->kobj)) : nullptr;
}

void put_device(struct device *dev)
{
	if (dev)
		kobject_put(&dev->kobj);
}

int dev_set_name(struct device *dev, const char *fmt, ...)
{
	va_list vargs;
	int err;

	va_start(vargs, fmt);
	err = kobject_set_name_vargs(&dev->kobj, fmt, vargs);
	va_end(vargs);
	return err;
}

// Warns about modes the handlers cannot serve, then creates the file anyway.
int device_create_file(struct device *dev, const struct device_attribute *attr)
{
	if (!dev)
		return 0;
	WARN((attr->attr.mode & 0222) && !attr->store, "Attribute %s: write permission without 'store'\n",
	     attr->attr.name);
	WARN((attr->attr.mode & 0444) && !attr->show, "Attribute %s: read permission without 'show'\n",
	     attr->attr.name);
	return sysfs_create_file(&dev->kobj, &attr->attr);
}

void device_remove_file(struct device *dev, const struct device_attribute *attr)
{
	if (dev)
		sysfs_remove_file(&dev->kobj, &attr->attr);
}

bool device_remove_file_self(struct device *dev, const struct device_attribute *attr)
{
	if (!dev)
		return false;
	return sysfs_remove_file_self(&dev->kobj, &attr->attr);
}

int device_create_bin_file(struct device *dev, const struct bin_attribute *attr)
{
	if (!dev)
		return -EINVAL;
	return sysfs_create_bin_file(&dev->kobj, attr);
}

void device_remove_bin_file(struct device *dev, const struct bin_attribute *attr)
{
	if (dev)
		sysfs_remove_bin_file(&dev->kobj, attr);
}

int device_add_groups(struct device *dev, const struct attribute_group **groups)
{
	return sysfs_create_groups(&dev->kobj, groups);
}

void device_remove_groups(struct device *dev, const struct attribute_group **groups)
{
	sysfs_remove_groups(&dev->kobj, groups);
}

int devm_device_add_group(struct device *dev, const struct attribute_group *grp)
{
	union device_attr_group_devres what;

	what.group = grp;
	return devm_attr_group_add(dev, devm_attr_group_remove, what);
}

void devm_device_remove_group(struct device *dev, const struct attribute_group *grp)
{
	WARN_ON(devres_release(dev, devm_attr_group_remove, devm_attr_group_match, (void *)grp));
}

int devm_device_add_groups(struct device *dev, const struct attribute_group **groups)
{
	union device_attr_group_devres what;

	what.groups = groups;
	return devm_attr_group_add(dev, devm_attr_groups_remove, what);
}

void devm_device_remove_groups(struct device *dev, const struct attribute_group **groups)
{
	WARN_ON(devres_release(dev, devm_attr_groups_remove, devm_attr_group_match, (void *)groups));
}

ssize_t device_show_ulong(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct dev_ext_attribute *ea = container_of(attr, struct dev_ext_attribute, attr);

	return sysfs_emit(buf, "%lx\n", *(unsigned long *)ea->var);
}

ssize_t device_store_ulong(struct device *dev, struct device_attribute *attr, const char *buf, size_t size)
{
	struct dev_ext_attribute *ea = container_of(attr, struct dev_ext_attribute, attr);
	unsigned long new_val;
	int ret = kstrtoul(buf, 0, &new_val);

	if (ret)
		return ret;
	*(unsigned long *)ea->var = new_val;
	return (ssize_t)size;
}

ssize_t device_show_int(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct dev_ext_attribute *ea = container_of(attr, struct dev_ext_attribute, attr);

	return sysfs_emit(buf, "%d\n", *(int *)ea->var);
}

ssize_t device_store_int(struct device *dev, struct device_attribute *attr, const char *buf, size_t size)
{
	struct dev_ext_attribute *ea = container_of(attr, struct dev_ext_attribute, attr);
	int new_val;
	int ret = kstrtoint(buf, 0, &new_val);

	if (ret)
		return ret;
	*(int *)ea->var = new_val;
	return (ssize_t)size;
}

ssize_t device_show_bool(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct dev_ext_attribute *ea = container_of(attr, struct dev_ext_attribute, attr);

	return sysfs_emit(buf, "%d\n", *(bool *)ea->var);
}

ssize_t device_store_bool(struct device *dev, struct device_attribute *attr, const char *buf, size_t size)
{
	struct dev_ext_attribute *ea = container_of(attr, struct dev_ext_attribute, attr);

	if (kstrtobool(buf, (bool *)ea->var) < 0)
		return -EINVAL;
	return (ssize_t)size;
}

const char *device_get_devnode(const struct device *dev, umode_t *mode, kuid_t *uid, kgid_t *gid, const char **tmp)
{
	char *s;

	*tmp = nullptr;
	if (dev->type && dev->type->devnode)
		*tmp = dev->type->devnode(dev, mode, uid, gid);
	if (*tmp)
		return *tmp;
	if (dev->class_ && dev->class_->devnode)
		*tmp = dev->class_->devnode(dev, mode);
	if (*tmp)
		return *tmp;

	// A '!' in the name stands for a directory separator.
	if (strchr(dev_name(dev), '!') == nullptr)
		return dev_name(dev);
	s = kstrdup(dev_name(dev), GFP_KERNEL);
	if (!s)
		return nullptr;
	for (char *c = s; (c = strchr(c, '!')); c++)
		*c = '/';
	*tmp = s;
	return s;
}

void lock_device_hotplug(void)
	__no_thread_safety_analysis
{
	mutex_lock(&device_hotplug_lock);
}

void unlock_device_hotplug(void)
	__no_thread_safety_analysis
{
	mutex_unlock(&device_hotplug_lock);
}

// Never sleeps on the lock: a sysfs writer could hold what its owner waits for.
int lock_device_hotplug_sysfs(void)
	__no_thread_safety_analysis
{
	if (mutex_trylock(&device_hotplug_lock))
		return 0;
	msleep(5);
	set_tsk_thread_flag(current, TIF_SIGPENDING);
	return -ERESTARTNOINTR;
}

int device_offline(struct device *dev)
{
	int ret;

	if (dev->offline_disabled)
		return -EPERM;
	ret = device_check_offline(dev);
	if (ret)
		return ret;

	device_lock(dev);
	if (device_supports_offline(dev)) {
		if (dev->offline) {
			ret = 1;
		} else {
			ret = dev->bus->offline(dev);
			if (!ret) {
				kobject_uevent(&dev->kobj, KOBJ_OFFLINE);
				dev->offline = true;
			}
		}
	}
	device_unlock(dev);
	return ret;
}

int device_online(struct device *dev)
{
	int ret = 0;

	device_lock(dev);
	if (device_supports_offline(dev)) {
		if (dev->offline) {
			ret = dev->bus->online(dev);
			if (!ret) {
				kobject_uevent(&dev->kobj, KOBJ_ONLINE);
				dev->offline = false;
			}
		} else {
			ret = 1;
		}
	}
	device_unlock(dev);
	return ret;
}

void device_initialize(struct device *dev)
{
	dev->kobj.kset = devices_kset;
	kobject_init(&dev->kobj, &device_ktype);
	mutex_init(&dev->mutex);
	spin_lock_init(&dev->devres_lock);
	INIT_LIST_HEAD(&dev->devres_head);
	// TODO: the power-management and DMA fields with their owners.
	INIT_LIST_HEAD(&dev->links.consumers);
	INIT_LIST_HEAD(&dev->links.suppliers);
	INIT_LIST_HEAD(&dev->links.defer_sync);
	dev->links.status = DL_DEV_NO_DRIVER;
}

bool device_is_registered(struct device *dev)
{
	return dev->kobj.state_in_sysfs;
}

bool kill_device(struct device *dev)
{
	if (dev->p->dead)
		return false;
	dev->p->dead = true;
	return true;
}

int device_add(struct device *dev)
{
	struct device *parent;
	struct kobject *kobj;
	struct kobject *glue_dir = nullptr;
	int error = -EINVAL;

	dev = get_device(dev);
	if (!dev)
		goto done;

	if (!dev->p) {
		error = device_private_init(dev);
		if (error)
			goto done;
	}

	if (dev->init_name) {
		error = dev_set_name(dev, "%s", dev->init_name);
		dev->init_name = nullptr;
	}
	if (!dev_name(dev) && dev->bus && dev->bus->dev_name)
		error = dev_set_name(dev, "%s%u", dev->bus->dev_name, dev->id);
	if (!dev_name(dev)) {
		error = -EINVAL;
		goto name_error;
	}

	pr_debug("device: '%s': %s\n", dev_name(dev), "device_add");

	parent = get_device(dev->parent);
	kobj = get_device_parent(dev, parent);
	if (IS_ERR(kobj)) {
		error = (int)PTR_ERR(kobj);
		goto parent_error;
	}
	if (kobj)
		dev->kobj.parent = kobj;
	glue_dir = kobj;

	error = inject(DEV_ADD_KOBJECT) ? -ENOMEM : kobject_add(&dev->kobj, dev->kobj.parent, nullptr);
	if (error)
		goto Error;

	device_platform_notify(dev);

	error = inject(DEV_ADD_UEVENT_FILE) ? -ENOMEM : device_create_file(dev, &dev_attr_uevent);
	if (error)
		goto attrError;

	error = device_add_class_symlinks(dev);
	if (error)
		goto SymlinkError;
	error = device_add_attrs(dev);
	if (error)
		goto AttrsError;
	error = inject(DEV_ADD_BUS) ? -ENOMEM : bus_add_device(dev);
	if (error)
		goto BusError;
	error = dpm_sysfs_add(dev);
	if (error)
		goto DPMError;
	device_pm_add(dev);

	if (MAJOR(dev->devt)) {
		error = inject(DEV_ADD_DEV_FILE) ? -ENOMEM : device_create_file(dev, &dev_attr_dev);
		if (error)
			goto DevAttrError;
		error = device_create_sys_dev_entry(dev);
		if (error)
			goto SysEntryError;
		(void)devtmpfs_create_node(dev);
	}

	bus_notify(dev, BUS_NOTIFY_ADD_DEVICE);
	kobject_uevent(&dev->kobj, KOBJ_ADD);

	// TODO: fw_devlink_link_device once links from firmware nodes exist.
	if (dev->fwnode && !dev->fwnode->dev)
		dev->fwnode->dev = dev;

	bus_probe_device(dev);

	if (parent)
		klist_add_tail(&dev->p->knode_parent, &parent->p->klist_children);

	if (dev->class_) {
		struct class_interface *class_intf;
		Guard<mutex> guard(&dev->class_->p->mutex);

		klist_add_tail(&dev->p->knode_class, &dev->class_->p->klist_devices);
		list_for_each_entry(class_intf, &dev->class_->p->interfaces, node)
			if (class_intf->add_dev)
				class_intf->add_dev(dev, class_intf);
	}
done:
	put_device(dev);
	return error;

SysEntryError:
	if (MAJOR(dev->devt))
		device_remove_file(dev, &dev_attr_dev);
DevAttrError:
	device_pm_remove(dev);
	dpm_sysfs_remove(dev);
DPMError:
	dev->driver = nullptr;
	bus_remove_device(dev);
BusError:
	device_remove_attrs(dev);
AttrsError:
	device_remove_class_symlinks(dev);
SymlinkError:
	device_remove_file(dev, &dev_attr_uevent);
attrError:
	device_platform_notify_remove(dev);
	kobject_uevent(&dev->kobj, KOBJ_REMOVE);
	glue_dir = dev->kobj.parent;
	kobject_del(&dev->kobj);
Error:
	cleanup_glue_dir(dev, glue_dir);
parent_error:
	put_device(parent);
name_error:
	kfree(dev->p);
	dev->p = nullptr;
	goto done;
}

int device_register(struct device *dev)
{
	device_initialize(dev);
	return device_add(dev);
}

void device_del(struct device *dev)
{
	struct device *parent = dev->parent;
	struct kobject *glue_dir;
	struct class_interface *class_intf;

	device_lock(dev);
	kill_device(dev);
	device_unlock(dev);

	if (dev->fwnode && dev->fwnode->dev == dev)
		dev->fwnode->dev = nullptr;

	// Allocations made while tearing down must not wait on I/O.
	unsigned int noio = current->flags & TASKF_MEMALLOC_NOIO;
	current->flags |= TASKF_MEMALLOC_NOIO;

	bus_notify(dev, BUS_NOTIFY_DEL_DEVICE);
	dpm_sysfs_remove(dev);
	if (parent)
		klist_del(&dev->p->knode_parent);
	if (MAJOR(dev->devt)) {
		devtmpfs_delete_node(dev);
		device_remove_sys_dev_entry(dev);
		device_remove_file(dev, &dev_attr_dev);
	}
	if (dev->class_) {
		device_remove_class_symlinks(dev);
		Guard<mutex> guard(&dev->class_->p->mutex);
		list_for_each_entry(class_intf, &dev->class_->p->interfaces, node)
			if (class_intf->remove_dev)
				class_intf->remove_dev(dev, class_intf);
		klist_del(&dev->p->knode_class);
	}
	device_remove_file(dev, &dev_attr_uevent);
	device_remove_attrs(dev);
	bus_remove_device(dev);
	device_pm_remove(dev);
	driver_deferred_probe_del(dev);
	device_platform_notify_remove(dev);
	device_links_purge(dev);
	devres_release_all(dev);
	bus_notify(dev, BUS_NOTIFY_REMOVED_DEVICE);
	kobject_uevent(&dev->kobj, KOBJ_REMOVE);
	glue_dir = dev->kobj.parent;
	kobject_del(&dev->kobj);
	cleanup_glue_dir(dev, glue_dir);

	current->flags = (current->flags & ~TASKF_MEMALLOC_NOIO) | noio;
	put_device(parent);
}

} // extern "C"

/*
 * Device creation, lookup, renaming and moving.
 */
namespace {

struct root_device {
	struct device dev;
	struct module *owner;
};
static_assert(offsetof(struct root_device, dev) == 0);

struct root_device *to_root_device(struct device *d)
{
	return container_of(d, struct root_device, dev);
}

void root_device_release(struct device *dev)
{
	kfree(to_root_device(dev));
}

void device_create_release(struct device *dev)
{
	pr_debug("device: '%s': %s\n", dev_name(dev), "device_create_release");
	kfree(dev);
}

int match_any(struct device *dev, void *unused)
{
	return 1;
}

int match_name(struct device *dev, void *data)
{
	return sysfs_streq(dev_name(dev), (const char *)data);
}

struct device *next_device(struct klist_iter *i)
{
	struct klist_node *n = klist_next(i);

	return n ? to_device_private_parent(n)->device : nullptr;
}

struct device *prev_device(struct klist_iter *i)
{
	struct klist_node *n = klist_prev(i);

	return n ? to_device_private_parent(n)->device : nullptr;
}

// TODO: the PM list of system sleep; until it exists there is nothing to order.
void device_pm_lock() {}
void device_pm_unlock() {}
void device_pm_move_before(struct device *deva, struct device *devb) {}
void device_pm_move_after(struct device *deva, struct device *devb) {}
void device_pm_move_last(struct device *dev) {}
int dpm_sysfs_change_owner(struct device *dev, kuid_t kuid, kgid_t kgid)
{
	return 0;
}

void devices_kset_move_before(struct device *deva, struct device *devb)
{
	if (!devices_kset)
		return;
	pr_debug("devices_kset: Moving %s before %s\n", dev_name(deva), dev_name(devb));
	Guard<spinlock_t> guard(&devices_kset->list_lock);
	list_move_tail(&deva->kobj.entry, &devb->kobj.entry);
}

void devices_kset_move_after(struct device *deva, struct device *devb)
{
	if (!devices_kset)
		return;
	pr_debug("devices_kset: Moving %s after %s\n", dev_name(deva), dev_name(devb));
	Guard<spinlock_t> guard(&devices_kset->list_lock);
	list_move(&deva->kobj.entry, &devb->kobj.entry);
}

void devices_kset_move_last(struct device *dev)
{
	if (!devices_kset)
		return;
	pr_debug("devices_kset: Moving %s to end of list\n", dev_name(dev));
	Guard<spinlock_t> guard(&devices_kset->list_lock);
	list_move_tail(&dev->kobj.entry, &devices_kset->list);
}

// The owner of a directory and of the files and links directly in it.
void kernfs_dir_change_owner(struct kernfs_node *dir, kuid_t kuid, kgid_t kgid)
{
	struct kernfs_node *kn;

	dir->uid = kuid;
	dir->gid = kgid;
	list_for_each_entry(kn, &dir->children, sibling) {
		if (kernfs_type(kn) == KERNFS_DIR)
			continue; // child devices keep theirs
		kn->uid = kuid;
		kn->gid = kgid;
	}
}

} // namespace

extern "C" {

bool device_move_fail_link;

struct device *__root_device_register(const char *name, struct module *owner)
{
	auto *root = (struct root_device *)kzalloc(sizeof(struct root_device), GFP_KERNEL);
	int err;

	if (!root)
		return (struct device *)ERR_PTR(-ENOMEM);
	err = dev_set_name(&root->dev, "%s", name);
	if (err) {
		kfree(root);
		return (struct device *)ERR_PTR(err);
	}
	root->dev.release = root_device_release;
	err = device_register(&root->dev);
	if (err) {
		put_device(&root->dev);
		return (struct device *)ERR_PTR(err);
	}
	// TODO: the "module" link to the owner's directory, once modules
	// have directories; built-in owners have none.
	root->owner = owner;
	return &root->dev;
}

void root_device_unregister(struct device *dev)
{
	device_unregister(dev);
}

struct device *device_create_groups_vargs(struct class_ *cls, struct device *parent, dev_t devt, void *drvdata,
					  const struct attribute_group **groups, const char *fmt, va_list args)
{
	if (IS_ERR_OR_NULL(cls))
		return (struct device *)ERR_PTR(-ENODEV);

	struct device *dev = (struct device *)kzalloc(sizeof(struct device), GFP_KERNEL);
	if (!dev)
		return (struct device *)ERR_PTR(-ENOMEM);
	device_initialize(dev);
	dev->devt = devt;
	dev->class_ = cls;
	dev->parent = parent;
	dev->groups = groups;
	dev->release = device_create_release;
	dev_set_drvdata(dev, drvdata);

	int err = kobject_set_name_vargs(&dev->kobj, fmt, args);
	if (!err)
		err = device_add(dev);
	if (err) {
		put_device(dev);
		return (struct device *)ERR_PTR(err);
	}
	return dev;
}

struct device *device_create_vargs(struct class_ *cls, struct device *parent, dev_t devt, void *drvdata,
				   const char *fmt, va_list args)
{
	return device_create_groups_vargs(cls, parent, devt, drvdata, nullptr, fmt, args);
}

struct device *device_create(struct class_ *cls, struct device *parent, dev_t devt, void *drvdata, const char *fmt,
			     ...)
{
	va_list args;

	va_start(args, fmt);
	struct device *dev = device_create_groups_vargs(cls, parent, devt, drvdata, nullptr, fmt, args);
	va_end(args);
	return dev;
}

struct device *device_create_with_groups(struct class_ *cls, struct device *parent, dev_t devt, void *drvdata,
					 const struct attribute_group **groups, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	struct device *dev = device_create_groups_vargs(cls, parent, devt, drvdata, groups, fmt, args);
	va_end(args);
	return dev;
}

void device_destroy(struct class_ *cls, dev_t devt)
{
	struct device *dev = class_find_device(cls, nullptr, &devt, device_match_devt);

	if (dev) {
		put_device(dev);
		device_unregister(dev);
	}
}

int device_for_each_child(struct device *parent, void *data, int (*fn)(struct device *dev, void *data))
{
	struct klist_iter i;
	struct device *child;
	int error = 0;

	if (!parent->p)
		return 0;
	klist_iter_init(&parent->p->klist_children, &i);
	while (!error && (child = next_device(&i)))
		error = fn(child, data);
	klist_iter_exit(&i);
	return error;
}

int device_for_each_child_reverse(struct device *parent, void *data, int (*fn)(struct device *dev, void *data))
{
	struct klist_iter i;
	struct device *child;
	int error = 0;

	if (!parent->p)
		return 0;
	klist_iter_init(&parent->p->klist_children, &i);
	while ((child = prev_device(&i)) && !error)
		error = fn(child, data);
	klist_iter_exit(&i);
	return error;
}

struct device *device_find_child(struct device *parent, void *data, int (*match)(struct device *dev, void *data))
{
	struct klist_iter i;
	struct device *child;

	if (!parent || !parent->p)
		return nullptr;
	klist_iter_init(&parent->p->klist_children, &i);
	while ((child = next_device(&i)))
		if (match(child, data) && get_device(child))
			break;
	klist_iter_exit(&i);
	return child;
}

struct device *device_find_child_by_name(struct device *parent, const char *name)
{
	return device_find_child(parent, (void *)name, match_name);
}

struct device *device_find_any_child(struct device *parent)
{
	return device_find_child(parent, nullptr, match_any);
}

int device_match_name(struct device *dev, const void *name)
{
	return sysfs_streq(dev_name(dev), (const char *)name);
}

int device_match_of_node(struct device *dev, const void *np)
{
	return dev->of_node == np;
}

int device_match_fwnode(struct device *dev, const void *fwnode)
{
	return dev_fwnode(dev) == fwnode;
}

int device_match_devt(struct device *dev, const void *pdevt)
{
	return dev->devt == *(const dev_t *)pdevt;
}

// No device has an ACPI companion on this system.
int device_match_acpi_dev(struct device *dev, const void *adev)
{
	return adev == nullptr;
}

int device_match_acpi_handle(struct device *dev, const void *handle)
{
	return handle == nullptr;
}

int device_match_any(struct device *dev, const void *unused)
{
	return 1;
}

int device_rename(struct device *dev, const char *new_name)
{
	struct kobject *kobj = &dev->kobj;
	char *old_device_name;
	int error;

	dev = get_device(dev);
	if (!dev)
		return -EINVAL;
	dev_dbg(dev, "renaming to %s\n", new_name);

	old_device_name = kstrdup(dev_name(dev), GFP_KERNEL);
	if (!old_device_name) {
		error = -ENOMEM;
		goto out;
	}
	if (dev->class_) {
		error = sysfs_rename_link_ns(&dev->class_->p->subsys.kobj, kobj, old_device_name, new_name,
					     kobject_namespace(kobj));
		if (error)
			goto out;
	}
	error = kobject_rename(kobj, new_name);
out:
	put_device(dev);
	kfree(old_device_name);
	return error;
}

int device_change_owner(struct device *dev, kuid_t kuid, kgid_t kgid)
{
	dev = get_device(dev);
	if (!dev)
		return -EINVAL;
	int error = -ENOENT;
	// TODO: named attribute groups (subdirectories) keep their owner.
	if (dev->kobj.sd) {
		kernfs_dir_change_owner(dev->kobj.sd, kuid, kgid);
		error = dpm_sysfs_change_owner(dev, kuid, kgid);
	}
	if (!error && dev->class_) {
		struct kernfs_node *link =
			kernfs_find_and_get_ns(dev->class_->p->subsys.kobj.sd, dev_name(dev), kobject_namespace(&dev->kobj));
		if (link) {
			link->uid = kuid;
			link->gid = kgid;
			kernfs_put(link);
		}
	}
	put_device(dev);
	return error;
}

int device_move(struct device *dev, struct device *new_parent, enum dpm_order dpm_order)
{
	int error;
	struct device *old_parent;
	struct kobject *new_parent_kobj;

	dev = get_device(dev);
	if (!dev)
		return -EINVAL;
	// Ordering against a parent needs one.
	if (!new_parent && (dpm_order == DPM_ORDER_DEV_AFTER_PARENT || dpm_order == DPM_ORDER_PARENT_BEFORE_DEV)) {
		put_device(dev);
		return -EINVAL;
	}

	device_pm_lock();
	new_parent = get_device(new_parent);
	new_parent_kobj = get_device_parent(dev, new_parent);
	if (IS_ERR(new_parent_kobj)) {
		error = (int)PTR_ERR(new_parent_kobj);
		put_device(new_parent);
		goto out;
	}

	pr_debug("device: '%s': %s: moving to '%s'\n", dev_name(dev), "device_move",
		 new_parent ? dev_name(new_parent) : "<NULL>");
	error = kobject_move(&dev->kobj, new_parent_kobj);
	if (error) {
		cleanup_glue_dir(dev, new_parent_kobj);
		put_device(new_parent);
		goto out;
	}
	old_parent = dev->parent;
	dev->parent = new_parent;
	if (old_parent)
		klist_remove(&dev->p->knode_parent);
	if (new_parent)
		klist_add_tail(&dev->p->knode_parent, &new_parent->p->klist_children);
	if (!dev->class_)
		goto out_put;

	if (old_parent)
		sysfs_remove_link(&dev->kobj, "device");
	if (new_parent) {
		error = device_move_fail_link ? -ENOMEM : sysfs_create_link(&dev->kobj, &dev->parent->kobj, "device");
		if (error) {
			// Put everything back where it was.
			sysfs_remove_link(&dev->kobj, "device");
			if (old_parent && sysfs_create_link(&dev->kobj, &old_parent->kobj, "device"))
				dev_warn(dev, "could not restore its device link\n");
			if (!kobject_move(&dev->kobj, old_parent ? &old_parent->kobj : nullptr)) {
				if (new_parent)
					klist_remove(&dev->p->knode_parent);
				dev->parent = old_parent;
				if (old_parent)
					klist_add_tail(&dev->p->knode_parent, &old_parent->p->klist_children);
			}
			cleanup_glue_dir(dev, new_parent_kobj);
			put_device(new_parent);
			goto out;
		}
	}
out_put:
	switch (dpm_order) {
	case DPM_ORDER_NONE:
		break;
	case DPM_ORDER_DEV_AFTER_PARENT:
		device_pm_move_after(dev, new_parent);
		devices_kset_move_after(dev, new_parent);
		break;
	case DPM_ORDER_PARENT_BEFORE_DEV:
		device_pm_move_before(new_parent, dev);
		devices_kset_move_before(new_parent, dev);
		break;
	case DPM_ORDER_DEV_LAST:
		device_pm_move_last(dev);
		devices_kset_move_last(dev);
		break;
	}
	put_device(old_parent);
out:
	device_pm_unlock();
	put_device(dev);
	return error;
}

void device_unregister(struct device *dev)
{
	pr_debug("device: '%s': %s\n", dev_name(dev), "device_unregister");
	device_del(dev);
	put_device(dev);
}

void set_primary_fwnode(struct device *dev, struct fwnode_handle *fwnode)
{
	struct device *parent = dev->parent;
	struct fwnode_handle *fn = dev->fwnode;

	if (fwnode) {
		if (fwnode_is_primary(fn))
			fn = fn->secondary;
		if (fn) {
			WARN_ON(fwnode->secondary);
			fwnode->secondary = fn;
		}
		dev->fwnode = fwnode;
	} else {
		if (fwnode_is_primary(fn)) {
			dev->fwnode = fn->secondary;
			if (!(parent && fn == parent->fwnode))
				fn->secondary = nullptr;
		} else {
			dev->fwnode = nullptr;
		}
	}
}

void set_secondary_fwnode(struct device *dev, struct fwnode_handle *fwnode)
{
	if (fwnode)
		fwnode->secondary = (struct fwnode_handle *)ERR_PTR(-ENODEV);
	if (fwnode_is_primary(dev->fwnode))
		dev->fwnode->secondary = fwnode;
	else
		dev->fwnode = fwnode;
}

void device_set_node(struct device *dev, struct fwnode_handle *fwnode)
{
	dev->fwnode = fwnode;
	dev->of_node = to_of_node(fwnode);
}

void device_set_of_node_from_dev(struct device *dev, const struct device *dev2)
{
	of_node_put(dev->of_node);
	dev->of_node = of_node_get(dev2->of_node);
	dev->of_node_reused = true;
}

void device_shutdown(void)
{
	wait_for_device_probe();
	device_block_probing();
	// TODO: cpufreq_suspend once frequency scaling exists.

	spin_lock(&devices_kset->list_lock);
	while (!list_empty(&devices_kset->list)) {
		struct device *dev = list_entry(devices_kset->list.prev, struct device, kobj.entry);
		struct device *parent = get_device(dev->parent);

		get_device(dev);
		// Off the list first, so a device is visited once.
		list_del_init(&dev->kobj.entry);
		spin_unlock(&devices_kset->list_lock);

		// The parent is locked before the child.
		if (parent) {
			device_lock(parent);
			shutdown_one_device(dev);
			device_unlock(parent);
		} else {
			shutdown_one_device(dev);
		}
		put_device(dev);
		put_device(parent);
		spin_lock(&devices_kset->list_lock);
	}
	spin_unlock(&devices_kset->list_lock);
}

int dev_err_probe(const struct device *dev, int err, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	if (err != -EPROBE_DEFER) {
		dev_err(dev, "error %pe: %pV", ERR_PTR(err), &vaf);
	} else {
		device_set_deferred_probe_reason(dev, &vaf);
		dev_dbg(dev, "error %pe: %pV", ERR_PTR(err), &vaf);
	}
	va_end(args);
	return err;
}

} // extern "C"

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
