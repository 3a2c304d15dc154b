// Address translation: "reg" through nested "ranges" (empty, missing, 64-bit
// cells, flag cells, ISA and PCI buses), resources, mappings, the range
// parser of host bridges, DMA maps and coherence.
#include "kernel_test.h"
#include "of_fixture.h"
#include "of_host.h"
#include <telvo/of_address.h>
#include <telvo/logic_pio.h>

namespace {

struct Address : ::testing::Test {
	LiveTree tree{ "of_address" };

	u64 xlate(const char *path, int index = 0)
	{
		struct device_node *np = tree.node(path);
		EXPECT_NE(np, nullptr) << path;
		const __be32 *addr = of_get_address(np, index, nullptr, nullptr);
		return addr ? of_translate_address(np, addr) : OF_BAD_ADDR;
	}
	int resource(const char *path, int index, struct resource *r)
	{
		struct device_node *np = tree.node(path);
		EXPECT_NE(np, nullptr) << path;
		return of_address_to_resource(np, index, r);
	}
	void TearDown() override
	{
		// Port windows registered by a test belong to nodes of its tree.
		struct logic_pio_hwaddr *range = find_io_range_by_fwnode(of_fwnode_handle(tree.node("/pcie@10000000")));
		if (range) {
			logic_pio_unregister_range(range);
			kfree(range);
		}
	}
};

TEST_F(Address, RangesDecideTheTranslation)
{
	EXPECT_EQ(xlate("/bus-noranges/dev@10"), OF_BAD_ADDR);
	EXPECT_EQ(xlate("/bus-empty/dev@20"), 0x20ull);
	EXPECT_EQ(xlate("/simple/dev@1000"), 0x40001000ull);
	// The end of a range is exclusive.
	EXPECT_EQ(xlate("/simple/dev@1000", 1), OF_BAD_ADDR);
	EXPECT_EQ(xlate("/simple/dev@1000", 2), 0x40002000ull);
	EXPECT_EQ(xlate("/bus64/high@1,100"), 0x100000100ull);
	EXPECT_EQ(xlate("/bus64/low@2,100"), 0x80000100ull);
	EXPECT_EQ(xlate("/bus64/nested/dev@40"), 0x80000240ull);
	EXPECT_EQ(xlate("/flagbus/dev@200,1010"), 0x90000010ull);
	// The flag cells of address and range must match.
	EXPECT_EQ(xlate("/flagbus/other@100,1010"), OF_BAD_ADDR);
	EXPECT_EQ(xlate("/isa/serial@i3f8"), 0x3f0003f8ull);
	EXPECT_EQ(xlate("/isa/mem@100"), 0x3e000100ull);
	EXPECT_EQ(xlate("/simple/dev@1000", 3), OF_BAD_ADDR);
	// Nodes without a parent have nothing to translate.
	static const __be32 zero[4] = {};
	EXPECT_EQ(of_translate_address(tree.root(), zero), OF_BAD_ADDR);
}

TEST_F(Address, Resources)
{
	struct resource r;
	ASSERT_EQ(resource("/simple/dev@1000", 0, &r), 0);
	EXPECT_EQ(r.start, 0x40001000u);
	EXPECT_EQ(r.end, 0x400010ffu);
	EXPECT_EQ(r.flags, (unsigned long)IORESOURCE_MEM);
	EXPECT_STREQ(r.name, "regs");
	ASSERT_EQ(resource("/simple/dev@1000", 2, &r), 0);
	EXPECT_STREQ(r.name, "dev@1000");
	EXPECT_EQ(resource("/simple/dev@1000", 1, &r), -EINVAL);
	EXPECT_EQ(resource("/simple/dev@1000", 3, &r), -EINVAL);
	EXPECT_EQ(resource("/bus-noranges/dev@10", 0, &r), -EINVAL);

	// Above 4 GiB: no 32-bit resource can hold it.
	EXPECT_EQ(resource("/bus64/high@1,100", 0, &r), -EINVAL);
	ASSERT_EQ(resource("/bus64/nested/dev@40", 0, &r), 0);
	EXPECT_EQ(r.start, 0x80000240u);

	ASSERT_EQ(resource("/flagbus/dev@200,1010", 0, &r), 0);
	EXPECT_EQ(r.start, 0x90000010u);
	EXPECT_EQ(r.flags, 0x200ul);
	ASSERT_EQ(resource("/isa/mem@100", 0, &r), 0);
	EXPECT_EQ(r.start, 0x3e000100u);
	// I/O ports need a registered window.
	EXPECT_EQ(resource("/isa/serial@i3f8", 0, &r), -EINVAL);
}

TEST_F(Address, MappingAndClaiming)
{
	struct device_node *np = tree.node("/simple/dev@1000");
	EXPECT_EQ((unsigned long)of_iomap(np, 0), HOST_IOREMAP_BASE + 0x40001000);
	EXPECT_EQ(of_iomap(np, 1), nullptr);

	void *m = of_io_request_and_map(np, 0, nullptr);
	ASSERT_FALSE(IS_ERR(m));
	EXPECT_EQ(PTR_ERR(of_io_request_and_map(np, 0, "again")), -EBUSY);
	EXPECT_EQ(PTR_ERR(of_io_request_and_map(np, 1, nullptr)), -EINVAL);
	release_mem_region(0x40001000, 0x100);
	m = of_io_request_and_map(np, 0, "again");
	ASSERT_FALSE(IS_ERR(m));
	release_mem_region(0x40001000, 0x100);
}

TEST_F(Address, PciBarsAndRanges)
{
	struct device_node *bridge = tree.node("/pcie@10000000");
	struct device_node *dev = tree.node("/pcie@10000000/dev@2,0");
	u64 size;
	unsigned int flags;
	const __be32 *bar = of_get_pci_address(dev, 2, &size, &flags);
	ASSERT_NE(bar, nullptr);
	EXPECT_EQ(__builtin_bswap32(bar[0]), 0x82001018u);
	EXPECT_EQ(size, 0x100ull);
	EXPECT_EQ(flags, (unsigned)IORESOURCE_MEM);
	EXPECT_EQ(of_get_pci_address(dev, 5, nullptr, nullptr), nullptr);
	// BAR numbers mean nothing outside PCI.
	EXPECT_EQ(of_get_pci_address(tree.node("/simple/dev@1000"), 0, nullptr, nullptr), nullptr);

	struct resource r;
	ASSERT_EQ(of_pci_address_to_resource(dev, 2, &r), 0);
	EXPECT_EQ(r.start, 0x20001000u);
	EXPECT_EQ(r.end, 0x200010ffu);

	// Three contiguous memory entries come back as one range.
	struct of_pci_range_parser parser;
	struct of_pci_range range;
	ASSERT_EQ(of_pci_range_parser_init(&parser, bridge), 0);
	std::vector<std::tuple<u32, u64, u64, u64>> ranges;
	for_each_of_pci_range(&parser, &range)
		ranges.emplace_back(range.flags, range.bus_addr, range.cpu_addr, range.size);
	EXPECT_EQ(ranges, (std::vector<std::tuple<u32, u64, u64, u64>>{
				  { IORESOURCE_IO, 0, 0x3eff0000, 0x10000 },
				  { IORESOURCE_MEM, 0x20000000, 0x20000000, 0x3000000 },
				  { IORESOURCE_MEM | IORESOURCE_MEM_64 | IORESOURCE_PREFETCH, 0x8000000000,
				    0x8000000000, 0x100000000 },
			  }));

	// The I/O window gets ports; the 64-bit window does not fit a resource.
	ASSERT_EQ(of_pci_range_parser_init(&parser, bridge), 0);
	ASSERT_NE(of_pci_range_parser_one(&parser, &range), nullptr);
	ASSERT_EQ(of_pci_range_to_resource(&range, bridge, &r), 0);
	EXPECT_EQ(r.start, 0u);
	EXPECT_EQ(r.end, 0xffffu);
	EXPECT_STREQ(r.name, "pcie@10000000");
	ASSERT_NE(of_pci_range_parser_one(&parser, &range), nullptr);
	ASSERT_EQ(of_pci_range_to_resource(&range, bridge, &r), 0);
	EXPECT_EQ(r.start, 0x20000000u);
	ASSERT_NE(of_pci_range_parser_one(&parser, &range), nullptr);
	EXPECT_EQ(of_pci_range_to_resource(&range, bridge, &r), -EINVAL);
	EXPECT_EQ(r.start, (resource_size_t)OF_BAD_ADDR);
	EXPECT_EQ(of_pci_range_parser_one(&parser, &range), nullptr);

	// With the window registered, an I/O BAR becomes a port range.
	ASSERT_EQ(of_pci_address_to_resource(dev, 1, &r), 0);
	EXPECT_EQ(r.start, 0x100u);
	EXPECT_EQ(r.end, 0x1ffu);
	EXPECT_EQ(r.flags, (unsigned long)IORESOURCE_IO);
	EXPECT_EQ(of_pci_dma_range_parser_init(&parser, bridge), -ENOENT);
}

int no_host_ops;

TEST_F(Address, IndirectIoHostsEndTheWalk)
{
	struct device_node *isa = tree.node("/isa");
	struct logic_pio_hwaddr range = {};
	range.fwnode = of_fwnode_handle(isa);
	range.size = 0x1000;
	range.flags = LOGIC_PIO_INDIRECT;
	range.ops = (const struct logic_pio_host_ops *)&no_host_ops;
	ASSERT_EQ(logic_pio_register_range(&range), 0);
	EXPECT_EQ(xlate("/isa/serial@i3f8"), OF_BAD_ADDR);
	struct resource r;
	ASSERT_EQ(resource("/isa/serial@i3f8", 0, &r), 0);
	EXPECT_EQ(r.start, range.io_start + 0x3f8);
	EXPECT_EQ(r.flags, (unsigned long)IORESOURCE_IO);
	logic_pio_unregister_range(&range);
}

TEST_F(Address, DmaMapsAndCoherence)
{
	const struct bus_dma_region *map = nullptr;
	ASSERT_EQ(of_dma_get_range(tree.node("/dma-top/dma-mid/coherent-dev"), &map), 0);
	ASSERT_NE(map, nullptr);
	EXPECT_EQ(map[0].cpu_start, 0x80000000u);
	EXPECT_EQ(map[0].dma_start, 0ull);
	EXPECT_EQ(map[0].size, 0x10000000ull);
	EXPECT_EQ(map[0].offset, 0x80000000ull);
	EXPECT_EQ(map[1].size, 0ull);
	EXPECT_EQ(map[1].cpu_start, 0u);
	kfree(map);

	// A parent without "dma-ranges" on the way up: no map.
	EXPECT_EQ(of_dma_get_range(tree.node("/dma-top/no-dma-mid/dev2"), &map), -ENODEV);
	EXPECT_EQ(of_dma_get_range(tree.node("/simple/dev@1000"), &map), -ENODEV);
	EXPECT_EQ(of_dma_get_range(nullptr, &map), -ENODEV);

	EXPECT_TRUE(of_dma_is_coherent(tree.node("/dma-top/dma-mid/coherent-dev")));
	EXPECT_FALSE(of_dma_is_coherent(tree.node("/dma-top/dma-mid/noncoherent-dev")));
	EXPECT_FALSE(of_dma_is_coherent(tree.node("/simple/dev@1000")));
	EXPECT_FALSE(of_dma_is_coherent(nullptr));

	struct device_node *dev = tree.node("/dma-top/dma-mid/coherent-dev");
	static const __be32 dma_addr[1] = { __builtin_bswap32(0x1000) };
	EXPECT_EQ(of_translate_dma_address(dev, dma_addr), 0x80001000ull);
	EXPECT_EQ(__of_get_dma_parent(dev), tree.node("/dma-top/dma-mid"));

	EXPECT_EQ(of_dma_get_max_cpu_address(nullptr), 0x8fffffffu);
	EXPECT_EQ(of_dma_get_max_cpu_address(tree.node("/simple")), 0xffffffffu);
}

} // namespace
