#pragma once
/*
 * Platform and AMBA devices created from device-tree nodes, and the walks
 * that populate and depopulate a node's children.
 */
#include <telvo/of.h>
#include <telvo/platform_device.h>

// Old board code's table of names and platform data for matching nodes.
struct of_dev_auxdata {
	const char *compatible;
	resource_size_t phys_addr;
	const char *name;
	void *platform_data;
};

extern "C" {
extern const struct of_device_id of_default_bus_match_table[];

struct platform_device *of_device_alloc(struct device_node *np, const char *bus_id, struct device *parent);
struct platform_device *of_platform_device_create(struct device_node *np, const char *bus_id,
						  struct device *parent);
struct platform_device *of_find_device_by_node(struct device_node *np);
int of_platform_bus_probe(struct device_node *root, const struct of_device_id *matches, struct device *parent);
int of_platform_populate(struct device_node *root, const struct of_device_id *matches,
			 const struct of_dev_auxdata *lookup, struct device *parent);
int of_platform_default_populate(struct device_node *root, const struct of_dev_auxdata *lookup,
				 struct device *parent);
int of_platform_device_destroy(struct device *dev, void *data);
void of_platform_depopulate(struct device *parent);
int devm_of_platform_populate(struct device *dev);
void devm_of_platform_depopulate(struct device *dev);
}
