// The machine's own tree as devices: platform and AMBA devices created at
// start-up with their names, resources, interrupts and supplier links, and
// PrimeCell ids read by the bus checked against the hardware.
#include "ktest.h"
#include <telvo/platform_device.h>
#include <telvo/of_platform.h>
#include <telvo/of_address.h>
#include <telvo/amba/bus.h>
#include <telvo/irq.h>
#include <telvo/string.h>
#include <telvo/errno.h>
#include <asm/io.h>
#include "../../drivers/clk/clk.h"

namespace {

bool is_virt()
{
	struct device_node *np = of_find_compatible_node(nullptr, nullptr, "qemu,fw-cfg-mmio");
	of_node_put(np);
	return np != nullptr;
}

struct device *device_of(struct bus_type *bus, struct device_node *np)
{
	struct device *dev = bus_find_device(bus, nullptr, np, device_match_of_node);

	if (dev)
		put_device(dev);
	return dev;
}

struct device *device_at(struct bus_type *bus, const char *path)
{
	struct device_node *np = of_find_node_by_path(path);

	return np ? device_of(bus, np) : nullptr;
}

int count_on(struct bus_type *bus)
{
	int n = 0;

	bus_for_each_dev(bus, nullptr, &n, [](struct device *, void *data) {
		++*(int *)data;
		return 0;
	});
	return n;
}

bool linked(struct device_node *con, struct device_node *sup)
{
	struct fwnode_link *link;

	list_for_each_entry(link, &con->fwnode.suppliers, c_hook)
		if (link->supplier == &sup->fwnode)
			return true;
	return false;
}

} // namespace

KTEST(platform, virt_nodes_became_devices)
{
	// The board's own nodes; other machines are covered by the PrimeCell case.
	if (!is_virt())
		return;

	struct {
		const char *path;
		struct bus_type *bus; // nullptr: no device at all
		const char *name;
		int nres; // platform devices only
	} const rows[] = {
		{ "/virtio_mmio@a000000", &platform_bus_type, "a000000.virtio_mmio", 1 },
		{ "/virtio_mmio@a003e00", &platform_bus_type, "a003e00.virtio_mmio", 1 },
		{ "/fw-cfg@9020000", &platform_bus_type, "9020000.fw-cfg", 1 },
		{ "/flash@0", &platform_bus_type, "0.flash", 2 },
		{ "/timer", &platform_bus_type, "timer", 0 },
		{ "/apb-pclk", &platform_bus_type, "apb-pclk", 0 },
		{ "/pcie@10000000", &platform_bus_type, "4010000000.pcie", 0 },
		{ "/platform-bus@c000000", &platform_bus_type, "platform-bus@c000000", 0 },
		{ "/pl011@9000000", &amba_bustype, "9000000.pl011", -1 },
		{ "/pl031@9010000", &amba_bustype, "9010000.pl031", -1 },
		{ "/pl061@9030000", &amba_bustype, "9030000.pl061", -1 },
		{ "/intc@8000000", nullptr, nullptr, -1 },
		{ "/memory@40000000", nullptr, nullptr, -1 },
	};
	for (const auto &row : rows) {
		struct device_node *np = of_find_node_by_path(row.path);
		KASSERT_TRUE(np != nullptr);
		if (!row.bus) {
			KEXPECT_TRUE(device_of(&platform_bus_type, np) == nullptr);
			KEXPECT_TRUE(device_of(&amba_bustype, np) == nullptr);
			continue;
		}
		struct device *dev = device_of(row.bus, np);
		KASSERT_TRUE(dev != nullptr);
		KEXPECT_STREQ(dev_name(dev), row.name);
		KEXPECT_TRUE(dev->parent == &platform_bus);
		if (row.bus == &platform_bus_type) {
			KEXPECT_EQ((int)to_platform_device(dev)->num_resources, row.nres);
		} else {
			// AMBA windows are claimed in the I/O memory tree.
			struct amba_device *adev = to_amba_device(dev);
			KEXPECT_TRUE(adev->res.parent == &iomem_resource);
			KEXPECT_EQ(resource_size(&adev->res), 0x1000u);
		}
	}

	// Every virtio window, and no node twice.
	int virtio = 0;
	struct device_node *np;
	for_each_compatible_node(np, nullptr, "virtio,mmio")
		virtio += device_of(&platform_bus_type, np) != nullptr;
	KEXPECT_EQ(virtio, 32);

	struct platform_device *flash = to_platform_device(device_at(&platform_bus_type, "/flash@0"));
	KEXPECT_EQ(flash->resource[1].start, 0x4000000u);
	KEXPECT_EQ(resource_size(&flash->resource[1]), 0x4000000u);
}

KTEST(platform, virtio_interrupt_and_pl011_links)
{
	// The board's own nodes; other machines are covered by the PrimeCell case.
	if (!is_virt())
		return;

	struct platform_device *vio = to_platform_device(device_at(&platform_bus_type, "/virtio_mmio@a000000"));
	KASSERT_TRUE(&vio->dev != nullptr);
	int irq = platform_get_irq(vio, 0);
	KASSERT_TRUE(irq > 0);
	struct irq_data *d = irq_get_irq_data((unsigned int)irq);
	KASSERT_TRUE(d != nullptr);
	KEXPECT_EQ(d->hwirq, 48ul);
	KEXPECT_EQ(irqd_get_trigger_type(d), (unsigned int)IRQ_TYPE_EDGE_RISING);
	KEXPECT_EQ(platform_irq_count(vio), 1);
	KEXPECT_EQ(platform_get_irq_optional(vio, 1), -ENXIO);
	struct resource *r = platform_get_resource(vio, IORESOURCE_MEM, 0);
	KASSERT_TRUE(r != nullptr);
	KEXPECT_EQ(r->start, 0xa000000u);

	// The UART's clock and interrupt controller become its suppliers.
	struct device_node *uart = of_find_node_by_path("/pl011@9000000");
	KASSERT_TRUE(uart != nullptr);
	KEXPECT_EQ(uart->fwnode.ops->add_links(&uart->fwnode), 0);
	KEXPECT_TRUE(linked(uart, of_find_node_by_path("/apb-pclk")));
	KEXPECT_TRUE(linked(uart, of_find_node_by_path("/intc@8000000")));
}

KTEST(platform, second_population_creates_nothing)
{
	int plat = count_on(&platform_bus_type), amba = count_on(&amba_bustype);

	KEXPECT_EQ(of_platform_default_populate(nullptr, nullptr, nullptr), 0);
	KEXPECT_EQ(count_on(&platform_bus_type), plat);
	KEXPECT_EQ(count_on(&amba_bustype), amba);
}

// Every PrimeCell node is identified, and its id is what its registers say.
KTEST(platform, primecells_identified_as_the_hardware_reads)
{
	struct device_node *np;
	int cells = 0;

	for_each_compatible_node(np, nullptr, "arm,primecell") {
		if (!of_device_is_available(np))
			continue;
		struct device *dev = device_of(&amba_bustype, np);
		KASSERT_TRUE(dev != nullptr);
		struct amba_device *adev = to_amba_device(dev);
		cells++;
		KEXPECT_NE(adev->periphid, 0u);
		if (of_find_property(np, "arm,primecell-periphid", nullptr))
			continue;

		void __iomem *base = of_iomap(np, 0);
		KASSERT_TRUE(base != nullptr);
		size_t size = resource_size(&adev->res);
		u32 words[4];
		for (int i = 0; i < 4; i++)
			words[i] = readl((u8 __iomem *)base + size - 0x20 + 4 * i);
		KEXPECT_EQ(adev->periphid, amba_id_from_words(words));
		for (int i = 0; i < 4; i++)
			words[i] = readl((u8 __iomem *)base + size - 0x10 + 4 * i);
		KEXPECT_EQ(adev->cid, amba_id_from_words(words));
		KEXPECT_EQ(adev->cid, (unsigned int)AMBA_CID);
		iounmap(base);
	}
	KEXPECT_GT(cells, 0);

	if (is_virt()) {
		struct amba_device *uart = to_amba_device(device_at(&amba_bustype, "/pl011@9000000"));
		KEXPECT_EQ(uart->periphid, 0x00141011u);
		KEXPECT_EQ(uart->periphid & 0x000fffff, 0x00041011u);
	}
}

namespace {

struct probe_record {
	int calls;
	unsigned long hwirq0;
	unsigned int enables;
	int result;
};
struct probe_record amba_rec;

int record_probe(struct amba_device *adev, const struct amba_id *id)
{
	struct irq_data *d = irq_get_irq_data(adev->irq[0]);

	amba_rec.calls++;
	amba_rec.hwirq0 = d ? d->hwirq : 0;
	amba_rec.enables = adev->pclk->core->enable_count;
	return amba_rec.result;
}

const struct amba_id ktamba_ids[] = {
	{ 0x00041011, 0x000fffff, nullptr },
	{ 0, 0, nullptr },
};

// Runs the bus's probe as binding would, with the driver set on the device.
int bus_probe_with(struct amba_device *adev, struct amba_driver *drv)
{
	adev->dev.driver = &drv->drv;
	int ret = amba_bustype.probe(&adev->dev);
	if (ret)
		adev->dev.driver = nullptr;
	return ret;
}

void bus_remove(struct amba_device *adev)
{
	amba_bustype.remove(&adev->dev);
	adev->dev.driver = nullptr;
}

} // namespace

// The probe path: interrupts from the tree, the bus clock on, runtime PM set up and undone.
KTEST(platform, amba_probe_irqs_clock_and_override)
{
	if (!is_virt())
		return;
	struct amba_device *uart = to_amba_device(device_at(&amba_bustype, "/pl011@9000000"));
	KASSERT_TRUE(uart != nullptr);
	if (uart->dev.driver)
		return; // a real driver owns it

	struct amba_driver drv = {};
	drv.drv.name = "ktamba";
	drv.probe = record_probe;
	drv.id_table = ktamba_ids;
	amba_rec = {};

	KEXPECT_EQ(amba_bustype.match(&uart->dev, &drv.drv), 1);
	int usage = uart->dev.power.usage_count;
	KEXPECT_EQ(bus_probe_with(uart, &drv), 0);
	KEXPECT_EQ(amba_rec.calls, 1);
	KEXPECT_EQ(amba_rec.hwirq0, 33ul);
	KEXPECT_EQ(amba_rec.enables, 1u);
	KEXPECT_EQ(uart->dev.power.usage_count, usage + 1);
	bus_remove(uart);
	KEXPECT_EQ(uart->dev.power.usage_count, usage);

	// A failing probe leaves the usage count as it was.
	amba_rec.result = -EIO;
	KEXPECT_EQ(bus_probe_with(uart, &drv), -EIO);
	KEXPECT_EQ(uart->dev.power.usage_count, usage);
	KEXPECT_EQ(uart->dev.power.runtime_status, RPM_SUSPENDED);

	// Overrides: the stub binds only by name and refuses; a name wins over the id.
	struct device_driver *proxy = driver_find("amba-proxy", &amba_bustype);
	KASSERT_TRUE(proxy != nullptr);
	KEXPECT_EQ(amba_bustype.match(&uart->dev, proxy), 0);
	KEXPECT_EQ(driver_set_override(&uart->dev, &uart->driver_override, "amba-proxy", 10), 0);
	KEXPECT_EQ(amba_bustype.match(&uart->dev, proxy), 1);
	KEXPECT_EQ(amba_bustype.match(&uart->dev, &drv.drv), 0);
	KEXPECT_EQ(bus_probe_with(uart, to_amba_driver(proxy)), -ENODEV);

	static const struct amba_id none[] = { { 0x00099999, 0x000fffff, nullptr }, { 0, 0, nullptr } };
	drv.id_table = none;
	KEXPECT_EQ(amba_bustype.match(&uart->dev, &drv.drv), 0);
	KEXPECT_EQ(driver_set_override(&uart->dev, &uart->driver_override, "ktamba\n", 7), 0);
	KEXPECT_EQ(amba_bustype.match(&uart->dev, &drv.drv), 1);
	KEXPECT_EQ(driver_set_override(&uart->dev, &uart->driver_override, "", 0), 0);
	KEXPECT_TRUE(uart->driver_override == nullptr);
	KEXPECT_EQ(amba_bustype.match(&uart->dev, &drv.drv), 0);
}

namespace {

int virtio_probes;
int count_virtio(struct platform_device *pdev)
{
	virtio_probes++;
	return 0;
}

const struct of_device_id ktvirtio_ids[] = {
	{ "", "", "virtio,mmio", nullptr },
	{},
};

int pl031_probes;
unsigned long pl031_hwirq;
int pl031_probe(struct amba_device *adev, const struct amba_id *id)
{
	struct irq_data *d = irq_get_irq_data(adev->irq[0]);

	pl031_probes++;
	pl031_hwirq = d ? d->hwirq : 0;
	return 0;
}

const struct amba_id ktpl031_ids[] = {
	{ 0x00041031, 0x000fffff, nullptr },
	{ 0, 0, nullptr },
};

} // namespace

// Drivers bind through the buses: by tree match, one-shot, and by AMBA id.
KTEST(platform, drivers_bind_through_the_buses)
{
	if (!is_virt())
		return;

	// A one-shot driver binds the virtio windows during registration only.
	static struct platform_driver once = {};
	once.driver.name = "ktvirtio-once";
	once.driver.of_match_table = ktvirtio_ids;
	virtio_probes = 0;
	KASSERT_EQ(__platform_driver_probe(&once, count_virtio, nullptr), 0);
	KEXPECT_EQ(virtio_probes, 32);
	struct device *vio = device_at(&platform_bus_type, "/virtio_mmio@a000000");
	KEXPECT_TRUE(vio->driver == &once.driver);

	// A device arriving later meets the failure routine and stays unbound.
	struct platform_device *late = platform_device_alloc("ktvirtio-late", PLATFORM_DEVID_AUTO);
	KASSERT_TRUE(late != nullptr);
	late->driver_override = kstrdup("ktvirtio-once", GFP_KERNEL);
	KEXPECT_EQ(platform_device_add(late), 0);
	KEXPECT_TRUE(late->dev.driver == nullptr);
	KEXPECT_EQ(virtio_probes, 32);
	platform_device_unregister(late);
	platform_driver_unregister(&once);
	KEXPECT_TRUE(vio->driver == nullptr);

	// An AMBA driver binds the RTC by its masked id and gets its interrupt.
	static struct amba_driver rtc = {};
	rtc.drv.name = "ktpl031";
	rtc.probe = pl031_probe;
	rtc.id_table = ktpl031_ids;
	pl031_probes = 0;
	struct amba_device *adev = to_amba_device(device_at(&amba_bustype, "/pl031@9010000"));
	if (adev->dev.driver)
		return; // a real driver owns it
	KASSERT_EQ(amba_driver_register(&rtc), 0);
	KEXPECT_EQ(pl031_probes, 1);
	KEXPECT_EQ(pl031_hwirq, 34ul);
	KEXPECT_TRUE(adev->dev.driver == &rtc.drv);
	amba_driver_unregister(&rtc);
	KEXPECT_TRUE(adev->dev.driver == nullptr);
	KEXPECT_EQ(adev->dev.power.usage_count, 0);
}
