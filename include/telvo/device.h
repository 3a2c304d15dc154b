#pragma once
/*
 * Devices as the driver core sees them.
 *
 * TODO: the device core proper (kernel object, bus, driver, class, device
 * number, power management, DMA parameters, resources, links). Until it is
 * built, a device carries only what the firmware-node and device-tree code
 * read: its parent, its name and its description nodes.
 */
#include <telvo/types.h>
#include <telvo/fwnode.h>

struct device_node;
struct irq_domain;

struct dev_msi_info {
	struct irq_domain *domain;
};

struct device {
	struct device *parent;
	const char *init_name;
	void *platform_data;
	void *driver_data;
	struct dev_msi_info msi;
	struct device_node *of_node;
	struct fwnode_handle *fwnode;
	bool of_node_reused;
};

static inline const char *dev_name(const struct device *dev) { return dev->init_name; }
static inline struct irq_domain *dev_get_msi_domain(const struct device *dev) { return dev->msi.domain; }
static inline void dev_set_msi_domain(struct device *dev, struct irq_domain *d) { dev->msi.domain = d; }
static inline void *dev_get_drvdata(const struct device *dev) { return dev->driver_data; }

// TODO: reference counting of devices (get_device/put_device).
static inline struct device *get_device(struct device *dev) { return dev; }
static inline void put_device(struct device *dev) {}

/*
 * Managed resources: actions run when the device's resources are released
 * (driver detach or failed probe), newest first.
 */
extern "C" {
[[nodiscard]] int devm_add_action(struct device *dev, void (*action)(void *), void *data);
int devres_release_all(struct device *dev);
}
