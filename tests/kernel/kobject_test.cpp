// Kernel objects, uevents, klists, drivers and classes on the 32-bit
// target, and device messages through the kernel log.
#include "ktest.h"
#include <telvo/kobject.h>
#include <telvo/kernfs.h>
#include <telvo/klist.h>
#include <telvo/device.h>
#include <telvo/netlink.h>
#include <telvo/net_namespace.h>
#include <telvo/skbuff.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/err.h>
#include "drivers/base/base.h"
#include "kernel/printk/internal.h"

namespace {

static_assert(sizeof(long) == 4, "the image uses 32-bit long");
static_assert(sizeof(struct kobj_uevent_env) == 3 * 4 + 64 * 4 + 4 + 2048 + 4, "environment layout");

int released;
void count_release(struct kobject *kobj)
{
	released++;
	kfree(kobj);
}
const struct kobj_type counted_type = { count_release, &kobj_sysfs_ops, nullptr, nullptr, nullptr, nullptr };

struct kobject *new_obj(struct kset *kset)
{
	auto *kobj = (struct kobject *)kzalloc(sizeof(struct kobject), GFP_KERNEL);
	if (kobj) {
		kobject_init(kobj, &counted_type);
		kobj->kset = kset;
	}
	return kobj;
}

// Whether a log record from sequence number start on contains needle.
bool log_has_from(u64 start, const char *needle)
{
	static char text[PRINTKRB_RECORD_MAX];
	struct printk_info info;
	struct printk_record r;

	prb_rec_init_rd(&r, &info, text, sizeof(text) - 1);
	for (u64 seq = start; prb_read_valid(prb, seq, &r); seq = info.seq + 1) {
		text[info.text_len < sizeof(text) - 1 ? info.text_len : sizeof(text) - 1] = 0;
		if (strstr(text, needle))
			return true;
	}
	return false;
}

bool sysfs_has(const char *path)
{
	struct kernfs_node *kn = kernfs_walk_and_get(sysfs_root_kn, path);
	kernfs_put(kn);
	return kn != nullptr;
}

// The last uevent datagram broadcast while the catcher was listening.
struct Catch {
	struct netlink_listener l; // first: deliver finds the catcher
	char data[UEVENT_BUFFER_SIZE + 256];
	unsigned int len;
	int count;
};

void catch_deliver(struct netlink_listener *l, struct sk_buff *skb)
{
	auto *c = (struct Catch *)l;
	c->len = skb->len < sizeof(c->data) ? skb->len : sizeof(c->data);
	memcpy(c->data, skb->data, c->len);
	c->count++;
	kfree_skb(skb);
}

// Start-up made the uevent sockets.
void catch_start(struct Catch *c)
{
	memset(c, 0, sizeof(*c));
	c->l.net = &init_net;
	c->l.protocol = NETLINK_KOBJECT_UEVENT;
	c->l.group = 1;
	c->l.deliver = catch_deliver;
	netlink_listener_add(&c->l);
}

// The i-th NUL-terminated string of the datagram, or NULL.
const char *catch_field(const struct Catch *c, int i)
{
	unsigned int at = 0;
	while (i-- > 0) {
		at += strnlen(c->data + at, c->len - at) + 1;
		if (at >= c->len)
			return nullptr;
	}
	return c->data + at;
}

KTEST(kobject, names_placement_and_release)
{
	struct kset *k = kset_create_and_add("ktest_k", nullptr, nullptr);
	KASSERT_TRUE(k != nullptr);
	struct kobject *a = new_obj(k), *b = new_obj(nullptr), *top = new_obj(nullptr);
	KASSERT_TRUE(a && b && top);

	released = 0;
	KEXPECT_EQ(kobject_add(a, nullptr, "%s", "x/y"), 0);
	KEXPECT_STREQ(kobject_name(a), "x!y");
	KEXPECT_TRUE(sysfs_has("ktest_k/x!y"));
	KEXPECT_EQ(kobject_add(b, a, "child"), 0);
	KEXPECT_EQ(kobject_add(top, nullptr, "ktest_top"), 0);
	KEXPECT_TRUE(top->sd->parent == sysfs_root_kn);

	char *path = kobject_get_path(b, GFP_KERNEL);
	KEXPECT_STREQ(path, "/ktest_k/x!y/child");
	kfree(path);

	// The last put of the child releases it, then its parent.
	kobject_put(a);
	KEXPECT_EQ(released, 0);
	kobject_put(b);
	KEXPECT_EQ(released, 2);
	KEXPECT_FALSE(sysfs_has("ktest_k/x!y"));
	kobject_put(top);
	KEXPECT_EQ(released, 3);
	kset_unregister(k);
}

KTEST(kobject, duplicate_is_refused)
{
	struct kobject *first = new_obj(nullptr), *second = new_obj(nullptr);
	KASSERT_TRUE(first && second);
	KEXPECT_EQ(kobject_add(first, nullptr, "ktest_dup"), 0);
	KEXPECT_EQ(kobject_add(second, nullptr, "ktest_dup"), -EEXIST);
	KEXPECT_FALSE(second->state_in_sysfs);
	kobject_put(second);
	kobject_put(first);
}

KTEST(kobject, uevent_datagram_and_limits)
{
	static struct Catch c;
	catch_start(&c);
	struct kset *k = kset_create_and_add("ktest_ue", nullptr, nullptr);
	struct kobject *o = new_obj(k);
	KASSERT_TRUE(k && o);
	KEXPECT_EQ(kobject_add(o, nullptr, "o"), 0);

	u64 seq = uevent_seqnum;
	KEXPECT_EQ(kobject_uevent(o, KOBJ_ADD), 0);
	KEXPECT_EQ(uevent_seqnum, seq + 1);
	KASSERT_EQ(c.count, 1);
	KEXPECT_STREQ(catch_field(&c, 0), "add@/ktest_ue/o");
	KEXPECT_STREQ(catch_field(&c, 1), "ACTION=add");
	KEXPECT_STREQ(catch_field(&c, 2), "DEVPATH=/ktest_ue/o");
	KEXPECT_STREQ(catch_field(&c, 3), "SUBSYSTEM=ktest_ue");
	char seqvar[32];
	snprintf(seqvar, sizeof(seqvar), "SEQNUM=%llu", seq + 1);
	KEXPECT_STREQ(catch_field(&c, 4), seqvar);
	KEXPECT_TRUE(catch_field(&c, 5) == nullptr);

	// The object announced itself, so its last put says "remove".
	kobject_put(o);
	KEXPECT_EQ(c.count, 2);
	KEXPECT_STREQ(catch_field(&c, 0), "remove@/ktest_ue/o");
	netlink_listener_del(&c.l);
	kset_unregister(k);

	auto *env = (struct kobj_uevent_env *)kzalloc(sizeof(struct kobj_uevent_env), GFP_KERNEL);
	KASSERT_TRUE(env != nullptr);
	for (int i = 0; i < UEVENT_NUM_ENVP; i++)
		KEXPECT_EQ(add_uevent_var(env, "K%d=1", i), 0);
	u64 start = prb_next_seq(prb);
	KEXPECT_EQ(add_uevent_var(env, "K64=1"), -ENOMEM);
	KEXPECT_TRUE(log_has_from(start, "add_uevent_var: too many keys"));
	memset(env, 0, sizeof(*env));
	static char big[UEVENT_BUFFER_SIZE];
	memset(big, 'x', sizeof(big) - 3);
	big[sizeof(big) - 3] = 0;
	KEXPECT_EQ(add_uevent_var(env, "A=%s", big), 0);
	KEXPECT_EQ(env->buflen, UEVENT_BUFFER_SIZE);
	start = prb_next_seq(prb);
	KEXPECT_EQ(add_uevent_var(env, "B"), -ENOMEM);
	KEXPECT_TRUE(log_has_from(start, "add_uevent_var: buffer size too small"));
	kfree(env);
}

struct item {
	struct klist_node node;
	int puts;
};

void item_put(struct klist_node *n) { ((struct item *)n)->puts++; }

KTEST(kobject, klist_walker_survives_delete)
{
	static struct item items[3];
	struct klist k;
	klist_init(&k, nullptr, item_put);
	memset(items, 0, sizeof(items));
	for (struct item &it : items)
		klist_add_tail(&it.node, &k);

	struct klist_iter i;
	klist_iter_init(&k, &i);
	KASSERT_TRUE(klist_next(&i) == &items[0].node);
	klist_del(&items[0].node);
	klist_del(&items[1].node);
	KEXPECT_EQ(items[0].puts, 0);
	KEXPECT_EQ(items[1].puts, 1);
	KEXPECT_TRUE(klist_next(&i) == &items[2].node);
	KEXPECT_EQ(items[0].puts, 1);
	KEXPECT_FALSE(klist_node_attached(&items[0].node));
	KEXPECT_TRUE(klist_next(&i) == nullptr);
	klist_iter_exit(&i);
	klist_remove(&items[2].node);
	KEXPECT_EQ(items[2].puts, 1);
}

int intf_adds;
int count_add(struct device *, struct class_interface *)
{
	intf_adds++;
	return 0;
}

KTEST(kobject, drivers_and_classes)
{
	// Start-up made /sys/bus and /sys/class.
	KASSERT_TRUE(bus_kset != nullptr);
	KASSERT_TRUE(class_kset != nullptr);
	KEXPECT_TRUE(sysfs_has("bus"));
	KEXPECT_TRUE(sysfs_has("class"));

	static struct bus_type bus = {};
	bus.name = "ktbus";
	KASSERT_EQ(bus_register(&bus), 0);
	static struct device_driver drv = {}, twin = {};
	drv.name = twin.name = "ktdrv";
	drv.bus = twin.bus = &bus;
	KEXPECT_EQ(driver_register(&drv), 0);
	KEXPECT_TRUE(sysfs_has("bus/ktbus/drivers/ktdrv"));
	KEXPECT_EQ(driver_register(&twin), -EBUSY);
	KEXPECT_TRUE(driver_find("ktdrv", &bus) == &drv);
	driver_unregister(&drv);
	KEXPECT_FALSE(sysfs_has("bus/ktbus/drivers/ktdrv"));
	bus_unregister(&bus);

	static struct class_ cls = {};
	cls.name = "ktclass";
	KASSERT_EQ(class_register(&cls), 0);
	KEXPECT_TRUE(sysfs_has("class/ktclass"));
	static struct device dev = {};
	static struct device_private priv = {};
	priv.device = &dev;
	dev.p = &priv;
	dev.class_ = &cls;
	klist_add_tail(&priv.knode_class, &cls.p->klist_devices);
	static struct class_interface intf = {};
	intf.class_ = &cls;
	intf.add_dev = count_add;
	intf_adds = 0;
	KEXPECT_EQ(class_interface_register(&intf), 0);
	KEXPECT_EQ(intf_adds, 1);
	class_interface_unregister(&intf);
	klist_del(&priv.knode_class);
	class_unregister(&cls);
	KEXPECT_FALSE(sysfs_has("class/ktclass"));
	KEXPECT_TRUE(cls.p == nullptr);

	class_destroy((struct class_ *)ERR_PTR(-ENOMEM));
}

KTEST(kobject, device_messages_in_the_log)
{
	static struct bus_type platform = {};
	platform.name = "platform";
	static struct device_driver uart = {};
	uart.name = "uart";
	static struct device dev = {};
	dev.init_name = "uart0";
	dev.bus = &platform;
	dev.driver = &uart;

	u64 seq = prb_next_seq(prb);
	dev_info(&dev, "device message %d\n", 1);
	static char text[128];
	struct printk_info info;
	struct printk_record r;
	prb_rec_init_rd(&r, &info, text, sizeof(text));
	KASSERT_TRUE(prb_read_valid(prb, seq, &r));
	KEXPECT_EQ(info.level, LOGLEVEL_INFO);
	KEXPECT_EQ(info.text_len, strlen("uart uart0: device message 1"));
	KEXPECT_EQ(memcmp(text, "uart uart0: device message 1", info.text_len), 0);
	KEXPECT_STREQ(info.dev_info.subsystem, "platform");
	KEXPECT_STREQ(info.dev_info.device, "+platform:uart0");

	static struct class_ tty = {};
	tty.name = "tty";
	static struct device ttydev = {};
	ttydev.init_name = "ttyS0";
	ttydev.class_ = &tty;
	ttydev.devt = MKDEV(4, 64);
	seq = prb_next_seq(prb);
	dev_warn(&ttydev, "character device\n");
	KASSERT_TRUE(prb_read_valid(prb, seq, &r));
	KEXPECT_STREQ(info.dev_info.device, "c4:64");
	KEXPECT_EQ(info.level, LOGLEVEL_WARNING);
}

} // namespace
