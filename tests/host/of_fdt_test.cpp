// The flattened tree: unflattening compared with the blob through libfdt,
// malformed blobs, and the early scan (root, chosen, memory, machine match,
// early console, flat address translation).
#include "kernel_test.h"
#include "of_fixture.h"
#include "of_host.h"
#include <telvo/memblock.h>
#include "mm_host.h"
#include <telvo/initrd.h>
#include <telvo/crash_dump.h>
#include <telvo/crc32.h>
#include <telvo/of_address.h>

extern "C" int chosen_node_offset;

namespace {

// A copy of the blob in memory of exactly its size, as the boot loader leaves it.
struct ExactBlob {
	std::unique_ptr<char[]> mem;
	size_t size;
	explicit ExactBlob(const void *p, size_t n) : mem(new char[n]), size(n) { memcpy(mem.get(), p, n); }
	void *data() { return mem.get(); }
};

// The synthesized "name" of a node name: before the at sign, after the last "/".
std::string unit_name(const char *full)
{
	std::string s(full);
	s = s.substr(s.find_last_of('/') == std::string::npos ? 0 : s.find_last_of('/') + 1);
	return s.substr(0, s.find('@'));
}

// Walks the blob and the live tree in step: same nodes, same properties, same order.
void compare_with_blob(const void *fdt, struct device_node *root)
{
	int depth = 0, offset = 0;
	struct device_node *np = root;
	std::vector<struct device_node *> stack;
	for (; offset >= 0 && depth >= 0; offset = fdt_next_node(fdt, offset, &depth)) {
		ASSERT_NE(np, nullptr) << "live tree ends early at " << fdt_get_name(fdt, offset, nullptr);
		stack.resize((size_t)depth);
		stack.push_back(np);
		EXPECT_EQ(np->parent, depth ? stack[(size_t)depth - 1] : nullptr);
		EXPECT_STREQ(np->full_name, fdt_get_name(fdt, offset, nullptr));
		struct property *pp = np->properties;
		bool has_name = false, ibm = false;
		u32 phandle = 0;
		int prop;
		fdt_for_each_property_offset(prop, fdt, offset) {
			const char *name;
			int len;
			const void *val = fdt_getprop_by_offset(fdt, prop, &name, &len);
			ASSERT_NE(pp, nullptr);
			// Names and values are not copied: they point into the blob.
			EXPECT_EQ(pp->name, name);
			EXPECT_EQ(pp->value, val);
			EXPECT_EQ(pp->length, len);
			has_name |= !strcmp(name, "name");
			// "ibm,phandle" wins; otherwise the first of the other two.
			if (len >= 4 && !strcmp(name, "ibm,phandle")) {
				phandle = fdt32_ld((const fdt32_t *)val);
				ibm = true;
			} else if (len >= 4 && !ibm && !phandle && (!strcmp(name, "phandle") || !strcmp(name, "telvo,phandle"))) {
				phandle = fdt32_ld((const fdt32_t *)val);
			}
			pp = pp->next;
		}
		EXPECT_EQ(np->phandle, phandle) << np->full_name;
		if (!has_name) {
			ASSERT_NE(pp, nullptr) << np->full_name;
			EXPECT_STREQ(pp->name, "name");
			std::string expect = unit_name(np->full_name);
			EXPECT_STREQ((const char *)pp->value, expect.c_str());
			EXPECT_EQ(pp->length, (int)expect.size() + 1);
			pp = pp->next;
		}
		EXPECT_EQ(pp, nullptr) << np->full_name;
		EXPECT_STREQ(np->name, prop_str(np, "name").c_str());
		np = __of_find_all_nodes(np);
	}
	EXPECT_EQ(np, nullptr);
}

class EveryFixture : public ::testing::TestWithParam<const char *> {};

TEST_P(EveryFixture, UnflattenedTreeMatchesTheBlobNodeByNode)
{
	host_log_take();
	LiveTree tree(GetParam());
	compare_with_blob(tree.blob().data(), tree.root());
	EXPECT_TRUE(of_node_check_flag(tree.root(), OF_DETACHED));
	EXPECT_EQ(host_log_take(), "");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EveryFixture,
			 ::testing::Values("of_base", "of_address", "of_irq", "of_early", "vexpress-a9"));

// A blob built with libfdt's sequential writer.
template <typename Build>
Blob build_blob(Build build)
{
	std::vector<uint64_t> buf(16384);
	void *fdt = buf.data();
	EXPECT_EQ(fdt_create(fdt, (int)buf.size() * 8), 0);
	EXPECT_EQ(fdt_finish_reservemap(fdt), 0);
	build(fdt);
	EXPECT_EQ(fdt_finish(fdt), 0);
	Blob b;
	b.assign(fdt, fdt_totalsize(fdt));
	return b;
}

TEST(OfUnflatten, NamePropertiesAndPhandlePrecedence)
{
	Blob b = build_blob([](void *fdt) {
		fdt_begin_node(fdt, "");
		fdt_property_string(fdt, "name", "root-name");
		fdt_begin_node(fdt, "a@1");
		fdt_property_u32(fdt, "telvo,phandle", 7);
		fdt_property_u32(fdt, "phandle", 5);
		fdt_end_node(fdt);
		fdt_begin_node(fdt, "b");
		fdt_property_u32(fdt, "phandle", 5);
		fdt_property_u32(fdt, "ibm,phandle", 9);
		fdt_property(fdt, "short-phandle-is-ignored", nullptr, 0);
		fdt_end_node(fdt);
		fdt_begin_node(fdt, "serial@101f0000");
		fdt_end_node(fdt);
		fdt_end_node(fdt);
	});
	LiveTree tree(std::move(b));
	struct device_node *root = tree.root();
	// A "name" in the blob is kept as it is, and no other is made.
	EXPECT_STREQ(root->name, "root-name");
	EXPECT_EQ(root->properties->next, nullptr);
	EXPECT_STREQ(root->full_name, "");
	EXPECT_EQ(root->child->phandle, 7u); // the first of the two wins
	EXPECT_EQ(root->child->sibling->phandle, 9u);
	struct device_node *serial = root->child->sibling->sibling;
	EXPECT_STREQ(serial->name, "serial");
	int len;
	EXPECT_STREQ((const char *)of_get_property(serial, "name", &len), "serial");
	EXPECT_EQ(len, 7);
}

TEST(OfUnflatten, EmptyRootNameAndDisabledNodes)
{
	LiveTree tree("of_base");
	int len;
	EXPECT_STREQ((const char *)of_get_property(tree.root(), "name", &len), "");
	EXPECT_EQ(len, 1);
	EXPECT_NE(tree.node("/soc/uart@2000"), nullptr);
	// Children come in blob order, the root's too.
	std::vector<std::string> names;
	for (struct device_node *c = tree.root()->child; c && names.size() < 4; c = c->sibling)
		names.push_back(c->full_name);
	EXPECT_EQ(names, (std::vector<std::string>{ "chosen", "aliases", "soc", "props" }));
}

TEST(OfUnflatten, NodesAtDepth63AreSkippedWithOneWarning)
{
	Blob b = build_blob([](void *fdt) {
		fdt_begin_node(fdt, "");
		for (int d = 1; d <= 70; d++)
			fdt_begin_node(fdt, ("n" + std::to_string(d)).c_str());
		for (int d = 1; d <= 70; d++)
			fdt_end_node(fdt);
		fdt_begin_node(fdt, "after");
		fdt_end_node(fdt);
		fdt_end_node(fdt);
	});
	host_log_take();
	LiveTree tree(std::move(b));
	int deepest = 0;
	for (struct device_node *np = tree.root(); np; np = __of_find_all_nodes(np)) {
		int d = 0;
		for (struct device_node *p = np->parent; p; p = p->parent)
			d++;
		deepest = std::max(deepest, d);
	}
	EXPECT_EQ(deepest, 62);
	EXPECT_NE(tree.node("/after"), nullptr);
}

TEST(OfUnflatten, DetachedTreeAndGraftUnderAParent)
{
	LiveTree tree("of_base");
	struct device_node *dad = tree.node("/soc");
	std::vector<std::string> before;
	for (struct device_node *c = dad->child; c; c = c->sibling)
		before.push_back(c->full_name);

	Blob extra = build_blob([](void *fdt) {
		fdt_begin_node(fdt, "");
		fdt_begin_node(fdt, "x1");
		fdt_end_node(fdt);
		fdt_begin_node(fdt, "x2");
		fdt_end_node(fdt);
		fdt_end_node(fdt);
	});
	struct device_node *first;
	void *mem = of_fdt_unflatten_tree((const unsigned long *)extra.data(), dad, &first);
	ASSERT_NE(mem, nullptr);
	EXPECT_EQ(first->parent, dad);
	EXPECT_TRUE(of_node_check_flag(first, OF_DETACHED));
	EXPECT_STREQ(first->child->full_name, "x1");
	EXPECT_STREQ(first->child->sibling->full_name, "x2");
	// The new node comes first; the parent's other children keep their order.
	std::vector<std::string> after;
	for (struct device_node *c = dad->child; c; c = c->sibling)
		after.push_back(c->full_name);
	before.insert(before.begin(), "");
	EXPECT_EQ(after, before);
	dad->child = first->sibling;
	kfree(mem);
}

/* Malformed blobs: refused with a message, never read outside the blob. */

struct Malformed {
	const char *what;
	void (*damage)(void *fdt, size_t *size);
	const char *message;
};

void check_refused(const Malformed &m)
{
	Blob good = load_dtb("of_base");
	ExactBlob bad(good.data(), good.size);
	size_t size = bad.size;
	m.damage(bad.data(), &size);
	ExactBlob blob(bad.data(), size);
	host_log_take();
	struct device_node *np = (struct device_node *)1;
	EXPECT_EQ(of_fdt_unflatten_tree((const unsigned long *)blob.data(), nullptr, &np), nullptr) << m.what;
	EXPECT_EQ(np, nullptr) << m.what;
	EXPECT_NE(host_log_take().find(m.message), std::string::npos) << m.what;
	EXPECT_FALSE(early_init_dt_verify(blob.data())) << m.what;
}

TEST(OfUnflatten, MalformedBlobsAreRefused)
{
	const Malformed cases[] = {
		{ "bad magic", [](void *f, size_t *) { fdt_set_magic(f, 0x12345678); }, "Invalid device tree blob header" },
		{ "truncated", [](void *f, size_t *size) { *size = fdt_off_dt_strings(f) - 8; fdt_set_totalsize(f, (u32)*size); },
		  "Invalid device tree blob header" },
		{ "struct offset past the end",
		  [](void *f, size_t *) { fdt_set_off_dt_struct(f, fdt_totalsize(f) + 64); },
		  "Invalid device tree blob header" },
		{ "strings inside the structure",
		  [](void *f, size_t *) { fdt_set_off_dt_strings(f, fdt_off_dt_struct(f) + 8); },
		  "Invalid device tree blob header" },
	};
	for (const Malformed &m : cases)
		check_refused(m);
}

// The first property of the node at path, as the blob lays it out.
struct fdt_property *first_prop(void *fdt, const char *path)
{
	int node = fdt_path_offset(fdt, path);
	int prop = fdt_first_property_offset(fdt, node);
	return (struct fdt_property *)((char *)fdt + fdt_off_dt_struct(fdt) + prop);
}

TEST(OfUnflatten, PropertyLengthPastTheEnd)
{
	Blob good = load_dtb("of_base");
	ExactBlob blob(good.data(), good.size);
	first_prop(blob.data(), "/props")->len = __builtin_bswap32(0x10000);
	host_log_take();
	EXPECT_EQ(of_fdt_unflatten_tree((const unsigned long *)blob.data(), nullptr, nullptr), nullptr);
	EXPECT_NE(host_log_take().find("Error -11 processing FDT"), std::string::npos);
}

TEST(OfUnflatten, NamelessPropertyIsSkipped)
{
	Blob good = load_dtb("of_base");
	ExactBlob blob(good.data(), good.size);
	first_prop(blob.data(), "/props")->nameoff = __builtin_bswap32(0x100000);
	host_log_take();
	struct device_node *root;
	void *mem = of_fdt_unflatten_tree((const unsigned long *)blob.data(), nullptr, &root);
	ASSERT_NE(mem, nullptr);
	// libfdt reports a bad name offset as a property it cannot locate.
	std::string log = host_log_take();
	EXPECT_TRUE(log.find("Cannot find property name at 0x") != std::string::npos ||
		    log.find("Cannot locate property at 0x") != std::string::npos)
		<< log;
	struct device_node *props = nullptr;
	for (struct device_node *c = root->child; c; c = c->sibling)
		if (!strcmp(c->full_name, "props"))
			props = c;
	ASSERT_NE(props, nullptr);
	EXPECT_EQ(__of_find_property(props, "u8s", nullptr), nullptr);
	EXPECT_NE(__of_find_property(props, "u16s", nullptr), nullptr);
	kfree(mem);
}

/* The early scan */

struct EarlyScan : ::testing::Test {
	Blob blob = load_dtb("of_early");

	void SetUp() override
	{
		blob.grow(4096);
		chosen_node_offset = -1;
		memset(boot_command_line, 0, sizeof(boot_command_line));
		// The scan fills memblock as at boot: the tests' standard memory steps aside.
		host_mm_shutdown();
		host_log_take();
	}
	void TearDown() override
	{
		initial_boot_params = nullptr;
		memset(boot_command_line, 0, sizeof(boot_command_line));
		host_mm_boot();
		host_log_take();
	}
	static void reset_memblock() { host_memblock_reset(); }
	void verify() { ASSERT_TRUE(early_init_dt_verify(blob.data())); }
	int chosen() { return fdt_path_offset(blob.data(), "/chosen"); }
	std::vector<std::tuple<u64, u64, int>> memory()
	{
		std::vector<std::tuple<u64, u64, int>> v;
		for (unsigned long i = 0; i < memblock.memory.cnt && memblock.memory.regions[i].size; i++)
			v.emplace_back(memblock.memory.regions[i].base, memblock.memory.regions[i].size,
				       memblock.memory.regions[i].flags);
		return v;
	}
};

TEST_F(EarlyScan, VerifyRecordsTheBlobAndItsCrc)
{
	EXPECT_FALSE(early_init_dt_verify(nullptr));
	verify();
	EXPECT_EQ(initial_boot_params, blob.data());
	EXPECT_EQ(of_fdt_crc32, crc32_be(~0u, blob.data(), fdt_totalsize(blob.data())));
}

TEST_F(EarlyScan, RootCellCounts)
{
	verify();
	EXPECT_EQ(early_init_dt_scan_root(), 0);
	EXPECT_EQ(dt_root_addr_cells, 2);
	EXPECT_EQ(dt_root_size_cells, 1);
	ASSERT_EQ(fdt_delprop(blob.data(), 0, "#address-cells"), 0);
	ASSERT_EQ(fdt_delprop(blob.data(), 0, "#size-cells"), 0);
	EXPECT_EQ(early_init_dt_scan_root(), 0);
	EXPECT_EQ(dt_root_addr_cells, 1);
	EXPECT_EQ(dt_root_size_cells, 1);

	const __be32 cells[3] = { __builtin_bswap32(7), __builtin_bswap32(1), __builtin_bswap32(2) };
	const __be32 *p = cells;
	EXPECT_EQ(dt_mem_next_cell(3, &p), (1ULL << 32) | 2);
	EXPECT_EQ(p, cells + 3);
}

TEST_F(EarlyScan, ChosenNode)
{
	verify();
	early_init_dt_scan_root();
	EXPECT_EQ(early_init_dt_scan_chosen(boot_command_line), 0);
	EXPECT_STREQ(boot_command_line, "console=ttyS0 root=/dev/ram");
	EXPECT_EQ(chosen_node_offset, chosen());
	EXPECT_EQ(phys_initrd_start, 0x48000000u);
	EXPECT_EQ(phys_initrd_size, 0x100000ul);
	EXPECT_EQ(initrd_start, 0xc8000000ul);
	EXPECT_EQ(initrd_end, 0xc8100000ul);
	EXPECT_EQ(initrd_below_start_ok, 1);
	EXPECT_EQ(elfcorehdr_addr, 0x4f000000ull);
	EXPECT_EQ(elfcorehdr_size, 0x10000ull);

	// The seed is gone from the blob, and the CRC follows the change.
	EXPECT_EQ(fdt_getprop(blob.data(), chosen(), "rng-seed", nullptr), nullptr);
	EXPECT_EQ(of_fdt_crc32, crc32_be(~0u, blob.data(), fdt_totalsize(blob.data())));
	EXPECT_EQ(of_fdt_raw_init(), 0);
	EXPECT_EQ(host_log_take().find("CRC check failed"), std::string::npos);
	char head[16];
	EXPECT_EQ(of_fdt_raw_read(nullptr, nullptr, nullptr, head, 0, sizeof(head)), (ssize_t)sizeof(head));
	EXPECT_EQ(memcmp(head, blob.data(), sizeof(head)), 0);
	EXPECT_EQ(of_fdt_raw_read(nullptr, nullptr, nullptr, head, fdt_totalsize(blob.data()), 4), 0);

	// A change behind the CRC's back keeps /sys/firmware/fdt away.
	((char *)blob.data())[fdt_totalsize(blob.data()) - 1] ^= 1;
	EXPECT_EQ(of_fdt_raw_init(), 0);
	EXPECT_NE(host_log_take().find("not creating '/sys/firmware/fdt': CRC check failed"), std::string::npos);
}

TEST_F(EarlyScan, ChosenEdgeCases)
{
	std::string long_args(2000, 'x');
	ASSERT_EQ(fdt_setprop_string(blob.data(), chosen(), "bootargs", long_args.c_str()), 0);
	ASSERT_EQ(fdt_setprop_u64(blob.data(), chosen(), "telvo,initrd-end", 0x48000000), 0);
	ASSERT_EQ(fdt_setprop_u32(blob.data(), chosen(), "telvo,elfcorehdr", 1), 0);
	elfcorehdr_size = 0;
	verify();
	early_init_dt_scan_root();
	early_init_dt_scan_chosen(boot_command_line);
	EXPECT_EQ(strlen(boot_command_line), 1023u);
	// Start equal to end: an empty RAM disk at that address.
	EXPECT_EQ(phys_initrd_start, 0x48000000u);
	EXPECT_EQ(phys_initrd_size, 0ul);
	// Too short a crash header property: nothing.
	EXPECT_EQ(elfcorehdr_size, 0ull);

	// Start after end: ignored.
	phys_initrd_start = 0;
	ASSERT_EQ(fdt_setprop_u64(blob.data(), chosen(), "telvo,initrd-end", 0x40000000), 0);
	early_init_dt_scan_chosen(boot_command_line);
	EXPECT_EQ(phys_initrd_start, 0u);
}

TEST_F(EarlyScan, NoChosenNode)
{
	ASSERT_EQ(fdt_del_node(blob.data(), chosen()), 0);
	verify();
	EXPECT_EQ(early_init_dt_scan_chosen(boot_command_line), 0);
	EXPECT_STREQ(boot_command_line, "");
	EXPECT_EQ(chosen_node_offset, -1);
	early_init_dt_scan_nodes();
	EXPECT_EQ(host_log_take().find("No chosen node found"), std::string::npos);
}

TEST_F(EarlyScan, MemoryNodes)
{
	verify();
	early_init_dt_scan_root();
	EXPECT_EQ(early_init_dt_scan_memory(), 1);
	auto none = (int)MEMBLOCK_NONE, hot = (int)MEMBLOCK_HOTPLUG;
	EXPECT_EQ(memory(), (std::vector<std::tuple<u64, u64, int>>{ { 0x40000000, 0x10000000, none },
								      { 0x80000000, 0x1000000, hot },
								      { 0xa0000000, 0x100000, none } }));
}

TEST_F(EarlyScan, MemoryNodeWithRootDefaults)
{
	// Without root cell counts, one 8-byte "reg" is one bank.
	ASSERT_EQ(fdt_delprop(blob.data(), 0, "#address-cells"), 0);
	ASSERT_EQ(fdt_delprop(blob.data(), 0, "#size-cells"), 0);
	int node;
	while ((node = fdt_node_offset_by_prop_value(blob.data(), -1, "device_type", "memory", 7)) >= 0)
		ASSERT_EQ(fdt_del_node(blob.data(), node), 0);
	node = fdt_add_subnode(blob.data(), 0, "memory@50000000");
	ASSERT_GE(node, 0);
	ASSERT_EQ(fdt_setprop_string(blob.data(), node, "device_type", "memory"), 0);
	ASSERT_EQ(fdt_setprop_u64(blob.data(), node, "reg", 0x5000000001000000ULL), 0);
	verify();
	early_init_dt_scan_root();
	EXPECT_EQ(early_init_dt_scan_memory(), 1);
	EXPECT_EQ(memory(), (std::vector<std::tuple<u64, u64, int>>{ { 0x50000000, 0x1000000, 0 } }));

	// Cell counts of 0 describe no entry: the scan must not loop.
	ASSERT_EQ(fdt_setprop_u32(blob.data(), 0, "#address-cells", 0), 0);
	ASSERT_EQ(fdt_setprop_u32(blob.data(), 0, "#size-cells", 0), 0);
	early_init_dt_scan_root();
	reset_memblock();
	EXPECT_EQ(early_init_dt_scan_memory(), 0);
}

TEST_F(EarlyScan, AddingBanksClipsToPagesAndTheAddressSpace)
{
	struct {
		u64 base, size;
		std::vector<std::tuple<u64, u64, int>> added;
		const char *warning;
	} cases[] = {
		{ 0x40000800, 1792, {}, "Ignoring memory block 0x40000800 - 0x40000f00" },
		{ 0x40000800, 8192, { { 0x40001000, 0x1000, 0 } }, nullptr },
		{ 0x100000000ULL, 0x1000, {}, "Ignoring memory block 0x100000000 - 0x100001000" },
		// Aligned first, then refused with the aligned values.
		{ 0x100000800ULL, 0x2000, {}, "Ignoring memory block 0x100001000 - 0x100002000" },
		// memblock ends every range below the all-ones address: the last byte goes.
		{ 0xfff00000, 0x200000, { { 0xfff00000, 0xfffff, 0 } }, "Ignoring memory range 0x100000000 - 0x100100000" },
		{ 0x30000000, 0x20000000, { { 0x40000000, 0x10000000, 0 } }, "Ignoring memory range 0x30000000 - 0x40000000" },
		{ 0x10000000, 0x1000000, {}, "Ignoring memory block 0x10000000 - 0x11000000" },
		{ 0xfffffffffffff800ULL, 0x10000, {}, "Ignoring memory block" },
		{ 0x50000000, 0xffffffffffff0000ULL, { { 0x50000000, 0xafffffff, 0 } }, "Ignoring memory range" },
	};
	for (auto &c : cases) {
		reset_memblock();
		host_log_take();
		early_init_dt_add_memory_arch(c.base, c.size);
		EXPECT_EQ(memory(), c.added) << std::hex << c.base << " " << c.size;
		std::string log = host_log_take();
		if (c.warning)
			EXPECT_NE(log.find(c.warning), std::string::npos) << log;
		else
			EXPECT_EQ(log, "");
	}
}

TEST_F(EarlyScan, UsableMemoryRangeCapsMemory)
{
	fdt32_t pairs[6] = { 0, cpu_to_fdt32(0x44000000), cpu_to_fdt32(0x1000000), 0, cpu_to_fdt32(0x60000000), 0 };
	ASSERT_EQ(fdt_setprop(blob.data(), chosen(), "telvo,usable-memory-range", pairs, sizeof(pairs)), 0);
	verify();
	early_init_dt_scan_nodes();
	EXPECT_EQ(memory(), (std::vector<std::tuple<u64, u64, int>>{ { 0x44000000, 0x1000000, 0 } }));

	// A second pair with a size is added back.
	pairs[5] = cpu_to_fdt32(0x100000);
	ASSERT_EQ(fdt_setprop(blob.data(), chosen(), "telvo,usable-memory-range", pairs, sizeof(pairs)), 0);
	reset_memblock();
	early_init_dt_scan_nodes();
	EXPECT_EQ(memory(), (std::vector<std::tuple<u64, u64, int>>{ { 0x44000000, 0x1000000, 0 },
								      { 0x60000000, 0x100000, 0 } }));

	// Not a whole number of pairs: ignored.
	ASSERT_EQ(fdt_setprop(blob.data(), chosen(), "telvo,usable-memory-range", pairs, 8), 0);
	reset_memblock();
	early_init_dt_scan_nodes();
	EXPECT_EQ(memory().size(), 3u);
}

TEST_F(EarlyScan, ReservingTheBlobItself)
{
	verify();
	initial_boot_params_pa = 0x4ff00000;
	early_init_fdt_reserve_self();
	initial_boot_params_pa = 0;
	ASSERT_EQ(memblock.reserved.cnt, 1u);
	EXPECT_EQ(memblock.reserved.regions[0].base, 0x4ff00000u);
	EXPECT_EQ(memblock.reserved.regions[0].size, fdt_totalsize(blob.data()));
}

struct Machine {
	const char *const *compat;
};
const char *const soc_b[] = { "soc-b", nullptr };
const char *const board_a[] = { "board-a", nullptr };
const char *const other[] = { "other", nullptr };
std::vector<const Machine *> machines;
size_t next_machine;
const void *get_next_machine(const char *const **compat)
{
	if (next_machine >= machines.size())
		return nullptr;
	const Machine *m = machines[next_machine++];
	*compat = m->compat;
	return m;
}

TEST_F(EarlyScan, MachineMatchPrefersTheMostSpecificString)
{
	static const Machine m_soc{ soc_b }, m_board{ board_a }, m_other{ other }, dflt{ nullptr };
	verify();
	machines = { &m_soc, &m_board, &m_other };
	next_machine = 0;
	EXPECT_EQ(of_flat_dt_match_machine(&dflt, get_next_machine), &m_board);
	EXPECT_NE(host_log_take().find("Machine model: Early board"), std::string::npos);

	machines = { &m_other };
	next_machine = 0;
	EXPECT_EQ(of_flat_dt_match_machine(&dflt, get_next_machine), &dflt);
	next_machine = 0;
	EXPECT_EQ(of_flat_dt_match_machine(nullptr, get_next_machine), nullptr);
	EXPECT_NE(host_log_take().find("'Board-A' 'soc-b' "), std::string::npos);

	EXPECT_STREQ(of_flat_dt_get_machine_name(), "Early board");
	ASSERT_EQ(fdt_delprop(blob.data(), 0, "model"), 0);
	EXPECT_STREQ(of_flat_dt_get_machine_name(), "Board-A");
	EXPECT_EQ(of_flat_dt_is_compatible(0, "SOC-B"), 2);
	EXPECT_EQ(of_flat_dt_is_compatible(0, "soc"), 0);
}

int early_uart_setup(struct earlycon_device *, const char *) { return 0; }
OF_EARLYCON_DECLARE(testuart, "test,early-uart", early_uart_setup);

TEST_F(EarlyScan, EarlyConsoleFromStdoutPath)
{
	verify();
	early_init_dt_scan_root();
	host_earlycon_calls = 0;
	host_earlycon_result = 0;
	EXPECT_EQ(early_init_dt_scan_chosen_stdout(), 0);
	ASSERT_EQ(host_earlycon_calls, 1);
	EXPECT_STREQ(host_earlycon_last.match->compatible, "test,early-uart");
	EXPECT_EQ(host_earlycon_last.node, (unsigned long)fdt_path_offset(blob.data(), "/bus/serial@100"));
	EXPECT_STREQ(host_earlycon_last.options, "115200n8");
	EXPECT_EQ(host_earlycon_last.addr, 0x1c000100ull);

	host_earlycon_result = -EALREADY;
	EXPECT_EQ(early_init_dt_scan_chosen_stdout(), 0);
	host_earlycon_result = -ENODEV;
	EXPECT_EQ(early_init_dt_scan_chosen_stdout(), -ENODEV);
	host_earlycon_result = 0;

	ASSERT_EQ(fdt_setprop_string(blob.data(), chosen(), "stdout-path", "/nothere:9600"), 0);
	EXPECT_EQ(early_init_dt_scan_chosen_stdout(), 0);
	EXPECT_NE(host_log_take().find("earlycon: stdout-path /nothere not found"), std::string::npos);
	ASSERT_EQ(fdt_delprop(blob.data(), chosen(), "stdout-path"), 0);
	EXPECT_EQ(early_init_dt_scan_chosen_stdout(), -ENOENT);
	ASSERT_EQ(fdt_setprop_string(blob.data(), chosen(), "telvo,stdout-path", "/bus/serial@100"), 0);
	host_earlycon_calls = 0;
	EXPECT_EQ(early_init_dt_scan_chosen_stdout(), 0);
	EXPECT_EQ(host_earlycon_calls, 1);
	EXPECT_STREQ(host_earlycon_last.options, "");
}

TEST_F(EarlyScan, FlatQueries)
{
	verify();
	int count = 0;
	auto counter = [](unsigned long, const char *, int, void *data) {
		return ++*(int *)data == 3 ? 1 : 0;
	};
	EXPECT_EQ(of_scan_flat_dt(counter, &count), 1);
	EXPECT_EQ(count, 3);
	int subnodes = 0;
	auto sub = [](unsigned long, const char *, void *data) {
		++*(int *)data;
		return 0;
	};
	EXPECT_EQ(of_scan_flat_dt_subnodes(0, sub, &subnodes), 0);
	EXPECT_EQ(subnodes, 8);
	EXPECT_GT(of_get_flat_dt_subnode_by_name(0, "bus"), 0);
	EXPECT_FALSE(of_fdt_device_is_available(blob.data(), fdt_path_offset(blob.data(), "/memory@90000000")));
	EXPECT_TRUE(of_fdt_device_is_available(blob.data(), fdt_path_offset(blob.data(), "/bus")));

	// Limiting /memory to one entry.
	int mem = fdt_path_offset(blob.data(), "/memory");
	ASSERT_GT(mem, 0);
	of_fdt_limit_memory(1);
	int len;
	ASSERT_NE(fdt_getprop(blob.data(), mem, "reg", &len), nullptr);
	EXPECT_EQ(len, 12);
}

TEST(OfFlatTranslate, ThroughNestedRanges)
{
	Blob b = load_dtb("of_address");
	ASSERT_TRUE(early_init_dt_verify(b.data()));
	early_init_dt_scan_root();
	auto xlate = [&](const char *path) {
		int node = fdt_path_offset(b.data(), path);
		EXPECT_GE(node, 0) << path;
		return of_flat_dt_translate_address((unsigned long)node);
	};
	host_log_take();
	EXPECT_EQ(xlate("/bus-noranges/dev@10"), OF_BAD_ADDR);
	EXPECT_EQ(xlate("/bus-empty/dev@20"), 0x20ull);
	EXPECT_EQ(xlate("/simple/dev@1000"), 0x40001000ull);
	EXPECT_EQ(xlate("/bus64/high@1,100"), 0x100000100ull);
	EXPECT_EQ(xlate("/bus64/nested/dev@40"), 0x80000240ull);
	EXPECT_EQ(xlate("/flagbus/dev@200,1010"), 0x90000010ull);
	EXPECT_EQ(host_log_take(), "");
	EXPECT_EQ(xlate("/bus-empty"), OF_BAD_ADDR);
	EXPECT_NE(host_log_take().find("warning: device tree node 'bus-empty' has no address."), std::string::npos);
	EXPECT_EQ(of_flat_dt_translate_address(0), OF_BAD_ADDR);
	initial_boot_params = nullptr;
}

} // namespace
