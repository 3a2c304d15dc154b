// Software nodes: the same property reads answered by a software node and
// a device-tree node, property list copies, registration rules and names,
// references, graph endpoints and the device attachment.
#include "kernel_test.h"
#include "of_fixture.h"
#include "kobject_fixture.h"
#include <telvo/property.h>
#include <telvo/device.h>
#include <telvo/kobject.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/string.h>

namespace {

// /sys/kernel/software_nodes, as start-up leaves it.
void swnodes_up()
{
	static bool done;

	if (done)
		return;
	driver_core_up();
	// Other tests may own a "kernel" directory of their own.
	if (!kernel_kobj)
		kernel_kobj = kobject_create_and_add("swnode-kernel", nullptr);
	ASSERT_NE(nullptr, kernel_kobj);
	ASSERT_EQ(0, software_node_init());
	done = true;
	struct kernfs_node *kn = kernfs_find_and_get(kernel_kobj->sd, "software_nodes");
	EXPECT_NE(nullptr, kn);
	kernfs_put(kn);
}

const u8 u8s[] = { 1, 2, 3 };
const u16 u16s[] = { 0x102, 0x304 };
const u32 u32s[] = { 7, 8 };
const u64 u64s[] = { 0x1122334455667788ULL };
const char *const strs[] = { "alpha", "beta" };
const u32 two = 2;

const struct property_entry clk_props[] = {
	{ "#clock-cells", sizeof(u32), true, DEV_PROP_U32, { .value = { .u32_data = { 2 } } } },
	{},
};
const struct software_node clk_node = { "clock", nullptr, clk_props };
const struct software_node_ref_args clk_ref[] = { { &clk_node, 2, { 5, 6 } } };

struct property_entry out_of_line(const char *name, enum dev_prop_type type, const void *p, size_t len)
{
	struct property_entry e = {};
	e.name = name;
	e.type = type;
	e.length = len;
	e.pointer = p;
	return e;
}

// The same values as the fixture tree's /props.
std::vector<struct property_entry> props_like_the_tree()
{
	std::vector<struct property_entry> v = {
		out_of_line("u8s", DEV_PROP_U8, u8s, sizeof(u8s)),
		out_of_line("u16s", DEV_PROP_U16, u16s, sizeof(u16s)),
		out_of_line("u32s", DEV_PROP_U32, u32s, sizeof(u32s)),
		out_of_line("u64s", DEV_PROP_U64, u64s, sizeof(u64s)),
		out_of_line("strs", DEV_PROP_STRING, strs, sizeof(strs)),
		out_of_line("clocks", DEV_PROP_REF, clk_ref, sizeof(clk_ref)),
	};
	struct property_entry flag = {};
	flag.name = "flag";
	flag.is_inline = true;
	v.push_back(flag);
	v.push_back({});
	return v;
}

// One read through the unified API, as text.
std::string read(const struct fwnode_handle *fw, const std::string &what)
{
	char out[128] = "";
	int ret;
	if (what == "present:flag")
		return fwnode_property_present(fw, "flag") ? "yes" : "no";
	if (what == "present:none")
		return fwnode_property_present(fw, "none") ? "yes" : "no";
	if (what == "u8s[3]") {
		u8 v[3];
		ret = fwnode_property_read_u8_array(fw, "u8s", v, 3);
		snprintf(out, sizeof(out), "%d:%u,%u,%u", ret, v[0], v[1], v[2]);
	} else if (what == "u16s[2]") {
		u16 v[2];
		ret = fwnode_property_read_u16_array(fw, "u16s", v, 2);
		snprintf(out, sizeof(out), "%d:%x,%x", ret, v[0], v[1]);
	} else if (what == "u32s[2]") {
		u32 v[2];
		ret = fwnode_property_read_u32_array(fw, "u32s", v, 2);
		snprintf(out, sizeof(out), "%d:%u,%u", ret, v[0], v[1]);
	} else if (what == "u32s[3]") {
		u32 v[3];
		snprintf(out, sizeof(out), "%d", fwnode_property_read_u32_array(fw, "u32s", v, 3));
	} else if (what == "count:u32s") {
		snprintf(out, sizeof(out), "%d", fwnode_property_count_u32(fw, "u32s"));
	} else if (what == "u64s[1]") {
		u64 v;
		ret = fwnode_property_read_u64(fw, "u64s", &v);
		snprintf(out, sizeof(out), "%d:%llx", ret, (unsigned long long)v);
	} else if (what == "u32:none") {
		u32 v;
		snprintf(out, sizeof(out), "%d", fwnode_property_read_u32(fw, "none", &v));
	} else if (what == "u32:flag") {
		u32 v;
		snprintf(out, sizeof(out), "%d", fwnode_property_read_u32(fw, "flag", &v));
	} else if (what == "strs") {
		const char *v[3] = {};
		ret = fwnode_property_read_string_array(fw, "strs", v, 3);
		snprintf(out, sizeof(out), "%d:%s,%s", ret, v[0], v[1]);
	} else if (what == "str") {
		const char *v = nullptr;
		ret = fwnode_property_read_string(fw, "strs", &v);
		snprintf(out, sizeof(out), "%d:%s", ret, v ? v : "-");
	} else if (what == "count:strs") {
		snprintf(out, sizeof(out), "%d", fwnode_property_string_array_count(fw, "strs"));
	} else if (what == "match:beta") {
		snprintf(out, sizeof(out), "%d", fwnode_property_match_string(fw, "strs", "beta"));
	} else if (what == "ref0" || what == "ref1") {
		struct fwnode_reference_args args = {};
		ret = fwnode_property_get_reference_args(fw, "clocks", "#clock-cells", 0, what == "ref1", &args);
		snprintf(out, sizeof(out), "%d:%s/%u:%llu,%llu", ret, args.fwnode ? fwnode_get_name(args.fwnode) : "-",
			 args.nargs, (unsigned long long)args.args[0], (unsigned long long)args.args[1]);
		fwnode_handle_put(args.fwnode);
	} else if (what == "ref:none") {
		struct fwnode_reference_args args = {};
		snprintf(out, sizeof(out), "%d",
			 fwnode_property_get_reference_args(fw, "none", nullptr, 0, 0, &args));
	}
	return out;
}

TEST(SoftwareNodes, AnswerLikeTreeNodes)
{
	swnodes_up();
	LiveTree tree("of_device");
	struct device_node *np = tree.node("/props");
	ASSERT_NE(nullptr, np);
	auto props = props_like_the_tree();
	ASSERT_EQ(0, software_node_register(&clk_node));
	struct fwnode_handle *sw = fwnode_create_software_node(props.data(), nullptr);
	ASSERT_FALSE(IS_ERR(sw));

	struct Case {
		const char *what, *want;
	} cases[] = {
		{ "present:flag", "yes" },
		{ "present:none", "no" },
		{ "u8s[3]", "0:1,2,3" },
		{ "u16s[2]", "0:102,304" },
		{ "u32s[2]", "0:7,8" },
		{ "u32s[3]", "-75" },	// short array
		{ "count:u32s", "2" },
		{ "u64s[1]", "0:1122334455667788" },
		{ "u32:none", "-22" },	// missing
		{ "u32:flag", "-61" },	// no value
		{ "strs", "2:alpha,beta" },
		{ "str", "0:alpha" },
		{ "count:strs", "2" },
		{ "match:beta", "1" },
		{ "ref0", "0:clock/2:5,6" },
		{ "ref1", "-2:-/0:0,0" },
		{ "ref:none", "-2" },
	};
	for (const Case &c : cases) {
		EXPECT_EQ(c.want, read(of_fwnode_handle(np), c.what)) << "tree: " << c.what;
		EXPECT_EQ(c.want, read(sw, c.what)) << "software node: " << c.what;
	}
	fwnode_remove_software_node(sw);
	software_node_unregister(&clk_node);
	of_node_put(np);
}

TEST(SoftwareNodes, PropertyCopies)
{
	const u32 three[] = { 1, 2, 3 };
	struct property_entry src[] = {
		out_of_line("two", DEV_PROP_U32, u32s, sizeof(u32s)),
		out_of_line("three", DEV_PROP_U32, three, sizeof(three)),
		out_of_line("strs", DEV_PROP_STRING, strs, sizeof(strs)),
		{},
	};
	struct property_entry *copy = property_entries_dup(src);
	ASSERT_FALSE(IS_ERR_OR_NULL(copy));
	EXPECT_TRUE(copy[0].is_inline); // 8 bytes fit inline
	EXPECT_EQ(7u, copy[0].value.u32_data[0]);
	EXPECT_FALSE(copy[1].is_inline);
	EXPECT_NE(three, copy[1].pointer);
	// Two text pointers are inline only where pointers are 32 bits.
	EXPECT_EQ(sizeof(strs) <= 8, copy[2].is_inline);
	auto copied = (const char *const *)(copy[2].is_inline ? (const void *)&copy[2].value : copy[2].pointer);
	EXPECT_STREQ("beta", copied[1]);
	EXPECT_NE(strs[1], copied[1]);
	property_entries_free(copy);
	EXPECT_EQ(nullptr, property_entries_dup(nullptr));

	struct property_entry empty[] = { out_of_line("x", DEV_PROP_U32, nullptr, 0), {} };
	EXPECT_EQ(ERR_PTR(-ENODATA), (void *)property_entries_dup(empty));
	struct property_entry inl_ref[] = { {}, {} };
	inl_ref[0].name = "r";
	inl_ref[0].type = DEV_PROP_REF;
	inl_ref[0].is_inline = true;
	inl_ref[0].length = sizeof(struct software_node_ref_args);
	EXPECT_EQ(ERR_PTR(-EINVAL), (void *)property_entries_dup(inl_ref));
	// Each allocation failing in turn: an error and no leak.
	for (long k = 0; k < 6; k++) {
		host_alloc_fail(k, 1);
		struct property_entry *c = property_entries_dup(src);
		host_alloc_fail(-1, 0);
		if (IS_ERR(c))
			EXPECT_EQ(ERR_PTR(-ENOMEM), (void *)c) << k;
		else
			property_entries_free(c);
	}
}

TEST(SoftwareNodes, IntegerReadsIgnoreTheType)
{
	swnodes_up();
	struct property_entry one[] = { {}, {} };
	one[0].name = "v";
	one[0].type = DEV_PROP_U32;
	one[0].is_inline = true;
	one[0].length = 4;
	one[0].value.u32_data[0] = 0x04030201;
	struct fwnode_handle *sw = fwnode_create_software_node(one, nullptr);
	ASSERT_FALSE(IS_ERR(sw));
	u32 two_vals[2];
	EXPECT_EQ(-EOVERFLOW, fwnode_property_read_u32_array(sw, "v", two_vals, 2));
	u8 bytes[4];
	EXPECT_EQ(0, fwnode_property_read_u8_array(sw, "v", bytes, 4));
	EXPECT_EQ(1, bytes[0]);
	EXPECT_EQ(4, bytes[3]);
	EXPECT_EQ(-ENXIO, sw->ops->property_read_int_array(sw, "v", 3, bytes, 1));
	EXPECT_EQ(1, fwnode_property_count_u32(sw, "v"));
	fwnode_remove_software_node(sw);
}

TEST(SoftwareNodes, RegistrationAndNames)
{
	swnodes_up();
	static const struct software_node parent = { "ktparent", nullptr, nullptr };
	static const struct software_node child = { "ktchild", &parent, nullptr };

	EXPECT_EQ(-EINVAL, software_node_register(&child));
	ASSERT_EQ(0, software_node_register(&parent));
	EXPECT_EQ(-EEXIST, software_node_register(&parent));
	ASSERT_EQ(0, software_node_register(&child));
	EXPECT_STREQ("ktchild", fwnode_get_name(software_node_fwnode(&child)));
	EXPECT_EQ(&child, to_software_node(software_node_fwnode(&child)));
	EXPECT_EQ(nullptr, software_node_find_by_name(&parent, nullptr));
	const struct software_node *found = software_node_find_by_name(&parent, "ktchild");
	EXPECT_EQ(&child, found);
	fwnode_handle_put(software_node_fwnode(found));
	struct fwnode_handle *p = fwnode_get_parent(software_node_fwnode(&child));
	EXPECT_EQ(software_node_fwnode(&parent), p);
	fwnode_handle_put(p);
	EXPECT_STREQ("", fwnode_get_name_prefix(software_node_fwnode(&parent)));
	EXPECT_STREQ("/", fwnode_get_name_prefix(software_node_fwnode(&child)));

	// Unnamed roots take the lowest free number.
	struct fwnode_handle *a = fwnode_create_software_node(nullptr, nullptr);
	struct fwnode_handle *b = fwnode_create_software_node(nullptr, nullptr);
	ASSERT_FALSE(IS_ERR(a) || IS_ERR(b));
	std::string na = fwnode_get_name(a), nb = fwnode_get_name(b);
	EXPECT_EQ(0u, na.rfind("node", 0));
	EXPECT_NE(na, nb);
	fwnode_remove_software_node(a);
	struct fwnode_handle *c = fwnode_create_software_node(nullptr, nullptr);
	EXPECT_EQ(na, fwnode_get_name(c));
	fwnode_remove_software_node(b);
	fwnode_remove_software_node(c);

	// A non-software parent is refused; an error parent is passed back.
	EXPECT_EQ(ERR_PTR(-ENODEV), (void *)fwnode_create_software_node(nullptr,
									(struct fwnode_handle *)ERR_PTR(-ENODEV)));
	software_node_unregister(&child);
	software_node_unregister(&parent);
	EXPECT_EQ(nullptr, software_node_fwnode(&parent));
}

TEST(SoftwareNodes, ReferenceArgumentCounts)
{
	swnodes_up();
	static const struct property_entry many_props[] = {
		{ "#n", sizeof(u32), true, DEV_PROP_U32, { .value = { .u32_data = { 17 } } } },
		{},
	};
	static const struct software_node many = { "ktmany", nullptr, many_props };
	static const struct software_node_ref_args ref[] = { { &many, 1, { 9 } } };
	struct property_entry props[] = { out_of_line("r", DEV_PROP_REF, ref, sizeof(ref)),
					  out_of_line("u", DEV_PROP_U32, u32s, sizeof(u32s)), {} };
	struct fwnode_handle *sw = fwnode_create_software_node(props, nullptr);
	ASSERT_FALSE(IS_ERR(sw));
	// Not registered yet: no such node.
	EXPECT_EQ(-ENOENT, fwnode_property_get_reference_args(sw, "r", nullptr, 1, 0, nullptr));
	ASSERT_EQ(0, software_node_register(&many));
	EXPECT_EQ(0, fwnode_property_get_reference_args(sw, "r", nullptr, 1, 0, nullptr));
	EXPECT_EQ(-EINVAL, fwnode_property_get_reference_args(sw, "r", "#n", 0, 0, nullptr));
	EXPECT_EQ(-EINVAL, fwnode_property_get_reference_args(sw, "u", nullptr, 0, 0, nullptr));
	fwnode_remove_software_node(sw);
	software_node_unregister(&many);
}

TEST(SoftwareNodes, GraphEndpoints)
{
	swnodes_up();
	static const struct software_node dev_a = { "ktcam", nullptr, nullptr };
	static const struct software_node port0 = { "port@12", &dev_a, nullptr };
	static const struct software_node bad_port = { "port@", &dev_a, nullptr };
	static const struct software_node dev_b = { "ktisp", nullptr, nullptr };
	static const struct software_node ports_b = { "ports", &dev_b, nullptr };
	static const struct software_node port_b = { "port@0", &ports_b, nullptr };
	static const struct software_node ep_b = { "endpoint", &port_b, nullptr };
	static const struct software_node_ref_args to_b[] = { { &ep_b, 0, {} } };
	static const struct property_entry ep_a_props[] = {
		{ "remote-endpoint", sizeof(to_b), false, DEV_PROP_REF, { .pointer = to_b } },
		{},
	};
	static const struct software_node ep_a = { "endpoint", &port0, ep_a_props };
	static const struct software_node ep_bad = { "endpoint", &bad_port, nullptr };
	static const struct software_node *group[] = { &dev_a, &port0, &bad_port, &ep_a, &ep_bad,
						       &dev_b, &ports_b, &port_b, &ep_b, nullptr };
	ASSERT_EQ(0, software_node_register_node_group(group));

	struct fwnode_handle *ep = fwnode_graph_get_next_endpoint(software_node_fwnode(&dev_a), nullptr);
	ASSERT_EQ(software_node_fwnode(&ep_a), ep);
	struct fwnode_endpoint parsed = {};
	EXPECT_EQ(0, fwnode_graph_parse_endpoint(ep, &parsed));
	EXPECT_EQ(12u, parsed.port);
	EXPECT_EQ(0u, parsed.id);
	struct fwnode_handle *remote = fwnode_graph_get_remote_endpoint(ep);
	EXPECT_EQ(software_node_fwnode(&ep_b), remote);
	// The port parent skips the "ports" grouping.
	struct fwnode_handle *rp = fwnode_graph_get_remote_port_parent(ep);
	EXPECT_EQ(software_node_fwnode(&dev_b), rp);
	fwnode_handle_put(rp);
	fwnode_handle_put(remote);
	EXPECT_EQ(-EINVAL, fwnode_graph_parse_endpoint(software_node_fwnode(&ep_bad), &parsed));
	// The endpoint under "port@" (no number) still counts as a port's.
	ep = fwnode_graph_get_next_endpoint(software_node_fwnode(&dev_a), ep);
	EXPECT_EQ(software_node_fwnode(&ep_bad), ep);
	ep = fwnode_graph_get_next_endpoint(software_node_fwnode(&dev_a), ep);
	EXPECT_EQ(nullptr, ep);

	software_node_unregister_node_group(group);
	EXPECT_EQ(nullptr, software_node_fwnode(&dev_a));
}

TEST(SoftwareNodes, DeviceAttachment)
{
	swnodes_up();
	static const struct property_entry props[] = {
		{ "v", sizeof(u32), true, DEV_PROP_U32, { .value = { .u32_data = { 3 } } } },
		{},
	};
	static const struct software_node node = { "ktdevnode", nullptr, props };
	struct device dev = {};
	device_initialize(&dev);
	ASSERT_EQ(0, device_add_software_node(&dev, &node));
	EXPECT_EQ(-EBUSY, device_add_software_node(&dev, &node));
	u32 v = 0;
	EXPECT_EQ(0, device_property_read_u32(&dev, "v", &v));
	EXPECT_EQ(3u, v);
	device_remove_software_node(&dev);
	EXPECT_EQ(nullptr, dev.fwnode);
	EXPECT_EQ(nullptr, software_node_fwnode(&node)); // the last reference went

	EXPECT_EQ(0, device_create_managed_software_node(&dev, props, nullptr));
	EXPECT_EQ(0, device_property_read_u32(&dev, "v", &v));
	EXPECT_EQ(-EINVAL, device_create_managed_software_node(&dev, props, &node));
	device_remove_software_node(&dev);
}

} // namespace
