#pragma once
/*
 * The platform bus: devices that no physical bus discovers (blocks inside
 * the chip, board devices from the device tree), their drivers, and the
 * lookups through which drivers find their registers and interrupts.
 */
#include <telvo/device.h>
#include <telvo/ioport.h>
#include <telvo/mod_devicetable.h>
#include <telvo/err.h>

#ifndef __iomem
#define __iomem
#endif

#define PLATFORM_DEVID_NONE (-1)
#define PLATFORM_DEVID_AUTO (-2)

struct mfd_cell;
struct property_entry;
struct irq_affinity;
struct omap_device;

struct pdev_archdata {
	struct omap_device *od;
};

struct platform_device {
	const char *name;
	int id;
	bool id_auto;
	struct device dev;
	u64 platform_dma_mask;
	struct device_dma_parameters dma_parms;
	u32 num_resources;
	struct resource *resource;
	const struct platform_device_id *id_entry;
	const char *driver_override; // owned; only the driver of this name may bind
	struct mfd_cell *mfd_cell;   // owned
	struct pdev_archdata archdata;
};

#define to_platform_device(x) container_of((x), struct platform_device, dev)
#define platform_get_device_id(pdev) ((pdev)->id_entry)
#define dev_is_platform(dev) ((dev)->bus == &platform_bus_type)

struct platform_device_info {
	struct device *parent;
	struct fwnode_handle *fwnode;
	bool of_node_reused;
	const char *name;
	int id;
	const struct resource *res;
	unsigned int num_res;
	const void *data;
	size_t size_data;
	u64 dma_mask;
	const struct property_entry *properties;
};

struct platform_driver {
	int (*probe)(struct platform_device *);
	int (*remove)(struct platform_device *);
	void (*remove_new)(struct platform_device *);
	void (*shutdown)(struct platform_device *);
	int (*suspend)(struct platform_device *, pm_message_t state);
	int (*resume)(struct platform_device *);
	struct device_driver driver;
	const struct platform_device_id *id_table;
	bool prevent_deferred_probe;
	bool driver_managed_dma;
};

#define to_platform_driver(drv) (container_of((drv), struct platform_driver, driver))

static inline void *platform_get_drvdata(const struct platform_device *pdev) { return dev_get_drvdata(&pdev->dev); }
static inline void platform_set_drvdata(struct platform_device *pdev, void *data)
{
	dev_set_drvdata(&pdev->dev, data);
}

extern "C" {
extern struct device platform_bus;
extern struct bus_type platform_bus_type;

struct platform_device *platform_device_alloc(const char *name, int id);
[[nodiscard]] int platform_device_add_resources(struct platform_device *pdev, const struct resource *res,
						unsigned int num);
[[nodiscard]] int platform_device_add_data(struct platform_device *pdev, const void *data, size_t size);
[[nodiscard]] int platform_device_add(struct platform_device *pdev);
[[nodiscard]] int platform_device_register(struct platform_device *pdev);
struct platform_device *platform_device_register_full(const struct platform_device_info *pdevinfo);
[[nodiscard]] int platform_add_devices(struct platform_device **devs, int num);
void platform_device_del(struct platform_device *pdev);
void platform_device_put(struct platform_device *pdev);
void platform_device_unregister(struct platform_device *pdev);

[[nodiscard]] int __platform_driver_register(struct platform_driver *drv, struct module *owner);
void platform_driver_unregister(struct platform_driver *drv);
[[nodiscard]] int __platform_register_drivers(struct platform_driver *const *drivers, unsigned int count,
					      struct module *owner);
void platform_unregister_drivers(struct platform_driver *const *drivers, unsigned int count);
[[nodiscard]] int __platform_driver_probe(struct platform_driver *driver, int (*probe)(struct platform_device *),
					  struct module *module);
struct platform_device *__platform_create_bundle(struct platform_driver *driver,
						 int (*probe)(struct platform_device *), struct resource *res,
						 unsigned int n_res, const void *data, size_t size,
						 struct module *module);
struct device *platform_find_device_by_driver(struct device *start, const struct device_driver *drv);
int platform_bus_init(void);

// Resource and interrupt lookup.
struct resource *platform_get_resource(struct platform_device *dev, unsigned int type, unsigned int num);
struct resource *platform_get_mem_or_io(struct platform_device *dev, unsigned int num);
struct resource *platform_get_resource_byname(struct platform_device *dev, unsigned int type, const char *name);
void __iomem *devm_platform_get_and_ioremap_resource(struct platform_device *pdev, unsigned int index,
						     struct resource **res);
void __iomem *devm_platform_ioremap_resource(struct platform_device *pdev, unsigned int index);
void __iomem *devm_platform_ioremap_resource_byname(struct platform_device *pdev, const char *name);
int platform_get_irq_optional(struct platform_device *dev, unsigned int num);
int platform_get_irq(struct platform_device *dev, unsigned int num);
int platform_irq_count(struct platform_device *dev);
int platform_get_irq_byname_optional(struct platform_device *dev, const char *name);
int platform_get_irq_byname(struct platform_device *dev, const char *name);
int devm_platform_get_irqs_affinity(struct platform_device *dev, struct irq_affinity *affd, unsigned int minvec,
				    unsigned int maxvec, int **irqs);
}

#define platform_driver_register(drv) __platform_driver_register((drv), nullptr)
#define platform_register_drivers(drivers, count) __platform_register_drivers((drivers), (count), nullptr)
#define platform_driver_probe(drv, probe) __platform_driver_probe((drv), (probe), nullptr)
#define platform_create_bundle(driver, probe, res, n_res, data, size) \
	__platform_create_bundle((driver), (probe), (res), (n_res), (data), (size), nullptr)

static inline struct platform_device *platform_device_register_resndata(struct device *parent, const char *name,
									int id, const struct resource *res,
									unsigned int num, const void *data,
									size_t size)
{
	struct platform_device_info pdevinfo = {};

	pdevinfo.parent = parent;
	pdevinfo.name = name;
	pdevinfo.id = id;
	pdevinfo.res = res;
	pdevinfo.num_res = num;
	pdevinfo.data = data;
	pdevinfo.size_data = size;
	return platform_device_register_full(&pdevinfo);
}

static inline struct platform_device *platform_device_register_simple(const char *name, int id,
								      const struct resource *res, unsigned int num)
{
	return platform_device_register_resndata(nullptr, name, id, res, num, nullptr, 0);
}
