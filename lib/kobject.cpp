// Kernel objects and ksets: naming, sysfs placement, reference counting and
// release, and the registry of namespace types.
#include <telvo/kobject.h>
#include <telvo/kobject_ns.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/dump_stack.h>

namespace {

void kobject_init_internal(struct kobject *kobj)
{
	if (!kobj)
		return;
	kref_init(&kobj->kref);
	INIT_LIST_HEAD(&kobj->entry);
	kobj->state_in_sysfs = 0;
	kobj->state_add_uevent_sent = 0;
	kobj->state_remove_uevent_sent = 0;
	kobj->state_initialized = 1;
}

// Joins the kset's member list, holding a reference on the kset.
void kobj_kset_join(struct kobject *kobj)
{
	if (!kobj->kset)
		return;
	kset_get(kobj->kset);
	Guard<spinlock_t> guard(&kobj->kset->list_lock);
	list_add_tail(&kobj->entry, &kobj->kset->list);
}

void kobj_kset_leave(struct kobject *kobj)
{
	if (!kobj->kset)
		return;
	{
		Guard<spinlock_t> guard(&kobj->kset->list_lock);
		list_del_init(&kobj->entry);
	}
	kset_put(kobj->kset);
}

int create_dir(struct kobject *kobj)
{
	const struct kobj_type *ktype = get_ktype(kobj);
	const struct kobj_ns_type_operations *ops;
	int error;

	error = sysfs_create_dir_ns(kobj, kobject_namespace(kobj));
	if (error)
		return error;

	if (ktype) {
		error = sysfs_create_groups(kobj, ktype->default_groups);
		if (error) {
			sysfs_remove_dir(kobj);
			return error;
		}
	}

	// The node must outlive an ancestor's removal until this object goes.
	sysfs_get(kobj->sd);

	// Children of this directory are looked up per namespace.
	ops = kobj_child_ns_ops(kobj);
	if (ops)
		sysfs_enable_ns(kobj->sd);
	return 0;
}

int kobject_add_internal(struct kobject *kobj)
{
	struct kobject *parent;
	int error;

	if (!kobj)
		return -ENOENT;

	if (!kobj->name || !kobj->name[0]) {
		WARN(1, "kobject: (%p): attempted to be registered with empty name!\n", kobj);
		return -EINVAL;
	}

	parent = kobject_get(kobj->parent);

	// Members of a kset without a parent of their own sit in the kset.
	if (kobj->kset) {
		if (!parent)
			parent = kobject_get(&kobj->kset->kobj);
		kobj_kset_join(kobj);
		kobj->parent = parent;
	}

	pr_debug("kobject: '%s' (%p): %s: parent: '%s', set: '%s'\n", kobject_name(kobj), kobj, __func__,
		 parent ? kobject_name(parent) : "<NULL>", kobj->kset ? kobject_name(&kobj->kset->kobj) : "<NULL>");

	error = create_dir(kobj);
	if (error) {
		// Report while the parent reference still keeps its name alive.
		if (error == -EEXIST)
			pr_err("%s failed for %s with -EEXIST, don't try to register things with the same name in the same directory.\n",
			       "kobject_add_internal", kobject_name(kobj));
		else
			pr_err("%s failed for %s (error: %d parent: %s)\n", "kobject_add_internal", kobject_name(kobj),
			       error, parent ? kobject_name(parent) : "'none'");
		kobj_kset_leave(kobj);
		kobject_put(parent);
		kobj->parent = nullptr;
		return error;
	}
	kobj->state_in_sysfs = 1;
	return 0;
}

int kobject_add_varg(struct kobject *kobj, struct kobject *parent, const char *fmt, va_list vargs)
{
	int retval = kobject_set_name_vargs(kobj, fmt, vargs);

	if (retval) {
		pr_err("kobject: can not set name properly!\n");
		return retval;
	}
	kobj->parent = parent;
	return kobject_add_internal(kobj);
}

// Takes the object out of sysfs and its kset; the caller puts the parent.
void __kobject_del(struct kobject *kobj)
{
	struct kernfs_node *sd = kobj->sd;
	const struct kobj_type *ktype = get_ktype(kobj);

	if (ktype)
		sysfs_remove_groups(kobj, ktype->default_groups);

	// User space saw it come, so it must see it go.
	if (kobj->state_add_uevent_sent && !kobj->state_remove_uevent_sent) {
		pr_debug("kobject: '%s' (%p): auto cleanup 'remove' event\n", kobject_name(kobj), kobj);
		kobject_uevent(kobj, KOBJ_REMOVE);
	}

	sysfs_remove_dir(kobj);
	sysfs_put(sd);

	kobj->state_in_sysfs = 0;
	kobj_kset_leave(kobj);
	kobj->parent = nullptr;
}

void kobject_cleanup(struct kobject *kobj)
{
	struct kobject *parent = kobj->parent;
	const struct kobj_type *t = get_ktype(kobj);
	const char *name = kobj->name;

	pr_debug("kobject: '%s' (%p): %s, parent %p\n", kobject_name(kobj), kobj, __func__, kobj->parent);

	if (t && !t->release)
		pr_debug("kobject: '%s' (%p): does not have a release() function, it is broken and must be fixed. See Documentation/core-api/kobject.rst.\n",
			 kobject_name(kobj), kobj);

	if (kobj->state_in_sysfs) {
		pr_debug("kobject: '%s' (%p): auto cleanup kobject_del\n", kobject_name(kobj), kobj);
		__kobject_del(kobj);
	} else {
		// Only an object in sysfs holds a reference on its parent.
		parent = nullptr;
	}

	if (t && t->release) {
		pr_debug("kobject: '%s' (%p): calling ktype release\n", kobject_name(kobj), kobj);
		t->release(kobj);
	}

	if (name) {
		pr_debug("kobject: '%s': free name\n", name);
		kfree_const(name);
	}

	kobject_put(parent);
}

void kobject_release(struct kref *kref)
{
	kobject_cleanup(container_of(kref, struct kobject, kref));
}

// The path length with its NUL, or 0 when an ancestor has no name.
size_t get_kobj_path_length(const struct kobject *kobj)
{
	size_t length = 1;

	for (const struct kobject *parent = kobj; parent; parent = parent->parent) {
		const char *name = kobject_name(parent);

		if (!name)
			return 0;
		length += strlen(name) + 1;
	}
	return length;
}

// Fills from the end; false when the names no longer add up to length.
bool fill_kobj_path(const struct kobject *kobj, char *path, size_t length)
{
	size_t at = length - 1;

	for (const struct kobject *parent = kobj; parent; parent = parent->parent) {
		const char *name = kobject_name(parent);

		if (!name)
			return false;
		size_t cur = strlen(name);
		if (cur >= at)
			return false;
		at -= cur;
		memcpy(path + at, name, cur);
		path[--at] = '/';
	}
	// A name that shrank meanwhile leaves a gap at the front.
	return at == 0;
}

bool ns_type_valid(enum kobj_ns_type type)
{
	return type > KOBJ_NS_TYPE_NONE && type < KOBJ_NS_TYPES;
}

} // namespace

extern "C" {

DEFINE_SPINLOCK(kobj_ns_type_lock);
const struct kobj_ns_type_operations *kobj_ns_ops_tbl[KOBJ_NS_TYPES] __guarded_by(kobj_ns_type_lock);

void dynamic_kobj_release(struct kobject *kobj)
{
	pr_debug("kobject: (%p): %s\n", kobj, __func__);
	kfree(kobj);
}

const struct kobj_type dynamic_kobj_ktype = {
	.release = dynamic_kobj_release,
	.sysfs_ops = &kobj_sysfs_ops,
	.default_groups = nullptr,
	.child_ns_type = nullptr,
	.namespace_ = nullptr,
	.get_ownership = nullptr,
};

void kset_release(struct kobject *kobj)
{
	struct kset *kset = container_of(kobj, struct kset, kobj);

	pr_debug("kobject: '%s' (%p): %s\n", kobject_name(kobj), kobj, __func__);
	kfree(kset);
}

void kset_get_ownership(const struct kobject *kobj, kuid_t *uid, kgid_t *gid)
{
	if (kobj->parent)
		kobject_get_ownership(kobj->parent, uid, gid);
}

const struct kobj_type kset_ktype = {
	.release = kset_release,
	.sysfs_ops = &kobj_sysfs_ops,
	.default_groups = nullptr,
	.child_ns_type = nullptr,
	.namespace_ = nullptr,
	.get_ownership = kset_get_ownership,
};

void kobject_init(struct kobject *kobj, const struct kobj_type *ktype)
{
	const char *err_str;

	if (!kobj) {
		err_str = "invalid kobject pointer!";
		goto error;
	}
	if (!ktype) {
		err_str = "must have a ktype to be initialized properly!\n";
		goto error;
	}
	if (kobj->state_initialized) {
		pr_err("kobject (%p): tried to init an initialized object, something is seriously wrong.\n", kobj);
		dump_stack();
	}

	kobject_init_internal(kobj);
	kobj->ktype = ktype;
	return;

error:
	pr_err("kobject (%p): %s\n", kobj, err_str);
	dump_stack();
}

int kobject_set_name_vargs(struct kobject *kobj, const char *fmt, va_list vargs)
{
	const char *s;

	if (kobj->name && !fmt)
		return 0;

	s = kvasprintf_const(GFP_KERNEL, fmt, vargs);
	if (!s)
		return -ENOMEM;

	// A "/" would split the sysfs path: store it as "!".
	if (strchr(s, '/')) {
		char *t = kstrdup(s, GFP_KERNEL);

		kfree_const(s);
		if (!t)
			return -ENOMEM;
		strreplace(t, '/', '!');
		s = t;
	}
	kfree_const(kobj->name);
	kobj->name = s;
	return 0;
}

int kobject_set_name(struct kobject *kobj, const char *fmt, ...)
{
	va_list vargs;
	int retval;

	va_start(vargs, fmt);
	retval = kobject_set_name_vargs(kobj, fmt, vargs);
	va_end(vargs);
	return retval;
}

int kobject_add(struct kobject *kobj, struct kobject *parent, const char *fmt, ...)
{
	va_list args;
	int retval;

	if (!kobj)
		return -EINVAL;

	if (!kobj->state_initialized) {
		pr_err("kobject '%s' (%p): tried to add an uninitialized object, something is seriously wrong.\n",
		       kobject_name(kobj), kobj);
		dump_stack();
		return -EINVAL;
	}
	va_start(args, fmt);
	retval = kobject_add_varg(kobj, parent, fmt, args);
	va_end(args);
	return retval;
}

int kobject_init_and_add(struct kobject *kobj, const struct kobj_type *ktype, struct kobject *parent, const char *fmt,
			 ...)
{
	va_list args;
	int retval;

	kobject_init(kobj, ktype);
	va_start(args, fmt);
	retval = kobject_add_varg(kobj, parent, fmt, args);
	va_end(args);
	return retval;
}

struct kobject *kobject_create_and_add(const char *name, struct kobject *parent)
{
	auto *kobj = (struct kobject *)kzalloc(sizeof(struct kobject), GFP_KERNEL);
	int retval;

	if (!kobj)
		return nullptr;
	kobject_init(kobj, &dynamic_kobj_ktype);

	retval = kobject_add(kobj, parent, "%s", name);
	if (retval) {
		pr_warn("%s: kobject_add error: %d\n", "kobject_create_and_add", retval);
		kobject_put(kobj);
		kobj = nullptr;
	}
	return kobj;
}

void kobject_del(struct kobject *kobj)
{
	struct kobject *parent;

	// Not in sysfs: no directory, kset membership or parent hold to drop.
	if (!kobj || !kobj->state_in_sysfs)
		return;
	parent = kobj->parent;
	__kobject_del(kobj);
	kobject_put(parent);
}

struct kobject *kobject_get(struct kobject *kobj)
{
	if (kobj) {
		if (!kobj->state_initialized)
			WARN(1, "kobject: '%s' (%p): is not initialized, yet kobject_get() is being called.\n",
			     kobject_name(kobj), kobj);
		kref_get(&kobj->kref);
	}
	return kobj;
}

struct kobject *kobject_get_unless_zero(struct kobject *kobj)
{
	if (!kobj)
		return nullptr;
	if (!kref_get_unless_zero(&kobj->kref))
		kobj = nullptr;
	return kobj;
}

void kobject_put(struct kobject *kobj)
{
	if (kobj) {
		if (!kobj->state_initialized)
			WARN(1, "kobject: '%s' (%p): is not initialized, yet kobject_put() is being called.\n",
			     kobject_name(kobj), kobj);
		kref_put(&kobj->kref, kobject_release);
	}
}

int kobject_rename(struct kobject *kobj, const char *new_name)
{
	int error = 0;
	const char *devpath = nullptr;
	const char *dup_name = nullptr, *name;
	char *devpath_string = nullptr;
	char *envp[2];

	kobj = kobject_get(kobj);
	if (!kobj)
		return -EINVAL;
	if (!kobj->parent) {
		kobject_put(kobj);
		return -EINVAL;
	}

	devpath = kobject_get_path(kobj, GFP_KERNEL);
	if (!devpath) {
		error = -ENOMEM;
		goto out;
	}
	devpath_string = kasprintf(GFP_KERNEL, "DEVPATH_OLD=%s", devpath);
	if (!devpath_string) {
		error = -ENOMEM;
		goto out;
	}
	envp[0] = devpath_string;
	envp[1] = nullptr;

	name = dup_name = kstrdup_const(new_name, GFP_KERNEL);
	if (!name) {
		error = -ENOMEM;
		goto out;
	}

	error = sysfs_rename_dir_ns(kobj, new_name, kobject_namespace(kobj));
	if (error)
		goto out;

	// Install the new name; the old one is freed below.
	dup_name = kobj->name;
	kobj->name = name;

	// The result does not matter: the rename has happened.
	kobject_uevent_env(kobj, KOBJ_MOVE, envp);

out:
	kfree_const(dup_name);
	kfree(devpath_string);
	kfree(devpath);
	kobject_put(kobj);
	return error;
}

int kobject_move(struct kobject *kobj, struct kobject *new_parent)
{
	int error;
	struct kobject *old_parent;
	const char *devpath = nullptr;
	char *devpath_string = nullptr;
	char *envp[2];

	kobj = kobject_get(kobj);
	if (!kobj)
		return -EINVAL;
	new_parent = kobject_get(new_parent);
	if (!new_parent) {
		if (kobj->kset)
			new_parent = kobject_get(&kobj->kset->kobj);
	}

	devpath = kobject_get_path(kobj, GFP_KERNEL);
	if (!devpath) {
		error = -ENOMEM;
		goto out;
	}
	devpath_string = kasprintf(GFP_KERNEL, "DEVPATH_OLD=%s", devpath);
	if (!devpath_string) {
		error = -ENOMEM;
		goto out;
	}
	envp[0] = devpath_string;
	envp[1] = nullptr;

	error = sysfs_move_dir_ns(kobj, new_parent, kobject_namespace(kobj));
	if (error)
		goto out;

	// The new parent's reference passes to the object.
	old_parent = kobj->parent;
	kobj->parent = new_parent;
	new_parent = nullptr;
	kobject_put(old_parent);
	kobject_uevent_env(kobj, KOBJ_MOVE, envp);

out:
	kobject_put(new_parent);
	kobject_put(kobj);
	kfree(devpath_string);
	kfree(devpath);
	return error;
}

const void *kobject_namespace(const struct kobject *kobj)
{
	const struct kobj_ns_type_operations *ns_ops = kobj_ns_ops(kobj);

	if (!ns_ops || ns_ops->type == KOBJ_NS_TYPE_NONE)
		return nullptr;
	if (!kobj->ktype || !kobj->ktype->namespace_)
		return nullptr;
	return kobj->ktype->namespace_(kobj);
}

void kobject_get_ownership(const struct kobject *kobj, kuid_t *uid, kgid_t *gid)
{
	*uid = kuid_t{ 0 };
	*gid = kgid_t{ 0 };
	if (kobj->ktype && kobj->ktype->get_ownership)
		kobj->ktype->get_ownership(kobj, uid, gid);
}

// "/" and the names from the outermost ancestor down; NULL when an ancestor
// has no name or memory is short. A concurrent rename makes it start over.
char *kobject_get_path(const struct kobject *kobj, gfp_t gfp_mask)
{
	for (;;) {
		size_t len = get_kobj_path_length(kobj);

		if (!len)
			return nullptr;
		char *path = (char *)kzalloc(len, gfp_mask);
		if (!path)
			return nullptr;
		if (fill_kobj_path(kobj, path, len))
			return path;
		kfree(path);
	}
}

void kset_init(struct kset *k)
{
	kobject_init_internal(&k->kobj);
	INIT_LIST_HEAD(&k->list);
	spin_lock_init(&k->list_lock);
}

int kset_register(struct kset *k)
{
	int err;

	if (!k)
		return -EINVAL;
	if (!k->kobj.ktype) {
		pr_err("must have a ktype to be initialized properly!\n");
		return -EINVAL;
	}

	kset_init(k);
	err = kobject_add_internal(&k->kobj);
	if (err)
		return err;
	kobject_uevent(&k->kobj, KOBJ_ADD);
	return 0;
}

void kset_unregister(struct kset *k)
{
	if (!k)
		return;
	kobject_del(&k->kobj);
	kobject_put(&k->kobj);
}

struct kobject *kset_find_obj(struct kset *kset, const char *name)
{
	struct kobject *k;
	Guard<spinlock_t> guard(&kset->list_lock);

	list_for_each_entry(k, &kset->list, entry)
		if (kobject_name(k) && !strcmp(kobject_name(k), name))
			return kobject_get_unless_zero(k);
	return nullptr;
}

struct kset *kset_create_and_add(const char *name, const struct kset_uevent_ops *uevent_ops, struct kobject *parent_kobj)
{
	auto *kset = (struct kset *)kzalloc(sizeof(struct kset), GFP_KERNEL);

	if (!kset)
		return nullptr;
	if (kobject_set_name(&kset->kobj, "%s", name)) {
		kfree(kset);
		return nullptr;
	}
	kset->uevent_ops = uevent_ops;
	kset->kobj.parent = parent_kobj;
	kset->kobj.ktype = &kset_ktype;
	kset->kobj.kset = nullptr;

	if (kset_register(kset)) {
		kfree_const(kset->kobj.name);
		kfree(kset);
		return nullptr;
	}
	return kset;
}

ssize_t kobj_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct kobj_attribute *kattr = container_of(attr, struct kobj_attribute, attr);

	if (kattr->show)
		return kattr->show(kobj, kattr, buf);
	return -EIO;
}

ssize_t kobj_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct kobj_attribute *kattr = container_of(attr, struct kobj_attribute, attr);

	if (kattr->store)
		return kattr->store(kobj, kattr, buf, count);
	return -EIO;
}

const struct sysfs_ops kobj_sysfs_ops = {
	.show = kobj_attr_show,
	.store = kobj_attr_store,
};

int kobj_ns_type_register(const struct kobj_ns_type_operations *ops)
{
	enum kobj_ns_type type = ops->type;
	Guard<spinlock_t> guard(&kobj_ns_type_lock);

	if (type != KOBJ_NS_TYPE_NET)
		return -EINVAL;
	if (kobj_ns_ops_tbl[type])
		return -EBUSY;
	kobj_ns_ops_tbl[type] = ops;
	return 0;
}

int kobj_ns_type_registered(enum kobj_ns_type type)
{
	if (!ns_type_valid(type))
		return 0;
	Guard<spinlock_t> guard(&kobj_ns_type_lock);
	return kobj_ns_ops_tbl[type] != nullptr;
}

const struct kobj_ns_type_operations *kobj_child_ns_ops(const struct kobject *parent)
{
	if (parent && parent->ktype && parent->ktype->child_ns_type)
		return parent->ktype->child_ns_type(parent);
	return nullptr;
}

const struct kobj_ns_type_operations *kobj_ns_ops(const struct kobject *kobj)
{
	return kobj_child_ns_ops(kobj->parent);
}

bool kobj_ns_current_may_mount(enum kobj_ns_type type)
{
	Guard<spinlock_t> guard(&kobj_ns_type_lock);

	if (ns_type_valid(type) && kobj_ns_ops_tbl[type] && kobj_ns_ops_tbl[type]->current_may_mount)
		return kobj_ns_ops_tbl[type]->current_may_mount();
	return true;
}

void *kobj_ns_grab_current(enum kobj_ns_type type)
{
	Guard<spinlock_t> guard(&kobj_ns_type_lock);

	if (ns_type_valid(type) && kobj_ns_ops_tbl[type] && kobj_ns_ops_tbl[type]->grab_current_ns)
		return kobj_ns_ops_tbl[type]->grab_current_ns();
	return nullptr;
}

const void *kobj_ns_netlink(enum kobj_ns_type type, struct sock *sk)
{
	Guard<spinlock_t> guard(&kobj_ns_type_lock);

	if (ns_type_valid(type) && kobj_ns_ops_tbl[type] && kobj_ns_ops_tbl[type]->netlink_ns)
		return kobj_ns_ops_tbl[type]->netlink_ns(sk);
	return nullptr;
}

const void *kobj_ns_initial(enum kobj_ns_type type)
{
	Guard<spinlock_t> guard(&kobj_ns_type_lock);

	if (ns_type_valid(type) && kobj_ns_ops_tbl[type] && kobj_ns_ops_tbl[type]->initial_ns)
		return kobj_ns_ops_tbl[type]->initial_ns();
	return nullptr;
}

void kobj_ns_drop(enum kobj_ns_type type, void *ns)
{
	Guard<spinlock_t> guard(&kobj_ns_type_lock);

	if (ns_type_valid(type) && kobj_ns_ops_tbl[type] && kobj_ns_ops_tbl[type]->drop_ns)
		kobj_ns_ops_tbl[type]->drop_ns(ns);

}

} // extern "C"
