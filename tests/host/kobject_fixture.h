#pragma once
// Helpers of the kernel-object, uevent and driver-core tests: a test object
// type, sysfs lookups and a catcher of the uevents sent on netlink.
#include <mutex>
#include <string>
#include <vector>
#include <telvo/kobject.h>
#include <telvo/device.h>
#include <telvo/kernfs.h>
#include <telvo/netlink.h>
#include <telvo/net_namespace.h>
#include <telvo/skbuff.h>

// An object with a release that records its name and frees it.
struct TestObj {
	struct kobject kobj;
	int *released = nullptr;
	std::vector<std::string> *order = nullptr;
	const void *tag = nullptr;

	static void release(struct kobject *kobj)
	{
		TestObj *o = reinterpret_cast<TestObj *>(kobj);
		if (o->released)
			++*o->released;
		if (o->order)
			o->order->push_back(kobject_name(kobj));
		delete o;
	}

	static const struct kobj_type *type()
	{
		static const struct kobj_type t = { release, &kobj_sysfs_ops, nullptr, nullptr, nullptr, nullptr };
		return &t;
	}

	// Initialised, with a kset if given, not added.
	static TestObj *make(struct kset *kset = nullptr, const struct kobj_type *t = nullptr)
	{
		TestObj *o = new TestObj{};
		kobject_init(&o->kobj, t ? t : type());
		o->kobj.kset = kset;
		return o;
	}
};
static_assert(offsetof(TestObj, kobj) == 0);

// Whether a path below the top of sysfs exists.
inline bool sysfs_has(const char *path)
{
	struct kernfs_node *kn = kernfs_walk_and_get(sysfs_root_kn, path);
	kernfs_put(kn);
	return kn != nullptr;
}

// Collects the datagrams broadcast on NETLINK_KOBJECT_UEVENT group 1 (and
// acknowledgements sent to its port) while it lives.
class UeventCatcher {
public:
	struct Msg {
		std::string data;
		struct netlink_skb_parms parms;
		// The NUL-separated strings of the datagram.
		std::vector<std::string> fields() const
		{
			std::vector<std::string> out;
			size_t at = 0;
			while (at < data.size()) {
				size_t end = data.find('\0', at);
				if (end == std::string::npos)
					end = data.size();
				out.push_back(data.substr(at, end - at));
				at = end + 1;
			}
			return out;
		}
	};

	// The uevent sockets of the namespaces, made once.
	static void sockets_up()
	{
		static bool initialised;
		if (!initialised) {
			EXPECT_EQ(0, kobject_uevent_init());
			initialised = true;
		}
	}

	explicit UeventCatcher(u32 portid = 0)
	{
		sockets_up();
		hook_.l.net = &init_net;
		hook_.l.protocol = NETLINK_KOBJECT_UEVENT;
		hook_.l.group = 1;
		hook_.l.portid = portid;
		hook_.l.deliver = deliver;
		hook_.owner = this;
		netlink_listener_add(&hook_.l);
	}
	~UeventCatcher() { netlink_listener_del(&hook_.l); }

	std::vector<Msg> take()
	{
		std::lock_guard<std::mutex> g(lock_);
		std::vector<Msg> out;
		out.swap(msgs_);
		return out;
	}

private:
	struct Hook {
		struct netlink_listener l; // first: the listener finds its hook
		UeventCatcher *owner;
	};

	static void deliver(struct netlink_listener *l, struct sk_buff *skb)
	{
		UeventCatcher *c = reinterpret_cast<Hook *>(l)->owner;
		{
			std::lock_guard<std::mutex> g(c->lock_);
			c->msgs_.push_back({ std::string((const char *)skb->data, skb->len), NETLINK_CB(skb) });
		}
		kfree_skb(skb);
	}

	Hook hook_ = {};
	std::mutex lock_;
	std::vector<Msg> msgs_;
};

// Makes sure uevent sockets exist even for tests that catch nothing.
inline void uevent_sockets_up()
{
	UeventCatcher::sockets_up();
}

// The driver core's sysfs skeleton, as start-up leaves it.
inline void driver_core_up()
{
	uevent_sockets_up();
	if (!devices_kset)
		ASSERT_EQ(0, devices_init());
	if (!bus_kset)
		ASSERT_EQ(0, buses_init());
	if (!class_kset)
		ASSERT_EQ(0, classes_init());
}
