/*
 * The character-device registry: named reservations of device numbers (for
 * /proc/devices) and the cdev objects whose operations serve opened
 * character special files. Reserving and serving are separate: cdev_add
 * does not look at reservations.
 */
#include <telvo/cdev.h>
#include <telvo/kobj_map.h>
#include <telvo/fs.h>
#include <telvo/file.h>
#include <telvo/device.h>
#include <telvo/module.h>
#include <telvo/kmod.h>
#include <telvo/mutex.h>
#include <telvo/spinlock.h>
#include <telvo/guard.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/seq_file.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/err.h>
#include <telvo/errno.h>

namespace {

struct char_device_struct {
	struct char_device_struct *next;
	unsigned int major;
	unsigned int baseminor;
	int minorct;
	char name[64];
	struct cdev *cdev;
};

constinit struct char_device_struct *chrdevs[CHRDEV_MAJOR_HASH_SIZE];
constinit DEFINE_MUTEX(chrdevs_lock);
// Guards every inode's i_cdev and i_devices and every cdev's inode list.
constinit DEFINE_SPINLOCK(cdev_lock);
constinit struct kobj_map *cdev_map;

int major_to_index(unsigned major) { return major % CHRDEV_MAJOR_HASH_SIZE; }

int find_dynamic_major()
{
	for (int i = CHRDEV_MAJOR_HASH_SIZE - 1; i >= CHRDEV_MAJOR_DYN_END; i--) {
		if (!chrdevs[i])
			return i;
	}
	for (int i = CHRDEV_MAJOR_DYN_EXT_START; i >= CHRDEV_MAJOR_DYN_EXT_END; i--) {
		struct char_device_struct *cd;
		for (cd = chrdevs[major_to_index(i)]; cd; cd = cd->next)
			if (cd->major == (unsigned)i)
				break;
		if (!cd)
			return i;
	}
	return -EBUSY;
}

struct char_device_struct *__register_chrdev_region(unsigned int major, unsigned int baseminor, int minorct,
						     const char *name)
{
	if (major >= CHRDEV_MAJOR_MAX) {
		pr_err("CHRDEV \"%s\" major requested (%u) is greater than the maximum (%u)\n", name, major,
		       CHRDEV_MAJOR_MAX - 1);
		return (struct char_device_struct *)ERR_PTR(-EINVAL);
	}
	if ((unsigned)minorct > MINORMASK + 1 - baseminor) {
		pr_err("CHRDEV \"%s\" minor range requested (%u-%u) is out of range of maximum range (%u-%u) for a single major\n",
		       name, baseminor, baseminor + minorct - 1, 0, MINORMASK);
		return (struct char_device_struct *)ERR_PTR(-EINVAL);
	}

	auto *cd = (struct char_device_struct *)kzalloc(sizeof(struct char_device_struct), GFP_KERNEL);
	if (!cd)
		return (struct char_device_struct *)ERR_PTR(-ENOMEM);

	int ret = -EBUSY;
	mutex_lock(&chrdevs_lock);
	if (major == 0) {
		ret = find_dynamic_major();
		if (ret < 0) {
			pr_err("CHRDEV \"%s\" dynamic allocation region is full\n", name);
			goto out;
		}
		major = ret;
	}

	{
		ret = -EBUSY;
		int i = major_to_index(major);
		struct char_device_struct *curr, *prev = nullptr;
		for (curr = chrdevs[i]; curr; prev = curr, curr = curr->next) {
			if (curr->major < major)
				continue;
			if (curr->major > major)
				break;
			if (curr->baseminor + curr->minorct <= baseminor)
				continue;
			if (curr->baseminor >= baseminor + minorct)
				break;
			goto out;
		}

		cd->major = major;
		cd->baseminor = baseminor;
		cd->minorct = minorct;
		(void)strscpy(cd->name, name, sizeof(cd->name));

		if (!prev) {
			cd->next = curr;
			chrdevs[i] = cd;
		} else {
			cd->next = prev->next;
			prev->next = cd;
		}
	}
	mutex_unlock(&chrdevs_lock);
	return cd;
out:
	mutex_unlock(&chrdevs_lock);
	kfree(cd);
	return (struct char_device_struct *)ERR_PTR(ret);
}

struct char_device_struct *__unregister_chrdev_region(unsigned major, unsigned baseminor, int minorct)
{
	struct char_device_struct *cd = nullptr, **cp;
	int i = major_to_index(major);

	Guard<mutex> guard(&chrdevs_lock);
	for (cp = &chrdevs[i]; *cp; cp = &(*cp)->next)
		if ((*cp)->major == major && (*cp)->baseminor == baseminor && (*cp)->minorct == minorct)
			break;
	if (*cp) {
		cd = *cp;
		*cp = cd->next;
	}
	return cd;
}

// A module reference on the owner, then a kobject reference that refuses
// to rise from zero: a cdev on its way out is never handed out.
struct kobject *cdev_get(struct cdev *p)
{
	struct module *owner = p->owner;
	if (owner && !try_module_get(owner))
		return nullptr;
	struct kobject *kobj = kobject_get_unless_zero(&p->kobj);
	if (!kobj)
		module_put(owner);
	return kobj;
}

struct kobject *exact_match(dev_t dev, int *part, void *data)
{
	struct cdev *p = (struct cdev *)data;
	return &p->kobj;
}

int exact_lock(dev_t dev, void *data)
{
	struct cdev *p = (struct cdev *)data;
	return cdev_get(p) ? 0 : -1;
}

struct kobject *base_probe(dev_t dev, int *part, void *data)
{
	// A positive answer: also try the alias naming the major alone.
	if (request_module("char-major-%d-%d", MAJOR(dev), MINOR(dev)) > 0)
		request_module("char-major-%d", MAJOR(dev));
	return nullptr;
}

void cdev_purge(struct cdev *cdev)
{
	Guard<spinlock_t> guard(&cdev_lock);
	while (!list_empty(&cdev->list)) {
		struct inode *inode = container_of(cdev->list.next, struct inode, i_devices);
		list_del_init(&inode->i_devices);
		inode->i_cdev = nullptr;
	}
}

void cdev_default_release(struct kobject *kobj)
{
	struct cdev *p = container_of(kobj, struct cdev, kobj);
	struct kobject *parent = kobj->parent;
	cdev_purge(p);
	kobject_put(parent);
}

void cdev_dynamic_release(struct kobject *kobj)
{
	struct cdev *p = container_of(kobj, struct cdev, kobj);
	struct kobject *parent = kobj->parent;
	cdev_purge(p);
	kfree(p);
	kobject_put(parent);
}

constinit const struct kobj_type ktype_cdev_default = { .release = cdev_default_release };
constinit const struct kobj_type ktype_cdev_dynamic = { .release = cdev_dynamic_release };

void cdev_unmap(dev_t dev, unsigned count) { kobj_unmap(cdev_map, dev, count); }

} // namespace

extern "C" int register_chrdev_region(dev_t from, unsigned count, const char *name)
{
	dev_t to = from + count;
	dev_t n, next;

	for (n = from; n < to; n = next) {
		next = MKDEV(MAJOR(n) + 1, 0);
		if (next > to)
			next = to;
		struct char_device_struct *cd = __register_chrdev_region(MAJOR(n), MINOR(n), next - n, name);
		if (IS_ERR(cd)) {
			to = n;
			for (n = from; n < to; n = next) {
				next = MKDEV(MAJOR(n) + 1, 0);
				kfree(__unregister_chrdev_region(MAJOR(n), MINOR(n), next - n));
			}
			return PTR_ERR(cd);
		}
	}
	return 0;
}

extern "C" int alloc_chrdev_region(dev_t *dev, unsigned baseminor, unsigned count, const char *name)
{
	struct char_device_struct *cd = __register_chrdev_region(0, baseminor, count, name);
	if (IS_ERR(cd))
		return PTR_ERR(cd);
	*dev = MKDEV(cd->major, cd->baseminor);
	return 0;
}

extern "C" int __register_chrdev(unsigned int major, unsigned int baseminor, unsigned int count,
				 const char *name, const struct file_operations *fops)
{
	struct char_device_struct *cd = __register_chrdev_region(major, baseminor, count, name);
	if (IS_ERR(cd))
		return PTR_ERR(cd);

	int err = -ENOMEM;
	struct cdev *cdev = cdev_alloc();
	if (!cdev)
		goto out2;

	cdev->owner = fops->owner;
	cdev->ops = fops;
	(void)kobject_set_name(&cdev->kobj, "%s", name);

	err = cdev_add(cdev, MKDEV(cd->major, baseminor), count);
	if (err)
		goto out;

	cd->cdev = cdev;
	return major ? 0 : cd->major;
out:
	kobject_put(&cdev->kobj);
out2:
	kfree(__unregister_chrdev_region(cd->major, baseminor, count));
	return err;
}

extern "C" void unregister_chrdev_region(dev_t from, unsigned count)
{
	dev_t to = from + count;
	dev_t n, next;

	for (n = from; n < to; n = next) {
		next = MKDEV(MAJOR(n) + 1, 0);
		if (next > to)
			next = to;
		kfree(__unregister_chrdev_region(MAJOR(n), MINOR(n), next - n));
	}
}

extern "C" void __unregister_chrdev(unsigned int major, unsigned int baseminor, unsigned int count,
				   const char *name)
{
	struct char_device_struct *cd = __unregister_chrdev_region(major, baseminor, count);
	if (cd && cd->cdev)
		cdev_del(cd->cdev);
	kfree(cd);
}

extern "C" void cdev_put(struct cdev *p)
{
	if (p) {
		struct module *owner = p->owner;
		kobject_put(&p->kobj);
		module_put(owner);
	}
}

/*
 * The open of every character special file: binds the inode to the cdev
 * serving its number (once; the map lookup runs unlocked, so the binding
 * is re-checked) and hands the file to the driver's operations.
 */
extern "C" int chrdev_open(struct inode *inode, struct file *filp)
{
	const struct file_operations *fops;
	struct cdev *p;
	struct cdev *new_cdev = nullptr;
	int ret = 0;

	spin_lock(&cdev_lock);
	p = inode->i_cdev;
	if (!p) {
		struct kobject *kobj;
		int idx;
		spin_unlock(&cdev_lock);
		kobj = kobj_lookup(cdev_map, inode->i_rdev, &idx);
		if (!kobj)
			return -ENXIO;
		new_cdev = container_of(kobj, struct cdev, kobj);
		spin_lock(&cdev_lock);
		// Another opener may have bound the inode meanwhile.
		p = inode->i_cdev;
		if (!p) {
			inode->i_cdev = p = new_cdev;
			list_add(&inode->i_devices, &p->list);
			new_cdev = nullptr;
		} else if (!cdev_get(p))
			ret = -ENXIO;
	} else if (!cdev_get(p))
		ret = -ENXIO;
	spin_unlock(&cdev_lock);
	cdev_put(new_cdev);
	if (ret)
		return ret;

	ret = -ENXIO;
	fops = p->ops;
	if (!fops || (fops->owner && !try_module_get(fops->owner)))
		goto out_cdev_put;

	// The file is the driver's from here on; a failed open leaves its
	// module reference to the file's release.
	if (filp->f_op)
		module_put(filp->f_op->owner);
	filp->f_op = fops;
	if (fops->open) {
		ret = fops->open(inode, filp);
		if (ret)
			goto out_cdev_put;
	}
	return 0;

out_cdev_put:
	cdev_put(p);
	return ret;
}

extern "C" void cd_forget(struct inode *inode)
{
	Guard<spinlock_t> guard(&cdev_lock);
	list_del_init(&inode->i_devices);
	inode->i_cdev = nullptr;
	inode->i_mapping = &inode->i_data;
}

extern "C" void chrdev_show(struct seq_file *f, int major)
{
	Guard<mutex> guard(&chrdevs_lock);
	for (struct char_device_struct *cd = chrdevs[major_to_index(major)]; cd; cd = cd->next) {
		if (cd->major == (unsigned)major)
			seq_printf(f, "%3d %s\n", cd->major, cd->name);
	}
}

extern "C" int cdev_add(struct cdev *p, dev_t dev, unsigned count)
{
	p->dev = dev;
	p->count = count;

	if (WARN_ON(dev == 0))
		return -EBUSY;

	int error = kobj_map(cdev_map, dev, count, nullptr, exact_match, exact_lock, p);
	if (error)
		return error;

	kobject_get(p->kobj.parent);
	return 0;
}

extern "C" void cdev_set_parent(struct cdev *p, struct kobject *kobj)
{
	WARN_ON(!kobj->state_initialized);
	p->kobj.parent = kobj;
}

extern "C" int cdev_device_add(struct cdev *cdev, struct device *dev)
{
	int rc = 0;

	if (dev->devt) {
		cdev_set_parent(cdev, &dev->kobj);
		rc = cdev_add(cdev, dev->devt, 1);
		if (rc)
			return rc;
	}

	rc = device_add(dev);
	if (rc && dev->devt)
		cdev_del(cdev);
	return rc;
}

extern "C" void cdev_device_del(struct cdev *cdev, struct device *dev)
{
	device_del(dev);
	if (dev->devt)
		cdev_del(cdev);
}

// Open files keep the cdev until they close; it can no longer be found.
extern "C" void cdev_del(struct cdev *p)
{
	cdev_unmap(p->dev, p->count);
	kobject_put(&p->kobj);
}

extern "C" struct cdev *cdev_alloc(void)
{
	struct cdev *p = (struct cdev *)kzalloc(sizeof(struct cdev), GFP_KERNEL);
	if (p) {
		INIT_LIST_HEAD(&p->list);
		kobject_init(&p->kobj, &ktype_cdev_dynamic);
	}
	return p;
}

extern "C" void cdev_init(struct cdev *cdev, const struct file_operations *fops)
{
	memset(cdev, 0, sizeof *cdev);
	INIT_LIST_HEAD(&cdev->list);
	kobject_init(&cdev->kobj, &ktype_cdev_default);
	cdev->ops = fops;
}

extern "C" void chrdev_init(void)
{
	cdev_map = kobj_map_init(base_probe, &chrdevs_lock);
}

// The operations every character special inode starts with.
constinit const struct file_operations def_chr_fops = {
	.owner = nullptr,
	.llseek = noop_llseek,
	.open = chrdev_open,
};
