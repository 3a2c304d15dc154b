// Interrupts: parents, specifiers, "interrupts-extended", interrupt maps
// (masks, unavailable controllers, entries to self, broken and cyclic
// chains), mapping through domains, resources, MSI and controller start-up.
#include "kernel_test.h"
#include "of_fixture.h"
#include <telvo/of_irq.h>
#include <telvo/device.h>
#include <telvo/radix-tree.h>

namespace {

struct Irq : ::testing::Test {
	LiveTree tree{ "of_irq" };
	struct of_phandle_args args = {};

	int parse(const char *path, int index)
	{
		struct device_node *np = tree.node(path);
		EXPECT_NE(np, nullptr) << path;
		args = {};
		return of_irq_parse_one(np, index, &args);
	}
	std::vector<u32> spec() const { return std::vector<u32>(args.args, args.args + args.args_count); }
};

TEST_F(Irq, InterruptParents)
{
	EXPECT_EQ(of_irq_find_parent(tree.node("/dev@4000")), tree.node("/intc-a@1000"));
	EXPECT_EQ(of_irq_find_parent(tree.node("/intc-c@3000")), tree.node("/intc-b@2000"));
	EXPECT_EQ(of_irq_find_parent(tree.node("/orphan")), nullptr);
	// A cycle of interrupt parents ends instead of looping.
	EXPECT_EQ(of_irq_find_parent(tree.node("/looped")), nullptr);
	EXPECT_EQ(of_irq_find_parent(nullptr), nullptr);
}

TEST_F(Irq, SpecifiersFromInterruptsAndInterruptsExtended)
{
	ASSERT_EQ(parse("/dev@4000", 0), 0);
	EXPECT_EQ(args.np, tree.node("/intc-a@1000"));
	EXPECT_EQ(spec(), (std::vector<u32>{ 0, 1, 4 }));
	ASSERT_EQ(parse("/dev@4000", 2), 0);
	EXPECT_EQ(spec(), (std::vector<u32>{ 1, 13, 0xf04 }));
	EXPECT_LT(parse("/dev@4000", 3), 0);
	EXPECT_EQ(of_irq_count(tree.node("/dev@4000")), 3);

	// "interrupts-extended" wins over "interrupts".
	ASSERT_EQ(parse("/dev-ext", 0), 0);
	EXPECT_EQ(args.np, tree.node("/intc-b@2000"));
	EXPECT_EQ(spec(), (std::vector<u32>{ 7, 2 }));
	ASSERT_EQ(parse("/dev-ext", 1), 0);
	EXPECT_EQ(spec(), (std::vector<u32>{ 0, 3, 4 }));
	EXPECT_EQ(of_irq_count(tree.node("/dev-ext")), 2);

	ASSERT_EQ(parse("/dev-c", 0), 0);
	EXPECT_EQ(args.np, tree.node("/intc-c@3000"));
	EXPECT_EQ(spec(), (std::vector<u32>{ 9 }));
}

TEST_F(Irq, InterruptMaps)
{
	// PCI style: device 2 (function bits masked away), pin A.
	ASSERT_EQ(parse("/pci@10000000/pcidev@2,1", 0), 0);
	EXPECT_EQ(args.np, tree.node("/intc-a@1000"));
	EXPECT_EQ(spec(), (std::vector<u32>{ 0, 22, 4 }));

	// The first matching entry names a disabled controller: the next one is used.
	ASSERT_EQ(parse("/nexus-off/child", 0), 0);
	EXPECT_EQ(args.np, tree.node("/intc-b@2000"));
	EXPECT_EQ(spec(), (std::vector<u32>{ 2, 1 }));

	// An entry pointing at its own node makes that node the controller.
	ASSERT_EQ(parse("/nexus-self/child", 0), 0);
	EXPECT_EQ(args.np, tree.node("/nexus-self"));
	EXPECT_EQ(spec(), (std::vector<u32>{ 8 }));

	// Without a mask all bits count.
	ASSERT_EQ(parse("/nexus-nomask/child-hit", 0), 0);
	EXPECT_EQ(spec(), (std::vector<u32>{ 6, 1 }));
	EXPECT_EQ(parse("/nexus-nomask/child-miss", 0), -EINVAL);

	// A map one cell short of an entry, and a mask shorter than the match.
	EXPECT_EQ(parse("/nexus-short/child", 0), -EINVAL);
	EXPECT_EQ(parse("/nexus-shortmask/child@0", 0), -EINVAL);
}

TEST_F(Irq, BrokenChains)
{
	EXPECT_EQ(parse("/orphan", 0), -EINVAL);
	EXPECT_EQ(parse("/looped", 0), -EINVAL);
	// Maps that point at each other end instead of looping.
	EXPECT_EQ(parse("/pinged", 0), -EINVAL);

	// More than 16 cells of address and specifier.
	host_log_take();
	args = {};
	args.np = tree.node("/big");
	args.args_count = 16;
	static const __be32 addr[3] = {};
	EXPECT_EQ(of_irq_parse_raw(addr, &args), -EFAULT);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
	// The specifier must have the controller's cell count.
	args.np = tree.node("/intc-a@1000");
	args.args_count = 2;
	EXPECT_EQ(of_irq_parse_raw(addr, &args), -EINVAL);
}

// A domain for the test controller: shared interrupts from 32, private ones from 16.
int test_xlate(struct irq_domain *d, struct device_node *node, const u32 *intspec, unsigned int intsize,
	       unsigned long *out_hwirq, unsigned int *out_type)
{
	if (intsize != 3)
		return -EINVAL;
	*out_hwirq = intspec[1] + (intspec[0] ? 16 : 32);
	*out_type = intspec[2] & IRQ_TYPE_SENSE_MASK;
	return 0;
}
const struct irq_domain_ops test_ops = { .xlate = test_xlate };

struct IrqMapping : Irq {
	struct irq_domain *domain = nullptr;
	void SetUp() override
	{
		// Mappings are interrupt descriptors, kept in an XArray.
		if (!radix_tree_node_cachep)
			radix_tree_init();
		domain = irq_domain_create_linear(of_fwnode_handle(tree.node("/intc-a@1000")), 128, &test_ops, nullptr);
		ASSERT_NE(domain, nullptr);
	}
	void TearDown() override
	{
		// A domain goes only after its interrupts.
		for (irq_hw_number_t hw = 0; hw < 128; hw++)
			irq_dispose_mapping(irq_find_mapping(domain, hw));
		irq_domain_remove(domain);
	}
};

TEST_F(IrqMapping, NumbersTriggersAndResources)
{
	struct device_node *dev = tree.node("/dev@4000");
	EXPECT_EQ(irq_find_host(tree.node("/intc-a@1000")), domain);
	unsigned int rx = irq_of_parse_and_map(dev, 0);
	ASSERT_NE(rx, 0u);
	struct irq_data *d = irq_get_irq_data(rx);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->hwirq, 33ul);
	EXPECT_EQ(irqd_get_trigger_type(d), (unsigned)IRQ_TYPE_LEVEL_HIGH);
	EXPECT_EQ(of_irq_get(dev, 0), (int)rx);

	int tx = of_irq_get_byname(dev, "tx");
	ASSERT_GT(tx, 0);
	EXPECT_NE(tx, (int)rx);
	EXPECT_EQ(irq_get_trigger_type((unsigned)tx), (unsigned)IRQ_TYPE_EDGE_RISING);
	EXPECT_EQ(of_irq_get_byname(dev, "err"), -ENODATA);
	EXPECT_EQ(of_irq_get_byname(dev, nullptr), -EINVAL);

	struct resource r;
	EXPECT_EQ(of_irq_to_resource(dev, 0, &r), (int)rx);
	EXPECT_EQ(r.start, rx);
	EXPECT_EQ(r.end, rx);
	EXPECT_EQ(r.flags, (unsigned long)(IORESOURCE_IRQ | IRQ_TYPE_LEVEL_HIGH));
	EXPECT_STREQ(r.name, "rx");
	struct resource table[5];
	EXPECT_EQ(of_irq_to_resource_table(dev, table, 5), 3);
	EXPECT_STREQ(table[2].name, "timer");
	EXPECT_EQ(table[2].start, (resource_size_t)irq_of_parse_and_map(dev, 2));
	ASSERT_GT(of_irq_to_resource(tree.node("/dev-ext"), 1, &r), 0);
	EXPECT_STREQ(r.name, "dev-ext");

	// A controller without a domain yet: try again later.
	EXPECT_EQ(of_irq_get(tree.node("/dev-c"), 0), -EPROBE_DEFER);
	EXPECT_EQ(irq_of_parse_and_map(tree.node("/dev-c"), 0), 0u);
	EXPECT_EQ(of_irq_get(tree.node("/orphan"), 0), -EINVAL);
}

TEST_F(IrqMapping, MsiDomains)
{
	struct irq_domain *msi = irq_domain_create_linear(of_fwnode_handle(tree.node("/msi-controller")), 0, nullptr, nullptr);
	ASSERT_NE(msi, nullptr);
	struct device dev = {};
	EXPECT_EQ(of_msi_get_domain(&dev, tree.node("/msi-user"), DOMAIN_BUS_PLATFORM_MSI), nullptr);
	irq_domain_update_bus_token(msi, DOMAIN_BUS_PLATFORM_MSI);
	of_msi_configure(&dev, tree.node("/msi-user"));
	EXPECT_EQ(dev_get_msi_domain(&dev), msi);

	// The requester id maps through the first "msi-map" up the device chain.
	struct device bridge = {}, child = {};
	bridge.of_node = tree.node("/msi-bridge");
	child.parent = &bridge;
	EXPECT_EQ(of_msi_map_id(&child, nullptr, 5), 0x105u);
	EXPECT_EQ(of_msi_map_get_device_domain(&child, 5, DOMAIN_BUS_PLATFORM_MSI), msi);
	EXPECT_EQ(of_msi_map_id(&child, tree.node("/big"), 5), 5u);
	host_log_take();
	irq_domain_remove(msi);
}

std::vector<std::pair<std::string, std::string>> inits;
int fail_node_b;

int record_init(struct device_node *np, struct device_node *parent)
{
	inits.emplace_back(np->full_name, parent ? parent->full_name : "-");
	return fail_node_b && !strcmp(np->full_name, "intc-b@2000") ? -EIO : 0;
}

TEST_F(Irq, ControllersStartParentsFirst)
{
	static const struct of_device_id matches[] = {
		{ "", "", "test,intc-c", (const void *)record_init },
		{ "", "", "test,intc-b", (const void *)record_init },
		{ "", "", "test,gic", (const void *)record_init },
		{},
	};
	inits.clear();
	fail_node_b = 0;
	of_irq_init(matches);
	EXPECT_EQ(inits, (std::vector<std::pair<std::string, std::string>>{
				 { "intc-a@1000", "-" }, { "intc-b@2000", "intc-a@1000" }, { "intc-c@3000", "intc-b@2000" } }));
	EXPECT_TRUE(of_node_check_flag(tree.node("/intc-c@3000"), OF_NODE_DEVICE_CREATED));
	EXPECT_FALSE(of_node_check_flag(tree.node("/intc-off"), OF_NODE_DEVICE_CREATED));
}

TEST_F(Irq, FailedControllerLeavesItsChildren)
{
	static const struct of_device_id matches[] = {
		{ "", "", "test,intc-c", (const void *)record_init },
		{ "", "", "test,intc-b", (const void *)record_init },
		{ "", "", "test,gic", (const void *)record_init },
		{ "", "", "test,none", nullptr },
		{},
	};
	inits.clear();
	fail_node_b = 1;
	host_log_take();
	of_irq_init(matches);
	fail_node_b = 0;
	EXPECT_EQ(inits.size(), 2u);
	EXPECT_FALSE(of_node_check_flag(tree.node("/intc-b@2000"), OF_NODE_DEVICE_CREATED));
	std::string log = host_log_take();
	EXPECT_NE(log.find("of_irq_init: Failed to init"), std::string::npos) << log;
	EXPECT_NE(log.find("of_irq_init: children remain, but no parents"), std::string::npos) << log;
}

} // namespace
