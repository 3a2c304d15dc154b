// Symbolic links between sysfs directories.
#include <telvo/sysfs.h>
#include <telvo/kobject.h>
#include <telvo/err.h>
#include <telvo/errno.h>

extern "C" {

int sysfs_create_link(struct kobject *kobj, struct kobject *target, const char *name)
{
	struct kernfs_node *parent = kobj ? kobj->sd : sysfs_root_kn;
	struct kernfs_node *kn;

	if (!parent)
		return -EFAULT;
	if (!target->sd)
		return -ENOENT;
	kn = kernfs_create_link(parent, name, target->sd);
	if (IS_ERR(kn)) {
		if (PTR_ERR(kn) == -EEXIST)
			sysfs_warn_dup(parent, name);
		return (int)PTR_ERR(kn);
	}
	return 0;
}

void sysfs_remove_link(struct kobject *kobj, const char *name)
{
	struct kernfs_node *parent = kobj ? kobj->sd : sysfs_root_kn;

	if (parent)
		(void)kernfs_remove_by_name(parent, name);
}

// Renames the link old_name in kobj's directory, which must point at target.
int sysfs_rename_link_ns(struct kobject *kobj, struct kobject *target, const char *old_name, const char *new_name,
			 const void *new_ns)
{
	struct kernfs_node *parent = kobj ? kobj->sd : sysfs_root_kn;
	const void *old_ns = nullptr;
	int result = -ENOENT;

	if (!parent)
		return -ENOENT;
	if (target->sd && kernfs_ns_enabled(parent))
		old_ns = target->sd->ns;
	struct kernfs_node *kn = kernfs_find_and_get_ns(parent, old_name, old_ns);
	if (!kn)
		return -ENOENT;
	if (kernfs_type(kn) == KERNFS_LINK && kn->target_kn == target->sd)
		result = kernfs_rename_ns(kn, parent, new_name, new_ns);
	kernfs_put(kn);
	return result;
}

// Removes a link whose name may exist once per namespace of its target.
void sysfs_delete_link(struct kobject *kobj, struct kobject *targ, const char *name)
{
	const void *ns = nullptr;

	if (!kobj->sd)
		return;
	if (targ->sd && kernfs_ns_enabled(kobj->sd))
		ns = targ->sd->ns;
	(void)kernfs_remove_by_name_ns(kobj->sd, name, ns);
}

} // extern "C"
