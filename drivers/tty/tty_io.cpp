// The tty core: drivers and their line devices, and the life of an open
// tty from its first open to its deferred free, with hangup.
#include "tty.h"
#include <telvo/console.h>
#include <telvo/tty_flip.h>
#include <telvo/cdev.h>
#include <telvo/device.h>
#include <telvo/sysfs.h>
#include <telvo/fs.h>
#include <telvo/file.h>
#include <telvo/fcntl.h>
#include <telvo/poll.h>
#include <telvo/uio.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>
#include <telvo/ctype.h>
#include <telvo/kstrtox.h>
#include <telvo/capability.h>
#include <telvo/module.h>
#include <telvo/init.h>
#include <telvo/pid.h>
#include <telvo/ratelimit.h>
#include <telvo/signal.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/sched/signal.h>
#include <telvo/fdtable.h>
#include <telvo/guard.h>
#include <telvo/bitops.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/err.h>
#include <telvo/errno.h>

#define tty_msg(fn, tty, f, ...) fn("%s %s: " f, tty_driver_name(tty), tty_name(tty), ##__VA_ARGS__)
#define tty_debug(tty, f, ...) tty_msg(pr_debug, tty, f, ##__VA_ARGS__)
#define tty_warn(tty, f, ...) tty_msg(pr_warn, tty, f, ##__VA_ARGS__)
#define tty_notice(tty, f, ...) tty_msg(pr_notice, tty, f, ##__VA_ARGS__)

constinit LIST_HEAD(tty_drivers);
constinit DEFINE_MUTEX(tty_mutex);
constinit struct class_ *tty_class;
constinit struct device *consdev;

namespace {

/*
 * Openers that find a tty in its last close sleep here until a tty leaves
 * a driver table (tty_table_gen moves), instead of yielding in a loop that
 * a real-time opener would never leave.
 */
constinit DECLARE_WAIT_QUEUE_HEAD(tty_table_wait);
constinit unsigned long tty_table_gen;

void do_SAK_work(struct work_struct *work);

} // namespace

/* Names */

extern "C" void pty_line_name(struct tty_driver *driver, int index, char *p)
{
	static const char ptychar[] = "pqrstuvwxyzabcde";
	int i = index + driver->name_base;

	snprintf(p, 64, "%s%c%x", driver->subtype == PTY_TYPE_SLAVE ? "tty" : driver->name, ptychar[(i >> 4) & 0xf],
		 i & 0xf);
}

extern "C" void tty_line_name(struct tty_driver *driver, int index, char *p)
{
	if (driver->flags & TTY_DRIVER_UNNUMBERED_NODE)
		(void)strscpy(p, driver->name, 64);
	else
		snprintf(p, 64, "%s%d", driver->name, index + driver->name_base);
}

extern "C" const char *tty_name(const struct tty_struct *tty)
{
	if (!tty)
		return "NULL tty";
	return tty->name;
}

extern "C" const char *tty_driver_name(const struct tty_struct *tty)
{
	if (!tty || !tty->driver)
		return "";
	return tty->driver->name;
}

extern "C" dev_t tty_devnum(struct tty_struct *tty)
{
	return MKDEV(tty->driver->major, tty->driver->minor_start) + tty->index;
}

/* Driver records and line devices */

namespace {

int tty_cdev_add(struct tty_driver *driver, dev_t dev, unsigned int index, unsigned int count)
{
	int err;

	driver->cdevs[index] = cdev_alloc();
	if (!driver->cdevs[index])
		return -ENOMEM;
	driver->cdevs[index]->ops = &tty_fops;
	driver->cdevs[index]->owner = driver->owner;
	err = cdev_add(driver->cdevs[index], dev, count);
	if (err) {
		kobject_put(&driver->cdevs[index]->kobj);
		driver->cdevs[index] = nullptr;
	}
	return err;
}

void tty_device_create_release(struct device *dev)
{
	dev_dbg(dev, "releasing...\n");
	kfree(dev);
}

int match_devt(struct device *dev, const void *data)
{
	return dev->devt == *static_cast<const dev_t *>(data);
}

struct device *find_line_device(dev_t devt)
{
	if (!tty_class)
		return nullptr;
	return class_find_device(tty_class, nullptr, &devt, match_devt);
}

void destruct_tty_driver(struct kref *kref)
{
	struct tty_driver *driver = container_of(kref, struct tty_driver, kref);

	if (driver->flags & TTY_DRIVER_INSTALLED) {
		for (unsigned int i = 0; i < driver->num; i++) {
			if (driver->termios) {
				kfree(driver->termios[i]);
				driver->termios[i] = nullptr;
			}
			if (!(driver->flags & TTY_DRIVER_DYNAMIC_DEV))
				tty_unregister_device(driver, i);
		}
		// TODO: remove the /proc/tty entry once /proc/tty/driver exists.
		if (driver->flags & TTY_DRIVER_DYNAMIC_ALLOC)
			cdev_del(driver->cdevs[0]);
	}
	kfree(driver->cdevs);
	kfree(driver->ports);
	kfree(driver->termios);
	kfree(driver->ttys);
	kfree(driver);
}

} // namespace

extern "C" struct tty_driver *__tty_alloc_driver(unsigned int lines, struct module *owner, unsigned long flags)
{
	struct tty_driver *driver;
	unsigned int cdevs = 1;

	if (!lines || ((flags & TTY_DRIVER_UNNUMBERED_NODE) && lines > 1))
		return static_cast<struct tty_driver *>(ERR_PTR(-EINVAL));

	driver = static_cast<struct tty_driver *>(kzalloc(sizeof(*driver), GFP_KERNEL));
	if (!driver)
		return static_cast<struct tty_driver *>(ERR_PTR(-ENOMEM));

	kref_init(&driver->kref);
	driver->num = lines;
	driver->owner = owner;
	driver->flags = flags;
	INIT_LIST_HEAD(&driver->tty_drivers);

	if (!(flags & TTY_DRIVER_DEVPTS_MEM)) {
		driver->ttys = static_cast<struct tty_struct **>(kcalloc(lines, sizeof(*driver->ttys), GFP_KERNEL));
		driver->termios = static_cast<struct ktermios **>(kcalloc(lines, sizeof(*driver->termios), GFP_KERNEL));
		if (!driver->ttys || !driver->termios)
			goto err_free_all;
	}

	if (!(flags & TTY_DRIVER_DYNAMIC_ALLOC)) {
		driver->ports = static_cast<struct tty_port **>(kcalloc(lines, sizeof(*driver->ports), GFP_KERNEL));
		if (!driver->ports)
			goto err_free_all;
		cdevs = lines;
	}

	driver->cdevs = static_cast<struct cdev **>(kcalloc(cdevs, sizeof(*driver->cdevs), GFP_KERNEL));
	if (!driver->cdevs)
		goto err_free_all;

	return driver;
err_free_all:
	kfree(driver->ports);
	kfree(driver->ttys);
	kfree(driver->termios);
	kfree(driver->cdevs);
	kfree(driver);
	return static_cast<struct tty_driver *>(ERR_PTR(-ENOMEM));
}

extern "C" void tty_driver_kref_put(struct tty_driver *driver)
{
	kref_put(&driver->kref, destruct_tty_driver);
}

extern "C" int tty_register_driver(struct tty_driver *driver)
{
	int error;
	unsigned int i;
	dev_t dev;
	struct device *d;

	if (!driver->major) {
		error = alloc_chrdev_region(&dev, driver->minor_start, driver->num, driver->name);
		if (!error) {
			driver->major = (int)MAJOR(dev);
			driver->minor_start = (int)MINOR(dev);
		}
	} else {
		dev = MKDEV(driver->major, driver->minor_start);
		error = register_chrdev_region(dev, driver->num, driver->name);
	}
	if (error < 0)
		return error;

	if (driver->flags & TTY_DRIVER_DYNAMIC_ALLOC) {
		error = tty_cdev_add(driver, dev, 0, driver->num);
		if (error)
			goto err_unreg_char;
	}

	{
		Guard<struct mutex> guard(&tty_mutex);
		list_add(&driver->tty_drivers, &tty_drivers);
	}

	if (!(driver->flags & TTY_DRIVER_DYNAMIC_DEV)) {
		for (i = 0; i < driver->num; i++) {
			d = tty_register_device(driver, i, nullptr);
			if (IS_ERR(d)) {
				error = (int)PTR_ERR(d);
				goto err_unreg_devs;
			}
		}
	}
	// TODO: the /proc/tty/driver entry.
	driver->flags |= TTY_DRIVER_INSTALLED;
	return 0;

err_unreg_devs:
	while (i-- > 0)
		tty_unregister_device(driver, i);
	{
		Guard<struct mutex> guard(&tty_mutex);
		list_del_init(&driver->tty_drivers);
	}
	if (driver->flags & TTY_DRIVER_DYNAMIC_ALLOC) {
		cdev_del(driver->cdevs[0]);
		driver->cdevs[0] = nullptr;
	}
err_unreg_char:
	unregister_chrdev_region(dev, driver->num);
	return error;
}

extern "C" void tty_unregister_driver(struct tty_driver *driver)
{
	unregister_chrdev_region(MKDEV(driver->major, driver->minor_start), driver->num);
	Guard<struct mutex> guard(&tty_mutex);
	list_del_init(&driver->tty_drivers);
}

extern "C" struct device *tty_register_device(struct tty_driver *driver, unsigned index, struct device *device)
{
	return tty_register_device_attr(driver, index, device, nullptr, nullptr);
}

extern "C" struct device *tty_register_device_attr(struct tty_driver *driver, unsigned index, struct device *device,
						   void *drvdata, const struct attribute_group **attr_grp)
{
	char name[64];
	dev_t devt = MKDEV(driver->major, driver->minor_start) + index;
	struct device *dev;
	int retval;

	if (index >= driver->num) {
		pr_err("%s: Attempt to register invalid tty line number (%d)\n", driver->name, index);
		return static_cast<struct device *>(ERR_PTR(-EINVAL));
	}

	if (driver->type == TTY_DRIVER_TYPE_PTY)
		pty_line_name(driver, (int)index, name);
	else
		tty_line_name(driver, (int)index, name);

	dev = static_cast<struct device *>(kzalloc(sizeof(*dev), GFP_KERNEL));
	if (!dev)
		return static_cast<struct device *>(ERR_PTR(-ENOMEM));

	dev->devt = devt;
	dev->class_ = tty_class;
	dev->parent = device;
	dev->release = tty_device_create_release;
	retval = dev_set_name(dev, "%s", name);
	if (retval) {
		kfree(dev);
		return static_cast<struct device *>(ERR_PTR(retval));
	}
	dev->groups = attr_grp;
	dev_set_drvdata(dev, drvdata);
	// The add event waits until the character device can be opened.
	dev->kobj.uevent_suppress = 1;

	retval = device_register(dev);
	if (retval)
		goto err_put;

	if (!(driver->flags & TTY_DRIVER_DYNAMIC_ALLOC)) {
		// A new user of the line starts from the driver's settings.
		if (driver->termios) {
			kfree(driver->termios[index]);
			driver->termios[index] = nullptr;
		}
		retval = tty_cdev_add(driver, devt, index, 1);
		if (retval)
			goto err_del;
	}

	dev->kobj.uevent_suppress = 0;
	kobject_uevent(&dev->kobj, KOBJ_ADD);
	return dev;

err_del:
	device_del(dev);
err_put:
	put_device(dev);
	return static_cast<struct device *>(ERR_PTR(retval));
}

extern "C" void tty_unregister_device(struct tty_driver *driver, unsigned index)
{
	struct device *dev = find_line_device(MKDEV(driver->major, driver->minor_start) + index);

	if (dev) {
		device_unregister(dev);
		put_device(dev);
	}
	if (!(driver->flags & TTY_DRIVER_DYNAMIC_ALLOC)) {
		cdev_del(driver->cdevs[index]);
		driver->cdevs[index] = nullptr;
	}
}

extern "C" struct tty_driver *get_tty_driver(dev_t device, int *index)
{
	struct tty_driver *p;

	list_for_each_entry(p, &tty_drivers, tty_drivers) {
		dev_t base = MKDEV(p->major, p->minor_start);

		if (device < base || device >= base + p->num)
			continue;
		*index = (int)(device - base);
		return tty_driver_kref_get(p);
	}
	return nullptr;
}

extern "C" int tty_dev_name_to_number(const char *name, dev_t *number)
{
	struct tty_driver *driver;
	const char *str;
	int index, ret;
	size_t prefix_length;

	for (str = name; *str && !isdigit(*str); str++)
		;
	if (!*str)
		return -EINVAL;

	ret = kstrtoint(str, 10, &index);
	if (ret)
		return ret;

	// ttyS10 is line 10 of "ttyS": the prefix must match a name exactly.
	prefix_length = (size_t)(str - name);
	Guard<struct mutex> guard(&tty_mutex);
	list_for_each_entry(driver, &tty_drivers, tty_drivers) {
		if (prefix_length == strlen(driver->name) && !strncmp(name, driver->name, prefix_length) &&
		    (unsigned int)index < driver->num) {
			*number = MKDEV(driver->major, driver->minor_start) + index;
			return 0;
		}
	}
	return -ENODEV;
}

namespace {

// Called with tty_mutex held; 5:0 never comes here.
struct tty_driver *tty_lookup_driver(dev_t device, struct file *filp, int *index)
{
	struct tty_driver *driver = nullptr;

	switch (device) {
	case MKDEV(TTY_MAJOR, 0):
		// TODO: the foreground virtual console, once there are any.
		return static_cast<struct tty_driver *>(ERR_PTR(-ENODEV));
	case MKDEV(TTYAUX_MAJOR, 1): {
		struct tty_driver *console_driver = console_device(index);

		if (console_driver) {
			driver = tty_driver_kref_get(console_driver);
			if (filp) {
				// The driver's open must not block; the caller's
				// flags come back after it.
				filp->f_flags |= O_NONBLOCK;
				break;
			}
		}
		if (driver)
			tty_driver_kref_put(driver);
		return static_cast<struct tty_driver *>(ERR_PTR(-ENODEV));
	}
	default:
		driver = get_tty_driver(device, index);
		if (!driver)
			return static_cast<struct tty_driver *>(ERR_PTR(-ENODEV));
		break;
	}
	return driver;
}

char *tty_devnode(const struct device *dev, umode_t *mode)
{
	if (!mode)
		return nullptr;
	if (dev->devt == MKDEV(TTYAUX_MAJOR, 0) || dev->devt == MKDEV(TTYAUX_MAJOR, 2))
		*mode = 0666;
	return nullptr;
}

int __init tty_class_init(void)
{
	tty_class = class_create(nullptr, "tty");
	if (IS_ERR(tty_class)) {
		int err = (int)PTR_ERR(tty_class);

		tty_class = nullptr;
		return err;
	}
	tty_class->devnode = tty_devnode;
	return 0;
}

} // namespace

postcore_initcall(tty_class_init);

extern "C" void tty_default_fops(struct file_operations *fops)
{
	*fops = tty_fops;
}

/* Locks and references */

extern "C" struct tty_struct *tty_kref_get(struct tty_struct *tty)
{
	if (tty)
		kref_get(&tty->kref);
	return tty;
}

// Held across calls: the analysis cannot follow it.
extern "C" void tty_lock(struct tty_struct *tty) __no_thread_safety_analysis
{
	tty_kref_get(tty);
	mutex_lock(&tty->legacy_mutex);
}

extern "C" int tty_lock_interruptible(struct tty_struct *tty) __no_thread_safety_analysis
{
	int ret;

	tty_kref_get(tty);
	ret = mutex_lock_interruptible(&tty->legacy_mutex);
	if (ret)
		tty_kref_put(tty);
	return ret;
}

extern "C" void tty_unlock(struct tty_struct *tty) __no_thread_safety_analysis
{
	mutex_unlock(&tty->legacy_mutex);
	tty_kref_put(tty);
}

// The slave of a pseudo-terminal pair is always locked after its master.
extern "C" void tty_lock_slave(struct tty_struct *tty)
{
	if (tty && tty != tty->link)
		tty_lock(tty);
}

extern "C" void tty_unlock_slave(struct tty_struct *tty)
{
	if (tty && tty != tty->link)
		tty_unlock(tty);
}

extern "C" void tty_set_lock_subclass(struct tty_struct *tty)
{
	(void)tty;
}

/* Open files */

extern "C" int tty_alloc_file(struct file *file)
{
	auto *priv = static_cast<struct tty_file_private *>(kmalloc(sizeof(struct tty_file_private), GFP_KERNEL));

	if (!priv)
		return -ENOMEM;
	file->private_data = priv;
	return 0;
}

extern "C" void tty_add_file(struct tty_struct *tty, struct file *file)
{
	auto *priv = static_cast<struct tty_file_private *>(file->private_data);

	priv->tty = tty;
	priv->file = file;
	Guard<spinlock_t> guard(&tty->files_lock);
	list_add(&priv->list, &tty->tty_files);
}

extern "C" void tty_free_file(struct file *file)
{
	kfree(file->private_data);
	file->private_data = nullptr;
}

extern "C" struct tty_struct *file_tty(struct file *file)
{
	auto *priv = static_cast<struct tty_file_private *>(file->private_data);

	return priv ? priv->tty : nullptr;
}

extern "C" int tty_hung_up_p(struct file *filp)
{
	return filp && filp->f_op == &hung_up_tty_fops;
}

namespace {

void tty_del_file(struct file *file)
{
	auto *priv = static_cast<struct tty_file_private *>(file->private_data);
	struct tty_struct *tty = priv->tty;
	{
		Guard<spinlock_t> guard(&tty->files_lock);
		list_del(&priv->list);
	}
	tty_free_file(file);
}

void check_tty_count(struct tty_struct *tty, const char *routine)
{
	struct list_head *p;
	int count = 0, kopen_count = 0;
	{
		Guard<spinlock_t> guard(&tty->files_lock);
		list_for_each(p, &tty->tty_files)
			count++;
	}
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_SLAVE && tty->link &&
	    tty->link->count)
		count++;
	if (tty_port_kopened(tty->port))
		kopen_count++;
	if (tty->count != (count + kopen_count))
		tty_warn(tty, "%s: tty->count(%d) != (#fd's(%d) + #kopen's(%d))\n", routine, tty->count, count,
			 kopen_count);
}

bool is_pty_master(const struct tty_struct *tty)
{
	return tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER;
}

/* Life cycle */

void free_tty_struct(struct tty_struct *tty)
{
	tty_ldisc_deinit(tty);
	put_device(tty->dev);
	kvfree(tty->write_buf);
	kfree(tty);
}

void release_one_tty(struct work_struct *work)
{
	struct tty_struct *tty = container_of(work, struct tty_struct, hangup_work);
	struct tty_driver *driver = tty->driver;
	struct module *owner = driver->owner;

	if (tty->ops->cleanup)
		tty->ops->cleanup(tty);

	tty_driver_kref_put(driver);
	module_put(owner);

	{
		Guard<spinlock_t> guard(&tty->files_lock);
		list_del_init(&tty->tty_files);
	}

	put_pid(tty->ctrl.pgrp);
	put_pid(tty->ctrl.session);
	free_tty_struct(tty);
}

void queue_release_one_tty(struct kref *kref)
{
	struct tty_struct *tty = container_of(kref, struct tty_struct, kref);

	// The last put may come from atomic context: free in a worker.
	INIT_WORK(&tty->hangup_work, release_one_tty);
	schedule_work(&tty->hangup_work);
}

void do_tty_hangup(struct work_struct *work);

void tty_driver_remove_tty(struct tty_driver *driver, struct tty_struct *tty)
{
	if (driver->ops->remove)
		driver->ops->remove(driver, tty);
	else
		driver->ttys[tty->index] = nullptr;
}

// Vacates the table slot; tty_mutex held.
void release_tty(struct tty_struct *tty, int idx)
{
	WARN_ON(tty->index != idx);
	WARN_ON(!mutex_is_locked(&tty_mutex));
	if (tty->ops->shutdown)
		tty->ops->shutdown(tty);
	tty_save_termios(tty);
	tty_driver_remove_tty(tty->driver, tty);
	if (tty->port)
		tty->port->itty = nullptr;
	if (tty->link)
		tty->link->port->itty = nullptr;
	if (tty->port)
		tty_buffer_cancel_work(tty->port);
	if (tty->link)
		tty_buffer_cancel_work(tty->link->port);

	tty_kref_put(tty->link);
	tty_kref_put(tty);

	WRITE_ONCE(tty_table_gen, tty_table_gen + 1);
	wake_up_all(&tty_table_wait);
}

void tty_flush_works(struct tty_struct *tty)
{
	flush_work(&tty->SAK_work);
	flush_work(&tty->hangup_work);
	if (tty->link) {
		flush_work(&tty->link->SAK_work);
		flush_work(&tty->link->hangup_work);
	}
}

struct tty_struct *tty_driver_lookup_tty(struct tty_driver *driver, struct file *file, int idx)
{
	struct tty_struct *tty;

	if (driver->ops->lookup) {
		if (!file)
			tty = static_cast<struct tty_struct *>(ERR_PTR(-EIO));
		else
			tty = driver->ops->lookup(driver, file, idx);
	} else {
		if ((unsigned int)idx >= driver->num)
			return static_cast<struct tty_struct *>(ERR_PTR(-EINVAL));
		tty = driver->ttys[idx];
	}
	if (!IS_ERR(tty))
		tty_kref_get(tty);
	return tty;
}

int tty_driver_install_tty(struct tty_driver *driver, struct tty_struct *tty)
{
	return driver->ops->install ? driver->ops->install(driver, tty) : tty_standard_install(driver, tty);
}

int tty_reopen(struct tty_struct *tty)
{
	struct tty_driver *driver = tty->driver;
	struct tty_ldisc *ld;
	int retval = 0;

	if (is_pty_master(tty))
		return -EIO;
	if (!tty->count)
		return -EAGAIN;
	if (test_bit(TTY_EXCLUSIVE, &tty->flags) && !capable(CAP_SYS_ADMIN))
		return -EBUSY;

	ld = tty_ldisc_ref_wait(tty);
	if (ld) {
		tty_ldisc_deref(ld);
	} else {
		// A hangup dropped the discipline: bring back the one in c_line.
		retval = tty_ldisc_lock(tty, TTY_LDISC_LOCK_TIMEOUT);
		if (retval)
			return retval;
		if (!tty->ldisc)
			retval = tty_ldisc_reinit(tty, tty->termios.c_line);
		tty_ldisc_unlock(tty);
	}
	(void)driver;

	if (retval == 0)
		tty->count++;
	return retval;
}

// 5:0: the caller's controlling tty, reopened and locked; none for other
// numbers.
struct tty_struct *tty_open_current_tty(dev_t device, struct file *filp)
{
	struct tty_struct *tty;
	int retval;

	if (device != MKDEV(TTYAUX_MAJOR, 0))
		return nullptr;

	tty = get_current_tty();
	if (!tty)
		return static_cast<struct tty_struct *>(ERR_PTR(-ENXIO));

	filp->f_flags |= O_NONBLOCK;
	tty_lock(tty);
	tty_kref_put(tty);

	retval = tty_reopen(tty);
	if (retval < 0) {
		tty_unlock(tty);
		tty = static_cast<struct tty_struct *>(ERR_PTR(retval));
	}
	return tty;
}

struct tty_struct *tty_open_by_driver(dev_t device, struct file *filp, unsigned long *gen)
{
	struct tty_struct *tty;
	struct tty_driver *driver;
	int index = -1;
	int retval;

	mutex_lock(&tty_mutex);
	*gen = tty_table_gen;
	driver = tty_lookup_driver(device, filp, &index);
	if (IS_ERR(driver)) {
		mutex_unlock(&tty_mutex);
		return static_cast<struct tty_struct *>(ERR_CAST(driver));
	}

	tty = tty_driver_lookup_tty(driver, filp, index);
	if (IS_ERR(tty)) {
		mutex_unlock(&tty_mutex);
		goto out;
	}

	if (tty) {
		if (tty_port_kopened(tty->port)) {
			tty_kref_put(tty);
			mutex_unlock(&tty_mutex);
			tty = static_cast<struct tty_struct *>(ERR_PTR(-EBUSY));
			goto out;
		}
		mutex_unlock(&tty_mutex);
		retval = tty_lock_interruptible(tty);
		tty_kref_put(tty);
		if (retval) {
			if (retval == -EINTR)
				retval = -ERESTARTSYS;
			tty = static_cast<struct tty_struct *>(ERR_PTR(retval));
			goto out;
		}
		retval = tty_reopen(tty);
		if (retval < 0) {
			tty_unlock(tty);
			tty = static_cast<struct tty_struct *>(ERR_PTR(retval));
		}
	} else {
		tty = tty_init_dev(driver, index);
		mutex_unlock(&tty_mutex);
	}
out:
	tty_driver_kref_put(driver);
	return tty;
}

struct tty_struct *tty_kopen(dev_t device, bool shared)
{
	struct tty_struct *tty;
	struct tty_driver *driver;
	int index = -1;

	mutex_lock(&tty_mutex);
	driver = tty_lookup_driver(device, nullptr, &index);
	if (IS_ERR(driver)) {
		mutex_unlock(&tty_mutex);
		return static_cast<struct tty_struct *>(ERR_CAST(driver));
	}

	tty = tty_driver_lookup_tty(driver, nullptr, index);
	if (IS_ERR(tty) || shared)
		goto out;

	if (tty) {
		tty_kref_put(tty);
		tty = static_cast<struct tty_struct *>(ERR_PTR(-EBUSY));
	} else {
		tty = tty_init_dev(driver, index);
		if (IS_ERR(tty))
			goto out;
		set_bit(TTY_PORT_KOPENED, &tty->port->iflags);
	}
out:
	mutex_unlock(&tty_mutex);
	tty_driver_kref_put(driver);
	return tty;
}

int tty_release_checks(struct tty_struct *tty, int idx)
{
	if (idx < 0 || (unsigned int)idx >= tty->driver->num) {
		tty_debug(tty, "bad idx %d\n", idx);
		return -1;
	}
	if (tty->driver->flags & TTY_DRIVER_DEVPTS_MEM)
		return 0;
	if (tty != tty->driver->ttys[idx]) {
		tty_debug(tty, "bad driver table[%d] = %p\n", idx, tty->driver->ttys[idx]);
		return -1;
	}
	if (tty->driver->other) {
		struct tty_struct *o_tty = tty->link;

		if (o_tty != tty->driver->other->ttys[idx]) {
			tty_debug(tty, "bad other table[%d] = %p\n", idx, tty->driver->other->ttys[idx]);
			return -1;
		}
		if (o_tty->link != tty) {
			tty_debug(tty, "bad link = %p\n", o_tty->link);
			return -1;
		}
	}
	return 0;
}

// On a tty's last open file: wakes its readers and writers; how many
// queues had sleepers.
int wake_last_waiters(struct tty_struct *tty)
{
	int woken = 0;

	if (tty->count > 1)
		return 0;
	if (waitqueue_active(&tty->read_wait)) {
		wake_up_poll(&tty->read_wait, EPOLLIN);
		woken++;
	}
	if (waitqueue_active(&tty->write_wait)) {
		wake_up_poll(&tty->write_wait, EPOLLOUT);
		woken++;
	}
	return woken;
}

void __tty_fasync_off(struct file *filp, struct tty_struct *tty)
{
	(void)fasync_helper(-1, filp, 0, &tty->fasync);
}

void __tty_hangup(struct tty_struct *tty, int exit_session)
{
	struct file *cons_filp = nullptr;
	struct tty_file_private *priv;
	int closecount = 0, n;
	int refs;

	if (!tty)
		return;

	tty_drop_redirect(tty);
	tty_lock(tty);

	if (test_bit(TTY_HUPPED, &tty->flags)) {
		tty_unlock(tty);
		return;
	}

	set_bit(TTY_HUPPING, &tty->flags);
	check_tty_count(tty, "tty_hangup");

	{
		Guard<spinlock_t> guard(&tty->files_lock);
		list_for_each_entry(priv, &tty->tty_files, list) {
			struct file *filp = priv->file;

			if (filp->f_op->write_iter == console_fops.write_iter)
				cons_filp = filp;
			if (filp->f_op->write_iter != tty_fops.write_iter)
				continue;
			closecount++;
			__tty_fasync_off(filp, tty);
			filp->f_op = &hung_up_tty_fops;
		}
	}

	refs = tty_signal_session_leader(tty, exit_session);
	while (refs--)
		tty_kref_put(tty);

	tty_ldisc_hangup(tty, cons_filp != nullptr);

	{
		Guard<spinlock_t, Irq> guard(&tty->ctrl.lock);
		clear_bit(TTY_THROTTLED, &tty->flags);
		clear_bit(TTY_DO_WRITE_WAKEUP, &tty->flags);
		put_pid(tty->ctrl.session);
		put_pid(tty->ctrl.pgrp);
		tty->ctrl.session = nullptr;
		tty->ctrl.pgrp = nullptr;
		tty->ctrl.pktstatus = 0;
	}

	// A line still in use as the console is closed once per file instead
	// of being hung up.
	if (cons_filp) {
		if (tty->ops->close)
			for (n = 0; n < closecount; n++)
				tty->ops->close(tty, cons_filp);
	} else if (tty->ops->hangup) {
		tty->ops->hangup(tty);
	}

	set_bit(TTY_HUPPED, &tty->flags);
	clear_bit(TTY_HUPPING, &tty->flags);
	tty_unlock(tty);
}

void do_tty_hangup(struct work_struct *work)
{
	struct tty_struct *tty = container_of(work, struct tty_struct, hangup_work);

	__tty_hangup(tty, 0);
}

} // namespace

extern "C" void tty_kref_put(struct tty_struct *tty)
{
	if (tty)
		kref_put(&tty->kref, queue_release_one_tty);
}

extern "C" struct tty_struct *alloc_tty_struct(struct tty_driver *driver, int idx)
{
	struct tty_struct *tty;

	tty = static_cast<struct tty_struct *>(kzalloc(sizeof(*tty), GFP_KERNEL_ACCOUNT));
	if (!tty)
		return nullptr;

	kref_init(&tty->kref);
	init_ldsem(&tty->ldisc_sem);
	if (tty_ldisc_init(tty)) {
		kfree(tty);
		return nullptr;
	}
	tty->ctrl.session = nullptr;
	tty->ctrl.pgrp = nullptr;
	mutex_init(&tty->legacy_mutex);
	mutex_init(&tty->throttle_mutex);
	init_rwsem(&tty->termios_rwsem);
	mutex_init(&tty->winsize_mutex);
	init_waitqueue_head(&tty->write_wait);
	init_waitqueue_head(&tty->read_wait);
	INIT_WORK(&tty->hangup_work, do_tty_hangup);
	mutex_init(&tty->atomic_write_lock);
	spin_lock_init(&tty->ctrl.lock);
	spin_lock_init(&tty->flow.lock);
	spin_lock_init(&tty->files_lock);
	INIT_LIST_HEAD(&tty->tty_files);
	INIT_WORK(&tty->SAK_work, do_SAK_work);

	tty->driver = driver;
	tty->ops = driver->ops;
	tty->index = idx;
	tty_line_name(driver, idx, tty->name);
	tty->dev = find_line_device(tty_devnum(tty));
	return tty;
}

extern "C" int tty_standard_install(struct tty_driver *driver, struct tty_struct *tty)
{
	tty_init_termios(tty);
	tty_driver_kref_get(driver);
	tty->count++;
	driver->ttys[tty->index] = tty;
	return 0;
}

extern "C" void tty_save_termios(struct tty_struct *tty)
{
	struct ktermios *tp;
	int idx = tty->index;

	if ((tty->driver->flags & TTY_DRIVER_RESET_TERMIOS) || !tty->driver->termios)
		return;

	tp = tty->driver->termios[idx];
	if (!tp) {
		tp = static_cast<struct ktermios *>(kmalloc(sizeof(*tp), GFP_KERNEL));
		if (!tp)
			return;
		tty->driver->termios[idx] = tp;
	}
	*tp = tty->termios;
}

extern "C" struct tty_struct *tty_init_dev(struct tty_driver *driver, int idx)
{
	static constinit struct ratelimit_state port_rs = RATELIMIT_STATE_INIT(port_rs, DEFAULT_RATELIMIT_INTERVAL,
									       DEFAULT_RATELIMIT_BURST);
	static constinit struct ratelimit_state ldisc_rs = RATELIMIT_STATE_INIT(ldisc_rs, DEFAULT_RATELIMIT_INTERVAL,
										DEFAULT_RATELIMIT_BURST);
	struct tty_struct *tty;
	int retval;

	if (!try_module_get(driver->owner))
		return static_cast<struct tty_struct *>(ERR_PTR(-ENODEV));

	tty = alloc_tty_struct(driver, idx);
	if (!tty) {
		retval = -ENOMEM;
		goto err_module_put;
	}

	tty_lock(tty);
	retval = tty_driver_install_tty(driver, tty);
	if (retval < 0)
		goto err_free_tty;

	if (!tty->port)
		tty->port = driver->ports ? driver->ports[idx] : nullptr;

	if (!tty->port) {
		if (__ratelimit(&port_rs))
			pr_warn("%s: %s driver does not set tty->port. This would crash the kernel. Fix the driver!\n",
				"tty_init_dev", driver->name);
		retval = -EINVAL;
		goto err_release_lock;
	}

	retval = tty_ldisc_lock(tty, TTY_LDISC_LOCK_TIMEOUT);
	if (retval)
		goto err_release_lock;
	tty->port->itty = tty;

	retval = tty_ldisc_setup(tty, tty->link);
	if (retval)
		goto err_release_tty;
	tty_ldisc_unlock(tty);
	// Returns the tty locked.
	return tty;

err_free_tty:
	tty_unlock(tty);
	free_tty_struct(tty);
err_module_put:
	module_put(driver->owner);
	return static_cast<struct tty_struct *>(ERR_PTR(retval));

err_release_tty:
	tty_ldisc_unlock(tty);
	if (__ratelimit(&ldisc_rs))
		pr_info("%s %s: ldisc open failed (%d), clearing slot %d\n", driver->name, tty->name, retval, idx);
err_release_lock:
	tty_unlock(tty);
	release_tty(tty, idx);
	return static_cast<struct tty_struct *>(ERR_PTR(retval));
}

extern "C" struct tty_struct *tty_kopen_exclusive(dev_t device)
{
	return tty_kopen(device, false);
}

extern "C" struct tty_struct *tty_kopen_shared(dev_t device)
{
	return tty_kopen(device, true);
}

extern "C" void tty_kclose(struct tty_struct *tty)
{
	tty_ldisc_release(tty);
	tty_flush_works(tty);

	Guard<struct mutex> guard(&tty_mutex);
	clear_bit(TTY_PORT_KOPENED, &tty->port->iflags);
	release_tty(tty, tty->index);
}

extern "C" void tty_release_struct(struct tty_struct *tty, int idx)
{
	tty_ldisc_release(tty);
	tty_flush_works(tty);

	Guard<struct mutex> guard(&tty_mutex);
	release_tty(tty, idx);
}

int console_writethrough_open(struct file *filp);

extern "C" int tty_open(struct inode *inode, struct file *filp)
{
	struct tty_struct *tty;
	int noctty, retval;
	dev_t device = inode->i_rdev;
	unsigned int saved_flags = filp->f_flags;
	unsigned long gen;

	nonseekable_open(inode, filp);
retry_open:
	retval = tty_alloc_file(filp);
	if (retval)
		return -ENOMEM;

	gen = READ_ONCE(tty_table_gen);
	tty = tty_open_current_tty(device, filp);
	if (!tty)
		tty = tty_open_by_driver(device, filp, &gen);

	if (IS_ERR(tty)) {
		tty_free_file(filp);
		retval = (int)PTR_ERR(tty);
		// TODO: the write-through stand-in while no console has a tty.
		if (retval == -ENODEV && device == MKDEV(TTYAUX_MAJOR, 1))
			return console_writethrough_open(filp);
		if (retval != -EAGAIN || signal_pending(current))
			return retval;
		// The tty is in its last close: sleep until a tty has left a
		// table, then look again.
		if (wait_event_interruptible(tty_table_wait, READ_ONCE(tty_table_gen) != gen))
			return retval;
		goto retry_open;
	}

	tty_add_file(tty, filp);
	check_tty_count(tty, "tty_open");

	if (tty->ops->open)
		retval = tty->ops->open(tty, filp);
	else
		retval = -ENODEV;
	filp->f_flags = saved_flags;

	if (retval) {
		tty_unlock(tty);
		tty_release(inode, filp);
		if (retval != -ERESTARTSYS)
			return retval;
		if (signal_pending(current))
			return retval;
		// Sleep rather than yield, so that a lower-priority task the
		// driver waits for gets the processor.
		schedule_timeout_interruptible(1);
		if (tty_hung_up_p(filp))
			filp->f_op = &tty_fops;
		goto retry_open;
	}
	clear_bit(TTY_HUPPED, &tty->flags);

	noctty = (filp->f_flags & O_NOCTTY) || device == MKDEV(TTY_MAJOR, 0) || device == MKDEV(TTYAUX_MAJOR, 1) ||
		 is_pty_master(tty);
	if (!noctty)
		tty_open_proc_set_tty(filp, tty);
	tty_unlock(tty);
	return 0;
}

extern "C" int tty_release(struct inode *inode, struct file *filp)
{
	struct tty_struct *tty = file_tty(filp);
	struct tty_struct *o_tty = nullptr;
	int do_sleep, final;
	int idx;
	long timeout = 0;
	int once = 1;

	if (!tty) {
		pr_warn("(%d:%d): %s: NULL tty\n", (int)MAJOR(inode->i_rdev), (int)MINOR(inode->i_rdev), "tty_release");
		return 0;
	}

	tty_lock(tty);
	check_tty_count(tty, "tty_release");
	__tty_fasync_off(filp, tty);

	idx = tty->index;
	if (is_pty_master(tty))
		o_tty = tty->link;

	if (tty_release_checks(tty, idx)) {
		tty_unlock(tty);
		return 0;
	}

	if (tty->ops->close)
		tty->ops->close(tty, filp);

	tty_lock_slave(o_tty);

	// Wake whoever still sleeps on the last file and wait, in growing
	// steps, until they are gone.
	while (1) {
		do_sleep = wake_last_waiters(tty);
		if (o_tty)
			do_sleep += wake_last_waiters(o_tty);
		if (!do_sleep)
			break;

		if (once) {
			once = 0;
			tty_warn(tty, "read/write wait queue active!\n");
		}
		schedule_timeout_killable(timeout);
		if (timeout < 120 * HZ)
			timeout = 2 * timeout + 1;
		else
			timeout = MAX_SCHEDULE_TIMEOUT;
	}

	if (o_tty) {
		if (--o_tty->count < 0) {
			tty_warn(tty, "bad slave count (%d)\n", o_tty->count);
			o_tty->count = 0;
		}
	}
	if (--tty->count < 0) {
		tty_warn(tty, "bad tty->count (%d)\n", tty->count);
		tty->count = 0;
	}

	tty_del_file(filp);

	if (!tty->count) {
		Guard<spinlock_t> guard(&tasklist_lock);
		session_clear_tty(tty->ctrl.session);
		if (o_tty)
			session_clear_tty(o_tty->ctrl.session);
	}

	final = !tty->count && !(o_tty && o_tty->count);

	tty_unlock_slave(o_tty);
	tty_unlock(tty);

	if (!final)
		return 0;

	tty_release_struct(tty, idx);
	return 0;
}

/* The secure attention key */

namespace {

// fd + 1 when file is a tty file of tty, so that descriptor 0 counts.
int this_tty(const void *t, struct file *file, unsigned fd)
{
	if (likely(file->f_op->read_iter != tty_fops.read_iter))
		return 0;
	return file_tty(file) != t ? 0 : (int)fd + 1;
}

void SAK_kill(struct task_struct *p)
{
	(void)group_send_sig_info(SIGKILL, SEND_SIG_PRIV, p, PIDTYPE_TGID);
}

} // namespace

extern "C" void __do_SAK(struct tty_struct *tty)
{
	struct task_struct *g, *p;
	struct pid *session;

	if (!tty)
		return;
	{
		Guard<spinlock_t, IrqSave> guard(&tty->ctrl.lock);
		session = get_pid(tty->ctrl.session);
	}
	tty_ldisc_flush(tty);
	tty_driver_flush_buffer(tty);

	{
		Guard<spinlock_t> guard(&tasklist_lock);
		for_each_pid_task(session, PIDTYPE_SID, p) {
			tty_notice(tty, "SAK: killed process %d (%s): by session\n", task_pid_nr_ns(p, nullptr),
				   p->comm);
			SAK_kill(p);
		}
		list_for_each_entry(g, &init_task.tasks, tasks) {
			for_each_thread(g, p) {
				if (p->signal->tty == tty) {
					tty_notice(tty, "SAK: killed process %d (%s): by controlling tty\n",
						   task_pid_nr_ns(p, nullptr), p->comm);
					SAK_kill(p);
					continue;
				}
				int i;
				{
					Guard<spinlock_t> task(&p->alloc_lock);
					i = iterate_fd(p->files, 0, this_tty, tty);
				}
				if (i != 0) {
					tty_notice(tty, "SAK: killed process %d (%s): by fd#%d\n",
						   task_pid_nr_ns(p, nullptr), p->comm, i - 1);
					SAK_kill(p);
				}
			}
		}
	}
	put_pid(session);
}

namespace {
void do_SAK_work(struct work_struct *work)
{
	struct tty_struct *tty = container_of(work, struct tty_struct, SAK_work);

	__do_SAK(tty);
}
} // namespace

extern "C" void do_SAK(struct tty_struct *tty)
{
	if (!tty)
		return;
	schedule_work(&tty->SAK_work);
}

/* Hangup */

extern "C" void tty_hangup(struct tty_struct *tty)
{
	schedule_work(&tty->hangup_work);
}

extern "C" void tty_vhangup(struct tty_struct *tty)
{
	__tty_hangup(tty, 0);
}

extern "C" void tty_vhangup_self(void)
{
	struct tty_struct *tty = get_current_tty();

	if (tty) {
		tty_vhangup(tty);
		tty_kref_put(tty);
	}
}

extern "C" void tty_vhangup_session(struct tty_struct *tty)
{
	__tty_hangup(tty, 1);
}

/* Services on an open tty */

extern "C" void tty_wakeup(struct tty_struct *tty)
{
	struct tty_ldisc *ld;

	if (test_bit(TTY_DO_WRITE_WAKEUP, &tty->flags)) {
		ld = tty_ldisc_ref(tty);
		if (ld) {
			if (ld->ops->write_wakeup)
				ld->ops->write_wakeup(tty);
			tty_ldisc_deref(ld);
		}
	}
	wake_up_interruptible_poll(&tty->write_wait, EPOLLOUT);
}

extern "C" void __stop_tty(struct tty_struct *tty)
{
	if (tty->flow.stopped)
		return;
	tty->flow.stopped = true;
	if (tty->ops->stop)
		tty->ops->stop(tty);
}

extern "C" void stop_tty(struct tty_struct *tty)
{
	Guard<spinlock_t, IrqSave> guard(&tty->flow.lock);
	__stop_tty(tty);
}

extern "C" void __start_tty(struct tty_struct *tty)
{
	if (!tty->flow.stopped || tty->flow.tco_stopped)
		return;
	tty->flow.stopped = false;
	if (tty->ops->start)
		tty->ops->start(tty);
	tty_wakeup(tty);
}

extern "C" void start_tty(struct tty_struct *tty)
{
	Guard<spinlock_t, IrqSave> guard(&tty->flow.lock);
	__start_tty(tty);
}

extern "C" int tty_put_char(struct tty_struct *tty, u8 ch)
{
	if (tty->ops->put_char)
		return tty->ops->put_char(tty, ch);
	return tty->ops->write(tty, &ch, 1);
}

// TODO: notify the pollers of the active-consoles attribute once the tty
// core registers the console device that carries it.
extern "C" void console_sysfs_notify(void)
{
}

/* Start-up of /dev/tty and /dev/console */

namespace {

constinit struct cdev tty_cdev = {};
constinit struct cdev console_cdev = {};

// The consoles that serve a tty, last registered first.
ssize_t active_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	constexpr int max_active = 16;
	struct console *cs[max_active];
	struct console *c;
	int i = 0;
	ssize_t count = 0;

	console_lock();
	for_each_console(c) {
		if (!c->device || !c->write || !(c->flags & CON_ENABLED))
			continue;
		cs[i++] = c;
		if (i >= max_active)
			break;
	}
	while (i--) {
		int index = cs[i]->index;
		struct tty_driver *drv = cs[i]->device(cs[i], &index);
		char name[64];

		// The first virtual console reads "tty0", not the line name.
		if (drv && (cs[i]->index > 0 || drv->major != TTY_MAJOR))
			tty_line_name(drv, index, name);
		else
			snprintf(name, sizeof(name), "%s%d", cs[i]->name, cs[i]->index);
		count += sysfs_emit_at(buf, (int)count, "%s%c", name, i ? ' ' : '\n');
	}
	console_unlock();
	return count;
}
DEVICE_ATTR_RO(active);

struct attribute *cons_dev_attrs[] = {
	&dev_attr_active.attr,
	nullptr,
};
ATTRIBUTE_GROUPS(cons_dev);

/*
 * TODO: until a console driver with a tty registers (the serial drivers),
 * /dev/console has no tty behind it; rather than leave the first program
 * without standard descriptors, such an open writes through to the
 * enabled consoles and reads end of file.
 */
ssize_t console_writethrough_read(struct kiocb *iocb, struct iov_iter *to)
{
	return 0;
}

ssize_t console_writethrough_write(struct kiocb *iocb, struct iov_iter *from)
{
	char chunk[128];
	ssize_t done = 0;

	while (iov_iter_count(from)) {
		size_t want = iov_iter_count(from) < sizeof(chunk) ? iov_iter_count(from) : sizeof(chunk);
		size_t n = copy_from_iter(chunk, want, from);
		struct console *con;

		if (!n)
			return done ? done : -EFAULT;
		console_lock();
		for_each_console(con)
			if ((con->flags & CON_ENABLED) && con->write)
				con->write(con, chunk, (unsigned int)n);
		console_unlock();
		done += (ssize_t)n;
		if (n < want)
			break;
	}
	return done;
}

constinit const struct file_operations console_writethrough_fops = {
	.read_iter = console_writethrough_read,
	.write_iter = console_writethrough_write,
};

} // namespace

// TODO: the stand-in above; called by tty_open when 5:1 finds no tty.
int console_writethrough_open(struct file *filp)
{
	filp->f_op = &console_writethrough_fops;
	return 0;
}

// TODO: the virtual terminals; 4:0 stays without a driver until then.
extern "C" int __init vty_init(const struct file_operations *console)
{
	return 0;
}

extern "C" int __init tty_init(void)
{
	tty_sysctl_init();
	cdev_init(&tty_cdev, &tty_fops);
	if (cdev_add(&tty_cdev, MKDEV(TTYAUX_MAJOR, 0), 1) ||
	    register_chrdev_region(MKDEV(TTYAUX_MAJOR, 0), 1, "/dev/tty") < 0)
		panic("Couldn't register /dev/tty driver\n");
	(void)device_create(tty_class, nullptr, MKDEV(TTYAUX_MAJOR, 0), nullptr, "tty");

	cdev_init(&console_cdev, &console_fops);
	if (cdev_add(&console_cdev, MKDEV(TTYAUX_MAJOR, 1), 1) ||
	    register_chrdev_region(MKDEV(TTYAUX_MAJOR, 1), 1, "/dev/console") < 0)
		panic("Couldn't register /dev/console driver\n");
	consdev = device_create_with_groups(tty_class, nullptr, MKDEV(TTYAUX_MAJOR, 1), nullptr, cons_dev_groups,
					    "console");
	if (IS_ERR(consdev))
		consdev = nullptr;

	return vty_init(&console_fops);
}

namespace {
// TODO: the memory devices' start-up (chr_dev_init) calls tty_init; until
// it exists this runs it at the same level.
int __init chr_dev_init_tty(void)
{
	return tty_init();
}
} // namespace
fs_initcall(chr_dev_init_tty);
