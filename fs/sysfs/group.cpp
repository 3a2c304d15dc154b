// sysfs attribute groups: files created and removed together.
#include <telvo/sysfs.h>
#include <telvo/kobject.h>
#include <telvo/printk.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/bug.h>

namespace {

void remove_files(struct kernfs_node *parent, const struct attribute_group *grp)
{
	if (grp->attrs)
		for (struct attribute *const *attr = grp->attrs; *attr; attr++)
			(void)kernfs_remove_by_name(parent, (*attr)->name);
	if (grp->bin_attrs)
		for (struct bin_attribute *const *battr = grp->bin_attrs; *battr; battr++)
			(void)kernfs_remove_by_name(parent, (*battr)->attr.name);
}

int create_files(struct kernfs_node *parent, struct kobject *kobj, kuid_t uid, kgid_t gid,
		 const struct attribute_group *grp)
{
	int error = 0, i;

	if (grp->attrs) {
		struct attribute *const *attr;

		for (i = 0, attr = grp->attrs; *attr && !error; i++, attr++) {
			umode_t mode = (*attr)->mode;

			if (grp->is_visible) {
				mode = grp->is_visible(kobj, *attr, i);
				if (!mode)
					continue;
			}
			WARN(mode & ~0664, "Attribute %s: Invalid permissions 0%o\n", (*attr)->name, mode);
			error = sysfs_add_file_mode_ns(parent, *attr, mode & 0664, uid, gid, nullptr);
		}
		if (error) {
			remove_files(parent, grp);
			return error;
		}
	}
	if (grp->bin_attrs) {
		struct bin_attribute *const *battr;

		for (i = 0, battr = grp->bin_attrs; *battr && !error; i++, battr++) {
			umode_t mode = (*battr)->attr.mode;

			if (grp->is_bin_visible) {
				mode = grp->is_bin_visible(kobj, *battr, i);
				if (!mode)
					continue;
			}
			WARN(mode & ~0664, "Attribute %s: Invalid permissions 0%o\n", (*battr)->attr.name, mode);
			error = sysfs_add_bin_file_mode_ns(parent, *battr, mode & 0664, uid, gid, nullptr);
		}
		if (error)
			remove_files(parent, grp);
	}
	return error;
}

} // namespace

extern "C" {

int sysfs_create_group(struct kobject *kobj, const struct attribute_group *grp)
{
	struct kernfs_node *kn;
	kuid_t uid;
	kgid_t gid;
	int error;

	if (WARN_ON(!kobj || !kobj->sd))
		return -EINVAL;
	if (!grp->attrs && !grp->bin_attrs) {
		pr_debug("sysfs: (bin_)attrs not set by subsystem for group: %s/%s, skipping\n", kobj->name,
			 grp->name ? grp->name : "");
		return 0;
	}

	kobject_get_ownership(kobj, &uid, &gid);
	if (grp->name) {
		kn = kernfs_create_dir_ns(kobj->sd, grp->name, 0755, uid, gid, kobj, nullptr);
		if (IS_ERR(kn)) {
			if (PTR_ERR(kn) == -EEXIST)
				sysfs_warn_dup(kobj->sd, grp->name);
			return (int)PTR_ERR(kn);
		}
	} else {
		kn = kobj->sd;
	}
	kernfs_get(kn);
	error = create_files(kn, kobj, uid, gid, grp);
	if (error && grp->name)
		kernfs_remove(kn);
	kernfs_put(kn);
	return error;
}

// On failure the groups already made are removed again.
int sysfs_create_groups(struct kobject *kobj, const struct attribute_group **groups)
{
	int error = 0, i;

	if (!groups)
		return 0;
	for (i = 0; groups[i]; i++) {
		error = sysfs_create_group(kobj, groups[i]);
		if (error) {
			while (--i >= 0)
				sysfs_remove_group(kobj, groups[i]);
			break;
		}
	}
	return error;
}

void sysfs_remove_group(struct kobject *kobj, const struct attribute_group *grp)
{
	struct kernfs_node *parent = kobj->sd;
	struct kernfs_node *kn;

	// Nothing is left when the directory went with an ancestor.
	if (!parent || !kernfs_active(parent))
		return;
	if (grp->name) {
		kn = kernfs_find_and_get(parent, grp->name);
		if (!kn) {
			WARN(1, "sysfs group '%s' not found for kobject '%s'\n", grp->name, kobject_name(kobj));
			return;
		}
	} else {
		kn = kernfs_get(parent);
	}
	remove_files(kn, grp);
	if (grp->name)
		kernfs_remove(kn);
	kernfs_put(kn);
}

void sysfs_remove_groups(struct kobject *kobj, const struct attribute_group **groups)
{
	if (!groups)
		return;
	for (int i = 0; groups[i]; i++)
		sysfs_remove_group(kobj, groups[i]);
}

} // extern "C"
