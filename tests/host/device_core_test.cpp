// Driver registration on buses, device classes with their interfaces, files
// and compatibility links, and the device log messages.
#include "kernel_test.h"
#include "kobject_fixture.h"
#include <telvo/device.h>
#include <telvo/netdevice.h>
#include <telvo/err.h>
#include <telvo/slab.h>
#include "drivers/base/base.h"
#include <telvo/cmdline.h>
#include "kernel/printk/internal.h"

namespace {

void driver_core_up()
{
	uevent_sockets_up();
	if (!bus_kset)
		ASSERT_EQ(0, buses_init());
	if (!class_kset)
		ASSERT_EQ(0, classes_init());
}

// A device as the device core will make it: private part, kobject, name.
struct TestDevice {
	struct device dev = {};
	struct device_private p = {};

	static void release(struct kobject *) {}

	explicit TestDevice(const char *name)
	{
		static const struct kobj_type type = { release, nullptr, nullptr, nullptr, nullptr, nullptr };
		p.device = &dev;
		dev.p = &p;
		kobject_init(&dev.kobj, &type);
		EXPECT_EQ(0, kobject_set_name(&dev.kobj, "%s", name));
	}
	~TestDevice() { kfree_const(dev.kobj.name); }
};

int probe_stub(struct device *) { return 0; }
int remove_stub(struct device *) { return 0; }

struct Drivers : ::testing::Test {
	UeventCatcher catcher;
	struct bus_type bus = {};
	struct bus_type other = {};

	void SetUp() override
	{
		driver_core_up();
		bus.name = "ktbus";
		other.name = "ktother";
		ASSERT_EQ(0, bus_register(&bus));
		ASSERT_EQ(0, bus_register(&other));
		EXPECT_TRUE(sysfs_has("bus/ktbus/drivers"));
		EXPECT_TRUE(sysfs_has("bus/ktbus/devices"));
		catcher.take();
		host_log_take();
	}
	void TearDown() override
	{
		bus_unregister(&bus);
		bus_unregister(&other);
		EXPECT_FALSE(sysfs_has("bus/ktbus"));
	}
};

TEST_F(Drivers, RegisterAnnounceFindUnregister)
{
	struct device_driver drv = {};
	drv.name = "ktdrv";
	drv.bus = &bus;

	ASSERT_EQ(0, driver_register(&drv));
	EXPECT_TRUE(sysfs_has("bus/ktbus/drivers/ktdrv/uevent"));
	EXPECT_EQ(&drv, driver_find("ktdrv", &bus));
	EXPECT_EQ(nullptr, driver_find("ktdrv", &other));
	auto msgs = catcher.take();
	ASSERT_EQ(1u, msgs.size());
	auto f = msgs[0].fields();
	EXPECT_EQ("add@/bus/ktbus/drivers/ktdrv", f[0]);
	EXPECT_EQ("SUBSYSTEM=drivers", f[3]);

	// The driver's "uevent" file makes it announce itself again.
	struct kernfs_node *kn = kernfs_walk_and_get(sysfs_root_kn, "bus/ktbus/drivers/ktdrv/uevent");
	ASSERT_NE(nullptr, kn);
	auto *attr = (struct attribute *)kn->priv;
	EXPECT_EQ(0200, attr->mode);
	const struct sysfs_ops *ops = drv.p->kobj.ktype->sysfs_ops;
	EXPECT_EQ(7, ops->store(&drv.p->kobj, attr, "change\n", 7));
	EXPECT_EQ(-EIO, ops->show(&drv.p->kobj, attr, nullptr));
	kernfs_put(kn);
	msgs = catcher.take();
	ASSERT_EQ(1u, msgs.size());
	EXPECT_EQ("change@/bus/ktbus/drivers/ktdrv", msgs[0].fields()[0]);
	EXPECT_EQ("SYNTH_UUID=0", msgs[0].fields()[4]);

	driver_unregister(&drv);
	EXPECT_EQ(nullptr, drv.p);
	EXPECT_FALSE(sysfs_has("bus/ktbus/drivers/ktdrv"));
	EXPECT_EQ(nullptr, driver_find("ktdrv", &bus));
	msgs = catcher.take();
	ASSERT_EQ(1u, msgs.size());
	EXPECT_EQ("remove@/bus/ktbus/drivers/ktdrv", msgs[0].fields()[0]);

	driver_unregister(&drv);
	EXPECT_NE(std::string::npos, host_log_take().find("Unexpected driver unregister!"));
}

TEST_F(Drivers, NamesAreUniquePerBus)
{
	struct device_driver a = {}, b = {}, c = {};
	a.name = b.name = c.name = "dup";
	a.bus = b.bus = &bus;
	c.bus = &other;

	ASSERT_EQ(0, driver_register(&a));
	EXPECT_EQ(-EBUSY, driver_register(&b));
	EXPECT_NE(std::string::npos, host_log_take().find("Error: Driver 'dup' is already registered, aborting..."));
	EXPECT_EQ(nullptr, b.p);
	EXPECT_EQ(&a, driver_find("dup", &bus)) << "the first is untouched";
	EXPECT_EQ(0, driver_register(&c));
	driver_unregister(&a);
	driver_unregister(&c);
}

TEST_F(Drivers, UnregisteredBusAndOldStyleMethods)
{
	struct bus_type nowhere = {};
	nowhere.name = "nowhere";
	struct device_driver drv = {};
	drv.name = "lost";
	drv.bus = &nowhere;
	EXPECT_EQ(-EINVAL, driver_register(&drv));
	EXPECT_NE(std::string::npos, host_log_take().find("Driver 'lost' was unable to register with bus_type 'nowhere' "
							   "because the bus was not initialized."));

	// Both the bus and the driver probe: a warning, and it registers anyway.
	bus.probe = probe_stub;
	drv.bus = &bus;
	drv.probe = probe_stub;
	EXPECT_EQ(0, driver_register(&drv));
	EXPECT_NE(std::string::npos, host_log_take().find("Driver 'lost' needs updating - please use bus_type methods"));
	driver_unregister(&drv);
	bus.probe = nullptr;
}

ssize_t version_show(struct device_driver *, char *buf) { return sysfs_emit(buf, "1.0\n"); }
struct driver_attribute driver_attr_version = __ATTR_RO(version);
struct attribute *drv_attrs[] = { &driver_attr_version.attr, nullptr };
const struct attribute_group drv_group = { "info", nullptr, nullptr, drv_attrs, nullptr };
const struct attribute_group *drv_groups[] = { &drv_group, nullptr };

TEST_F(Drivers, FilesGroupsAndBoundDevices)
{
	struct device_driver drv = {};
	drv.name = "files";
	drv.bus = &bus;
	drv.groups = drv_groups;
	ASSERT_EQ(0, driver_register(&drv));
	EXPECT_TRUE(sysfs_has("bus/ktbus/drivers/files/info/version"));

	struct driver_attribute extra = { { "extra", 0444 }, version_show, nullptr };
	EXPECT_EQ(0, driver_create_file(&drv, &extra));
	EXPECT_TRUE(sysfs_has("bus/ktbus/drivers/files/extra"));
	driver_remove_file(&drv, &extra);
	EXPECT_FALSE(sysfs_has("bus/ktbus/drivers/files/extra"));
	EXPECT_EQ(-EINVAL, driver_create_file(nullptr, &extra));

	// Devices bound to the driver, as the binding code links them.
	TestDevice d0("d0"), d1("d1"), d2("d2");
	for (TestDevice *d : { &d0, &d1, &d2 })
		klist_add_tail(&d->p.knode_driver, &drv.p->klist_devices);
	std::vector<std::string> seen;
	auto collect = [](struct device *dev, void *data) -> int {
		static_cast<std::vector<std::string> *>(data)->push_back(dev_name(dev));
		return 0;
	};
	EXPECT_EQ(0, driver_for_each_device(&drv, nullptr, &seen, collect));
	EXPECT_EQ((std::vector<std::string>{ "d0", "d1", "d2" }), seen);
	seen.clear();
	EXPECT_EQ(0, driver_for_each_device(&drv, &d0.dev, &seen, collect));
	EXPECT_EQ((std::vector<std::string>{ "d1", "d2" }), seen) << "starts after start";
	auto stop_at_d1 = [](struct device *dev, void *) -> int { return strcmp(dev_name(dev), "d1") ? 0 : 7; };
	EXPECT_EQ(7, driver_for_each_device(&drv, nullptr, nullptr, stop_at_d1));
	EXPECT_EQ(-EINVAL, driver_for_each_device(nullptr, nullptr, nullptr, stop_at_d1));

	auto by_name = [](struct device *dev, const void *name) -> int { return !strcmp(dev_name(dev), (const char *)name); };
	EXPECT_EQ(&d2.dev, driver_find_device(&drv, nullptr, "d2", by_name));
	EXPECT_EQ(nullptr, driver_find_device(&drv, &d2.dev, "d2", by_name));
	EXPECT_EQ(nullptr, driver_find_device(nullptr, nullptr, "d2", by_name));

	for (TestDevice *d : { &d0, &d1, &d2 })
		klist_del(&d->p.knode_driver);
	driver_unregister(&drv);
}

TEST(DriverOverride, SetClearAndCut)
{
	struct device dev = {};
	const char *slot = nullptr;
	struct Case {
		std::string text;
		size_t count;
		const char *stored;
	} cases[] = {
		{ "uart", 4, "uart" },
		{ "uart\n", 5, "uart" },
		{ "\n", 1, nullptr },
		{ "spi", 3, "spi" },
		{ std::string("ab\0cd", 5), 5, "ab" },
		{ "", 0, nullptr },
		{ "one\ntwo", 7, "one" },
	};
	for (const Case &c : cases) {
		EXPECT_EQ(0, driver_set_override(&dev, &slot, c.text.data(), c.count)) << c.text;
		if (c.stored)
			EXPECT_STREQ(c.stored, slot) << c.text;
		else
			EXPECT_EQ(nullptr, slot) << c.text;
	}
	std::string page(4095, 'x');
	EXPECT_EQ(-EINVAL, driver_set_override(&dev, &slot, page.c_str(), page.size()));
	EXPECT_EQ(0, driver_set_override(&dev, &slot, page.c_str(), page.size() - 1));
	EXPECT_EQ(4094u, strlen(slot));
	EXPECT_EQ(-EINVAL, driver_set_override(&dev, nullptr, "x", 1));
	EXPECT_EQ(-EINVAL, driver_set_override(&dev, &slot, nullptr, 1));
	host_alloc_fail(0, 1);
	EXPECT_EQ(-ENOMEM, driver_set_override(&dev, &slot, "y", 1));
	host_alloc_fail(-1, 0);
	EXPECT_EQ(4094u, strlen(slot)) << "unchanged on failure";
	EXPECT_EQ(0, driver_set_override(&dev, &slot, "", 0));
}

// Classes.
int class_releases;
void count_class_release(struct class_ *) { class_releases++; }

ssize_t answer_show(struct class_ *, struct class_attribute *, char *buf) { return sysfs_emit(buf, "42\n"); }
struct class_attribute class_attr_answer = __ATTR(answer, 0444, answer_show, nullptr);
char version_text[] = "v1";
CLASS_ATTR_STRING(version, 0444, version_text);

struct Classes : ::testing::Test {
	UeventCatcher catcher;
	void SetUp() override
	{
		driver_core_up();
		class_releases = 0;
		catcher.take();
		host_log_take();
	}
};

TEST_F(Classes, RegisterFilesAndUnregister)
{
	struct class_ cls = {};
	cls.name = "ktclass";
	cls.class_release = count_class_release;
	ASSERT_EQ(0, class_register(&cls));
	EXPECT_TRUE(sysfs_has("class/ktclass"));
	EXPECT_EQ(sysfs_dev_char_kobj, cls.dev_kobj);
	auto msgs = catcher.take();
	ASSERT_EQ(1u, msgs.size());
	EXPECT_EQ("add@/class/ktclass", msgs[0].fields()[0]);
	EXPECT_EQ("SUBSYSTEM=class", msgs[0].fields()[3]);

	ASSERT_EQ(0, class_create_file(&cls, &class_attr_answer));
	ASSERT_EQ(0, class_create_file(&cls, &class_attr_version.attr));
	EXPECT_TRUE(sysfs_has("class/ktclass/answer"));
	alignas(4096) static char page[4096];
	const struct sysfs_ops *ops = cls.p->subsys.kobj.ktype->sysfs_ops;
	EXPECT_EQ(3, ops->show(&cls.p->subsys.kobj, &class_attr_answer.attr, page));
	EXPECT_STREQ("42\n", page);
	EXPECT_EQ(3, ops->show(&cls.p->subsys.kobj, &class_attr_version.attr.attr, page));
	EXPECT_STREQ("v1\n", page);
	EXPECT_EQ(-EIO, ops->store(&cls.p->subsys.kobj, &class_attr_answer.attr, "1", 1));
	class_remove_file(&cls, &class_attr_answer);
	EXPECT_FALSE(sysfs_has("class/ktclass/answer"));
	EXPECT_EQ(-EINVAL, class_create_file(nullptr, &class_attr_answer));

	// The same name again is refused and leaves the first alone.
	struct class_ twin = {};
	twin.name = "ktclass";
	EXPECT_EQ(-EEXIST, class_register(&twin));
	EXPECT_EQ(nullptr, twin.p);
	host_log_take();

	class_unregister(&cls);
	EXPECT_FALSE(sysfs_has("class/ktclass"));
	EXPECT_EQ(1, class_releases);
	EXPECT_EQ(nullptr, cls.p);
	msgs = catcher.take();
	ASSERT_EQ(1u, msgs.size());
	EXPECT_EQ("remove@/class/ktclass", msgs[0].fields()[0]);
}

TEST_F(Classes, CreateAndDestroy)
{
	struct class_ *cls = class_create(nullptr, "ktcreated");
	ASSERT_FALSE(IS_ERR(cls));
	EXPECT_TRUE(sysfs_has("class/ktcreated"));
	class_destroy(cls); // frees it
	EXPECT_FALSE(sysfs_has("class/ktcreated"));

	class_destroy(nullptr);
	class_destroy((struct class_ *)ERR_PTR(-ENOMEM));

	host_alloc_fail(0, 1);
	cls = class_create(nullptr, "ktnomem");
	host_alloc_fail(-1, 0);
	EXPECT_EQ(-ENOMEM, PTR_ERR(cls));
	EXPECT_FALSE(sysfs_has("class/ktnomem"));
}

struct attribute *answer_attrs[] = { &class_attr_answer.attr, nullptr };
const struct attribute_group answer_group = { "same", nullptr, nullptr, answer_attrs, nullptr };
const struct attribute_group *clashing_groups[] = { &answer_group, &answer_group, nullptr };

TEST_F(Classes, FailedGroupsRemoveTheClass)
{
	struct class_ cls = {};
	cls.name = "ktbadgroups";
	cls.class_groups = clashing_groups;
	EXPECT_EQ(-EEXIST, class_register(&cls));
	EXPECT_EQ(nullptr, cls.p);
	EXPECT_FALSE(sysfs_has("class/ktbadgroups"));
	host_log_take();

	// Used before (or without) registration.
	EXPECT_EQ(nullptr, class_find_device(&cls, nullptr, nullptr, nullptr));
	EXPECT_NE(std::string::npos,
		  host_log_take().find("class_find_device called for class 'ktbadgroups' before it was initialized"));
	EXPECT_EQ(-EINVAL, class_for_each_device(&cls, nullptr, nullptr, nullptr));
	EXPECT_NE(std::string::npos,
		  host_log_take().find("class_for_each_device called for class 'ktbadgroups' before it was initialized"));
	EXPECT_EQ(-EINVAL, class_for_each_device(nullptr, nullptr, nullptr, nullptr));
}

std::vector<std::string> intf_log;
int intf_add(struct device *dev, struct class_interface *) { intf_log.push_back(std::string("+") + dev_name(dev)); return 0; }
void intf_remove(struct device *dev, struct class_interface *) { intf_log.push_back(std::string("-") + dev_name(dev)); }

TEST_F(Classes, DevicesInterfacesAndIteration)
{
	struct class_ cls = {};
	cls.name = "ktdevs";
	ASSERT_EQ(0, class_register(&cls));
	static const struct device_type disk = { "disk" };
	TestDevice a("a"), b("b"), c("c");
	b.dev.type = &disk;
	for (TestDevice *d : { &a, &b, &c }) {
		d->dev.class_ = &cls;
		klist_add_tail(&d->p.knode_class, &cls.p->klist_devices);
	}

	struct class_dev_iter iter;
	class_dev_iter_init(&iter, &cls, nullptr, &disk);
	EXPECT_EQ(&b.dev, class_dev_iter_next(&iter));
	EXPECT_EQ(nullptr, class_dev_iter_next(&iter));
	class_dev_iter_exit(&iter);

	auto by_name = [](struct device *dev, const void *name) -> int { return !strcmp(dev_name(dev), (const char *)name); };
	EXPECT_EQ(&c.dev, class_find_device(&cls, nullptr, "c", by_name));
	EXPECT_EQ(nullptr, class_find_device(&cls, &c.dev, "c", by_name));
	int count = 0;
	auto counter = [](struct device *, void *n) -> int { ++*(int *)n; return 0; };
	EXPECT_EQ(0, class_for_each_device(&cls, &a.dev, &count, counter));
	EXPECT_EQ(2, count);

	// An interface learns of the devices present, and of those left at the end.
	struct class_interface intf = {};
	intf.class_ = &cls;
	intf.add_dev = intf_add;
	intf.remove_dev = intf_remove;
	intf_log.clear();
	unsigned int refs = kref_read(&cls.p->subsys.kobj.kref);
	ASSERT_EQ(0, class_interface_register(&intf));
	EXPECT_EQ(refs + 1, kref_read(&cls.p->subsys.kobj.kref)) << "the interface holds the class";
	klist_del(&a.p.knode_class);
	class_interface_unregister(&intf);
	EXPECT_EQ((std::vector<std::string>{ "+a", "+b", "+c", "-b", "-c" }), intf_log);
	EXPECT_EQ(refs, kref_read(&cls.p->subsys.kobj.kref));

	struct class_interface homeless = {};
	EXPECT_EQ(-ENODEV, class_interface_register(&homeless));
	EXPECT_EQ(-ENODEV, class_interface_register(nullptr));
	class_interface_unregister(&homeless);

	klist_del(&b.p.knode_class);
	klist_del(&c.p.knode_class);
	class_unregister(&cls);
}

TEST_F(Classes, CompatibilityLinks)
{
	struct class_compat *compat = class_compat_register("ktcompat");
	ASSERT_NE(nullptr, compat);
	EXPECT_TRUE(sysfs_has("class/ktcompat"));

	struct kobject *devdir = kobject_create_and_add("ktcompat_devs", nullptr);
	TestDevice dev("dev0"), peer("peer");
	ASSERT_EQ(0, kobject_add(&dev.dev.kobj, devdir, "dev0"));
	ASSERT_EQ(0, kobject_add(&peer.dev.kobj, devdir, "peer"));

	ASSERT_EQ(0, class_compat_create_link(compat, &dev.dev, &peer.dev));
	EXPECT_TRUE(sysfs_has("class/ktcompat/dev0"));
	EXPECT_TRUE(sysfs_has("ktcompat_devs/dev0/device"));
	struct kernfs_node *link = kernfs_walk_and_get(sysfs_root_kn, "class/ktcompat/dev0");
	EXPECT_EQ(dev.dev.kobj.sd, link->target_kn);
	kernfs_put(link);
	class_compat_remove_link(compat, &dev.dev, &peer.dev);
	EXPECT_FALSE(sysfs_has("class/ktcompat/dev0"));
	EXPECT_FALSE(sysfs_has("ktcompat_devs/dev0/device"));

	// A "device" link that cannot be made leaves no link behind.
	struct kobject *squatter = kobject_create_and_add("device", &dev.dev.kobj);
	host_log_take();
	EXPECT_EQ(-EEXIST, class_compat_create_link(compat, &dev.dev, &peer.dev));
	EXPECT_FALSE(sysfs_has("class/ktcompat/dev0"));
	host_log_take();
	kobject_put(squatter);

	class_compat_unregister(compat);
	EXPECT_FALSE(sysfs_has("class/ktcompat"));
	kobject_del(&dev.dev.kobj);
	kobject_del(&peer.dev.kobj);
	kobject_put(devdir);
}

// Device log messages.
struct Record {
	printk_info info;
	std::string text;
};

bool newest_record(Record *out)
{
	u64 next = prb_next_seq(prb);
	char buf[1024];
	printk_record r;
	prb_rec_init_rd(&r, &out->info, buf, sizeof(buf));
	if (!next || !prb_read_valid(prb, next - 1, &r))
		return false;
	out->text.assign(buf, std::min<size_t>(out->info.text_len, sizeof(buf)));
	return true;
}

TEST(DevPrintk, DriverDeviceAndIdentity)
{
	struct bus_type platform = {};
	platform.name = "platform";
	struct device_driver uart = {};
	uart.name = "uart";
	struct device dev = {};
	dev.init_name = "uart0";
	dev.bus = &platform;
	dev.driver = &uart;

	Record r;
	dev_err(&dev, "lost %d bytes\n", 3);
	ASSERT_TRUE(newest_record(&r));
	EXPECT_EQ("uart uart0: lost 3 bytes", r.text);
	EXPECT_EQ(LOGLEVEL_ERR, r.info.level);
	EXPECT_STREQ("platform", r.info.dev_info.subsystem);
	EXPECT_STREQ("+platform:uart0", r.info.dev_info.device);

	// Without a driver the bus names it; the kobject name stands in for the
	// initial name.
	dev.driver = nullptr;
	dev.init_name = nullptr;
	ASSERT_EQ(0, kobject_set_name(&dev.kobj, "uart1"));
	dev_info(&dev, "up\n");
	ASSERT_TRUE(newest_record(&r));
	EXPECT_EQ("platform uart1: up", r.text);
	EXPECT_STREQ("+platform:uart1", r.info.dev_info.device);
	kfree_const(dev.kobj.name);
}

TEST(DevPrintk, IdentifierForms)
{
	struct class_ tty = {}, block = {}, net = {}, longname = {};
	tty.name = "tty";
	block.name = "block";
	net.name = "net";
	longname.name = "averyveryverylongsubsystem";
	struct net_device ndev = {};
	ndev.ifindex = 2;
	ndev.dev.init_name = "eth0";
	ndev.dev.class_ = &net;
	struct device ttydev = {}, disk = {}, odd = {}, bare = {};
	ttydev.init_name = "ttyS0";
	ttydev.class_ = &tty;
	ttydev.devt = MKDEV(4, 64);
	disk.init_name = "sda";
	disk.class_ = &block;
	disk.devt = MKDEV(8, 0);
	odd.init_name = "odd";
	odd.class_ = &longname;
	bare.init_name = "bare";

	struct Case {
		struct device *dev;
		const char *subsystem;
		const char *device;
		const char *text;
	} cases[] = {
		{ &ttydev, "tty", "c4:64", "tty ttyS0: x" },
		{ &disk, "block", "b8:0", "block sda: x" },
		{ &ndev.dev, "net", "n2", "net eth0: x" },
		{ &odd, "averyveryverylo", "+averyveryverylongsubsystem:odd", "averyveryverylongsubsystem odd: x" },
		{ &bare, "", "", " bare: x" },
	};
	for (const Case &c : cases) {
		Record r;
		dev_warn(c.dev, "x\n");
		ASSERT_TRUE(newest_record(&r));
		EXPECT_STREQ(c.subsystem, r.info.dev_info.subsystem) << c.text;
		EXPECT_STREQ(c.device, r.info.dev_info.device) << c.text;
		EXPECT_EQ(c.text, r.text);
		EXPECT_EQ(LOGLEVEL_WARNING, r.info.level);
	}
}

TEST(DevPrintk, LevelsAndNullDevice)
{
	struct class_ cls = {};
	cls.name = "lv";
	struct device dev = {};
	dev.init_name = "d";
	dev.class_ = &cls;
	void (*const fixed[])(const struct device *, const char *, ...) = {
		_dev_emerg, _dev_alert, _dev_crit, _dev_err, _dev_warn, _dev_notice, _dev_info,
	};
	for (int level = 0; level < 7; level++) {
		Record r;
		fixed[level](&dev, "level %d\n", level);
		ASSERT_TRUE(newest_record(&r));
		EXPECT_EQ(level, r.info.level);
		EXPECT_EQ("lv d: level " + std::to_string(level), r.text);
	}
	Record r;
	dev_printk(KERN_NOTICE, &dev, "via %s\n", "dev_printk");
	ASSERT_TRUE(newest_record(&r));
	EXPECT_EQ(LOGLEVEL_NOTICE, r.info.level);
	EXPECT_EQ("lv d: via dev_printk", r.text);
	EXPECT_GT(dev_printk_emit(LOGLEVEL_INFO, &dev, "raw %d\n", 1), 0);
	ASSERT_TRUE(newest_record(&r));
	EXPECT_EQ("raw 1", r.text);
	EXPECT_STREQ("+lv:d", r.info.dev_info.device);

	host_log_take();
	dev_err(nullptr, "nobody %d\n", 1);
	EXPECT_EQ(std::string(KERN_ERR "(NULL device *): nobody 1\n"), host_log_take());
}

// The "driver_async_probe=" list: whole names, "*" for every
// default-strategy driver, names after "*" as exceptions.
TEST(AsyncProbe, DecisionFromTheOptionAndTheDriver)
{
	static const struct {
		const char *option;
		const char *name;
		enum probe_type type;
		bool async;
	} rows[] = {
		{ "", "a", PROBE_DEFAULT_STRATEGY, false },
		{ "a,b", "a", PROBE_DEFAULT_STRATEGY, true },
		{ "a,b", "b", PROBE_DEFAULT_STRATEGY, true },
		{ "a,b", "c", PROBE_DEFAULT_STRATEGY, false },
		{ "ab", "a", PROBE_DEFAULT_STRATEGY, false },
		{ "*", "x", PROBE_DEFAULT_STRATEGY, true },
		{ "*,a", "a", PROBE_DEFAULT_STRATEGY, false },
		{ "*,a", "b", PROBE_DEFAULT_STRATEGY, true },
		{ "*", "x", PROBE_FORCE_SYNCHRONOUS, false },
		{ "", "x", PROBE_PREFER_ASYNCHRONOUS, true },
		{ "x", "x", PROBE_FORCE_SYNCHRONOUS, false },
	};
	for (const auto &r : rows) {
		snprintf(async_probe_drv_names, sizeof(async_probe_drv_names), "%s", r.option);
		async_probe_default = parse_option_str(r.option, "*");
		struct device_driver drv = {};
		drv.name = r.name;
		drv.probe_type = r.type;
		EXPECT_EQ(r.async, driver_allows_async_probing(&drv)) << r.option << " / " << r.name;
	}
	async_probe_drv_names[0] = 0;
	async_probe_default = false;
}

} // namespace
