// Devices: naming, registration with its files, links and glue directories,
// the recovery ladder of a failed registration, release, probe errors and
// shutdown order.
#include "kernel_test.h"
#include "kobject_fixture.h"
#include <string>
#include <vector>
#include <telvo/device.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/of.h>
#include <telvo/init.h>
#include <telvo/slab.h>
#include "drivers/base/base.h"
#include "printk_records.h"

namespace {

void devices_up() { driver_core_up(); }

std::vector<std::string> *events;

void note(const char *what, struct device *dev)
{
	const char *name = dev_name(dev);
	if (events)
		events->push_back(std::string(what) + ":" + (name ? name : "(none)"));
}

// A device on the heap whose release records itself and frees it.
struct TDev {
	struct device dev = {};

	static void release(struct device *d)
	{
		note("release", d);
		delete reinterpret_cast<TDev *>(d);
	}

	static struct device *make(const char *name, struct device *parent = nullptr, struct class_ *cls = nullptr,
				   dev_t devt = 0)
	{
		TDev *t = new TDev;
		device_initialize(&t->dev);
		t->dev.init_name = name;
		t->dev.parent = parent;
		t->dev.class_ = cls;
		t->dev.devt = devt;
		t->dev.release = release;
		return &t->dev;
	}
};
static_assert(offsetof(TDev, dev) == 0);

std::string read_attr(struct device *dev, const char *name)
{
	alignas(4096) static char page[4096];
	struct kernfs_node *kn = kernfs_find_and_get(dev->kobj.sd, name);
	if (!kn)
		return "<none>";
	const struct attribute *attr = (const struct attribute *)kn->priv;
	kernfs_put(kn);
	ssize_t n = dev->kobj.ktype->sysfs_ops->show(&dev->kobj, const_cast<struct attribute *>(attr), page);
	return n < 0 ? "<error>" : std::string(page, (size_t)n);
}

struct Devices : ::testing::Test {
	UeventCatcher catcher;
	struct class_ cls = {};
	std::vector<std::string> log;

	void SetUp() override
	{
		devices_up();
		cls.name = "ktcls";
		ASSERT_EQ(0, class_register(&cls));
		events = &log;
		catcher.take();
		host_log_take();
	}
	void TearDown() override
	{
		device_add_fail_at = DEV_ADD_NONE;
		events = nullptr;
		class_unregister(&cls);
	}
};

TEST_F(Devices, NamesFromInitNameOrBusPrefix)
{
	struct device *dev = TDev::make("ktdev");
	ASSERT_EQ(0, device_add(dev));
	EXPECT_STREQ("ktdev", dev_name(dev));
	EXPECT_EQ(nullptr, dev->init_name);
	EXPECT_TRUE(device_is_registered(dev));
	EXPECT_TRUE(sysfs_has("devices/ktdev/uevent"));
	// Neither on a bus nor in a class: nothing to announce.
	EXPECT_TRUE(catcher.take().empty());
	device_unregister(dev);
	EXPECT_FALSE(sysfs_has("devices/ktdev"));
	EXPECT_EQ(std::vector<std::string>{ "release:ktdev" }, log);

	struct bus_type bus = {};
	bus.name = "ktpfx";
	bus.dev_name = "kt";
	dev = TDev::make(nullptr);
	dev->bus = &bus;
	dev->id = 17;
	ASSERT_EQ(0, device_add(dev));
	EXPECT_STREQ("kt17", dev_name(dev));
	auto msgs = catcher.take();
	ASSERT_EQ(1u, msgs.size());
	EXPECT_EQ("add@/devices/kt17", msgs[0].fields()[0]);
	device_unregister(dev);
}

TEST_F(Devices, NamelessDeviceIsRefusedAndKeepsTheCallersReference)
{
	struct device *dev = TDev::make(nullptr);
	EXPECT_EQ(-EINVAL, device_add(dev));
	EXPECT_EQ(nullptr, dev->p);
	EXPECT_EQ(1u, kref_read(&dev->kobj.kref));
	EXPECT_FALSE(device_is_registered(dev));
	EXPECT_TRUE(log.empty());
	put_device(dev);
	EXPECT_EQ(1u, log.size());
	EXPECT_EQ(-EINVAL, device_add(nullptr));
}

TEST_F(Devices, GlueDirectorySharedByParentlessClassDevices)
{
	struct device *a = TDev::make("kta", nullptr, &cls, MKDEV(4, 1));
	struct device *b = TDev::make("ktb", nullptr, &cls);
	ASSERT_EQ(0, device_add(a));
	ASSERT_EQ(0, device_add(b));
	EXPECT_TRUE(sysfs_has("devices/virtual/ktcls/kta"));
	EXPECT_TRUE(sysfs_has("devices/virtual/ktcls/ktb"));
	EXPECT_EQ(a->kobj.parent, b->kobj.parent);
	EXPECT_TRUE(sysfs_has("devices/virtual/ktcls/kta/subsystem"));
	EXPECT_FALSE(sysfs_has("devices/virtual/ktcls/kta/device"));
	EXPECT_TRUE(sysfs_has("class/ktcls/kta"));
	EXPECT_TRUE(sysfs_has("dev/char/4:1"));
	EXPECT_EQ("4:1\n", read_attr(a, "dev"));
	EXPECT_EQ("<none>", read_attr(b, "dev"));

	device_unregister(a);
	EXPECT_FALSE(sysfs_has("dev/char/4:1"));
	EXPECT_FALSE(sysfs_has("class/ktcls/kta"));
	EXPECT_TRUE(sysfs_has("devices/virtual/ktcls/ktb"));
	device_unregister(b);
	EXPECT_FALSE(sysfs_has("devices/virtual/ktcls"));
	EXPECT_TRUE(sysfs_has("devices/virtual"));
	EXPECT_EQ(2u, log.size());
}

TEST_F(Devices, ClassParentTakesTheChildWithoutGlue)
{
	struct device *parent = TDev::make("ktp", nullptr, &cls);
	ASSERT_EQ(0, device_add(parent));
	struct device *child = TDev::make("ktc", parent, &cls);
	ASSERT_EQ(0, device_add(child));
	EXPECT_TRUE(sysfs_has("devices/virtual/ktcls/ktp/ktc/device"));
	EXPECT_EQ(&parent->kobj, child->kobj.parent);

	// A plain parent gets a glue directory for the class below it.
	struct device *plain = TDev::make("ktplain");
	ASSERT_EQ(0, device_add(plain));
	struct device *under = TDev::make("ktunder", plain, &cls);
	ASSERT_EQ(0, device_add(under));
	EXPECT_TRUE(sysfs_has("devices/ktplain/ktcls/ktunder"));
	device_unregister(under);
	EXPECT_FALSE(sysfs_has("devices/ktplain/ktcls"));

	device_unregister(child);
	device_unregister(plain);
	device_unregister(parent);
	EXPECT_EQ((std::vector<std::string>{ "release:ktunder", "release:ktc", "release:ktplain", "release:ktp" }),
		  log);
}

TEST_F(Devices, EveryFailedStepLeavesNothingBehind)
{
	struct device *parent = TDev::make("ktladder");
	ASSERT_EQ(0, device_add(parent));
	struct device_node np = {};
	for (int step = DEV_ADD_KOBJECT; step < DEV_ADD_NR_STEPS; step++) {
		SCOPED_TRACE(step);
		struct device *dev = TDev::make("ktfail", parent, &cls, MKDEV(4, 9));
		dev->of_node = &np;
		device_add_fail_at = (enum device_add_step)step;
		EXPECT_EQ(-ENOMEM, device_add(dev));
		device_add_fail_at = DEV_ADD_NONE;
		EXPECT_EQ(nullptr, dev->p);
		EXPECT_FALSE(device_is_registered(dev));
		EXPECT_FALSE(sysfs_has("devices/ktladder/ktcls"));
		EXPECT_FALSE(sysfs_has("class/ktcls/ktfail"));
		EXPECT_FALSE(sysfs_has("dev/char/4:9"));
		EXPECT_EQ(1u, kref_read(&dev->kobj.kref));
		EXPECT_EQ(1u, kref_read(&parent->kobj.kref)) << "the child's parent reference is dropped";
		put_device(dev);
	}
	// The same device then registers normally.
	struct device *dev = TDev::make("ktfail", parent, &cls, MKDEV(4, 9));
	ASSERT_EQ(0, device_add(dev));
	EXPECT_TRUE(sysfs_has("devices/ktladder/ktcls/ktfail/dev"));
	device_unregister(dev);
	device_unregister(parent);
}

void type_release(struct device *d)
{
	note("type", d);
}
void class_release_dev(struct device *d)
{
	note("class", d);
}
void own_release(struct device *d)
{
	note("own", d);
}

TEST_F(Devices, ExactlyOneReleaseCallbackByPrecedence)
{
	static const struct device_type type_with = { "kttype", nullptr, nullptr, nullptr, type_release, nullptr };
	struct class_ rel = {};
	rel.name = "ktrel";
	rel.dev_release = class_release_dev;
	ASSERT_EQ(0, class_register(&rel));
	struct Case {
		bool own, type, cls;
		const char *expect;
	} cases[] = {
		{ true, true, true, "own:ktr" },
		{ false, true, true, "type:ktr" },
		{ false, false, true, "class:ktr" },
	};
	for (const Case &c : cases) {
		log.clear();
		struct device dev = {};
		device_initialize(&dev);
		dev.init_name = "ktr";
		dev.release = c.own ? own_release : nullptr;
		dev.type = c.type ? &type_with : nullptr;
		dev.class_ = c.cls ? &rel : nullptr;
		ASSERT_EQ(0, device_add(&dev));
		device_unregister(&dev);
		EXPECT_EQ(std::vector<std::string>{ c.expect }, log);
	}
	class_unregister(&rel);

	// None at all: a loud warning, and the private part is still freed.
	struct device bare = {};
	device_initialize(&bare);
	bare.init_name = "ktbare";
	ASSERT_EQ(0, device_add(&bare));
	host_log_take();
	device_unregister(&bare);
	EXPECT_NE(std::string::npos, host_log_take().find("Device 'ktbare' does not have a release() function"));
}

TEST_F(Devices, ProbeErrorsAndDeferralReason)
{
	struct bus_type bus = {};
	bus.name = "ktbus2";
	struct device *dev = TDev::make("ktprobe");
	dev->bus = &bus;
	ASSERT_EQ(0, device_add(dev));
	u64 seq = prb_next_seq(prb);
	EXPECT_EQ(-ENODEV, dev_err_probe(dev, -ENODEV, "no %s\n", "clock"));
	std::string out = log_since(seq);
	EXPECT_NE(std::string::npos, out.find("ktbus2 ktprobe: error -ENODEV: no clock")) << out;
	EXPECT_EQ(nullptr, dev->p->deferred_probe_reason);

	seq = prb_next_seq(prb);
	EXPECT_EQ(-EPROBE_DEFER, dev_err_probe(dev, -EPROBE_DEFER, "wait for %s\n", "clock"));
	EXPECT_EQ(std::string::npos, log_since(seq).find("error"));
	ASSERT_NE(nullptr, dev->p->deferred_probe_reason);
	// Without a driver the bus names the reason.
	EXPECT_STREQ("ktbus2: wait for clock\n", dev->p->deferred_probe_reason);
	EXPECT_EQ(-EPROBE_DEFER, dev_err_probe(dev, -EPROBE_DEFER, "again\n"));
	EXPECT_STREQ("ktbus2: again\n", dev->p->deferred_probe_reason);
	device_unregister(dev);
}

void bus_shutdown(struct device *d)
{
	note("bus", d);
}
void drv_shutdown(struct device *d)
{
	note("drv", d);
}
int cls_shutdown_pre(struct device *d)
{
	note("pre", d);
	return 0;
}

TEST_F(Devices, ShutdownLastFirstWithBusBeforeDriver)
{
	struct bus_type bus = {};
	bus.name = "ktsd";
	bus.shutdown = bus_shutdown;
	struct device_driver drv = {};
	drv.name = "ktdrv";
	drv.shutdown = drv_shutdown;
	cls.shutdown_pre = cls_shutdown_pre;

	// Shutdown empties the list of all devices; keep the others aside.
	LIST_HEAD(others);
	list_splice_init(&devices_kset->list, &others);

	struct device *parent = TDev::make("ktsdp");
	parent->bus = &bus;
	parent->driver = &drv;
	ASSERT_EQ(0, device_add(parent));
	struct device *child = TDev::make("ktsdc", parent, &cls);
	child->driver = &drv;
	ASSERT_EQ(0, device_add(child));
	struct device *lone = TDev::make("ktsdl");
	ASSERT_EQ(0, device_add(lone));

	initcall_debug = true;
	u64 seq = prb_next_seq(prb);
	device_shutdown();
	initcall_debug = false;
	std::string out = log_since(seq);
	EXPECT_EQ((std::vector<std::string>{ "pre:ktsdc", "drv:ktsdc", "bus:ktsdp" }), log);
	EXPECT_TRUE(list_empty(&devices_kset->list));
	size_t pre = out.find("ktsdc: shutdown_pre");
	EXPECT_NE(std::string::npos, pre) << out;
	EXPECT_NE(std::string::npos, out.find("ktsdc: shutdown", pre + 1)) << out;
	EXPECT_NE(std::string::npos, out.find("ktsdp: shutdown")) << out;

	log.clear();
	cls.shutdown_pre = nullptr;
	device_unregister(lone);
	device_unregister(child);
	device_unregister(parent);
	list_splice(&others, &devices_kset->list);
	EXPECT_EQ(3u, log.size());
}

} // namespace
