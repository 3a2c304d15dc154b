// Property readers, the port/endpoint graph, and the unified device-property
// API over tree nodes and over a fake description source (for the
// primary/secondary fall-back rules).
#include "kernel_test.h"
#include "of_fixture.h"
#include <map>
#include <telvo/property.h>
#include <telvo/device.h>

namespace {

struct Props : ::testing::Test {
	LiveTree tree{ "of_base" };
	struct device_node *np = tree.node("/props");
};

TEST_F(Props, VariableArrays)
{
	u32 v[5] = { 9, 9, 9, 9, 9 };
	EXPECT_EQ(of_property_read_variable_u32_array(np, "cells3", v, 1, 4), 3);
	EXPECT_EQ(v[0], 1u);
	EXPECT_EQ(v[2], 3u);
	EXPECT_EQ(v[3], 9u);
	EXPECT_EQ(of_property_read_variable_u32_array(np, "cells3", v, 4, 0), -EOVERFLOW);
	v[0] = v[1] = v[2] = 9;
	EXPECT_EQ(of_property_read_variable_u32_array(np, "cells3", v, 2, 0), 2);
	EXPECT_EQ(v[1], 2u);
	EXPECT_EQ(v[2], 9u);
	EXPECT_EQ(of_property_read_variable_u32_array(np, "cells3", v, 1, 2), -EOVERFLOW);
	EXPECT_EQ(of_property_read_u32_array(np, "cells3", v, 3), 0);

	// Ten bytes: two whole cells, the rest ignored; counting refuses.
	EXPECT_EQ(of_property_read_variable_u32_array(np, "bytes10", v, 1, 4), 2);
	EXPECT_EQ(v[1], 2u);
	host_log_take();
	EXPECT_EQ(of_property_count_u32_elems(np, "bytes10"), -EINVAL);
	EXPECT_NE(host_log_take().find("size of bytes10 in node"), std::string::npos);
	EXPECT_EQ(of_property_count_u8_elems(np, "bytes10"), 10);
	EXPECT_EQ(of_property_count_u16_elems(np, "bytes10"), 5);

	u8 b[3];
	EXPECT_EQ(of_property_read_u8_array(np, "u8s", b, 3), 0);
	EXPECT_EQ(b[2], 3);
	u16 h[2];
	EXPECT_EQ(of_property_read_u16_array(np, "u16s", h, 2), 0);
	EXPECT_EQ(h[0], 0x102);
	EXPECT_EQ(h[1], 0x304);
	u64 q[1];
	EXPECT_EQ(of_property_read_variable_u64_array(np, "u64", q, 1, 0), 1);
	EXPECT_EQ(q[0], 0x100000002ULL);
}

TEST_F(Props, SingleValues)
{
	u64 v64;
	u32 v32;
	EXPECT_EQ(of_property_read_u64(np, "u64", &v64), 0);
	EXPECT_EQ(v64, (1ULL << 32) + 2);
	EXPECT_EQ(of_property_read_u64_index(np, "u64", 0, &v64), 0);
	EXPECT_EQ(of_property_read_u64_index(np, "u64", 1, &v64), -EOVERFLOW);
	EXPECT_EQ(of_property_read_u32_index(np, "cells3", 2, &v32), 0);
	EXPECT_EQ(v32, 3u);
	EXPECT_EQ(of_property_read_u32_index(np, "cells3", 3, &v32), -EOVERFLOW);
	EXPECT_EQ(of_property_read_u32_index(np, "cells3", 0xffffffff, &v32), -EOVERFLOW);
	EXPECT_EQ(of_property_read_u32(np, "missing", &v32), -EINVAL);
	EXPECT_EQ(of_property_read_u32(nullptr, "cells3", &v32), -EINVAL);

	// A boolean property: present, but without a value.
	EXPECT_TRUE(of_property_read_bool(np, "bool-prop"));
	EXPECT_FALSE(of_property_read_bool(np, "missing"));
	EXPECT_EQ(of_property_read_u32(np, "bool-prop", &v32), -ENODATA);
	const char *s;
	EXPECT_EQ(of_property_read_string(np, "bool-prop", &s), -ENODATA);
	EXPECT_EQ(of_property_count_u32_elems(np, "bool-prop"), -ENODATA);
	EXPECT_TRUE(of_device_is_big_endian(np));
	EXPECT_FALSE(of_device_is_big_endian(tree.root()));
}

TEST_F(Props, Strings)
{
	const char *s = nullptr;
	EXPECT_EQ(of_property_read_string(np, "str", &s), 0);
	EXPECT_STREQ(s, "hello");
	EXPECT_EQ(of_property_read_string(np, "nonul", &s), -EILSEQ);
	EXPECT_EQ(of_property_read_string(np, "missing", &s), -EINVAL);

	// Three strings, the last one empty.
	EXPECT_EQ(of_property_count_strings(np, "strs"), 3);
	EXPECT_EQ(of_property_read_string_index(np, "strs", 1, &s), 0);
	EXPECT_STREQ(s, "bc");
	EXPECT_EQ(of_property_read_string_index(np, "strs", 2, &s), 0);
	EXPECT_STREQ(s, "");
	EXPECT_EQ(of_property_read_string_index(np, "strs", 3, &s), -ENODATA);
	const char *arr[5] = {};
	EXPECT_EQ(of_property_read_string_array(np, "strs", arr, 2), 2);
	EXPECT_EQ(arr[2], nullptr);
	EXPECT_EQ(of_property_count_strings(np, "nonul"), -EILSEQ);

	EXPECT_EQ(of_property_match_string(np, "strs", "bc"), 1);
	EXPECT_EQ(of_property_match_string(np, "strs", "x"), -ENODATA);
	// Strings before an unterminated one still match.
	EXPECT_EQ(of_property_match_string(np, "lastnonul", "b"), 1);
	EXPECT_EQ(of_property_match_string(np, "lastnonul", "zz"), -EILSEQ);
	EXPECT_EQ(of_property_match_string(np, "missing", "a"), -EINVAL);
	EXPECT_EQ(of_property_read_string_index(np, "lastnonul", 1, &s), 0);
	EXPECT_EQ(of_property_read_string_index(np, "lastnonul", 2, &s), -EILSEQ);
}

TEST_F(Props, StepwiseIteration)
{
	struct property *prop;
	const __be32 *p;
	u32 u;
	std::vector<u32> cells;
	of_property_for_each_u32(np, "bytes10", prop, p, u)
		cells.push_back(u);
	EXPECT_EQ(cells, (std::vector<u32>{ 1, 2 }));
	cells.clear();
	of_property_for_each_u32(np, "prop7", prop, p, u)
		cells.push_back(u);
	EXPECT_EQ(cells, (std::vector<u32>{ 5 }));
	cells.clear();
	of_property_for_each_u32(np, "u8s", prop, p, u)
		cells.push_back(u);
	EXPECT_TRUE(cells.empty());

	std::vector<std::string> strs;
	const char *s;
	of_property_for_each_string(np, "strs", prop, s)
		strs.push_back(s);
	EXPECT_EQ(strs, (std::vector<std::string>{ "a", "bc", "" }));
	strs.clear();
	of_property_for_each_string(np, "bool-prop", prop, s)
		strs.push_back(s);
	EXPECT_TRUE(strs.empty());
}

/* The graph */

TEST_F(Props, GraphWalksPortsInOrder)
{
	struct device_node *dev = tree.node("/dev-a"), *ep;
	EXPECT_TRUE(of_graph_is_present(dev));
	EXPECT_FALSE(of_graph_is_present(tree.node("/props")));
	EXPECT_EQ(of_graph_get_endpoint_count(dev), 4u);
	std::vector<std::pair<unsigned, unsigned>> order;
	for_each_endpoint_of_node(dev, ep) {
		struct of_endpoint e;
		EXPECT_EQ(of_graph_parse_endpoint(ep, &e), 0);
		EXPECT_EQ(e.local_node, ep);
		order.push_back({ e.port, e.id });
		// The owner of every endpoint is the device, not its "ports" node.
		EXPECT_EQ(of_graph_get_port_parent(ep), dev);
	}
	EXPECT_EQ(order, (std::vector<std::pair<unsigned, unsigned>>{ { 0, 0 }, { 0, 1 }, { 1, 0 }, { 1, 1 } }));

	EXPECT_EQ(of_graph_get_port_by_id(dev, 1), tree.node("/dev-a/ports/port@1"));
	EXPECT_EQ(of_graph_get_port_by_id(dev, 2), nullptr);
	EXPECT_EQ(of_graph_get_endpoint_by_regs(dev, 1, 1), tree.node("/dev-a/ports/port@1/endpoint@1"));
	EXPECT_EQ(of_graph_get_endpoint_by_regs(dev, -1, 1), tree.node("/dev-a/ports/port@0/endpoint@1"));
	EXPECT_EQ(of_graph_get_endpoint_by_regs(dev, 2, -1), nullptr);
	EXPECT_EQ(of_graph_get_endpoint_count(tree.node("/dev-b")), 1u);
	host_log_take();
	EXPECT_EQ(of_graph_get_endpoint_count(tree.node("/props")), 0u);
	EXPECT_NE(host_log_take().find("graph: no port node found in"), std::string::npos);
}

TEST_F(Props, GraphRemotes)
{
	struct device_node *a00 = tree.node("/dev-a/ports/port@0/endpoint@0");
	EXPECT_EQ(of_graph_get_remote_endpoint(a00), tree.node("/dev-b/port/endpoint"));
	EXPECT_EQ(of_graph_get_remote_port(a00), tree.node("/dev-b/port"));
	EXPECT_EQ(of_graph_get_remote_port_parent(a00), tree.node("/dev-b"));
	EXPECT_EQ(of_graph_get_remote_node(tree.node("/dev-a"), 0, 0), tree.node("/dev-b"));
	// The remote device of port 1 endpoint 1 is disabled.
	EXPECT_EQ(of_graph_get_remote_node(tree.node("/dev-a"), 1, 1), nullptr);
	EXPECT_EQ(of_graph_get_remote_node(tree.node("/dev-a"), 5, 0), nullptr);
	EXPECT_EQ(of_graph_get_remote_endpoint(tree.node("/dev-a/ports/port@0/endpoint@1")), nullptr);
}

/* The device-property API over tree nodes */

TEST_F(Props, FwnodeOverTreeNodes)
{
	struct device_node *uart = tree.node("/soc/uart@1000");
	struct fwnode_handle *fw = of_fwnode_handle(uart);
	EXPECT_TRUE(is_of_node(fw));
	EXPECT_EQ(to_of_node(fw), uart);
	EXPECT_STREQ(fwnode_get_name(fw), "uart@1000");
	EXPECT_STREQ(fwnode_get_name_prefix(fw), "/");
	EXPECT_STREQ(fwnode_get_name_prefix(of_fwnode_handle(tree.root())), "");
	EXPECT_EQ(fwnode_count_parents(fw), 2u);
	EXPECT_EQ(fwnode_get_nth_parent(fw, 0), fw);
	EXPECT_EQ(fwnode_get_nth_parent(fw, 1), of_fwnode_handle(tree.node("/soc")));
	EXPECT_EQ(fwnode_get_nth_parent(fw, 3), nullptr);
	EXPECT_TRUE(fwnode_is_ancestor_of(of_fwnode_handle(tree.root()), fw));
	EXPECT_TRUE(fwnode_is_ancestor_of(fw, fw));
	EXPECT_FALSE(fwnode_is_ancestor_of(fw, of_fwnode_handle(tree.node("/soc"))));

	// Children: only available ones; named lookups ignore the unit address.
	struct fwnode_handle *soc = of_fwnode_handle(tree.node("/soc")), *child;
	std::vector<std::string> names;
	fwnode_for_each_child_node(soc, child)
		names.push_back(fwnode_get_name(child));
	EXPECT_EQ(names, (std::vector<std::string>{ "uart@1000", "uart" }));
	EXPECT_EQ(fwnode_get_named_child_node(soc, "uart"), fw);

	u32 cells[3];
	EXPECT_EQ(fwnode_property_read_u32_array(of_fwnode_handle(np), "cells3", cells, 3), 0);
	EXPECT_EQ(cells[2], 3u);
	EXPECT_EQ(fwnode_property_count_u32(of_fwnode_handle(np), "cells3"), 3);
	EXPECT_EQ(fwnode_property_read_u32_array(of_fwnode_handle(np), "cells3", cells, 4), -EOVERFLOW);
	EXPECT_TRUE(fwnode_property_present(of_fwnode_handle(np), "bool-prop"));

	struct device dev = {};
	dev.of_node = tree.node("/fw-props");
	const char *s = nullptr;
	EXPECT_EQ(device_property_read_string(&dev, "phy-mode", &s), 0);
	EXPECT_STREQ(s, "RGMII-ID");
	EXPECT_EQ(device_get_phy_mode(&dev), 10);
	EXPECT_EQ(device_property_match_string(&dev, "interrupt-names", "tx"), 1);
	EXPECT_EQ(device_property_match_string(&dev, "interrupt-names", "err"), -ENODATA);
	EXPECT_EQ(device_property_match_string(&dev, "empty-strings", ""), 0);
	EXPECT_EQ(device_property_match_string(&dev, "missing", "x"), -EINVAL);

	// Reference arguments: unused entries are zero.
	struct fwnode_reference_args args;
	memset(&args, 0xff, sizeof(args));
	ASSERT_EQ(fwnode_property_get_reference_args(dev_fwnode(&dev), "clocks", "#foo-cells", 0, 1, &args), 0);
	EXPECT_EQ(args.fwnode, of_fwnode_handle(tree.node("/prov-b")));
	EXPECT_EQ(args.nargs, 1u);
	EXPECT_EQ(args.args[0], 2u);
	for (unsigned i = 1; i < NR_FWNODE_REFERENCE_ARGS; i++)
		EXPECT_EQ(args.args[i], 0u);
	EXPECT_EQ(fwnode_find_reference(of_fwnode_handle(tree.node("/consumer")), "fixed", 0),
		  of_fwnode_handle(tree.node("/prov-a")));
	EXPECT_TRUE(IS_ERR(fwnode_find_reference(dev_fwnode(&dev), "nothing", 0)));
}

/*
 * A fake description source: properties in maps, children in a vector, and
 * graph endpoints with explicit ports and ids.
 */
struct Fake;
// Standard layout, so that a handle leads back to its record.
struct FakeHandle {
	struct fwnode_handle fw;
	struct Fake *self;
};

struct Fake {
	FakeHandle hd = {};
	std::string name;
	Fake *parent = nullptr;
	std::vector<Fake *> children;
	std::map<std::string, std::vector<u32>> u32s;
	std::map<std::string, std::vector<const char *>> strs;
	std::map<std::string, Fake *> refs;
	bool available = true;
	int irq = 0;
	int refcount = 0;
	// Endpoints only.
	unsigned port = 0, id = 0;
	Fake *remote = nullptr;
	Fake *owner = nullptr;

	explicit Fake(const char *n, const struct fwnode_operations *ops);
	struct fwnode_handle *f() { return &hd.fw; }
	static Fake *of(const struct fwnode_handle *f) { return reinterpret_cast<const FakeHandle *>(f)->self; }
	void add(Fake *c)
	{
		c->parent = this;
		children.push_back(c);
	}
};

struct fwnode_handle *fake_get(struct fwnode_handle *f)
{
	Fake::of(f)->refcount++;
	return f;
}
void fake_put(struct fwnode_handle *f) { Fake::of(f)->refcount--; }
bool fake_available(const struct fwnode_handle *f) { return Fake::of(f)->available; }
bool fake_present(const struct fwnode_handle *f, const char *name)
{
	Fake *n = Fake::of(f);
	return n->u32s.count(name) || n->strs.count(name);
}
int fake_read_int(const struct fwnode_handle *f, const char *name, unsigned elem, void *val, size_t nval)
{
	Fake *n = Fake::of(f);
	auto it = n->u32s.find(name);
	if (it == n->u32s.end())
		return -EINVAL;
	if (elem != 4)
		return -ENXIO;
	if (!val)
		return (int)it->second.size();
	if (nval > it->second.size())
		return -EOVERFLOW;
	memcpy(val, it->second.data(), nval * 4);
	return 0;
}
int fake_read_str(const struct fwnode_handle *f, const char *name, const char **val, size_t nval)
{
	Fake *n = Fake::of(f);
	auto it = n->strs.find(name);
	if (it == n->strs.end())
		return -EINVAL;
	if (!val)
		return (int)it->second.size();
	size_t k = std::min(nval, it->second.size());
	for (size_t i = 0; i < k; i++)
		val[i] = it->second[i];
	return (int)k;
}
const char *fake_name(const struct fwnode_handle *f) { return Fake::of(f)->name.c_str(); }
struct fwnode_handle *fake_parent(const struct fwnode_handle *f)
{
	Fake *p = Fake::of(f)->parent;
	return p ? fake_get(p->f()) : nullptr;
}
struct fwnode_handle *fake_next_child(const struct fwnode_handle *f, struct fwnode_handle *child)
{
	auto &c = Fake::of(f)->children;
	size_t i = 0;
	if (child) {
		while (i < c.size() && c[i]->f() != child)
			i++;
		i++;
	}
	return i < c.size() ? c[i]->f() : nullptr;
}
int fake_refs(const struct fwnode_handle *f, const char *prop, const char *nargs_prop, unsigned nargs,
	      unsigned index, struct fwnode_reference_args *args)
{
	Fake *n = Fake::of(f);
	auto it = n->refs.find(std::string(prop) + "#" + std::to_string(index));
	if (it == n->refs.end())
		return -ENOENT;
	if (args) {
		*args = {};
		args->fwnode = it->second->f();
	}
	return 0;
}
int fake_irq(const struct fwnode_handle *f, unsigned index) { return Fake::of(f)->irq; }
// Endpoints are the children named "ep" of the node.
struct fwnode_handle *fake_next_ep(const struct fwnode_handle *f, struct fwnode_handle *prev)
{
	struct fwnode_handle *c = prev;
	while ((c = fake_next_child(f, c)))
		if (Fake::of(c)->name == "ep")
			return c;
	return nullptr;
}
struct fwnode_handle *fake_remote(const struct fwnode_handle *f)
{
	Fake *r = Fake::of(f)->remote;
	return r ? r->f() : nullptr;
}
struct fwnode_handle *fake_port_parent(struct fwnode_handle *f)
{
	// Here the "port" is the endpoint's parent: the device itself.
	return f;
}
int fake_parse_ep(const struct fwnode_handle *f, struct fwnode_endpoint *e)
{
	e->port = Fake::of(f)->port;
	e->id = Fake::of(f)->id;
	e->local_fwnode = f;
	return 0;
}

const struct fwnode_operations fake_ops = {
	.get = fake_get,
	.put = fake_put,
	.device_is_available = fake_available,
	.property_present = fake_present,
	.property_read_int_array = fake_read_int,
	.property_read_string_array = fake_read_str,
	.get_name = fake_name,
	.get_parent = fake_parent,
	.get_next_child_node = fake_next_child,
	.get_reference_args = fake_refs,
	.graph_get_next_endpoint = fake_next_ep,
	.graph_get_remote_endpoint = fake_remote,
	.graph_get_port_parent = fake_port_parent,
	.graph_parse_endpoint = fake_parse_ep,
	.irq_get = fake_irq,
};

// A source that answers nothing but names.
const struct fwnode_operations bare_ops = {
	.get_name = fake_name,
};

Fake::Fake(const char *n, const struct fwnode_operations *ops) : name(n)
{
	fwnode_init(&hd.fw, ops);
	hd.self = this;
}

TEST_F(Props, SecondaryAnswersOnlyWhatThePrimaryLacks)
{
	Fake sw("sw", &fake_ops);
	sw.u32s["fake-only"] = { 7 };
	sw.u32s["cells3"] = { 1, 2, 3, 4 };
	np->fwnode.secondary = sw.f();
	struct device dev = {};
	dev.of_node = np;

	u32 v = 0, four[4];
	EXPECT_EQ(device_property_read_u32(&dev, "fake-only", &v), 0);
	EXPECT_EQ(v, 7u);
	// Present in the primary but too short: that error stands.
	EXPECT_EQ(device_property_read_u32_array(&dev, "cells3", four, 4), -EOVERFLOW);
	EXPECT_TRUE(device_property_present(&dev, "fake-only"));
	EXPECT_FALSE(device_property_present(&dev, "nowhere"));
	EXPECT_EQ(device_property_read_u32(&dev, "nowhere", &v), -EINVAL);
	np->fwnode.secondary = nullptr;
}

TEST(Fwnode, PrimaryWithoutTheOperationDoesNotFallBack)
{
	Fake primary("bare", &bare_ops), sw("sw", &fake_ops);
	sw.u32s["x"] = { 1 };
	primary.f()->secondary = sw.f();
	u32 v;
	EXPECT_EQ(fwnode_property_read_u32(primary.f(), "x", &v), -ENXIO);
	// Presence and references do fall back.
	EXPECT_TRUE(fwnode_property_present(primary.f(), "x"));
	Fake target("t", &fake_ops);
	sw.refs["r#0"] = &target;
	EXPECT_EQ(fwnode_find_reference(primary.f(), "r", 0), target.f());
	primary.f()->secondary = nullptr;
	EXPECT_EQ(PTR_ERR(fwnode_find_reference(primary.f(), "r", 0)), -ENXIO);
}

TEST(Fwnode, MissingAndErrorHandles)
{
	struct fwnode_handle *err = (struct fwnode_handle *)ERR_PTR(-ENODEV);
	u32 v;
	const char *s;
	EXPECT_EQ(fwnode_property_read_u32(nullptr, "x", &v), -EINVAL);
	EXPECT_EQ(fwnode_property_read_u32(err, "x", &v), -EINVAL);
	EXPECT_EQ(fwnode_property_read_string(err, "x", &s), -EINVAL);
	EXPECT_FALSE(fwnode_property_present(nullptr, "x"));
	EXPECT_EQ(fwnode_property_get_reference_args(nullptr, "x", nullptr, 0, 0, nullptr), -ENOENT);
	EXPECT_EQ(fwnode_handle_get(nullptr), nullptr);
	EXPECT_EQ(fwnode_handle_get(err), err);
	fwnode_handle_put(err);
	EXPECT_FALSE(fwnode_device_is_available(err));
	EXPECT_EQ(fwnode_get_name(err), nullptr);
	EXPECT_EQ(fwnode_get_parent(nullptr), nullptr);
	EXPECT_EQ(fwnode_get_next_parent(err), nullptr);
	EXPECT_EQ(fwnode_irq_get(nullptr, 0), -EINVAL);
	EXPECT_FALSE(fwnode_is_ancestor_of(nullptr, nullptr));

	// A node whose source has no availability operation is available.
	Fake bare("bare", &bare_ops);
	EXPECT_TRUE(fwnode_device_is_available(bare.f()));
	EXPECT_EQ(fwnode_irq_get(bare.f(), 0), -ENXIO);
	EXPECT_EQ(fwnode_handle_get(bare.f()), bare.f());
}

TEST(Fwnode, StringsInterruptsAndPhyModes)
{
	Fake n("n", &fake_ops);
	n.strs["names"] = { "a", "b" };
	n.strs["empty"] = {};
	n.strs["interrupt-names"] = { "rx", "tx" };
	const char *s = nullptr;
	EXPECT_EQ(fwnode_property_read_string(n.f(), "names", &s), 0);
	EXPECT_STREQ(s, "a");
	EXPECT_EQ(fwnode_property_match_string(n.f(), "names", "b"), 1);
	EXPECT_EQ(fwnode_property_match_string(n.f(), "empty", "a"), -ENODATA);

	EXPECT_EQ(fwnode_irq_get(n.f(), 0), -EINVAL); // the source answers 0
	n.irq = 42;
	EXPECT_EQ(fwnode_irq_get(n.f(), 0), 42);
	EXPECT_EQ(fwnode_irq_get_byname(n.f(), "tx"), 42);
	EXPECT_EQ(fwnode_irq_get_byname(n.f(), "err"), -ENODATA);
	EXPECT_EQ(fwnode_irq_get_byname(n.f(), nullptr), -EINVAL);

	// "phy-connection-type" only when "phy-mode" cannot be read.
	n.strs["phy-connection-type"] = { "rmii" };
	EXPECT_EQ(fwnode_get_phy_mode(n.f()), 7);
	n.strs["phy-mode"] = { "bogus" };
	EXPECT_EQ(fwnode_get_phy_mode(n.f()), -ENODEV);
	n.strs["phy-mode"] = { "1000BASE-KX" };
	EXPECT_EQ(fwnode_get_phy_mode(n.f()), 31);
	n.strs["phy-mode"] = { "" };
	EXPECT_EQ(fwnode_get_phy_mode(n.f()), 0);
}

TEST(Fwnode, ParentsAndReferences)
{
	Fake root("root", &fake_ops), mid("mid", &fake_ops), leaf("leaf", &fake_ops);
	root.add(&mid);
	mid.add(&leaf);
	EXPECT_EQ(fwnode_count_parents(leaf.f()), 2u);
	EXPECT_EQ(fwnode_get_nth_parent(leaf.f(), 0), leaf.f());
	EXPECT_EQ(leaf.refcount, 1); // depth 0: the node itself, with a new reference
	EXPECT_EQ(fwnode_get_nth_parent(leaf.f(), 2), root.f());
	EXPECT_EQ(fwnode_get_nth_parent(leaf.f(), 3), nullptr);
	EXPECT_TRUE(fwnode_is_ancestor_of(root.f(), leaf.f()));
	EXPECT_FALSE(fwnode_is_ancestor_of(leaf.f(), root.f()));

	// The device found is handed out with a reference.
	struct device dev = {};
	device_initialize(&dev);
	mid.f()->dev = &dev;
	EXPECT_EQ(fwnode_get_next_parent_dev(leaf.f()), &dev);
	EXPECT_EQ(2u, kref_read(&dev.kobj.kref));
	put_device(&dev);
	EXPECT_EQ(fwnode_get_next_parent_dev(mid.f()), nullptr);
	mid.f()->dev = nullptr;
}

TEST(Fwnode, DeviceChildrenPrimaryThenSecondary)
{
	Fake prim("p", &fake_ops), sec("s", &fake_ops), a("a", &fake_ops), b("b", &fake_ops), c("c", &fake_ops);
	prim.add(&a);
	sec.add(&b);
	sec.add(&c);
	c.available = false;
	prim.f()->secondary = sec.f();
	struct device dev = {};
	dev.fwnode = prim.f();
	std::vector<std::string> names;
	struct fwnode_handle *child;
	device_for_each_child_node(&dev, child)
		names.push_back(fwnode_get_name(child));
	EXPECT_EQ(names, (std::vector<std::string>{ "a", "b", "c" }));
	EXPECT_EQ(device_get_child_node_count(&dev), 3u);
	names.clear();
	fwnode_for_each_available_child_node(sec.f(), child)
		names.push_back(fwnode_get_name(child));
	EXPECT_EQ(names, (std::vector<std::string>{ "b" }));
}

// Endpoints with ids 3 and 5 on port 0 (and one on port 1), each connected to a device.
struct Endpoints : ::testing::Test {
	Fake dev{ "dev", &fake_ops }, e3{ "ep", &fake_ops }, e5{ "ep", &fake_ops }, p1{ "ep", &fake_ops };
	Fake remote{ "remote", &fake_ops }, off{ "off", &fake_ops }, rep{ "rep", &fake_ops };
	Fake rep_off{ "rep", &fake_ops };
	Endpoints()
	{
		e3.id = 3;
		e5.id = 5;
		p1.port = 1;
		for (Fake *e : { &e3, &e5, &p1 })
			dev.add(e);
		remote.add(&rep);
		off.add(&rep_off);
		off.available = false;
		e3.remote = &rep;
		e5.remote = &rep;
		p1.remote = &rep_off;
	}
};

TEST_F(Endpoints, ByIdWithAndWithoutNext)
{
	EXPECT_EQ(fwnode_graph_get_endpoint_by_id(dev.f(), 0, 4, GRAPH_EP_ACCEPT_NEXT), e5.f());
	EXPECT_EQ(fwnode_graph_get_endpoint_by_id(dev.f(), 0, 4, 0), nullptr);
	EXPECT_EQ(fwnode_graph_get_endpoint_by_id(dev.f(), 0, 3, GRAPH_EP_ACCEPT_NEXT), e3.f());
	EXPECT_EQ(fwnode_graph_get_endpoint_by_id(dev.f(), 0, 6, GRAPH_EP_ACCEPT_NEXT), nullptr);
	// Port 1's endpoint leads to an unavailable device.
	EXPECT_EQ(fwnode_graph_get_endpoint_by_id(dev.f(), 1, 0, 0), nullptr);
	EXPECT_EQ(fwnode_graph_get_endpoint_by_id(dev.f(), 1, 0, GRAPH_EP_ANY_REMOTE), p1.f());
	EXPECT_EQ(fwnode_graph_get_endpoint_count(dev.f(), 0), 2u);
	EXPECT_EQ(fwnode_graph_get_endpoint_count(dev.f(), GRAPH_EP_ANY_REMOTE), 3u);

	struct fwnode_endpoint e;
	EXPECT_EQ(fwnode_graph_parse_endpoint(e5.f(), &e), 0);
	EXPECT_EQ(e.id, 5u);
	EXPECT_EQ(fwnode_graph_get_remote_port_parent(e3.f()), remote.f());
}

void *match_remote(const struct fwnode_handle *fw, const char *id, void *data)
{
	return strcmp(fwnode_get_name(fw), "remote") && strcmp(fwnode_get_name(fw), "target") ? nullptr : data;
}

TEST_F(Endpoints, ConnectionsCountGraphAndReferences)
{
	Fake target("target", &fake_ops);
	dev.refs["link#0"] = &target;
	dev.refs["link#1"] = &target;
	int data = 0;
	// Two graph matches (the unavailable remote is skipped) and two references.
	EXPECT_EQ(fwnode_connection_find_matches(dev.f(), "link", &data, match_remote, nullptr, 0), 4);
	void *out[3] = {};
	EXPECT_EQ(fwnode_connection_find_matches(dev.f(), "link", &data, match_remote, out, 3), 3);
	EXPECT_EQ(out[2], &data);
	EXPECT_EQ(fwnode_connection_find_match(dev.f(), "link", &data, match_remote), &data);
	EXPECT_EQ(fwnode_connection_find_matches(nullptr, "link", &data, match_remote, nullptr, 0), -EINVAL);
	// No connection id: the graph only.
	EXPECT_EQ(fwnode_connection_find_matches(dev.f(), nullptr, &data, match_remote, nullptr, 0), 2);
}

} // namespace
