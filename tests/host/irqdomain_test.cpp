// Interrupt domains: reverse maps, names, searches, mappings from
// specifiers with their trigger types, and stacked domains (hierarchies)
// against fake controllers that record what the core asks of them.
#include "kernel_test.h"
#include <telvo/irqdomain.h>
#include <telvo/irqdesc.h>
#include <telvo/interrupt.h>
#include <telvo/radix-tree.h>
#include <telvo/err.h>
#include "kernel/irq/internals.h"
#include <string>
#include <vector>

namespace {

struct irq_chip fake_chip = { .name = "fake" };

int map_calls;
int map_ret;
int fake_map(struct irq_domain *d, unsigned int virq, irq_hw_number_t hw)
{
	map_calls++;
	if (map_ret)
		return map_ret;
	irq_set_chip_and_handler(virq, &fake_chip, handle_simple_irq);
	return 0;
}

const struct irq_domain_ops flat_ops = {
	.map = fake_map,
	.xlate = irq_domain_xlate_twocell,
};

struct Domains : ::testing::Test {
	std::vector<struct irq_domain *> domains;
	std::vector<struct fwnode_handle *> nodes;

	void SetUp() override
	{
		if (!radix_tree_node_cachep)
			radix_tree_init();
		map_calls = 0;
		map_ret = 0;
		host_log_take();
	}
	void TearDown() override
	{
		for (auto it = domains.rbegin(); it != domains.rend(); ++it)
			irq_domain_remove(*it);
		for (auto *n : nodes)
			irq_domain_free_fwnode(n);
		host_log_take();
	}
	struct fwnode_handle *node(const char *name)
	{
		nodes.push_back(irq_domain_alloc_named_fwnode(name));
		return nodes.back();
	}
	struct irq_domain *add(struct irq_domain *d)
	{
		EXPECT_NE(d, nullptr);
		domains.push_back(d);
		return d;
	}
	unsigned int map(struct fwnode_handle *fw, u32 hwirq, u32 type)
	{
		struct irq_fwspec spec = {};
		spec.fwnode = fw;
		spec.param_count = 2;
		spec.param[0] = hwirq;
		spec.param[1] = type;
		return irq_create_fwspec_mapping(&spec);
	}
};

TEST_F(Domains, LinearMapBelowSizeTreeAbove)
{
	struct fwnode_handle *fw = node("flat");
	struct irq_domain *d = add(__irq_domain_add(fw, 8, 64, 0, &flat_ops, nullptr));
	EXPECT_STREQ(d->name, "flat");

	unsigned int in_array = irq_create_mapping(d, 7), in_tree = irq_create_mapping(d, 8);
	ASSERT_NE(in_array, 0u);
	ASSERT_NE(in_tree, 0u);
	EXPECT_EQ(d->revmap[7], irq_get_irq_data(in_array));
	EXPECT_EQ(radix_tree_lookup(&d->revmap_tree, 8), irq_get_irq_data(in_tree));
	EXPECT_EQ(irq_find_mapping(d, 7), in_array);
	EXPECT_EQ(irq_find_mapping(d, 8), in_tree);
	EXPECT_EQ(irq_find_mapping(d, 9), 0u);
	unsigned int irq = 0;
	EXPECT_EQ(__irq_resolve_mapping(d, 8, &irq), irq_to_desc(in_tree));
	EXPECT_EQ(irq, in_tree);
	EXPECT_EQ(d->mapcount, 2u);
	// Mapping again gives the same number; the line is requestable.
	EXPECT_EQ(irq_create_mapping(d, 8), in_tree);
	EXPECT_EQ(map_calls, 2);
	EXPECT_FALSE(irq_to_desc(in_tree)->status_use_accessors & IRQ_NOREQUEST);
	// Beyond hwirq_max: refused with a warning.
	EXPECT_EQ(irq_create_mapping(d, 64), 0u);
	EXPECT_NE(host_log_take().find("is too large for flat"), std::string::npos);

	irq_dispose_mapping(in_array);
	irq_dispose_mapping(in_tree);
	EXPECT_EQ(irq_find_mapping(d, 7), 0u);
	EXPECT_EQ(irq_find_mapping(d, 8), 0u);
	EXPECT_TRUE(radix_tree_empty(&d->revmap_tree));
	EXPECT_EQ(d->mapcount, 0u);

	// A tree-only domain keeps hwirq 0 in the tree too.
	struct irq_domain *t = add(irq_domain_create_tree(node("tree"), &flat_ops, nullptr));
	unsigned int v = irq_create_mapping(t, 0);
	ASSERT_NE(v, 0u);
	EXPECT_EQ(radix_tree_lookup(&t->revmap_tree, 0), irq_get_irq_data(v));
	irq_dispose_mapping(v);
}

TEST_F(Domains, NumbersFollowHardwareNumbersAndAreNeverZero)
{
	struct irq_domain *d = add(__irq_domain_add(node("n"), 0, ~0UL, 0, &flat_ops, nullptr));
	unsigned int hint = nr_irqs + 5;
	// hwirq nr_irqs falls on the hint 0, which becomes 1.
	unsigned int a = irq_create_mapping(d, nr_irqs);
	unsigned int b = irq_create_mapping(d, hint);
	EXPECT_GE(a, 1u);
	EXPECT_GE(b, 5u);
	irq_dispose_mapping(a);
	irq_dispose_mapping(b);
}

TEST_F(Domains, MapFailureLeavesNothing)
{
	struct irq_domain *d = add(__irq_domain_add(node("f"), 4, 4, 0, &flat_ops, nullptr));
	map_ret = -EIO;
	EXPECT_EQ(irq_create_mapping(d, 1), 0u);
	EXPECT_NE(host_log_take().find("irq: f didn't like hwirq-0x1 to VIRQ"), std::string::npos);
	// -EPERM: the firmware keeps the line; nothing is said.
	map_ret = -EPERM;
	EXPECT_EQ(irq_create_mapping(d, 1), 0u);
	EXPECT_EQ(host_log_take().find("didn't like"), std::string::npos);
	EXPECT_EQ(d->mapcount, 0u);
	EXPECT_EQ(irq_find_mapping(d, 1), 0u);
}

TEST_F(Domains, TriggerTypesRecordedOnceAndCut)
{
	struct fwnode_handle *fw = node("typed");
	add(__irq_domain_add(fw, 16, 16, 0, &flat_ops, nullptr));
	unsigned int v = map(fw, 3, IRQ_TYPE_NONE);
	ASSERT_NE(v, 0u);
	EXPECT_EQ(irq_get_trigger_type(v), 0u);
	// No type yet: the second mapping records it.
	EXPECT_EQ(map(fw, 3, IRQ_TYPE_EDGE_RISING), v);
	EXPECT_EQ(irq_get_trigger_type(v), (unsigned)IRQ_TYPE_EDGE_RISING);
	EXPECT_TRUE(irqd_test(irq_get_irq_data(v), IRQD_DEFAULT_TRIGGER_SET));
	// The same or no type: the same number; another: refused.
	EXPECT_EQ(map(fw, 3, IRQ_TYPE_EDGE_RISING), v);
	EXPECT_EQ(map(fw, 3, IRQ_TYPE_NONE), v);
	host_log_take();
	EXPECT_EQ(map(fw, 3, IRQ_TYPE_LEVEL_HIGH), 0u);
	EXPECT_NE(host_log_take().find("irq: type mismatch, failed to map hwirq-3 for <no-node>!"), std::string::npos);
	EXPECT_EQ(irq_get_trigger_type(v), (unsigned)IRQ_TYPE_EDGE_RISING);
	irq_dispose_mapping(v);
	// A short specifier maps nothing.
	struct irq_fwspec spec = {};
	spec.fwnode = fw;
	spec.param_count = 1;
	EXPECT_EQ(irq_create_fwspec_mapping(&spec), 0u);
	host_log_take();
}

int wide_translate(struct irq_domain *d, struct irq_fwspec *fwspec, unsigned long *hwirq, unsigned int *type)
{
	*hwirq = fwspec->param[0];
	*type = fwspec->param[1];
	return 0;
}

TEST_F(Domains, TriggerBitsAboveSenseAreCut)
{
	static const struct irq_domain_ops ops = { .map = fake_map, .translate = wide_translate };
	struct fwnode_handle *fw = node("wide");
	add(__irq_domain_add(fw, 8, 8, 0, &ops, nullptr));
	unsigned int v = map(fw, 2, 0x13);
	ASSERT_NE(v, 0u);
	EXPECT_EQ(irq_get_trigger_type(v), 3u);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
	irq_dispose_mapping(v);
}

TEST_F(Domains, SearchesWiredFirstThenNewest)
{
	struct fwnode_handle *fw = node("ctl");
	struct irq_domain *wired = add(__irq_domain_add(fw, 4, 4, 0, &flat_ops, nullptr));
	irq_domain_update_bus_token(wired, DOMAIN_BUS_WIRED);
	struct irq_domain *msi = add(__irq_domain_add(fw, 4, 4, 0, &flat_ops, nullptr));
	irq_domain_update_bus_token(msi, DOMAIN_BUS_PLATFORM_MSI);
	EXPECT_STREQ(wired->name, "ctl-1");
	EXPECT_STREQ(msi->name, "ctl-4");
	// Renaming with the same token does nothing.
	irq_domain_update_bus_token(msi, DOMAIN_BUS_PLATFORM_MSI);
	EXPECT_STREQ(msi->name, "ctl-4");

	struct irq_fwspec spec = {};
	spec.fwnode = fw;
	EXPECT_EQ(irq_find_matching_fwspec(&spec, DOMAIN_BUS_ANY), msi);
	EXPECT_EQ(irq_find_matching_fwspec(&spec, DOMAIN_BUS_WIRED), wired);
	// A mapping asks for the wired domain first.
	unsigned int v = map(fw, 1, IRQ_TYPE_NONE);
	ASSERT_NE(v, 0u);
	EXPECT_EQ(irq_get_irq_data(v)->domain, wired);
	irq_dispose_mapping(v);
}

TEST_F(Domains, NamesOfNodelessDomainsCount)
{
	struct irq_domain *a = add(__irq_domain_add(nullptr, 1, 1, 0, &flat_ops, nullptr));
	struct irq_domain *b = add(__irq_domain_add(nullptr, 1, 1, 0, &flat_ops, nullptr));
	int na = 0, nb = 0;
	ASSERT_EQ(sscanf(a->name, "unknown-%d", &na), 1);
	ASSERT_EQ(sscanf(b->name, "unknown-%d", &nb), 1);
	EXPECT_EQ(nb, na + 1);
	EXPECT_EQ(host_log_take().find("Invalid fwnode type"), std::string::npos);
	// Domains without a reverse map do not exist.
	EXPECT_EQ(__irq_domain_add(nullptr, 1, 1, 4, &flat_ops, nullptr), nullptr);
}

TEST_F(Domains, SimpleDomainAssociatesItsRange)
{
	int base = irq_alloc_descs(-1, 1, 4, NUMA_NO_NODE);
	ASSERT_GT(base, 0);
	// Descriptors already there: said, and associated anyway.
	struct irq_domain *d = add(irq_domain_create_simple(node("simple"), 4, (unsigned)base, &flat_ops, nullptr));
	EXPECT_NE(host_log_take().find("Cannot allocate irq_descs @ IRQ"), std::string::npos);
	for (unsigned int i = 0; i < 4; i++)
		EXPECT_EQ(irq_find_mapping(d, i), (unsigned)base + i);
	for (unsigned int i = 0; i < 4; i++)
		irq_dispose_mapping((unsigned)base + i);
	struct irq_domain *none = add(irq_domain_create_simple(node("none"), 4, 0, &flat_ops, nullptr));
	EXPECT_EQ(none->mapcount, 0u);
}

// ---- hierarchies: outer -> middle -> root ----

std::string hcalls;
void hrec(const std::string &s)
{
	if (!hcalls.empty())
		hcalls += ' ';
	hcalls += s;
}

struct irq_chip root_chip = { .name = "root" };
struct irq_chip middle_chip = { .name = "middle" };
struct irq_chip outer_chip = { .name = "outer" };

bool middle_disconnects;
bool middle_leaves_null;
int outer_activate_ret;

int root_alloc(struct irq_domain *d, unsigned int virq, unsigned int nr, void *arg)
{
	hrec("root.alloc");
	for (unsigned int i = 0; i < nr; i++)
		irq_domain_set_hwirq_and_chip(d, virq + i, 100 + i, &root_chip, nullptr);
	return 0;
}

void root_free(struct irq_domain *d, unsigned int virq, unsigned int nr)
{
	hrec("root.free" + std::to_string(nr));
	irq_domain_free_irqs_common(d, virq, nr);
}

int root_activate(struct irq_domain *d, struct irq_data *irqd, bool reserve)
{
	hrec("root.act");
	return 0;
}

void root_deactivate(struct irq_domain *d, struct irq_data *irqd)
{
	hrec("root.deact");
}

int middle_alloc(struct irq_domain *d, unsigned int virq, unsigned int nr, void *arg)
{
	hrec("middle.alloc");
	// Not needed beyond this level: the chain ends here.
	if (middle_disconnects) {
		for (unsigned int i = 0; i < nr; i++)
			irq_domain_disconnect_hierarchy(d, virq + i);
		return 0;
	}
	int ret = irq_domain_alloc_irqs_parent(d, virq, nr, arg);
	if (ret)
		return ret;
	for (unsigned int i = 0; i < nr; i++)
		if (!middle_leaves_null)
			irq_domain_set_hwirq_and_chip(d, virq + i, 50 + i, &middle_chip, nullptr);
	return 0;
}

void middle_free(struct irq_domain *d, unsigned int virq, unsigned int nr)
{
	hrec("middle.free" + std::to_string(nr));
	irq_domain_free_irqs_common(d, virq, nr);
}

int outer_alloc(struct irq_domain *d, unsigned int virq, unsigned int nr, void *arg)
{
	hrec("outer.alloc");
	int ret = irq_domain_alloc_irqs_parent(d, virq, nr, arg);
	if (ret)
		return ret;
	for (unsigned int i = 0; i < nr; i++)
		irq_domain_set_info(d, virq + i, i, &outer_chip, nullptr, handle_simple_irq, nullptr, nullptr);
	return 0;
}

void outer_free(struct irq_domain *d, unsigned int virq, unsigned int nr)
{
	hrec("outer.free" + std::to_string(nr));
	irq_domain_free_irqs_top(d, virq, nr);
}

int outer_activate(struct irq_domain *d, struct irq_data *irqd, bool reserve)
{
	hrec("outer.act");
	return outer_activate_ret;
}

void outer_deactivate(struct irq_domain *d, struct irq_data *irqd)
{
	hrec("outer.deact");
}

const struct irq_domain_ops root_ops = {
	.alloc = root_alloc, .free = root_free, .activate = root_activate, .deactivate = root_deactivate,
};
const struct irq_domain_ops middle_ops = { .alloc = middle_alloc, .free = middle_free };

// A level pushed on top of an existing interrupt: only its own level.
int push_alloc(struct irq_domain *d, unsigned int virq, unsigned int nr, void *arg)
{
	hrec("push.alloc");
	return irq_domain_set_hwirq_and_chip(d, virq, 7, &outer_chip, nullptr);
}

void push_free(struct irq_domain *d, unsigned int virq, unsigned int nr)
{
	hrec("push.free" + std::to_string(nr));
	irq_domain_reset_irq_data(irq_domain_get_irq_data(d, virq));
}

const struct irq_domain_ops push_ops = { .alloc = push_alloc, .free = push_free };
const struct irq_domain_ops outer_ops = {
	.alloc = outer_alloc, .free = outer_free, .activate = outer_activate, .deactivate = outer_deactivate,
};

struct Hierarchy : Domains {
	struct irq_domain *root = nullptr, *middle = nullptr, *outer = nullptr;
	void SetUp() override
	{
		Domains::SetUp();
		hcalls.clear();
		middle_disconnects = middle_leaves_null = false;
		outer_activate_ret = 0;
		root = add(irq_domain_create_hierarchy(nullptr, 0, 0, node("root"), &root_ops, nullptr));
		middle = add(irq_domain_create_hierarchy(root, 0, 16, node("middle"), &middle_ops, nullptr));
		outer = add(irq_domain_create_hierarchy(middle, 0, 16, node("outer"), &outer_ops, nullptr));
		EXPECT_TRUE(irq_domain_is_hierarchy(root));
	}
	int levels(unsigned int virq)
	{
		int n = 0;
		for (struct irq_data *d = irq_get_irq_data(virq); d; d = d->parent_data)
			n++;
		return n;
	}
};

TEST_F(Hierarchy, AllocatesEveryLevelAndFreesOneAtATime)
{
	int virq = irq_domain_alloc_irqs(outer, 4, NUMA_NO_NODE, nullptr);
	ASSERT_GT(virq, 0);
	EXPECT_EQ(hcalls, "outer.alloc middle.alloc root.alloc");
	for (unsigned int i = 0; i < 4; i++) {
		unsigned int v = (unsigned)virq + i;
		EXPECT_EQ(levels(v), 3);
		// Each level is found in its own domain.
		EXPECT_EQ(irq_find_mapping(outer, i), v);
		EXPECT_EQ(irq_find_mapping(middle, 50 + i), v);
		EXPECT_EQ(irq_find_mapping(root, 100 + i), v);
		EXPECT_EQ(irq_domain_get_irq_data(root, v)->chip, &root_chip);
	}
	EXPECT_EQ(root->mapcount, 4u);
	EXPECT_FALSE(irq_to_desc((unsigned)virq)->status_use_accessors & IRQ_NOREQUEST);

	hcalls.clear();
	irq_domain_free_irqs((unsigned)virq, 4);
	EXPECT_EQ(hcalls, "outer.free1 middle.free1 root.free1 outer.free1 middle.free1 root.free1 "
			  "outer.free1 middle.free1 root.free1 outer.free1 middle.free1 root.free1");
	EXPECT_EQ(root->mapcount, 0u);
	EXPECT_EQ(irq_find_mapping(root, 100), 0u);
	EXPECT_EQ(irq_to_desc((unsigned)virq), nullptr);
}

TEST_F(Hierarchy, DisconnectedMiddleTrimsTheChain)
{
	middle_disconnects = true;
	int virq = irq_domain_alloc_irqs(outer, 1, NUMA_NO_NODE, nullptr);
	ASSERT_GT(virq, 0);
	EXPECT_EQ(levels((unsigned)virq), 1);
	EXPECT_NE(host_log_take().find("irq: IRQ" + std::to_string(virq) + ": trimming hierarchy from middle"),
		  std::string::npos);
	EXPECT_EQ(middle->mapcount, 0u);
	EXPECT_EQ(root->mapcount, 0u);
	hcalls.clear();
	irq_domain_free_irqs((unsigned)virq, 1);
	// The trimmed levels are never freed twice.
	EXPECT_EQ(hcalls, "outer.free1");
}

TEST_F(Hierarchy, MiddleWithoutChipFailsTheAllocation)
{
	middle_leaves_null = true;
	int before = irq_get_next_irq(1);
	EXPECT_EQ(irq_domain_alloc_irqs(outer, 1, NUMA_NO_NODE, nullptr), -EINVAL);
	EXPECT_EQ(irq_get_next_irq(1), before);
	EXPECT_EQ(root->mapcount, 0u);
}

TEST_F(Hierarchy, ActivationFromTheRootWithRollBack)
{
	int virq = irq_domain_alloc_irqs(outer, 1, NUMA_NO_NODE, nullptr);
	ASSERT_GT(virq, 0);
	struct irq_data *d = irq_get_irq_data((unsigned)virq);
	hcalls.clear();
	outer_activate_ret = -ENOSPC;
	EXPECT_EQ(irq_domain_activate_irq(d, false), -ENOSPC);
	EXPECT_EQ(hcalls, "root.act outer.act root.deact");
	EXPECT_FALSE(irqd_is_activated(d));

	hcalls.clear();
	outer_activate_ret = 0;
	EXPECT_EQ(irq_domain_activate_irq(d, false), 0);
	EXPECT_TRUE(irqd_is_activated(d));
	EXPECT_EQ(irq_domain_activate_irq(d, false), 0);
	EXPECT_EQ(hcalls, "root.act outer.act");
	hcalls.clear();
	irq_domain_deactivate_irq(d);
	EXPECT_EQ(hcalls, "outer.deact root.deact");
	EXPECT_FALSE(irqd_is_activated(d));
	irq_domain_free_irqs((unsigned)virq, 1);
}

TEST_F(Hierarchy, PushAndPopATopLevel)
{
	// An interrupt of the middle domain gets the outer level on top, and loses it.
	int virq = irq_domain_alloc_irqs(middle, 1, NUMA_NO_NODE, nullptr);
	ASSERT_GT(virq, 0);
	unsigned int v = (unsigned)virq;
	EXPECT_EQ(levels(v), 2);
	struct irq_domain *top = add(irq_domain_create_hierarchy(middle, 0, 16, node("top"), &push_ops, nullptr));
	EXPECT_EQ(irq_domain_push_irq(root, virq, nullptr), -EINVAL); // root's parent is not middle
	hcalls.clear();
	ASSERT_EQ(irq_domain_push_irq(top, virq, nullptr), 0);
	EXPECT_EQ(hcalls, "push.alloc");
	EXPECT_EQ(levels(v), 3);
	EXPECT_EQ(irq_get_irq_data(v)->domain, top);
	EXPECT_EQ(irq_find_mapping(top, 7), v);
	// The middle level moved down; its entry (in the tree: 50 > 16) follows it.
	EXPECT_EQ(radix_tree_lookup(&middle->revmap_tree, 50), irq_domain_get_irq_data(middle, v));
	EXPECT_NE(radix_tree_lookup(&middle->revmap_tree, 50), irq_get_irq_data(v));

	int dev;
	ASSERT_EQ(request_irq(v, [](int, void *) { return IRQ_HANDLED; }, IRQR_NO_THREAD, "t", &dev), 0);
	EXPECT_EQ(irq_domain_pop_irq(top, virq), -EBUSY);
	free_irq(v, &dev);
	host_log_take();

	hcalls.clear();
	ASSERT_EQ(irq_domain_pop_irq(top, virq), 0);
	EXPECT_EQ(hcalls, "push.free1");
	EXPECT_EQ(levels(v), 2);
	EXPECT_EQ(irq_get_irq_data(v)->domain, middle);
	EXPECT_EQ(radix_tree_lookup(&middle->revmap_tree, 50), irq_get_irq_data(v));
	EXPECT_EQ(irq_find_mapping(top, 7), 0u);
	irq_domain_free_irqs(v, 1);
}

TEST_F(Hierarchy, MsiRemapQueries)
{
	EXPECT_TRUE(irq_domain_check_msi_remap());
	struct irq_domain *msi = add(irq_domain_create_hierarchy(middle, IRQ_DOMAIN_FLAG_MSI, 4, node("msi"),
								 &outer_ops, nullptr));
	EXPECT_FALSE(irq_domain_check_msi_remap());
	root->flags |= IRQ_DOMAIN_FLAG_MSI_REMAP;
	EXPECT_TRUE(irq_domain_hierarchical_is_msi_remap(msi));
	EXPECT_TRUE(irq_domain_check_msi_remap());
	root->flags &= ~IRQ_DOMAIN_FLAG_MSI_REMAP;
}

} // namespace
