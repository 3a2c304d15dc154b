#pragma once
// State shared by the GICv2 driver's files and its tests.
#include <telvo/types.h>
#include <telvo/percpu.h>
#include <asm/io.h>

struct irq_domain;
struct device_node;

// A base shared by all CPUs, or one per CPU for a GIC without banked registers.
union gic_base {
	void __iomem *common_base;
	percpu<void __iomem *> *percpu_base;
};

struct gic_ppi_conf {
	u32 w[2];
};

struct gic_chip_data {
	union gic_base dist_base;
	union gic_base cpu_base;
	void __iomem *raw_dist_base;
	void __iomem *raw_cpu_base;
	u32 percpu_offset;
	u32 saved_spi_enable[32];
	u32 saved_spi_active[32];
	u32 saved_spi_conf[64];
	u32 saved_spi_target[255];
	percpu<u32> *saved_ppi_enable;
	percpu<u32> *saved_ppi_active;
	percpu<struct gic_ppi_conf> *saved_ppi_conf;
	struct irq_domain *domain;
	unsigned int gic_irqs;
};

extern struct gic_chip_data gic_data[1];
extern u8 gic_cpu_map[8];

// Whether split EOI/deactivate mode can be used; may move *base.
bool gic_check_eoimode(struct device_node *node, void __iomem **base);
int gic_pm_init(struct gic_chip_data *gic);
struct gic_chip_data *gic_get_data(void);
