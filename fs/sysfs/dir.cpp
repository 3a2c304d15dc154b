// sysfs directories of kernel objects.
#include <telvo/sysfs.h>
#include <telvo/kobject.h>
#include <telvo/printk.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/bug.h>
#include <telvo/dump_stack.h>

namespace {
constexpr size_t path_max = 4096;
} // namespace

extern "C" {
void sysfs_warn_dup(struct kernfs_node *parent, const char *name)
{
	char *buf = (char *)kzalloc(path_max, GFP_KERNEL);

	if (buf && kernfs_path(parent, buf, path_max) >= 0 && !strcmp(buf, "/"))
		buf[0] = 0;
	pr_warn("sysfs: cannot create duplicate filename '%s/%s'\n", buf ? buf : "", name);
	dump_stack();
	kfree(buf);
}

int sysfs_create_dir_ns(struct kobject *kobj, const void *ns)
{
	struct kernfs_node *parent, *kn;
	kuid_t uid;
	kgid_t gid;

	if (WARN_ON(!kobj))
		return -EINVAL;
	parent = kobj->parent ? kobj->parent->sd : sysfs_root_kn;
	if (!parent)
		return -ENOENT;

	kobject_get_ownership(kobj, &uid, &gid);
	kn = kernfs_create_dir_ns(parent, kobject_name(kobj), 0755, uid, gid, kobj, ns);
	if (IS_ERR(kn)) {
		if (PTR_ERR(kn) == -EEXIST)
			sysfs_warn_dup(parent, kobject_name(kobj));
		return (int)PTR_ERR(kn);
	}
	kobj->sd = kn;
	return 0;
}

void sysfs_remove_dir(struct kobject *kobj)
{
	struct kernfs_node *kn = kobj->sd;

	kobj->sd = nullptr;
	if (kn) {
		WARN_ON_ONCE(kernfs_type(kn) != KERNFS_DIR);
		kernfs_remove(kn);
	}
}

int sysfs_rename_dir_ns(struct kobject *kobj, const char *new_name, const void *new_ns)
{
	struct kernfs_node *parent;
	int ret;

	if (!kobj->sd)
		return -ENOENT;
	parent = kernfs_get_parent(kobj->sd);
	ret = kernfs_rename_ns(kobj->sd, parent, new_name, new_ns);
	kernfs_put(parent);
	return ret;
}

int sysfs_move_dir_ns(struct kobject *kobj, struct kobject *new_parent_kobj, const void *new_ns)
{
	struct kernfs_node *kn = kobj->sd;
	struct kernfs_node *new_parent;

	if (!kn)
		return -ENOENT;
	new_parent = new_parent_kobj ? new_parent_kobj->sd : sysfs_root_kn;
	if (!new_parent)
		return -ENOENT;
	return kernfs_rename_ns(kn, new_parent, kn->name, new_ns);
}

} // extern "C"
