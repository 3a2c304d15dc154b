// The live tree: lookups, availability, matching, paths and aliases,
// phandles and their cache, cell counts, property changes, phandle lists,
// nexus maps and id maps.
#include "kernel_test.h"
#include "of_fixture.h"
#include <telvo/console.h>

namespace {

struct BaseTree : ::testing::Test {
	LiveTree tree{ "of_base" };
};

TEST_F(BaseTree, DepthFirstWalkAndChildLookups)
{
	struct device_node *soc = tree.node("/soc");
	ASSERT_NE(soc, nullptr);
	EXPECT_EQ(__of_find_all_nodes(nullptr), tree.root());
	// The successor of the last child of soc is soc's next sibling.
	struct device_node *last = nullptr, *child;
	for_each_child_of_node(soc, child)
		last = child;
	ASSERT_NE(last, nullptr);
	EXPECT_STREQ(last->full_name, "uart");
	EXPECT_EQ(of_find_all_nodes(last), tree.node("/props"));

	EXPECT_EQ(of_get_child_by_name(soc, "uart"), tree.node("/soc/uart@1000"));
	EXPECT_EQ(of_get_compatible_child(soc, "test,uart"), tree.node("/soc/uart@1000"));
	// Disabled children are skipped by the "available" iteration.
	std::vector<std::string> names;
	for_each_available_child_of_node(soc, child)
		names.push_back(child->full_name);
	EXPECT_EQ(names, (std::vector<std::string>{ "uart@1000", "uart" }));
	EXPECT_EQ(of_get_next_child(nullptr, nullptr), nullptr);
	EXPECT_EQ(of_get_parent(soc), tree.root());
}

TEST_F(BaseTree, NameComparisonsCutTheUnitAddressOnlyForEquality)
{
	struct device_node *uart = tree.node("/soc/uart@1000");
	EXPECT_TRUE(of_node_name_eq(uart, "uart"));
	EXPECT_FALSE(of_node_name_eq(uart, "uar"));
	EXPECT_FALSE(of_node_name_eq(uart, "uart@1000"));
	EXPECT_TRUE(of_node_name_prefix(uart, "uart@1"));
	EXPECT_FALSE(of_node_name_eq(nullptr, "uart"));
	EXPECT_STREQ(uart->name, "uart");
}

TEST_F(BaseTree, StatusRule)
{
	struct {
		const char *path;
		bool available;
	} cases[] = {
		{ "/status/okay", true },	  { "/status/ok", true },	   { "/status/none", true },
		{ "/status/disabled", false },	  { "/status/fail", false },	   { "/status/fail-x", false },
		{ "/status/empty-string", false }, { "/status/zero-length", false },
	};
	for (auto &c : cases) {
		struct device_node *np = tree.node(c.path);
		ASSERT_NE(np, nullptr) << c.path;
		EXPECT_EQ(of_device_is_available(np), c.available) << c.path;
	}
	EXPECT_FALSE(of_device_is_available(nullptr));

	// A status property without any value record counts as absent.
	struct device_node *np = tree.node("/status/none");
	struct property status = {};
	status.name = (char *)"status";
	ASSERT_EQ(of_add_property(np, &status), 0);
	EXPECT_TRUE(of_device_is_available(np));
}

TEST_F(BaseTree, CompatibilityScore)
{
	struct device_node *uart = tree.node("/soc/uart@1000");
	EXPECT_EQ(of_device_is_compatible(uart, "test,uart-v2"), 0x3FFFFFFF);
	// The second string, asked in other letter case.
	EXPECT_EQ(of_device_is_compatible(uart, "TEST,UART"), 0x3FFFFFFB);
	EXPECT_EQ(of_device_is_compatible(uart, "test,uart-v3"), 0);
	// Whole strings only: a prefix is no match.
	EXPECT_EQ(of_device_is_compatible(uart, "test,uart-"), 0);
	EXPECT_EQ(__of_device_is_compatible(uart, "test,uart", "serial", nullptr), 0x3FFFFFFB + 2);
	EXPECT_EQ(__of_device_is_compatible(uart, "test,uart", "serial", "uart"), 0x3FFFFFFB + 3);
	// A type asked for while the node has no device_type: no match at all.
	EXPECT_EQ(__of_device_is_compatible(tree.node("/soc/uart"), "test,uart", "serial", nullptr), 0);
	EXPECT_EQ(__of_device_is_compatible(uart, nullptr, nullptr, "uart"), 1);
	EXPECT_EQ(__of_device_is_compatible(uart, "", "", ""), 0);

	const char *const list[] = { "x,y", "test,uart", "test,uart-v2", nullptr };
	EXPECT_EQ(of_device_compatible_match(uart, list), 0x3FFFFFFF);
	EXPECT_EQ(of_device_compatible_match(uart, nullptr), 0);
	EXPECT_EQ(of_machine_is_compatible("test,soc"), 0x3FFFFFFB);
}

TEST_F(BaseTree, MatchTablesPickTheBestScoreThenTheEarliest)
{
	static const struct of_device_id table[] = {
		{ "", "", "test,uart", (void *)1 },
		{ "", "", "test,uart-v2", (void *)2 },
		{ "", "", "test,uart-v2", (void *)3 },
		{ "uart", "", "", (void *)4 },
		{},
	};
	struct device_node *uart = tree.node("/soc/uart@1000");
	const struct of_device_id *m = of_match_node(table, uart);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m->data, (void *)2);
	// An entry with only a name matches any node of that name with score 1.
	m = of_match_node(table, tree.node("/soc/uart"));
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m->data, (void *)1);
	EXPECT_EQ(of_match_node(table, tree.node("/props")), nullptr);
	EXPECT_EQ(of_match_node(nullptr, uart), nullptr);

	// Whole-tree search with the match handed back.
	const struct of_device_id *found;
	struct device_node *np = of_find_matching_node_and_match(nullptr, table, &found);
	EXPECT_EQ(np, uart);
	EXPECT_EQ(found->data, (void *)2);
	np = of_find_matching_node_and_match(np, table, &found);
	EXPECT_EQ(np, tree.node("/soc/uart@2000"));
}

TEST_F(BaseTree, WholeTreeSearches)
{
	EXPECT_EQ(of_find_node_by_name(nullptr, "uart"), tree.node("/soc/uart@1000"));
	EXPECT_EQ(of_find_node_by_name(tree.node("/soc/uart@2000"), "uart"), tree.node("/soc/uart"));
	EXPECT_EQ(of_find_node_by_type(nullptr, "serial"), tree.node("/soc/uart@1000"));
	EXPECT_EQ(of_find_compatible_node(nullptr, nullptr, "simple-bus"), tree.node("/soc"));
	EXPECT_EQ(of_find_compatible_node(nullptr, "serial", "test,uart"), tree.node("/soc/uart@1000"));
	EXPECT_EQ(of_find_node_with_property(nullptr, "bool-prop"), tree.node("/props"));
	EXPECT_EQ(of_find_node_with_property(tree.node("/props"), "bool-prop"), nullptr);
	int n = 0;
	struct device_node *np;
	for_each_compatible_node(np, nullptr, "test,uart")
		n++;
	EXPECT_EQ(n, 3);
}

TEST_F(BaseTree, PathsWithAliasesAndOptions)
{
	const char *opts = (const char *)1;
	struct device_node *uart = tree.node("/soc/uart@1000");

	EXPECT_EQ(of_find_node_opts_by_path("/", &opts), tree.root());
	EXPECT_EQ(opts, nullptr);
	EXPECT_EQ(of_find_node_opts_by_path("serial0:115200n8", &opts), uart);
	EXPECT_STREQ(opts, "115200n8");
	EXPECT_EQ(of_find_node_opts_by_path("/soc/uart@1000:x", &opts), uart);
	EXPECT_STREQ(opts, "x");
	// A component without unit address finds no node that has one.
	EXPECT_EQ(of_find_node_by_path("/soc/uart"), tree.node("/soc/uart"));
	EXPECT_NE(of_find_node_by_path("/soc/uart"), uart);
	EXPECT_EQ(of_find_node_by_path("/soc/nothing"), nullptr);
	EXPECT_EQ(of_find_node_by_path("/soc//uart"), nullptr);
	// An alias followed by a relative path, and an unknown alias.
	EXPECT_EQ(of_find_node_by_path("ethernet/uart@2000"), tree.node("/soc/uart@2000"));
	EXPECT_EQ(of_find_node_by_path("ethernet:opt/uart@2000"), tree.node("/soc"));
	EXPECT_EQ(of_find_node_by_path("nosuchalias"), nullptr);
	EXPECT_EQ(of_find_node_by_path("serial"), nullptr);
}

TEST_F(BaseTree, ChosenAndStdout)
{
	EXPECT_EQ(of_chosen, tree.node("/chosen"));
	EXPECT_EQ(of_aliases, tree.node("/aliases"));
	EXPECT_EQ(of_stdout, tree.node("/soc/uart@1000"));
	EXPECT_STREQ(of_stdout_options, "115200n8");
	EXPECT_TRUE(of_stdout->fwnode.flags & FWNODE_FLAG_BEST_EFFORT);
}

TEST_F(BaseTree, AliasIds)
{
	struct device_node *uart0 = tree.node("/soc/uart@1000"), *uart2 = tree.node("/soc/uart@2000");
	EXPECT_EQ(of_alias_get_id(uart0, "serial"), 0);
	EXPECT_EQ(of_alias_get_id(uart2, "serial"), 10);
	EXPECT_EQ(of_alias_get_highest_id("serial"), 10);
	// No digits: not an alias with an id. Only digits: an empty stem.
	EXPECT_EQ(of_alias_get_id(tree.node("/soc"), "ethernet"), -ENODEV);
	EXPECT_EQ(of_alias_get_id(tree.node("/props"), ""), 2);
	// An alias to a missing node is skipped.
	EXPECT_EQ(of_alias_get_highest_id("missing"), -ENODEV);
	EXPECT_EQ(of_alias_get_id(uart0, "serial0"), -ENODEV);
}

TEST_F(BaseTree, ConsoleCheckPrefersTheStdoutNode)
{
	int saved = console_set_on_cmdline;
	console_set_on_cmdline = 0;
	char name[] = "ttyAMA";
	EXPECT_TRUE(of_console_check(of_stdout, name, 3));
	EXPECT_FALSE(of_console_check(tree.node("/soc/uart@2000"), name, 0));
	EXPECT_FALSE(of_console_check(nullptr, name, 0));
	// A console chosen on the command line wins over the tree.
	console_set_on_cmdline = 1;
	EXPECT_FALSE(of_console_check(of_stdout, name, 3));
	console_set_on_cmdline = saved;
}

TEST_F(BaseTree, PhandlesAndTheirCache)
{
	EXPECT_EQ(tree.node("/phandles/p5")->phandle, 0x500u);
	EXPECT_EQ(tree.node("/phandles/p9")->phandle, 0x900u);
	EXPECT_EQ(of_find_node_by_phandle(0), nullptr);
	EXPECT_EQ(of_find_node_by_phandle(0x500), tree.node("/phandles/p5"));
	EXPECT_EQ(of_find_node_by_phandle(0x700), nullptr);
	EXPECT_EQ(of_find_node_by_phandle(0x800), nullptr);
	// Two phandles in one cache slot: each lookup still finds its node.
	struct device_node *h1 = tree.node("/phandles/h1"), *h2 = tree.node("/phandles/h2");
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(of_find_node_by_phandle(0x1061), h1);
		EXPECT_EQ(of_find_node_by_phandle(0x10ba), h2);
	}
	__of_phandle_cache_inv_entry(0x10ba);
	EXPECT_EQ(of_find_node_by_phandle(0x10ba), h2);
	EXPECT_EQ(of_find_node_by_phandle(0x1061), h1);
}

TEST_F(BaseTree, CellCountsInheritFromTheParent)
{
	EXPECT_EQ(of_n_addr_cells(tree.node("/soc/uart@1000")), 1);
	EXPECT_EQ(of_n_size_cells(tree.node("/soc/uart@1000")), 1);
	EXPECT_EQ(of_n_addr_cells(tree.node("/dev-a/ports/port@0/endpoint@0")), 1);
	EXPECT_EQ(of_n_size_cells(tree.node("/dev-a/ports/port@0/endpoint@0")), 0);
	EXPECT_EQ(of_bus_n_addr_cells(tree.node("/dev-a/ports/port@0/endpoint@0")), 1);
}

TEST(OfCells, RootWithoutCellCountsDefaultsToOne)
{
	Blob b;
	std::vector<uint64_t> buf(128);
	ASSERT_EQ(fdt_create_empty_tree(buf.data(), (int)buf.size() * 8), 0);
	ASSERT_GE(fdt_add_subnode(buf.data(), 0, "child"), 0);
	b.assign(buf.data(), fdt_totalsize(buf.data()));
	LiveTree tree(std::move(b));
	EXPECT_EQ(of_n_addr_cells(tree.node("/child")), 1);
	EXPECT_EQ(of_n_size_cells(tree.node("/child")), 1);
}

TEST_F(BaseTree, AddingRemovingAndUpdatingProperties)
{
	struct device_node *np = tree.node("/props");
	static char v1[] = "one", v2[] = "two";
	struct property dup = {}, fresh = {}, repl = {};
	dup.name = (char *)"str";
	EXPECT_EQ(of_add_property(np, &dup), -EEXIST);
	EXPECT_EQ(prop_str(np, "str"), "hello");

	fresh.name = (char *)"fresh";
	fresh.value = v1;
	fresh.length = sizeof(v1);
	EXPECT_EQ(of_add_property(np, &fresh), 0);
	EXPECT_EQ(prop_str(np, "fresh"), "one");

	// Updating keeps the old record readable on the dead list.
	const char *held = nullptr;
	ASSERT_EQ(of_property_read_string(np, "fresh", &held), 0);
	repl.name = (char *)"fresh";
	repl.value = v2;
	repl.length = sizeof(v2);
	EXPECT_EQ(of_update_property(np, &repl), 0);
	EXPECT_EQ(prop_str(np, "fresh"), "two");
	EXPECT_STREQ(held, "one");
	EXPECT_EQ(np->deadprops, &fresh);

	EXPECT_EQ(of_remove_property(np, &fresh), -ENODEV);
	EXPECT_EQ(of_remove_property(np, nullptr), -ENODEV);
	EXPECT_EQ(of_remove_property(np, &repl), 0);
	EXPECT_EQ(of_find_property(np, "fresh", nullptr), nullptr);
	EXPECT_EQ(np->deadprops, &repl);
	struct property noname = {};
	EXPECT_EQ(of_update_property(np, &noname), -EINVAL);
}

/* Phandle lists */

TEST_F(BaseTree, PhandleListWithEmptyEntry)
{
	struct device_node *np = tree.node("/consumer");
	struct of_phandle_args args;
	ASSERT_EQ(of_parse_phandle_with_args(np, "foos", "#foo-cells", 0, &args), 0);
	EXPECT_EQ(args.np, tree.node("/prov-a"));
	ASSERT_EQ(args.args_count, 2);
	EXPECT_EQ(args.args[0], 1u);
	EXPECT_EQ(args.args[1], 2u);
	EXPECT_EQ(of_parse_phandle_with_args(np, "foos", "#foo-cells", 1, &args), -ENOENT);
	ASSERT_EQ(of_parse_phandle_with_args(np, "foos", "#foo-cells", 2, &args), 0);
	EXPECT_EQ(args.np, tree.node("/prov-b"));
	ASSERT_EQ(args.args_count, 1);
	EXPECT_EQ(args.args[0], 3u);
	EXPECT_EQ(of_parse_phandle_with_args(np, "foos", "#foo-cells", 3, &args), -ENOENT);
	EXPECT_EQ(of_parse_phandle_with_args(np, "foos", "#foo-cells", -1, &args), -EINVAL);
	EXPECT_EQ(of_count_phandle_with_args(np, "foos", "#foo-cells"), 3);
	EXPECT_EQ(of_count_phandle_with_args(np, "foos", nullptr), 6);
	EXPECT_EQ(of_count_phandle_with_args(np, "nothing", "#foo-cells"), -ENOENT);
	EXPECT_EQ(of_parse_phandle_with_args(np, "nothing", "#foo-cells", 0, &args), -ENOENT);
}

TEST_F(BaseTree, PhandleListErrors)
{
	struct device_node *np = tree.node("/consumer");
	struct of_phandle_args args;

	// A provider lacking its cells property: an error without a fallback count.
	EXPECT_EQ(__of_parse_phandle_with_args(np, "foos-nc", "#foo-cells", -1, 0, &args), -EINVAL);
	EXPECT_NE(host_log_take().find("could not get #foo-cells for"), std::string::npos);
	ASSERT_EQ(__of_parse_phandle_with_args(np, "foos-nc", "#foo-cells", 1, 0, &args), 0);
	EXPECT_EQ(args.args_count, 1);
	EXPECT_EQ(args.args[0], 7u);

	// The last entry lacks its argument cell: earlier ones still resolve, counting fails.
	EXPECT_EQ(of_parse_phandle_with_args(np, "foos-short", "#foo-cells", 0, &args), 0);
	EXPECT_EQ(of_parse_phandle_with_args(np, "foos-short", "#foo-cells", 1, &args), -EINVAL);
	EXPECT_NE(host_log_take().find(": #foo-cells = 1 found 0"), std::string::npos);
	EXPECT_EQ(of_count_phandle_with_args(np, "foos-short", "#foo-cells"), -EINVAL);

	// An unknown phandle, and a provider asking for 2^32 - 1 cells.
	EXPECT_EQ(of_parse_phandle_with_args(np, "foos-missing", "#foo-cells", 1, &args), -EINVAL);
	EXPECT_NE(host_log_take().find("could not find phandle 30583"), std::string::npos);
	EXPECT_EQ(of_parse_phandle_with_args(np, "foos-huge", "#foo-cells", 0, &args), -EINVAL);
	host_log_take();

	// Fixed argument counts, and a list without arguments.
	ASSERT_EQ(of_parse_phandle_with_fixed_args(np, "fixed", 1, 1, &args), 0);
	EXPECT_EQ(args.np, tree.node("/prov-b"));
	EXPECT_EQ(args.args[0], 6u);
	EXPECT_EQ(of_parse_phandle(np, "fixed", 0), tree.node("/prov-a"));
	// Without argument cells, the argument 0x5005 is read as a phandle (of nothing).
	EXPECT_EQ(of_parse_phandle(np, "fixed", 1), nullptr);
}

TEST_F(BaseTree, PropertyOfSevenBytesIsOneCell)
{
	struct device_node *np = tree.node("/props");
	EXPECT_EQ(of_count_phandle_with_args(np, "prop7", nullptr), 1);
	struct of_phandle_iterator it;
	ASSERT_EQ(of_phandle_iterator_init(&it, np, "prop7", nullptr, 0), 0);
	EXPECT_EQ(it.list_end - it.cur, 1);
	EXPECT_EQ(of_phandle_iterator_init(&it, np, "prop7", nullptr, -1), -EINVAL);
}

/* Nexus maps */

TEST_F(BaseTree, NexusMapSkipsUnavailableAndKeepsPassThruBits)
{
	struct device_node *np = tree.node("/consumer");
	struct of_phandle_args args;

	// Line 0 flags 1: the disabled controller's entry is skipped; the flag passes through.
	ASSERT_EQ(of_parse_phandle_with_args_map(np, "gpios", "gpio", 0, &args), 0);
	EXPECT_EQ(args.np, tree.node("/gpio-ctrl0"));
	ASSERT_EQ(args.args_count, 2);
	EXPECT_EQ(args.args[0], 3u);
	EXPECT_EQ(args.args[1], 1u);

	ASSERT_EQ(of_parse_phandle_with_args_map(np, "gpios", "gpio", 1, &args), 0);
	EXPECT_EQ(args.np, tree.node("/gpio-ctrl1"));
	EXPECT_EQ(args.args[0], 4u);
	EXPECT_EQ(args.args[1], 0u);

	// Line 7 matches no entry.
	EXPECT_EQ(of_parse_phandle_with_args_map(np, "gpios", "gpio", 2, &args), -ENOENT);
	// A map with exactly list_size + 1 cells has no entry.
	EXPECT_EQ(of_parse_phandle_with_args_map(np, "gpios-short", "gpio", 0, &args), -ENOENT);
	EXPECT_EQ(of_parse_phandle_with_args_map(np, "gpios", "gpio", -1, &args), -EINVAL);

	// A provider without a map is the answer itself.
	ASSERT_EQ(of_parse_phandle_with_args_map(np, "foos", "foo", 2, &args), 0);
	EXPECT_EQ(args.np, tree.node("/prov-b"));
}

/* Id maps */

TEST_F(BaseTree, IdMaps)
{
	struct device_node *np = tree.node("/idmap");
	struct device_node *target = nullptr;
	u32 out = 0;

	ASSERT_EQ(of_map_id(np, 0x10042, "msi-map", "msi-map-mask", &target, &out), 0);
	EXPECT_EQ(target, tree.node("/iommu0"));
	EXPECT_EQ(out, 0x1042u);

	target = nullptr;
	ASSERT_EQ(of_map_id(np, 0x105, "msi-map", "msi-map-mask", &target, &out), 0);
	EXPECT_EQ(target, tree.node("/iommu1"));
	EXPECT_EQ(out, 0x5u);

	// A given target selects its own entry.
	target = tree.node("/iommu1");
	EXPECT_EQ(of_map_id(np, 0x05, "msi-map", "msi-map-mask", &target, &out), 0);
	EXPECT_EQ(out, 0x05u);
	EXPECT_NE(host_log_take().find("no msi-map translation for id 0x5"), std::string::npos);

	// Outside every entry: unchanged.
	target = nullptr;
	EXPECT_EQ(of_map_id(np, 0x300, "msi-map", "msi-map-mask", &target, &out), 0);
	EXPECT_EQ(out, 0x300u);
	EXPECT_EQ(target, nullptr);
	host_log_take();

	EXPECT_EQ(of_map_id(np, 1, "none-map", nullptr, &target, &out), -ENODEV);
	EXPECT_EQ(of_map_id(np, 1, "none-map", nullptr, nullptr, &out), 0);
	EXPECT_EQ(out, 1u);
	EXPECT_EQ(of_map_id(np, 1, "bad-len", nullptr, nullptr, &out), -EINVAL);
	EXPECT_NE(host_log_take().find("Bad bad-len length: 12"), std::string::npos);
	// A map without entries is refused, with or without a target.
	EXPECT_EQ(of_map_id(np, 1, "empty-map", nullptr, nullptr, &out), -EINVAL);
	EXPECT_NE(host_log_take().find("OF: /idmap: Error: Bad empty-map length: 0"), std::string::npos);
	EXPECT_EQ(of_map_id(np, 1, "empty-map", nullptr, &target, &out), -EINVAL);
	host_log_take();
	EXPECT_EQ(of_map_id(np, 1, "bad-mask-map", "bad-mask-map-mask", nullptr, &out), -EFAULT);
	host_log_take();
	EXPECT_EQ(of_map_id(nullptr, 1, "msi-map", nullptr, nullptr, &out), -EINVAL);
	EXPECT_EQ(of_map_id(np, 1, "msi-map", nullptr, nullptr, nullptr), -EINVAL);

	// An entry whose end lies past 2^32 does not wrap to the start.
	EXPECT_EQ(of_map_id(np, 0xfffffff8, "wrap-map", nullptr, nullptr, &out), 0);
	EXPECT_EQ(out, 8u);
	EXPECT_EQ(of_map_id(np, 0x8, "wrap-map", nullptr, nullptr, &out), 0);
	EXPECT_EQ(out, 8u);
	host_log_take();
}

} // namespace
