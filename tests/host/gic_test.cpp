// The GICv2 driver against a register-level fake: banked target and
// configuration registers, read-only PPI bits, an acknowledge register that
// carries SGI source bits, and a CPU interface that may repeat every page.
#include "kernel_test.h"
#include "of_fixture.h"
#include "io_host.h"
#include <asm/virt.h>
#include "of_host.h"
#include <telvo/irqchip/arm-gic.h>
#include <telvo/irqdomain.h>
#include <telvo/irqdesc.h>
#include <telvo/irq_regs.h>
#include <telvo/init.h>
#include "drivers/irqchip/irq-gic-internal.h"
#include <deque>
#include <string>
#include <vector>

namespace {

constexpr unsigned long DIST = 0x10000, CPU = 0x20000;
constexpr u32 IIDR_V2 = 0x0202143b;
// PPI 29's configuration bit is fixed (secure firmware owns it).
constexpr u32 RO_CFG1 = 0x2u << (2 * (29 - 16));

struct reg_write {
	char where; // 'd' distributor, 'c' CPU interface
	unsigned long off;
	u32 val;
	int width;
	bool operator==(const reg_write &o) const
	{
		return where == o.where && off == o.off && val == o.val && width == o.width;
	}
};

struct fake_gic {
	struct host_io_device dev;
	std::vector<reg_write> log;
	u32 dctlr = 0, typer = 8; // 288 interrupt IDs
	u32 enable[9] = {}, pending[9] = {}, active[9] = {}, cfg[18] = {};
	u8 prio[288] = {}, target[288] = {};
	u32 cctlr = 0, pmr = 0, apr[4] = {}, iidr = IIDR_V2;
	bool aliased = false;
	std::deque<u32> iar;
	u8 cpu_if = 0x01;

	u32 bits_read(u32 *words, unsigned long off) { return off / 4 < 9 ? words[off / 4] : 0; }

	u32 dist_read(unsigned long off, int width)
	{
		if (off == 0x000)
			return dctlr;
		if (off == 0x004)
			return typer;
		if (off >= 0x100 && off < 0x200)
			return bits_read(enable, off & 0x7f);
		if (off >= 0x200 && off < 0x300)
			return bits_read(pending, off & 0x7f);
		if (off >= 0x300 && off < 0x400)
			return bits_read(active, off & 0x7f);
		if (off >= 0x400 && off < 0x400 + 288)
			return bytes_read(prio, off - 0x400, width, false);
		if (off >= 0x800 && off < 0x800 + 288)
			return bytes_read(target, off - 0x800, width, true);
		if (off >= 0xc00 && off < 0xc00 + 18 * 4)
			return cfg[(off - 0xc00) / 4];
		return 0;
	}
	u32 bytes_read(u8 *b, unsigned long i, int width, bool banked)
	{
		u32 v = 0;
		for (int k = 0; k < width; k++)
			v |= (u32)(banked && i + k < 32 ? cpu_if : b[i + k]) << (8 * k);
		return v;
	}
	void dist_write(unsigned long off, u32 v, int width)
	{
		if (off == 0x000)
			dctlr = v;
		else if (off >= 0x100 && off < 0x180)
			enable[(off & 0x7f) / 4] |= v;
		else if (off >= 0x180 && off < 0x200)
			enable[(off & 0x7f) / 4] &= ~v;
		else if (off >= 0x200 && off < 0x280)
			pending[(off & 0x7f) / 4] |= v;
		else if (off >= 0x280 && off < 0x300)
			pending[(off & 0x7f) / 4] &= ~v;
		else if (off >= 0x300 && off < 0x380)
			active[(off & 0x7f) / 4] |= v;
		else if (off >= 0x380 && off < 0x400)
			active[(off & 0x7f) / 4] &= ~v;
		else if (off >= 0x400 && off < 0x400 + 288)
			for (int k = 0; k < width; k++)
				prio[off - 0x400 + k] = (u8)(v >> (8 * k));
		else if (off >= 0x800 && off < 0x800 + 288)
			for (int k = 0; k < width; k++) {
				if (off - 0x800 + k >= 32) // the private targets are read-only
					target[off - 0x800 + k] = (u8)(v >> (8 * k));
			}
		else if (off >= 0xc00 && off < 0xc00 + 18 * 4) {
			unsigned int w = (off - 0xc00) / 4;
			u32 ro = w == 1 ? RO_CFG1 : 0;
			cfg[w] = (v & ~ro) | (cfg[w] & ro);
		}
	}
	u32 cpu_read(unsigned long off)
	{
		if (aliased)
			off &= 0xfff;
		switch (off) {
		case 0x00:
			return cctlr;
		case 0x04:
			return pmr;
		case 0x0c: {
			if (iar.empty())
				return 1023;
			u32 v = iar.front();
			iar.pop_front();
			return v;
		}
		case 0xd0:
		case 0xd4:
		case 0xd8:
		case 0xdc:
			return apr[(off - 0xd0) / 4];
		case 0xfc:
			return iidr;
		}
		return 0;
	}
	void cpu_write(unsigned long off, u32 v)
	{
		if (aliased)
			off &= 0xfff;
		if (off == 0x00)
			cctlr = v;
		else if (off == 0x04)
			pmr = v;
		else if (off >= 0xd0 && off <= 0xdc)
			apr[(off - 0xd0) / 4] = v;
	}
	std::vector<reg_write> take()
	{
		std::vector<reg_write> l;
		l.swap(log);
		return l;
	}
};

fake_gic fake;

u32 fake_read(struct host_io_device *d, unsigned long off, int width)
{
	if (off < CPU - DIST)
		return fake.dist_read(off, width);
	return fake.cpu_read(off - (CPU - DIST));
}

void fake_write(struct host_io_device *d, unsigned long off, u32 v, int width)
{
	if (off < CPU - DIST) {
		fake.log.push_back({ 'd', off, v, width });
		fake.dist_write(off, v, width);
	} else {
		fake.log.push_back({ 'c', off - (CPU - DIST), v, width });
		fake.cpu_write(off - (CPU - DIST), v);
	}
}

std::vector<reg_write> setup_log;
struct gic_chip_data *gic;
struct irq_chip *chip;
struct fwnode_handle *gic_fwnode;

// A line of the GIC's chip outside the domain, for chip operations alone.
struct line {
	struct irq_common_data common = {};
	struct irq_data d = {};
	explicit line(irq_hw_number_t hw)
	{
		d.hwirq = hw;
		d.common = &common;
		d.chip = chip;
		d.chip_data = gic;
	}
};

ptrdiff_t find(const std::vector<reg_write> &log, const reg_write &w)
{
	for (size_t i = 0; i < log.size(); i++)
		if (log[i] == w)
			return (ptrdiff_t)i;
	return -1;
}

struct Gic : ::testing::Test {
	static void SetUpTestSuite()
	{
		if (gic)
			return;
		if (!radix_tree_node_cachep)
			radix_tree_init();
		fake.dev = { HOST_IOREMAP_BASE + DIST, 0x30000, fake_read, fake_write };
		host_io_dev = &fake.dev;
		LiveTree tree("gic");
		__boot_cpu_mode = 0x13;
		ASSERT_EQ(gic_of_init(tree.node("/interrupt-controller@10000"), nullptr), 0);
		setup_log = fake.take();
		gic = gic_get_data();
		ASSERT_NE(gic, nullptr);
		// The tree goes away with this scope: the domain keeps a node of its own.
		gic_fwnode = irq_domain_alloc_named_fwnode("gic");
		gic->domain->fwnode = gic_fwnode;
		chip = irq_get_irq_data((unsigned)host_ipi_base)->chip;
		host_log_take();
	}
	void SetUp() override
	{
		ASSERT_NE(gic, nullptr);
		fake.take();
		host_log_take();
	}
	void TearDown() override { host_log_take(); }
};

TEST_F(Gic, SetUpWritesDistributorThenInterface)
{
	EXPECT_EQ(gic->gic_irqs, 288u);
	const auto &l = setup_log;
	ptrdiff_t off = find(l, { 'd', 0x000, 0, 4 });
	ptrdiff_t first_target = find(l, { 'd', 0x820, 0x01010101, 4 });
	ptrdiff_t last_target = find(l, { 'd', 0x800 + 284, 0x01010101, 4 });
	ptrdiff_t cfg = find(l, { 'd', 0xc08, 0, 4 });
	ptrdiff_t prio = find(l, { 'd', 0x420, 0xa0a0a0a0, 4 });
	ptrdiff_t act = find(l, { 'd', 0x384, 0xffffffff, 4 });
	ptrdiff_t dis = find(l, { 'd', 0x184, 0xffffffff, 4 });
	ptrdiff_t on = find(l, { 'd', 0x000, 1, 4 });
	ptrdiff_t ppi_act = find(l, { 'd', 0x380, 0xffffffff, 4 });
	ptrdiff_t ppi_dis = find(l, { 'd', 0x180, 0xffffffff, 4 });
	ptrdiff_t ppi_prio = find(l, { 'd', 0x41c, 0xa0a0a0a0, 4 });
	ptrdiff_t pmr = find(l, { 'c', 0x04, 0xf0, 4 });
	ptrdiff_t apr = find(l, { 'c', 0xd0, 0, 4 });
	ptrdiff_t ctl = find(l, { 'c', 0x00, 1, 4 });
	for (ptrdiff_t i : { off, first_target, last_target, cfg, prio, act, dis, on, ppi_act, ppi_dis, ppi_prio, pmr, apr,
			     ctl })
		EXPECT_GE(i, 0);
	EXPECT_LT(off, first_target);
	EXPECT_LT(last_target, cfg);
	EXPECT_LT(cfg, prio);
	EXPECT_LT(prio, act);
	EXPECT_LT(act, dis);
	EXPECT_LT(dis, on);
	EXPECT_LT(on, ppi_act);
	EXPECT_LT(ppi_act, ppi_dis);
	EXPECT_LT(ppi_dis, ppi_prio);
	EXPECT_LT(ppi_prio, pmr);
	EXPECT_LT(pmr, apr);
	EXPECT_LT(apr, ctl);
	// The SPIs' words only: the private targets and configuration are not written.
	EXPECT_EQ(find(l, { 'd', 0x800, 0x01010101, 4 }), -1);
	EXPECT_EQ(find(l, { 'd', 0xc04, 0, 4 }), -1);
	// Entered in SVC mode: no split mode.
	EXPECT_EQ(fake.cctlr, 1u);
	EXPECT_EQ(gic_cpu_map[0], 0x01);

	// SGIs 0-7 became the IPIs.
	EXPECT_EQ(host_nr_ipi, 8u);
	for (unsigned int i = 0; i < 8; i++)
		EXPECT_EQ(irq_get_irq_data((unsigned)host_ipi_base + i)->hwirq, i);
	// One GICv2 per system.
	LiveTree tree("gic");
	EXPECT_EQ(gic_of_init(tree.node("/interrupt-controller@10000"), nullptr), -EINVAL);
}

TEST_F(Gic, SetTypeTable)
{
	static const struct {
		irq_hw_number_t hw;
		unsigned int type;
		int ret;
		bool edge_bit; // afterwards
	} cases[] = {
		{ 3, IRQ_TYPE_EDGE_RISING, 0, false },	  // SGIs are edges; nothing written
		{ 3, IRQ_TYPE_LEVEL_HIGH, -EINVAL, false },
		{ 27, IRQ_TYPE_EDGE_RISING, 0, true },
		{ 27, IRQ_TYPE_LEVEL_LOW, 0, false },	  // PPIs take any level or edge
		{ 29, IRQ_TYPE_EDGE_RISING, 0, false },	  // fixed bit: said, and not an error
		{ 40, IRQ_TYPE_EDGE_FALLING, -EINVAL, false },
		{ 40, IRQ_TYPE_LEVEL_LOW, -EINVAL, false },
		{ 40, IRQ_TYPE_EDGE_RISING, 0, true },
		{ 40, IRQ_TYPE_LEVEL_HIGH, 0, false },
	};
	for (const auto &c : cases) {
		line l(c.hw);
		EXPECT_EQ(chip->irq_set_type(&l.d, c.type), c.ret) << c.hw << " " << c.type;
		bool edge = fake.cfg[c.hw / 16] & (0x2u << (2 * (c.hw % 16)));
		EXPECT_EQ(edge, c.edge_bit) << c.hw << " " << c.type;
	}
	EXPECT_NE(host_log_take().find("GIC: PPI13 is secure or misconfigured"), std::string::npos);
	// Nothing written for the SGI nor for refused types.
	for (const auto &w : fake.take())
		EXPECT_TRUE(w.off == 0xc04 || w.off == 0xc08) << w.off;
	// The shared helper itself reports the fixed bit.
	EXPECT_EQ(gic_configure_irq(29, IRQ_TYPE_EDGE_RISING, (u8 *)(HOST_IOREMAP_BASE + DIST) + 0xc00, nullptr),
		  -EINVAL);
}

TEST_F(Gic, MaskStateAndAffinityBytes)
{
	line l(45);
	chip->irq_unmask(&l.d);
	EXPECT_EQ(fake.take(), (std::vector<reg_write>{ { 'd', 0x104, 1u << 13, 4 } }));
	bool state = true;
	EXPECT_EQ(chip->irq_get_irqchip_state(&l.d, IRQCHIP_STATE_MASKED, &state), 0);
	EXPECT_FALSE(state);
	chip->irq_mask(&l.d);
	EXPECT_EQ(fake.take(), (std::vector<reg_write>{ { 'd', 0x184, 1u << 13, 4 } }));
	EXPECT_EQ(chip->irq_set_irqchip_state(&l.d, IRQCHIP_STATE_PENDING, true), 0);
	EXPECT_EQ(chip->irq_get_irqchip_state(&l.d, IRQCHIP_STATE_PENDING, &state), 0);
	EXPECT_TRUE(state);
	EXPECT_EQ(chip->irq_retrigger(&l.d), 1);
	EXPECT_EQ(chip->irq_set_irqchip_state(&l.d, IRQCHIP_STATE_LINE_LEVEL, true), -EINVAL);
	fake.take();

	// One byte lane, the CPU's interface mask; the core copies nothing.
	EXPECT_EQ(chip->irq_set_affinity(&l.d, cpumask_of(0), false), IRQ_SET_MASK_OK_DONE);
	EXPECT_EQ(fake.take(), (std::vector<reg_write>{ { 'd', 0x800 + 45, 0x01, 1 } }));
	EXPECT_TRUE(cpumask_equal(irq_data_get_effective_affinity_mask(&l.d), cpumask_of(0)));
	// An offline CPU only with force; no CPU at all is refused.
	if (!cpu_online(3)) {
		EXPECT_EQ(chip->irq_set_affinity(&l.d, cpumask_of(3), false), -EINVAL);
		EXPECT_EQ(chip->irq_set_affinity(&l.d, cpumask_of(3), true), IRQ_SET_MASK_OK_DONE);
		EXPECT_EQ(fake.take(), (std::vector<reg_write>{ { 'd', 0x800 + 45, gic_cpu_map[3], 1 } }));
	}
	struct cpumask none = {};
	EXPECT_EQ(chip->irq_set_affinity(&l.d, &none, true), -EINVAL);
	EXPECT_TRUE(fake.take().empty());
}

TEST_F(Gic, SgiEncodings)
{
	line l(5);
	unsigned int saved = nr_cpu_ids;
	nr_cpu_ids = 1;
	// One CPU: the requesting CPU, whatever the mask.
	chip->ipi_send_mask(&l.d, cpumask_of(0));
	EXPECT_EQ(fake.take(), (std::vector<reg_write>{ { 'd', 0xf00, 0x02000005, 4 } }));
	nr_cpu_ids = saved;
	u8 saved_map = gic_cpu_map[2];
	gic_cpu_map[2] = 0x04;
	struct cpumask two = {};
	cpumask_set_cpu(0, &two);
	cpumask_set_cpu(2, &two);
	chip->ipi_send_mask(&l.d, &two);
	EXPECT_EQ(fake.take(), (std::vector<reg_write>{ { 'd', 0xf00, 0x00050005, 4 } }));
	gic_cpu_map[2] = saved_map;
}

TEST_F(Gic, SgiEndsWithItsSourceBits)
{
	// SGI 6 from CPU 3, then spurious.
	fake.iar = { (3u << 10) | 6, 1023 };
	alignas(8) static char regs[256];
	ASSERT_NE(handle_arch_irq, nullptr);
	generic_handle_arch_irq((struct pt_regs *)regs);
	EXPECT_TRUE(fake.iar.empty());
	auto l = fake.take();
	EXPECT_NE(find(l, { 'c', 0x10, (3u << 10) | 6, 4 }), -1);
	EXPECT_EQ(find(l, { 'c', 0x10, 6, 4 }), -1);
}

TEST_F(Gic, TranslatesSpecifiers)
{
	LiveTree tree("gic");
	struct irq_domain *d = gic->domain;
	struct irq_fwspec spec = {};
	unsigned long hw = 0;
	unsigned int type = 0;
	auto dt = [&](std::initializer_list<u32> cells) {
		spec = {};
		spec.fwnode = of_fwnode_handle(tree.node("/interrupt-controller@10000"));
		for (u32 c : cells)
			spec.param[spec.param_count++] = c;
		return d->ops->translate(d, &spec, &hw, &type);
	};
	EXPECT_EQ(dt({ 0, 5, 4 }), 0);
	EXPECT_EQ(hw, 37ul);
	EXPECT_EQ(type, (unsigned)IRQ_TYPE_LEVEL_HIGH);
	EXPECT_EQ(dt({ 1, 13, 8 }), 0);
	EXPECT_EQ(hw, 29ul);
	EXPECT_EQ(type, (unsigned)IRQ_TYPE_LEVEL_LOW);
	EXPECT_EQ(dt({ 1, 13, 0xf04 }), 0);
	EXPECT_EQ(type, (unsigned)IRQ_TYPE_LEVEL_HIGH);
	EXPECT_EQ(dt({ 2, 0, 4 }), -EINVAL);
	EXPECT_EQ(dt({ 0, 5 }), -EINVAL);
	// The internal form of the SGIs.
	EXPECT_EQ(dt({ 7 }), 0);
	EXPECT_EQ(hw, 7ul);
	EXPECT_EQ(type, (unsigned)IRQ_TYPE_EDGE_RISING);

	// A made-up node: <hwirq type>, never an SGI or PPI number below 16.
	spec = {};
	spec.fwnode = gic_fwnode;
	spec.param_count = 2;
	spec.param[0] = 40;
	spec.param[1] = 1;
	EXPECT_EQ(d->ops->translate(d, &spec, &hw, &type), 0);
	EXPECT_EQ(hw, 40ul);
	spec.param[0] = 5;
	EXPECT_EQ(d->ops->translate(d, &spec, &hw, &type), -EINVAL);
	EXPECT_NE(host_log_take().find("[Firmware Bug]: Illegal GSI5 translation request"), std::string::npos);

	// Through the domain: a mapping of SPI 9 is a level-triggered single-target line.
	spec.param[0] = 41;
	spec.param[1] = IRQ_TYPE_LEVEL_HIGH;
	unsigned int virq = irq_create_fwspec_mapping(&spec);
	ASSERT_NE(virq, 0u);
	struct irq_data *data = irq_get_irq_data(virq);
	EXPECT_EQ(data->hwirq, 41ul);
	EXPECT_TRUE(irqd_test(data, IRQD_SINGLE_TARGET));
	EXPECT_TRUE(irqd_test(data, IRQD_HANDLE_ENFORCE_IRQCTX));
	EXPECT_EQ(irq_to_desc(virq)->handle_irq, handle_fasteoi_irq);
	irq_dispose_mapping(virq);
	EXPECT_EQ(irq_find_mapping(d, 41), 0u);
}

TEST_F(Gic, SplitModeDecision)
{
	LiveTree tree("gic");
	static const struct {
		const char *node;
		unsigned int boot_mode;
		bool aliased;
		bool split;
		long moved; // CPU interface base moved by
		const char *says;
	} cases[] = {
		{ "/interrupt-controller@10000", 0x13, false, false, 0, nullptr },
		{ "/interrupt-controller@10000", 0x1a, false, true, 0, nullptr },
		{ "/interrupt-controller@10000", 0x8000001a, false, false, 0, nullptr },
		{ "/gic-small", 0x1a, false, false, 0, "irqchip.gicv2_force_probe not set" },
		{ "/gic-wide", 0x1a, true, true, 0xf000, "Adjusting CPU interface base to" },
		{ "/gic-wide", 0x1a, false, false, 0, nullptr },
	};
	for (const auto &c : cases) {
		__boot_cpu_mode = c.boot_mode;
		fake.aliased = c.aliased;
		void __iomem *base = (void __iomem *)(HOST_IOREMAP_BASE + CPU);
		EXPECT_EQ(gic_check_eoimode(tree.node(c.node), &base), c.split) << c.node << " " << c.boot_mode;
		EXPECT_EQ((long)((unsigned long)base - (HOST_IOREMAP_BASE + CPU)), c.moved) << c.node;
		std::string log = host_log_take();
		if (c.says)
			EXPECT_NE(log.find(c.says), std::string::npos) << c.node;
	}
	__boot_cpu_mode = 0x13;
	fake.aliased = false;
}

TEST_F(Gic, PowerDownAndUp)
{
	// A GICv1 interface (Cortex-A9): no active-priority writes.
	fake.iidr = 0;
	gic_cpu_restore(gic);
	auto l = fake.take();
	EXPECT_EQ(find(l, { 'c', 0xd0, 0, 4 }), -1);
	EXPECT_NE(find(l, { 'c', 0x04, 0xf0, 4 }), -1);
	fake.iidr = IIDR_V2;
	gic_cpu_restore(gic);
	EXPECT_NE(find(fake.take(), { 'c', 0xd0, 0, 4 }), -1);

	// A cluster power cycle keeps enables and targets but resets priorities.
	fake.enable[2] = 0x5;
	fake.target[70] = 0x01;
	gic_dist_save(gic);
	fake.enable[2] = 0;
	fake.target[70] = 0;
	fake.prio[70] = 0x10;
	gic_dist_restore(gic);
	EXPECT_EQ(fake.enable[2], 0x5u);
	EXPECT_EQ(fake.target[70], 0x01);
	EXPECT_EQ(fake.prio[70], 0xa0);
	EXPECT_EQ(fake.dctlr, 1u);
	fake.enable[2] = 0;
}

} // namespace
