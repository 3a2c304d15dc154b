// The platform bus (naming, resource claims, matching, lookups, probe
// wrappers, files), devices populated from a device tree with their names,
// the supplier links of tree nodes, the driver-core boot options, and the
// AMBA bus's identification and id tables.
#include "kernel_test.h"
#include <algorithm>
#include "kobject_fixture.h"
#include "of_fixture.h"
#include "host_support.h"
#include "io_host.h"
#include "of_host.h"
#include <telvo/platform_device.h>
#include <telvo/of_platform.h>
#include <telvo/amba/bus.h>
#include <telvo/init.h>
#include <telvo/ioport.h>
#include <telvo/irq.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include "drivers/base/base.h"
#include "kernel/printk/internal.h"

extern "C" char async_probe_drv_names[256];
extern "C" bool async_probe_default;

namespace {

// Everything printed (the host log and device messages in the ring) since the last call.
std::string logged()
{
	static u64 seen;
	std::string out = host_log_take();
	char buf[1024];
	for (u64 seq = seen; seq < prb_next_seq(prb); seq++) {
		printk_info info;
		printk_record r;
		prb_rec_init_rd(&r, &info, buf, sizeof(buf));
		if (prb_read_valid(prb, seq, &r))
			out.append(buf, std::min<size_t>(info.text_len, sizeof(buf))).append("\n");
	}
	seen = prb_next_seq(prb);
	return out;
}

void platform_up()
{
	driver_core_up();
	if (!platform_bus_type.p)
		ASSERT_EQ(0, platform_bus_init());
	if (!amba_bustype.p)
		ASSERT_EQ(0, bus_register(&amba_bustype));
}

// A boot option's handler, with the value as the command line gives it (NULL: no "=").
int run_option(const char *option, const char *value)
{
	for (const struct obs_kernel_param *p = __start_init_setup; p < __stop_init_setup; p++) {
		if (strcmp(p->str, option))
			continue;
		if (!value)
			return p->setup_func(nullptr);
		std::string v(value);
		return p->setup_func(v.data());
	}
	return -1000;
}

std::string attr_show(const struct bus_type *bus, struct device *dev, const char *name)
{
	alignas(4096) static char buf[4096];
	memset(buf, 0, sizeof(buf));
	for (struct attribute **a = bus->dev_groups[0]->attrs; *a; a++) {
		if (strcmp((*a)->name, name))
			continue;
		auto *da = container_of(*a, struct device_attribute, attr);
		ssize_t n = da->show(dev, da, buf);
		return n < 0 ? "error " + std::to_string(n) : std::string(buf, (size_t)n);
	}
	return "no file";
}

ssize_t attr_store(const struct bus_type *bus, struct device *dev, const char *name, const char *text)
{
	for (struct attribute **a = bus->dev_groups[0]->attrs; *a; a++) {
		if (strcmp((*a)->name, name))
			continue;
		auto *da = container_of(*a, struct device_attribute, attr);
		return da->store(dev, da, text, strlen(text));
	}
	return -1000;
}

std::vector<std::string> uevent_vars(const struct bus_type *bus, struct device *dev)
{
	auto *env = new kobj_uevent_env{};
	std::vector<std::string> out;
	EXPECT_EQ(0, bus->uevent(dev, env));
	for (int i = 0; i < env->envp_idx; i++)
		out.push_back(env->envp[i]);
	delete env;
	return out;
}

struct Platform : ::testing::Test {
	void SetUp() override
	{
		platform_up();
		logged();
	}
};

TEST_F(Platform, NamesIdsAndAutomaticIdGivenBack)
{
	struct {
		int id;
		const char *name;
	} const rows[] = { { 0, "ktserial.0" }, { -1, "ktserial" }, { 7, "ktserial.7" } };
	for (const auto &r : rows) {
		struct platform_device *pdev = platform_device_alloc("ktserial", r.id);
		ASSERT_NE(pdev, nullptr);
		ASSERT_EQ(0, platform_device_add(pdev));
		EXPECT_STREQ(dev_name(&pdev->dev), r.name);
		EXPECT_EQ(pdev->dev.parent, &platform_bus);
		EXPECT_EQ(*pdev->dev.dma_mask, 0xffffffffULL);
		EXPECT_EQ(pdev->dev.coherent_dma_mask, 0xffffffffULL);
		platform_device_unregister(pdev);
	}

	// Automatic ids: the smallest free one, given back on delete.
	struct platform_device *a = platform_device_alloc("ktserial", PLATFORM_DEVID_AUTO);
	struct platform_device *b = platform_device_alloc("ktserial", PLATFORM_DEVID_AUTO);
	ASSERT_EQ(0, platform_device_add(a));
	ASSERT_EQ(0, platform_device_add(b));
	EXPECT_EQ(std::string(dev_name(&b->dev)).find("ktserial."), 0u);
	EXPECT_NE(std::string(dev_name(&b->dev)).find(".auto"), std::string::npos);
	EXPECT_EQ(b->id, a->id + 1);
	int bid = b->id;
	platform_device_del(b);
	EXPECT_EQ(b->id, PLATFORM_DEVID_AUTO);
	EXPECT_FALSE(b->id_auto);
	platform_device_put(b);
	struct platform_device *c = platform_device_alloc("ktserial", PLATFORM_DEVID_AUTO);
	ASSERT_EQ(0, platform_device_add(c));
	EXPECT_EQ(c->id, bid);
	platform_device_unregister(c);
	platform_device_unregister(a);
}

TEST_F(Platform, ResourcesClaimedReleasedOnConflictAndIrqsNeverClaimed)
{
	// A busy region that the second memory resource overlaps makes it conflict.
	struct resource busy = {};
	busy.start = 0x7f001000;
	busy.end = 0x7f001fff;
	busy.name = "busy";
	busy.flags = IORESOURCE_MEM;
	ASSERT_EQ(0, request_resource(&iomem_resource, &busy));

	struct resource res[3] = {};
	res[0].start = 0x7f000000;
	res[0].end = 0x7f000fff;
	res[0].flags = IORESOURCE_MEM;
	res[1].start = 5;
	res[1].end = 5;
	res[1].flags = IORESOURCE_IRQ;
	// Straddling the busy region's end: neither inside nor around it.
	res[2].start = 0x7f001800;
	res[2].end = 0x7f0027ff;
	res[2].flags = IORESOURCE_MEM;

	struct platform_device *pdev = platform_device_alloc("ktclaim", PLATFORM_DEVID_AUTO);
	ASSERT_EQ(0, platform_device_add_resources(pdev, res, 3));
	EXPECT_EQ(-EBUSY, platform_device_add(pdev));
	EXPECT_NE(logged().find("failed to claim resource 2"), std::string::npos);
	EXPECT_EQ(pdev->resource[0].parent, nullptr);
	EXPECT_EQ(pdev->resource[1].parent, nullptr);
	EXPECT_EQ(pdev->id, PLATFORM_DEVID_AUTO);

	// Without the conflict: memory claimed under the root, named after the device.
	release_resource(&busy);
	ASSERT_EQ(0, platform_device_add(pdev));
	EXPECT_EQ(pdev->resource[0].parent, &iomem_resource);
	EXPECT_EQ(pdev->resource[2].parent, &iomem_resource);
	EXPECT_EQ(pdev->resource[1].parent, nullptr);
	EXPECT_STREQ(pdev->resource[0].name, dev_name(&pdev->dev));

	// A resource with its own parent goes under it.
	struct platform_device *child = platform_device_alloc("ktclaimchild", PLATFORM_DEVID_NONE);
	struct resource inner = {};
	inner.start = 0x7f000100;
	inner.end = 0x7f0001ff;
	inner.flags = IORESOURCE_MEM;
	ASSERT_EQ(0, platform_device_add_resources(child, &inner, 1));
	child->resource[0].parent = &pdev->resource[0];
	ASSERT_EQ(0, platform_device_add(child));
	EXPECT_EQ(pdev->resource[0].child, &child->resource[0]);
	platform_device_unregister(child);
	EXPECT_EQ(pdev->resource[0].child, nullptr);

	platform_device_unregister(pdev);
}

TEST_F(Platform, BadInputIsIgnoredOrRefused)
{
	EXPECT_EQ(-EINVAL, platform_device_add(nullptr));
	platform_device_del(nullptr);
	platform_device_put(nullptr);
	platform_device_unregister(nullptr);
	platform_device_del((struct platform_device *)ERR_PTR(-ENOMEM));
	platform_device_put((struct platform_device *)ERR_PTR(-ENOMEM));
	platform_device_unregister((struct platform_device *)ERR_PTR(-ENOMEM));

	struct platform_device *pdev = platform_device_alloc("ktaff", PLATFORM_DEVID_NONE);
	struct resource irqs[2] = {};
	irqs[0].start = irqs[0].end = 40;
	irqs[0].flags = IORESOURCE_IRQ;
	irqs[1].start = irqs[1].end = 41;
	irqs[1].flags = IORESOURCE_IRQ;
	ASSERT_EQ(0, platform_device_add_resources(pdev, irqs, 2));
	int *out = nullptr;
	char affd[16] = {};
	EXPECT_EQ(-EPERM, devm_platform_get_irqs_affinity(pdev, nullptr, 1, 2, &out));
	EXPECT_EQ(-ERANGE, devm_platform_get_irqs_affinity(pdev, (struct irq_affinity *)affd, 2, 1, &out));
	EXPECT_EQ(-ENOSPC, devm_platform_get_irqs_affinity(pdev, (struct irq_affinity *)affd, 3, 4, &out));
	EXPECT_EQ(out, nullptr);
	platform_device_put(pdev);
}

TEST_F(Platform, ResourceLookupsByTypeIndexAndName)
{
	struct resource res[5] = {};
	const char *names[] = { "regs", nullptr, "regs", "tx", "regs2" };
	const unsigned long types[] = { IORESOURCE_MEM, IORESOURCE_IRQ, IORESOURCE_IO, IORESOURCE_MEM, IORESOURCE_IRQ };
	for (int i = 0; i < 5; i++) {
		res[i].start = (resource_size_t)(0x100 * (i + 1));
		res[i].end = res[i].start;
		res[i].flags = types[i];
		res[i].name = names[i];
	}
	struct platform_device *pdev = platform_device_alloc("ktlookup", PLATFORM_DEVID_NONE);
	ASSERT_EQ(0, platform_device_add_resources(pdev, res, 5));
	struct resource *r = pdev->resource;

	struct {
		unsigned int type, index;
		struct resource *want;
	} const by_index[] = {
		{ IORESOURCE_MEM, 0, &r[0] }, { IORESOURCE_MEM, 1, &r[3] }, { IORESOURCE_MEM, 2, nullptr },
		{ IORESOURCE_IRQ, 1, &r[4] }, { IORESOURCE_IO, 0, &r[2] },  { IORESOURCE_DMA, 0, nullptr },
	};
	for (const auto &row : by_index)
		EXPECT_EQ(platform_get_resource(pdev, row.type, row.index), row.want) << row.type << "/" << row.index;

	EXPECT_EQ(platform_get_mem_or_io(pdev, 1), &r[2]);
	EXPECT_EQ(platform_get_mem_or_io(pdev, 2), &r[3]);
	EXPECT_EQ(platform_get_mem_or_io(pdev, 3), nullptr);

	EXPECT_EQ(platform_get_resource_byname(pdev, IORESOURCE_MEM, "regs"), &r[0]);
	EXPECT_EQ(platform_get_resource_byname(pdev, IORESOURCE_IO, "regs"), &r[2]);
	EXPECT_EQ(platform_get_resource_byname(pdev, IORESOURCE_IRQ, "reg"), nullptr);
	EXPECT_EQ(platform_get_resource_byname(pdev, IORESOURCE_IRQ, "regs2"), &r[4]);

	// Interrupts from resources: count, by index and by name; no tree node here.
	EXPECT_EQ(platform_irq_count(pdev), 2);
	EXPECT_EQ(platform_get_irq_optional(pdev, 0), 0x200);
	EXPECT_EQ(platform_get_irq_byname_optional(pdev, "regs2"), 0x500);
	EXPECT_EQ(platform_get_irq_byname_optional(pdev, "nope"), -ENXIO);
	logged();
	EXPECT_EQ(platform_get_irq(pdev, 2), -ENXIO);
	EXPECT_NE(logged().find("error -ENXIO: IRQ index 2 not found"), std::string::npos);

	// Trigger bits on an interrupt without descriptor; and interrupt number 0.
	pdev->resource[1].flags |= IORESOURCE_IRQ_HIGHEDGE;
	pdev->resource[1].start = 0x7ff0;
	EXPECT_EQ(platform_get_irq_optional(pdev, 0), -ENXIO);
	pdev->resource[1].flags = IORESOURCE_IRQ;
	pdev->resource[1].start = 0;
	EXPECT_EQ(platform_get_irq_optional(pdev, 0), -EINVAL);
	EXPECT_NE(logged().find("0 is an invalid IRQ number"), std::string::npos);
	platform_device_put(pdev);
}

// Drivers matched through the bus's match operation directly.
struct MatchRow {
	const char *what;
	const char *override_;
	bool driver_has_of_table;
	bool driver_has_id_table;
	const char *driver_name;
	bool want;
};

TEST_F(Platform, MatchOrderOverrideTreeIdTableName)
{
	LiveTree tree("of_platform");
	static const struct of_device_id of_ids[] = { { "", "", "test,uart", nullptr }, {} };
	static const struct platform_device_id ids[] = { { "other", 1 }, { "ktuart", 2 }, { "" } };
	static const struct platform_device_id ids_without[] = { { "other", 1 }, { "" } };

	const MatchRow rows[] = {
		{ "override names the driver", "drvA", true, true, "drvA", true },
		{ "override beats the tree", "drvB", true, false, "drvA", false },
		{ "override beats the id table", "drvB", false, true, "drvA", false },
		{ "tree", nullptr, true, false, "drvA", true },
		{ "id table", nullptr, false, true, "drvA", true },
		{ "no name match with an id table", nullptr, false, false, "ktuart", true },
	};
	for (const auto &row : rows) {
		struct platform_device *pdev = platform_device_alloc("ktuart", PLATFORM_DEVID_NONE);
		pdev->dev.of_node = tree.node("/bus@100000/uart@1000");
		if (row.override_)
			pdev->driver_override = kstrdup(row.override_, GFP_KERNEL);
		struct platform_driver drv = {};
		drv.driver.name = row.driver_name;
		drv.driver.of_match_table = row.driver_has_of_table ? of_ids : nullptr;
		drv.id_table = row.driver_has_id_table ? ids : nullptr;
		EXPECT_EQ(platform_bus_type.match(&pdev->dev, &drv.driver) != 0, row.want) << row.what;
		if (row.driver_has_id_table && !row.override_)
			EXPECT_EQ(pdev->id_entry, &ids[1]) << row.what;
		platform_device_put(pdev);
	}

	// A driver with an id table is never matched by its own name.
	struct platform_device *pdev = platform_device_alloc("ktuart", PLATFORM_DEVID_NONE);
	struct platform_driver drv = {};
	drv.driver.name = "ktuart";
	drv.id_table = ids_without;
	EXPECT_FALSE(platform_bus_type.match(&pdev->dev, &drv.driver));
	// A reused node is not matched through the tree.
	pdev->dev.of_node = tree.node("/bus@100000/uart@1000");
	pdev->dev.of_node_reused = true;
	drv.id_table = nullptr;
	drv.driver.name = "drvA";
	drv.driver.of_match_table = of_ids;
	EXPECT_FALSE(platform_bus_type.match(&pdev->dev, &drv.driver));
	platform_device_put(pdev);
}

int probe_defers(struct platform_device *) { return -EPROBE_DEFER; }
int probe_ok(struct platform_device *) { return 0; }

TEST_F(Platform, ProbeWrappersOneShotAndForbiddenDeferral)
{
	struct platform_device *pdev = platform_device_alloc("ktprobe", PLATFORM_DEVID_NONE);
	struct platform_driver drv = {};
	drv.driver.name = "ktprobe-drv";
	drv.probe = probe_defers;
	pdev->dev.driver = &drv.driver;

	EXPECT_EQ(platform_bus_type.probe(&pdev->dev), -EPROBE_DEFER);
	drv.prevent_deferred_probe = true;
	logged();
	EXPECT_EQ(platform_bus_type.probe(&pdev->dev), -ENXIO);
	EXPECT_NE(logged().find("probe deferral not supported"), std::string::npos);

	// An asynchronous driver is refused the one-shot probe.
	struct platform_driver async_drv = {};
	async_drv.driver.name = "ktprobe-async";
	async_drv.driver.probe_type = PROBE_PREFER_ASYNCHRONOUS;
	EXPECT_EQ(__platform_driver_probe(&async_drv, probe_ok, nullptr), -EINVAL);
	EXPECT_NE(logged().find("ktprobe-async: drivers registered with __platform_driver_probe can not be "
				       "probed asynchronously"),
		  std::string::npos);
	EXPECT_EQ(async_drv.driver.p, nullptr);

	// Bound to nothing: -ENODEV, unregistered, and its probe is the failure routine.
	struct platform_driver once = {};
	once.driver.name = "ktprobe-once";
	EXPECT_EQ(__platform_driver_probe(&once, probe_ok, nullptr), -ENODEV);
	EXPECT_EQ(once.driver.p, nullptr);
	EXPECT_TRUE(once.driver.suppress_bind_attrs);
	EXPECT_EQ(once.driver.probe_type, PROBE_FORCE_SYNCHRONOUS);
	EXPECT_NE(once.probe, probe_ok);
	pdev->dev.driver = &once.driver;
	EXPECT_EQ(platform_bus_type.probe(&pdev->dev), -ENXIO);
	pdev->dev.driver = nullptr;
	platform_device_put(pdev);
}

TEST_F(Platform, UeventModaliasAndDriverOverrideFiles)
{
	struct platform_device *pdev = platform_device_alloc("ktfiles", 3);
	ASSERT_EQ(0, platform_device_add(pdev));
	auto vars = uevent_vars(&platform_bus_type, &pdev->dev);
	ASSERT_EQ(vars.size(), 1u);
	EXPECT_EQ(vars[0], "MODALIAS=platform:ktfiles");
	EXPECT_EQ(attr_show(&platform_bus_type, &pdev->dev, "modalias"), "platform:ktfiles\n");
	EXPECT_EQ(attr_show(&platform_bus_type, &pdev->dev, "driver_override"), "(null)\n");
	EXPECT_EQ(attr_store(&platform_bus_type, &pdev->dev, "driver_override", "drvX\n"), 5);
	EXPECT_EQ(attr_show(&platform_bus_type, &pdev->dev, "driver_override"), "drvX\n");
	EXPECT_EQ(attr_store(&platform_bus_type, &pdev->dev, "driver_override", "\n"), 1);
	EXPECT_EQ(pdev->driver_override, nullptr);
	// numa_node is always hidden.
	const struct attribute_group *g = platform_bus_type.dev_groups[0];
	for (int i = 0; g->attrs[i]; i++)
		EXPECT_EQ(g->is_visible(&pdev->dev.kobj, g->attrs[i], i) == 0, !strcmp(g->attrs[i]->name, "numa_node"));
	platform_device_unregister(pdev);
}

/* Devices from the tree. */

struct Populated : Platform {
	LiveTree tree{ "of_platform" };

	struct device *find(struct bus_type *bus, const char *path)
	{
		struct device *dev = bus_find_device(bus, nullptr, tree.node(path), device_match_of_node);
		if (dev)
			put_device(dev);
		return dev;
	}
	void TearDown() override
	{
		struct device_node *child;
		for_each_child_of_node(tree.root(), child) {
			for (struct bus_type *bus : { &platform_bus_type, &amba_bustype }) {
				struct device *dev = bus_find_device(bus, nullptr, child, device_match_of_node);
				if (dev) {
					put_device(dev);
					of_platform_device_destroy(dev, nullptr);
				}
			}
		}
	}
};

TEST_F(Populated, WalkCreatesNamesAndSkips)
{
	ASSERT_EQ(0, of_platform_default_populate(nullptr, nullptr, nullptr));

	struct {
		const char *path;
		const char *name; // nullptr: no device
		u32 nres;
	} const rows[] = {
		{ "/bus@100000", "bus@100000", 0 },
		{ "/bus@100000/uart@1000", "101000.uart", 1 },
		{ "/bus@100000/uart@1200", "101200.uart", 1 },
		{ "/bus@100000/masked@1400", "101400.4.masked", 1 },
		{ "/bus@100000/zeromask@1500", "101500.ffffffff.zeromask", 1 },
		{ "/bus@100000/off@2000", nullptr, 0 },
		{ "/bus@100000/off@2000/child@2000", nullptr, 0 },
		{ "/bus@100000/three@3000", "103000.three", 3 },
		{ "/bus@100000/gap@4000", "104000.gap", 1 },
		{ "/bus@100000/nocompat@5000", nullptr, 0 },
		{ "/bus@100000/notbus", "bus@100000:notbus", 0 },
		{ "/bus@100000/notbus/hidden@6000", nullptr, 0 },
		{ "/gpio-leds/led", "gpio-leds:led", 0 },
		{ "/opp-table", nullptr, 0 },
		{ "/primebus@200000/under@200800", nullptr, 0 },
		{ "/offbus", nullptr, 0 },
	};
	for (const auto &row : rows) {
		struct device *dev = find(&platform_bus_type, row.path);
		if (!row.name) {
			EXPECT_EQ(dev, nullptr) << row.path;
			continue;
		}
		ASSERT_NE(dev, nullptr) << row.path;
		EXPECT_STREQ(dev_name(dev), row.name) << row.path;
		EXPECT_EQ(to_platform_device(dev)->num_resources, row.nres) << row.path;
		EXPECT_TRUE(of_node_check_flag(tree.node(row.path), OF_NODE_DEVICE_CREATED)) << row.path;
	}

	// Resources in "reg" order, not claimed (the tree's devices claim nothing).
	struct platform_device *three = to_platform_device(find(&platform_bus_type, "/bus@100000/three@3000"));
	EXPECT_EQ(three->resource[0].start, 0x103000u);
	EXPECT_EQ(three->resource[1].start, 0x103100u);
	EXPECT_EQ(three->resource[2].start, 0x103200u);
	EXPECT_EQ(three->resource[2].flags & IORESOURCE_TYPE_BITS, (unsigned long)IORESOURCE_MEM);

	// Children of a bus are its children; the uart is named after its node.
	struct device *bus = find(&platform_bus_type, "/bus@100000");
	EXPECT_EQ(find(&platform_bus_type, "/bus@100000/uart@1000")->parent, bus);
	EXPECT_EQ(bus->parent, &platform_bus);
	EXPECT_TRUE(of_node_check_flag(tree.node("/bus@100000"), OF_NODE_CHILDREN_CREATED));
	EXPECT_TRUE(of_node_check_flag(tree.root(), OF_NODE_CHILDREN_CREATED));
	EXPECT_FALSE(of_node_check_flag(tree.node("/bus@100000/off@2000"), OF_NODE_DEVICE_CREATED));

	// The primecell node is an AMBA device with its tree id and claimed window; its children are not walked.
	struct device *adev = find(&amba_bustype, "/primebus@200000");
	ASSERT_NE(adev, nullptr);
	EXPECT_STREQ(dev_name(adev), "200000.primebus");
	EXPECT_EQ(to_amba_device(adev)->periphid, 0x00041099u);
	EXPECT_EQ(to_amba_device(adev)->res.parent, &iomem_resource);
	EXPECT_EQ(find(&platform_bus_type, "/primebus@200000"), nullptr);
}

TEST_F(Populated, SecondPopulationCreatesNothingAndDestroyRecreates)
{
	ASSERT_EQ(0, of_platform_default_populate(nullptr, nullptr, nullptr));
	struct device *uart = find(&platform_bus_type, "/bus@100000/uart@1000");
	ASSERT_EQ(0, of_platform_default_populate(nullptr, nullptr, nullptr));
	EXPECT_EQ(find(&platform_bus_type, "/bus@100000/uart@1000"), uart);

	// Exactly one device per node after the second walk.
	struct {
		struct device_node *np;
		int count;
	} seen = { tree.node("/bus@100000/uart@1000"), 0 };
	bus_for_each_dev(&platform_bus_type, nullptr, &seen, [](struct device *dev, void *data) {
		auto *s = (decltype(seen) *)data;
		s->count += dev->of_node == s->np;
		return 0;
	});
	EXPECT_EQ(seen.count, 1);

	// Destroying the bus device takes its children and clears the flags.
	struct device *bus = find(&platform_bus_type, "/bus@100000");
	of_platform_device_destroy(bus, nullptr);
	EXPECT_EQ(find(&platform_bus_type, "/bus@100000/uart@1000"), nullptr);
	EXPECT_FALSE(of_node_check_flag(tree.node("/bus@100000/uart@1000"), OF_NODE_DEVICE_CREATED));
	EXPECT_FALSE(of_node_check_flag(tree.node("/bus@100000"), OF_NODE_CHILDREN_CREATED));

	ASSERT_EQ(0, of_platform_default_populate(nullptr, nullptr, nullptr));
	EXPECT_NE(find(&platform_bus_type, "/bus@100000/uart@1000"), nullptr);
}

TEST_F(Populated, ManagedPopulateUndoneByDepopulate)
{
	// A driver's device populating its own node's children.
	struct platform_device *parent = platform_device_alloc("ktparent", PLATFORM_DEVID_NONE);
	parent->dev.of_node = tree.node("/bus@100000");
	ASSERT_EQ(0, platform_device_add(parent));
	ASSERT_EQ(0, devm_of_platform_populate(&parent->dev));
	struct device *uart = find(&platform_bus_type, "/bus@100000/uart@1000");
	ASSERT_NE(uart, nullptr);
	EXPECT_EQ(uart->parent, &parent->dev);
	devm_of_platform_depopulate(&parent->dev);
	EXPECT_EQ(find(&platform_bus_type, "/bus@100000/uart@1000"), nullptr);
	EXPECT_FALSE(of_node_check_flag(tree.node("/bus@100000"), OF_NODE_CHILDREN_CREATED));
	EXPECT_EQ(-EINVAL, devm_of_platform_populate(nullptr));
	platform_device_unregister(parent);
}

/* Supplier links. */

std::vector<std::string> suppliers_of(struct device_node *np)
{
	std::vector<std::string> out;
	struct fwnode_link *link;
	list_for_each_entry(link, &np->fwnode.suppliers, c_hook)
		out.push_back(to_of_node(link->supplier)->full_name);
	std::sort(out.begin(), out.end());
	return out;
}

void drop_links(struct device_node *np)
{
	struct fwnode_link *link, *tmp;
	list_for_each_entry_safe(link, tmp, &np->fwnode.suppliers, c_hook) {
		list_del(&link->c_hook);
		list_del(&link->s_hook);
		kfree(link);
	}
}

TEST_F(Platform, AddLinksRecordsOneLinkPerSupplier)
{
	LiveTree tree("of_platform");
	struct device_node *con = tree.node("/consumer");

	struct {
		bool strict;
		std::vector<std::string> want;
	} const rows[] = {
		{ false, { "clk", "clk2", "gpio@2000", "intc@1000", "regulator" } },
		{ true, { "clk", "clk2", "dma@3000", "gpio@2000", "intc@1000", "regulator" } },
	};
	for (const auto &row : rows) {
		bool old = fw_devlink_strict;
		fw_devlink_strict = row.strict;
		EXPECT_EQ(0, con->fwnode.ops->add_links(&con->fwnode));
		EXPECT_EQ(suppliers_of(con), row.want) << "strict " << row.strict;
		fw_devlink_strict = old;
		drop_links(con);
	}

	// Disabled suppliers, and a supplier under a disabled bus without device.
	struct device_node *dis = tree.node("/disabled-consumer");
	EXPECT_EQ(0, dis->fwnode.ops->add_links(&dis->fwnode));
	EXPECT_TRUE(suppliers_of(dis).empty());
	// Once an ancestor has a device, the walk stops there and the link is kept.
	struct device fake = {};
	tree.node("/offbus")->fwnode.dev = &fake;
	EXPECT_EQ(0, dis->fwnode.ops->add_links(&dis->fwnode));
	EXPECT_EQ(suppliers_of(dis), std::vector<std::string>{ "inner" });
	tree.node("/offbus")->fwnode.dev = nullptr;
	drop_links(dis);

	// A remote endpoint links the devices that own the two ends.
	struct device_node *ep0 = tree.node("/display/port/endpoint");
	struct device_node *display = tree.node("/display");
	EXPECT_EQ(0, ep0->fwnode.ops->add_links(&ep0->fwnode));
	EXPECT_TRUE(suppliers_of(ep0).empty());
	EXPECT_EQ(suppliers_of(display), std::vector<std::string>{ "panel" });
	drop_links(display);

	// Not a tree node's handle.
	struct fwnode_handle other = {};
	EXPECT_EQ(-EINVAL, of_fwnode_ops.add_links(&other));
}

TEST_F(Platform, FwnodeOperationsOfTreeNodes)
{
	LiveTree tree("of_platform");
	struct fwnode_handle *bus = &tree.node("/bus@100000")->fwnode;
	const struct fwnode_operations *ops = &of_fwnode_ops;

	// Disabled children are never handed out; names without unit address find children.
	std::vector<std::string> kids;
	for (struct fwnode_handle *c = ops->get_next_child_node(bus, nullptr); c; c = ops->get_next_child_node(bus, c))
		kids.push_back(ops->get_name(c));
	EXPECT_EQ(std::find(kids.begin(), kids.end(), "off@2000"), kids.end());
	EXPECT_NE(std::find(kids.begin(), kids.end(), "uart@1000"), kids.end());
	struct fwnode_handle *ports = &tree.node("/panel/ports")->fwnode;
	struct fwnode_handle *port = ops->get_named_child_node(ports, "port");
	ASSERT_NE(port, nullptr);
	EXPECT_STREQ(ops->get_name(port), "port@1");
	EXPECT_EQ(ops->get_named_child_node(bus, "off"), nullptr);
	// A port's parent skips a "ports" node.
	EXPECT_EQ(ops->graph_get_port_parent(port), &tree.node("/panel")->fwnode);
	struct fwnode_endpoint ep = {};
	struct fwnode_handle *ep1 = &tree.node("/panel/ports/port@1/endpoint")->fwnode;
	EXPECT_EQ(0, ops->graph_parse_endpoint(ep1, &ep));
	EXPECT_EQ(ep.port, 1u);
	EXPECT_EQ(ep.local_fwnode, ep1);

	// Element sizes other than 1, 2, 4 and 8 are refused.
	u32 buf[4];
	EXPECT_EQ(-ENXIO, ops->property_read_int_array(&tree.node("/bus@100000/uart@1000")->fwnode, "reg", 3, buf, 1));

	// Reference arguments are zero-padded to sixteen.
	struct fwnode_reference_args args;
	memset(&args, 0xa5, sizeof(args));
	struct fwnode_handle *con = &tree.node("/consumer")->fwnode;
	ASSERT_EQ(0, ops->get_reference_args(con, "clocks", "#clock-cells", 0, 1, &args));
	EXPECT_EQ(args.nargs, 1u);
	EXPECT_EQ(args.args[0], 7u);
	for (int i = 1; i < NR_FWNODE_REFERENCE_ARGS; i++)
		EXPECT_EQ(args.args[i], 0u);
	EXPECT_TRUE(ops->device_dma_supported(con));
	EXPECT_EQ(ops->device_get_dma_attr(con), DEV_DMA_NON_COHERENT);
}

/* Boot options. */

TEST(DriverCoreOptions, FwDevlinkDeferredProbeTimeoutAndAsyncProbe)
{
	u32 saved_flags = fw_devlink_flags;
	struct {
		const char *value;
		int ret;
		u32 flags;
	} const devlink[] = {
		{ "rpm", 0, 0x124 }, { "off", 0, 0 }, { "permissive", 0, 0x180 }, { "foo", 0, 0x180 }, { "on", 0, 0x120 },
		{ nullptr, -EINVAL, 0x120 },
	};
	for (const auto &row : devlink) {
		EXPECT_EQ(run_option("fw_devlink", row.value), row.ret) << (row.value ? row.value : "(none)");
		EXPECT_EQ(fw_devlink_flags, row.flags) << (row.value ? row.value : "(none)");
	}
	fw_devlink_flags = saved_flags;

	int saved_timeout = driver_deferred_probe_timeout;
	driver_deferred_probe_timeout = 10;
	EXPECT_EQ(run_option("deferred_probe_timeout=", "x"), 1);
	EXPECT_EQ(driver_deferred_probe_timeout, 10);
	EXPECT_EQ(run_option("deferred_probe_timeout=", "30"), 1);
	EXPECT_EQ(driver_deferred_probe_timeout, 30);
	driver_deferred_probe_timeout = saved_timeout;

	struct {
		std::string value;
		bool all;
		size_t stored;
		bool warns;
	} const async[] = {
		{ "foo,bar", false, 7, false },
		{ "foo,*", true, 5, false },
		{ "*x", false, 2, false },
		{ std::string(300, 'a'), false, 255, true },
	};
	for (const auto &row : async) {
		logged();
		EXPECT_EQ(run_option("driver_async_probe=", row.value.c_str()), 1);
		EXPECT_EQ(async_probe_default, row.all) << row.value;
		EXPECT_EQ(strlen(async_probe_drv_names), row.stored) << row.value;
		EXPECT_EQ(logged().find("Too long list of driver names for 'driver_async_probe'!") != std::string::npos,
			  row.warns);
	}
	async_probe_default = false;
	async_probe_drv_names[0] = 0;
}

TEST(DriverCoreStartup, ClassRegisterWithoutClassKsetFails)
{
	driver_core_up();
	struct kset *saved = class_kset;
	class_kset = nullptr;
	struct class_ cls = {};
	cls.name = "ktnokset";
	EXPECT_EQ(-EINVAL, class_register(&cls));
	EXPECT_EQ(cls.p, nullptr);
	class_kset = saved;
}

/* The AMBA bus. */

// A PrimeCell window whose id registers carry garbage above their low byte.
struct FakeCell {
	struct host_io_device io = {};
	u32 pid = 0, cid = 0, devarch = 0, devtype = 0;
	int reads = 0;

	FakeCell(unsigned long phys, unsigned long size)
	{
		io.base = HOST_IOREMAP_BASE + phys;
		io.size = size;
		io.read = [](struct host_io_device *d, unsigned long off, int width) -> u32 {
			FakeCell *c = container_of(d, FakeCell, io);
			unsigned long end = d->size;
			c->reads++;
			if (off >= end - 0x20 && off < end - 0x10)
				return 0xdeadbe00u | ((c->pid >> (8 * ((off - (end - 0x20)) / 4))) & 0xff);
			if (off >= end - 0x10)
				return 0xfeed0000u | ((c->cid >> (8 * ((off - (end - 0x10)) / 4))) & 0xff);
			if (off == end - 0x1000 + 0xfbc)
				return c->devarch;
			if (off == end - 0x1000 + 0xfcc)
				return 0xab00u | c->devtype;
			return 0xffffffffu;
		};
		io.write = [](struct host_io_device *, unsigned long, u32, int) {};
		host_io_dev = &io;
	}
	~FakeCell() { host_io_dev = nullptr; }
};

struct Amba : ::testing::Test {
	LiveTree tree{ "of_platform" };
	void SetUp() override { platform_up(); }
};

TEST_F(Amba, IdentificationAcceptsPrimeCellAndCoreSightOnly)
{
	struct {
		u32 pid, cid;
		u32 want_pid; // 0: unidentified
		bool suppressed;
	} const rows[] = {
		{ 0x00141011, 0xb105f00d, 0x00141011, false },
		{ 0x000bb9a1, 0xb105900d, 0x000bb9a1, false },
		{ 0x00141011, 0xb105100d, 0, true },
		{ 0x00000000, 0xb105f00d, 0, true },
	};
	for (const auto &row : rows) {
		FakeCell cell(0x7e100000, 0x1000);
		cell.pid = row.pid;
		cell.cid = row.cid;
		cell.devarch = 0x47700a31;
		cell.devtype = 0x15;
		struct amba_device *adev = amba_device_alloc("ktcell", 0x7e100000, 0x1000);
		ASSERT_NE(adev, nullptr);
		adev->dev.of_node = tree.node("/cell");
		ASSERT_EQ(0, amba_device_add(adev, &iomem_resource));
		EXPECT_EQ(adev->periphid, row.want_pid) << std::hex << row.cid;
		EXPECT_EQ(adev->dev.kobj.uevent_suppress != 0, row.suppressed);
		if (row.cid == 0xb105900d) {
			EXPECT_EQ(adev->uci.devarch, 0x47700a31u);
			EXPECT_EQ(adev->uci.devtype, 0x15u);
		}
		// An overlapping window is refused.
		struct amba_device *twin = amba_device_alloc("kttwin", 0x7e100800, 0x1000);
		EXPECT_EQ(-EBUSY, amba_device_add(twin, &iomem_resource));
		amba_device_put(twin);
		amba_device_unregister(adev);
	}
}

TEST_F(Amba, LateIdentificationDefersThenAnnouncesOnce)
{
	UeventCatcher catcher;
	// The bus clock's provider is not there yet: no rate on its node.
	FakeCell cell(0x7e200000, 0x1000);
	cell.cid = 0xb105f00d;
	cell.pid = 0x00141011;
	struct amba_device *adev = amba_device_alloc("ktlate", 0x7e200000, 0x1000);
	adev->dev.of_node = tree.node("/cell-late");
	ASSERT_EQ(0, amba_device_add(adev, &iomem_resource));
	EXPECT_TRUE(adev->dev.kobj.uevent_suppress);
	catcher.take();

	static const struct amba_id ids[] = { { 0x00041011, 0x000fffff, nullptr }, { 0, 0, nullptr } };
	struct amba_driver drv = {};
	drv.drv.name = "ktlate-drv";
	drv.id_table = ids;
	EXPECT_EQ(-EPROBE_DEFER, amba_bustype.match(&adev->dev, &drv.drv));
	EXPECT_TRUE(catcher.take().empty());

	EXPECT_EQ(cell.reads, 0);
	static u32 rate = __builtin_bswap32(24000000);
	static struct property freq = {};
	freq.name = (char *)"clock-frequency";
	freq.length = 4;
	freq.value = &rate;
	ASSERT_EQ(0, of_add_property(tree.node("/late-clk"), &freq));
	EXPECT_EQ(1, amba_bustype.match(&adev->dev, &drv.drv));
	auto msgs = catcher.take();
	ASSERT_EQ(msgs.size(), 1u);
	EXPECT_EQ(msgs[0].data.rfind("add@", 0), 0u);
	int reads = cell.reads;
	EXPECT_EQ(1, amba_bustype.match(&adev->dev, &drv.drv));
	EXPECT_EQ(cell.reads, reads);
	EXPECT_TRUE(catcher.take().empty());
	amba_device_unregister(adev);
}

TEST_F(Amba, TableLookupFirstFitMaskZeroEndsAndCoreSightRules)
{
	struct amba_device dev = {};
	static struct amba_cs_uci_id uci_etm = { 0x4a13, 0xfff0ffff, 0x13, nullptr };
	static struct amba_cs_uci_id uci_nomask = { 0x1, 0, 0x99, nullptr };
	static const struct amba_id table[] = {
		{ 0x000bb950, 0x000fffff, &uci_etm },
		{ 0x000bb950, 0x000ffff0, &uci_nomask },
		{ 0x00041011, 0x000fffff, nullptr },
		{ 0x00041011, 0x000ff000, nullptr },
		{ 0, 0, nullptr },
		{ 0x00000000, 0x00000000, nullptr },
	};
	static const struct amba_id stops[] = { { 0, 0, nullptr }, { 0x00041011, 0x000fffff, nullptr } };

	struct {
		u32 pid, cid, devarch, devtype;
		int want; // index into table, -1 for none
	} const rows[] = {
		{ 0x00141011, 0xb105f00d, 0, 0, 2 },       // upper bits masked off
		{ 0x00341011, 0xb105f00d, 0, 0, 2 },       // first fit wins
		{ 0x00142011, 0xb105f00d, 0, 0, -1 },      // no fit
		{ 0x000bb950, 0xb105f00d, 0, 0, 0 },       // not CoreSight: uci ignored
		{ 0x000bb950, 0xb105900d, 0x4a13, 0x13, 0 }, // CoreSight, devtype and devarch fit
		{ 0x000bb950, 0xb105900d, 0x4a14, 0x13, 1 }, // devarch differs: next entry
		{ 0x000bb950, 0xb105900d, 0x4a13, 0x14, 1 }, // devtype differs: next entry
	};
	for (const auto &row : rows) {
		dev.periphid = row.pid;
		dev.cid = row.cid;
		dev.uci.devarch = row.devarch;
		dev.uci.devtype = row.devtype;
		const struct amba_id *want = row.want < 0 ? nullptr : &table[row.want];
		EXPECT_EQ(amba_lookup(table, &dev), want) << std::hex << row.pid << " " << row.devarch;
	}
	dev.periphid = 0x00041011;
	dev.cid = 0xb105f00d;
	EXPECT_EQ(amba_lookup(stops, &dev), nullptr);

	const u32 words[4] = { 0xffffff11, 0x12345610, 0xabcdef14, 0x00000100 };
	EXPECT_EQ(amba_id_from_words(words), 0x00141011u);
}

TEST_F(Amba, FilesUeventOverrideAndRegistration)
{
	struct amba_device *adev = amba_device_alloc("ktfile", 0x7e300000, 0x1000);
	adev->periphid = 0x00041061;
	ASSERT_EQ(0, amba_device_add(adev, &iomem_resource));
	EXPECT_EQ(attr_show(&amba_bustype, &adev->dev, "id"), "00041061\n");
	EXPECT_EQ(attr_show(&amba_bustype, &adev->dev, "resource"),
		  "\t000000007e300000\t000000007e300fff\t0000000000000200\n");
	adev->periphid = 0x0004ab61;
	auto vars = uevent_vars(&amba_bustype, &adev->dev);
	ASSERT_EQ(vars.size(), 2u);
	EXPECT_EQ(vars[0], "AMBA_ID=0004ab61");
	EXPECT_EQ(vars[1], "MODALIAS=amba:d0004AB61");

	static const struct amba_id ids[] = { { 0x0004ab61, 0x000fffff, nullptr }, { 0, 0, nullptr } };
	struct amba_driver drv = {};
	drv.drv.name = "ktfile-drv";
	drv.id_table = ids;
	EXPECT_EQ(1, amba_bustype.match(&adev->dev, &drv.drv));
	EXPECT_EQ(attr_store(&amba_bustype, &adev->dev, "driver_override", "other\n"), 6);
	EXPECT_EQ(0, amba_bustype.match(&adev->dev, &drv.drv));
	EXPECT_EQ(attr_show(&amba_bustype, &adev->dev, "driver_override"), "other\n");
	// An over-long override is refused and changes nothing.
	std::string big(5000, 'x');
	EXPECT_EQ(attr_store(&amba_bustype, &adev->dev, "driver_override", big.c_str()), -EINVAL);
	EXPECT_EQ(attr_show(&amba_bustype, &adev->dev, "driver_override"), "other\n");
	// An empty write clears it and the table decides again.
	EXPECT_EQ(attr_store(&amba_bustype, &adev->dev, "driver_override", ""), 0);
	EXPECT_EQ(1, amba_bustype.match(&adev->dev, &drv.drv));

	// A driver without probe is refused with nothing registered.
	EXPECT_EQ(-EINVAL, amba_driver_register(&drv));
	EXPECT_EQ(drv.drv.p, nullptr);
	amba_device_unregister(adev);
}

} // namespace
