// Buses, driver binding, probe deferral and the device attribute files,
// over a test bus whose match results and probe results come from tables.
#include "ktest.h"
#include <telvo/device.h>
#include <telvo/kernfs.h>
#include <telvo/sysfs.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/err.h>
#include <telvo/gfp.h>
#include <telvo/devres.h>
#include <asm/memory.h>
#include <telvo/async.h>
#include <telvo/completion.h>
#include <telvo/notifier.h>
#include <telvo/seq_file.h>
#include <telvo/workqueue.h>
#include <telvo/jiffies.h>
#include <telvo/timer.h>
#include "drivers/base/base.h"

namespace {

constexpr int NDRV = 3;
constexpr int NONE = -1;

// What the bus and the drivers did, in order, as text: "n<event>" for bus
// notifier events, "u<action>" for uevents, "p<driver>"/"r<driver>" for
// probe and remove calls.
char trail[512];
DEFINE_SPINLOCK(trail_lock);

void note(const char *fmt, ...) __printf(1, 2);
void note(const char *fmt, ...)
{
	va_list args;
	Guard<spinlock_t> guard(&trail_lock);
	size_t len = strlen(trail);

	if (len && len < sizeof(trail) - 1)
		trail[len++] = ' ';
	va_start(args, fmt);
	vsnprintf(trail + len, sizeof(trail) - len, fmt, args);
	va_end(args);
}

void trail_reset()
{
	Guard<spinlock_t> guard(&trail_lock);
	trail[0] = 0;
}

struct tdev {
	struct device dev;
	int match[NDRV]; // bus match result per driver
	int key;
};

struct tdrv {
	struct device_driver drv;
	int idx;
	int probe_ret;
	int probes;
	bool take_resource; // a managed action before returning
	bool in_async;      // the last probe ran as an asynchronous call
	bool defer_reason;  // record a deferral reason
	struct completion *entered, *go; // hold the first probe
};

tdev *to_tdev(struct device *dev)
{
	return container_of(dev, struct tdev, dev);
}

tdrv *to_tdrv(struct device_driver *drv)
{
	return container_of(drv, struct tdrv, drv);
}

int ktb_match(struct device *dev, struct device_driver *drv)
{
	return to_tdev(dev)->match[to_tdrv(drv)->idx];
}

int ktb_uevent(const struct device *dev, struct kobj_uevent_env *env)
{
	// ACTION is the first key of every uevent the device sends.
	if (env->envp_idx && !strncmp(env->envp[0], "ACTION=", 7))
		note("u%s", env->envp[0] + 7);
	return add_uevent_var(env, "KTB=%d", to_tdev((struct device *)dev)->key);
}

int resources_released;
void resource_release(void *)
{
	resources_released++;
}

int tdrv_probe(struct device *dev)
{
	tdrv *d = to_tdrv(dev->driver);

	d->probes++;
	d->in_async = current_is_async();
	note("p%d", d->idx);
	if (d->entered && d->probes == 1) {
		complete(d->entered);
		wait_for_completion(d->go);
		return -EPROBE_DEFER;
	}
	if (d->take_resource && devm_add_action(dev, resource_release, nullptr))
		return -ENOMEM;
	if (d->defer_reason && d->probe_ret == -EPROBE_DEFER)
		return dev_err_probe(dev, -EPROBE_DEFER, "waiting for clock\n");
	return d->probe_ret;
}

int tdrv_remove(struct device *dev)
{
	note("r%d:%s", to_tdrv(dev->driver)->idx, dev_name(dev));
	return 0;
}

int ktb_online(struct device *dev)
{
	note("on");
	return 0;
}

int ktb_offline(struct device *dev)
{
	note("off");
	return 0;
}

struct bus_type ktb = {};
int ktb_notify(struct notifier_block *, unsigned long action, void *data)
{
	note("n%lu", action);
	return 0;
}
struct notifier_block ktb_nb = { .notifier_call = ktb_notify, .next = nullptr, .priority = 0 };
tdrv drivers[NDRV];

void ktb_up(bool offline_ops = false)
{
	ktb = {};
	ktb.name = "ktb";
	ktb.match = ktb_match;
	ktb.uevent = ktb_uevent;
	if (offline_ops) {
		ktb.online = ktb_online;
		ktb.offline = ktb_offline;
	}
	if (bus_register(&ktb) == 0)
		(void)bus_register_notifier(&ktb, &ktb_nb);
	trail_reset();
}

void ktb_down()
{
	bus_unregister(&ktb);
}

void tdev_release(struct device *dev)
{
	kfree(to_tdev(dev));
}

// A device on the test bus; registered unless add is false.
tdev *new_tdev(const char *name, const int (&match)[NDRV], bool add = true)
{
	auto *t = (tdev *)kzalloc(sizeof(tdev), GFP_KERNEL);

	if (!t)
		return nullptr;
	device_initialize(&t->dev);
	t->dev.bus = &ktb;
	t->dev.release = tdev_release;
	for (int i = 0; i < NDRV; i++)
		t->match[i] = match[i];
	if (dev_set_name(&t->dev, "%s", name) || (add && device_add(&t->dev))) {
		put_device(&t->dev);
		return nullptr;
	}
	return t;
}

void drop_tdev(tdev *t)
{
	if (t)
		device_unregister(&t->dev);
}

int register_tdrv(int i, int probe_ret, enum probe_type type = PROBE_FORCE_SYNCHRONOUS)
{
	static const char *const names[NDRV] = { "ktd0", "ktd1", "ktd2" };
	tdrv *d = &drivers[i];

	*d = {};
	d->drv.name = names[i];
	d->drv.bus = &ktb;
	d->drv.probe = tdrv_probe;
	d->drv.remove = tdrv_remove;
	d->drv.probe_type = type;
	d->idx = i;
	d->probe_ret = probe_ret;
	return driver_register(&d->drv);
}

int bound_to(tdev *t)
{
	struct device_driver *drv = t->dev.driver;

	if (!drv || !device_is_bound(&t->dev))
		return NONE;
	return to_tdrv(drv)->idx;
}

bool deferred(tdev *t)
{
	return !list_empty(&t->dev.p->deferred_probe);
}

bool sysfs_has(const char *path)
{
	struct kernfs_node *kn = kernfs_walk_and_get(sysfs_root_kn, path);

	kernfs_put(kn);
	return kn != nullptr;
}

// A page for show routines; they expect one.
struct Page {
	char *buf = (char *)get_zeroed_page(GFP_KERNEL);
	~Page() { free_page((unsigned long)buf); }
};

KTEST(binding, match_and_probe_table)
{
	static const struct {
		int match[NDRV];
		int probe[NDRV];
		int bound;
		bool deferred;
		const char *trail;
		const char *warning;
	} cases[] = {
		// The first matching driver that probes wins.
		{ { 1, 1, 0 }, { 0, 0, 0 }, 0, false, "n1 uadd n4 p0 n5 ubind", nullptr },
		// A rejected match (-ENODEV, -ENXIO) or a failure lets the next driver try.
		{ { 1, 1, 0 }, { -ENODEV, 0, 0 }, 1, false, "n1 uadd n4 p0 n8 n4 p1 n5 ubind", nullptr },
		{ { 1, 0, 1 }, { -ENXIO, 0, 0 }, 2, false, "n1 uadd n4 p0 n8 n4 p2 n5 ubind", nullptr },
		{ { 1, 1, 0 }, { -EINVAL, 0, 0 }, 1, false, "n1 uadd n4 p0 n8 n4 p1 n5 ubind",
		  "ktd0: probe of ktbdev failed with error -22" },
		// A probe deferral is parked and the next driver still tries.
		{ { 1, 0, 0 }, { -EPROBE_DEFER, 0, 0 }, NONE, true, "n1 uadd n4 p0 n8", nullptr },
		{ { 1, 1, 0 }, { -EPROBE_DEFER, 0, 0 }, 1, false, "n1 uadd n4 p0 n8 n4 p1 n5 ubind", nullptr },
		// A match deferral or failure ends the walk before later drivers.
		{ { -EPROBE_DEFER, 1, 0 }, { 0, 0, 0 }, NONE, true, "n1 uadd", nullptr },
		{ { -EIO, 1, 0 }, { 0, 0, 0 }, NONE, false, "n1 uadd", nullptr },
		// No match at all: never deferred.
		{ { 0, 0, 0 }, { 0, 0, 0 }, NONE, false, "n1 uadd", nullptr },
	};

	for (const auto &c : cases) {
		ktb_up();
		for (int i = 0; i < NDRV; i++)
			KEXPECT_EQ(register_tdrv(i, c.probe[i]), 0);
		int warnings = c.warning ? ktest_log_count(c.warning) : 0;
		trail_reset();

		tdev *t = new_tdev("ktbdev", c.match);
		KASSERT_TRUE(t != nullptr);
		wait_for_device_probe();
		KEXPECT_EQ(bound_to(t), c.bound);
		KEXPECT_EQ(deferred(t), c.deferred);
		KEXPECT_STREQ(trail, c.trail);
		if (c.warning)
			KEXPECT_EQ(ktest_log_count(c.warning), warnings + 1);
		// Bound state shows in sysfs; a failed probe leaves nothing behind.
		KEXPECT_EQ(sysfs_has("devices/ktbdev/driver"), c.bound != NONE);
		KEXPECT_EQ(sysfs_has("bus/ktb/drivers/ktd0/ktbdev"), c.bound == 0);
		KEXPECT_EQ(sysfs_has("bus/ktb/drivers/ktd1/ktbdev"), c.bound == 1);
		KEXPECT_TRUE(sysfs_has("devices/ktbdev/subsystem"));
		KEXPECT_TRUE(sysfs_has("bus/ktb/devices/ktbdev"));

		drop_tdev(t);
		for (int i = 0; i < NDRV; i++)
			driver_unregister(&drivers[i].drv);
		ktb_down();
	}
}

KTEST(binding, failed_probe_and_resources_present)
{
	ktb_up();
	KASSERT_EQ(register_tdrv(0, -EINVAL), 0);
	drivers[0].take_resource = true;
	resources_released = 0;

	// Managed resources taken by a failing probe are released with it.
	tdev *t = new_tdev("ktbres", { 1, 0, 0 });
	KASSERT_TRUE(t != nullptr);
	KEXPECT_EQ(drivers[0].probes, 1);
	KEXPECT_EQ(resources_released, 1);
	KEXPECT_TRUE(t->dev.driver == nullptr);
	KEXPECT_FALSE(sysfs_has("devices/ktbres/driver"));
	KEXPECT_FALSE(devres_pending(&t->dev));

	// Resources before probing: refused with -EBUSY, left untouched.
	drivers[0].take_resource = false;
	drivers[0].probe_ret = 0;
	KASSERT_EQ(devm_add_action(&t->dev, resource_release, nullptr), 0);
	int crit = ktest_log_count("Resources present before probing");
	KEXPECT_EQ(device_attach(&t->dev), -EBUSY);
	KEXPECT_EQ(ktest_log_count("Resources present before probing"), crit + 1);
	KEXPECT_EQ(drivers[0].probes, 1);
	KEXPECT_EQ(resources_released, 1);
	KEXPECT_TRUE(devres_pending(&t->dev));
	KEXPECT_TRUE(t->dev.driver == nullptr);
	(void)devres_release_all(&t->dev);
	KEXPECT_EQ(resources_released, 2);

	// Now it binds; bind and unbind send their uevents and events.
	trail_reset();
	KEXPECT_EQ(device_attach(&t->dev), 1);
	KEXPECT_STREQ(trail, "n4 p0 n5 ubind");
	trail_reset();
	device_release_driver(&t->dev);
	KEXPECT_STREQ(trail, "n6 r0:ktbres n7 uunbind");
	KEXPECT_FALSE(device_is_bound(&t->dev));

	drop_tdev(t);
	driver_unregister(&drivers[0].drv);
	ktb_down();
}

KTEST(binding, asynchronous_probing)
{
	ktb_up();
	// Only a driver that prefers asynchronous probing matches.
	KASSERT_EQ(register_tdrv(0, 0), 0);
	KASSERT_EQ(register_tdrv(1, 0, PROBE_PREFER_ASYNCHRONOUS), 0);
	ktb.p->drivers_autoprobe = 0;
	tdev *t = new_tdev("ktbasync", { 0, 1, 0 });
	KASSERT_TRUE(t != nullptr);
	KEXPECT_EQ(drivers[1].probes, 0);
	KEXPECT_EQ(device_initial_probe(&t->dev), 0);
	wait_for_device_probe();
	KEXPECT_EQ(bound_to(t), 1);
	KEXPECT_TRUE(drivers[1].in_async);

	// A synchronous driver that matches goes first, in the caller.
	tdev *u = new_tdev("ktbsync", { 1, 1, 0 });
	KASSERT_TRUE(u != nullptr);
	KEXPECT_EQ(device_initial_probe(&u->dev), 1);
	KEXPECT_EQ(bound_to(u), 0);
	KEXPECT_FALSE(drivers[0].in_async);

	// Driver-driven: an asynchronous driver registered after the device.
	ktb.p->drivers_autoprobe = 1;
	tdev *v = new_tdev("ktblate", { 0, 0, 1 });
	KASSERT_TRUE(v != nullptr);
	KEXPECT_EQ(bound_to(v), NONE);
	KASSERT_EQ(register_tdrv(2, 0, PROBE_PREFER_ASYNCHRONOUS), 0);
	wait_for_device_probe();
	KEXPECT_EQ(bound_to(v), 2);
	KEXPECT_TRUE(drivers[2].in_async);

	drop_tdev(t);
	drop_tdev(u);
	drop_tdev(v);
	for (int i = 0; i < NDRV; i++)
		driver_unregister(&drivers[i].drv);
	ktb_down();
}

KTEST(binding, driver_detach_releases_last_bound_first)
{
	ktb_up();
	tdev *a = new_tdev("ktbA", { 1, 0, 0 });
	tdev *b = new_tdev("ktbB", { 1, 0, 0 });
	tdev *c = new_tdev("ktbC", { 1, 0, 0 });
	KASSERT_TRUE(a && b && c);
	KASSERT_EQ(register_tdrv(0, 0), 0);
	KEXPECT_EQ(bound_to(a), 0);
	KEXPECT_EQ(bound_to(b), 0);
	KEXPECT_EQ(bound_to(c), 0);
	trail_reset();
	driver_unregister(&drivers[0].drv);
	KEXPECT_STREQ(trail, "n6 r0:ktbC n7 uunbind n6 r0:ktbB n7 uunbind n6 r0:ktbA n7 uunbind");
	KEXPECT_EQ(bound_to(a), NONE);
	drop_tdev(a);
	drop_tdev(b);
	drop_tdev(c);
	ktb_down();
}

KTEST(bus, bind_unbind_probe_and_autoprobe_files)
{
	Page page;
	KASSERT_TRUE(page.buf != nullptr);
	ktb_up();
	KASSERT_EQ(register_tdrv(0, 0), 0);
	KASSERT_EQ(register_tdrv(1, 0), 0);
	struct kobject *bus = &ktb.p->subsys.kobj;
	struct kobject *d0 = &drivers[0].drv.p->kobj, *d1 = &drivers[1].drv.p->kobj;

	// Autoprobe off: a new device stays unbound.
	KEXPECT_EQ(sysfs_kf_read_attr(bus, "drivers_autoprobe", page.buf), 2);
	KEXPECT_STREQ(page.buf, "1\n");
	KEXPECT_EQ(sysfs_kf_write_attr(bus, "drivers_autoprobe", "0\n", 2), 2);
	KEXPECT_EQ(sysfs_kf_read_attr(bus, "drivers_autoprobe", page.buf), 2);
	KEXPECT_STREQ(page.buf, "0\n");
	tdev *t = new_tdev("ktbf", { 1, 1, 0 });
	KASSERT_TRUE(t != nullptr);
	KEXPECT_EQ(bound_to(t), NONE);

	// Names with a trailing newline find the device.
	KEXPECT_EQ(sysfs_kf_write_attr(bus, "drivers_probe", "ktbf\n", 5), 5);
	KEXPECT_EQ(bound_to(t), 0);
	KEXPECT_EQ(sysfs_kf_write_attr(bus, "drivers_probe", "ktbf\n", 5), 5); // bound: nothing changes
	KEXPECT_EQ(bound_to(t), 0);
	KEXPECT_EQ(sysfs_kf_write_attr(d1, "unbind", "ktbf\n", 5), -ENODEV); // bound to another driver
	KEXPECT_EQ(bound_to(t), 0);
	KEXPECT_EQ(sysfs_kf_write_attr(d0, "unbind", "ktbf\n", 5), 5);
	KEXPECT_EQ(bound_to(t), NONE);
	KEXPECT_EQ(sysfs_kf_write_attr(d1, "bind", "ktbf\n", 5), 5);
	KEXPECT_EQ(bound_to(t), 1);
	KEXPECT_EQ(sysfs_kf_write_attr(d1, "unbind", "ktbf", 4), 4);

	// Unknown names, refused matches and a deferring probe.
	KEXPECT_EQ(sysfs_kf_write_attr(d0, "bind", "nosuch\n", 7), -ENODEV);
	KEXPECT_EQ(sysfs_kf_write_attr(d0, "unbind", "nosuch\n", 7), -ENODEV);
	KEXPECT_EQ(sysfs_kf_write_attr(bus, "drivers_probe", "nosuch\n", 7), -ENODEV);
	t->match[0] = 0;
	KEXPECT_EQ(sysfs_kf_write_attr(d0, "bind", "ktbf\n", 5), -ENODEV);
	t->match[0] = 1;
	drivers[0].probe_ret = -EPROBE_DEFER;
	KEXPECT_EQ(sysfs_kf_write_attr(d0, "bind", "ktbf\n", 5), -EAGAIN);
	KEXPECT_FALSE(deferred(t));
	KEXPECT_EQ(bound_to(t), NONE);

	// Anything not starting with '0' turns autoprobe back on.
	KEXPECT_EQ(sysfs_kf_write_attr(bus, "drivers_autoprobe", "yes", 3), 3);
	KEXPECT_EQ(sysfs_kf_read_attr(bus, "drivers_autoprobe", page.buf), 2);
	KEXPECT_STREQ(page.buf, "1\n");

	// Drivers that suppress them have no bind files.
	tdrv *d2 = &drivers[2];
	*d2 = {};
	d2->drv.name = "ktd2";
	d2->drv.bus = &ktb;
	d2->drv.suppress_bind_attrs = true;
	d2->idx = 2;
	KASSERT_EQ(driver_register(&d2->drv), 0);
	KEXPECT_TRUE(sysfs_has("bus/ktb/drivers/ktd2/uevent"));
	KEXPECT_FALSE(sysfs_has("bus/ktb/drivers/ktd2/bind"));
	KEXPECT_FALSE(sysfs_has("bus/ktb/drivers/ktd2/unbind"));
	KEXPECT_TRUE(sysfs_has("bus/ktb/drivers/ktd0/bind"));
	KEXPECT_TRUE(sysfs_has("bus/ktb/uevent"));

	drop_tdev(t);
	for (int i = 0; i < NDRV; i++)
		driver_unregister(&drivers[i].drv);
	ktb_down();
	KEXPECT_FALSE(sysfs_has("bus/ktb"));
	KEXPECT_TRUE(ktb.p == nullptr);
}

int by_key(const struct device *a, const struct device *b)
{
	return to_tdev((struct device *)a)->key - to_tdev((struct device *)b)->key;
}

int added, removed;
int count_add(struct device *, struct subsys_interface *)
{
	added++;
	return 0;
}
void count_remove(struct device *, struct subsys_interface *)
{
	removed++;
}

KTEST(bus, sort_lookup_and_interfaces)
{
	ktb_up();
	tdev *t[3];
	static const char *const names[3] = { "ktbA", "ktbB", "ktbC" };
	static const int keys[3] = { 2, 1, 2 };
	for (int i = 0; i < 3; i++) {
		t[i] = new_tdev(names[i], { 0, 0, 0 }, false);
		KASSERT_TRUE(t[i] != nullptr);
		t[i]->key = keys[i];
		t[i]->dev.id = 10 + i;
		KASSERT_EQ(device_add(&t[i]->dev), 0);
	}

	// Equal keys come out reversed: [A, B, C] with 2, 1, 2 gives [B, C, A].
	bus_sort_breadthfirst(&ktb, by_key);
	struct subsys_dev_iter iter;
	char order[8] = {};
	subsys_dev_iter_init(&iter, &ktb, nullptr, nullptr);
	for (struct device *dev; (dev = subsys_dev_iter_next(&iter));)
		order[strlen(order)] = dev_name(dev)[3];
	subsys_dev_iter_exit(&iter);
	KEXPECT_STREQ(order, "BCA");

	// The hint's successor first, else a full scan.
	struct device *found = subsys_find_device_by_id(&ktb, 12, &t[1]->dev);
	KEXPECT_TRUE(found == &t[2]->dev);
	put_device(found);
	found = subsys_find_device_by_id(&ktb, 11, &t[2]->dev);
	KEXPECT_TRUE(found == &t[1]->dev);
	put_device(found);
	KEXPECT_TRUE(subsys_find_device_by_id(&ktb, 99, nullptr) == nullptr);
	KEXPECT_TRUE(subsys_find_device_by_id(nullptr, 10, nullptr) == nullptr);

	// Interfaces see devices already there and those added later.
	static struct subsys_interface sif = {};
	sif.name = "ktsif";
	sif.subsys = &ktb;
	sif.add_dev = count_add;
	sif.remove_dev = count_remove;
	added = removed = 0;
	KEXPECT_EQ(subsys_interface_register(&sif), 0);
	KEXPECT_EQ(added, 3);
	tdev *late = new_tdev("ktbD", { 0, 0, 0 });
	KASSERT_TRUE(late != nullptr);
	KEXPECT_EQ(added, 4);
	drop_tdev(late);
	KEXPECT_EQ(removed, 1);
	subsys_interface_unregister(&sif);
	KEXPECT_EQ(removed, 4);
	static struct subsys_interface nobus = {};
	KEXPECT_EQ(subsys_interface_register(&nobus), -ENODEV);

	for (auto *d : t)
		drop_tdev(d);

	// A bus name already taken: nothing is left registered.
	static struct bus_type twin = {};
	twin.name = "ktb";
	KEXPECT_NE(bus_register(&twin), 0);
	KEXPECT_TRUE(twin.p == nullptr);
	KEXPECT_EQ(bus_for_each_dev(&twin, nullptr, nullptr, nullptr), -EINVAL);
	ktb_down();
}

KTEST(bus, subsystem_roots)
{
	static struct bus_type sys = {}, virt = {};
	sys.name = "ktsys";
	virt.name = "ktvirt";
	KASSERT_EQ(subsys_system_register(&sys, nullptr), 0);
	KASSERT_EQ(subsys_virtual_register(&virt, nullptr), 0);
	KEXPECT_TRUE(sysfs_has("devices/system/ktsys/uevent"));
	KEXPECT_TRUE(sysfs_has("devices/virtual/ktvirt"));
	KEXPECT_TRUE(sysfs_has("bus/ktsys/drivers_probe"));
	bus_unregister(&sys);
	bus_unregister(&virt);
	KEXPECT_FALSE(sysfs_has("devices/system/ktsys"));
	KEXPECT_FALSE(sysfs_has("devices/virtual/ktvirt"));
	KEXPECT_TRUE(sys.dev_root == nullptr);

	// The workqueue subsystem's root carries the unbound CPU mask.
	KEXPECT_TRUE(sysfs_has("devices/virtual/workqueue/cpumask"));
}

bool supplier_bound;

int consumer_probe(struct device *dev)
{
	note("c");
	return supplier_bound ? 0 : -EPROBE_DEFER;
}

int supplier_probe(struct device *dev)
{
	supplier_bound = true;
	return 0;
}

KTEST(deferral, consumer_retried_when_supplier_binds)
{
	ktb_up();
	supplier_bound = false;
	KASSERT_EQ(register_tdrv(0, 0), 0);
	drivers[0].drv.probe = consumer_probe;
	tdev *consumer = new_tdev("ktbcons", { 1, 0, 0 });
	KASSERT_TRUE(consumer != nullptr);
	wait_for_device_probe();
	KEXPECT_TRUE(deferred(consumer));
	KEXPECT_EQ(bound_to(consumer), NONE);

	// The supplier's binding triggers the retry.
	KASSERT_EQ(register_tdrv(1, 0), 0);
	drivers[1].drv.probe = supplier_probe;
	tdev *supplier = new_tdev("ktbsupp", { 0, 1, 0 });
	KASSERT_TRUE(supplier != nullptr);
	wait_for_device_probe();
	KEXPECT_EQ(bound_to(supplier), 1);
	KEXPECT_EQ(bound_to(consumer), 0);
	KEXPECT_FALSE(deferred(consumer));

	drop_tdev(consumer);
	drop_tdev(supplier);
	driver_unregister(&drivers[0].drv);
	driver_unregister(&drivers[1].drv);
	ktb_down();
}

KTEST(deferral, trigger_during_a_deferring_probe_retries_at_once)
{
	static struct completion entered, go;
	init_completion(&entered);
	init_completion(&go);
	ktb_up();
	// The first probe waits, then defers; the retry binds.
	KASSERT_EQ(register_tdrv(0, 0, PROBE_PREFER_ASYNCHRONOUS), 0);
	drivers[0].entered = &entered;
	drivers[0].go = &go;
	KASSERT_EQ(register_tdrv(1, 0), 0);
	tdev *slow = new_tdev("ktbslow", { 1, 0, 0 });
	KASSERT_TRUE(slow != nullptr);
	wait_for_completion(&entered);

	// Another binding while the probe runs.
	tdev *other = new_tdev("ktbother", { 0, 1, 0 });
	KASSERT_TRUE(other != nullptr);
	KEXPECT_EQ(bound_to(other), 1);
	complete(&go);
	// The retry worker starts the second asynchronous probe.
	wait_for_device_probe();
	wait_for_device_probe();
	KEXPECT_EQ(drivers[0].probes, 2);
	KEXPECT_EQ(bound_to(slow), 0);

	drop_tdev(slow);
	drop_tdev(other);
	driver_unregister(&drivers[0].drv);
	driver_unregister(&drivers[1].drv);
	ktb_down();
}

KTEST(deferral, blocked_probing_parks_new_devices)
{
	ktb_up();
	KASSERT_EQ(register_tdrv(0, 0), 0);
	device_block_probing();
	tdev *t = new_tdev("ktbblk", { 1, 0, 0 });
	KASSERT_TRUE(t != nullptr);
	KEXPECT_EQ(drivers[0].probes, 0);
	KEXPECT_TRUE(deferred(t));
	device_unblock_probing();
	wait_for_device_probe();
	KEXPECT_EQ(bound_to(t), 0);
	KEXPECT_FALSE(deferred(t));
	KEXPECT_EQ(driver_probe_done(), 0);
	drop_tdev(t);
	driver_unregister(&drivers[0].drv);
	ktb_down();
}

KTEST(deferral, reasons_timeout_check_and_extension)
{
	Page page;
	KASSERT_TRUE(page.buf != nullptr);
	ktb_up();
	KASSERT_EQ(register_tdrv(0, -EPROBE_DEFER), 0);
	KASSERT_EQ(register_tdrv(1, -EPROBE_DEFER), 0);
	drivers[0].defer_reason = true;
	tdev *why = new_tdev("ktbwhy", { 1, 0, 0 });
	tdev *plain = new_tdev("ktbplain", { 0, 1, 0 });
	KASSERT_TRUE(why && plain);
	wait_for_device_probe();

	// The pending list as the debugfs file shows it.
	struct seq_file m = {};
	m.buf = page.buf;
	m.size = PAGE_SIZE;
	KEXPECT_EQ(deferred_devs_show(&m, nullptr), 0);
	page.buf[m.count < PAGE_SIZE ? m.count : PAGE_SIZE - 1] = 0;
	KEXPECT_TRUE(strstr(page.buf, "ktbwhy\tktd0: waiting for clock\n") != nullptr);
	KEXPECT_TRUE(strstr(page.buf, "ktbplain\t\n") != nullptr);
	drop_tdev(why);
	drop_tdev(plain);

	// With the time-out over, dependencies are given up.
	int saved = driver_deferred_probe_timeout;
	tdev *t = new_tdev("ktbdep", { 0, 0, 0 });
	KASSERT_TRUE(t != nullptr);
	struct device *dev = &t->dev;
	driver_deferred_probe_timeout = 0;
	int warned = ktest_log_count("deferred probe timeout, ignoring dependency");
	KEXPECT_EQ(driver_deferred_probe_check_state(dev), -ETIMEDOUT);
	KEXPECT_EQ(ktest_log_count("deferred probe timeout, ignoring dependency"), warned + 1);
	driver_deferred_probe_timeout = saved ? saved : 10;
	KEXPECT_EQ(driver_deferred_probe_check_state(dev), -EPROBE_DEFER);
	driver_deferred_probe_timeout = saved;
	drop_tdev(t);

	// An extension moves a pending time-out's expiry by the full time-out.
	bool was_pending = cancel_delayed_work(&deferred_probe_timeout_work);
	unsigned long old_expiry = deferred_probe_timeout_work.timer.expires;
	int timeout = driver_deferred_probe_timeout;
	driver_deferred_probe_timeout = 1000;
	schedule_delayed_work(&deferred_probe_timeout_work, 100 * HZ);
	unsigned long before = jiffies;
	deferred_probe_extend_timeout();
	KEXPECT_TRUE(delayed_work_pending(&deferred_probe_timeout_work));
	KEXPECT_TRUE(time_after_eq(deferred_probe_timeout_work.timer.expires, before + 1000 * HZ));
	(void)cancel_delayed_work(&deferred_probe_timeout_work);
	driver_deferred_probe_timeout = timeout;
	// Without a pending time-out an extension does nothing.
	deferred_probe_extend_timeout();
	KEXPECT_FALSE(delayed_work_pending(&deferred_probe_timeout_work));
	if (was_pending)
		schedule_delayed_work(&deferred_probe_timeout_work,
				      time_after(old_expiry, jiffies) ? old_expiry - jiffies : 0);

	driver_unregister(&drivers[0].drv);
	driver_unregister(&drivers[1].drv);
	ktb_down();
}

char *usb_devnode(const struct device *dev, umode_t *mode)
{
	if (mode)
		*mode = 0664;
	return kstrdup("bus/usb/001/004", GFP_KERNEL);
}

void free_dev(struct device *dev)
{
	kfree(dev);
}

KTEST(devattr, uevent_keys_and_file)
{
	Page page;
	KASSERT_TRUE(page.buf != nullptr);

	// A class device whose node name and mode come from the class.
	static struct class_ usb = {};
	usb.name = "ktusb";
	usb.devnode = usb_devnode;
	KASSERT_EQ(class_register(&usb), 0);
	struct device *dev = device_create(&usb, nullptr, MKDEV(189, 3), nullptr, "ktusbdev");
	KASSERT_TRUE(!IS_ERR(dev));
	KEXPECT_GT(sysfs_kf_read_attr(&dev->kobj, "uevent", page.buf), 0);
	KEXPECT_STREQ(page.buf, "MAJOR=189\nMINOR=3\nDEVNAME=bus/usb/001/004\nDEVMODE=0664\n");
	KEXPECT_EQ(sysfs_kf_read_attr(&dev->kobj, "dev", page.buf), 6);
	KEXPECT_STREQ(page.buf, "189:3\n");
	// Garbage to "uevent" is refused.
	int errs = ktest_log_count("uevent: failed to send synthetic uevent: -22");
	KEXPECT_EQ(sysfs_kf_write_attr(&dev->kobj, "uevent", "bogus", 5), -EINVAL);
	KEXPECT_EQ(ktest_log_count("uevent: failed to send synthetic uevent: -22"), errs + 1);
	device_unregister(dev);
	class_unregister(&usb);

	// '!' in a name stands for '/'; bus keys and the bound driver follow.
	ktb_up();
	KASSERT_EQ(register_tdrv(0, 0), 0);
	tdev *t = new_tdev("a!b", { 1, 0, 0 }, false);
	KASSERT_TRUE(t != nullptr);
	t->dev.devt = MKDEV(240, 1);
	t->key = 7;
	KASSERT_EQ(device_add(&t->dev), 0);
	KEXPECT_GT(sysfs_kf_read_attr(&t->dev.kobj, "uevent", page.buf), 0);
	KEXPECT_STREQ(page.buf, "MAJOR=240\nMINOR=1\nDEVNAME=a/b\nDRIVER=ktd0\nKTB=7\n");
	drop_tdev(t);
	driver_unregister(&drivers[0].drv);
	ktb_down();

	// Neither bus nor class: an empty file and no uevent.
	auto *plain = (struct device *)kzalloc(sizeof(struct device), GFP_KERNEL);
	KASSERT_TRUE(plain != nullptr);
	device_initialize(plain);
	plain->release = free_dev;
	KASSERT_EQ(dev_set_name(plain, "ktplain"), 0);
	KASSERT_EQ(device_add(plain), 0);
	KEXPECT_EQ(sysfs_kf_read_attr(&plain->kobj, "uevent", page.buf), 0);
	KEXPECT_STREQ(page.buf, "");
	device_unregister(plain);
}

unsigned long ulong_var;
int int_var;
bool bool_var;
DEVICE_ULONG_ATTR(kt_ulong, 0644, ulong_var);
DEVICE_INT_ATTR(kt_int, 0644, int_var);
DEVICE_BOOL_ATTR(kt_bool, 0644, bool_var);

ssize_t huge_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	memset(buf, 'x', PAGE_SIZE);
	return PAGE_SIZE + 100;
}
const struct device_attribute dev_attr_kt_huge = { { "kt_huge", 0444 }, huge_show, nullptr };
const struct device_attribute dev_attr_kt_noshow = { { "kt_noshow", 0644 }, nullptr, nullptr };

KTEST(devattr, generic_handlers_and_dispatch)
{
	Page page;
	KASSERT_TRUE(page.buf != nullptr);
	ktb_up();
	tdev *t = new_tdev("ktbattr", { 0, 0, 0 });
	KASSERT_TRUE(t != nullptr);
	struct device *dev = &t->dev;
	KASSERT_EQ(device_create_file(dev, &dev_attr_kt_ulong.attr), 0);
	KASSERT_EQ(device_create_file(dev, &dev_attr_kt_int.attr), 0);
	KASSERT_EQ(device_create_file(dev, &dev_attr_kt_bool.attr), 0);
	KASSERT_EQ(device_create_file(dev, &dev_attr_kt_huge), 0);
	// Read and write bits without handlers: warned about, created anyway.
	int warns = ktest_log_count("Attribute kt_noshow: write permission without 'store'");
	KASSERT_EQ(device_create_file(dev, &dev_attr_kt_noshow), 0);
	KEXPECT_EQ(ktest_log_count("Attribute kt_noshow: write permission without 'store'"), warns + 1);

	static const struct {
		const char *file, *write;
		ssize_t result;
		const char *read;
	} rows[] = {
		{ "kt_ulong", "0x10", 4, "10\n" },
		{ "kt_ulong", "010\n", 4, "8\n" },
		{ "kt_ulong", "12z", -EINVAL, "8\n" },
		{ "kt_int", "-42\n", 4, "-42\n" },
		{ "kt_int", "2147483648", -ERANGE, "-42\n" },
		{ "kt_bool", "y", 1, "1\n" },
		{ "kt_bool", "maybe", -EINVAL, "1\n" },
		{ "kt_bool", "off", 3, "0\n" },
		{ "kt_noshow", "1", -EIO, nullptr },
	};
	for (const auto &r : rows) {
		KEXPECT_EQ(sysfs_kf_write_attr(&dev->kobj, r.file, r.write, strlen(r.write)), r.result);
		if (r.read) {
			KEXPECT_EQ(sysfs_kf_read_attr(&dev->kobj, r.file, page.buf), (ssize_t)strlen(r.read));
			KEXPECT_STREQ(page.buf, r.read);
		}
	}
	KEXPECT_EQ(sysfs_kf_read_attr(&dev->kobj, "kt_noshow", page.buf), -EIO);

	// A show that claims more than the page is cut to the page.
	int bad = ktest_log_count("returned bad count");
	KEXPECT_EQ(sysfs_kf_read_attr(&dev->kobj, "kt_huge", page.buf), (ssize_t)PAGE_SIZE - 1);
	KEXPECT_EQ(ktest_log_count("returned bad count"), bad + 2);

	// Managed groups go with the device's resources, or on request.
	static struct attribute *kt_grp_attrs[] = { &dev_attr_kt_int.attr.attr, nullptr };
	static const struct attribute_group kt_grp = { .name = "ktgrp", .attrs = kt_grp_attrs };
	KEXPECT_EQ(devm_device_add_group(dev, &kt_grp), 0);
	KEXPECT_TRUE(sysfs_has("devices/ktbattr/ktgrp/kt_int"));
	devm_device_remove_group(dev, &kt_grp);
	KEXPECT_FALSE(sysfs_has("devices/ktbattr/ktgrp"));
	int warned = ktest_log_count("WARNING:");
	devm_device_remove_group(dev, &kt_grp);
	KEXPECT_EQ(ktest_log_count("WARNING:"), warned + 1);
	KEXPECT_EQ(devm_device_add_group(dev, &kt_grp), 0);
	KEXPECT_EQ(devres_release_all(dev), 1);
	KEXPECT_FALSE(sysfs_has("devices/ktbattr/ktgrp"));

	KEXPECT_TRUE(device_remove_file_self(dev, &dev_attr_kt_huge));
	KEXPECT_FALSE(device_remove_file_self(dev, &dev_attr_kt_huge));
	KEXPECT_FALSE(sysfs_has("devices/ktbattr/kt_huge"));
	drop_tdev(t);
	ktb_down();
}

KTEST(devattr, online_and_offline)
{
	Page page;
	KASSERT_TRUE(page.buf != nullptr);
	ktb_up(true);
	tdev *parent = new_tdev("ktbpar", { 0, 0, 0 });
	KASSERT_TRUE(parent != nullptr);
	tdev *child = new_tdev("ktbkid", { 0, 0, 0 }, false);
	KASSERT_TRUE(child != nullptr);
	child->dev.parent = &parent->dev;
	KASSERT_EQ(device_add(&child->dev), 0);
	struct kobject *kp = &parent->dev.kobj, *kc = &child->dev.kobj;

	static const struct {
		struct kobject **obj;
		const char *write;
		ssize_t result;
		const char *trail;
	} rows[] = {
		{ &kc, "1", 1, "" },            // already online: nothing sent
		{ &kp, "0", -EBUSY, "" },       // an online child holds the parent
		{ &kc, "0\n", 2, "off uoffline" },
		{ &kc, "0", 1, "" },            // already offline
		{ &kp, "0", 1, "off uoffline" },
		{ &kp, "1", 1, "on uonline" },
		{ &kc, "x", -EINVAL, "" },      // garbage changes nothing
		{ &kc, "yes", 3, "on uonline" },
	};
	for (const auto &r : rows) {
		trail_reset();
		KEXPECT_EQ(sysfs_kf_write_attr(*r.obj, "online", r.write, strlen(r.write)), r.result);
		KEXPECT_STREQ(trail, r.trail);
	}
	KEXPECT_EQ(sysfs_kf_read_attr(kc, "online", page.buf), 2);
	KEXPECT_STREQ(page.buf, "1\n");

	// Offline disabled: no file, and the call is refused.
	tdev *fixed = new_tdev("ktbfixed", { 0, 0, 0 }, false);
	KASSERT_TRUE(fixed != nullptr);
	fixed->dev.offline_disabled = true;
	KASSERT_EQ(device_add(&fixed->dev), 0);
	KEXPECT_FALSE(sysfs_has("devices/ktbfixed/online"));
	KEXPECT_EQ(device_offline(&fixed->dev), -EPERM);
	KEXPECT_TRUE(sysfs_has("devices/ktbpar/online"));

	drop_tdev(fixed);
	drop_tdev(child);
	drop_tdev(parent);
	ktb_down();
}

} // namespace
