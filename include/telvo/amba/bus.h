#pragma once
/*
 * The AMBA bus: ARM PrimeCell and CoreSight components, which identify
 * themselves through id registers at the end of their register window.
 */
#include <telvo/device.h>
#include <telvo/ioport.h>
#include <telvo/mod_devicetable.h>
#include <telvo/mutex.h>

#define AMBA_NR_IRQS 9
#define AMBA_CID 0xb105f00d
#define CORESIGHT_CID 0xb105900d

struct clk;

struct amba_device {
	struct device dev;
	struct resource res;
	struct clk *pclk;
	struct device_dma_parameters dma_parms;
	unsigned int periphid; // 0 until read
	struct mutex periphid_lock;
	unsigned int cid;
	struct amba_cs_uci_id uci;
	unsigned int irq[AMBA_NR_IRQS];
	const char *driver_override; // owned; only the driver of this name may bind
};

struct amba_driver {
	struct device_driver drv;
	int (*probe)(struct amba_device *, const struct amba_id *);
	void (*remove)(struct amba_device *);
	void (*shutdown)(struct amba_device *);
	const struct amba_id *id_table;
	bool driver_managed_dma;
};

#define to_amba_device(d) container_of((d), struct amba_device, dev)
#define to_amba_driver(d) container_of((d), struct amba_driver, drv)

#define amba_get_drvdata(d) dev_get_drvdata(&(d)->dev)
#define amba_set_drvdata(d, p) dev_set_drvdata(&(d)->dev, p)

// Fields of the peripheral id.
#define amba_part(d) ((d)->periphid & 0xfff)
#define amba_manf(d) (((d)->periphid >> 12) & 0xff)
#define amba_rev(d) (((d)->periphid >> 20) & 0x0f)
#define amba_config(d) (((d)->periphid >> 24) & 0xff)

extern "C" {
extern struct bus_type amba_bustype;

[[nodiscard]] int amba_driver_register(struct amba_driver *drv);
void amba_driver_unregister(struct amba_driver *drv);
struct amba_device *amba_device_alloc(const char *name, resource_size_t base, size_t size);
void amba_device_put(struct amba_device *dev);
[[nodiscard]] int amba_device_add(struct amba_device *dev, struct resource *parent);
[[nodiscard]] int amba_device_register(struct amba_device *dev, struct resource *parent);
void amba_device_unregister(struct amba_device *dev);
[[nodiscard]] int amba_request_regions(struct amba_device *dev, const char *name);
void amba_release_regions(struct amba_device *dev);

// The entry of the table that fits the device's ids, or NULL.
const struct amba_id *amba_lookup(const struct amba_id *table, struct amba_device *dev);
}

// The id assembled from the low bytes of four consecutive id registers.
static inline u32 amba_id_from_words(const u32 words[4])
{
	u32 id = 0;

	for (int i = 0; i < 4; i++)
		id |= (words[i] & 0xff) << (i * 8);
	return id;
}
