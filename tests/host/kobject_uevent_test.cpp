// Uevents: the environment and its limits, the datagram on netlink, the
// kset's say, automatic "remove", synthetic events and injected messages.
#include "kernel_test.h"
#include "kobject_fixture.h"
#include <telvo/kobject.h>
#include <telvo/slab.h>
#include <telvo/sock.h>
#include <telvo/net_namespace.h>

namespace {

using Fields = std::vector<std::string>;

TEST(UeventEnv, SixtyFourVariables)
{
	auto *env = (struct kobj_uevent_env *)kzalloc(sizeof(struct kobj_uevent_env), GFP_KERNEL);
	for (int i = 0; i < UEVENT_NUM_ENVP; i++)
		ASSERT_EQ(0, add_uevent_var(env, "K%d=%d", i, i));
	EXPECT_STREQ("K63=63", env->envp[63]);
	int buflen = env->buflen;
	host_log_take();
	EXPECT_EQ(-ENOMEM, add_uevent_var(env, "K64=64"));
	EXPECT_NE(std::string::npos, host_log_take().find("add_uevent_var: too many keys"));
	EXPECT_EQ(64, env->envp_idx);
	EXPECT_EQ(buflen, env->buflen);
	kfree(env);
}

TEST(UeventEnv, TwoThousandFortyEightBytes)
{
	auto *env = (struct kobj_uevent_env *)kzalloc(sizeof(struct kobj_uevent_env), GFP_KERNEL);
	std::string big(UEVENT_BUFFER_SIZE - 3, 'x'); // "A=" + big + NUL fills the buffer exactly

	ASSERT_EQ(0, add_uevent_var(env, "A=%s", big.c_str()));
	EXPECT_EQ(UEVENT_BUFFER_SIZE, env->buflen);
	host_log_take();
	EXPECT_EQ(-ENOMEM, add_uevent_var(env, "B"));
	EXPECT_NE(std::string::npos, host_log_take().find("add_uevent_var: buffer size too small"));
	EXPECT_EQ(1, env->envp_idx);

	// One byte more than fits: nothing is counted.
	memset(env, 0, sizeof(*env));
	big.push_back('x');
	EXPECT_EQ(-ENOMEM, add_uevent_var(env, "A=%s", big.c_str()));
	EXPECT_EQ(0, env->envp_idx);
	EXPECT_EQ(0, env->buflen);
	host_log_take();
	kfree(env);
}

// A kset whose callbacks are steered by the test.
struct KsetKnobs {
	bool reject = false;
	const char *name = nullptr;
	bool use_name = false;
	std::vector<std::string> vars;
	int extra_count = 0;
};
KsetKnobs knobs;

int knob_filter(const struct kobject *) { return !knobs.reject; }
const char *knob_name(const struct kobject *kobj) { return knobs.use_name ? knobs.name : kobject_name(kobj->kset ? &kobj->kset->kobj : kobj); }
int knob_uevent(const struct kobject *, struct kobj_uevent_env *env)
{
	for (const std::string &v : knobs.vars) {
		int r = add_uevent_var(env, "%s", v.c_str());
		if (r)
			return r;
	}
	for (int i = 0; i < knobs.extra_count; i++) {
		int r = add_uevent_var(env, "E%d=1", i);
		if (r)
			return r;
	}
	return 0;
}
const struct kset_uevent_ops knob_ops = { knob_filter, knob_name, knob_uevent };

struct Uevents : ::testing::Test {
	UeventCatcher catcher;
	struct kset *k = nullptr;

	void SetUp() override
	{
		knobs = KsetKnobs{};
		k = kset_create_and_add("ktest_ue", &knob_ops, nullptr);
		ASSERT_NE(nullptr, k);
		catcher.take();
	}
	void TearDown() override
	{
		knobs = KsetKnobs{};
		kset_unregister(k);
		catcher.take();
	}
	TestObj *add(const char *name)
	{
		TestObj *o = TestObj::make(k);
		EXPECT_EQ(0, kobject_add(&o->kobj, nullptr, "%s", name));
		return o;
	}
};

TEST_F(Uevents, DatagramLayout)
{
	TestObj *o = add("obj");
	knobs.vars = { "FOO=bar" };
	char extra[] = "X=1";
	char *envp[] = { extra, nullptr };
	u64 seq = uevent_seqnum;

	ASSERT_EQ(0, kobject_uevent_env(&o->kobj, KOBJ_ADD, envp));
	EXPECT_EQ(seq + 1, uevent_seqnum);
	auto msgs = catcher.take();
	ASSERT_EQ(1u, msgs.size());
	std::string seqvar = "SEQNUM=" + std::to_string(seq + 1);
	EXPECT_EQ((Fields{ "add@/ktest_ue/obj", "ACTION=add", "DEVPATH=/ktest_ue/obj", "SUBSYSTEM=ktest_ue", "X=1",
			   "FOO=bar", seqvar }),
		  msgs[0].fields());
	EXPECT_EQ('\0', msgs[0].data.back()) << "every string ends with its NUL";
	EXPECT_EQ(1u, msgs[0].parms.dst_group);
	EXPECT_EQ(0u, msgs[0].parms.portid);
	EXPECT_EQ(0u, msgs[0].parms.creds.uid.val);
	EXPECT_EQ(0u, msgs[0].parms.creds.gid.val);
	EXPECT_TRUE(o->kobj.state_add_uevent_sent);

	// The kset's name callback names the subsystem.
	knobs.use_name = true;
	knobs.name = "custom";
	ASSERT_EQ(0, kobject_uevent(&o->kobj, KOBJ_CHANGE));
	msgs = catcher.take();
	ASSERT_EQ(1u, msgs.size());
	EXPECT_EQ("SUBSYSTEM=custom", msgs[0].fields()[3]);

	// A child without a kset uses its ancestor's.
	TestObj *child = TestObj::make();
	ASSERT_EQ(0, kobject_add(&child->kobj, &o->kobj, "child"));
	ASSERT_EQ(0, kobject_uevent(&child->kobj, KOBJ_ONLINE));
	msgs = catcher.take();
	ASSERT_EQ(1u, msgs.size());
	EXPECT_EQ("online@/ktest_ue/obj/child", msgs[0].fields()[0]);
	kobject_put(&child->kobj);
	kobject_put(&o->kobj);
}

TEST_F(Uevents, UnbindDropsModaliasAddKeepsIt)
{
	TestObj *o = add("mod");
	knobs.vars = { "MODALIAS=of:first", "KEEP=1", "MODALIAS=platform:last" };

	ASSERT_EQ(0, kobject_uevent(&o->kobj, KOBJ_ADD));
	ASSERT_EQ(0, kobject_uevent(&o->kobj, KOBJ_UNBIND));
	auto msgs = catcher.take();
	ASSERT_EQ(2u, msgs.size());
	Fields add = msgs[0].fields(), unbind = msgs[1].fields();
	EXPECT_EQ("MODALIAS=of:first", add[4]);
	EXPECT_EQ("MODALIAS=platform:last", add[6]);
	ASSERT_EQ(6u, unbind.size());
	EXPECT_EQ("ACTION=unbind", unbind[1]);
	EXPECT_EQ("KEEP=1", unbind[4]);
	EXPECT_EQ(0u, unbind[5].find("SEQNUM="));
	// The datagram holds exactly the header and the remaining variables.
	size_t expect = 0;
	for (const std::string &f : unbind)
		expect += f.size() + 1;
	EXPECT_EQ(expect, msgs[1].data.size());
	kobject_put(&o->kobj);
}

TEST_F(Uevents, DroppedWithoutSequenceNumber)
{
	TestObj *o = add("quiet");
	u64 seq = uevent_seqnum;

	knobs.reject = true;
	EXPECT_EQ(0, kobject_uevent(&o->kobj, KOBJ_ADD));
	EXPECT_FALSE(o->kobj.state_add_uevent_sent);
	knobs.reject = false;

	o->kobj.uevent_suppress = 1;
	EXPECT_EQ(0, kobject_uevent(&o->kobj, KOBJ_CHANGE));
	o->kobj.uevent_suppress = 0;

	knobs.use_name = true; // a NULL subsystem
	EXPECT_EQ(0, kobject_uevent(&o->kobj, KOBJ_CHANGE));
	knobs.use_name = false;

	// No kset anywhere up the tree.
	TestObj *lone = TestObj::make();
	ASSERT_EQ(0, kobject_add(&lone->kobj, nullptr, "ktest_nokset"));
	EXPECT_EQ(-EINVAL, kobject_uevent(&lone->kobj, KOBJ_ADD));
	kobject_put(&lone->kobj);

	EXPECT_EQ(seq, uevent_seqnum);
	EXPECT_TRUE(catcher.take().empty());
	kobject_put(&o->kobj);
}

TEST_F(Uevents, TooManyVariablesSendNothing)
{
	TestObj *o = add("full");
	u64 seq = uevent_seqnum;
	host_log_take();

	// The kset's 62nd variable is the 65th: the callback fails.
	knobs.extra_count = UEVENT_NUM_ENVP - 3 + 1;
	EXPECT_EQ(-ENOMEM, kobject_uevent(&o->kobj, KOBJ_CHANGE));
	EXPECT_EQ(seq, uevent_seqnum);

	// Room for 64 leaves none for SEQNUM: the number is used up all the same.
	knobs.extra_count = UEVENT_NUM_ENVP - 3;
	EXPECT_EQ(-ENOMEM, kobject_uevent(&o->kobj, KOBJ_CHANGE));
	EXPECT_EQ(seq + 1, uevent_seqnum);
	EXPECT_NE(std::string::npos, host_log_take().find("add_uevent_var: too many keys"));

	// 63 variables and SEQNUM fit.
	knobs.extra_count = UEVENT_NUM_ENVP - 4;
	EXPECT_EQ(0, kobject_uevent(&o->kobj, KOBJ_CHANGE));
	auto msgs = catcher.take();
	ASSERT_EQ(1u, msgs.size());
	EXPECT_EQ(1u + UEVENT_NUM_ENVP, msgs[0].fields().size());
	knobs.extra_count = 0;
	kobject_put(&o->kobj);
}

TEST_F(Uevents, RemoveIsSentOnceAndAutomatically)
{
	TestObj *announced = add("announced");
	TestObj *explicit_remove = add("explicit");
	TestObj *silent = add("silent");
	ASSERT_EQ(0, kobject_uevent(&announced->kobj, KOBJ_ADD));
	ASSERT_EQ(0, kobject_uevent(&explicit_remove->kobj, KOBJ_ADD));
	catcher.take();

	// The last put of an announced object says "remove" before the directory goes.
	kobject_put(&announced->kobj);
	auto msgs = catcher.take();
	ASSERT_EQ(1u, msgs.size());
	EXPECT_EQ("remove@/ktest_ue/announced", msgs[0].fields()[0]);

	ASSERT_EQ(0, kobject_uevent(&explicit_remove->kobj, KOBJ_REMOVE));
	kobject_put(&explicit_remove->kobj);
	EXPECT_EQ(1u, catcher.take().size()) << "no second remove";

	// A remove that was dropped still counts as sent.
	knobs.reject = true;
	EXPECT_EQ(0, kobject_uevent(&silent->kobj, KOBJ_REMOVE));
	EXPECT_TRUE(silent->kobj.state_remove_uevent_sent);
	knobs.reject = false;
	kobject_put(&silent->kobj);
	EXPECT_TRUE(catcher.take().empty());
}

TEST_F(Uevents, RenameAndMoveAnnounceTheOldPath)
{
	TestObj *p = add("p"), *o = TestObj::make(k);
	ASSERT_EQ(0, kobject_add(&o->kobj, &p->kobj, "old"));
	ASSERT_EQ(0, kobject_rename(&o->kobj, "new"));
	ASSERT_EQ(0, kobject_move(&o->kobj, nullptr));
	auto msgs = catcher.take();
	ASSERT_EQ(2u, msgs.size());
	EXPECT_EQ("move@/ktest_ue/p/new", msgs[0].fields()[0]);
	EXPECT_EQ("DEVPATH_OLD=/ktest_ue/p/old", msgs[0].fields()[4]);
	EXPECT_EQ("move@/ktest_ue/new", msgs[1].fields()[0]);
	EXPECT_EQ("DEVPATH_OLD=/ktest_ue/p/new", msgs[1].fields()[4]);
	kobject_put(&o->kobj);
	kobject_put(&p->kobj);
}

TEST(UeventsUnheard, NobodyListeningStillNumbers)
{
	uevent_sockets_up();
	struct kset *k = kset_create_and_add("ktest_unheard", nullptr, nullptr);
	ASSERT_NE(nullptr, k);
	TestObj *o = TestObj::make(k);
	ASSERT_EQ(0, kobject_add(&o->kobj, nullptr, "o"));
	u64 seq = uevent_seqnum;
	EXPECT_EQ(0, kobject_uevent(&o->kobj, KOBJ_CHANGE)) << "no listener is no error";
	EXPECT_EQ(seq + 1, uevent_seqnum);
	kobject_put(&o->kobj);
	kset_unregister(k);
}

TEST_F(Uevents, SyntheticEvents)
{
	const std::string uuid = "01234567-89ab-cdef-0123-456789ABCDEF";
	struct Case {
		std::string text;
		int result;
		Fields extra; // the variables after SUBSYSTEM, SEQNUM left out
		const char *warning;
	} cases[] = {
		{ "add", 0, { "SYNTH_UUID=0" }, nullptr },
		{ "add\n", 0, { "SYNTH_UUID=0" }, nullptr },
		{ std::string("online\0", 7), 0, { "SYNTH_UUID=0" }, nullptr },
		{ "change " + uuid, 0, { "SYNTH_UUID=" + uuid }, nullptr },
		{ "change " + uuid + " a=1 b=2\n", 0, { "SYNTH_UUID=" + uuid, "SYNTH_ARG_a=1", "SYNTH_ARG_b=2" }, nullptr },
		{ "change " + uuid + " ", -EINVAL, {}, "incorrect uevent action arguments" },
		{ "change " + uuid + " a-b=1", -EINVAL, {}, "incorrect uevent action arguments" },
		{ "change " + uuid + " a=1-", -EINVAL, {}, "incorrect uevent action arguments" },
		{ "change " + uuid + " =1", -EINVAL, {}, "incorrect uevent action arguments" },
		{ "change " + uuid + " a=", -EINVAL, {}, "incorrect uevent action arguments" },
		{ "change " + uuid + " a", -EINVAL, {}, "incorrect uevent action arguments" },
		{ "change " + uuid + "x", -EINVAL, {}, "incorrect uevent action arguments" },
		{ "change 01234567-89ab-cdef-0123-456789abcde", -EINVAL, {}, "incorrect uevent action arguments" },
		{ "change 01234567-89ab-cdef-0123-456789abcdeg", -EINVAL, {}, "incorrect uevent action arguments" },
		{ "add \n", -EINVAL, {}, "incorrect uevent action arguments" },
		{ "adding", -EINVAL, {}, "unknown uevent action string" },
		{ "ad", -EINVAL, {}, "unknown uevent action string" },
		{ "", -EINVAL, {}, "unknown uevent action string" },
		{ "\n", -EINVAL, {}, "unknown uevent action string" },
		{ " add", -EINVAL, {}, "unknown uevent action string" },
		// A NUL inside the word does not end it.
		{ std::string("add\0         ", 13), -EINVAL, {}, "unknown uevent action string" },
		{ std::string("add\0x", 5), -EINVAL, {}, "unknown uevent action string" },
		{ std::string("unbind\0\0", 8), -EINVAL, {}, "unknown uevent action string" },
	};
	TestObj *o = add("synth");
	for (const Case &c : cases) {
		host_log_take();
		EXPECT_EQ(c.result, kobject_synth_uevent(&o->kobj, c.text.data(), c.text.size())) << c.text;
		auto msgs = catcher.take();
		std::string log = host_log_take();
		if (c.result) {
			EXPECT_TRUE(msgs.empty()) << c.text;
			EXPECT_NE(std::string::npos, log.find(std::string("synth uevent: /ktest_ue/synth: ") + c.warning))
				<< c.text << ": " << log;
			continue;
		}
		ASSERT_EQ(1u, msgs.size()) << c.text;
		Fields f = msgs[0].fields();
		ASSERT_EQ(c.extra.size() + 5, f.size()) << c.text;
		EXPECT_EQ(c.extra, Fields(f.begin() + 4, f.end() - 1)) << c.text;
	}

	// A failure to send is reported as such.
	knobs.extra_count = UEVENT_NUM_ENVP;
	host_log_take();
	EXPECT_EQ(-ENOMEM, kobject_synth_uevent(&o->kobj, "add", 3));
	EXPECT_NE(std::string::npos, host_log_take().find("synth uevent: /ktest_ue/synth: failed to send uevent"));
	knobs.extra_count = 0;
	kobject_put(&o->kobj);
}

// Sends a request from a user-space stand-in socket to the kernel's uevent
// socket of init_net.
int inject(u32 portid, u16 flags, const std::string &payload)
{
	struct sock sender = { &init_net, NETLINK_KOBJECT_UEVENT };
	unsigned int len = NLMSG_LENGTH((unsigned int)payload.size());
	struct sk_buff *skb = alloc_skb(len, GFP_KERNEL);
	auto *nlh = (struct nlmsghdr *)skb_put(skb, len);
	memset(nlh, 0, len);
	nlh->nlmsg_len = len;
	nlh->nlmsg_type = NLMSG_MIN_TYPE;
	nlh->nlmsg_flags = flags;
	nlh->nlmsg_seq = 7;
	nlh->nlmsg_pid = portid;
	memcpy(nlmsg_data(nlh), payload.data(), payload.size());
	NETLINK_CB(skb).portid = portid;
	return netlink_unicast(&sender, skb, 0, 0);
}

TEST(UeventInject, BroadcastWithSequenceNumberOrRefused)
{
	UeventCatcher catcher(4242);
	const std::string payload("add@/fake\0ACTION=add\0DEVPATH=/fake\0SUBSYSTEM=fake\0", 50);
	u64 seq = uevent_seqnum;

	EXPECT_GT(inject(4242, NLM_F_REQUEST | NLM_F_ACK, payload), 0);
	auto msgs = catcher.take();
	ASSERT_EQ(2u, msgs.size()) << "the event and the acknowledgement";
	std::string want = payload + "SEQNUM=" + std::to_string(seq + 1) + std::string(1, '\0');
	EXPECT_EQ(want, msgs[0].data) << "the header is stripped";
	EXPECT_EQ(1u, msgs[0].parms.dst_group);
	EXPECT_EQ(0u, msgs[0].parms.portid);
	auto *ack = (const struct nlmsghdr *)msgs[1].data.data();
	EXPECT_EQ(NLMSG_ERROR, ack->nlmsg_type);
	EXPECT_EQ(0, ((const struct nlmsgerr *)nlmsg_data(ack))->error);
	EXPECT_EQ(7u, ((const struct nlmsgerr *)nlmsg_data(ack))->msg.nlmsg_seq);

	// With its SEQNUM one byte over 2048: refused with the extended-ack text.
	auto seqvar_len = [](u64 n) { return std::string("SEQNUM=").size() + std::to_string(n).size() + 1; };
	std::string big(UEVENT_BUFFER_SIZE + 1 - NLMSG_HDRLEN - seqvar_len(seq + 2), 'x');
	EXPECT_GT(inject(4242, NLM_F_REQUEST, big), 0);
	msgs = catcher.take();
	ASSERT_EQ(1u, msgs.size());
	ack = (const struct nlmsghdr *)msgs[0].data.data();
	EXPECT_EQ(NLMSG_ERROR, ack->nlmsg_type);
	EXPECT_EQ(-EINVAL, ((const struct nlmsgerr *)nlmsg_data(ack))->error);
	EXPECT_TRUE(ack->nlmsg_flags & NLM_F_ACK_TLVS);
	EXPECT_NE(std::string::npos, msgs[0].data.find("uevent message too big"));
	EXPECT_EQ(seq + 2, uevent_seqnum) << "the refused message used a number too";

	// Exactly 2048 fits.
	big.assign(UEVENT_BUFFER_SIZE - NLMSG_HDRLEN - seqvar_len(seq + 3), 'x');
	EXPECT_GT(inject(4242, NLM_F_REQUEST, big), 0);
	msgs = catcher.take();
	ASSERT_EQ(1u, msgs.size());
	EXPECT_EQ(size_t(UEVENT_BUFFER_SIZE - NLMSG_HDRLEN), msgs[0].data.size());

	// Messages that are not requests are ignored.
	EXPECT_GT(inject(4242, 0, payload), 0);
	EXPECT_TRUE(catcher.take().empty());
}

} // namespace
