#pragma once
/*
 * Device-tree interrupts: a device's n-th interrupt resolved through
 * "interrupts", "interrupts-extended" and interrupt maps to its controller
 * and specifier, and mapped to a kernel interrupt number.
 */
#include <telvo/of.h>
#include <telvo/ioport.h>
#include <telvo/irqdomain.h>

struct device;

// A controller driver's start-up function: (its node, its parent controller's node).
typedef int (*of_irq_init_cb_t)(struct device_node *, struct device_node *);

extern "C" {
struct device_node *of_irq_find_parent(struct device_node *child);
int of_irq_parse_one(struct device_node *device, int index, struct of_phandle_args *out_irq);
int of_irq_parse_raw(const __be32 *addr, struct of_phandle_args *out_irq);
const __be32 *of_irq_parse_imap_parent(const __be32 *imap, int len, struct of_phandle_args *out_irq);
unsigned int irq_of_parse_and_map(struct device_node *dev, int index);
int of_irq_get(struct device_node *dev, int index);
int of_irq_get_byname(struct device_node *dev, const char *name);
int of_irq_count(struct device_node *dev);
int of_irq_to_resource(struct device_node *dev, int index, struct resource *r);
int of_irq_to_resource_table(struct device_node *dev, struct resource *res, int nr_irqs);
struct irq_domain *irq_find_host(struct device_node *node);
struct irq_domain *irq_find_matching_host(struct device_node *node, enum irq_domain_bus_token token);
struct irq_domain *of_msi_get_domain(struct device *dev, struct device_node *np, enum irq_domain_bus_token token);
void of_msi_configure(struct device *dev, struct device_node *np);
u32 of_msi_map_id(struct device *dev, struct device_node *msi_np, u32 id_in);
struct irq_domain *of_msi_map_get_device_domain(struct device *dev, u32 id, u32 bus_token);
void of_irq_init(const struct of_device_id *matches);
}
