// Device classes: /sys/class/<name>, the devices of a class, class
// interfaces, class files and compatibility directories.
#include "base.h"
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/printk.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/bug.h>

struct class_compat {
	struct kobject *kobj;
};

extern "C" {
struct kset *class_kset;
}

namespace {

struct class_attribute *to_class_attr(struct attribute *attr)
{
	return container_of(attr, struct class_attribute, attr);
}

ssize_t class_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct class_attribute *class_attr = to_class_attr(attr);
	struct subsys_private *cp = to_subsys_private(kobj);

	if (class_attr->show)
		return class_attr->show(cp->class_, class_attr, buf);
	return -EIO;
}

ssize_t class_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct class_attribute *class_attr = to_class_attr(attr);
	struct subsys_private *cp = to_subsys_private(kobj);

	if (class_attr->store)
		return class_attr->store(cp->class_, class_attr, buf, count);
	return -EIO;
}

const struct sysfs_ops class_sysfs_ops = {
	.show = class_attr_show,
	.store = class_attr_store,
};

void class_release(struct kobject *kobj)
{
	struct subsys_private *cp = to_subsys_private(kobj);
	struct class_ *cls = cp->class_;

	pr_debug("class '%s': release.\n", cls->name);

	// The class is no longer registered (unless registered anew meanwhile).
	if (cls->p == cp)
		cls->p = nullptr;
	if (cls->class_release)
		cls->class_release(cls);
	else
		pr_debug("class '%s' does not have a release() function, be careful\n", cls->name);
	kfree(cp);
}

const struct kobj_ns_type_operations *class_child_ns_type(const struct kobject *kobj)
{
	struct subsys_private *cp = to_subsys_private(const_cast<struct kobject *>(kobj));

	return cp->class_->ns_type;
}

const struct kobj_type class_ktype = {
	.release = class_release,
	.sysfs_ops = &class_sysfs_ops,
	.default_groups = nullptr,
	.child_ns_type = class_child_ns_type,
	.namespace_ = nullptr,
	.get_ownership = nullptr,
};

struct class_ *class_get(struct class_ *cls)
{
	if (cls)
		kset_get(&cls->p->subsys);
	return cls;
}

void class_put(struct class_ *cls)
{
	if (cls)
		kset_put(&cls->p->subsys);
}

void klist_class_dev_get(struct klist_node *n)
{
	get_device(to_device_private_class(n)->device);
}

void klist_class_dev_put(struct klist_node *n)
{
	put_device(to_device_private_class(n)->device);
}

void class_create_release(struct class_ *cls)
{
	pr_debug("%s called for %s\n", __func__, cls->name);
	kfree(cls);
}

} // namespace

extern "C" {

// Called by driver_init.
int classes_init(void)
{
	class_kset = kset_create_and_add("class", nullptr, nullptr);
	if (!class_kset)
		return -ENOMEM;
	return 0;
}

int class_create_file_ns(struct class_ *cls, const struct class_attribute *attr, const void *ns)
{
	if (!cls || !cls->p)
		return -EINVAL;
	return sysfs_create_file_ns(&cls->p->subsys.kobj, &attr->attr, ns);
}

void class_remove_file_ns(struct class_ *cls, const struct class_attribute *attr, const void *ns)
{
	if (cls && cls->p)
		sysfs_remove_file_ns(&cls->p->subsys.kobj, &attr->attr, ns);
}

int __class_register(struct class_ *cls, struct lock_class_key *key)
{
	struct subsys_private *cp;
	int error;

	pr_debug("device class '%s': registering\n", cls->name);

	// Without /sys/class (its start-up failed) a class has nowhere to go.
	if (!class_kset)
		return -EINVAL;

	cp = (struct subsys_private *)kzalloc(sizeof(struct subsys_private), GFP_KERNEL);
	if (!cp)
		return -ENOMEM;
	klist_init(&cp->klist_devices, klist_class_dev_get, klist_class_dev_put);
	INIT_LIST_HEAD(&cp->interfaces);
	kset_init(&cp->glue_dirs);
	// TODO: the lock class "subsys mutex" keyed by key, once locks are checked.
	(void)key;
	mutex_init(&cp->mutex);
	error = kobject_set_name(&cp->subsys.kobj, "%s", cls->name);
	if (error) {
		kfree(cp);
		return error;
	}

	// Device-number links go to /sys/dev/char unless the class says otherwise.
	if (!cls->dev_kobj)
		cls->dev_kobj = sysfs_dev_char_kobj;

	cp->subsys.kobj.kset = class_kset;
	cp->subsys.kobj.ktype = &class_ktype;
	cp->class_ = cls;
	cls->p = cp;

	error = kset_register(&cp->subsys);
	if (error) {
		kfree_const(cp->subsys.kobj.name);
		kfree(cp);
		cls->p = nullptr;
		return error;
	}

	error = sysfs_create_groups(&class_get(cls)->p->subsys.kobj, cls->class_groups);
	class_put(cls);
	if (error) {
		kobject_del(&cp->subsys.kobj);
		kfree_const(cp->subsys.kobj.name);
		kfree(cp);
		cls->p = nullptr;
	}
	return error;
}

void class_unregister(struct class_ *cls)
{
	if (!cls->p)
		return;
	pr_debug("device class '%s': unregistering\n", cls->name);
	sysfs_remove_groups(&cls->p->subsys.kobj, cls->class_groups);
	kset_unregister(&cls->p->subsys);
}

struct class_ *__class_create(struct module *owner, const char *name, struct lock_class_key *key)
{
	struct class_ *cls;
	int retval;

	cls = (struct class_ *)kzalloc(sizeof(struct class_), GFP_KERNEL);
	if (!cls)
		return (struct class_ *)ERR_PTR(-ENOMEM);

	cls->name = name;
	cls->owner = owner;
	cls->class_release = class_create_release;

	retval = __class_register(cls, key);
	if (retval) {
		kfree(cls);
		return (struct class_ *)ERR_PTR(retval);
	}
	return cls;
}

void class_destroy(struct class_ *cls)
{
	if (IS_ERR_OR_NULL(cls))
		return;
	class_unregister(cls);
}

void class_dev_iter_init(struct class_dev_iter *iter, struct class_ *cls, struct device *start,
			 const struct device_type *type)
{
	struct klist_node *start_knode = nullptr;

	if (start && start->p)
		start_knode = &start->p->knode_class;
	klist_iter_init_node(&cls->p->klist_devices, &iter->ki, start_knode);
	iter->type = type;
}

// The next device of the type; alive until the next step or the exit.
struct device *class_dev_iter_next(struct class_dev_iter *iter)
{
	for (;;) {
		struct klist_node *knode = klist_next(&iter->ki);

		if (!knode)
			return nullptr;
		struct device *dev = to_device_private_class(knode)->device;
		if (!iter->type || iter->type == dev->type)
			return dev;
	}
}

void class_dev_iter_exit(struct class_dev_iter *iter)
{
	klist_iter_exit(&iter->ki);
}

int class_for_each_device(struct class_ *cls, struct device *start, void *data,
			  int (*fn)(struct device *dev, void *data))
{
	struct class_dev_iter iter;
	struct device *dev;
	int error = 0;

	if (!cls)
		return -EINVAL;
	if (!cls->p) {
		WARN(1, "%s called for class '%s' before it was initialized", "class_for_each_device", cls->name);
		return -EINVAL;
	}

	class_dev_iter_init(&iter, cls, start, nullptr);
	while ((dev = class_dev_iter_next(&iter))) {
		error = fn(dev, data);
		if (error)
			break;
	}
	class_dev_iter_exit(&iter);
	return error;
}

struct device *class_find_device(struct class_ *cls, struct device *start, const void *data,
				 int (*match)(struct device *dev, const void *data))
{
	struct class_dev_iter iter;
	struct device *dev;

	if (!cls)
		return nullptr;
	if (!cls->p) {
		WARN(1, "%s called for class '%s' before it was initialized", "class_find_device", cls->name);
		return nullptr;
	}

	class_dev_iter_init(&iter, cls, start, nullptr);
	while ((dev = class_dev_iter_next(&iter))) {
		if (match(dev, data)) {
			get_device(dev);
			break;
		}
	}
	class_dev_iter_exit(&iter);
	return dev;
}

int class_interface_register(struct class_interface *class_intf)
{
	struct class_ *parent;
	struct class_dev_iter iter;
	struct device *dev;

	if (!class_intf || !class_intf->class_)
		return -ENODEV;
	if (!class_intf->class_->p)
		return -EINVAL;

	parent = class_get(class_intf->class_);
	Guard<mutex> guard(&parent->p->mutex);
	list_add_tail(&class_intf->node, &parent->p->interfaces);
	if (class_intf->add_dev) {
		class_dev_iter_init(&iter, parent, nullptr, nullptr);
		while ((dev = class_dev_iter_next(&iter)))
			class_intf->add_dev(dev, class_intf);
		class_dev_iter_exit(&iter);
	}
	return 0;
}

void class_interface_unregister(struct class_interface *class_intf)
{
	struct class_ *parent = class_intf->class_;
	struct class_dev_iter iter;
	struct device *dev;

	if (!parent || !parent->p)
		return;

	{
		Guard<mutex> guard(&parent->p->mutex);
		list_del_init(&class_intf->node);
		if (class_intf->remove_dev) {
			class_dev_iter_init(&iter, parent, nullptr, nullptr);
			while ((dev = class_dev_iter_next(&iter)))
				class_intf->remove_dev(dev, class_intf);
			class_dev_iter_exit(&iter);
		}
	}

	class_put(parent);
}

ssize_t show_class_attr_string(struct class_ *cls, struct class_attribute *attr, char *buf)
{
	struct class_attribute_string *cs = container_of(attr, struct class_attribute_string, attr);

	return sysfs_emit(buf, "%s\n", cs->str);
}

// A bare directory under /sys/class for links to devices of old layouts.
struct class_compat *class_compat_register(const char *name)
{
	struct class_compat *cls;

	if (!class_kset)
		return nullptr;
	cls = (struct class_compat *)kmalloc(sizeof(struct class_compat), GFP_KERNEL);
	if (!cls)
		return nullptr;
	cls->kobj = kobject_create_and_add(name, &class_kset->kobj);
	if (!cls->kobj) {
		kfree(cls);
		return nullptr;
	}
	return cls;
}

void class_compat_unregister(struct class_compat *cls)
{
	kobject_put(cls->kobj);
	kfree(cls);
}

int class_compat_create_link(struct class_compat *cls, struct device *dev, struct device *device_link)
{
	int error;

	error = sysfs_create_link(cls->kobj, &dev->kobj, dev_name(dev));
	if (error)
		return error;

	// Optionally a "device" link back to the device it stands for.
	if (device_link) {
		error = sysfs_create_link(&dev->kobj, &device_link->kobj, "device");
		if (error)
			sysfs_remove_link(cls->kobj, dev_name(dev));
	}
	return error;
}

void class_compat_remove_link(struct class_compat *cls, struct device *dev, struct device *device_link)
{
	if (device_link)
		sysfs_remove_link(&dev->kobj, "device");
	sysfs_remove_link(cls->kobj, dev_name(dev));
}

} // extern "C"
